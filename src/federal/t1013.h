// The authorisation-request transmitter (form T1013): the client's T1013 from the print queue goes to
// the authority's representative-request service, and its batch answer becomes the client's outcome
// (log lines, the confirmation in history group 12502 row 33 and keyword 12346, warnings in 15824,
// rejections in 15560, audit event 35 on confirmation).
//
// Everything runs on the caller's thread; nothing is kept between calls. The preparer password goes
// into the request and nowhere else.
#pragma once

#include <string>

#include "federal/answer_steps.h"
#include "platform/xml.h"

class CBatchProgressDlg;

namespace kx {

// The request envelope around the generated form: the username token (number and password, escaped
// as element text), the form's type (mapping variable "T1013Year") and the form in "file".
std::string BuildT1013Request(const std::string& number, const std::string& password, const std::string& type,
                              const std::string& form);

// What the answer element (located by the exchange: first child of the envelope's first child, else
// of its second) says. An element that is not "trisr:Response" gives one empty log line and nothing
// else. Pure apart from the clock and the string table; never touches the client.
AnswerSteps ReadT1013Answer(const platform::XmlNode& answer);

// Sends the client's T1013. `name98` and `name68` are the summary record's name fields (log lines
// 896 and 897). True when the call ran to its end; false when the form was empty, the connection was
// missing or the user stopped (then *cancelFlag is set).
bool TransmitT1013(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, const std::string& name98,
                   const std::string& name68, const std::string& number, const std::string& password);

}  // namespace kx
