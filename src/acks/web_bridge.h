// The exchange with the maker's web bridge: upload an EDI file, download a file, or send a command,
// as the host asks through a download request block.
//
// The request block is the host's layout (offsets below, integers 32-bit little-endian). Its host
// text names the bridge host and a host number ("bridge.example.com 150"); the port is the port of
// the WebBridgeHost setting (443 when the setting names none). TLS is verified like every other
// connection of the module (system store plus CaFile).
//
// Query values are percent-encoded where they hold characters outside the unreserved set, so that a
// password holding '&' or '#' cannot add or cut query keys; the bridge decodes them back to the text
// the host gave. Nothing is logged; a failure's message box never shows the passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx {

namespace bridge {

// Request block layout.
inline constexpr char kMagic[4] = {'N', 'L', 'N', 'K'};
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kSizeOffset = 4;
inline constexpr std::size_t kPathOffsetOffset = 8;  // where the download path's offset is kept
inline constexpr std::size_t kSerialOffset = 12;
inline constexpr std::size_t kSerialWidth = 6;
inline constexpr std::size_t kUserOffset = 18;
inline constexpr std::size_t kUserWidth = 64;
inline constexpr std::size_t kPasswordOffset = 82;
inline constexpr std::size_t kPasswordWidth = 32;
inline constexpr std::size_t kHostOffset = 114;
inline constexpr std::size_t kHostWidth = 128;
inline constexpr std::size_t kRequestOffset = 242;
inline constexpr std::size_t kTaxYearOffset = 244;
inline constexpr std::size_t kBuildOffset = 252;
inline constexpr std::size_t kNewPasswordOffset = 76176;
inline constexpr std::size_t kNewPasswordWidth = 40;
inline constexpr std::size_t kNewPasswordMax = 32;  // characters taken from the new password field
inline constexpr std::size_t kMinimumSize = 276;
static_assert(kSerialOffset + kSerialWidth == kUserOffset);
static_assert(kUserOffset + kUserWidth == kPasswordOffset);
static_assert(kPasswordOffset + kPasswordWidth == kHostOffset);
static_assert(kHostOffset + kHostWidth == kRequestOffset);
static_assert(kTaxYearOffset + 4 <= kBuildOffset && kBuildOffset < kMinimumSize);

// Answers are read in pieces of this size; a download piece that holds the marker is not written.
inline constexpr std::size_t kPieceSize = 10240;
inline constexpr const char* kMarker = "~TX";

// Script paths (below the host's root).
inline constexpr const char* kUploadScript = "/kxnetlink/WEB2KXU.asp";
inline constexpr const char* kDownloadScript = "/kxnetlink/WEB2KXD.asp";
inline constexpr const char* kCommandScript = "/kxnetlink/WEB2KXF.asp";

// The multipart boundary and the texts around the uploaded block.
inline constexpr const char* kBoundary = "---------------------------7d01bd289c0068";
// The form before the file; "%ld" is the block size.
inline constexpr const char* kUploadHead =
    "-----------------------------7d01bd289c0068\r\n"
    "Content-Disposition: form-data; name=\"chAction\"; length=%ld\r\n\r\n\r\n"
    "-----------------------------7d01bd289c0068\r\n"
    "Content-Disposition: form-data; name=\"chFichEDI\"; filename=\"Kx&&ierq1.000\"\r\n"
    "Content-Type: text/plain\r\n\r\n";
inline constexpr const char kUploadTail[] =
    "\r\n-----------------------------7d01bd289c0068\r\n"
    "Content-Disposition: form-data; name=\"chFichierEDI\"\r\n\r\n"
    "Contenu du fichier EDI\r\n"
    "-----------------------------7d01bd289c0068\r\n"
    "Content-Disposition: form-data; name=\"submit1\"\r\n\r\n"
    "Transmettre le fichier\r\n"
    "-----------------------------7d01bd289c0068--";
// The form's closing text, as the bridge's form has it (290 bytes).
static_assert(sizeof kUploadTail - 1 == 290);

// Results of the exchange besides the bridge's own codes.
inline constexpr int kNoConnection = -1;
inline constexpr int kTransportFailure = -201;
inline constexpr int kBadMagic = -206;
inline constexpr int kBadRequestCode = -207;
inline constexpr int kBlockTooShort = -208;
inline constexpr int kFileReceived = 13;

inline constexpr int kDefaultHostNumber = 200;

// What a request block carries, for building one (the command-line host and tests).
struct DownloadRequest {
  char request = '2';          // '1' to '8'
  std::string serial;          // at most 5 characters kept
  std::string userId;          // at most 63
  std::string password;        // at most 31
  std::string hostText;        // "host number", at most 127
  int32_t taxYear = 0;
  std::string productBuild;    // at most 255
  std::string newPassword;     // request 6; at most 32
  std::string downloadPath;    // requests 2 and 3; at most 1023
};

// A request block for `request`: kNewPasswordOffset + kNewPasswordWidth bytes followed by the
// download path; the size field holds the whole length. Longer texts are cut to their fields.
std::vector<unsigned char> MakeDownloadBlock(const DownloadRequest& request);

// The code that follows a marker in `text` (which starts just after "~TX"): skips to the first digit
// or minus sign, takes at most 4 consecutive digits and minus signs, converts with atol (0 when none).
long MarkerCode(const char* text, std::size_t length);

// The name template (six X for mkstemp) a download is written under until it is whole: beside
// `target`, starting with a dot, so no scan of the folder (E_IN's "KX&*.*") takes a partial file.
std::string PartialDownloadTemplate(const std::string& target);

// Runs one exchange for the block at `block` (the host's; at least its size field bytes readable).
// Returns the bridge's code after the marker, 13 for a download answer without marker, or one of the
// negative results above. A transport or file failure shows a message box with its text and gives
// -201; so does an answer with an HTTP error status that carries no marker (its body is not a file).
// A download request whose path offset or path does not lie inside the block gives -208.
int WebBridgeExchange(const void* block);

}  // namespace bridge
}  // namespace kx
