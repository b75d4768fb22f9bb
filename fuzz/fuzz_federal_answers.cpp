// The readers of the T1013, pre-authorised debit and document-submission answers over arbitrary
// answer text: the answer element is located as each transmitter locates it (return filing's and
// T1013's in the Body, whatever the Header holds), then read into steps.
// A missing node (the null-node error) is an accepted answer; anything else escaping, or a step that
// is not what the reader can produce, is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "federal/answer_steps.h"
#include "federal/edoc.h"
#include "federal/pad.h"
#include "federal/t1013.h"
#include "platform/errors.h"
#include "platform/xml.h"
#include "transport/soap_answer.h"

namespace {

void Check(const kx::AnswerSteps& steps) {
  for (const kx::AnswerStep& step : steps.Steps()) {
    if (step.kind == kx::AnswerStep::Kind::Update && step.writes.empty()) std::abort();
    if (step.kind == kx::AnswerStep::Kind::Audit && step.text.size() > 49) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kx::platform::XmlDocument document;
  const bool parsed = document.LoadXml(text);
  // The answer element as return filing and T1013 find it (the Body's first element after the
  // declaration), and as the services read without declaration find it: an element of the document
  // that is no Header, or the null-node error.
  for (const kx::AnswerDeclaration rule : {kx::AnswerDeclaration::Leads, kx::AnswerDeclaration::Absent}) {
    try {
      const kx::platform::XmlNode answer = kx::SoapAnswerElement(document, rule);
      if (answer.IsNull() || !answer.IsElement() || answer.ParentNode().ParentNode().IsNull()) std::abort();
      if (rule == kx::AnswerDeclaration::Leads) Check(kx::ReadT1013Answer(answer));
    } catch (const kx::platform::ComError& error) {
      if (error.Error() != kx::platform::E_POINTER_HR) std::abort();
    }
  }
  const std::vector<kx::platform::XmlNode> pads = document.GetElementsByTagName("padrsp:PadCreateResponse");
  if (pads.size() == 1) {
    Check(kx::ReadPadAnswer(pads[0], 'E'));
    Check(kx::ReadPadAnswer(pads[0], 'F'));
  }
  if (parsed) {
    const kx::EDocAnswer edoc = kx::ReadEDocAnswer(text, document, 29505);
    if (edoc.success && !edoc.interpreted) std::abort();
    Check(edoc.steps);
  }
  return 0;
}
