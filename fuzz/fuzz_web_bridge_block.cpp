// The web bridge's own parsing: the code after a marker in an answer, and the request block built
// from what the host asks (its fields cut to their widths, the download path inside the block and
// terminated). The checks WebBridgeExchange makes on a block sit between the connection check and
// the connection, with no entry of their own, so they are not reached here.
//
// Input: the answer text for MarkerCode; the same bytes, split at line feeds, as the request's fields
// in the order request, serial, user, password, host, tax year, build, new password, path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "acks/web_bridge.h"

namespace {

namespace bridge = kx::bridge;

uint32_t U32(const std::vector<unsigned char>& block, std::size_t offset) {
  return static_cast<uint32_t>(block[offset]) | static_cast<uint32_t>(block[offset + 1]) << 8 |
         static_cast<uint32_t>(block[offset + 2]) << 16 | static_cast<uint32_t>(block[offset + 3]) << 24;
}

// The field as the bridge's reader takes it: up to its first zero within the width.
std::string Field(const std::vector<unsigned char>& block, std::size_t offset, std::size_t width) {
  const char* start = reinterpret_cast<const char*>(block.data() + offset);
  return std::string(start, strnlen(start, width));
}

// The text as a field of `width` keeps it: cut at its first zero and to width - 1 characters.
std::string Kept(const std::string& text, std::size_t width) {
  return text.substr(0, std::min(std::strlen(text.c_str()), width - 1));
}

void CheckField(const std::vector<unsigned char>& block, std::size_t offset, std::size_t width,
                const std::string& text) {
  if (Field(block, offset, width) != Kept(text, width)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const long code = bridge::MarkerCode(bytes.data(), bytes.size());
  if (code < -9999 || code > 9999) std::abort();
  if (size >= 1 && size <= 4 && bytes.find_first_not_of("0123456789") == std::string::npos &&
      code != std::strtol(bytes.c_str(), nullptr, 10))
    std::abort();

  std::vector<std::string> parts(9);
  std::size_t n = 0;
  for (char c : bytes) {
    if (c == '\n' && n + 1 < parts.size()) {
      ++n;
    } else {
      parts[n] += c;
    }
  }
  bridge::DownloadRequest request;
  request.request = parts[0].empty() ? '2' : parts[0][0];
  request.serial = parts[1];
  request.userId = parts[2];
  request.password = parts[3];
  request.hostText = parts[4];
  request.taxYear = static_cast<int32_t>(std::strtol(parts[5].c_str(), nullptr, 10));
  request.productBuild = parts[6];
  request.newPassword = parts[7];
  request.downloadPath = parts[8];

  const std::vector<unsigned char> block = bridge::MakeDownloadBlock(request);
  if (block.size() < bridge::kMinimumSize || std::memcmp(block.data(), bridge::kMagic, 4) != 0) std::abort();
  if (U32(block, bridge::kSizeOffset) != block.size()) std::abort();
  const std::size_t pathOffset = U32(block, bridge::kPathOffsetOffset);
  if (pathOffset < bridge::kNewPasswordOffset + bridge::kNewPasswordWidth || pathOffset >= block.size()) std::abort();
  if (block.back() != 0) std::abort();  // the path is terminated inside the block
  if (block[bridge::kRequestOffset] != static_cast<unsigned char>(request.request)) std::abort();
  if (static_cast<int32_t>(U32(block, bridge::kTaxYearOffset)) != request.taxYear) std::abort();
  CheckField(block, bridge::kSerialOffset, bridge::kSerialWidth, request.serial);
  CheckField(block, bridge::kUserOffset, bridge::kUserWidth, request.userId);
  CheckField(block, bridge::kPasswordOffset, bridge::kPasswordWidth, request.password);
  CheckField(block, bridge::kHostOffset, bridge::kHostWidth, request.hostText);
  CheckField(block, bridge::kBuildOffset, 256, request.productBuild);
  CheckField(block, bridge::kNewPasswordOffset, bridge::kNewPasswordMax + 1, request.newPassword);
  CheckField(block, pathOffset, block.size() - pathOffset, request.downloadPath.substr(0, 1023));
  return 0;
}
