// Base64, hexadecimal and digest helpers of the transport: password digests, nonces, attachments sent
// as text and the signed web-application addresses. All are stateless; the digests and keyed digests
// come from OpenSSL, whose headers stay out of this one.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace kx {

// ---- Base64 (standard alphabet, '=' padding) ----
//
// The encoder writes a CR LF after every 19th full group of three bytes (every 76 characters), also
// when that group is the last of the input: an input whose length is a positive multiple of 57 ends
// with a line break, shorter ones (digests, nonces) have none.

// The buffer size the encoder needs for `n` bytes, its terminating NUL included:
// 4*ceil(n/3) + 2*floor(4*ceil(n/3)/76) + 1. An upper bound; the text may be shorter.
std::size_t Base64EncodedSize(std::size_t n);

// Encodes `n` bytes of `data` into `out`, a caller-owned buffer of at least Base64EncodedSize(n)
// bytes, which is zero-filled first and always NUL-terminated. Returns the length of the text.
std::size_t Base64Encode(const void* data, std::size_t n, char* out);

// The same encoding as a string (no terminating NUL in its size).
std::string Base64Encode(const void* data, std::size_t n);
inline std::string Base64Encode(std::string_view bytes) { return Base64Encode(bytes.data(), bytes.size()); }

// Results of Base64EncodeFile.
inline constexpr int kBase64FileOk = 0;            // also when the source cannot be opened (nothing written)
inline constexpr int kBase64FileTargetFailed = 1;  // the target cannot be created or written completely
inline constexpr int kBase64FileNoBuffer = 2;      // no output buffer could be had

// Encodes the file `source` into a new file `target` (replaced when present): the text Base64Encode
// gives for the whole content, so every full 57 bytes become one 76-character line with its CR LF.
// The source is streamed through fixed buffers of a few hundred KiB, never held whole. A source that cannot be opened (missing, unreadable, a folder) gives kBase64FileOk with no
// target written. A read error after opening, or a failed write, gives kBase64FileTargetFailed and
// leaves an incomplete target behind.
int Base64EncodeFile(const std::string& source, const std::string& target);

// ---- Digests ----

using Sha1Digest = std::array<unsigned char, 20>;
using Sha256Digest = std::array<unsigned char, 32>;

Sha1Digest Sha1(const void* data, std::size_t n);
inline Sha1Digest Sha1(std::string_view bytes) { return Sha1(bytes.data(), bytes.size()); }
Sha256Digest Sha256(const void* data, std::size_t n);
inline Sha256Digest Sha256(std::string_view bytes) { return Sha256(bytes.data(), bytes.size()); }

// Incremental digests: construct (start), Feed any number of times, Finish. Finish starts the object
// over, so it can digest the next message. Throws std::runtime_error when OpenSSL cannot set up the
// digest (out of memory).
class Sha1Hasher {
 public:
  Sha1Hasher();
  ~Sha1Hasher();
  Sha1Hasher(const Sha1Hasher&) = delete;
  Sha1Hasher& operator=(const Sha1Hasher&) = delete;
  void Feed(const void* data, std::size_t n);
  void Feed(std::string_view bytes) { Feed(bytes.data(), bytes.size()); }
  Sha1Digest Finish();

 private:
  EVP_MD_CTX* ctx_;
};

class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  void Feed(const void* data, std::size_t n);
  void Feed(std::string_view bytes) { Feed(bytes.data(), bytes.size()); }
  Sha256Digest Finish();

 private:
  EVP_MD_CTX* ctx_;
};

// The 64 lower-case hexadecimal characters of the SHA-256 digest of the file's content, read in
// 32768-byte chunks; "" when the file cannot be opened or read to its end.
std::string Sha256FileHex(const std::string& path);

// Each byte as two lower-case hexadecimal digits.
std::string HexLower(std::span<const unsigned char> bytes);
std::string HexLower(std::string_view bytes);

// ---- Keyed digests (HMAC over the SHA family, variants numbered as in RFC 6234) ----

inline constexpr int kHmacSha1 = 0;
inline constexpr int kHmacSha224 = 1;
inline constexpr int kHmacSha256 = 2;
inline constexpr int kHmacSha384 = 3;
inline constexpr int kHmacSha512 = 4;

// RFC 6234 error codes reported through Hmac's `error`.
inline constexpr int kShaSuccess = 0;
inline constexpr int kShaNull = 1;
inline constexpr int kShaStateError = 3;
inline constexpr int kShaBadParam = 4;

// Digest size of a variant: 20, 28, 32, 48, 64; 64 for an unknown variant.
int HmacDigestSize(int variant);
// Block size of a variant: 64 for variants 0-2, 128 for 3 and 4 and for an unknown variant.
int HmacBlockSize(int variant);

// The keyed digest of `message` under `key` with SHA variant `variant`, into `digest` (resized to
// HmacDigestSize(variant); cleared on failure). Returns 0 on success, 1 on failure; `error`, when
// given, receives the RFC 6234 code (kShaBadParam for an unknown variant, kShaStateError when
// OpenSSL fails).
int Hmac(int variant, std::string_view message, std::string_view key, std::vector<unsigned char>& digest,
         int* error = nullptr);

}  // namespace kx
