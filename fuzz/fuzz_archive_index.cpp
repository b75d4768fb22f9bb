// The archive's index file as a damaged disk or another program may leave it: kx::CEfileArchive::Open
// on the input as the index (beside an empty data file), then both key orders walked from the first
// record, every record decoded, and a search by transmission number. The files lie in a folder made
// once per process in $TMPDIR. Every input is written as a new file at the same two paths: the host
// keeps a file that reported damage read-only by the file's identity, not by its path, so the next
// input is opened as the fresh file it is. (A path per input grew the host's record of damaged
// files with every run, and the memory that kept was taken for a leak each time.)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acks/archive.h"
#include "acks/archive_format.h"
#include "acks/record_fields.h"
#include "platform/files.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxfuzz-index-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern + "/";
  }();
  return folder;
}

void CheckAt(bool condition, int line) {
  if (!condition) {
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
  }
}

#define Check(c) CheckAt((c), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::string dataPath = Folder() + "archive.data";
  static const std::string indexPath = Folder() + "archive.index";
  kx::platform::WriteFileAtomic(indexPath, std::string(reinterpret_cast<const char*>(data), size));
  {
    kx::CEfileArchive archive;
    const bool open = archive.Open(dataPath.c_str(), indexPath.c_str());
    Check(open || !archive.OpenProblem().empty());
    if (open) {
      long count = -1;
      archive.GetRecordCount(&count);
      unsigned char rec[kx::archive::kIndexRecordSize];
      std::vector<kx::ArchiveIndexRecord> walked;
      for (int key = 0; key < 2; ++key) {
        // A record of another length is no index record: the walk reads none then.
        if (archive.RecordLength() != static_cast<int>(kx::archive::kIndexRecordSize)) break;
        int status = 0;
        std::size_t records = 0;
        for (int rc = archive.GetFixedFirst(false, rec, key, &status); rc == 0;
             rc = archive.GetFixedNext(false, rec, key, &status)) {
          // A damaged file may count other records than it gives (its count can come from a damaged
          // key): the walk ends by its order alone, which never repeats a record, so it gives no
          // more records than the file has room for.
          Check(++records <= size / kx::archive::kIndexRecordSize);
          walked.push_back(kx::ArchiveIndexRecord::Decode(rec));
          Check(walked.back().sender.size() <= kx::archive::kIdxSenderSize);
        }
      }
      // Searched after the walks, not within: a search by transmission number sets the position of
      // key 1 as any read does, and a walk of that key would go on from where the search left it.
      for (const kx::ArchiveIndexRecord& decoded : walked) {
        int found = 0;
        unsigned char again[kx::archive::kIndexRecordSize];
        archive.FindDocument(decoded.transmissionNumber, decoded.Kind(), again, &found);
      }
      int next = 0;
      archive.NextId(&next);
    }
  }
  kx::platform::RemoveFile(indexPath);
  kx::platform::RemoveFile(dataPath);
  return 0;
}
