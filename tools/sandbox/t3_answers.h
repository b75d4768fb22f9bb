// The federal T3 REST filing service of the sandbox: the default answers of its paths and a builder
// for the JSON answers that tests and scenarios script (acceptances, rejections with several codes).
//
// Paths: "/ebci/eftr/api/<year>/efile/t3" (T3) and ".../efile/t3m" (T3M), for every filing year
// from kFirstYear to kLastYear. The default answer accepts a request whose body is a JSON object
// (status "ACCEPTED", a fresh confirmation number counting up from "T3SBX00001" per sandbox) and
// answers anything else with HTTP 400 and a rejection naming code "T3SBX-400".
#pragma once

#include <string>
#include <vector>

namespace kxsandbox {

class Sandbox;
struct Answer;

namespace t3 {

inline constexpr int kFirstYear = 2015;
inline constexpr int kLastYear = 2040;

// The path of `year`'s T3 service (or T3M's when `multiYear`).
std::string Path(int year, bool multiYear = false);

// One message in both languages: its "text" lines and its "links".
struct Message {
  std::vector<std::string> text;
  std::vector<std::string> links;
};

struct CodedMessage {
  std::string code;
  Message message;  // written as both "englishMessage" and "frenchMessage"
};

struct T3Answer {
  std::string status = "ACCEPTED";
  std::string confirmationNumber;  // written when not empty
  std::vector<CodedMessage> errors;  // "errorCodeMessage", written when not empty
  bool hasResponse = false;          // "responseMessage"
  CodedMessage response;
};

// The answer's JSON text.
std::string T3AnswerText(const T3Answer& answer);
// A rejection whose "errorCodeMessage" names `codes`, each with a one-line message.
T3Answer Rejection(const std::vector<std::string>& codes);
// The text as a JSON answer ("Content-Type: application/json; charset=utf-8").
Answer JsonAnswer(const std::string& text, int status = 200);

// Installs the default answers of every T3 and T3M path.
void InstallT3Answers(Sandbox& sandbox);

}  // namespace t3
}  // namespace kxsandbox
