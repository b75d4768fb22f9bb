// The Quebec CO-17 answers: the directory's, the transmission key's and the reception's, as the
// transmitter reads them (the first byte picks the reader and the language; the reception answer's
// letter entities are replaced as the transmitter does before loading). A missing node is the only
// error a reader may throw; entries stay within the record's slots and widths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "acks/return_result.h"
#include "acks/transmission_header.h"
#include "platform/errors.h"
#include "platform/xml.h"
#include "provincial/quebec_co17.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned choice = data[0];
  const char language = (choice & 4) ? 'E' : 'F';
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  kx::platform::XmlDocument document;
  document.LoadXml(text);
  kx::TransmissionHeader header;
  kx::ReturnResult result;
  header.SetAcceptedCount(1);
  try {
    switch (choice % 3) {
      case 0: {
        const kx::Co17Directory directory = kx::ReadCo17DirectoryAnswer(document, language);
        if (directory.fault && directory.listed) std::abort();
        break;
      }
      case 1: {
        kx::ReadCo17KeyAnswer(nullptr, document, language, &result);
        break;
      }
      default:
        kx::ReadCo17ReceptionAnswer(nullptr, document, text, language, 1, &header, &result);
        if (result.Reference().size() > 29) std::abort();
        break;
    }
  } catch (const kx::platform::ComError& e) {
    if (e.Error() != kx::platform::E_POINTER_HR) std::abort();
  }
  if (result.ErrorCountField() < 0 || result.ErrorCountField() > 20) std::abort();
  for (int i = 0; i < result.ErrorCount(); ++i)
    if (result.ErrorCode(i).size() > 12) std::abort();
  if (kx::Co17SupportingName(text).size() > 19) std::abort();
  return 0;
}
