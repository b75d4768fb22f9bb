/*
 * Decodes Base64 in one pass: a table built at compile time sorts every byte value into a 6-bit
 * value, skip or stop, and the loop packs four values into three bytes.
 */
#include "import/base64_decode.h"

#include <array>
#include <cstdint>

namespace kx {

namespace {

constexpr int8_t kSkip = -1;
constexpr int8_t kPad = -2;

constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> table{};
  for (auto& entry : table) entry = kSkip;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  table[static_cast<unsigned char>('=')] = kPad;
  return table;
}

constexpr std::array<int8_t, 256> kTable = MakeTable();

}  // namespace

std::string Base64DecodeSkipping(std::string_view text) {
  std::string out;
  // Upper bound, three bytes per full group plus two for a tail, so appending never reallocates.
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;  // alphabet characters in the current group
  for (const char ch : text) {
    // Without the unsigned cast, bytes from 0x80 up could index below the table.
    const int8_t value = kTable[static_cast<unsigned char>(ch)];
    if (value == kSkip) continue;
    if (value == kPad) break;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xFF));
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  // Leftover low bits are dropped: "TQ" gives 19 and 16, so 1232, and 1232 >> 4 is 77, 'M'.
  if (count == 2) {
    out.push_back(static_cast<char>((bits >> 4) & 0xFF));
  } else if (count == 3) {
    out.push_back(static_cast<char>((bits >> 10) & 0xFF));
    out.push_back(static_cast<char>((bits >> 2) & 0xFF));
  }
  return out;
}

}  // namespace kx
