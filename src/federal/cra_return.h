// The federal return-filing transmitter: one prepared return document of one client goes to the
// authority's return-filing, information-return or business-consent web service, and the answer
// becomes the client's outcome (log lines, keywords, audit events and, for the individual return, the
// result records handed to the result recording and stored as a result file in E_IN).
//
// Return kinds (the routing's form numbers):
//   1            individual return: the EOL service before program year 2015, else the file-return one
//   13, 20, 21   T1135, T1134, T106 through the information-return service
//   22, 23       RC59, RC59X through the business-consent service
//   any other    the file-return service
//
// Everything runs on the caller's thread; nothing is kept between calls. The preparer password goes
// into the request (the services read it there) and nowhere else: never into a log line, and the
// sent copy a capture could hold masks it.
#pragma once

#include <string>

#include "transport/service_profile.h"

class CBatchProgressDlg;

namespace kx {

// What sets one return kind apart.
struct CraReturnKind {
  int kind;
  const char* serviceWord;  // "T1135", ...; for kind 1 and unknown kinds see CraServiceWord
  Service service;
  int errorKeyword;         // keyword that receives a rejection; 0: none
  const char* firstGroup;   // group codes of history group 12502 (three characters, leading blank)
  const char* secondGroup;
  int acceptanceEvent;      // audit event recorded on acceptance
};

// The row of kinds 13, 20, 21, 22 and 23; null for every other kind (those are filed as returns:
// audit event 31 on acceptance, no error keyword, no group codes).
const CraReturnKind* FindCraReturnKind(int kind);

// The word naming the service in the log: the kind's word, else "TED" for a French interface and
// "EOL" otherwise.
std::string CraServiceWord(int kind, char language);

// The service (and so the path) that files `kind` in `programYear`.
Service CraReturnService(int kind, int programYear);

// What the request is built from. `softwareId` and `revisionDate` are the vendor credential of the
// consent forms (kinds 22 and 23), read from the year's mapping file; ignored for other kinds.
struct CraReturnRequest {
  int kind = 1;
  int programYear = 0;
  std::string document;
  std::string preparerNumber;
  std::string preparerPassword;
  std::string softwareId;
  std::string revisionDate;
};

// The SOAP 1.1 request text: a security header (user name and plain password) for kind 1 before
// 2014 and for kinds 22 and 23, the vendor credential for 22 and 23, and the document in the body,
// wrapped in a pfeo:Request with its tax year before 2014 and unchanged from 2014 on. Pure: reads
// only the namespace settings.
std::string BuildCraReturnRequest(const CraReturnRequest& request);

// The indicator whose presence in the document asks for the notice-of-assessment retrieval; stored
// in the transmission header's valid word.
bool HasNoaRetrievalAuthorisation(const std::string& document);

// Whether `code` is an accepted result code of the newer return answer: for kind 1 one of its 48
// codes (180-183 and 580-589 with their variants), for every other kind "480" or "481". Exact match.
bool IsAcceptedCraResultCode(int kind, const std::string& code);

// The history row (of group 12502) an accepted information return goes to: the second group code's
// number when an entry of the client's keyword record ends with either code of the kind, else the
// first code's number. A client without a keyword record counts as having no entries. 0 for a kind
// without group codes.
int ChooseCraGroupRow(long familyId, long clientId, int kind);

// Name tests of the answer readers. "Contains" succeeds only when `word` occurs after the name's
// first character (so a prefix, a namespace's or a "T2"-style one, must precede it): an unprefixed
// "EfileReturnResponse" does not contain "EfileReturnResponse".
bool CraNameContains(const std::string& name, const char* word);

// Transmits one return of one client and records what the authority answered. The arguments are
// those of the routing's return-transmitter slot: `kind` is the form number, `clientName` the
// client's display name (empty for the consent forms and for programs other than 1), `number` and
// `password` the preparer's (or transmitter's) credentials. `confirmation` (may be null) receives the
// confirmation number, or message 847's text when the answer could not be read at all.
// True only when an answer of the newer return shape was accepted and the user did not stop meanwhile;
// false for every failure, every EOL or consent answer and every cancel (then *cancelFlag is set).
bool TransmitCraReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, int kind,
                       const std::string& document, const std::string& clientName, const std::string& number,
                       const std::string& password, std::string* confirmation);

}  // namespace kx
