/*
 * Packs report pages built in memory into numbered blocks and writes them to a descriptor the
 * caller owns. Pages and items gather encoded elements in an ElementBuffer; WriteTo passes them in
 * order to ReportStream::Append, which fills one shared block buffer and writes it out when the
 * next piece does not fit. Open must come before any append and Close after the last, since a
 * partly filled block is written only there. Once the stream is full, appends return false and the
 * pages pass that result up.
 */
#include "reports/report_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "reports/report_format.h"

namespace kx::report {

namespace {

// Low byte first whatever the machine's byte order: 0x1234 is stored as 34 12.
void Put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xffu);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xffu);
}

void Put32(unsigned char* p, uint32_t v) {
  Put16(p, v & 0xffffu);
  Put16(p + 2, v >> 16);
}

bool WriteAll(int fd, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    // write may take only part of the bytes, so the loop moves on by what was accepted. A result
    // of zero counts as failure, otherwise the loop might never end.
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ReportStream::~ReportStream() = default;

bool ReportStream::Open(int fd, uint32_t base, unsigned char streamType, int kind) {
  if (fd < 0) return false;
  fd_ = fd;
  block_ = std::make_unique<unsigned char[]>(kBlockBufferSize);
  held_ = 0;
  blocksWritten_ = 0;
  full_ = writeFailed_ = anything_ = false;
  std::memset(name_, 0, sizeof name_);
  streamType_ = streamType;
  base_ = base;
  kind_ = kind;
  return true;
}

bool ReportStream::WriteBlock() {
  unsigned char* h = block_.get();
  std::memset(h, 0, kBlockHeaderSize);
  // Numbering starts at one: the first block gets kBlockNumberFactor + base_, the second twice the
  // factor plus base_.
  Put32(h + kBlockNumberOffset, static_cast<uint32_t>(blocksWritten_ + 1) * kBlockNumberFactor + base_);
  Put32(h + kBlockFlagsOffset, streamType_ == 8 ? kStreamType8Flags : 0u);
  Put16(h + kHeaderSizeOffset, kBlockHeaderSize);
  h[kStreamTypeOffset] = streamType_;
  Put32(h + kWrittenTimeOffset, static_cast<uint32_t>(platform::Now()));
  Put16(h + kBlockSizeOffset, static_cast<uint32_t>(kBlockHeaderSize + held_));
  std::memcpy(h + kStreamNameOffset, name_, kStreamNameSize);
  const bool ok = WriteAll(fd_, h, kBlockHeaderSize + held_);
  held_ = 0;
  ++blocksWritten_;
  // A failed write also marks the stream full, so no later block can follow one that may be
  // incomplete.
  if (!ok) writeFailed_ = full_ = true;
  // The tenth block is the last a report file holds.
  if (blocksWritten_ >= kMaxBlocks) full_ = true;
  return ok;
}

bool ReportStream::Append(const void* bytes, std::size_t length, std::size_t reserve) {
  if (fd_ < 0 || full_) return false;
  const std::size_t limit = kBlockDataCapacity - kAppendMargin;
  if (length + reserve > limit) return false;  // would not fit even an empty block
  // The reserve is only tested, never consumed. With 10 bytes left below the limit, a length of 4
  // and a reserve of 8 need 12, so the block is written and the 4 bytes open the next one.
  if (held_ + length + reserve > limit) {
    WriteBlock();
    if (full_) return false;
  }
  std::memcpy(block_.get() + kBlockHeaderSize + held_, bytes, length);
  held_ += length;
  anything_ = true;
  return true;
}

void ReportStream::Close() {
  if (fd_ < 0) return;
  if (anything_ && !full_) {
    const unsigned char end = kEndByte;
    Append(&end, 1, 0);
    // Appending the end byte can itself write a block and fill the stream, hence the second look
    // at full_.
    if (!full_ && held_ > 0) WriteBlock();
  }
  fd_ = -1;
  block_.reset();
}

void ElementBuffer::Reserve(std::size_t more) {
  // Grow in the format's steps, as the viewer's own pages do.
  if (bytes_.size() + more > bytes_.capacity())
    bytes_.reserve(((bytes_.size() + more) / kGrowthStep + 1) * kGrowthStep);
}

void ElementBuffer::AddText(int tag, std::string_view text) {
  if (text.empty()) return;
  // Zero ends a text in the stream; what follows one is not part of it.
  const std::size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  // Text that began with a zero is empty only after the cut, so it is tested again.
  if (text.empty()) return;
  Reserve(text.size() + 4);
  bytes_.push_back(kText);
  bytes_.push_back(static_cast<unsigned char>(tag & 0xff));
  bytes_.push_back(static_cast<unsigned char>((tag >> 8) & 0xff));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
}

void ElementBuffer::AddNumber(int tag, int32_t value) {
  Reserve(7);
  unsigned char e[7] = {kNumber};
  Put16(e + 1, static_cast<uint32_t>(tag));
  Put32(e + 3, static_cast<uint32_t>(value));
  bytes_.insert(bytes_.end(), e, e + 7);
}

void ElementBuffer::AddShort(int tag, int16_t value) {
  Reserve(5);
  unsigned char e[5] = {kShort};
  Put16(e + 1, static_cast<uint32_t>(tag));
  Put16(e + 3, static_cast<uint16_t>(value));
  bytes_.insert(bytes_.end(), e, e + 5);
}

// Walks the encoded bytes to find where each element ends, so that each goes out in a single
// Append and is never split between two blocks.
bool ElementBuffer::AppendTo(ReportStream& stream) const {
  std::size_t at = 0;
  bool ok = true;
  while (at < bytes_.size()) {
    std::size_t head = 0;
    // The flag byte precedes the type byte and travels with its element.
    if (bytes_[at] == kFlaggedElement) head = 1;
    if (at + head >= bytes_.size()) break;
    const unsigned char type = bytes_[at + head];
    std::size_t length = FixedElementLength(type);
    if (type == kText) {
      const auto* text = bytes_.data() + at + head + kElementHead;
      const auto* end = static_cast<const unsigned char*>(
          std::memchr(text, 0, bytes_.size() - (at + head + kElementHead)));
      if (!end) break;
      // The 4 covers type, two tag bytes and the closing zero: "AB" gives 2 + 4 = 6.
      length = static_cast<std::size_t>(end - text) + 4;
    }
    // A zero length would leave the position unchanged and loop forever.
    if (length == 0 || at + head + length > bytes_.size()) break;
    // Append stands left of && so that it still runs after an earlier failure; an element too
    // large for a block does not hold back the ones after it.
    ok = stream.Append(bytes_.data() + at, head + length, 0) && ok;
    at += head + length;
  }
  return ok;
}

ReportPage::ReportPage(std::string_view form, unsigned char flag) : form_(form.substr(0, kFormNameSize)), flag_(flag) {
  // Padding guarantees the full width that WriteTo copies into the page header.
  form_.resize(kFormNameSize, ' ');
}

ReportItem* ReportPage::AddItem(int id, int index) {
  if (index < 0 || index >= kItemCount) return nullptr;
  // Replacing an item destroys the old one, so pointers handed out for that index become invalid.
  items_[static_cast<std::size_t>(index)] = std::make_unique<ReportItem>(id, index);
  return items_[static_cast<std::size_t>(index)].get();
}

ReportItem* ReportPage::Item(int index) {
  if (index < 0 || index >= kItemCount) return nullptr;
  return items_[static_cast<std::size_t>(index)].get();
}

bool ReportPage::WriteTo(ReportStream& stream) const {
  unsigned char header[kPageHeaderSize] = {kPageMark, 0, 0, 0, flag_, 0};
  std::memcpy(header + 1, form_.data(), kFormNameSize);
  // The reserve moves the header to a new block when too little room would remain behind it.
  bool ok = stream.Append(header, sizeof header, kPageHeaderReserve);
  ok = AppendTo(stream) && ok;
  for (const auto& item : items_) {
    if (!item) continue;
    const unsigned char mark = kItemMark;
    ok = stream.Append(&mark, 1, kItemMarkReserve) && ok;
    unsigned char id[4] = {};
    // Only the low 16 bits of the id are stored; the other two bytes stay zero.
    Put16(id, static_cast<uint32_t>(item->Id()));
    ok = stream.Append(id, sizeof id, 0) && ok;
    ok = item->AppendTo(stream) && ok;
    const unsigned char end = kItemEndMark;
    ok = stream.Append(&end, 1, 0) && ok;
  }
  const unsigned char end = kPageEndMark;
  ok = stream.Append(&end, 1, 0) && ok;
  return ok;
}

}  // namespace kx::report
