/*
 * Checks the Base64, digest and HMAC functions against results obtained another way: OpenSSL's
 * block encoder with the line breaks added here, and published test vectors. Pattern supplies
 * repeatable binary input, WithBreaks turns it into the expected text, and WriteFile and ReadFile
 * move the bytes in binary mode so that CR LF survives unchanged. The file tests work inside a
 * TempFolder of their own, so they share no files with one another.
 */
#include "transport/encoding.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace kx {
namespace {

std::string Pattern(std::size_t n) {
  std::string data(n, '\0');
  // 37 is odd, so the 256 byte values all occur once before the sequence repeats: index 0 gives
  // 11, index 1 gives 48, index 7 gives 270 & 255 = 14.
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return data;
}

// Base64 without line breaks, from an independent encoder.
std::string Reference(const std::string& data) {
  // EVP_EncodeBlock writes a terminating NUL that its returned length does not count, hence the
  // extra character. One input byte needs 4 * 1 + 1 = 5 characters, and the resize below drops the
  // NUL again.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(data.data()),
                                     static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The expected encoder output: the reference with CR LF after every 19th full group.
std::string WithBreaks(const std::string& data) {
  const std::string plain = Reference(data);
  const std::size_t fullGroups = data.size() / 3;
  std::string out;
  for (std::size_t at = 0; at < plain.size(); at += 76) {
    out += plain.substr(at, 76);
    // A line of 76 characters is 19 groups, or 57 input bytes. The sum is the number of groups up
    // to the end of this line, and a break follows when they are all full. With 58 bytes there are
    // 19 full groups: the first line gets a break, the second (38 > 19) gets none.
    if ((at / 4 + 19) <= fullGroups) out += "\r\n";
  }
  return out;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The size covers the text, 2 bytes for each 19 started groups and a NUL. 58 bytes make 20 groups,
// so 80 + 2 + 1 = 83. It is an upper bound: 56 bytes also reserve 79, although their last group is
// padded and no break is written.
TEST(Base64, EncodedSize) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 1}, {1, 5}, {3, 5}, {20, 29}, {56, 79}, {57, 79}, {58, 83}, {114, 157}, {1140, 1561},
  };
  for (auto [n, size] : cases) EXPECT_EQ(Base64EncodedSize(n), size) << n;
}

// The last row needs its explicit length because of the NUL in it; its bits split into 62, 63, 60
// and 0, which exercises the digits '+' and '/'.
TEST(Base64, KnownTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
      {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64Encode(in), out) << in;

  // 20 bytes are six full groups and two bytes over, so the text has 7 * 4 = 28 characters and
  // ends in a single '='.
  const std::string digest = Base64Encode(Sha1("abc").data(), 20);
  EXPECT_EQ(digest.size(), 28u);
  EXPECT_EQ(digest.back(), '=');
}

TEST(Base64, LineBreakAfterEveryNineteenthFullGroup) {
  for (std::size_t n : {56u, 57u, 58u, 113u, 114u, 115u, 1000u, 1140u}) {
    const std::string data = Pattern(n);
    const std::string text = Base64Encode(data);
    EXPECT_EQ(text, WithBreaks(data)) << n;
    // Strictly less, because the promised size also counts the terminating NUL.
    EXPECT_LT(text.size(), Base64EncodedSize(n)) << n;
  }
  const std::string text57 = Base64Encode(Pattern(57));
  ASSERT_EQ(text57.size(), 78u);
  EXPECT_EQ(text57.substr(76), "\r\n");
  // 76 characters, the break, then the 58th byte alone as four characters: 82 in all, with the
  // padding at 80.
  const std::string text58 = Base64Encode(Pattern(58));
  ASSERT_EQ(text58.size(), 82u);
  EXPECT_EQ(text58.substr(76, 2), "\r\n");
  EXPECT_EQ(text58.substr(80), "==");
}

TEST(Base64, RawFormZeroFillsAndTerminatesWithinItsBuffer) {
  for (std::size_t n : {0u, 2u, 56u, 57u}) {
    const std::string data = Pattern(n);
    const std::size_t size = Base64EncodedSize(n);
    std::vector<char> buffer(size + 1, 'X');  // one guard byte past the promised size
    const std::size_t length = Base64Encode(data.data(), n, buffer.data());
    EXPECT_EQ(std::string(buffer.data(), length), WithBreaks(data)) << n;
    // The unused rest of the promised size must be zero, not just one terminator: 56 bytes give 76
    // characters in a buffer of 79, which leaves three NULs to check.
    for (std::size_t i = length; i < size; ++i) EXPECT_EQ(buffer[i], '\0') << n << " at " << i;
    EXPECT_EQ(buffer[size], 'X') << n;
  }
}

TEST(Base64, EncodeFile) {
  kxtest::TempFolder folder;
  for (std::size_t n : {0u, 57u, 58u, 114u, 2000u}) {
    const std::string data = Pattern(n);
    const std::string source = folder.File("in" + std::to_string(n));
    const std::string target = folder.File("out" + std::to_string(n));
    WriteFile(source, data);
    ASSERT_EQ(Base64EncodeFile(source, target), kBase64FileOk) << n;
    EXPECT_EQ(ReadFile(target), WithBreaks(data)) << n;
  }
  EXPECT_EQ(ReadFile(folder.File("out114")), Base64Encode(Pattern(114)));
  EXPECT_EQ(ReadFile(folder.File("out0")), "");
}

// A file far larger than the encoder's buffers: lines stay whole across its block boundaries, and
// the padded tail after them is the whole file's.
TEST(Base64, EncodeFileAcrossBlocks) {
  kxtest::TempFolder folder;
  // 1 MiB is 18396 full lines and 4 bytes over, and the second size leaves 13 bytes over, so both
  // files end in a short line padded with "==".
  for (std::size_t n : {std::size_t{1} << 20, (std::size_t{3} << 20) + 58}) {
    // Not periodic, so a block read twice or skipped shows.
    std::string data(n, '\0');
    std::uint32_t x = 12345;
    // The product wraps modulo 2^32. The top byte is used because the low bits of such a generator
    // repeat after short runs.
    for (char& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(folder.File("in"), data);
    ASSERT_EQ(Base64EncodeFile(folder.File("in"), folder.File("out")), kBase64FileOk) << n;
    EXPECT_TRUE(ReadFile(folder.File("out")) == WithBreaks(data)) << n;
  }
}

TEST(Base64, EncodeFileFailures) {
  kxtest::TempFolder folder;
  const std::string target = folder.File("out");

  // An unopenable source is not an error, but nothing is written.
  EXPECT_EQ(Base64EncodeFile(folder.File("missing"), target), kBase64FileOk);
  EXPECT_FALSE(std::ifstream(target).good());
  // A folder as the source gives the same result as a missing file: the OK code and no target.
  EXPECT_EQ(Base64EncodeFile(folder.Path(), target), kBase64FileOk);
  EXPECT_FALSE(std::ifstream(target).good());

  WriteFile(folder.File("in"), "abc");
  // The source is readable here, so the failure comes from the target: first its parent folder is
  // missing, then the target is itself a folder.
  EXPECT_EQ(Base64EncodeFile(folder.File("in"), folder.File("no/such/folder/out")), kBase64FileTargetFailed);
  EXPECT_EQ(Base64EncodeFile(folder.File("in"), folder.Path()), kBase64FileTargetFailed);
}

// The encoded copy is a taxpayer's document: owner-only, also when it replaces a wider file, and
// never written through a link planted under its name.
TEST(Base64, EncodeFileTargetIsPrivate) {
  kxtest::TempFolder folder;
  WriteFile(folder.File("in"), "abc");
  const std::string target = folder.File("out");
  WriteFile(target, "old");
  // The mode is set explicitly because the umask decides what a newly written file gets.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(Base64EncodeFile(folder.File("in"), target), kBase64FileOk);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(target), "YWJj");

  WriteFile(folder.File("elsewhere"), "keep");
  ASSERT_EQ(::symlink(folder.File("elsewhere").c_str(), folder.File("link").c_str()), 0);
  EXPECT_EQ(Base64EncodeFile(folder.File("in"), folder.File("link")), kBase64FileTargetFailed);
  EXPECT_EQ(ReadFile(folder.File("elsewhere")), "keep");
}

TEST(Digest, KnownValues) {
  EXPECT_EQ(HexLower(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(HexLower(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexLower(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Leading zero digits must stay, so each byte gives two characters.
  EXPECT_EQ(HexLower(std::string("\x00\xAB\x0F", 3)), "00ab0f");
}

TEST(Digest, IncrementalMatchesOneShotAndRestarts) {
  const std::string data = Pattern(1000);
  Sha256Hasher sha256;
  Sha1Hasher sha1;
  // 1000 bytes in steps of 333 give three full pieces and a last one of a single byte.
  for (std::size_t at = 0; at < data.size(); at += 333) {
    sha256.Feed(data.substr(at, 333));
    sha1.Feed(data.substr(at, 333));
  }
  EXPECT_EQ(sha256.Finish(), Sha256(data));
  EXPECT_EQ(sha1.Finish(), Sha1(data));
  // Finish leaves a hasher ready for a new message: sha256 must not remember the first 1000 bytes,
  // and sha1, fed nothing since, must give the digest of the empty text.
  sha256.Feed("abc");
  EXPECT_EQ(sha256.Finish(), Sha256("abc"));
  EXPECT_EQ(sha1.Finish(), Sha1(""));
}

TEST(Digest, FileHex) {
  kxtest::TempFolder folder;
  WriteFile(folder.File("empty"), "");
  EXPECT_EQ(Sha256FileHex(folder.File("empty")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A file that cannot be read gives an empty string, which differs from the 64 digits of an empty
  // file.
  EXPECT_EQ(Sha256FileHex(folder.File("missing")), "");
  EXPECT_EQ(Sha256FileHex(folder.Path()), "");
  // Spans several read chunks, the last one partial.
  const std::string data = Pattern(3 * 32768 + 5);
  WriteFile(folder.File("big"), data);
  EXPECT_EQ(Sha256FileHex(folder.File("big")), HexLower(Sha256(data)));
}

TEST(Hmac, Rfc4231AndRfc2202Vectors) {
  const std::string jefe = "what do ya want for nothing?";
  // The 131-byte key is longer than the 64-byte block of SHA-256, so HMAC hashes it before use.
  struct Case {
    int variant;
    std::string key;
    std::string message;
    const char* hex;
  } cases[] = {
      {kHmacSha256, std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {kHmacSha256, "Jefe", jefe, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {kHmacSha256, std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {kHmacSha1, "Jefe", jefe, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {kHmacSha224, "Jefe", jefe, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
      {kHmacSha384, "Jefe", jefe,
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
      {kHmacSha512, "Jefe", jefe,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
       "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> digest;
    int error = -1;
    ASSERT_EQ(Hmac(c.variant, c.message, c.key, digest, &error), 0) << c.variant;
    EXPECT_EQ(error, kShaSuccess);
    EXPECT_EQ(HexLower(digest), c.hex) << c.variant;
    EXPECT_EQ(digest.size(), static_cast<std::size_t>(HmacDigestSize(c.variant)));
  }
  std::vector<unsigned char> digest;
  // The error pointer may be left out, and an empty key and message are valid input.
  EXPECT_EQ(Hmac(kHmacSha256, "", "", digest), 0);
  EXPECT_EQ(HexLower(digest), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Hmac, UnknownVariant) {
  for (int variant : {-1, 5, 99}) {
    // The digest starts with three bytes so that an empty one afterwards shows that a failed call
    // clears it. The size functions report no error for an unknown number; they answer 64 and 128,
    // the same as for variant 4.
    std::vector<unsigned char> digest(3, 1);
    int error = 0;
    EXPECT_EQ(Hmac(variant, "m", "k", digest, &error), 1);
    EXPECT_EQ(error, kShaBadParam);
    EXPECT_TRUE(digest.empty());
    EXPECT_EQ(HmacDigestSize(variant), 64);
    EXPECT_EQ(HmacBlockSize(variant), 128);
  }
  const int digestSizes[] = {20, 28, 32, 48, 64};
  const int blockSizes[] = {64, 64, 64, 128, 128};
  for (int v = 0; v < 5; ++v) {
    EXPECT_EQ(HmacDigestSize(v), digestSizes[v]);
    EXPECT_EQ(HmacBlockSize(v), blockSizes[v]);
  }
}

}  // namespace
}  // namespace kx
