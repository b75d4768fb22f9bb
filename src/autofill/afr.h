// The federal auto-fill for corporations (T2 AFR). The host stages a request for a business number
// (StageAfr), lets the representative authorise the release through the sign-in link, then calls
// DataChoicesAfr: it trades the authorised token for a data-access token, asks which returns and
// notices of assessment are available, picks those of the tax year and requests the corporation
// data, whose answer goes back to the host as text. Every request and answer of that call is kept,
// in order, in "t2afrdatachoicesresponsefile" of the temporary folder.
//
// The password is sent only as the WS-Security digest; the requests kept in the file carry the
// digest, never the password.
#pragma once

#include <optional>
#include <string>

#include "platform/xml.h"

class CBatchProgressDlg;

namespace kx {

inline constexpr const char* kAfrStageResponseFile = "t2afrstageresponsefile";
inline constexpr const char* kAfrDataChoicesResponseFile = "t2afrdatachoicesresponsefile";
// The raw answer of the latest operation of a data-choices call (the response file keeps them all).
inline constexpr const char* kAfrOperationFile = "t2afroperationresponsefile";

inline constexpr int kAfrNoAnswer = -1;       // nothing usable read, or no access token
inline constexpr int kAfrSoapFault = -2;      // a fault named exactly "soapenv:Fault"
inline constexpr int kAfrOtherAnswer = -3;    // any other answer
inline constexpr int kAfrTokenRefused = -4;   // the access-token answer's code was not "1"

// The service path for the release segment and mode.
std::string AfrServicePath(const std::string& release, bool testMode);

// Stages the request for `businessNumber`. Returns the answer's return code (0: accepted), one of
// -1 to -3, or 0 with *cancelled set. *token receives the answer's token identifier when it has one.
int StageAfr(CBatchProgressDlg* window, bool* cancelled, const std::string& user, const std::string& password,
             const std::string& businessNumber, std::optional<std::string>* token);

// The access-token, data-choices and corporation-data operations for `token`. Returns the
// data-choices return code (20: accepted), -1 to -4 as above, or 0 with *cancelled set. *answer
// receives the access-token answer (-4), else the corporation-data answer once it was asked for, or
// the text of a failure that ended the call.
int DataChoicesAfr(CBatchProgressDlg* window, bool* cancelled, const std::string& user, const std::string& password,
                   const std::string& token, std::optional<std::string>* answer);

// ---- The answer readers ----

// What the data-choices answer offers: the available returns (at most 20) and the notice of
// assessment of the tax year.
struct AfrChoices {
  static constexpr int kMaxReturns = 20;
  std::string yearEnd[kMaxReturns];
  std::string yearEndTime[kMaxReturns];
  std::string statusCode[kMaxReturns];
  std::string statusDate[kMaxReturns];
  int selected = -1;
  std::string noaYearEnd;
  std::string noaArchiveId;
  bool noaFound = false;
};

// The access-token answer's prefix (what stands between the nearest "<" and the first
// "GetTDDAccessTokenResponse" of the text) and its reading: *received when its code is "1",
// *dataToken the data-access token. Returns kAfrTokenRefused for another code (and puts the answer
// into *answer), else kAfrNoAnswer.
int ReadAfrAccessToken(CBatchProgressDlg* window, const platform::XmlDocument& document, const std::string& whole,
                       bool* received, std::string* dataToken, std::optional<std::string>* answer);
// Reads a stage answer element ("StageTDDT2Response"); returns the stage result.
int ReadAfrStageAnswer(CBatchProgressDlg* window, const platform::XmlNode& element,
                       std::optional<std::string>* token);
// Reads a data-choices answer element into *choices for `taxYear`; returns the result.
int ReadAfrDataChoices(CBatchProgressDlg* window, const platform::XmlNode& element, const std::string& whole,
                       int taxYear, AfrChoices* choices, std::optional<std::string>* answer);
// The corporation-data request element for the data-access token and the choices.
std::string AfrCorporationDataRequest(const std::string& dataToken, const AfrChoices& choices);

}  // namespace kx
