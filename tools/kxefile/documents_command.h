// `kxefile documents DIR --client F:C --form N --confirmation C FILE...`: submits supporting documents
// of a filed foreign-property form (T1135, T1134, T106) to the document-submission service, as the
// module does after filing the form, and shows what was recorded.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kxefile {

struct DocumentsOptions {
  std::string folder;
  std::string client;        // "FAMILY:CLIENT"
  int form = 13;             // 13 T1135, 20 T1134, 21 T106
  std::string confirmation;  // the filed form's confirmation number
  int type = 5;              // document type 1-5 of every file (5: other)
  std::string periodStart, periodEnd, clientIdText;
  std::vector<std::string> files;
};

CLI::App* AddDocumentsCommand(CLI::App& app, DocumentsOptions& options);

// 0 when the service accepted the documents and they were recorded; 1 when the folder, the client or a
// file could not be had (nothing sent); 2 usage; 3 cancelled; 4 when the service did not accept them.
int RunDocuments(const DocumentsOptions& options);

}  // namespace kxefile
