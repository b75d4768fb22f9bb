// Answers of the broadcast-message service on any text, and the entity replacement on any notice:
// three lines at most per notice (a blank, the line telling of a character kept as '?', the notice),
// none without the answer element; a replaced text is never longer than the text it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "federal/broadcast.h"
#include "platform/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (kx::ReplaceBroadcastEntities(text).size() > text.size()) std::abort();
  kx::platform::XmlDocument document;
  document.LoadXml(text);
  for (bool beforeReturn : {false, true}) {
    const auto lines = kx::ReadBroadcastAnswer(document, 'F', beforeReturn);
    if (!lines) continue;
    if (document.GetElementsByTagName("tgif:BroadcastMessagesResponse").size() != 1) std::abort();
    std::size_t blanks = 0;
    for (const kx::AnswerLine& line : *lines) blanks += line.wrapped ? 0 : 1;
    if (lines->size() > 3 * blanks) std::abort();
  }
  return 0;
}
