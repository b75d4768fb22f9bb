/*
 * Exercises the numbering of outgoing documents and the files that carry them, from the shared
 * counter up to whole batch runs. The counter tests write the counter file directly, ask for a
 * number, then read back what was left. The path and file tests check names in the outgoing folder
 * and what a single write leaves on disk and in the log window. The batch tests load clients as
 * JSON, feed them to the run through an in-memory source and inspect the resulting files. The
 * active setup block in the shared context ties these together: without one, no interchange number
 * is given.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/document_fixture.h"
#include "frame/outgoing_files.h"
#include "host/progress.h"
#include "platform/files.h"

namespace {

using doctest::DocumentTest;

// Gives the record without its terminator. A file longer than its record would look the same
// through this helper, so the table test below checks the file size as well.
std::string CounterText() {
  const std::string bytes = kx::platform::ReadFile(kx::InterchangeCounterPath());
  return std::string(bytes.c_str());  // up to the terminating zero byte
}

// The folder has to exist before the write, because the counter lives inside it. The bytes go out
// as given, so a caller that wants a terminated record appends the zero byte itself.
void WriteCounter(const std::string& bytes) {
  kx::platform::MakeDirectories(kx::Context().dataFolder + std::string("T1"));
  kx::platform::WriteFileAtomic(kx::InterchangeCounterPath(), bytes);
}

class CounterTest : public DocumentTest {
 protected:
  // The base set-up runs first. The active block is then chosen by hand, because these tests call
  // the counter directly and a null block yields -1.
  void SetUp() override {
    DocumentTest::SetUp();
    kx::Context().activeSetup = &kx::Context().federalSetup;
  }
};

// The number is the last digit of the tax year times 10,000,000 plus the larger of the two
// counters. For 2024, with 12345 in the file and 100 in the setup, that is 40,000,000 + 12,345 =
// 40012345, and the file moves on to 12346.
TEST_F(CounterTest, NextNumberTakesTheLargerOfFileAndSetupAndAdvancesTheFile) {
  struct Case {
    const char* file;  // nullptr: no counter file
    int counter, taxYear;
    int expected;
    const char* after;
  };
  // The rows cover the edges: a missing file or a record that does not begin with ISA= counts as
  // zero, a negative value loses to the setup's 3, and 9999999 is still handed out before the
  // counter wraps to 0.
  const Case cases[] = {
      {"ISA=12345", 100, 2024, 40012345, "ISA=12346"},
      {nullptr, 0, 2023, 30000000, "ISA=1"},
      {"XYZ=777", 0, 2023, 30000000, "ISA=1"},
      {"ISA=9999999", 0, 2024, 49999999, "ISA=0"},
      {"ISA=12", 500, 2025, 50000500, "ISA=501"},
      {"ISA=-40", 3, 2024, 40000003, "ISA=4"},
  };
  for (const Case& c : cases) {
    // Without this the row that has no counter file would find the record left by the row before
    // it.
    kx::platform::RemoveFile(kx::InterchangeCounterPath());
    // The text after the zero byte plays the part of leftovers from a longer record. It must not
    // affect the value read, and the size check below shows that it is gone afterwards.
    if (c.file) WriteCounter(std::string(c.file) + std::string(1, '\0') + "trailing");
    kx::Context().federalSetup.interchangeCounter = c.counter;
    kx::Context().taxYear = c.taxYear;
    EXPECT_EQ(kx::NextInterchangeNumber(), c.expected) << (c.file ? c.file : "(none)");
    EXPECT_EQ(CounterText(), c.after);
    // The zero byte ends the record, and nothing of a longer earlier text is left after it.
    EXPECT_EQ(kx::platform::FileSize(kx::InterchangeCounterPath()), static_cast<int64_t>(std::strlen(c.after) + 1));
  }
}

// Two ways to be refused, both answered with -1 and neither using up a number: no active setup
// block, and a counter file that somebody else has locked.
TEST_F(CounterTest, NoActiveBlockOrAHeldCounterGivesMinusOne) {
  WriteCounter(std::string("ISA=5") + '\0');
  kx::Context().activeSetup = nullptr;
  EXPECT_EQ(kx::NextInterchangeNumber(), -1);
  kx::Context().activeSetup = &kx::Context().federalSetup;

  // A flock lock belongs to the open file description, not to the process, so this separate open
  // conflicts with the one made inside the call even though both happen in the same process.
  const int holder = open(kx::InterchangeCounterPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  // A wait of zero makes the call give up at once. With the default wait it would stand here for a
  // while, since the lock is released only below.
  EXPECT_EQ(kx::NextInterchangeNumber(std::chrono::milliseconds(0)), -1);
  // Closing the sole descriptor also drops the lock, which lets the last call succeed.
  close(holder);
  EXPECT_EQ(CounterText(), "ISA=5");  // the refused opener did not advance it
  EXPECT_EQ(kx::NextInterchangeNumber(), 40000005);
}

// Three forked children draw 150 numbers apiece from one counter file and send them to the parent
// through pipes. The parent then checks that the 450 numbers are distinct and without gaps, which
// holds only if reading and advancing the counter is one locked step.
TEST_F(CounterTest, TwoProcessesNeverTakeTheSameNumber) {
  constexpr int kPerProcess = 150;
  constexpr int kProcesses = 3;
  std::vector<pid_t> children;
  std::vector<int> pipes;
  for (int p = 0; p < kProcesses; ++p) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      int taken = 0;
      while (taken < kPerProcess) {
        const int number = kx::NextInterchangeNumber();
        // The child leaves through _exit so that it does not run the test framework's exit
        // handlers inherited from the parent. The codes 3 and 2 tell a refused number from a
        // failed pipe write.
        if (number < 0) _exit(3);  // a second opener waits for the counter; it never fails for it
        if (write(fds[1], &number, sizeof number) != static_cast<ssize_t>(sizeof number)) _exit(2);
        ++taken;
      }
      _exit(0);
    }
    // The parent must give up its copy of the write end, otherwise the read loop below would not
    // see the end of the data and would hang. Doing it before the next fork also keeps later
    // children from inheriting it.
    close(fds[1]);
    children.push_back(pid);
    pipes.push_back(fds[0]);
  }
  std::vector<int> numbers;
  // The pipes are emptied before the children are waited for, because a child blocked on a full
  // pipe could not exit.
  for (int fd : pipes) {
    int number;
    while (read(fd, &number, sizeof number) == static_cast<ssize_t>(sizeof number)) numbers.push_back(number);
    close(fd);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // This has to stop the test on a mismatch, since front and back below are undefined for an empty
  // vector.
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kPerProcess * kProcesses));
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "a number was handed out twice";
  EXPECT_EQ(numbers.front(), 40000000);
  // With 450 distinct values, a first of 40000000 and a last of 40000449 leave no room for a
  // skipped number.
  EXPECT_EQ(numbers.back(), 40000000 + kPerProcess * kProcesses - 1);
  EXPECT_EQ(CounterText(), "ISA=" + std::to_string(kPerProcess * kProcesses));
}

// In these cases the first letter after the ampersands follows the file type index, the second is
// E for the blocks with headerInFile set and R for the others, and the fourth is Q for provincial,
// D for the federal direct carrier and F for the other federal blocks. The last argument is the
// three-digit file number.
TEST(BatchFileName, LettersFollowTheBlock) {
  kx::EfileSetupBlock type8;  // federal carrier type 8
  type8.carrierType = 8;
  type8.fileTypeIndex = kx::FederalFileTypeIndex(8);
  type8.headerInFile = 1;
  type8.directCarrier = 1;
  EXPECT_EQ(kx::BatchFileName(type8, true, false, 0), "KX&&IERD000.000");
  EXPECT_EQ(kx::BatchFileName(type8, true, true, 0), "KX&&IERD000.PRE");
  EXPECT_EQ(kx::BatchFileName(type8, true, false, 999), "KX&&IERD999.000");

  kx::EfileSetupBlock type7;  // provincial carrier type 7
  type7.carrierType = 7;
  type7.fileTypeIndex = kx::ProvincialFileTypeIndex(7);
  type7.headerInFile = 1;
  EXPECT_EQ(kx::BatchFileName(type7, false, false, 0), "KX&&IERQ000.000");

  kx::EfileSetupBlock type12;  // federal carrier type 12: its own extensions
  type12.carrierType = 12;
  type12.fileTypeIndex = kx::FederalFileTypeIndex(12);
  EXPECT_EQ(kx::BatchFileName(type12, true, false, 3), "KX&&ORRF003.TED");
  EXPECT_EQ(kx::BatchFileName(type12, true, true, 3), "KX&&ORRF003.TEP");
  // The same block on the provincial side falls back to the plain numeric extension, so the
  // special extensions depend on the federal flag as well as on the carrier type.
  EXPECT_EQ(kx::BatchFileName(type12, false, false, 3), "KX&&ORRQ003.000");

  kx::EfileSetupBlock type4;
  type4.fileTypeIndex = kx::FederalFileTypeIndex(4);
  EXPECT_EQ(kx::BatchFileName(type4, true, false, 1), "KX&&SRRF001.000");
  // Changing nothing but the index turns the S into a D, which shows that the letter does not come
  // from the carrier type.
  type4.fileTypeIndex = 0;
  EXPECT_EQ(kx::BatchFileName(type4, true, false, 1), "KX&&DRRF001.000");
}

TEST_F(DocumentTest, FileNamesOfTheOutgoingFolderAndTheArchive) {
  const std::string out = Folder() + "E_OUT/";
  EXPECT_EQ(kx::ReturnFilePath(7, 1), out + "7.ws");
  EXPECT_EQ(kx::ReturnFilePath(7, 2), out + "7.COR");
  EXPECT_EQ(kx::ReturnFilePath(7, 3), out + "T3_7.XML");
  EXPECT_EQ(kx::ReturnFilePath(7, 4), out + "T5013_7.XML");
  // A kind outside the known ones gives an empty path, not some default name.
  EXPECT_EQ(kx::ReturnFilePath(7, 9), "");
  EXPECT_EQ(kx::TrustJsonFilePath(7), out + "T3_7.Json");
  EXPECT_EQ(kx::QuebecReturnFilePath(7), out + "7.MRQ");
  EXPECT_EQ(kx::FormFilePath("T1135", 7), out + "T1135_7.XML");
  EXPECT_EQ(kx::PadRequestFilePath(7), out + "CRAPAD_7.XML");
  EXPECT_EQ(kx::Mr69FilePath(7), out + "MR69_7.XML");
  EXPECT_EQ(kx::Rl15FilePath(7), out + "RL15_7.XML");
  EXPECT_EQ(kx::Rl16FilePath(7), out + "RL16_7.XML");
  EXPECT_EQ(kx::NetfileResultFilePath(7), out + "7.RESULT");
  EXPECT_EQ(kx::IncomingFolder(), Folder() + "E_IN/");
  EXPECT_EQ(kx::InterchangeCounterPath(), Folder() + "T1/KX1EFISA.GBL");
  EXPECT_EQ(kx::ArchiveDataPath(), Folder() + "T1/2024/KX1EA24");
  // Program kind and year are read from the context at the time of the call, so changing them
  // moves the folder and the name. The year 2009 is shortened to 09 with its leading zero.
  kx::Context().programKind = 4;
  kx::Context().taxYear = 2009;
  EXPECT_EQ(kx::ArchiveIndexPath(), Folder() + "T5013/2009/KX5013EI09");
}

// Matching ignores case: the pattern with a capital K also removes the lower-case name, which
// makes the first count 2. A file with the right extension but another first letter stays.
TEST_F(DocumentTest, DeleteMatchingRemovesOnlyMatchingFiles) {
  const std::string out = Folder() + "E_OUT/";
  for (const char* name : {"KX&&IERD000.000", "kx&&ierd001.000", "KX&&IERD000.PRE", "K1.TED", "other.000"})
    kx::platform::WriteFileAtomic(out + name, "x");
  EXPECT_EQ(kx::DeleteMatching(out, "K*.0*"), 2);
  EXPECT_EQ(kx::DeleteMatching(out, "K*.TED"), 1);
  EXPECT_EQ(kx::platform::FindFiles(out, "*"), (std::vector<std::string>{"KX&&IERD000.PRE", "other.000"}));
}

// An empty document argument makes the call build the text itself: the mapping's header comes
// first, then {T1} is replaced by the client's print queue item of that name, then the closing
// tag. A non-empty argument skips the building.
TEST_F(DocumentTest, WriteReturnFileBuildsTheDocumentWhenNoneIsGivenAndReportsThePath) {
  Load(R"({"mapping": {"kx1wef24": {"EfileHeader": "<H>", "MapListEfile": "{T1}"}},
           "clients": [{"familyId": 1, "clientId": 2, "printQueue": [{"file": "kx1wef24", "item": "T1", "xml": "<T1/>"}]}]})");
  kx::Context().activeSetup = &kx::Context().federalSetup;
  CBatchProgressDlg window;
  const std::string path = kx::ReturnFilePath(2, 1);
  EXPECT_EQ(kx::WriteReturnFile(&window, nullptr, 1, 2, 1, 1, path, ""), 0);
  EXPECT_EQ(kx::platform::ReadFile(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <H><T1/></t1rq:EfileReturnRequest>");
  EXPECT_EQ(window.LogLines(), (std::vector<std::string>{"[1082]", "[58875] " + path, " "}));
  EXPECT_EQ(CounterText(), "ISA=1");  // the document took an interchange number

  // A given document is written as it is, the path line cut at 199 characters.
  kx::WriteReturnFile(nullptr, nullptr, 1, 2, 1, 1, path, "given");
  EXPECT_EQ(kx::platform::ReadFile(path), "given");
  // The 230 letters push the log line past its limit of 199 characters while the file name stays
  // under the 255 bytes that common file systems allow. The cut must affect the log and not the
  // file that is opened.
  const std::string longName = kx::OutgoingFolder() + std::string(230, 'n');
  CBatchProgressDlg window2;
  kx::WriteReturnFile(&window2, nullptr, 1, 2, 1, 1, longName, "given");
  EXPECT_EQ(kx::platform::ReadFile(longName), "given");
  ASSERT_EQ(window2.LogLines().size(), 3u);
  EXPECT_EQ(window2.LogLines()[1].size(), 199u);
}

// The return value is 0 here just as after a successful write, so the single log line is the only
// sign of the refusal.
TEST_F(DocumentTest, ARefusedReturnFileIsLoggedAsNotWritten) {
  const std::string target = Folder() + "elsewhere.txt";
  kx::platform::WriteFileAtomic(target, "keep");
  const std::string link = kx::OutgoingFolder() + "9.ws";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The link must be refused and not followed. The second path is well over 199 characters long,
  // and the log line must still say that the file could not be written.
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"a link at the name", link},
      {"a folder that does not exist", Folder() + "missing/" + std::string(300, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CBatchProgressDlg window;
    EXPECT_EQ(kx::WriteReturnFile(&window, nullptr, 1, 2, 1, 1, c.path, "given"), 0);
    ASSERT_EQ(window.LogLines().size(), 1u);
    EXPECT_NE(window.LogLines()[0].find("could not be written"), std::string::npos) << window.LogLines()[0];
  }
  EXPECT_EQ(kx::platform::ReadFile(target), "keep");  // the link's target is untouched
}

// ---- batch files ---------------------------------------------------------------------------------

class VectorSource : public kx::BatchClientSource {
 public:
  std::vector<kx::BatchClient> clients;
  // Starting over from the first entry lets one source serve several runs, which the test of the
  // empty files relies on.
  bool First(kx::BatchClient* c) override {
    at_ = 0;
    return Next(c);
  }
  bool Next(kx::BatchClient* c) override {
    // At the end the caller's record is left untouched and the position does not move, so asking
    // again gives false again.
    if (at_ >= clients.size()) return false;
    *c = clients[at_++];
    return true;
  }

 private:
  std::size_t at_ = 0;
};

// Prepares both setup blocks and the mapping for the batch tests. A derived test loads its
// clients, either through LoadClients or with its own JSON, and fills source_ to match, because
// the run takes its list from the source and the contents from the loaded document.
class BatchFileTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    kx::ModuleContext& ctx = kx::Context();
    std::snprintf(ctx.transmissionPrefix, sizeof ctx.transmissionPrefix, "%s", "00042");
    // Federal carrier type 8, provincial carrier type 7: both with the header in the file.
    ctx.federalSetup.carrierType = 8;
    ctx.federalSetup.fileTypeIndex = kx::FederalFileTypeIndex(8);
    ctx.federalSetup.headerInFile = 1;
    ctx.federalSetup.directCarrier = 1;
    // The two counters differ so that a test can tell whether a number came from this block, from
    // the provincial one or from the counter file.
    ctx.federalSetup.interchangeCounter = 123;
    ctx.provincialSetup.carrierType = 7;
    ctx.provincialSetup.fileTypeIndex = kx::ProvincialFileTypeIndex(7);
    ctx.provincialSetup.headerInFile = 1;
    ctx.provincialSetup.interchangeCounter = 77;
    // This is a fragment without outer braces, so that a test can put it in front of its own
    // client list. The provincial list holds just the closing Declaration tag; the opening one,
    // with its sequence number, is expected from the run.
    mapping_ = R"("mapping": {"kx1wef24": {"EfileHeader": "<Batch>", "MapListEfile": "{T1}"},
                               "kx1weq24": {"MapList": "{TP}</Declaration>", "TP1Year": "2024"}})";
  }
  // Clients 1..n of family 1; `preparerOf(i)` gives client i's preparer number.
  template <typename F>
  void LoadClients(int n, F preparerOf, unsigned char flags = 1) {
    // Each client gets one federal and one provincial item, so the same load suits both kinds of
    // run. The flags decide which run takes the client: 1 for federal, 2 for Quebec.
    std::string clients;
    for (int i = 1; i <= n; ++i) {
      if (i > 1) clients += ",";
      const std::string prep = preparerOf(i);
      clients += "{\"familyId\": 1, \"clientId\": " + std::to_string(i) +
                 ", \"printQueue\": [{\"file\": \"kx1wef24\", \"item\": \"T1\", \"xml\": \"<R><TaxPreparerEfilerNumber>" +
                 prep + "</TaxPreparerEfilerNumber><Id>" + std::to_string(i) + "</Id></R>\"}" +
                 ", {\"file\": \"kx1weq24\", \"item\": \"TP\", \"xml\": \"<NoPrep>" + prep + "</NoPrep>\"}]}";
      // Entries are appended and not replaced, so a test that loads twice has to set the source
      // list itself.
      source_.clients.push_back({1, i, flags});
    }
    Load("{" + mapping_ + ", \"clients\": [" + clients + "]}");
  }
  std::vector<std::string> BatchFiles() { return kx::platform::FindFiles(Folder() + "E_OUT/", "KX&&*"); }
  std::string BatchFile(const std::string& name) { return kx::platform::ReadFile(Folder() + "E_OUT/" + name); }
  static int Returns(const std::string& text) {
    int n = 0;
    // Stepping one character past each hit is enough to avoid finding it again.
    for (std::size_t at = 0; (at = text.find("<R>", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  std::vector<std::string> Lines344(const CBatchProgressDlg& window) {
    std::vector<std::string> lines;
    for (const std::string& l : window.LogLines())
      if (l.rfind("[344]", 0) == 0) lines.push_back(l);
    return lines;
  }

  VectorSource source_;
  std::string mapping_;
};

// The name is chosen by what already exists in the folder: 000 is free at first, and the second
// call finds it taken and moves to 001. The caller owns the returned descriptor and has to close
// it.
TEST_F(BatchFileTest, OpenBatchFileTakesTheFirstFreeNumberAndWritesTheHeader) {
  Load("{" + mapping_ + "}");
  std::string path;
  const int fd = kx::OpenBatchFile(1, false, &path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(path, Folder() + "E_OUT/KX&&IERD000.000");
  EXPECT_EQ(kx::Context().activeSetup, &kx::Context().federalSetup);
  EXPECT_EQ(BatchFile("KX&&IERD000.000"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Batch>");

  const int second = kx::OpenBatchFile(1, false, &path);
  ASSERT_GE(second, 0);
  close(second);
  EXPECT_EQ(path, Folder() + "E_OUT/KX&&IERD001.000");

  // Quebec, carrier type 7 (file type index 4): the TP-1 header with the next interchange number.
  const int quebec = kx::OpenBatchFile(2, true, &path);
  ASSERT_GE(quebec, 0);
  close(quebec);
  EXPECT_EQ(path, Folder() + "E_OUT/KX&&IERQ000.PRE");
  EXPECT_EQ(kx::Context().activeSetup, &kx::Context().provincialSetup);
  // The two federal headers above used 123 and 124, leaving 125 in the counter file they share.
  // That is larger than the provincial block's 77, so the number is 40000125, padded to nine
  // digits.
  EXPECT_NE(BatchFile("KX&&IERQ000.PRE").find("<NoTransm>040000125</NoTransm>"), std::string::npos);
}

TEST_F(BatchFileTest, FileTypeIndexTwoNumbersTheTransmissionWithThePrefix) {
  Load("{" + mapping_ + "}");
  kx::ModuleContext& ctx = kx::Context();
  ctx.provincialSetup.fileTypeIndex = kx::ProvincialFileTypeIndex(8);  // 2
  // No counter file exists yet, so this value wins and the full number is 40012345. Of it just the
  // last four digits, 2345, end up behind the prefix: 420,000 + 2,345 = 422345.
  ctx.provincialSetup.interchangeCounter = 12345;
  std::string path;
  const int fd = kx::OpenBatchFile(2, false, &path);
  ASSERT_GE(fd, 0);
  close(fd);
  // 42 x 10,000 + 40,012,345 mod 10,000
  EXPECT_NE(kx::platform::ReadFile(path).find("<NoTransm>000422345</NoTransm>"), std::string::npos);
}

// Numbers run from 000 to 999. With all of them present the call gives -1 and must neither reuse a
// name nor add a file, which the final count confirms.
TEST_F(BatchFileTest, AllThousandNamesTakenGivesNoFile) {
  Load("{" + mapping_ + "}");
  kx::platform::MakeDirectories(Folder() + "E_OUT");
  for (int n = 0; n < 1000; ++n) {
    const std::string name = Folder() + "E_OUT/" + kx::BatchFileName(kx::Context().federalSetup, true, false, n);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  std::string path;
  EXPECT_EQ(kx::OpenBatchFile(1, false, &path), -1);
  EXPECT_EQ(kx::platform::FindFiles(Folder() + "E_OUT/", "*").size(), 1000u);
}

// A file takes at most 30 returns, so 61 clients with the same preparer need three files and the
// last one holds client 61 alone.
TEST_F(BatchFileTest, SixtyOneFederalReturnsMakeFilesOfThirtyThirtyAndOne) {
  LoadClients(61, [](int) { return std::string("A1234"); });
  CBatchProgressDlg window;
  bool cancel = false;
  kx::BatchFileRunStats stats;
  ASSERT_TRUE(kx::RunBatchFiles(&window, &cancel, source_, 1, false, 61, &stats));
  EXPECT_FALSE(cancel);
  EXPECT_EQ(window.Position(), 61);
  ASSERT_EQ(BatchFiles(), (std::vector<std::string>{"KX&&IERD000.000", "KX&&IERD001.000", "KX&&IERD002.000"}));
  const std::string first = BatchFile("KX&&IERD000.000");
  EXPECT_EQ(Returns(first), 30);
  EXPECT_EQ(Returns(BatchFile("KX&&IERD001.000")), 30);
  EXPECT_EQ(Returns(BatchFile("KX&&IERD002.000")), 1);
  EXPECT_EQ(first.rfind("</t1rq:EfileReturnRequest>"), first.size() - std::strlen("</t1rq:EfileReturnRequest>"));
  EXPECT_NE(BatchFile("KX&&IERD002.000").find("<Id>61</Id>"), std::string::npos);
  EXPECT_EQ(Lines344(window), (std::vector<std::string>{"[344] " + Folder() + "E_OUT/KX&&IERD000.000",
                                                        "[344] " + Folder() + "E_OUT/KX&&IERD001.000",
                                                        "[344] " + Folder() + "E_OUT/KX&&IERD002.000"}));
  EXPECT_EQ(stats.returns, 61);
  EXPECT_EQ(stats.filesKept, 3);
}

TEST_F(BatchFileTest, APreparerChangeStartsANewFileWithTheRefusedClient) {
  // The preparers run A1234 twice, B5678 once and then empty twice, which gives files of 2, 1 and
  // 2 returns. A client turned away by a full or foreign file must reappear as the first of the
  // next one.
  LoadClients(5, [](int i) { return std::string(i <= 2 ? "A1234" : i == 3 ? "B5678" : ""); });
  CBatchProgressDlg window;
  bool cancel = false;
  ASSERT_TRUE(kx::RunBatchFiles(&window, &cancel, source_, 1, false, 5));
  ASSERT_EQ(BatchFiles().size(), 3u);
  const std::string a = BatchFile("KX&&IERD000.000"), b = BatchFile("KX&&IERD001.000"), c = BatchFile("KX&&IERD002.000");
  EXPECT_EQ(Returns(a), 2);
  EXPECT_EQ(Returns(b), 1);
  EXPECT_NE(b.find("<Id>3</Id>"), std::string::npos);
  EXPECT_EQ(Returns(c), 2);  // two returns without preparer ("NOAGT") share a file
  EXPECT_EQ(Lines344(window).size(), 3u);
  EXPECT_EQ(window.Position(), 5);  // the refused client was stepped once
}

TEST_F(BatchFileTest, QuebecRunTakesTheQuebecClientsWithTheirDeclarations) {
  LoadClients(2, [](int) { return std::string("Q1"); }, 2);
  source_.clients.push_back({1, 1, 1});  // a federal-only entry is not the Quebec run's
  CBatchProgressDlg window;
  bool cancel = false;
  ASSERT_TRUE(kx::RunBatchFiles(&window, &cancel, source_, 2, false, 2));
  ASSERT_EQ(BatchFiles(), std::vector<std::string>{"KX&&IERQ000.000"});
  const std::string text = BatchFile("KX&&IERQ000.000");
  EXPECT_NE(text.find("<Declaration noSeqDecl=\"0001\"><NoPrep>Q1</NoPrep></Declaration>"
                      "<Declaration noSeqDecl=\"0002\"><NoPrep>Q1</NoPrep></Declaration></ted:TP-1D>"),
            std::string::npos);
  // The federal entry added to the source is passed over without a progress step.
  EXPECT_EQ(window.Position(), 2);
}

TEST_F(BatchFileTest, ARunWhoseFileReceivedNoReturnDeletesIt) {
  Load("{" + mapping_ + R"(, "clients": [{"familyId": 1, "clientId": 1}]})");  // nothing in its print queue
  source_.clients.push_back({1, 1, 1});
  CBatchProgressDlg window;
  bool cancel = false;
  kx::BatchFileRunStats stats;
  ASSERT_TRUE(kx::RunBatchFiles(&window, &cancel, source_, 1, false, 1, &stats));
  EXPECT_TRUE(BatchFiles().empty());
  EXPECT_TRUE(Lines344(window).empty());
  EXPECT_EQ(stats.filesDeleted, 1);

  // A block without the header in the file writes no returns: its file goes the same way.
  LoadClients(0, [](int) { return std::string(); });
  kx::Context().federalSetup.headerInFile = 0;
  // The list is set anew because loading zero clients above did not remove the entry from the
  // first half.
  source_.clients = {{1, 1, 1}, {1, 1, 1}};
  ASSERT_TRUE(kx::RunBatchFiles(&window, &cancel, source_, 1, false, 2, &stats));
  EXPECT_TRUE(BatchFiles().empty());
  // The same stats object served both runs. A count of 1 and not 2 shows that a run starts its
  // figures afresh.
  EXPECT_EQ(stats.filesDeleted, 1);
}

TEST_F(BatchFileTest, CancelStopsTheRunAndRemovesTheUnfinishedFile) {
  LoadClients(40, [](int) { return std::string("A1234"); });
  CBatchProgressDlg window;
  // The cancel has to fall while the second file is open: after the 30 returns of the first and
  // before the 40 clients are through.
  window.CancelAfterPumps(35);
  bool cancel = false;
  EXPECT_FALSE(kx::RunBatchFiles(&window, &cancel, source_, 1, false, 40));
  EXPECT_TRUE(cancel);
  // The full file of 30 returns stays; the one being written when the user cancelled does not.
  EXPECT_EQ(BatchFiles(), std::vector<std::string>{"KX&&IERD000.000"});
}

}  // namespace
