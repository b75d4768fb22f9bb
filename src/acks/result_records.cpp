/*
 * Packs a tag, a header and a result into one fixed-size byte string, unpacks it again, and
 * publishes it in a folder under a numbered name. Publishing runs in a fixed order: private
 * temporary file, optional lock, write, flush, then a hard link to a free number. The cleanup at
 * the end finds temporary files that never reached their unlink by parsing the process number out
 * of their names, so the writer and the cleanup share one name format.
 */
#include "acks/result_records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "acks/fault_points.h"
#include "acks/result_numbers.h"
#include "platform/files.h"

namespace kx {
namespace {

// Pads with zeros, so 7 with 3 digits gives "007". The buffer holds 7 characters and the
// terminator, enough for the 3 or 5 digits used here.
std::string NumberText(int number, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "%0*d", digits, number);
  return text;
}

// A single write() may store only part of the data, so the loop resumes at the first unwritten
// byte and repeats a call that a signal interrupted.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The error number is passed in because errno may be changed by calls made before the text is
// built.
std::string ErrnoText(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

}  // namespace

// Codes 8 and 9 fall to the default like any unlisted number, so check for nullptr before making a
// string of the answer.
const char* DocumentKindName(int kind) {
  switch (kind) {
    case kDocUnknown: return "unknown";
    case kDocTransmissionReport: return "transmission report";
    case kDocXmlAck: return "XML acknowledgement";
    case kDocLegacyAck: return "legacy fixed acknowledgement";
    case kDocEfileAck: return "e-file acknowledgement";
    case kDocNewsBulletin: return "news bulletin";
    case kDocSoapResult: return "SOAP result file";
    case kDocJsonResult: return "JSON result file";
    case kDocEdi813: return "EDI 813 (outgoing return set)";
    case kDocTransmissionSummary: return "transmission summary report";
    case kDocEdi151: return "EDI 151 (acknowledgement)";
    case kDocEdi997For813: return "EDI 997 for an 813";
    case kDocEdi997For151: return "EDI 997 for a 151";
    case kDocEdi864: return "EDI 864 (text message)";
    default: return nullptr;
  }
}

std::string EncodeResultFile(const std::string& tag, const TransmissionHeader& header, const ReturnResult& result) {
  std::string out(kResultFileTagSize, '\0');
  for (std::size_t i = 0; i < kResultFileTagSize && i < tag.size(); ++i) out[i] = tag[i];
  out.append(reinterpret_cast<const char*>(header.Bytes()), TransmissionHeader::kSize);
  out.append(reinterpret_cast<const char*>(result.Bytes()), ReturnResult::kSize);
  return out;
}

bool DecodeResultFile(const std::string& bytes, ResultFile* out, std::string* error) {
  // Checked before anything is copied: a short input leaves `out` untouched, and the copies below
  // cannot read past the end.
  if (bytes.size() < kResultFileSize) {
    if (error) {
      *error = "a result file holds " + std::to_string(kResultFileSize) + " bytes, this one " +
               std::to_string(bytes.size());
    }
    return false;
  }
  // Copies by count, so zero bytes in the tag are kept and it is always 4 characters long.
  out->tag.assign(bytes, 0, kResultFileTagSize);
  std::memcpy(out->header.Bytes(), bytes.data() + kResultFileTagSize, TransmissionHeader::kSize);
  std::memcpy(out->result.Bytes(), bytes.data() + kResultFileTagSize + TransmissionHeader::kSize,
              ReturnResult::kSize);
  return true;
}

std::string ResultFileName(int number, int digits) { return "KX&&ACK." + NumberText(number, digits); }
std::string ResultFileTakenName(int number, int digits) { return "KX&#ACK." + NumberText(number, digits); }

bool WriteResultFile(const std::string& eInFolder, int digits, const std::string& tag,
                     const TransmissionHeader& header, const ReturnResult& result, std::string* path,
                     std::string* error) {
  return WriteResultFile(eInFolder, digits, tag, header, result, path, error, nullptr);
}

bool WriteResultFile(const std::string& eInFolder, int digits, const std::string& tag,
                     const TransmissionHeader& header, const ReturnResult& result, std::string* path,
                     std::string* error, int* heldLock) {
  // Set before the first check, so every failing return leaves -1 and the caller never closes a
  // stale descriptor.
  if (heldLock) *heldLock = -1;
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  if (digits != 3 && digits != 5) return fail("a result file number has 3 or 5 digits");
  const std::string folder = platform::WithTrailingSlash(eInFolder);

  // The temporary name starts with '~', so the incoming scan ("KX&*.*") never takes a file that is
  // still being written.
  static std::atomic<unsigned> sequence{0};
  // The process number separates processes and the counter separates calls and threads within one.
  // ResultTempProcess parses this form, so change both together.
  const std::string temp = folder + "~kxresult." + std::to_string(::getpid()) + "." +
                           std::to_string(sequence.fetch_add(1)) + ".tmp";
  if (const int injected = platform::InjectedWriteFault(temp)) return fail(ErrnoText("cannot create", temp, injected));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(ErrnoText("cannot create", temp, errno));
  // Nobody else knows the new file yet, so the lock is had at once; it comes with the file to its name.
  const bool locked = !heldLock || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // The steps stop at the first failure. Flushing comes before the link, so the final name is not
  // given to content still waiting to reach the disk.
  const bool written = locked && WriteAll(fd, EncodeResultFile(tag, header, result)) && ::fsync(fd) == 0;
  // Saved now because the close() below may overwrite it.
  const int writeErr = errno;
  // Without a lock request the file is always closed here, and a failing close counts as a failed
  // write. With one, a successful write skips the close, since closing would drop the lock.
  if ((!heldLock || !written) && (::close(fd) != 0 || !written)) {
    ::unlink(temp.c_str());
    return fail(ErrnoText("cannot write", temp, written ? errno : writeErr));
  }
  // Without a lock request the descriptor is already closed; closing it again could hit one that
  // another thread has since opened.
  auto release = [&] {
    if (heldLock) ::close(fd);
  };

  const int limit = digits == 3 ? 1000 : 100000;
  // The lowest free number, from what is known of the folder (result_numbers.h). A name that appears
  // after that is caught by link() below, and the search goes on past it.
  for (int number = LowestFreeResultNumber(folder, digits, limit, 0); number < limit;
       number = LowestFreeResultNumber(folder, digits, limit, number + 1)) {
    const std::string name = folder + ResultFileName(number, digits);
    // link() fails when the name appeared meanwhile, so a file of another writer is never replaced.
    if (::link(temp.c_str(), name.c_str()) == 0) {
      ::unlink(temp.c_str());
      if (path) *path = name;
      // Ownership passes to the caller, whose close() releases the lock.
      if (heldLock) *heldLock = fd;
      // Every answer a transmitter keeps passes here: a crash now leaves it in E_IN alone.
      FaultPoint("answer kept in E_IN");
      return true;
    }
    // Only a taken name moves the search on, say from 7 to 8; any other error ends it.
    if (errno != EEXIST) {
      const int err = errno;
      ::unlink(temp.c_str());
      release();
      return fail(ErrnoText("cannot create", name, err));
    }
  }
  ::unlink(temp.c_str());
  release();
  return fail("every result file number in " + folder + " is taken");
}

namespace {

constexpr char kResultTempPrefix[] = "~kxresult.";
constexpr char kResultTempSuffix[] = ".tmp";

// The process number of a temporary result file's name ("~kxresult.<pid>.<n>.tmp"), or 0.
pid_t ResultTempProcess(const std::string& name) {
  const std::size_t prefix = sizeof kResultTempPrefix - 1, suffix = sizeof kResultTempSuffix - 1;
  // At least one character must remain between prefix and suffix, which also keeps the subtraction
  // below from wrapping around.
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kResultTempPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kResultTempSuffix) != 0)
    return 0;
  const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
  const std::size_t dot = middle.find('.');
  // "~kxresult.4321.7.tmp" leaves "4321.7", with the dot at 4, and gives 4321. At most 9 digits
  // are accepted, so the conversion cannot overflow.
  if (dot == 0 || dot == std::string::npos || dot > 9 || dot + 1 == middle.size() ||
      middle.find_first_not_of("0123456789.") != std::string::npos || middle.find('.', dot + 1) != std::string::npos)
    return 0;
  return static_cast<pid_t>(std::stol(middle.substr(0, dot)));
}

// Only "no such process" is dead: a process of another user (EPERM) runs all the same.
bool ProcessRuns(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

std::vector<std::string> RemoveStaleResultTemps(const std::string& eInFolder) {
  std::vector<std::string> removed;
  const std::string folder = platform::WithTrailingSlash(eInFolder);
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : platform::FindFiles(folder, "~kxresult.*.tmp")) {
    const pid_t pid = ResultTempProcess(name);
    // Zero must not reach kill(), where it means the caller's own process group. A number since
    // reused by another process keeps the file.
    if (pid <= 0 || ProcessRuns(pid)) continue;
    struct stat st {};
    const std::string path = folder + name;
    // lstat() does not follow a symbolic link, so links are skipped like directories. A file aged
    // 599 seconds stays; a modification time in the future gives a negative age and stays too.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < kStaleResultTempAge) continue;
    if (::unlink(path.c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

}  // namespace kx
