// The client import. One pass over the chosen files; each file is one family. The only lasting
// effects are the clients written through the updater, the stored attachments and the deletion of
// the files taken in.
#include "import/client_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "frame/module_context.h"
#include "host/apply_unit.h"
#include "host/date_text.h"
#include "host/host_ui.h"
#include "host/kwupdater.h"
#include "host/progress.h"
#include "host/strings.h"
#include "host/t2efile.h"
#include "import/base64_decode.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "transport/answer_text.h"

namespace kx {

namespace {

constexpr int kSelectTitleMessage = 58656;
constexpr int kWindowStatusMessage = 58657;
constexpr int kAtomicSteps = 20;
constexpr int kAttachmentKeyword = 15048;
constexpr std::size_t kMaxPathLength = 259;
constexpr std::size_t kMaxExtensionLetters = 5;
// A client with this many attachments of one name pattern has a folder to be cleaned up, not a
// counter to be pushed further.
constexpr int kMaxAttachmentCounter = 99999;
constexpr int kClosingPauseMs = 500;

ImportWindowHooks gHooks;

std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsElementNamed(const platform::XmlNode& node, const char* name) {
  return node.IsElement() && node.NodeName() == name;
}

platform::XmlNode FirstChildElement(const platform::XmlNode& node) {
  for (platform::XmlNode child = node.FirstChild(); child; child = child.NextSibling())
    if (child.IsElement()) return child;
  return {};
}

// The names in `folder`, in lower case: a name counts as taken whatever its letter case, as on the
// suite's file systems (and on a share the folder may live on).
std::unordered_set<std::string> TakenNames(const std::string& folder) {
  std::unordered_set<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) names.insert(LowerAscii(entry->d_name));
  ::closedir(dir);
  return names;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

enum class StoreResult { kStored, kFailed };

// Stores `bytes` as a new file "<client>_<counter><extension>" in `folder`, with the lowest counter
// from 1 whose name is free (in any letter case). The file is created exclusively and never through a
// link, so an existing file (or a link planted under the name) is never written, and it is flushed to
// disk before the name is given back. `path` receives the last path tried (for the log on failure).
StoreResult StoreAttachment(const std::string& folder, long clientNumber, const std::string& extension,
                            const std::string& bytes, std::string* name, std::string* path) {
  // The folders above are the data folder's own; only the last level is ours to make.
  if (!platform::DirectoryExists(folder) && folder.rfind('/') != std::string::npos)
    platform::MakeDirectoriesBelow(folder.substr(0, folder.rfind('/')), folder);
  const std::unordered_set<std::string> taken = TakenNames(folder);
  for (int counter = 1; counter <= kMaxAttachmentCounter; ++counter) {
    char text[64];
    std::snprintf(text, sizeof text, "%ld_%02d", clientNumber, counter);
    *name = std::string(text) + extension;
    *path = folder + "/" + *name;
    if (path->size() > kMaxPathLength) return StoreResult::kFailed;
    if (taken.count(LowerAscii(*name))) continue;
    // Taxpayers' documents: readable by their owner only.
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken between the look and the open
      return StoreResult::kFailed;
    }
    // Nobody else works on the file while it is being written.
    ::flock(fd, LOCK_EX);
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (written && closed) return StoreResult::kStored;
    // A partial document is worse than none: it would pass for the real one.
    ::unlink(path->c_str());
    return StoreResult::kFailed;
  }
  return StoreResult::kFailed;
}

// One run of the import: what lives for one call.
class ClientImportRun {
 public:
  explicit ClientImportRun(const ModuleContext& context)
      : context_(context), attachmentFolder_(ImportAttachmentFolder(context)) {}

  bool Run(int setupFile);

 private:
  enum class FileOutcome { kTaken, kLeft, kCancelled };

  void Log(const std::string& line) {
    if (window_) window_->PostToLog(line);
  }
  void PostHeader();
  FileOutcome ImportFile(const std::string& path);
  // Imports the family's members; false when the user cancelled.
  bool ImportMembers(const platform::XmlNode& family);
  void ApplyPairs(const platform::XmlNode& clientInfo);
  // The first keyword value of the family that cannot be stored, as a log text; empty when all can.
  std::string FindUnstorableValue(const platform::XmlNode& family);
  void ApplyAttachment(const std::string& name, const std::string& value);
  void ReleaseWindow(std::unique_ptr<CBatchProgressDlg> owned);

  const ModuleContext& context_;
  const std::string attachmentFolder_;
  kwUpdaterWithFileCreate updater_;
  // Set to null by the window itself when its user closes it.
  CBatchProgressDlg* window_ = nullptr;
  int error_ = 0;
  int imported_ = 0;
  std::vector<std::string> storedAttachments_;  // the files stored for the file being imported
};

bool ClientImportRun::Run(int setupFile) {
  // The updater relies on the corporate library being initialised with the host's setup file.
  InitT2EfileDLL(setupFile);
  const std::vector<std::string> files =
      CurrentHostUi().SelectFiles(LoadHostString(kSelectTitleMessage), "*.xml", true);
  if (files.empty()) return true;

  auto owned = std::make_unique<CBatchProgressDlg>();
  window_ = owned.get();
  window_->Create();
  window_->ClearStatusLines();
  window_->SetBackpointer(&window_);
  if (gHooks.created) gHooks.created(*window_, gHooks.context);
  window_->Init(kWindowStatusMessage, static_cast<int>(files.size()));
  window_->InitAtomicProgressBar(kAtomicSteps);
  PostHeader();
  imported_ = 0;

  for (const std::string& path : files) {
    if (ImportFile(path) == FileOutcome::kCancelled) {
      // The window stays with the host; it must never write to this run's pointer again.
      if (window_) window_->SetBackpointer(nullptr);
      ReleaseWindow(std::move(owned));
      return false;
    }
  }

  char line[96];
  std::snprintf(line, sizeof line, "Import procedure completed.  %d client(s) imported.", imported_);
  Log(line);
  if (window_) {
    window_->SetCancelled(false);  // the window's button now closes it
    if (gHooks.closingWait) {
      gHooks.closingWait(*window_, gHooks.context);
      while (window_) {
        window_->CheckForMessages();
        if (window_) platform::PauseMs(kClosingPauseMs);
      }
    } else {
      window_->Destroy();
    }
  }
  ReleaseWindow(std::move(owned));
  return true;
}

void ClientImportRun::ReleaseWindow(std::unique_ptr<CBatchProgressDlg> owned) {
  if (gHooks.released) gHooks.released(*owned, gHooks.context);
  window_ = nullptr;
}

void ClientImportRun::PostHeader() {
  Log("Kelvo T1 Merge log");
  Log(std::string("Database: ") + context_.dataFolder);
  Log(std::string("User: ") + context_.userCode);
  const std::time_t now = platform::Now();
  const std::tm local = platform::LocalTime(now);
  char clock[16];
  std::snprintf(clock, sizeof clock, " %02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  Log(DateDDMMMYY(now, context_.language == 'F') + clock);
}

ClientImportRun::FileOutcome ClientImportRun::ImportFile(const std::string& path) {
  Log("Processing " + Utf8ToWindows1252Lenient(path));
  {
    platform::XmlDocument document;
    if (!document.Load(path)) {
      Log("  Not imported, the file stays in place: it cannot be read as XML (" + document.ParseError() + ")");
      return FileOutcome::kLeft;
    }
    const platform::XmlNode root = document.DocumentElement();
    const platform::XmlNode family = root ? FirstChildElement(root) : platform::XmlNode();
    if (!root || root.NodeName() != "ZarvoXMLInterface" || !family || family.NodeName() != "Family") {
      Log("  Not imported, the file stays in place: it is not a ZarvoXMLInterface document with a Family");
      return FileOutcome::kLeft;
    }
    // A value the host cannot hold stops the whole file before anything of it is stored, so the
    // office can mend it and import it again as one family.
    if (const std::string problem = FindUnstorableValue(family); !problem.empty()) {
      Log("  Not imported, the file stays in place: " + problem);
      return FileOutcome::kLeft;
    }
    // Only a missing attribute falls back to the context's year; one that is present is read as a
    // number, so an empty one is year 0, as any other text without digits.
    const int year =
        family.HasAttribute("TaxYear") ? ReadDecimalNumber(family.Attribute("TaxYear")) : context_.taxYear;
    // The whole file is one transaction of the host and each member a part of it that is undone
    // alone when it fails, so a member is still whole or absent while the file costs one durable
    // commit rather than one per member. A host that cannot begin the unit records member by member.
    CHostUnit unit;
    std::string unitError;
    unit.Begin(nullptr, 0, &unitError);
    const int importedBefore = imported_;
    storedAttachments_.clear();
    error_ = 0;
    updater_.StartFamily(1, year, &error_);
    const bool finished = ImportMembers(family);
    if (unit.IsActive() && !unit.Commit(&unitError)) {
      // Nothing of the file was recorded: its attachments go, the file stays to be imported again.
      for (const std::string& stored : storedAttachments_) platform::RemoveFile(stored);
      imported_ = importedBefore;
      Log("  Not imported, the file stays in place: the data folder could not record it (" +
          Utf8ToWindows1252Lenient(unitError) + ")");
      return finished ? FileOutcome::kLeft : FileOutcome::kCancelled;
    }
    if (!finished) return FileOutcome::kCancelled;
  }
  // Taken in: a file left behind would be imported again, as a second family.
  if (!platform::RemoveFile(path)) Log("  The file could not be deleted: " + Utf8ToWindows1252Lenient(path));
  return FileOutcome::kTaken;
}

bool ClientImportRun::ImportMembers(const platform::XmlNode& family) {
  bool head = true;
  for (platform::XmlNode member = family.FirstChild(); member; member = member.NextSibling()) {
    if (!IsElementNamed(member, "ClientInfo")) continue;
    if (head)
      updater_.StartFamilyHead();
    else
      updater_.StartOtherFamilyMember(&error_);
    head = false;
    ApplyPairs(member);

    error_ = 0;
    if (window_) {
      window_->NextBatchTransaction();
      window_->CheckForMessages();
    }
    // A window closed by its user while the import runs is a request to stop as well.
    if (!window_ || window_->GetCancelled()) return false;

    ++imported_;
    kwUpdaterWithFileCreate::ExistingClient existing;
    const bool seenBefore = updater_.FindExistingClient(&existing);
    long clientNumber = 0;
    long sin = 0;
    char firstName[40] = {};
    char lastName[40] = {};
    updater_.EndFamilyMember(&error_, &clientNumber, firstName, lastName, &sin);
    firstName[sizeof firstName - 1] = '\0';
    lastName[sizeof lastName - 1] = '\0';
    char line[192];
    std::snprintf(line, sizeof line, "Importing #%ld  %s, %s              %s", clientNumber, firstName, lastName,
                  FormatSinForLog(sin).c_str());
    Log(line);
    // The member is taken in all the same (two people may share a name); the user decides.
    if (seenBefore) {
      std::snprintf(line, sizeof line,
                    "  Warning: #%ld looks like client %ld/%ld (%.39s, %.39s) already in the data folder; "
                    "was this family imported before?",
                    clientNumber, existing.familyId, existing.clientId, existing.firstName.c_str(),
                    existing.lastName.c_str());
      Log(line);
    }
  }
  return true;
}

// Calls `visit(isKeywordPair, name, value)` for every pair of a ClientInfo, in order, with the last
// Name and Value of the pair.
template <typename Visit>
void ForEachPair(const platform::XmlNode& clientInfo, Visit&& visit) {
  for (platform::XmlNode updates = clientInfo.FirstChild(); updates; updates = updates.NextSibling()) {
    if (!IsElementNamed(updates, "KeyWordUpdates")) continue;
    for (platform::XmlNode pair = updates.FirstChild(); pair; pair = pair.NextSibling()) {
      const bool keyword = IsElementNamed(pair, "KeyWordPair");
      if (!keyword && !IsElementNamed(pair, "AttachmentPair")) continue;
      std::string name;
      std::string value;
      for (platform::XmlNode part = pair.FirstChild(); part; part = part.NextSibling()) {
        if (IsElementNamed(part, "Name")) name = part.Text();
        else if (IsElementNamed(part, "Value")) value = part.Text();
      }
      visit(keyword, name, value);
    }
  }
}

std::string ClientImportRun::FindUnstorableValue(const platform::XmlNode& family) {
  std::string problem;
  int memberNumber = 0;
  for (platform::XmlNode member = family.FirstChild(); member && problem.empty(); member = member.NextSibling()) {
    if (!IsElementNamed(member, "ClientInfo")) continue;
    ++memberNumber;
    ForEachPair(member, [&](bool keyword, const std::string& name, const std::string& value) {
      std::string converted, why;
      if (!problem.empty() || !keyword || name.empty() || ImportValueText(value, &converted, &why)) return;
      problem = "member " + std::to_string(memberNumber) + ", keyword " + std::to_string(ReadDecimalNumber(name)) +
                ": " + why;
    });
  }
  return problem;
}

void ClientImportRun::ApplyPairs(const platform::XmlNode& clientInfo) {
  ForEachPair(clientInfo, [&](bool keyword, const std::string& name, const std::string& value) {
    if (!keyword) {
      ApplyAttachment(name, value);
    } else if (!name.empty()) {
      // The file's values were all found storable before its first member was started.
      std::string converted, why;
      ImportValueText(value, &converted, &why);
      updater_.SetKeywordData(ReadDecimalNumber(name), converted.c_str(), 0);
    }
  });
}

void ClientImportRun::ApplyAttachment(const std::string& name, const std::string& value) {
  long familyNumber = 0;
  long clientNumber = 0;
  updater_.IdentFamilyMember(&familyNumber, &clientNumber, &error_);
  if (error_ != 0) return;
  std::string bytes;
  try {
    bytes = Base64DecodeSkipping(value);
  } catch (const std::bad_alloc&) {
    Log("  Attachment not stored: no memory for the document " + Utf8ToWindows1252Lenient(name));
    return;
  }
  std::string storedName;
  std::string storedPath;
  if (StoreAttachment(attachmentFolder_, clientNumber, SafeAttachmentExtension(name), bytes, &storedName,
                      &storedPath) == StoreResult::kStored) {
    storedAttachments_.push_back(storedPath);
    updater_.SetKeywordData(kAttachmentKeyword, storedName.c_str(), 0);
  } else {
    // The keyword would name a document that is not there.
    Log("  Attachment not stored: " + Utf8ToWindows1252Lenient(storedPath));
  }
}

}  // namespace

void SetImportWindowHooks(const ImportWindowHooks& hooks) { gHooks = hooks; }

bool ImportClients(int setupFile) {
  ClientImportRun run(Context());
  return run.Run(setupFile);
}

int ReadDecimalNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) return value > INT_MAX ? INT_MIN : -static_cast<int>(value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::string SafeAttachmentExtension(std::string_view pairName) {
  const std::size_t lastSeparator = pairName.find_last_of("/\\:");
  const std::string_view base = lastSeparator == std::string_view::npos ? pairName : pairName.substr(lastSeparator + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  const std::string_view letters = base.substr(dot + 1);
  if (letters.empty() || letters.size() > kMaxExtensionLetters) return "";
  for (const char c : letters)
    if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) return "";
  return std::string(base.substr(dot));
}

std::string ImportAttachmentFolder(const ModuleContext& context) {
  const int program = context.programKind == kPartnerships ? 5013 : context.programKind;
  return std::string(context.dataFolder) + "T" + std::to_string(program) + "/" + std::to_string(context.taxYear) +
         "/Attachments";
}

std::string FormatSinForLog(long sin) {
  if (sin == 0) return "";
  char text[48];
  std::snprintf(text, sizeof text, "%03ld-%03ld-%03ld", sin / 1000000, sin / 1000 % 1000, sin % 1000);
  return text;
}

bool ImportValueText(std::string_view value, std::string* out, std::string* why) {
  if (platform::Utf8ToHostText(value, out, why)) return true;
  if (platform::IsUtf8(value)) return false;
  // Not UTF-8 at all: a file written in the suite's own code page without saying so.
  *out = std::string(value);
  return true;
}

std::string Utf8ToWindows1252Lenient(std::string_view text) { return Utf8ToWindows1252Replacing(text, true); }

}  // namespace kx
