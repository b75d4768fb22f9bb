#include "platform/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/http_answer.h"

namespace kx::platform {
namespace {

constexpr std::size_t kFileChunk = 64 * 1024;
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

std::string Trim(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// "Name: value" -> "Name".
std::string HeaderName(const std::string& line) { return Trim(line.substr(0, line.find(':'))); }
std::string HeaderValue(const std::string& line) {
  std::size_t colon = line.find(':');
  return colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One part of the body as the read callback sees it: borrowed text, or a file of a size fixed
// before sending (the announced Content-Length must hold even if the file changes meanwhile).
struct Segment {
  const std::string* text = nullptr;
  const std::string* path = nullptr;
  uint64_t size = 0;
  const std::function<bool()>* onStart = nullptr;  // the piece's, when it has one
};

// The answer side (HttpAnswerSide) is what the header and write callbacks fill.
struct Transfer : HttpAnswerSide {
  // Upload side.
  std::vector<Segment> segments;
  std::size_t index = 0;
  uint64_t offset = 0;  // within segments[index]
  std::vector<bool> announced;  // the segment's onStart was called (once, also when the body is rewound)
  int fd = -1;
  std::exception_ptr uploadError;  // exceptions must not cross libcurl's C frames

  // Stall watch: the last time a byte moved in either direction.
  long stallSeconds = 0;
  curl_off_t movedBytes = 0;
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  bool stalled = false;
  // Deadline of the whole request, and the caller's cancel check.
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  long deadlineSeconds = 0;
  bool pastDeadline = false;
  const std::function<bool()>* cancelled = nullptr;
  bool cancelHonoured = false;

  ~Transfer() { CloseFile(); }
  void CloseFile() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void Rewind() {
    CloseFile();
    index = 0;
    offset = 0;
  }
  void NextSegment() {
    CloseFile();
    ++index;
    offset = 0;
  }
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t room = size * count;
  size_t written = 0;
  try {
    while (written < room && t->index < t->segments.size()) {
      const Segment& segment = t->segments[t->index];
      if (segment.onStart && t->offset == 0 && !t->announced[t->index]) {
        t->announced[t->index] = true;
        if (!(*segment.onStart)()) throw TransferCancelled();
      }
      const uint64_t left = segment.size - t->offset;
      if (left == 0) {
        t->NextSegment();
        continue;
      }
      if (segment.text != nullptr) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, room - written));
        std::memcpy(buffer + written, segment.text->data() + t->offset, n);
        t->offset += n;
        written += n;
        continue;
      }
      if (t->fd < 0) {
        t->fd = ::open(segment.path->c_str(), O_RDONLY | O_CLOEXEC);
        if (t->fd < 0) {
          throw FileError(*segment.path, errno, "cannot open " + *segment.path + ": " + std::strerror(errno));
        }
      }
      // Files go out in chunks straight into libcurl's buffer; no file is ever held whole in memory.
      size_t want = static_cast<size_t>(std::min<uint64_t>({left, room - written, kFileChunk}));
      ssize_t n = ::read(t->fd, buffer + written, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileError(*segment.path, errno, "cannot read " + *segment.path + ": " + std::strerror(errno));
      }
      if (n == 0) {
        throw FileError(*segment.path, 0, "file " + *segment.path + " became shorter while it was being sent");
      }
      t->offset += static_cast<uint64_t>(n);
      written += static_cast<size_t>(n);
    }
  } catch (...) {
    t->uploadError = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
  return written;
}

int SeekBody(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin == SEEK_SET && offset == 0) {
    t->Rewind();
    return CURL_SEEKFUNC_OK;
  }
  return CURL_SEEKFUNC_CANTSEEK;
}

size_t WriteAnswer(char* data, size_t size, size_t count, void* user) {
  return TakeAnswerBody(*static_cast<Transfer*>(user), data, size * count);
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  return TakeAnswerHeader(*static_cast<Transfer*>(user), data, size * count);
}

// The system bundle libcurl was built with, else Debian's.
std::string SystemBundlePath(CURL* curl) {
#if LIBCURL_VERSION_NUM >= 0x075400  // CURLINFO_CAINFO: 7.84
  char* path = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr && *path != '\0') {
    if (FileExists(path)) return path;
  }
#else
  (void)curl;
#endif
  return kSystemBundle;
}

// Makes the connection trust the system store plus the caller's CA file, the way libcurl does it on
// its own (used where the preloaded store below is not available). libcurl's CA options replace the
// store rather than add to it, so the two are joined into one in-memory bundle.
void SetTrustFromFiles(CURL* curl, const std::string& caFile, std::string& bundle) {
  if (caFile.empty()) return;  // libcurl's default is the system store
  std::string extra = ReadFile(caFile);
  std::string systemPath = SystemBundlePath(curl);
  bundle.clear();
  if (FileExists(systemPath)) {
    try {
      bundle = ReadFile(systemPath);
    } catch (const FileError&) {
      bundle.clear();  // the hashed folder below still supplies the system store
    }
  }
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  bundle += extra;
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
#if LIBCURL_VERSION_NUM >= 0x074d00  // CURLOPT_CAINFO_BLOB: 7.77
  curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
  if (curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK) {
    curl_easy_setopt(curl, CURLOPT_CAPATH, kSystemCaPath);
    return;
  }
#endif
  // Without blob support: the caller's file as the bundle, the system store through its hashed folder.
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, kSystemCaPath);
}

// ---- The trust store, loaded once ------------------------------------------------------------------
//
// Parsing the system bundle (well over a hundred certificates) costs more CPU than a whole exchange
// with a nearby server, and libcurl does it again for every connection. So the store is built once
// (system bundle, the caller's CA file, the system's hashed folder for lookups by name) and handed to
// each connection's TLS context; it is rebuilt when either file changes on disk. Verification itself
// is untouched: libcurl still checks the peer's chain against the store and its name.

// What identifies one version of a file: a file replaced or rewritten gets another identity.
struct FileIdentity {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity identity;
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return identity;
  identity.present = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modifiedNs = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  return identity;
}

// One trust: the certificate store, and the TLS sessions made under it. A session resumed skips the
// peer's certificate, so it is only ever offered again under the trust that verified it: a changed
// CA file or system bundle makes a new Trust, with no sessions. Resuming saves the full handshake's
// key exchange and certificate checks on both sides for every request after the first to a host.
class Trust {
 public:
  Trust() : store_(X509_STORE_new()), sessions_(curl_share_init()) {
    if (store_ == nullptr || sessions_ == nullptr) {
      Release();
      throw InternetError(CURLE_OUT_OF_MEMORY, "out of memory");
    }
    curl_share_setopt(sessions_, CURLSHOPT_LOCKFUNC, Lock);
    curl_share_setopt(sessions_, CURLSHOPT_UNLOCKFUNC, Unlock);
    curl_share_setopt(sessions_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sessions_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Trust() { Release(); }
  Trust(const Trust&) = delete;
  Trust& operator=(const Trust&) = delete;

  X509_STORE* Store() const { return store_; }
  // Attached to a transfer only for its perform: a share cannot be cleaned up while a handle uses it.
  CURLSH* Sessions() const { return sessions_; }

 private:
  void Release() {
    if (sessions_ != nullptr) curl_share_cleanup(sessions_);
    if (store_ != nullptr) X509_STORE_free(store_);
    sessions_ = nullptr;
    store_ = nullptr;
  }
  // Transfers of several threads may use one trust at once. One lock per kind of shared data, as
  // libcurl may hold the share's own while it takes another.
  static std::mutex& LockOf(void* self, curl_lock_data data) {
    const int kind = data >= 0 && data < CURL_LOCK_DATA_LAST ? data : CURL_LOCK_DATA_NONE;
    return static_cast<Trust*>(self)->locks_[kind];
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) { LockOf(self, data).lock(); }
  static void Unlock(CURL*, curl_lock_data data, void* self) { LockOf(self, data).unlock(); }

  X509_STORE* store_;
  CURLSH* sessions_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
};
using StorePtr = std::shared_ptr<Trust>;

// Adds every certificate of a PEM text; returns how many were added.
int AddPemCertificates(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  int added = 0;
  if (infos != nullptr) {
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      // A certificate already present (the CA file repeating one of the bundle's) is no error.
      if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  ERR_clear_error();
  return added;
}

StorePtr BuildStore(const std::string& systemBundle, const std::string& extra) {
  StorePtr trust = std::make_shared<Trust>();
  X509_STORE* store = trust->Store();
  if (FileExists(systemBundle)) {
    try {
      AddPemCertificates(store, ReadFile(systemBundle));
    } catch (const FileError&) {
      // The hashed folder below still supplies the system store.
    }
  }
  if (!extra.empty()) AddPemCertificates(store, extra);
  X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (folder != nullptr) X509_LOOKUP_add_dir(folder, kSystemCaPath, X509_FILETYPE_PEM);
  // The flags libcurl gives the stores it builds itself.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  ERR_clear_error();
  return trust;
}

// The stores built so far, one per pair of files. The caller's CA file is small and read for every
// request (its text decides, since a file rewritten in place within a clock tick keeps its size and
// time); the system bundle is large and known by its identity (updates replace it).
struct CachedStore {
  FileIdentity system;
  std::string extra;
  StorePtr store;
};

StorePtr TrustStoreFor(const std::string& systemBundle, const std::string& caFile) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, CachedStore> stores;
  // An unreadable CA file fails the request (FileError), whatever was cached.
  const std::string extra = caFile.empty() ? std::string() : ReadFile(caFile);
  const FileIdentity system = IdentityOf(systemBundle);
  const auto key = std::make_pair(systemBundle, caFile);
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = stores.find(key);
    if (it != stores.end() && it->second.system == system && it->second.extra == extra) return it->second.store;
  }
  StorePtr store = BuildStore(systemBundle, extra);
  // A bundle that changed while it was read is read again by the next request.
  if (IdentityOf(systemBundle) == system) {
    std::lock_guard<std::mutex> lock(mutex);
    stores[key] = CachedStore{system, extra, store};
  }
  return store;
}

// libcurl's TLS library is the OpenSSL this program links (the same version), so a store built here
// can be handed to its TLS contexts.
bool SharesOpenSsl() {
  static const bool shares = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->ssl_version == nullptr) return false;
    const std::string theirs = info->ssl_version;  // "OpenSSL/3.0.19"
    if (theirs.compare(0, 8, "OpenSSL/") != 0) return false;
    const std::string ours = OpenSSL_version(OPENSSL_VERSION);  // "OpenSSL 3.0.19 27 Jan 2026"
    const std::string version = theirs.substr(8);
    return ours.compare(0, 8, "OpenSSL ") == 0 && ours.compare(8, version.size(), version) == 0 &&
           (ours.size() == 8 + version.size() || ours[8 + version.size()] == ' ');
  }();
  return shares;
}

CURLcode InstallStore(CURL*, void* sslContext, void* trust) {
  // set1 takes a reference of its own: the context keeps the store as long as it lives.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<Trust*>(trust)->Store());
  return CURLE_OK;
}

// Makes the connection trust the system store plus the caller's CA file. `store` and `bundle` must
// outlive the transfer.
void SetTrust(CURL* curl, const std::string& caFile, StorePtr& store, std::string& bundle) {
  if (SharesOpenSsl()) {
    store = TrustStoreFor(SystemBundlePath(curl), caFile);
    if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, InstallStore) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, store.get()) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SHARE, store->Sessions()) == CURLE_OK) {
      // libcurl loads nothing itself: the store installed above is the whole of the trust.
      curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
      return;
    }
    // Nothing of the trust stays attached to the handle once the trust is let go.
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_SHARE, nullptr);
    store.reset();
  }
  SetTrustFromFiles(curl, caFile, bundle);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

namespace {

// libcurl calls this at least once a second while a transfer runs, also when nothing moves. It ends
// the transfer when the caller cancels, when the request's deadline has passed, and as soon as no
// byte has moved in either direction for the stall time (libcurl's own low-speed check averages over
// a window of several seconds).
int WatchProgress(void* data, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(data);
  if (transfer->cancelled != nullptr && *transfer->cancelled && (*transfer->cancelled)()) {
    transfer->cancelHonoured = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (transfer->deadlineSeconds > 0 && now - transfer->started >= std::chrono::seconds(transfer->deadlineSeconds)) {
    transfer->pastDeadline = true;
    return 1;
  }
  if (downloaded + uploaded != transfer->movedBytes) {
    transfer->movedBytes = downloaded + uploaded;
    transfer->lastActivity = now;
    return 0;
  }
  if (transfer->stallSeconds > 0 && now - transfer->lastActivity >= std::chrono::seconds(transfer->stallSeconds)) {
    transfer->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

bool SplitHostPort(const std::string& hostPort, int defaultPort, std::string& host, int& port) {
  std::string name;
  std::string portText;
  if (!hostPort.empty() && hostPort[0] == '[') {
    // "[v6-address]" or "[v6-address]:port"
    std::size_t close = hostPort.find(']');
    if (close == std::string::npos) return false;
    name = hostPort.substr(1, close - 1);
    std::string rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      portText = rest.substr(1);
      if (portText.empty()) return false;
    }
    if (name.empty() || name.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
  } else {
    std::size_t colon = hostPort.find(':');
    if (colon != std::string::npos && hostPort.find(':', colon + 1) != std::string::npos) {
      // Several colons without brackets: a bare IPv6 address, default port.
      name = hostPort;
      if (name.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
    } else {
      name = hostPort.substr(0, colon);
      if (colon != std::string::npos) {
        portText = hostPort.substr(colon + 1);
        if (portText.empty()) return false;
      }
      // Only host-name characters: the name becomes part of a URL, where '/', '@' or '?' would
      // send the request somewhere else.
      if (name.empty() || !std::all_of(name.begin(), name.end(), IsHostChar)) return false;
    }
  }
  int value = defaultPort;
  if (!portText.empty()) {
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoi(portText);
  }
  if (value < 1 || value > 65535) return false;
  host = name;
  port = value;
  return true;
}

HttpSession::HttpSession(HttpOptions options) : options_(std::move(options)) { GlobalInit(); }

std::unique_ptr<HttpConnection> HttpSession::Connect(const std::string& hostPort, bool secure, const std::string& user,
                                                     const std::string& password) {
  std::string host;
  int port = 0;
  if (!SplitHostPort(hostPort, secure ? 443 : 80, host, port)) {
    throw InternetError(0, "invalid server name \"" + hostPort + "\"");
  }
  return std::make_unique<HttpConnection>(options_, host, port, secure, user, password);
}

HttpConnection::HttpConnection(const HttpOptions& options, std::string host, int port, bool secure, std::string user,
                               std::string password)
    : options_(options),
      host_(std::move(host)),
      port_(port),
      secure_(secure),
      user_(std::move(user)),
      password_(std::move(password)) {}

std::unique_ptr<HttpRequest> HttpConnection::OpenRequest(const std::string& verb, const std::string& path) {
  return std::unique_ptr<HttpRequest>(new HttpRequest(*this, verb, path));
}

HttpRequest::HttpRequest(HttpConnection& connection, std::string verb, std::string path)
    : options_(connection.options_),
      host_(connection.host_),
      port_(connection.port_),
      secure_(connection.secure_),
      user_(connection.user_),
      password_(connection.password_),
      verb_(std::move(verb)),
      path_(std::move(path)) {}

HttpRequest::~HttpRequest() = default;

void HttpRequest::AddHeaders(const std::string& lines) {
  std::size_t pos = 0;
  while (pos < lines.size()) {
    std::size_t end = lines.find("\r\n", pos);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) continue;  // the empty line that ends a header block
    // A bare CR or LF inside a line would let the text add headers of its own choosing.
    if (line.find_first_of("\r\n") != std::string::npos) {
      throw InternetError(0, "header line contains a line break");
    }
    if (line.find(':') == std::string::npos || HeaderName(line).empty()) {
      throw InternetError(0, "malformed header line \"" + line + "\"");
    }
    headers_.push_back(std::move(line));
  }
}

void HttpRequest::SetAnswerSink(std::function<bool(const char* data, std::size_t length)> sink) {
  sink_ = std::move(sink);
}

void HttpRequest::Send(const std::string& body) { Perform(&body, nullptr); }

void HttpRequest::SendStreamed(const std::vector<BodyPiece>& pieces) { Perform(nullptr, &pieces); }

bool HttpRequest::ReadLine(std::string& line) { return NextAnswerLine(answer_, &readPos_, line); }

std::string HttpRequest::ReadAll() {
  std::string rest = readPos_ < answer_.size() ? answer_.substr(readPos_) : std::string();
  readPos_ = answer_.size();
  return rest;
}

namespace {
std::atomic<HttpTraceHook> traceHook{nullptr};
}  // namespace

void SetHttpTraceHook(HttpTraceHook hook) { traceHook.store(hook); }

void HttpRequest::Perform(const std::string* body, const std::vector<BodyPiece>* pieces) {
  status_ = 0;
  answer_.clear();
  answerHeaders_.clear();
  readPos_ = 0;
  GlobalInit();

  const HttpOptions& options = options_;
  Transfer transfer;
  transfer.answer = &answer_;
  transfer.headers = &answerHeaders_;
  transfer.status = &status_;
  transfer.maxAnswer = options.maxAnswerBytes;
  if (sink_) transfer.sink = &sink_;

  // The body's length is fixed before anything goes out.
  uint64_t total = 0;
  if (body != nullptr) {
    transfer.segments.push_back(Segment{body, nullptr, body->size()});
  } else {
    for (const BodyPiece& piece : *pieces) {
      Segment segment;
      if (piece.kind == BodyPiece::Kind::Text) {
        segment.text = &piece.data;
        segment.size = piece.data.size();
      } else {
        int64_t size = FileSize(piece.data);
        if (size < 0) {
          int err = FileExists(piece.data) ? EIO : ENOENT;
          throw FileError(piece.data, err, "cannot read " + piece.data + ": " + std::strerror(err));
        }
        segment.path = &piece.data;
        segment.size = static_cast<uint64_t>(size);
      }
      if (piece.onStart) segment.onStart = &piece.onStart;
      transfer.segments.push_back(segment);
    }
  }
  transfer.announced.assign(transfer.segments.size(), false);
  for (const Segment& segment : transfer.segments) total += segment.size;

  const bool isGet = EqualsNoCase(verb_, "GET");
  const bool isHead = EqualsNoCase(verb_, "HEAD");
  if ((isGet || isHead) && total != 0) throw InternetError(0, verb_ + " request cannot carry a body");

  // Header list. libcurl moves a custom Host line up to its own place and treats "Name:" as a removal,
  // so the caller's lines go in as ONE entry, sent verbatim and in order, after removal entries for
  // every header libcurl would otherwise write itself. The removals come first because libcurl acts on
  // the first entry that names a header.
  const char* const alwaysRemoved[] = {"Accept", "Expect", "Content-Type"};
  const char* const removedWhenNamed[] = {"Host", "Content-Length", "User-Agent"};
  bool namedOwn[3] = {false, false, false};
  std::string joined;
  for (const std::string& line : headers_) {
    std::string name = HeaderName(line);
    for (int i = 0; i < 3; ++i) {
      namedOwn[i] = namedOwn[i] || EqualsNoCase(name, removedWhenNamed[i]);
    }
    if (EqualsNoCase(name, "Content-Length") && !isGet && !isHead) {
      // A length that differs from the body would desynchronise the connection; refuse it.
      std::string value = HeaderValue(line);
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 19 ||
          std::stoull(value) != total) {
        throw InternetError(0, "Content-Length \"" + value + "\" does not match the body of " +
                                   std::to_string(total) + " bytes");
      }
    }
    if (!joined.empty()) joined += "\r\n";
    joined += line;
  }
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) throw InternetError(CURLE_OUT_OF_MEMORY, "out of memory");
    list.release();
    list.reset(next);
  };
  for (const char* name : alwaysRemoved) append(std::string(name) + ":");
  for (int i = 0; i < 3; ++i) {
    if (namedOwn[i]) append(std::string(removedWhenNamed[i]) + ":");
  }
  if (headers_.size() == 1 && HeaderValue(headers_[0]).empty()) {
    // A lone "Name:" would read as a removal; "Name;" is libcurl's spelling of a header sent empty.
    append(headers_[0].substr(0, headers_[0].find(':')) + ";");
  } else if (!joined.empty()) {
    append(joined);
  }

  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw InternetError(CURLE_FAILED_INIT, "cannot start an HTTP transfer");
  CURL* c = curl.get();

  const std::string& host = host_;
  std::string url = std::string(secure_ ? "https://" : "http://") +
                    (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                    std::to_string(port_) + (path_.empty() || path_[0] != '/' ? "/" : "") + path_;

  char errorBuffer[CURL_ERROR_SIZE] = "";
  std::string bundle;  // must outlive the transfer (CURL_BLOB_NOCOPY)
  StorePtr store;      // likewise
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // the path goes out as given, "/../" included
#if LIBCURL_VERSION_NUM >= 0x075500             // CURLOPT_PROTOCOLS_STR: 7.85
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, secure_ ? "https" : "http");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, secure_ ? CURLPROTO_HTTPS : CURLPROTO_HTTP);
#endif
  // HTTP/1.1 keeps header lines as written; HTTP/2 would lower-case and re-encode them.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (!options.agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.agent.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (secure_) SetTrust(c, options.caFile, store, bundle);

  // A peer that moves no byte in either direction for timeoutSeconds ends the request; so does the
  // deadline of the whole request, and the caller's cancel check.
  if (options.connectTimeoutSeconds > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
  transfer.stallSeconds = std::max(0L, options.timeoutSeconds);
  transfer.deadlineSeconds = std::max(0L, options.deadlineSeconds);
  if (options.cancelled) transfer.cancelled = &options.cancelled;
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, WatchProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (options.timeoutSeconds > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.timeoutSeconds);
  }
  // libcurl's own limit as a backstop for the phases where the progress check may not run (name
  // resolution); the check above normally ends the request first and names the deadline.
  if (options.deadlineSeconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, options.deadlineSeconds + 1);

  if (!user_.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
  }

  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteAnswer);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

  if (isGet) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (isHead) {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, SeekBody);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total));
    if (verb_ != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb_.c_str());
  }

  const HttpTraceHook trace = traceHook.load();
  if (trace) trace(verb_ + " " + url.substr(0, url.find('?')) + ", " + std::to_string(total) + " bytes");
  CURLcode rc = curl_easy_perform(c);
  if (trace) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - transfer.started).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f s", seconds);
    long answerStatus = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answerStatus);
    curl_off_t received = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &received);
    trace(rc == CURLE_OK ? "answer " + std::to_string(answerStatus) + ", " + std::to_string(received) + " bytes, " + elapsed
                         : std::string("failed after ") + elapsed + ": " + curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // libcurl takes any number a status line holds ("HTTP/2 -4", "HTTP/2 1234"); only three digits
  // make a status.
  const bool validStatus = status >= 100 && status <= 999;
  status_ = validStatus ? static_cast<int>(status) : 0;
  // The trust's sessions may go before the handle does (a CA file changed meanwhile).
  if (store) curl_easy_setopt(c, CURLOPT_SHARE, nullptr);

  // On failure what arrived of the answer stays in answer_: the caller's capture keeps it.
  if (transfer.uploadError) std::rethrow_exception(transfer.uploadError);
  if (transfer.answerError) std::rethrow_exception(transfer.answerError);
  if (transfer.cancelHonoured) throw TransferCancelled();
  if (transfer.refused) throw InternetError(rc, "answer refused by the receiver");
  if (transfer.oversized) {
    throw InternetError(rc, "answer larger than " + std::to_string(options.maxAnswerBytes) + " bytes");
  }
  if (transfer.stalled) {
    throw InternetError(CURLE_OPERATION_TIMEDOUT,
                        "no data moved for " + std::to_string(options.timeoutSeconds) + " seconds");
  }
  const bool pastDeadline = transfer.pastDeadline ||
                            (rc == CURLE_OPERATION_TIMEDOUT && options.deadlineSeconds > 0 &&
                             std::chrono::steady_clock::now() - transfer.started >=
                                 std::chrono::seconds(options.deadlineSeconds));
  if (pastDeadline) {
    throw InternetError(CURLE_OPERATION_TIMEDOUT,
                        "the exchange did not end within " + std::to_string(options.deadlineSeconds) + " seconds");
  }
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (errorBuffer[0] != '\0') text += std::string(": ") + errorBuffer;
    throw InternetError(rc, text);
  }
  // A peer that closes after the status line, before its header block ends, leaves libcurl content
  // with an empty body: that answer did not come whole.
  if (!transfer.headersEnded) throw InternetError(CURLE_PARTIAL_FILE, "the answer ended inside its header lines");
  if (!validStatus) throw InternetError(CURLE_WEIRD_SERVER_REPLY, "the answer has no valid status code");
}

}  // namespace kx::platform
