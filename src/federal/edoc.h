// The document submission (EDoc) of a foreign-property form's supporting documents: one multipart
// (XOP) request whose SOAP part describes every document not sent before and refers to its binary
// part by content id; the documents are streamed from their files, never held in memory. On success
// each document gets a history entry (group 12502 with the form's status, keywords 29454-29457) and
// its sent flag; a failure's reason goes to the form's error keyword.
//
// Everything runs on the caller's thread; nothing is kept between calls but the capture file, whose
// copy of the request holds the texts sent (not the documents) with the password masked.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "federal/answer_steps.h"
#include "platform/xml.h"

class CBatchProgressDlg;

namespace kx {

// The text with "&", "<", ">" and every byte from 80 (hexadecimal) up replaced by numeric character
// references; the letters of the DOS Latin-1 code page (850) and of Windows-1252 both give their
// Unicode letter, other high bytes their own value. Bytes before position `keep` stay as they are.
std::string EncodeCharacterReferences(const std::string& text, std::size_t keep = 0);

// The document name of a path: the file name through EncodeCharacterReferences, then its extension
// (with its dot), or "jpg" when the name has none.
std::string EDocDocumentName(const std::string& path);

// The document-type word of a code: 1 "FINANCIAL_STMT" ... 5 "OTHER"; any other code "OTHER".
const char* EDocDocumentType(int code);

struct EDocDocument {
  std::string path;
  std::string supplement;    // "00", or the T106 slip number
  std::string hexDigest;     // SHA-256 as 64 lower-case hexadecimal characters
  std::string base64Digest;  // the 32 digest bytes in Base64
  int type = 5;
  long long size = 0;
  bool sent = false;  // sent by an earlier call: left out (its id is skipped)
};

struct EDocSubmission {
  int form = 13;  // 13 T1135, 20 T1134, 21 T106
  std::string formConfirmation;
  std::string number;  // the preparer's user credential
  std::string password;
  std::string clientId;  // keyword 20030
  std::string periodStart;
  std::string periodEnd;
  std::vector<EDocDocument> documents;  // at most 25 are taken
};

// What the request is made of: the SOAP part (with its multipart head), then for each unsent document
// its part head and the file, then the closing boundary. `contentIds` holds one id per unsent
// document, in order; `tokenUser`, `serviceKey` and `created` make the WS-Security token.
struct EDocRequest {
  std::string soapPart;
  std::vector<std::string> partHeads;
  std::vector<std::string> paths;
  std::string closing;
};
EDocRequest BuildEDocRequest(const EDocSubmission& submission, const std::vector<std::string>& contentIds,
                             const std::string& tokenUser, const std::string& serviceKey, const std::string& created);

// A fresh content id: "part", a new GUID, "@" and the setting CraContentIdDomain, dashes removed.
std::string NewEDocContentId();

// The reading of an answer. `interpreted` when exactly one body element (of the prefix the raw text
// shows before its first "Body") was found; `success` when a return code's leading number was 0.
struct EDocAnswer {
  bool interpreted = false;
  bool success = false;
  std::string returnCode;
  std::string confirmation;
  std::string timestamp;
  AnswerSteps steps;  // log lines and the error keyword's update
};
EDocAnswer ReadEDocAnswer(const std::string& text, const platform::XmlDocument& document, int errorKeyword);

// Sends the unsent documents of `submission` and records the outcome; the sent flags of the documents
// recorded become true. True when the service returned a zero return code with a confirmation number
// and the user did not stop.
bool TransmitEDoc(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                  EDocSubmission& submission);

// The routing's slot: seven parallel lists of `count` entries (the sent flags are the caller's copy).
bool TransmitEDoc(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, int form,
                  const std::string& confirmation, const std::string& number, const std::string& password,
                  const std::string& keyword20030, const std::string& filingDate, const std::string& keyword20010,
                  const std::vector<std::string>& paths, const std::vector<std::string>& supplements,
                  const std::vector<std::string>& hexDigests, const std::vector<std::string>& base64Digests,
                  const std::vector<int>& documentTypes, const std::vector<long long>& sizes,
                  const std::vector<int>& sentFlags, int count);

}  // namespace kx
