// The Alberta filing service's answer: the first line loaded as XML, its "return" elements read and
// turned into the two outcome records. A failed load is an answer; a read past the text, an entry
// beyond the record's slots or undefined behaviour is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/xml.h"
#include "provincial/alberta_return.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Only the first line is ever read from the service.
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  kx::platform::XmlDocument document;
  if (!document.LoadXml(text)) return 0;
  const kx::AlbertaAnswer answer = kx::ReadAlbertaAnswer(document);
  if (answer.entries.size() > static_cast<std::size_t>(kx::kAlbertaMaxEntries)) std::abort();
  if (answer.Accepted() && !answer.codeList.empty() && answer.codeList.back() != ' ') std::abort();
  kx::TransmissionHeader header;
  kx::ReturnResult result;
  kx::FillAlbertaOutcome(answer, 1, 2024, "31/12/2023 123456789", "Name", "label", 0, &header, &result);
  if (answer.Accepted() != (result.ErrorCountField() == 0 && header.AcceptedCount() == 1)) std::abort();
  if (!answer.Accepted() && result.ErrorCountField() != static_cast<int32_t>(answer.entries.size())) std::abort();
  if (result.Reference().size() > 29) std::abort();
  return 0;
}
