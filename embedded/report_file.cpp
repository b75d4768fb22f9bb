// Reading report files back: blocks, then the page stream their data makes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "report_view.h"
#include "reports/report_format.h"

namespace kxhost {

namespace {

namespace rf = kx::report;

// A cap on what LoadReport will hold in memory; ParseReport itself does not apply it.
constexpr std::size_t kMaxReportFile = 16u * 1024u * 1024u;

// Assembled byte by byte, low byte first, so the result depends neither on the machine's byte
// order nor on the pointer's alignment.
uint32_t Get16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t Get32(const unsigned char* p) { return Get16(p) | (Get16(p + 2) << 16); }

// The arguments arrive as long long, so formats must use %lld for each of them, even for small
// values. Text beyond 255 characters is cut.
std::string Say(const char* format, long long a, long long b = 0, long long c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The page stream: the data parts of the blocks, in order.
std::string Blocks(const std::string& bytes, ReportDocument* doc) {
  std::string data;
  std::size_t at = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  while (at < bytes.size()) {
    // Blocks count from 1, both in the messages and in the comparison with the stored number
    // below.
    const long long n = doc->blocks + 1;
    if (doc->blocks == rf::kMaxBlocks) {
      doc->problems.push_back(Say("The report file holds more than %lld blocks; what follows block %lld "
                                  "(from byte %lld) is not read.",
                                  rf::kMaxBlocks, rf::kMaxBlocks, static_cast<long long>(at)));
      break;
    }
    if (bytes.size() - at < rf::kBlockHeaderSize) {
      doc->problems.push_back(Say("Block %lld at byte %lld is cut short: %lld bytes where a block header "
                                  "needs 265.",
                                  n, static_cast<long long>(at), static_cast<long long>(bytes.size() - at)));
      break;
    }
    const unsigned char* h = p + at;
    const uint32_t headerSize = Get16(h + rf::kHeaderSizeOffset);
    const uint32_t blockSize = Get16(h + rf::kBlockSizeOffset);
    // A block size below the header size would make the data length further down wrap around, and
    // a size of 0 would keep the loop at the same byte forever.
    if (headerSize != rf::kBlockHeaderSize || blockSize < rf::kBlockHeaderSize) {
      doc->problems.push_back(Say("Block %lld at byte %lld is damaged (header size %lld); it and what follows "
                                  "are not read.",
                                  n, static_cast<long long>(at), headerSize));
      break;
    }
    if (blockSize > bytes.size() - at) {
      // What the file still holds of the block is read: the pages before the cut are whole.
      doc->problems.push_back(Say("Block %lld at byte %lld is cut short: it should hold %lld bytes.", n,
                                  static_cast<long long>(at), blockSize));
      // The header was found complete above, so the start position is at most the file's length,
      // as append requires. npos takes all that is left.
      data.append(bytes, at + rf::kBlockHeaderSize, std::string::npos);
      ++doc->blocks;
      break;
    }
    // The stored number, divided by the factor, must match the block's place in the file, which
    // exposes a missing, repeated or swapped block.
    const uint32_t number = Get32(h + rf::kBlockNumberOffset) / rf::kBlockNumberFactor;
    if (number != static_cast<uint32_t>(n)) {
      doc->problems.push_back(Say("Block %lld at byte %lld is damaged (it is numbered %lld); it and what "
                                  "follows are not read.",
                                  n, static_cast<long long>(at), number));
      break;
    }
    // Only the part after the header is joined, so an element may begin in one block and end in
    // the next without the page parser noticing.
    data.append(bytes, at + rf::kBlockHeaderSize, blockSize - rf::kBlockHeaderSize);
    ++doc->blocks;
    at += blockSize;
  }
  return data;
}

// Reads one element at `at`; false (with a problem named) when it is not one.
bool Element(const std::string& d, std::size_t* at, ReportElement* e, std::string* problem) {
  // Works on a copy of the position and moves *at only on success, so messages can name the
  // element's first byte, its flag included. The caller must pass a position inside the data.
  std::size_t i = *at;
  const auto* p = reinterpret_cast<const unsigned char*>(d.data());
  if (p[i] == rf::kFlaggedElement) {
    e->flagged = true;
    ++i;
  }
  if (i + rf::kElementHead > d.size()) {
    *problem = Say("the report ends inside an element at byte %lld", static_cast<long long>(*at));
    return false;
  }
  e->type = p[i];
  e->tag = static_cast<int>(Get16(p + i + 1));
  const std::size_t value = i + rf::kElementHead;
  if (e->type == rf::kText) {
    // Text has no stored length and runs to the next zero byte; an empty text is valid and takes
    // just that byte.
    const std::size_t end = d.find('\0', value);
    if (end == std::string::npos) {
      *problem = Say("the text of tag %lld at byte %lld has no end", e->tag, static_cast<long long>(*at));
      return false;
    }
    e->text = d.substr(value, end - value);
    *at = end + 1;
    return true;
  }
  // The length covers the head as well as the value but not the flag byte, since i already stands
  // past it. Zero means the type is unknown, and with no length there is no way to find the next
  // element.
  const std::size_t length = rf::FixedElementLength(static_cast<unsigned char>(e->type));
  if (length == 0) {
    *problem = Say("byte %lld holds %lld, which is no element type", static_cast<long long>(i), e->type);
    return false;
  }
  if (i + length > d.size()) {
    *problem = Say("the report ends inside an element at byte %lld", static_cast<long long>(*at));
    return false;
  }
  // Values are signed: the two bytes FF FF give -1, not 65535. Other widths are stepped over by
  // their length and reported as 0.
  switch (length - rf::kElementHead) {
    case 2: e->number = static_cast<int16_t>(Get16(p + value)); break;
    case 4: e->number = static_cast<int32_t>(Get32(p + value)); break;
    default: e->number = 0; break;
  }
  *at = i + length;
  return true;
}

bool IsMark(unsigned char b) {
  return b == rf::kPageMark || b == rf::kPageEndMark || b == rf::kItemMark || b == rf::kItemEndMark ||
         b == rf::kEndByte;
}

// Splits the stream into pages, items and elements with a loop per page. Damage that hides where
// the next page starts ends the reading; a page that merely lacks its end mark does not.
void Pages(const std::string& d, ReportDocument* doc) {
  const auto* p = reinterpret_cast<const unsigned char*>(d.data());
  std::size_t at = 0;
  const auto pageName = [&](std::size_t n) { return Say("Page %lld", static_cast<long long>(n)); };
  while (at < d.size()) {
    if (p[at] == rf::kEndByte) {
      doc->ended = true;
      return;
    }
    if (p[at] != rf::kPageMark) {
      doc->problems.push_back(Say("Byte %lld of the report holds %lld where a page should start; the rest is "
                                  "not read.",
                                  static_cast<long long>(at), p[at]));
      return;
    }
    if (d.size() - at < rf::kPageHeaderSize) {
      doc->problems.push_back(pageName(doc->pages.size() + 1) + " is cut off in its header.");
      return;
    }
    ReportPageView page;
    page.form = d.substr(at + 1, rf::kFormNameSize);
    at += rf::kPageHeaderSize;
    ReportItemView* item = nullptr;
    std::string problem;
    bool stop = false;
    while (!page.complete && !stop) {
      if (at >= d.size()) {
        problem = "the report ends before its end mark";
        stop = true;
        break;
      }
      const unsigned char b = p[at];
      if (b == rf::kPageEndMark && !item) {
        page.complete = true;
        ++at;
      } else if (b == rf::kItemMark && !item) {
        if (d.size() - at < rf::kItemHeaderSize) {
          problem = "the report ends inside an item header";
          stop = true;
          break;
        }
        page.items.push_back(ReportItemView{static_cast<int>(Get16(p + at + 1)), {}});
        // Points into the page's vector, which could move its contents when it grows. That cannot
        // happen while the pointer is in use, because an item mark is accepted only when no item
        // is open.
        item = &page.items.back();
        at += rf::kItemHeaderSize;
      } else if (b == rf::kItemEndMark && item) {
        item = nullptr;
        ++at;
      } else if (b == rf::kPageMark || b == rf::kEndByte) {
        // stop stays false, so the outer loop resumes at this same byte: a page mark opens the
        // next page, and the end byte marks the report as ended.
        problem = "a new page or the report's end comes before its end mark";
        break;  // not consumed: the next page starts here
      } else if (IsMark(b)) {
        // What arrives here is an item or page end mark in the wrong state, or an item mark inside
        // an open item.
        problem = Say("byte %lld holds a mark (%lld) out of place", static_cast<long long>(at), b);
        stop = true;
      } else {
        ReportElement e;
        if (!Element(d, &at, &e, &problem)) {
          stop = true;
          break;
        }
        (item ? item->elements : page.elements).push_back(std::move(e));
      }
    }
    const std::size_t number = doc->pages.size() + 1;
    if (!page.complete)
      doc->problems.push_back(pageName(number) + " (" + page.form + ") has no end mark: " + problem +
                              (stop ? "; the rest of the report is not read." : "."));
    // An incomplete page is kept too, with the items and elements read before the trouble.
    doc->pages.push_back(std::move(page));
    if (stop) return;
  }
}

}  // namespace

ReportDocument ParseReport(const std::string& bytes) {
  ReportDocument doc;
  // The pages are parsed from whatever the blocks yielded, so a damaged file still shows its
  // readable part, and block problems are listed before page problems.
  const std::string data = Blocks(bytes, &doc);
  Pages(data, &doc);
  // A full set of blocks gets its own message even if other problems are listed; the general one
  // is added only when nothing else explains the missing end.
  if (!doc.ended) {
    if (bytes.empty())
      doc.problems.push_back("The report file is empty.");
    else if (doc.blocks == rf::kMaxBlocks)
      doc.problems.push_back("The report has no end mark: it filled its 10 blocks and what did not fit was dropped.");
    else if (doc.problems.empty())
      doc.problems.push_back("The report has no end mark: it was cut short or not closed.");
  }
  return doc;
}

bool LoadReport(const std::string& path, ReportDocument* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::string bytes;
  char buffer[65536];
  // The last read usually comes up short and fails, yet gcount still tells what it delivered. For
  // 70000 bytes the reads give 65536, then 4464 with the stream failed, then 0, which ends the
  // loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked after each chunk, so an oversized file is given up at most one chunk past the limit.
    // *out is not touched on this or any other failure.
    if (bytes.size() > kMaxReportFile) {
      if (error) *error = path + " is larger than a report file can be";
      return false;
    }
  }
  if (in.bad()) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  *out = ParseReport(bytes);
  return true;
}

}  // namespace kxhost
