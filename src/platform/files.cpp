/*
 * Wraps POSIX file calls for listing, path building, folder creation, reading, writing and checks
 * made before a write. Failures travel two ways: reading, replacing and creating a file throw
 * FileError with the errno value, while folder creation and the checks return false, some with a
 * reason in `why`. The only shared state is an installable write fault behind a mutex, which the
 * writers and the writability checks ask before they open anything for writing. Folder creation
 * runs through one component loop that leaves existing folders as they are.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/errors.h"

namespace kx::platform {
namespace {

// Folds ASCII letters only and ignores the locale, so bytes above 127 must match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Classic '*' / '?' matching with one backtrack point: linear in practice, no recursion.
bool MatchPlain(const std::string& pattern, const std::string& name) {
  // With pattern "a*c" and name "abcc", the star is noted at p=1, n=1. 'b' fails against 'c', so
  // the star takes 'b' and matching resumes at n=2. There 'c' fits but the pattern ends too early,
  // so the star takes that 'c' too and the last one completes the match.
  std::size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      // The latest star takes one more character and the rest of the pattern is tried again from
      // there. Earlier stars need no second try, since giving them more would only leave less of
      // the name for this one.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// `err` comes in by value: callers that must close a descriptor first save errno, because close
// may overwrite it.
[[noreturn]] void ThrowFileError(const std::string& path, int err, const std::string& what) {
  throw FileError(path, err, what + " " + path + ": " + std::strerror(err));
}

// "/x/a.txt" gives "/x", "/a.txt" gives "/" and "a.txt" gives ".", so the result can be opened as
// a folder in each case.
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::mutex gFaultMutex;
// Shared ownership lets a call in progress keep its function alive while SetWriteFault installs
// another.
std::shared_ptr<const WriteFault> gFault;

}  // namespace

void SetWriteFault(WriteFault fault) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  gFault = fault ? std::make_shared<const WriteFault>(std::move(fault)) : nullptr;
}

// Returns the errno value to fail with, or 0 for no fault. The function runs after the lock is
// released, so it may call SetWriteFault itself without a deadlock.
int InjectedWriteFault(const std::string& path) {
  std::shared_ptr<const WriteFault> fault;
  {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    fault = gFault;
  }
  return fault ? (*fault)(path) : 0;
}

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  if (MatchPlain(pattern, name)) return true;
  // The suite's file search lets a trailing ".*" also match a name without an extension, so "*.*"
  // lists every file and "E_*.*" finds "E_OUT".
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos) {
    return MatchPlain(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

// Returns bare names, without the folder. A folder that cannot be opened gives an empty list, just
// like one without matches.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  std::string dirPath = folder.empty() ? "." : folder;
  DIR* dir = ::opendir(dirPath.c_str());
  if (dir == nullptr) return names;
  // This descriptor belongs to `dir` and closedir releases it, so it must not be closed
  // separately.
  int dirFd = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!WildcardMatch(pattern, name)) continue;
    struct stat st;
    // Flag 0 follows symbolic links, so a link to a regular file is listed. An entry deleted since
    // readdir is skipped.
    if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  // readdir promises no order; sorting by byte value makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Puts one slash at the joint: "/a//" and "/b" give "/a/b", and the root "/" with "b" gives "/b".
// An empty folder returns the name untouched, leading slash included.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string result = folder;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  std::size_t start = 0;
  while (start < name.size() && name[start] == '/') ++start;
  if (result != "/") result += '/';
  return result + name.substr(start);
}

// An empty folder becomes "/", the root, which is why TempFolder tests for empty before calling.
std::string WithTrailingSlash(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + '/';
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Creates `folder` (whose parent exists) as a private folder; true when it is a folder afterwards.
// mkdir's mode is cut by the umask, which may take the owner's own rights too, and a permissive umask
// (000) must not leave it open to others: the mode is set exactly afterwards.
bool MakeOneFolder(const std::string& folder, int* err) {
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) {
    if (::chmod(folder.c_str(), kPrivateFolderMode) != 0) {
      *err = errno;
      return false;
    }
    return true;
  }
  *err = errno;
  // EEXIST with a folder in place means another process made it after the caller's check. That
  // counts as success, and its mode is left alone.
  return errno == EEXIST && DirectoryExists(folder);
}

// Creates the components of `path` after the first `keep` characters (a prefix that exists).
bool MakeComponents(const std::string& path, std::size_t keep, int* err) {
  std::size_t pos = keep;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    if (pos >= path.size()) break;
    const std::size_t end = path.find('/', pos);
    // The prefix runs from the start of the path: "/a/b" with keep 1 tries "/a", then "/a/b". When
    // no slash follows, `end` is npos and substr takes the whole path.
    const std::string folder = path.substr(0, end);
    if (!DirectoryExists(folder) && !MakeOneFolder(folder, err)) return false;
    if (end == std::string::npos) break;
    pos = end;
  }
  return true;
}

// The mask drops the file type bits, so a folder's 040755 prints as "0755".
std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  int err = 0;
  return MakeComponents(path, path[0] == '/' ? 1 : 0, &err) && DirectoryExists(path);
}

bool MakeDirectoriesBelow(const std::string& base, const std::string& path, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  std::string root = base;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The character after the prefix must be a slash, so base "/data" accepts "/data/x" but not
  // "/database".
  if (root.empty() || path.compare(0, root.size(), root) != 0 ||
      (path.size() > root.size() && path[root.size()] != '/' && root != "/"))
    return fail(path + " is not below " + base);
  if (!DirectoryExists(root)) return fail("the folder " + root + " does not exist (moved away or deleted); it is not made anew");
  // `err` may still be 0 when the final folder test fails; ENOTDIR then stands in, as strerror(0)
  // would describe a success.
  int err = 0;
  if (!MakeComponents(path, root.size(), &err) || !DirectoryExists(path))
    return fail("cannot create the folder " + path + ": " + std::strerror(err ? err : ENOTDIR));
  return true;
}

// Accepts a path owned by this process's effective user or by root. A path that stat cannot
// examine, such as one not yet created, passes.
bool CheckPrivatePath(const std::string& path, std::string* why) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;
  const uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0) {
    if (why)
      *why = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ", mode " + OctalMode(st.st_mode) +
             "), who can change it at will; it is not used";
    return false;
  }
  // Only write permission counts: mode 0755 passes, 0775 does not.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (why)
      *why = path + " can be written by other users (mode " + OctalMode(st.st_mode) +
             "); it is not used until only its owner can write it (chmod go-w " + path + ")";
    return false;
  }
  return true;
}

// -1 tells a missing or non-regular file from an empty one, which gives 0.
int64_t FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowFileError(path, errno, "cannot open");
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    ThrowFileError(path, err, "cannot read");
  }
  // A folder can be opened read-only, so it is turned away here rather than at open.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    ThrowFileError(path, EISDIR, "cannot read");
  }
  std::string data;
  // The size is only a reservation; the loop reads to end of file, so a file that grows meanwhile
  // is still taken in.
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ThrowFileError(path, err, "cannot read");
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// Writes a temporary file, flushes it and renames it over the target, so a reader finds either the
// old content or the new. A failure before the rename leaves the target untouched.
void WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode) {
  std::string folder = FolderOf(path);
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (base.empty()) ThrowFileError(path, EISDIR, "cannot write");
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // mkostemp replaces the X's in `temp` with the real name.
  std::string temp = JoinPath(folder, "." + base + ".tmp-XXXXXX");
  if (const int injected = InjectedWriteFault(path)) ThrowFileError(path, injected, "cannot create a temporary file for");
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) ThrowFileError(path, errno, "cannot create a temporary file for");

  auto failWith = [&](int err, const char* what) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    ThrowFileError(path, err, what);
  };
  // Sets the mode exactly, whatever the umask, while the file is still empty.
  if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) failWith(errno, "cannot set the mode of");
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failWith(errno, "cannot write");
    }
    // write may accept fewer bytes than asked, so the next round continues behind them.
    done += static_cast<std::size_t>(n);
  }
  // Data must be on disk before the rename makes it visible, or a crash could leave an empty file.
  if (::fsync(fd) != 0) failWith(errno, "cannot flush");
  int closeRc = ::close(fd);
  // Marks the descriptor as gone, so failWith does not close a number that another thread may have
  // received since.
  fd = -1;
  if (closeRc != 0) failWith(errno, "cannot close");
  if (::rename(temp.c_str(), path.c_str()) != 0) failWith(errno, "cannot replace");
  // Best effort: make the rename itself durable.
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

std::string TempFolder(const std::string& configured) {
  if (!configured.empty()) return WithTrailingSlash(configured);
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return WithTrailingSlash(tmpdir);
  return "/tmp/";
}

// The caller owns the returned descriptor and must close it. Existing content is truncated.
int CreatePrivateFile(const std::string& path) {
  if (const int injected = InjectedWriteFault(path)) ThrowFileError(path, injected, "cannot create");
  // O_NOFOLLOW: in a shared temporary folder a planted symbolic link must not redirect taxpayer data.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) ThrowFileError(path, errno, "cannot create");
  // A file that existed keeps its old mode through O_CREAT; restrict it as well.
  if (::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    ThrowFileError(path, err, "cannot restrict");
  }
  return fd;
}

// Tests by really writing a probe file, which is removed again whether or not the write succeeded.
bool CheckFolderWritable(const std::string& folder, std::string* why) {
  auto fail = [&](int err, const char* what) {
    if (why) *why = std::string(what) + " " + folder + ": " + std::strerror(err);
    return false;
  };
  if (!DirectoryExists(folder)) return fail(ENOENT, "cannot write in");
  const std::string probe = JoinPath(folder, ".kxwrite-probe-XXXXXX");
  if (const int injected = InjectedWriteFault(probe)) return fail(injected, "cannot write in");
  std::string name = probe;
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno, "cannot write in");
  // Enough bytes that a disk with no room left refuses them (a file system may take a few bytes into
  // its directory entry), and flushed, because some only refuse at that point.
  static const std::string kBlock(64 * 1024, '\0');
  int err = 0;
  std::size_t done = 0;
  while (err == 0 && done < kBlock.size()) {
    const ssize_t n = ::write(fd, kBlock.data() + done, kBlock.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno; treating it as EIO keeps the loop from running
    // forever.
    if (n <= 0) err = n < 0 ? errno : EIO;
    else done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // A close error is recorded only if nothing failed earlier, so the first cause is reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  ::unlink(name.c_str());
  if (err != 0) return fail(err, "cannot write in");
  return true;
}

bool CheckFileWritable(const std::string& path, std::string* why) {
  if (!FileExists(path)) {
    if (DirectoryExists(path)) {
      if (why) *why = "cannot write " + path + ": " + std::strerror(EISDIR);
      return false;
    }
    // A file that does not exist yet is writable if its folder is.
    return CheckFolderWritable(FolderOf(path), why);
  }
  int err = InjectedWriteFault(path);
  if (err == 0) {
    // Without O_TRUNC the check leaves the content alone. A symbolic link to a file passes
    // FileExists but is refused here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      err = errno;
    } else {
      ::close(fd);
    }
  }
  if (err != 0) {
    if (why) *why = "cannot write " + path + ": " + std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace kx::platform
