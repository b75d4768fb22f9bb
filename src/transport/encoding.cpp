#include "transport/encoding.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/files.h"

namespace kx {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kGroupsPerLine = 19;                 // 76 characters
constexpr std::size_t kLineBytes = 3 * kGroupsPerLine;     // 57 bytes of input a line
constexpr std::size_t kFileBlock = kLineBytes * 4096;      // 233,472 bytes: input and text stay in cache
constexpr std::size_t kHashChunk = 32768;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for reading; a folder counts as a file that cannot be opened, since reading it would
// only fail later.
File OpenForReading(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return nullptr;
  struct stat info {};
  if (fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
  return file;
}

// Every pair of base64 characters, indexed by the 12 bits they encode: two lookups encode a group.
struct PairTable {
  char pairs[4096][2];
  constexpr PairTable() : pairs() {
    for (int v = 0; v < 4096; ++v) {
      pairs[v][0] = kAlphabet[v >> 6];
      pairs[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr PairTable kPairs;

inline char* EncodeGroup(const unsigned char* in, char* p) {
  const unsigned v = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
  std::memcpy(p, kPairs.pairs[v >> 12], 2);
  std::memcpy(p + 2, kPairs.pairs[v & 0xFFF], 2);
  return p + 4;
}

// Encodes `n` bytes into `out` with a CR LF after every 19th full group counted from `in`, the last
// group padded; returns the end of the text (no NUL written).
char* EncodeLines(const unsigned char* in, std::size_t n, char* out) {
  char* p = out;
  std::size_t i = 0;
  for (; i + kLineBytes <= n; i += kLineBytes) {
    for (std::size_t g = 0; g < kLineBytes; g += 3) p = EncodeGroup(in + i + g, p);
    *p++ = '\r';
    *p++ = '\n';
  }
  for (; i + 3 <= n; i += 3) p = EncodeGroup(in + i, p);
  const std::size_t rest = n - i;
  if (rest != 0) {
    const unsigned v = (unsigned{in[i]} << 16) | (rest == 2 ? unsigned{in[i + 1]} << 8 : 0u);
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
  return p;
}

// A file descriptor closed on every path; Close reports whether the last writes reached the file.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads until `size` bytes or the end of the file; false on a read error (a short count alone
// means the end was reached).
bool ReadFully(int fd, unsigned char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  while (*got < size) {
    const ssize_t n = ::read(fd, buffer + *got, size - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteFully(int fd, const char* data, std::size_t size) {
  while (size != 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

const EVP_MD* DigestOf(int variant) {
  switch (variant) {
    case kHmacSha1: return EVP_sha1();
    case kHmacSha224: return EVP_sha224();
    case kHmacSha256: return EVP_sha256();
    case kHmacSha384: return EVP_sha384();
    case kHmacSha512: return EVP_sha512();
    default: return nullptr;
  }
}

EVP_MD_CTX* StartDigest(const EVP_MD* md) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("cannot start a digest");
  }
  return ctx;
}

void FeedDigest(EVP_MD_CTX* ctx, const void* data, std::size_t n) {
  if (n != 0 && EVP_DigestUpdate(ctx, data, n) != 1) throw std::runtime_error("digest update failed");
}

template <std::size_t N>
std::array<unsigned char, N> FinishDigest(EVP_MD_CTX* ctx) {
  std::array<unsigned char, N> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1 || length != N ||
      EVP_DigestInit_ex(ctx, EVP_MD_CTX_get0_md(ctx), nullptr) != 1)
    throw std::runtime_error("digest finish failed");
  return digest;
}

template <std::size_t N>
std::array<unsigned char, N> OneShot(const EVP_MD* md, const void* data, std::size_t n) {
  std::array<unsigned char, N> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data, n, digest.data(), &length, md, nullptr) != 1 || length != N)
    throw std::runtime_error("digest failed");
  return digest;
}

}  // namespace

std::size_t Base64EncodedSize(std::size_t n) {
  const std::size_t chars = 4 * ((n + 2) / 3);
  return chars + 2 * (chars / 76) + 1;
}

std::size_t Base64Encode(const void* data, std::size_t n, char* out) {
  std::memset(out, 0, Base64EncodedSize(n));
  char* end = EncodeLines(static_cast<const unsigned char*>(data), n, out);
  *end = '\0';
  return static_cast<std::size_t>(end - out);
}

std::string Base64Encode(const void* data, std::size_t n) {
  std::string text(Base64EncodedSize(n), '\0');
  text.resize(Base64Encode(data, n, text.data()));
  return text;
}

int Base64EncodeFile(const std::string& source, const std::string& target) {
  File in = OpenForReading(source);
  if (!in) return kBase64FileOk;
  // The encoded copy holds a taxpayer's document: readable by its owner only, never through a link.
  int fd = -1;
  try {
    fd = platform::CreatePrivateFile(target);
  } catch (const platform::FileError&) {
    return kBase64FileTargetFailed;
  }
  Descriptor out(fd);

  // Whole lines per block, so the line layout of each block is the one of the file as a whole, and
  // the blocks large enough that the system calls cost next to nothing against the encoding.
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kFileBlock]);
  std::unique_ptr<char[]> text(new (std::nothrow) char[Base64EncodedSize(kFileBlock)]);
  if (!block || !text) return kBase64FileNoBuffer;
  const int source_fd = fileno(in.get());
  for (;;) {
    std::size_t got = 0;
    if (!ReadFully(source_fd, block.get(), kFileBlock, &got)) return kBase64FileTargetFailed;
    if (got == 0) break;
    char* end = EncodeLines(block.get(), got, text.get());
    if (!WriteFully(out.Get(), text.get(), static_cast<std::size_t>(end - text.get())))
      return kBase64FileTargetFailed;
    if (got < kFileBlock) break;
  }
  if (!out.Close()) return kBase64FileTargetFailed;
  return kBase64FileOk;
}

Sha1Digest Sha1(const void* data, std::size_t n) { return OneShot<20>(EVP_sha1(), data, n); }
Sha256Digest Sha256(const void* data, std::size_t n) { return OneShot<32>(EVP_sha256(), data, n); }

Sha1Hasher::Sha1Hasher() : ctx_(StartDigest(EVP_sha1())) {}
Sha1Hasher::~Sha1Hasher() { EVP_MD_CTX_free(ctx_); }
void Sha1Hasher::Feed(const void* data, std::size_t n) { FeedDigest(ctx_, data, n); }
Sha1Digest Sha1Hasher::Finish() { return FinishDigest<20>(ctx_); }

Sha256Hasher::Sha256Hasher() : ctx_(StartDigest(EVP_sha256())) {}
Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(ctx_); }
void Sha256Hasher::Feed(const void* data, std::size_t n) { FeedDigest(ctx_, data, n); }
Sha256Digest Sha256Hasher::Finish() { return FinishDigest<32>(ctx_); }

std::string Sha256FileHex(const std::string& path) {
  File in = OpenForReading(path);
  if (!in) return "";
  Sha256Hasher hasher;
  std::vector<unsigned char> chunk(kHashChunk);
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
    if (got != 0) hasher.Feed(chunk.data(), got);
    if (got < chunk.size()) break;
  }
  // A digest of part of the file would look valid; give none instead.
  if (std::ferror(in.get())) return "";
  return HexLower(hasher.Finish());
}

std::string HexLower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::string HexLower(std::string_view bytes) {
  return HexLower(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                 bytes.size()));
}

int HmacDigestSize(int variant) {
  switch (variant) {
    case kHmacSha1: return 20;
    case kHmacSha224: return 28;
    case kHmacSha256: return 32;
    case kHmacSha384: return 48;
    default: return 64;
  }
}

int HmacBlockSize(int variant) {
  switch (variant) {
    case kHmacSha1:
    case kHmacSha224:
    case kHmacSha256: return 64;
    default: return 128;
  }
}

int Hmac(int variant, std::string_view message, std::string_view key, std::vector<unsigned char>& digest,
         int* error) {
  auto fail = [&](int code) {
    digest.clear();
    if (error) *error = code;
    return 1;
  };
  const EVP_MD* md = DigestOf(variant);
  if (md == nullptr) return fail(kShaBadParam);
  if (key.size() > static_cast<std::size_t>(INT_MAX)) return fail(kShaBadParam);
  digest.assign(static_cast<std::size_t>(HmacDigestSize(variant)), 0);
  unsigned int length = 0;
  // OpenSSL wants a non-null key pointer even for an empty key.
  static const unsigned char kEmpty = 0;
  const void* keyData = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  const unsigned char* messageData =
      message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data());
  if (HMAC(md, keyData, static_cast<int>(key.size()), messageData, message.size(), digest.data(), &length) ==
          nullptr ||
      length != digest.size())
    return fail(kShaStateError);
  if (error) *error = kShaSuccess;
  return 0;
}

}  // namespace kx
