#include "build_command.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "output.h"
#include "documents/document_builder.h"
#include "frame/module_context.h"
#include "frame/outgoing_files.h"
#include "host/progress.h"
#include "host_session.h"
#include "platform/files.h"

namespace kxefile {

// "12:3" gives 12 and 3. "1:2:3" fails because its second half, "2:3", is not all digits, and
// "0:5" fails because zero is not positive. The outputs may have been changed even when the result
// is false.
bool ParseClientPair(const std::string& text, long* familyId, long* clientId) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  auto number = [](const std::string& digits, long* value) {
    // Nine digits reach at most 999,999,999, which fits a 32-bit long, so atol cannot overflow.
    if (digits.empty() || digits.size() > 9) return false;
    for (char c : digits)
      if (c < '0' || c > '9') return false;
    *value = std::atol(digits.c_str());
    return *value > 0;
  };
  return number(text.substr(0, colon), familyId) && number(text.substr(colon + 1), clientId);
}

int Build(const BuildOptions& options) {
  long familyId = 0, clientId = 0;
  if (!ParseClientPair(options.client, &familyId, &clientId)) {
    return UsageError("build", "--client takes FAMILY:CLIENT (two positive numbers), not \"" + options.client + "\"");
  }
  if (!StartHostAndModule(options.folder)) return 1;
  if (!kxhost::ClientExists(familyId, clientId)) {
    return NoClient(familyId, clientId, options.folder);
  }
  kx::RefreshTestMode();
  kx::ModuleContext& ctx = kx::Context();
  const bool quebec = options.jurisdiction == kx::kQuebecJurisdiction;
  ctx.activeSetup = quebec ? &ctx.provincialSetup : &ctx.federalSetup;

  std::string path = options.out;
  if (path.empty()) path = quebec ? kx::QuebecReturnFilePath(clientId) : kx::ReturnFilePath(clientId, ctx.programKind);
  if (path.empty()) {
    std::fprintf(stderr, "kxefile: the data folder's program kind %d has no return file name; give --out\n",
                 ctx.programKind);
    return 1;
  }
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (!ec) path = full.lexically_normal().string();

  std::string document;
  const long number = kx::NextInterchangeNumber();
  const bool built = options.mapped
                         ? kx::BuildMappedDocument(familyId, clientId, ctx.taxYear, ctx.testMode, options.jurisdiction,
                                                   options.form, number, document)
                         : kx::BuildReturnDocument(familyId, clientId, ctx.taxYear, ctx.testMode, options.jurisdiction,
                                                   options.form, number, document);
  if (!built || document.empty()) {
    std::fprintf(stderr, "kxefile: client %ld:%ld gives no document for jurisdiction %d, form %d\n", familyId,
                 clientId, options.jurisdiction, options.form);
    return kExitIncomplete;
  }
  CBatchProgressDlg window;
  window.Create();
  window.EchoTo(stdout);
  kx::platform::RemoveFile(path);  // a file left from an earlier build must not pass for this one
  kx::WriteReturnFile(&window, nullptr, familyId, clientId, options.jurisdiction, options.form, path, document);
  std::fflush(stdout);
  if (!kx::platform::FileExists(path)) {
    std::fprintf(stderr, "kxefile: %s could not be written\n", path.c_str());
    return 1;
  }
  std::printf("%s\n", path.c_str());
  return 0;
}

}  // namespace kxefile
