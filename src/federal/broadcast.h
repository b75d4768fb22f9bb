// The authority's broadcast messages: short notices for e-filers fetched from the corporate return
// service, before a corporate pass and on their own, and shown in the log. Nothing is stored but the
// capture file.
#pragma once

#include <optional>
#include <string>

#include "federal/answer_lines.h"
#include "platform/xml.h"

class CBatchProgressDlg;

namespace kx {

// The request: one line, the empty getBroadcastMessages element in a SOAP 1.1 body.
std::string BuildBroadcastRequest();

// The notice text with the service's entity references replaced by their Windows-1252 characters
// (é É à è & < > ' ç), in that order, every occurrence.
std::string ReplaceBroadcastEntities(std::string text);

// The lines an answer shows: for each notice an empty line, then its text in `language` ('E' or 'F')
// when its priority is "01" or the notices are fetched on their own (`beforeReturn` false). None
// when the answer does not hold exactly one "tgif:BroadcastMessagesResponse".
std::optional<AnswerLines> ReadBroadcastAnswer(const platform::XmlDocument& document, char language,
                                               bool beforeReturn);

// Fetches and shows the notices. `beforeReturn` 0: on their own (with messages 305 and 312);
// nonzero: before a corporate pass (only priority "01" notices are shown). `password` only selects the
// local test mode. False when the user had stopped before the request was sent (then *cancelFlag is
// set); true otherwise, also after a failure.
bool TransmitBroadcast(CBatchProgressDlg* window, bool* cancelFlag, int beforeReturn, const std::string& number,
                       const std::string& password);

}  // namespace kx
