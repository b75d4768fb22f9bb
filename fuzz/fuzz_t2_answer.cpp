// Answers of the corporate return service: the file-return and attachment readers on any text.
// Whatever the text, the reader's findings stay consistent: a confirmation only with the answer
// element, at most 29 characters; the last error is the one the error list ends with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "federal/t2_return.h"
#include "platform/xml.h"

namespace {

void Check(const kx::T2Answer& answer) {
  if (!answer.found && (!answer.confirmation.empty() || !answer.log.empty() || !answer.errorList.empty())) std::abort();
  if (answer.confirmation.size() > 29) std::abort();
  if (!answer.errors.empty()) {
    const auto& [code, message] = answer.errors.back();
    // An ErrorMessage without a code keeps the code of the one before.
    if (!code.empty() && (code != answer.errorCode || answer.errorList.size() < code.size() + 1)) std::abort();
    if (!message.empty() && message != answer.errorMessage) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kx::platform::XmlDocument document;
  document.LoadXml(text);
  for (char language : {'E', 'F'}) {
    Check(kx::ReadT2ReturnAnswer(document, language));
    Check(kx::ReadT2AttachmentsAnswer(document, language));
  }
  return 0;
}
