// The exported document builder: a C-linkage shell over BuildReturnDocument with the buffer rule of
// the suite's callers.
#include <cstdio>
#include <cstring>
#include <string>

#include "documents/document_builder.h"
#include "host/host_ui.h"
#include "kxwefile.h"

extern "C" {

void ManualBuildXml(int32_t familyId, int32_t clientId, int taxYear, bool testMode, int jurisdiction, int form,
                    int32_t transmissionNumber, char* buffer, int* length) {
  if (!length) return;
  std::string document;
  const bool built = kx::BuildReturnDocument(familyId, clientId, taxYear, testMode, jurisdiction, form,
                                             transmissionNumber, document);
  // A header and closing around an empty body is no return: handing it over would let the host save
  // or send a document that files nothing. This entry point has no log window, so the reason goes to
  // the host's message box.
  if (!built) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Client %ld:%ld: the print queue holds nothing for jurisdiction %d, form %d; no document "
                  "was built.",
                  static_cast<long>(familyId), static_cast<long>(clientId), jurisdiction, form);
    CurrentHostUi().MessageBox(text, "", MB_OK | MB_ICONEXCLAMATION);
    *length = 0;
    return;
  }
  // The document and its terminator must fit: a document as long as the buffer is refused whole.
  if (buffer && *length > 0 && document.size() < static_cast<std::size_t>(*length)) {
    std::memcpy(buffer, document.c_str(), document.size() + 1);
    *length = static_cast<int>(document.size());
  } else {
    *length = 0;
  }
}

}  // extern "C"
