/*
 * Turns answer structs into JSON text and installs one handler on the T3 and T3M paths of a range
 * of years. The handler parses the body, rejects what is not a JSON object, and otherwise accepts
 * it with a number from a counter that all those paths share. The builders can also be used alone
 * to script other answers.
 */
#include "sandbox/t3_answers.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "sandbox/sandbox.h"

namespace kxsandbox::t3 {
namespace {

nlohmann::json MessageJson(const Message& message) {
  // Pairs of a string and a value make the library build an object here; an empty vector is
  // written as an empty array.
  return {{"text", message.text}, {"links", message.links}};
}

nlohmann::json CodedJson(const CodedMessage& coded) {
  return {{"code", coded.code}, {"englishMessage", MessageJson(coded.message)},
          {"frenchMessage", MessageJson(coded.message)}};
}

}  // namespace

std::string Path(int year, bool multiYear) {
  return "/ebci/eftr/api/" + std::to_string(year) + (multiYear ? "/efile/t3m" : "/efile/t3");
}

std::string T3AnswerText(const T3Answer& answer) {
  // The library's default object sorts its keys, so the text comes out alphabetically, with
  // confirmationNumber ahead of status, whatever the order of these assignments.
  nlohmann::json json = {{"status", answer.status}};
  if (!answer.confirmationNumber.empty()) json["confirmationNumber"] = answer.confirmationNumber;
  if (!answer.errors.empty()) {
    nlohmann::json errors = nlohmann::json::array();
    for (const CodedMessage& error : answer.errors) errors.push_back(CodedJson(error));
    json["errorCodeMessage"] = errors;
  }
  if (answer.hasResponse) json["responseMessage"] = CodedJson(answer.response);
  return json.dump();
}

T3Answer Rejection(const std::vector<std::string>& codes) {
  T3Answer answer;
  answer.status = "REJECTED";
  // Each code gets one text line and no links: "A1" becomes "Error A1 was found." With no codes
  // the status is still REJECTED, but errorCodeMessage is left out.
  for (const std::string& code : codes) answer.errors.push_back({code, {{"Error " + code + " was found."}, {}}});
  return answer;
}

Answer JsonAnswer(const std::string& text, int status) {
  return Answer::Text(text, status, "application/json; charset=utf-8");
}

void InstallT3Answers(Sandbox& sandbox) {
  auto next = std::make_shared<std::atomic<unsigned>>(1);
  const AnswerFunction answer = [next](const RecordedRequest& request) {
    // The false argument turns parse exceptions off; bad input yields a discarded value instead,
    // which the next line tests.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      T3Answer rejection = Rejection({"T3SBX-400"});
      rejection.errors[0].message.text = {"The request body is not a JSON object."};
      return JsonAnswer(T3AnswerText(rejection), 400);
    }
    char number[16];
    // Reached only for accepted bodies, so rejections leave no gaps in the numbers. After
    // T3SBX99999 comes T3SBX00000.
    std::snprintf(number, sizeof number, "T3SBX%05u", next->fetch_add(1) % 100000u);
    T3Answer accepted;
    accepted.confirmationNumber = number;
    accepted.hasResponse = true;
    accepted.response = {"200", {{"Your trust return was received."}, {"https://www.canada.ca/"}}};
    return JsonAnswer(T3AnswerText(accepted));
  };
  for (int year = kFirstYear; year <= kLastYear; ++year) {
    // The copies of the handler share one counter through the captured pointer, so numbers
    // continue across years and across both return kinds.
    sandbox.SetDefault(Path(year, false), answer);
    sandbox.SetDefault(Path(year, true), answer);
  }
}

}  // namespace kxsandbox::t3
