// The archive's data file as a crash or a damaged disk may leave it: opening the archive repairs a
// torn tail, and every record the walk then finds reads back through an archive reader. The index is
// made once per process in $TMPDIR and stays empty, so any damage is a tail the open may cut.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "acks/archive.h"
#include "acks/archive_format.h"
#include "acks/readers.h"
#include "acks/record_fields.h"
#include "platform/files.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxfuzz-archive-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern + "/";
  }();
  return folder;
}

// The offsets of the whole records from the front, and where the walk stopped.
std::vector<int64_t> Walk(const std::string& bytes, std::size_t* stop) {
  std::vector<int64_t> offsets;
  std::size_t pos = 0;
  while (bytes.size() - pos >= kx::archive::kHeaderSize + kx::archive::kTrailerSize) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
    const int32_t n = kx::records::GetI32(p + kx::archive::kLength2Offset);
    if (kx::records::GetU32(p) != kx::archive::kHeaderSize || bytes.compare(pos + 4, 8, std::string("0123456\0", 8)) != 0 ||
        n < 0 || static_cast<std::size_t>(n) > bytes.size() - pos - kx::archive::kHeaderSize - kx::archive::kTrailerSize)
      break;
    const std::size_t end = pos + kx::archive::kHeaderSize + static_cast<std::size_t>(n) + kx::archive::kTrailerSize;
    if (kx::records::GetI32(reinterpret_cast<const unsigned char*>(bytes.data()) + end - 4) != static_cast<int32_t>(pos)) break;
    offsets.push_back(static_cast<int64_t>(pos));
    pos = end;
  }
  *stop = pos;
  return offsets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string dataPath = Folder() + "KX1EA24";
  const std::string indexPath = Folder() + "KX1EI24";
  kx::platform::WriteFileAtomic(dataPath, input);
  kx::CEfileArchive archive;
  if (!archive.Open(dataPath.c_str(), indexPath.c_str())) std::abort();
  const std::string after = kx::platform::ReadFile(dataPath);
  std::size_t stop = 0;
  const std::vector<int64_t> records = Walk(after, &stop);
  // A repair cuts back to a whole prefix of the input; without one the file is untouched.
  if (after != input && (input.compare(0, after.size(), after) != 0 || stop != after.size())) std::abort();
  if (!archive.RepairNote().empty() && after == input && archive.RepairNote().find("cut") != std::string::npos)
    std::abort();
  for (int64_t offset : records) {
    kx::CArchFileRdr* raw = nullptr;
    if (!archive.OpenReader(&raw)) std::abort();
    std::unique_ptr<kx::CArchFileRdr> reader(raw);
    if (!reader->Select(static_cast<int>(offset))) std::abort();
    std::vector<char> piece(4096);
    int got = 0;
    int err = 0;
    int64_t total = 0;
    while (reader->Read(piece.data(), static_cast<int>(piece.size()), &got, &err)) total += got;
    if (total != reader->Length()) std::abort();
  }
  return 0;
}
