// The exported document builder: a C-linkage shell over BuildReturnDocument with the buffer rule of
// the suite's callers.
#include <cstring>
#include <string>

#include "documents/document_builder.h"
#include "kxwefile.h"

extern "C" {

void ManualBuildXml(int32_t familyId, int32_t clientId, int taxYear, bool testMode, int jurisdiction, int form,
                    int32_t transmissionNumber, char* buffer, int* length) {
  if (!length) return;
  std::string document;
  kx::BuildReturnDocument(familyId, clientId, taxYear, testMode, jurisdiction, form, transmissionNumber, document);
  // The document and its terminator must fit: a document as long as the buffer is refused whole.
  if (buffer && *length > 0 && document.size() < static_cast<std::size_t>(*length)) {
    std::memcpy(buffer, document.c_str(), document.size() + 1);
    *length = static_cast<int>(document.size());
  } else {
    *length = 0;
  }
}

}  // extern "C"
