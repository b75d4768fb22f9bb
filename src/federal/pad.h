// The pre-authorised debit transmitter: the complete SOAP request the routing built from the client's
// data goes byte for byte to the authority's debit-agreement service; the answer is shown in the log
// and a confirmation (history group 16061 row 49, keyword 16062, audit event 48) or the reason for a
// rejection (keyword 16059) is recorded on the client.
//
// Everything runs on the caller's thread; nothing is kept between calls.
#pragma once

#include <string>

#include "federal/answer_steps.h"
#include "platform/xml.h"

class CBatchProgressDlg;

namespace kx {

// What the answer element "padrsp:PadCreateResponse" says, with the messages of `language` ('E' or
// 'F'). Pure apart from the clock and the string table; never touches the client.
AnswerSteps ReadPadAnswer(const platform::XmlNode& answer, char language);

// Sends the request. `name98` and `name68` are the summary name fields of the introductory line;
// `number` is not used; `password` only selects the local test page. False when the user stopped
// (then *cancelFlag is set), true otherwise, also after a failure.
bool TransmitPad(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, const std::string& request,
                 const std::string& name98, const std::string& name68, const std::string& number,
                 const std::string& password);

}  // namespace kx
