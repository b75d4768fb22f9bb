#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "acks/dispatch.h"
#include "acks/result_numbers.h"
#include "acks/result_records.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace {

using kx::ReturnResult;
using kx::TransmissionHeader;

uint32_t U32At(const std::string& bytes, std::size_t offset) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + 3])) << 24;
}

TransmissionHeader FullHeader() {
  TransmissionHeader h;
  h.SetReturnFamily(3);
  h.SetValid(1);
  h.SetKindWord(0x10000006);
  h.SetReceiverCode("RC");
  h.SetSecondaryId("PREP1234");
  h.SetReceiverId("RECV");
  h.SetSenderId("CRA EOL+ Cert");
  h.SetSenderCode("SC");
  h.SetGroupControl("000123");
  h.SetDocumentTime(1709285400);
  h.SetProcessTime(1709285460);
  h.SetTransmissionNumber(-2);
  h.SetSecondaryNumber(77);
  h.SetTaxYear(2024);
  h.SetConfirmation("AB12CD34");
  h.SetTransmissionKind(26);
  h.SetRecordCount(1);
  h.SetAcceptedCount(1);
  h.SetRejectedCount(0);
  h.SetStatusText("00");
  h.SetAreaByte(TransmissionHeader::kFromArchiveFlag, 1);
  return h;
}

ReturnResult FullResult() {
  ReturnResult r;
  r.SetKindWord(6);
  r.SetReturnType(8);
  r.SetReference("REF-1");
  r.SetName1("Ann");
  r.SetName2("Lee");
  r.SetClientNumber(100);
  r.SetStatusCode(180);
  for (int i = 0; i < ReturnResult::kMaxErrors; ++i) r.AddError("C" + std::to_string(i), "message " + std::to_string(i));
  r.SetAreaU32(7372, 70);
  r.SetAreaByte(7376, 1);
  return r;
}

TEST(ResultRecords, FieldsSitAtTheirOffsetsLittleEndian) {
  const std::string file = kx::EncodeResultFile(kx::kSoapResultTag, FullHeader(), FullResult());
  ASSERT_EQ(file.size(), kx::kResultFileSize);
  EXPECT_EQ(file.substr(0, 4), "SOAP");
  const std::size_t h = 4, r = 4 + TransmissionHeader::kSize;
  EXPECT_EQ(U32At(file, h + 0), 3u);
  EXPECT_EQ(U32At(file, h + 8), 0x10000006u);
  EXPECT_STREQ(file.c_str() + h + 60, "CRA EOL+ Cert");
  EXPECT_EQ(U32At(file, h + 104), 1709285400u);
  EXPECT_EQ(U32At(file, h + 112), 0xFFFFFFFEu);
  EXPECT_EQ(U32At(file, h + 120), 2024u);
  EXPECT_STREQ(file.c_str() + h + 124, "AB12CD34");
  EXPECT_EQ(U32At(file, h + 136), 26u);
  EXPECT_STREQ(file.c_str() + h + 156, "00");
  EXPECT_EQ(file[h + 728], 1);
  EXPECT_EQ(U32At(file, r + 4), 8u);
  EXPECT_STREQ(file.c_str() + r + 8, "REF-1");
  EXPECT_STREQ(file.c_str() + r + 99, "Lee");
  EXPECT_EQ(U32At(file, r + 160), 100u);
  EXPECT_EQ(U32At(file, r + 184), 180u);
  EXPECT_EQ(U32At(file, r + 188), 20u);
  EXPECT_STREQ(file.c_str() + r + 192 + 19 * 13, "C19");
  EXPECT_STREQ(file.c_str() + r + 452 + 19 * 265, "message 19");
  EXPECT_EQ(U32At(file, r + 7372), 70u);
  EXPECT_EQ(file[r + 7376], 1);
}

TEST(ResultRecords, TextsAreCutToWidthMinusOneAndTerminated) {
  TransmissionHeader h;
  h.SetConfirmation("0123456789ABCDEF");  // 12 bytes wide
  EXPECT_EQ(h.Confirmation(), "0123456789A");
  EXPECT_EQ(h.Bytes()[124 + 11], 0);
  EXPECT_EQ(h.Bytes()[136], 0);  // the next field is untouched
  h.SetConfirmation("AB");       // a shorter text leaves no stale bytes behind it
  for (std::size_t i = 126; i < 136; ++i) EXPECT_EQ(h.Bytes()[i], 0) << i;

  ReturnResult r;
  r.SetReference(std::string(40, 'x'));
  EXPECT_EQ(r.Reference(), std::string(29, 'x'));
  r.SetErrorMessage(0, std::string(300, 'm'));
  EXPECT_EQ(r.ErrorMessage(0).size(), 264u);

  // A field read from a file without any terminator reads as its width, never beyond.
  std::memset(h.Bytes() + 124, 'Z', 12);
  EXPECT_EQ(h.Confirmation(), std::string(12, 'Z'));
}

TEST(ResultRecords, ErrorEntriesStayWithinTwentySlots) {
  ReturnResult r = FullResult();
  EXPECT_FALSE(r.AddError("C20", "one too many"));
  EXPECT_EQ(r.ErrorCount(), 20);
  EXPECT_EQ(r.ErrorCode(20), "");
  EXPECT_EQ(r.ErrorCode(-1), "");
  // A stored count outside 0..20 indexes no slot beyond the record.
  r.SetErrorCountField(5000);
  EXPECT_EQ(r.ErrorCount(), 20);
  r.SetErrorCountField(-3);
  EXPECT_EQ(r.ErrorCount(), 0);
  // Area accessors refuse offsets outside the area.
  r.SetAreaU32(ReturnResult::kSize - 2, 0xFFFFFFFF);
  EXPECT_EQ(r.AreaU32(ReturnResult::kSize - 2), 0u);
  EXPECT_EQ(r.AreaByte(100), 0);  // inside the record but not in the area
}

TEST(ResultRecords, ResultFileReadBackGivesTheSameBytes) {
  kxtest::TempFolder in;
  const TransmissionHeader header = FullHeader();
  const ReturnResult result = FullResult();
  std::string path, error;
  ASSERT_TRUE(kx::WriteResultFile(in.Path(), 5, kx::kSoapResultTag, header, result, &path, &error)) << error;
  EXPECT_EQ(path, in.File("KX&&ACK.00000"));

  kx::ResultFile back;
  ASSERT_TRUE(kx::DecodeResultFile(kx::platform::ReadFile(path), &back, &error)) << error;
  EXPECT_EQ(back.tag, "SOAP");
  EXPECT_EQ(std::memcmp(back.header.Bytes(), header.Bytes(), TransmissionHeader::kSize), 0);
  EXPECT_EQ(std::memcmp(back.result.Bytes(), result.Bytes(), ReturnResult::kSize), 0);

  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(kx::DecodeResultFile(std::string(kx::kResultFileSize - 1, '\0'), &back, &error));
}

TEST(ResultRecords, ResultFileTakesTheFirstFreeNumber) {
  kxtest::TempFolder in;
  kx::platform::WriteFileAtomic(in.File("KX&&ACK.000"), "x");
  kx::platform::WriteFileAtomic(in.File("KX&#ACK.001"), "x");  // the taken form counts too
  std::string path, error;
  ASSERT_TRUE(kx::WriteResultFile(in.Path(), 3, kx::kJsonResultTag, TransmissionHeader(), ReturnResult(), &path, &error));
  EXPECT_EQ(path, in.File("KX&&ACK.002"));
  EXPECT_EQ(kx::platform::ReadFile(path).substr(0, 4), "JSON");
  // Nothing but the three named files is left in the folder (no temporary file).
  EXPECT_EQ(kx::platform::FindFiles(in.Path(), "*").size(), 3u);
  EXPECT_FALSE(kx::WriteResultFile(in.Path(), 4, "SOAP", TransmissionHeader(), ReturnResult(), &path, &error));
  EXPECT_FALSE(kx::WriteResultFile(in.File("missing"), 3, "SOAP", TransmissionHeader(), ReturnResult(), &path, &error));
}

TEST(ResultRecords, AHeldResultFileIsLeftByTheIncomingProcessingUntilReleased) {
  kxtest::TempFolder in;
  std::string path, error;
  int held = -1;
  ASSERT_TRUE(kx::WriteResultFile(in.Path(), 5, kx::kSoapResultTag, FullHeader(), FullResult(), &path, &error, &held))
      << error;
  ASSERT_GE(held, 0);
  int err = 0;
  EXPECT_FALSE(kx::ProcessIncomingFile(path.c_str(), false, nullptr, &err, nullptr));
  EXPECT_EQ(err, kx::kErrFileInUse);
  EXPECT_TRUE(kx::platform::FileExists(path));
  close(held);
  // Released, the file is read again (what comes of it then is the processing's own business).
  kx::ProcessIncomingFile(path.c_str(), false, nullptr, &err, nullptr);
  EXPECT_NE(err, kx::kErrFileInUse);

  // Without the descriptor asked for, nothing holds the file.
  ASSERT_TRUE(kx::WriteResultFile(in.Path(), 5, kx::kSoapResultTag, FullHeader(), FullResult(), &path, &error));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

// The lowest free number is known without reading the folder for every file; what other processes do
// in the folder meanwhile (remove a file, take one for processing, add one, replace the folder) is
// seen all the same, and a child process after fork() neither misses nor steals the parent's view.
TEST(ResultRecords, TheLowestFreeNumberFollowsWhatOthersDoInTheFolder) {
  kxtest::TempFolder top;
  const std::string in = top.File("E_IN/");
  std::filesystem::create_directory(in);
  auto next = [&in] {
    std::string path, error;
    EXPECT_TRUE(kx::WriteResultFile(in, 5, kx::kSoapResultTag, TransmissionHeader(), ReturnResult(), &path, &error))
        << error;
    return path.substr(in.size());
  };
  EXPECT_EQ(next(), "KX&&ACK.00000");
  EXPECT_EQ(next(), "KX&&ACK.00001");
  EXPECT_EQ(next(), "KX&&ACK.00002");
  ASSERT_EQ(std::remove((in + "KX&&ACK.00001").c_str()), 0);
  EXPECT_EQ(next(), "KX&&ACK.00001");
  ASSERT_EQ(std::rename((in + "KX&&ACK.00000").c_str(), (in + "KX&#ACK.00000").c_str()), 0);  // being processed
  EXPECT_EQ(next(), "KX&&ACK.00003");
  ASSERT_EQ(std::remove((in + "KX&#ACK.00000").c_str()), 0);
  kx::platform::WriteFileAtomic(in + "KX&&ACK.00004", "another writer's");
  EXPECT_EQ(next(), "KX&&ACK.00000");
  EXPECT_EQ(next(), "KX&&ACK.00005");

  std::filesystem::remove_all(in);
  std::filesystem::create_directory(in);
  EXPECT_EQ(next(), "KX&&ACK.00000");

  EXPECT_EQ(next(), "KX&&ACK.00001");
  // Removed while nobody asks; a child asks first and must leave that news to the parent as well.
  ASSERT_EQ(std::remove((in + "KX&&ACK.00000").c_str()), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(kx::LowestFreeResultNumber(in, 5, 100000, 0) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(next(), "KX&&ACK.00000");
  EXPECT_EQ(next(), "KX&&ACK.00002");
}

}  // namespace
