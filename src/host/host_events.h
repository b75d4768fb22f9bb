// The host's event channel: the module hands the host a fixed record, the host acts on it in its own
// time. The embedded host records every event in the data folder's database.
//
// The error-list event (type 10), which the host shows as a client's errors, is laid out as follows
// (32-bit little-endian integers, zero-terminated texts in fixed fields):
//   0  uint32 1        4  uint32 1        8  uint32 type (10)
//   12 char[128] the client's print file path
//   140 uint32 client number
//   144 char[128] the client's display text
//   272 uint32 code
//   276 char[128] time text (KXFlat_BinaryDateToYYYYDDMMHHMMSS)
//   404 char[128] the return's reference
//   532 char[2048] the errors document ("<Errors><Error><Code>..</Code><Message>..</Message></Error></Errors>")
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace hostevent {
inline constexpr uint32_t kErrorListType = 10;
inline constexpr std::size_t kTypeOffset = 8;
inline constexpr std::size_t kPrintPathOffset = 12;
inline constexpr std::size_t kClientOffset = 140;
inline constexpr std::size_t kDisplayTextOffset = 144;
inline constexpr std::size_t kCodeOffset = 272;
inline constexpr std::size_t kTimeTextOffset = 276;
inline constexpr std::size_t kReferenceOffset = 404;
inline constexpr std::size_t kErrorsOffset = 532;
inline constexpr std::size_t kTextWidth = 128;
inline constexpr std::size_t kErrorsWidth = 2048;
inline constexpr std::size_t kErrorListSize = kErrorsOffset + kErrorsWidth;
static_assert(kPrintPathOffset + kTextWidth == kClientOffset && kClientOffset + 4 == kDisplayTextOffset &&
              kDisplayTextOffset + kTextWidth == kCodeOffset && kCodeOffset + 4 == kTimeTextOffset &&
              kTimeTextOffset + kTextWidth == kReferenceOffset && kReferenceOffset + kTextWidth == kErrorsOffset &&
              kErrorListSize == 2580);
}  // namespace hostevent

// Hands `length` bytes of `event` to the host, waiting at most `waitMs` milliseconds for its reply.
// *reply (when given) receives the host's answer (the embedded host answers 0). Returns 0 when the
// host took the event, nonzero when it could not (no data folder open, an event shorter than 12
// bytes, or a database failure).
int SendEventHelper(const void* event, std::size_t length, uint32_t* reply, int waitMs);

namespace kxhost {

struct HostEvent {
  long long id = 0;
  std::time_t time = 0;
  uint32_t type = 0;
  long clientId = 0;  // of an error-list event; 0 for other types
  std::string bytes;  // the record as sent
};
// The events of the current data folder, oldest first; clientId < 0 selects all.
std::vector<HostEvent> ListHostEvents(long clientId = -1);

// An error-list event read back field by field (texts bounded by their fields).
struct ErrorListEvent {
  std::string printPath, displayText, timeText, reference, errors;
  long clientId = 0;
  uint32_t code = 0;
};
// False when `bytes` is not an error-list event of full length.
bool DecodeErrorListEvent(const std::string& bytes, ErrorListEvent* out);

}  // namespace kxhost
