#include "acks/result_numbers.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

#include "acks/result_records.h"

namespace kx {
namespace {

constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Events after which what is known of the folder no longer holds.
constexpr uint32_t kLostTrack = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// Whether the folder's file system reports every change through inotify. A network file system
// (NFS, SMB) reports only what this machine did, and a data folder on an office's share is common:
// there the folder is read for every question, as without notifications.
bool NotifiesEveryChange(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0xF2F52010UL:  // F2FS
    case 0x01021994UL:  // tmpfs
    case 0x794C7630UL:  // overlayfs (containers)
      return true;
    default:
      return false;
  }
}

// The number in a result file name of `digits` digits, under either form (*processing tells which),
// or -1 for any other name.
int NumberOf(std::string_view name, int digits, bool* processing) {
  static const std::string plain = ResultFileName(0, 3).substr(0, 8);       // "KX&&ACK."
  static const std::string taken = ResultFileTakenName(0, 3).substr(0, 8);  // "KX&#ACK."
  if (name.size() != plain.size() + static_cast<std::size_t>(digits)) return -1;
  const std::string_view head = name.substr(0, plain.size());
  if (head != plain && head != taken) return -1;
  *processing = head == taken;
  int number = 0;
  for (const char c : name.substr(plain.size())) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

// One folder followed under one digit width.
struct Followed {
  std::string folder;
  int digits = 0;
  pid_t owner = 0;  // the process whose notifications `fd` holds
  int fd = -1;      // the inotify instance; -1 while the folder is not followed
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<bool> plain, processing;
  unsigned long lastUse = 0;

  void Forget() {
    // A descriptor inherited from a parent is closed in this process only; its notifications stay
    // the parent's.
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  void Note(std::string_view name, bool present) {
    bool inProcessing = false;
    const int number = NumberOf(name, digits, &inProcessing);
    if (number < 0 || number >= static_cast<int>(plain.size())) return;
    (inProcessing ? processing : plain)[static_cast<std::size_t>(number)] = present;
  }

  // Applies the notifications queued since the last call; false when they no longer tell the whole
  // story (overflow, the folder gone or moved, a read error).
  bool Drain() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno == EAGAIN;
      if (got == 0) return false;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & kLostTrack) return false;
        if (event->len > 0) {
          const std::string_view name(event->name);
          if (event->mask & (IN_CREATE | IN_MOVED_TO)) Note(name, true);
          if (event->mask & (IN_DELETE | IN_MOVED_FROM)) Note(name, false);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  // Reads the folder afresh, following it from before the reading so that nothing done meanwhile is
  // missed (a name both read and notified comes out the same).
  void Rebuild(const struct stat& st, int limit) {
    Forget();
    device = st.st_dev;
    inode = st.st_ino;
    plain.assign(static_cast<std::size_t>(limit), false);
    processing.assign(static_cast<std::size_t>(limit), false);
    if (NotifiesEveryChange(folder)) {
      fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fd >= 0 && ::inotify_add_watch(fd, folder.c_str(), kWatchMask) < 0) Forget();
    }
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (const dirent* entry = ::readdir(dir)) Note(entry->d_name, true);
      ::closedir(dir);
    }
    if (fd >= 0 && !Drain()) Forget();
  }
};

std::mutex gMutex;
// The folders asked about most recently: E_IN under each digit width, as a rule.
Followed gFollowed[2];
unsigned long gUses = 0;

}  // namespace

int LowestFreeResultNumber(const std::string& folder, int digits, int limit, int from) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return from < limit ? from : limit;
  std::lock_guard<std::mutex> lock(gMutex);
  const pid_t self = ::getpid();
  Followed* followed = nullptr;
  for (Followed& f : gFollowed) {
    if (f.owner == self && f.folder == folder && f.digits == digits) followed = &f;
  }
  if (!followed) {
    followed = &gFollowed[0];
    for (Followed& f : gFollowed) {
      if (f.owner != self) {  // a parent's, or never used: free to take
        followed = &f;
        break;
      }
      if (f.lastUse < followed->lastUse) followed = &f;
    }
    followed->Forget();
    followed->folder = folder;
    followed->digits = digits;
    followed->owner = self;
    followed->plain.clear();
  }
  followed->lastUse = ++gUses;
  const bool current = followed->fd >= 0 && followed->device == st.st_dev && followed->inode == st.st_ino &&
                       followed->plain.size() == static_cast<std::size_t>(limit) && followed->Drain();
  if (!current) followed->Rebuild(st, limit);
  for (int number = from < 0 ? 0 : from; number < limit; ++number) {
    const auto at = static_cast<std::size_t>(number);
    if (!followed->plain[at] && !followed->processing[at]) return number;
  }
  return limit;
}

}  // namespace kx
