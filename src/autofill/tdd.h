// The federal tax-data delivery for individuals (T1 auto-fill). The host stages a request for the
// taxpayer's data of the tax year (StageTdd), lets the user authorise the release through the
// sign-in link, then fetches the data (FetchTdd), which polls while the service says the data is
// being prepared. The module does not interpret the data: every answer of the fetch is appended to
// "tddresponsefile" in the temporary folder, from which the host imports it; the log shows the
// manifest. Both run on the caller's thread and honour the progress window's cancel button.
//
// The password is sent only as the WS-Security digest; it reaches no log line and no file.
#pragma once

#include <optional>
#include <string>

#include "platform/xml.h"

class CBatchProgressDlg;

namespace kx {

inline constexpr const char* kTddStageResponseFile = "tddstageresponsefile";
inline constexpr const char* kTddResponseFile = "tddresponsefile";
// The raw answer of the fetch's latest attempt (the response file collects all of them).
inline constexpr const char* kTddAttemptFile = "tddattemptresponsefile";

// The request element's namespace for the context's tax year: the versioned CRA namespace before
// 2020 (2016: .../xmlns/tdd/2-1-0), the mapping file's "TDDNamespace" from 2020 on (empty when the
// mapping file has none).
std::string TddRequestNamespace();
// The service path for the tax year and mode.
std::string TddServicePath(int taxYear, bool testMode);

// Results of StageTdd besides the service's own return code.
inline constexpr int kTddNoAnswer = -1;     // nothing usable was read
inline constexpr int kTddSoapFault = -2;    // a fault named exactly "soapenv:Fault"
inline constexpr int kTddOtherAnswer = -3;  // any other answer (also a return code that is no number)

// Stages the request. Returns the answer's return code (0: accepted); *token (may be null) receives the answer's token identifier when it has one,
// one of the codes above, or 0 with *cancelled set when the user stopped. `fragment` is the
// host's XML of the taxpayer-identifying elements, inserted verbatim.
int StageTdd(CBatchProgressDlg* window, bool* cancelled, const std::string& user, const std::string& password,
             const std::string& fragment, std::optional<std::string>* token);

// Fetches the data for `token`. True when the exchange ran to its end, whatever the service said;
// false with *cancelled set when the user stopped. *answer (may be null) receives the whole answer when the
// service reported an error or answered with something other than a delivery, and a short text
// when attempts failed and none delivered; after a delivery it is left as it was.
bool FetchTdd(CBatchProgressDlg* window, bool* cancelled, const std::string& user, const std::string& password,
              const std::string& token, std::optional<std::string>* answer);

// ---- The answer readers (the exchange locates the element) ----

// The answer element is found with LocateAutofillAnswer (autofill_common.h).
// Reads a stage answer element; returns the stage result. Throws ComError for a missing node.
int ReadTddStageAnswer(CBatchProgressDlg* window, const platform::XmlNode& element,
                       std::optional<std::string>* token);
// Reads a fetch answer element (`whole` is the answer's text) with the attempt counter so far;
// returns the counter to go on with (99: no further attempt). *token receives a new token;
// *delivered (may be null) is set when the answer carries the tax data.
int ReadTddFetchAnswer(CBatchProgressDlg* window, const platform::XmlNode& element, const std::string& whole,
                       int counter, std::string* token, std::optional<std::string>* answer,
                       bool* delivered = nullptr);

}  // namespace kx
