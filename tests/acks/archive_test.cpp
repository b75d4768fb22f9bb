// The record file under the archive index, the archive's two files, and what a damaged data file
// still gives back.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "acks/archive.h"
#include "acks/archive_format.h"
#include "acks/readers.h"
#include "acks/record_fields.h"
#include "acks/result_records.h"
#include "database.h"
#include "host/btrv.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace {

using kx::CEfileArchive;
using kx::TransmissionHeader;

std::string Rec(int32_t id, int32_t key1, char tag) {
  std::string r(34, tag);
  kx::records::PutI32(reinterpret_cast<unsigned char*>(r.data()), id);
  kx::records::PutI32(reinterpret_cast<unsigned char*>(r.data()) + 4, key1);
  return r;
}

int32_t IdOf(const unsigned char* b) { return kx::records::GetI32(b); }

TEST(Btrv, KeyOrdersPositioningAndReplace) {
  kxtest::TempFolder dir;
  const std::string path = dir.File("idx");
  CBtrvEx file;
  EXPECT_EQ(file.Init(path.c_str(), 0, nullptr), kBtrvFileNotFound);
  ASSERT_EQ(KXFlat_CreateDB(path.c_str(), 41, 4, 1), 0);
  ASSERT_EQ(file.Init(path.c_str(), 0, nullptr), 0);
  unsigned char buf[34];
  int st = -1;
  EXPECT_EQ(file.GetFixedFirst(false, buf, 0, &st), kBtrvEndOfFile);
  EXPECT_EQ(st, kBtrvEndOfFile);

  // (id, transmission): duplicates of 200 on key 1.
  for (auto [id, key] : {std::pair{1, 300}, {2, 200}, {3, 100}, {4, 200}}) {
    const std::string r = Rec(0, key, 'x');
    ASSERT_EQ(file.Write(r.data(), 34, id), 0);
  }
  EXPECT_EQ(file.Write(Rec(5, 1, 'y').data(), 20, 5), kBtrvBadLength);

  ASSERT_EQ(file.GetFixedFirst(false, buf, 0, &st), 0);
  EXPECT_EQ(IdOf(buf), 4);  // highest id first
  ASSERT_EQ(file.GetFixedNext(true, buf, 0, &st), 0);
  EXPECT_EQ(IdOf(buf), 3);

  unsigned char key[4];
  kx::records::PutI32(key, 150);
  ASSERT_EQ(file.GetFixedGTE(buf, key, 4, 1, &st), 0);
  EXPECT_EQ(IdOf(buf), 2);
  ASSERT_EQ(file.GetFixedNext(true, buf, 1, &st), 0);
  EXPECT_EQ(IdOf(buf), 4);  // the duplicate, in ascending order
  ASSERT_EQ(file.GetFixedNext(true, buf, 1, &st), 0);
  EXPECT_EQ(IdOf(buf), 1);
  EXPECT_EQ(file.GetFixedNext(true, buf, 1, &st), kBtrvEndOfFile);

  // Writing an existing id replaces the record.
  ASSERT_EQ(file.Write(Rec(0, 100, 'z').data(), 34, 2), 0);
  long count = 0;
  ASSERT_EQ(file.GetRecordCount(&count), 0);
  EXPECT_EQ(count, 4);
  ASSERT_EQ(file.ReadFixed(buf, 2, &st), 0);
  EXPECT_EQ(buf[10], 'z');
  EXPECT_EQ(file.ReadFixed(buf, 99, &st), kBtrvKeyNotFound);
}

// A file whose key 1 holds a text where a number belongs (another program wrote it, or the file is
// damaged): the text sorts after every number, but the walk goes on from it as from 0, which lies
// before the first record, and came back to that record for ever. The walk ends with an error, and
// the file is marked damaged.
TEST(Btrv, AKeyOrderThatGoesBackEndsTheWalk) {
  kxtest::TempFolder dir;
  const std::string path = dir.File("idx");
  ASSERT_EQ(KXFlat_CreateDB(path.c_str(), 41, 4, 1), 0);
  {
    CBtrvEx file;
    ASSERT_EQ(file.Init(path.c_str(), 0, nullptr), 0);
    ASSERT_EQ(file.Write(Rec(0, 11, 'x').data(), 34, 1), 0);
    ASSERT_EQ(file.Write(Rec(0, 21, 'x').data(), 34, 2), 0);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE btrv_records SET key1 = 'x' WHERE id = 2", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  CBtrvEx file;
  ASSERT_EQ(file.Init(path.c_str(), 0, nullptr), 0);
  unsigned char buf[34];
  int st = 0;
  int steps = 0;
  int rc = file.GetFixedFirst(false, buf, 1, &st);
  while (rc == kBtrvOk && ++steps < 10) rc = file.GetFixedNext(true, buf, 1, &st);
  EXPECT_EQ(rc, kBtrvIoError);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(file.GetFixedNext(true, buf, 1, &st), kBtrvKeyNotFound);  // no position to go on from
  EXPECT_TRUE(kxhost::IsLatchedCorrupt(path));
  // The other key's order is whole and still walks.
  ASSERT_EQ(file.GetFixedFirst(false, buf, 0, &st), kBtrvOk);
  ASSERT_EQ(file.GetFixedNext(true, buf, 0, &st), kBtrvOk);
  EXPECT_EQ(IdOf(buf), 1);
  EXPECT_EQ(file.GetFixedNext(true, buf, 0, &st), kBtrvEndOfFile);
}

TEST(Btrv, GarbageAtTheIndexPathIsNotARecordFile) {
  kxtest::TempFolder dir;
  kx::platform::WriteFileAtomic(dir.File("idx"), "not a database at all, just text");
  CBtrv file;
  EXPECT_EQ(file.Init(dir.File("idx").c_str(), 0, nullptr), kBtrvFileNotFound);
}

TEST(ArchiveProcesses, ProcessesOpeningANewArchiveAtOnceShareOneIndex) {
  // Each process opens the year's archive before it exists and archives one document; they start
  // together, so each may find the index half made by another.
  constexpr int kProcesses = 6;
  kxtest::TempFolder dir;
  const std::string data = CEfileArchive::DataPath(dir.Path(), 1, 2024);
  const std::string index = CEfileArchive::IndexPath(dir.Path(), 1, 2024);
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char byte;
      if (read(gate[0], &byte, 1) != 0) _exit(3);  // the gate opens when the parent closes it
      CEfileArchive archive;
      if (!archive.Open(data.c_str(), index.c_str())) _exit(1);
      const std::string document = "document of process " + std::to_string(p);
      kx::CMemFileRdr source;
      source.Attach(document.data(), static_cast<int>(document.size()), "doc.xml");
      TransmissionHeader h;
      h.SetKindWord(6);
      h.SetTransmissionNumber(100 + p);
      int id = 0;
      int err = 0;
      const bool added = archive.AddDocument(&source, &h, &id, &err);
      _exit(added ? 0 : 2);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  CEfileArchive archive;
  ASSERT_TRUE(archive.Open(data.c_str(), index.c_str()));
  long count = 0;
  ASSERT_EQ(archive.GetRecordCount(&count), 0);
  EXPECT_EQ(count, kProcesses);  // no process wrote into an index another had removed
  int next = 0;
  archive.NextId(&next);
  EXPECT_EQ(next, kProcesses + 1);
  // Every indexed record is whole where its index record says.
  for (int id = 1; id <= kProcesses; ++id) {
    unsigned char rec[kx::archive::kIndexRecordSize];
    int status = 0;
    ASSERT_EQ(archive.ReadFixed(rec, id, &status), 0) << "id " << id;
    const int32_t offset = kx::records::GetI32(rec + kx::archive::kIdxRecordOffsetOffset);
    unsigned char header[kx::archive::kHeaderSize];
    ASSERT_EQ(archive.ReadAt(offset, header, sizeof header), static_cast<int64_t>(sizeof header));
    EXPECT_EQ(kx::records::GetI32(header + kx::archive::kRecordIdOffset), id);
  }
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = CEfileArchive::DataPath(dir_.Path(), 1, 2024);
    index_ = CEfileArchive::IndexPath(dir_.Path(), 1, 2024);
    ASSERT_TRUE(archive_->Open(data_.c_str(), index_.c_str()));
  }

  static TransmissionHeader Hdr(int kind, int32_t number, int accepted = 1, const char* status = "") {
    TransmissionHeader h;
    h.SetKindWord(static_cast<uint32_t>(kind));
    h.SetTransmissionNumber(number);
    h.SetAcceptedCount(accepted);
    h.SetSenderId("SENDER-LONG");
    h.SetDocumentTime(1700000000);
    h.SetStatusText(status);
    return h;
  }

  int Add(const std::string& bytes, const TransmissionHeader& h) {
    kx::CMemFileRdr src;
    src.Attach(bytes.data(), static_cast<int>(bytes.size()), "doc.xml");
    int id = 0;
    int err = -1;
    EXPECT_TRUE(archive_->AddDocument(&src, &h, &id, &err)) << err;
    return id;
  }

  int Status(int32_t number, int kind) {
    unsigned char rec[34];
    int status = -1;
    return archive_->FindDocument(number, kind, rec, &status) ? status : -1;
  }

  // The archived bytes of the record at `offset`, read in pieces of `piece` bytes.
  std::string ReadBack(int32_t offset, int piece) {
    kx::CArchFileRdr* raw = nullptr;
    EXPECT_TRUE(archive_->OpenReader(&raw));
    std::unique_ptr<kx::CArchFileRdr> src(raw);
    if (!src->Select(offset)) return "<not selectable>";
    std::string out;
    std::string buf(static_cast<std::size_t>(piece), '\0');
    int got = 0;
    int err = 0;
    while (src->Read(buf.data(), piece, &got, &err)) out.append(buf.data(), static_cast<std::size_t>(got));
    return out;
  }

  kxtest::TempFolder dir_;
  std::string data_;
  std::string index_;
  std::optional<CEfileArchive> archive_{std::in_place};
};

TEST_F(ArchiveTest, PathsFollowProgramAndYear) {
  EXPECT_EQ(CEfileArchive::DataPath("/d/", 4, 2007), "/d/T5013/2007/KX5013EA07");
  EXPECT_EQ(CEfileArchive::IndexPath("/d/", 1, 2024), "/d/T1/2024/KX1EI24");
}

TEST_F(ArchiveTest, DocumentArchivedTwiceGetsConsecutiveIdsAndReadsBackInAnyPieces) {
  int id = 0;
  EXPECT_FALSE(archive_->NextId(&id));
  EXPECT_EQ(id, 1);
  std::string doc;
  for (int i = 0; i < 40000; ++i) doc.push_back(static_cast<char>((i * 7) & 0xff));
  const int first = Add(doc, Hdr(kx::kDocSoapResult, 40000123));
  const int second = Add(doc, Hdr(kx::kDocSoapResult, 40000123, 0));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);

  // Both index records, in key-1 order: the same transmission, ascending ids.
  unsigned char rec[34];
  ASSERT_TRUE(archive_->FindDocument(40000123, kx::kDocSoapResult, rec, nullptr));
  const auto r1 = kx::ArchiveIndexRecord::Decode(rec);
  EXPECT_EQ(r1.id, 1);
  EXPECT_EQ(r1.status, 0);
  EXPECT_EQ(r1.sender, "SENDE");
  EXPECT_EQ(r1.recordOffset, 0);
  EXPECT_EQ(r1.documentTime, 1700000000);

  // The data file: header, bytes, trailer with the header's offset; the second record right after.
  const std::string file = kx::platform::ReadFile(data_);
  ASSERT_EQ(file.size(), 2 * (96 + doc.size() + 4));
  EXPECT_EQ(file.substr(4, 8), std::string("0123456\0", 8));
  EXPECT_EQ(kx::records::GetI32(reinterpret_cast<const unsigned char*>(file.data()) + 12), 101);
  const int32_t secondOffset = static_cast<int32_t>(96 + doc.size() + 4);
  EXPECT_EQ(kx::records::GetI32(reinterpret_cast<const unsigned char*>(file.data()) + file.size() - 4), secondOffset);

  for (int piece : {1, 7, 4096, 16384, 100000}) {
    EXPECT_EQ(ReadBack(0, piece), doc) << piece;
    EXPECT_EQ(ReadBack(secondOffset, piece), doc) << piece;
  }
  EXPECT_EQ(ReadBack(5, 64), "<not selectable>");  // not a record header
}

TEST_F(ArchiveTest, StatusRulesAndTheFrozenFinalStatus) {
  Add("813", Hdr(kx::kDocEdi813, 777));
  Add("report", Hdr(kx::kDocTransmissionReport, 888, 0));
  EXPECT_EQ(Status(888, kx::kDocTransmissionReport), 60);  // nothing accepted yet

  struct Step {
    int kind;
    int32_t number;
    const char* text;
    int lookup;
    int expect;
  } steps[] = {
      {kx::kDocEdi813, 777, "", kx::kDocEdi813, 10},
      {kx::kDocTransmissionSummary, 777, "", kx::kDocEdi813, 30},
      {kx::kDocTransmissionSummary, 777, "R", kx::kDocEdi813, 20},
      {kx::kDocEdi151, 777, "", kx::kDocEdi813, 70},              // the 151 after the summary
      {kx::kDocTransmissionSummary, 777, "R", kx::kDocEdi813, 70}, // and a summary after it: still 70
      {kx::kDocTransmissionReport, 888, "E12", kx::kDocTransmissionReport, 20},
      {kx::kDocXmlAck, 888, "", kx::kDocTransmissionReport, 70},
      {kx::kDocTransmissionReport, 888, "", kx::kDocTransmissionReport, 70},
      {kx::kDocSoapResult, 888, "", kx::kDocTransmissionReport, 70},  // other kinds change nothing
  };
  for (const Step& s : steps) {
    const TransmissionHeader h = Hdr(s.kind, s.number, 1, s.text);
    archive_->UpdateStatus(&h);
    EXPECT_EQ(Status(s.number, s.lookup), s.expect) << s.kind << " " << s.text;
  }
  const TransmissionHeader none = Hdr(kx::kDocEdi151, 0);
  EXPECT_EQ(archive_->UpdateStatus(&none), -1);
  const TransmissionHeader unknown = Hdr(kx::kDocEdi151, 12345);
  EXPECT_EQ(archive_->UpdateStatus(&unknown), -1);
}

TEST_F(ArchiveTest, DamagedTailStillOpensAndIndexedRecordsStayReadable) {
  Add("first document", Hdr(kx::kDocSoapResult, 1));
  Add("second document", Hdr(kx::kDocSoapResult, 2));
  archive_.emplace();  // closed, as after a crash

  // A crash mid-append: a header and half a document, no trailer, no index record.
  {
    const int fd = ::open(data_.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    unsigned char torn[96 + 5] = {};
    kx::records::PutU32(torn, 96);
    std::memcpy(torn + 4, "0123456", 8);
    kx::records::PutI32(torn + 20, 5000);
    std::memcpy(torn + 96, "third", 5);
    ASSERT_EQ(::write(fd, torn, sizeof torn), static_cast<ssize_t>(sizeof torn));
    ::close(fd);
  }
  ASSERT_TRUE(archive_->Open(data_.c_str(), index_.c_str()));
  unsigned char rec[34];
  ASSERT_TRUE(archive_->FindDocument(2, kx::kDocSoapResult, rec, nullptr));
  EXPECT_EQ(ReadBack(kx::ArchiveIndexRecord::Decode(rec).recordOffset, 3), "second document");
  // The torn record cannot be selected (its length runs past the end of the file).
  const int32_t tornOffset = static_cast<int32_t>(2 * 96 + 14 + 15 + 8);
  EXPECT_EQ(ReadBack(tornOffset, 64), "<not selectable>");
  // Appending goes on after the damage, and the new record is whole.
  Add("fourth", Hdr(kx::kDocSoapResult, 4));
  ASSERT_TRUE(archive_->FindDocument(4, kx::kDocSoapResult, rec, nullptr));
  EXPECT_EQ(kx::ArchiveIndexRecord::Decode(rec).id, 3);
  EXPECT_EQ(ReadBack(kx::ArchiveIndexRecord::Decode(rec).recordOffset, 2), "fourth");
}

}  // namespace

namespace {

TEST_F(ArchiveTest, ATornTailIsCutBackToTheLastWholeRecordOnOpen) {
  Add("first document", Hdr(kx::kDocSoapResult, 1));
  Add("second document", Hdr(kx::kDocSoapResult, 2));
  archive_.emplace();
  const std::string whole = kx::platform::ReadFile(data_);
  std::string header(96, '\0');
  kx::records::PutU32(reinterpret_cast<unsigned char*>(header.data()), 96);
  std::memcpy(header.data() + 4, "0123456", 8);
  kx::records::PutI32(reinterpret_cast<unsigned char*>(header.data()) + 20, 5);
  std::string badTrailer(4, '\0');
  kx::records::PutI32(reinterpret_cast<unsigned char*>(badTrailer.data()), 7);
  const struct {
    const char* what;
    std::string tail;
  } cases[] = {
      {"a header cut short", header.substr(0, 50)},
      {"a header and part of the document", header + "thi"},
      {"a whole record whose trailer is wrong", header + "third" + badTrailer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kx::platform::WriteFileAtomic(data_, whole + c.tail);
    ASSERT_TRUE(archive_->Open(data_.c_str(), index_.c_str()));
    EXPECT_NE(archive_->RepairNote().find("cut from " + std::to_string(whole.size() + c.tail.size()) + " back to " +
                                          std::to_string(whole.size())),
              std::string::npos)
        << archive_->RepairNote();
    EXPECT_EQ(kx::platform::ReadFile(data_), whole);
    archive_.emplace();
  }
  // Opening a whole file changes nothing and says nothing.
  ASSERT_TRUE(archive_->Open(data_.c_str(), index_.c_str()));
  EXPECT_EQ(archive_->RepairNote(), "");
}

TEST_F(ArchiveTest, DamageBeforeAnIndexedRecordIsNotCut) {
  Add("first document", Hdr(kx::kDocSoapResult, 1));
  Add("second document", Hdr(kx::kDocSoapResult, 2));
  archive_.emplace();
  std::string bytes = kx::platform::ReadFile(data_);
  bytes[4] = 'X';  // the first record's magic
  bytes += "torn";
  kx::platform::WriteFileAtomic(data_, bytes);
  ASSERT_TRUE(archive_->Open(data_.c_str(), index_.c_str()));
  EXPECT_NE(archive_->RepairNote().find("damaged at byte 0 before indexed records"), std::string::npos)
      << archive_->RepairNote();
  EXPECT_EQ(kx::platform::ReadFile(data_), bytes);
}

TEST_F(ArchiveTest, AnEmptyIndexIsRecreatedAndABrokenOneIsNamed) {
  archive_.emplace();
  kx::platform::WriteFileAtomic(index_, "");  // a crash while it was being created
  ASSERT_TRUE(archive_->Open(data_.c_str(), index_.c_str())) << archive_->OpenProblem();
  Add("first document", Hdr(kx::kDocSoapResult, 1));
  archive_.emplace();
  kx::platform::WriteFileAtomic(index_, "not an index at all");
  EXPECT_FALSE(archive_->Open(data_.c_str(), index_.c_str()));
  EXPECT_NE(archive_->OpenProblem().find("the archive index " + index_), std::string::npos) << archive_->OpenProblem();
  EXPECT_EQ(archive_->OpenProblem().find(data_), std::string::npos);
}

}  // namespace

namespace {

// The index lost (emptied or deleted) while the data file holds documents: made anew it would
// forget them and give their ids again, so neither Open nor the check before a batch takes it, and
// the documents stay as they were. Damage inside the index is found by the check before any write.
TEST_F(ArchiveTest, ALostOrDamagedIndexIsRefusedAndTheDocumentsKept) {
  Add("first document", Hdr(6, 101));
  archive_.reset();
  const std::string kept = kx::platform::ReadFile(data_);
  const std::string indexBytes = kx::platform::ReadFile(index_);
  std::string why;
  ASSERT_TRUE(CEfileArchive::CheckUsable(data_, index_, &why)) << why;
  struct Case {
    const char* damage;
    std::string index;  // what the index holds, or "-" when it is deleted
    const char* said;
  };
  const std::vector<Case> cases = {
      {"emptied", "", "is empty while the data file holds"},
      {"deleted", "-", "is missing while the data file holds"},
      {"first bytes zeroed", std::string(100, '\0') + indexBytes.substr(100), "cannot be used"},
      {"cut in half", indexBytes.substr(0, indexBytes.size() / 2), "cannot be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    if (c.index == "-") {
      ASSERT_TRUE(kx::platform::RemoveFile(index_));
    } else {
      kx::platform::WriteFileAtomic(index_, c.index, 0600);
    }
    why.clear();
    EXPECT_FALSE(CEfileArchive::CheckUsable(data_, index_, &why));
    EXPECT_NE(why.find(index_), std::string::npos) << why;
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
    if (c.index.empty() || c.index == "-") {
      CEfileArchive reopened;
      EXPECT_FALSE(reopened.Open(data_.c_str(), index_.c_str()));
      EXPECT_NE(reopened.OpenProblem().find(c.said), std::string::npos) << reopened.OpenProblem();
    }
    EXPECT_EQ(kx::platform::ReadFile(data_), kept);
    EXPECT_EQ(kx::platform::FileExists(index_), c.index != "-");
  }
  // A data file that does not start with an archive record is damaged too.
  kx::platform::WriteFileAtomic(index_, indexBytes, 0600);
  kx::platform::WriteFileAtomic(data_, std::string(96, '\0') + kept.substr(96), 0600);
  EXPECT_FALSE(CEfileArchive::CheckUsable(data_, index_, &why));
  EXPECT_NE(why.find(data_ + " is damaged"), std::string::npos) << why;
  // An archive not made yet, or made and still empty, is usable.
  kxtest::TempFolder fresh;
  const std::string freshData = CEfileArchive::DataPath(fresh.Path(), 1, 2024);
  const std::string freshIndex = CEfileArchive::IndexPath(fresh.Path(), 1, 2024);
  EXPECT_TRUE(CEfileArchive::CheckUsable(freshData, freshIndex, &why)) << why;
  { CEfileArchive made; ASSERT_TRUE(made.Open(freshData.c_str(), freshIndex.c_str())); }
  EXPECT_TRUE(CEfileArchive::CheckUsable(freshData, freshIndex, &why)) << why;
}

}  // namespace
