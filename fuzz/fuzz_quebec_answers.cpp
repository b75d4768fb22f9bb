// The Quebec services' answers over arbitrary text: the TP-1 answer (located by position, then read)
// and the envelope cut out of a multipart answer. A missing step may only end as the null-node
// error, a code or confirmation Windows-1252 cannot hold as the conversion's refusal; the reading keeps its bounds (at most 20 codes of at most 12 characters, a confirmation of
// at most 29); the cut envelope is a piece of the answer that starts and ends as an envelope of any
// prefix, and its answer element is found in its Body or the null-node error is raised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "documents/code_tables.h"
#include "platform/errors.h"
#include "platform/xml.h"
#include "provincial/quebec_common.h"
#include "provincial/quebec_mandate.h"
#include "provincial/quebec_soap.h"
#include "provincial/quebec_tp1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  kx::platform::XmlDocument document;
  document.LoadXml(text);
  try {
    const kx::Tp1Answer answer = kx::ReadTp1Answer(kx::Tp1AnswerElement(document));
    if (answer.codes.size() > 20 || answer.confirmation.size() > 29) std::abort();
    for (const std::string& code : answer.codes)
      if (code.size() > 12) std::abort();
    if (!answer.confirmation.empty() && answer.lastNumberZero && answer.codes.empty() && !answer.recognised)
      std::abort();
  } catch (const kx::platform::ComError& error) {
    if (error.Error() != kx::platform::E_POINTER_HR) std::abort();
  } catch (const kx::Utf8ConversionError&) {
  }

  // The mandate service's fault: a code and a description, or nothing, in either language.
  for (char language : {'E', 'F'}) {
    const kx::MandateFault fault = kx::ReadMandateFault(document, language);
    if (fault.code.size() > text.size() || fault.description.size() > text.size()) std::abort();
  }

  const std::string envelope = kx::CutSoapEnvelope(text);
  if (!envelope.empty()) {
    // It starts with an Envelope start tag of some prefix and ends with that tag's end tag.
    const std::size_t nameEnd = envelope.find_first_of(" \t\r\n/>", 1);
    if (text.find(envelope) == std::string::npos || envelope[0] != '<' || nameEnd == std::string::npos)
      std::abort();
    const std::string qualified = envelope.substr(1, nameEnd - 1);
    const std::string end = "</" + qualified + ">";
    if (qualified.size() < 8 || qualified.compare(qualified.size() - 8, 8, "Envelope") != 0 ||
        envelope.size() < qualified.size() + end.size() + 1 ||
        envelope.compare(envelope.size() - end.size(), end.size(), end) != 0)
      std::abort();
    // The supporting-document and mandate services' answer element, found in the Body.
    kx::platform::XmlDocument cut;
    cut.LoadXml(envelope);
    try {
      const kx::platform::XmlNode element = kx::SoapBodyAnswer(cut);
      if (element.IsNull()) std::abort();
      for (kx::platform::XmlNode child = element.FirstChild(); !child.IsNull(); child = child.NextSibling())
        child.Text();
    } catch (const kx::platform::ComError& error) {
      if (error.Error() != kx::platform::E_POINTER_HR) std::abort();
    }
  }
  return 0;
}
