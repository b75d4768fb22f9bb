// The client import: families of individual clients taken in from XML interchange files that another
// system prepared, one family per file, with their keywords and attached documents.
#pragma once

#include <string>
#include <string_view>

class CBatchProgressDlg;

namespace kx {

struct ModuleContext;

// How a host program takes part in the life of the import's own progress window. Every hook is
// optional; each is called on the interface thread while ImportClients runs, with `context`.
struct ImportWindowHooks {
  void* context = nullptr;
  // The window exists and holds no line yet: the host attaches its output (EchoTo) here.
  void (*created)(CBatchProgressDlg& window, void* context) = nullptr;
  // The import has posted its last line and cleared the cancelled flag, and from now on pumps the
  // window every 500 ms until its user closes it: the host arranges for Destroy() to be called (from
  // a pump hook, when its user asks). Without this hook nobody could close the window, so the import
  // then takes it as closed at once.
  void (*closingWait)(CBatchProgressDlg& window, void* context) = nullptr;
  // The import is about to release the window: after the user closed it, or, after a cancel, while it
  // is still open (the import does not wait then). The log is complete; the window is deleted when
  // the hook returns, so the host must not keep the reference.
  void (*released)(CBatchProgressDlg& window, void* context) = nullptr;
};

// Installs `hooks` for the imports that follow (process-wide); ImportWindowHooks{} removes them.
void SetImportWindowHooks(const ImportWindowHooks& hooks);

// The exported import. Initialises the corporate e-file library with `setupFile`, lets the user
// choose files through the host UI and takes each one in: the family and its members through
// kwUpdaterWithFileCreate, attachments into the attachment folder, every step in a progress window of
// the import's own. A file taken in is deleted; one that cannot be read or is not an import document
// stays where it is, and the log says why. The module context must be initialised.
// Returns false when the user cancelled in the window (members closed before stay imported, the
// current file stays), true otherwise (also when no file was chosen; no window is shown then).
bool ImportClients(int setupFile);

// ---- Rules of the import file ----

// A decimal number as the import reads TaxYear and keyword numbers: leading white space skipped, an
// optional sign, digits up to the first non-digit; no digits give 0. Saturates at the int range.
int ReadDecimalNumber(std::string_view text);

// The extension kept from an attachment's Name: the part of its last path component (after any '/',
// '\\' or drive colon) from the last dot on, dot included, but only when one to five letters or
// digits follow the dot; anything else gives "" (a stored name can never leave its folder).
std::string SafeAttachmentExtension(std::string_view pairName);

// The folder attachments are stored in: "<dataFolder>T<program>/<taxYear>/Attachments" (no final
// '/'), with program 5013 for partnerships, else the program kind, all from `context`.
std::string ImportAttachmentFolder(const ModuleContext& context);

// A social insurance number as the member line shows it: "%03ld-%03ld-%03ld" in groups of three
// digits, or "" for 0.
std::string FormatSinForLog(long sin);

// A keyword value of the import file (UTF-8, as the XML parser gives it) as the host stores it, in
// Windows-1252. A value that is not UTF-8 at all comes from a file written in that code page without
// saying so and is taken as it is. False, with the reason in *why, when the value holds a character the
// code page cannot hold: the file is then not imported.
bool ImportValueText(std::string_view value, std::string* out, std::string* why);

// UTF-8 text (as the XML parser gives it) in the suite's Windows-1252 code page, for the log. A character that
// code page lacks becomes '?'; a byte that does not start a well-formed UTF-8 sequence is kept as
// it is (a file written in the 8-bit code page itself arrives that way).
std::string Utf8ToWindows1252Lenient(std::string_view text);

}  // namespace kx
