#include "transport/encoding.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr std::size_t kGroupsPerLine = 19;  // 76 characters
constexpr std::size_t kFileChunk = 57;      // one full line per chunk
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
  const unsigned char* in = static_cast<const unsigned char*>(data);
  char* p = out;
  std::size_t groups = 0;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
    if (++groups % kGroupsPerLine == 0) {
      *p++ = '\r';
      *p++ = '\n';
    }
  }
  const std::size_t rest = n - i;
  if (rest == 2) {
    const unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8);
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = '=';
  } else if (rest == 1) {
    const unsigned v = unsigned{in[i]} << 16;
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = '=';
    *p++ = '=';
  }
  *p = '\0';
  return static_cast<std::size_t>(p - out);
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
  File out(fdopen(fd, "wb"));
  if (!out) {
    ::close(fd);
    return kBase64FileTargetFailed;
  }

  std::unique_ptr<char[]> text(new (std::nothrow) char[Base64EncodedSize(kFileChunk)]);
  if (!text) return kBase64FileNoBuffer;
  unsigned char chunk[kFileChunk];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, in.get());
    if (got == 0) break;
    const std::size_t length = Base64Encode(chunk, got, text.get());
    if (std::fwrite(text.get(), 1, length, out.get()) != length) return kBase64FileTargetFailed;
    if (got < sizeof chunk) break;
  }
  // A read error would otherwise pass for the end of the file and leave a short target.
  if (std::ferror(in.get())) return kBase64FileTargetFailed;
  if (std::fflush(out.get()) != 0) return kBase64FileTargetFailed;
  if (std::fclose(out.release()) != 0) return kBase64FileTargetFailed;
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
