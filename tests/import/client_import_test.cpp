// The client import end to end on the embedded host: files chosen through the host UI, families and
// members in the client database, attachments on disk, the window's log and the files left or deleted.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_view.h"
#include "host/t2efile.h"
#include "import_test_support.h"
#include "platform/files.h"
#include "transport/encoding.h"

namespace importtest {
namespace {

using Lines = std::vector<std::string>;

std::string Value(long familyId, long clientId, int keyword) {
  for (const auto& e : kxhost::ListClientEntries(familyId, clientId))
    if (e.keyword == keyword) return e.value;
  return "<none>";
}

// Collects every value stored under one keyword, in list order. Attachments need this: each stored
// file adds another entry under 15048, and Value would show just the first.
std::vector<std::string> Values(long familyId, long clientId, int keyword) {
  std::vector<std::string> values;
  for (const auto& e : kxhost::ListClientEntries(familyId, clientId))
    if (e.keyword == keyword) values.push_back(e.value);
  return values;
}

// Folders are listed along with files, because the entries are not filtered; counts taken from
// this set therefore also reveal an unexpected subfolder. The iterator throws when the folder does
// not exist.
std::set<std::string> FilesBelow(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    files.insert(entry.path().lexically_relative(folder).string());
  return files;
}

// Three rounds of all 256 byte values make 768 bytes, NUL, CR and LF included. That is 1024 Base64
// characters, long enough to be broken into several lines of 76.
std::string AllBytes() {
  std::string bytes;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

using ClientImport = ImportFixture;

TEST_F(ClientImport, FamilyOfTwoMembersIsImportedLoggedAndItsFileDeleted) {
  // The second member has no SIN, so both forms of the log line are covered: 046454286 is shown as
  // 046-454-286, while an empty SIN leaves the line ending in the padding after the name.
  const std::string file =
      WriteInput("family.xml", Document(" TaxYear=\"2023\"", Member(Person("Jean", "Tremblay", "046454286")) +
                                                                Member(Person("Marie", "Tremblay", ""))));

  EXPECT_TRUE(Import({file}));

  // The whole log is compared here. Its first four lines are the header, which Body() leaves out
  // in the tests that look at the processing lines alone.
  EXPECT_EQ(log_, (Lines{"Kelvo T1 Merge log", "Database: " + data_.Path(), "User: AB12",
                                "05-MAR-24 14:07:09", "Processing " + file,
                                "Importing #1  Jean, Tremblay              046-454-286",
                                "Importing #2  Marie, Tremblay              ",
                                "Import procedure completed.  2 client(s) imported."}));
  const auto clients = kxhost::ListClients();
  ASSERT_EQ(clients.size(), 2u);
  for (const auto& c : clients) {
    EXPECT_EQ(c.familyId, 1);
    EXPECT_EQ(c.taxYear, 2023);
    EXPECT_EQ(c.programKind, 1);
  }
  // Keyword 105 holds the first name given to Person. Reading it from client 2 of family 1 shows
  // that the second member's data went to the second client and not over the first.
  EXPECT_EQ(Value(1, 2, 105), "Marie");
  EXPECT_FALSE(kx::platform::FileExists(file));
  // The corporate library was initialised with the host's setup file.
  EXPECT_EQ(T2EfileSetupFile(), setupFd_);
  // The import waited, with the cancelled flag cleared, until the window was closed by its user.
  EXPECT_TRUE(waited_);
  EXPECT_FALSE(closedWhileCancelled_);
  // The cancelled import gives the opposite pair: it does not wait, and it releases the window
  // while it is still open.
  EXPECT_FALSE(releasedOpen_);
}

TEST_F(ClientImport, TwoFilesOfOneMemberEachMakeTwoFamilies) {
  const std::string a = WriteInput("a.xml", Document(" TaxYear=\"2024\"", Member(Person("Ann", "Lee", "1"))));
  const std::string b = WriteInput("b.xml", Document(" TaxYear=\"2024\"", Member(Person("Bob", "Roy", "2"))));

  EXPECT_TRUE(Import({a, b}));

  // Client numbers run on from one file to the next, #1 and then #2, while each file starts its
  // own family. A SIN shorter than nine digits is filled with zeros on the left: "1" becomes
  // 000-000-001.
  EXPECT_EQ(Body(), (Lines{"Processing " + a, "Importing #1  Ann, Lee              000-000-001",
                                  "Processing " + b, "Importing #2  Bob, Roy              000-000-002",
                                  "Import procedure completed.  2 client(s) imported."}));
  EXPECT_EQ(Families(), 2);
  EXPECT_EQ(kxhost::ListClients().at(1).familyId, 2);
  EXPECT_FALSE(kx::platform::FileExists(a));
  EXPECT_FALSE(kx::platform::FileExists(b));
}

TEST_F(ClientImport, KeywordPairsFollowTheNumberRuleAndTheLastNameOrValue) {
  // The name is read as a leading number: "12abc" gives 12 and "  300 " gives 300, while an empty
  // name gives no keyword and its value is dropped. In the pair with two names and two values the
  // last of each counts, so 501 gets "last" and 500 is never set. Name and Value below another
  // element, here Other, are no pair. The value for 400 has characters that UTF-8 writes in two
  // and three bytes, and each must arrive as one byte: C3 A9 as E9, E2 82 AC as 80.
  const std::string file = WriteInput(
      "k.xml",
      Document(" TaxYear=\"2024\"",
               Member(Keyword("12abc", "twelve") + Keyword("", "dropped") + Keyword("  300 ", "three hundred") +
                      Keyword("400", "H\xC3\xA9l\xC3\xA8ne \xE2\x82\xAC") +
                      "<KeyWordPair><Name>500</Name><Value>first</Value><Name>501</Name><Value>last</Value>"
                      "<Comment>ignored</Comment></KeyWordPair>"
                      "<Other><Name>600</Name><Value>not a pair</Value></Other>")));

  EXPECT_TRUE(Import({file}));

  EXPECT_EQ(Value(1, 1, 12), "twelve");
  EXPECT_EQ(Value(1, 1, 300), "three hundred");
  // Values reach the client in the suite's 8-bit code page.
  EXPECT_EQ(Value(1, 1, 400), "H\xE9l\xE8ne \x80");
  EXPECT_EQ(Value(1, 1, 501), "last");
  EXPECT_EQ(Value(1, 1, 500), "<none>");
  EXPECT_EQ(Value(1, 1, 600), "<none>");
  // The four are 12, 300, 400 and 501. The count would also catch an entry stored under a number
  // that is not looked up above.
  std::size_t entries = kxhost::ListClientEntries(1, 1).size();
  EXPECT_EQ(entries, 4u);  // "dropped" set nothing
}

// A character the host's code page cannot hold stops the whole file before anything of it is stored,
// with the member and keyword named; a file written in that code page itself is taken as it is.
TEST_F(ClientImport, AValueTheHostCannotHoldLeavesTheWholeFileInPlace) {
  // The first member and keyword 105 of the second are all acceptable, so the refusal must come
  // from keyword 106, late in the file. In "Li \xE4\xB8\xAD" the letters and the space take bytes
  // 0 to 2, so the character starts at byte 3, the position the log line gives.
  const std::string bad = WriteInput(
      "bad.xml", Document(" TaxYear=\"2024\"", Member(Person("Ann", "Lee", "1")) +
                                                 Member(Keyword("105", "Zo\xC3\xAB") + Keyword("106", "Li \xE4\xB8\xAD"))));
  // E9 followed by an ASCII character is not valid UTF-8, so this value can only be read as 8-bit
  // text, and it must come out as the same single byte.
  const std::string eightBit = WriteInput("cp.xml", Document(" TaxYear=\"2024\"", Member(Keyword("105", "Ren\xE9"))));

  EXPECT_TRUE(Import({bad, eightBit}));

  EXPECT_TRUE(kx::platform::FileExists(bad));
  EXPECT_FALSE(kx::platform::FileExists(eightBit));
  // The one family belongs to the second file. The refused file did not even start a family,
  // although its first member was good.
  EXPECT_EQ(Families(), 1);
  const auto clients = kxhost::ListClients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(Value(clients[0].familyId, clients[0].clientId, 105), "Ren\xE9");
  bool named = false;
  // The whole log is searched, so the test does not depend on where the line stands among those of
  // the other file.
  for (const std::string& line : log_)
    named = named || line == "  Not imported, the file stays in place: member 2, keyword 106: the character U+4E2D "
                             "at byte 3 cannot be held in Windows-1252";
  EXPECT_TRUE(named) << ::testing::PrintToString(log_);
}

TEST_F(ClientImport, OnlyAMissingTaxYearIsTheContextsYear) {
  const std::string none = WriteInput("n.xml", Document("", Member(Person("A", "B", ""))));
  const std::string empty = WriteInput("e.xml", Document(" TaxYear=\"\"", Member(Person("C", "D", ""))));
  const std::string text = WriteInput("t.xml", Document(" TaxYear=\" 2022abc\"", Member(Person("E", "F", ""))));

  EXPECT_TRUE(Import({none, empty, text}));

  const auto clients = kxhost::ListClients();
  ASSERT_EQ(clients.size(), 3u);
  // This file has no TaxYear attribute at all, the one case in which the context's year is used.
  EXPECT_EQ(clients[0].taxYear, 2024);
  EXPECT_EQ(clients[1].taxYear, 0);  // present but empty: read as a number, like any other text
  // Read like the keyword names: the leading blank is skipped and reading stops at the first
  // character that is not a digit, so " 2022abc" gives 2022.
  EXPECT_EQ(clients[2].taxYear, 2022);
}

// The same family file imported a second time: every member is taken in again (the user decides), and
// each one that matches a client already there, by SIN or, without one, by name, gets a warning
// naming that client.
TEST_F(ClientImport, AFamilyImportedTwiceIsWarnedAboutNamingTheExistingClients) {
  const std::string family =
      Document(" TaxYear=\"2024\"", Member(Person("Jean", "Tremblay", "046454286")) + Member(Person("Marie", "Tremblay", "")) +
                                        Member(Person("Luc", "Roy", "")));
  ASSERT_TRUE(Import({WriteInput("first.xml", family)}));
  // An unrelated client with high numbers moves the numbering on: the next file becomes family 10
  // with clients 91 to 93, and the one after it family 11 with 94 to 96. New and existing clients
  // are then easy to tell apart in the warnings.
  ASSERT_TRUE(kxhost::CreateClient(9, 90, 1, 2024, "Someone", "Else"));
  const std::string again = WriteInput("again.xml", family);
  // Jean has the name of client 1/1 but another SIN, and Luc now has a SIN where the stored Luc
  // Roy has none; neither may be warned about. Jeanne's "111 222 333" equals Jean's 111222333 once
  // the spaces are ignored, so she matches client 94, stored moments earlier from the same file.
  const std::string other = WriteInput(
      "other.xml", Document(" TaxYear=\"2024\"", Member(Person("Jean", "Tremblay", "111222333")) +
                                                     Member(Person("Luc", "Roy", "444555666")) +
                                                     // The same SIN as a member of this very file.
                                                     Member(Person("Jeanne", "Roy", "111 222 333"))));

  EXPECT_TRUE(Import({again, other}));

  EXPECT_EQ(Body(), (Lines{
                        "Processing " + again,
                        "Importing #91  Jean, Tremblay              046-454-286",
                        "  Warning: #91 looks like client 1/1 (Jean, Tremblay) already in the data folder; "
                        "was this family imported before?",
                        "Importing #92  Marie, Tremblay              ",
                        "  Warning: #92 looks like client 1/2 (Marie, Tremblay) already in the data folder; "
                        "was this family imported before?",
                        "Importing #93  Luc, Roy              ",
                        "  Warning: #93 looks like client 1/3 (Luc, Roy) already in the data folder; "
                        "was this family imported before?",
                        // Another SIN is another person, whatever the name.
                        "Processing " + other,
                        "Importing #94  Jean, Tremblay              111-222-333",
                        "Importing #95  Luc, Roy              444-555-666",
                        "Importing #96  Jeanne, Roy              111-222-333",
                        "  Warning: #96 looks like client 11/94 (Jean, Tremblay) already in the data folder; "
                        "was this family imported before?",
                        "Import procedure completed.  6 client(s) imported.",
                    }));
  // Three from the first import, one created directly and six from the second import: a warning
  // never keeps a member out.
  EXPECT_EQ(kxhost::ListClients().size(), 10u);
}

TEST_F(ClientImport, AttachmentsAreNumberedPerClientAndNeverReplaceAFile) {
  // Client numbers continue after the existing ones: the member becomes client 1234.
  ASSERT_TRUE(kxhost::CreateClient(1, 1233, 1, 2024, "Old", "Client"));
  ASSERT_TRUE(kx::platform::MakeDirectories(AttachmentFolder()));
  // This file takes number 01 before client 1234 exists, so the import has to look at the folder,
  // and not just at what it has written itself, to find a free number.
  kx::platform::WriteFileAtomic(AttachmentFolder() + "/1234_01.pdf", "old");
  const std::string pdf = "%PDF-1.4 scan";
  const std::string file = WriteInput(
      "att.xml", Document(" TaxYear=\"2024\"",
                          Member(Person("Ann", "Lee", "") + Attachment("scan.pdf", kx::Base64Encode(pdf)) +
                                 Attachment("C:\\Users\\Ann\\My Documents\\scan.pdf", kx::Base64Encode("second")) +
                                 Attachment("/home/ann/scans/scan.PDF", kx::Base64Encode("third")) +
                                 Attachment("notes", kx::Base64Encode("fourth")))));

  EXPECT_TRUE(Import({file}));

  ASSERT_EQ(kxhost::ListClients().back().clientId, 1234);
  // Only the extension of the given name survives, whichever slash its path uses. Numbers count
  // per extension without regard to case: 01 is taken for pdf, so the scans get 02, 03 and then 04
  // for .PDF, whose spelling is kept. The name without an extension has a series of its own and
  // starts at 01.
  EXPECT_EQ(Values(2, 1234, 15048), (Lines{"1234_02.pdf", "1234_03.pdf", "1234_04.PDF", "1234_01"}));
  EXPECT_EQ(kx::platform::ReadFile(AttachmentFolder() + "/1234_01.pdf"), "old");
  EXPECT_EQ(kx::platform::ReadFile(AttachmentFolder() + "/1234_02.pdf"), pdf);
  EXPECT_EQ(kx::platform::ReadFile(AttachmentFolder() + "/1234_03.pdf"), "second");
  EXPECT_EQ(kx::platform::ReadFile(AttachmentFolder() + "/1234_04.PDF"), "third");
  EXPECT_EQ(kx::platform::ReadFile(AttachmentFolder() + "/1234_01"), "fourth");
  // The old file and the four new ones. A replaced file would make the count smaller, a leftover
  // temporary file larger.
  EXPECT_EQ(FilesBelow(AttachmentFolder()).size(), 5u);
}

TEST_F(ClientImport, Base64BrokenIntoLinesGivesTheSameFile) {
  const std::string bytes = AllBytes();
  const std::string lines = kx::Base64Encode(bytes);  // CR LF after every 76 characters
  // Guards the test itself: if the encoder stopped breaking lines, the first attachment would be
  // the same as the second and prove nothing.
  ASSERT_NE(lines.find("\r\n"), std::string::npos);
  std::string unbroken;
  for (char c : lines)
    if (c != '\r' && c != '\n') unbroken.push_back(c);
  // The same data in three layouts: with the encoder's CR LF breaks, on one line, and with line
  // feeds and indentation before, inside and after it, as in a document that was formatted for
  // reading.
  const std::string file = WriteInput(
      "b64.xml", Document("", Member(Attachment("a.bin", lines) + Attachment("b.bin", unbroken) +
                                     Attachment("c.bin", "\n    " + unbroken.substr(0, 100) + "\n    " +
                                                             unbroken.substr(100) + "\n  "))));

  EXPECT_TRUE(Import({file}));

  for (const char* name : {"/1_01.bin", "/1_02.bin", "/1_03.bin"})
    EXPECT_EQ(kx::platform::ReadFile(AttachmentFolder() + name), bytes) << name;
}

TEST_F(ClientImport, HostileAttachmentNamesStayInTheAttachmentFolder) {
  const std::set<std::string> before = FilesBelow(data_.Path());
  const std::vector<std::string> names = {
      "../../../../evil.sh", "..\\..\\..\\x", "scan.pdf/../../../etc/cron.d/job", "report.averyverylongextension",
      "..",                  "scan.",         "a.p d",                            "x.p\\..\\..\\y",
      "/etc/passwd",         "\xC3\xA9t\xC3\xA9.pdf"};
  std::string pairs;
  for (const auto& n : names) pairs += Attachment(n, kx::Base64Encode(n));
  const std::string file = WriteInput("hostile.xml", Document("", Member(pairs)));

  EXPECT_TRUE(Import({file}));

  // The part after the last slash or backslash decides: "scan.pdf/../../../etc/cron.d/job" ends in
  // "job" and has no extension. An extension that is overlong, empty or contains a blank is
  // dropped too, so eight of the ten names share the series 1_01 to 1_08. Only .sh and .pdf are
  // kept, each starting at 01.
  EXPECT_EQ(Values(1, 1, 15048), (Lines{"1_01.sh", "1_01", "1_02", "1_03", "1_04", "1_05", "1_06", "1_07",
                                               "1_08", "1_01.pdf"}));
  // What remains after taking away the attachment folder, the database and everything that was
  // there before the import is a file written somewhere else. Folders are in the set as well, so a
  // stray new folder would also show.
  std::set<std::string> after = FilesBelow(data_.Path());
  for (auto it = after.begin(); it != after.end();) {
    // rfind from position 0 tests for a prefix. For the database this also covers the files SQLite
    // keeps beside it, whose names begin with the database's own name.
    const bool ours = it->rfind("T1/2024/Attachments", 0) == 0 || it->rfind("kxhost.db", 0) == 0;
    it = ours ? after.erase(it) : std::next(it);
  }
  for (auto it = before.begin(); it != before.end(); ++it) after.erase(*it);
  // The message is evaluated only when the expectation fails, so begin() is not dereferenced on an
  // empty set.
  EXPECT_TRUE(after.empty()) << *after.begin();
  // One entry for each name: no attachment replaced another, and none made a subfolder, which
  // would be counted here.
  EXPECT_EQ(FilesBelow(AttachmentFolder()).size(), names.size());
}

TEST_F(ClientImport, AMemberWhoseAttachmentCannotBeWrittenIsStillImported) {
  // A file where the attachment folder should be: nothing can be stored below it.
  kx::platform::WriteFileAtomic(AttachmentFolder(), "in the way");
  // "QUJD" is valid Base64 for "ABC", so writing the file is the only step that can fail.
  const std::string file =
      WriteInput("w.xml", Document("", Member(Person("Ann", "Lee", "") + Attachment("scan.pdf", "QUJD"))));

  EXPECT_TRUE(Import({file}));

  // The failure is logged before the member's own line, and the path names the file that would
  // have been made. The member still counts in the total.
  EXPECT_EQ(Body(), (Lines{"Processing " + file, "  Attachment not stored: " + AttachmentFolder() + "/1_01.pdf",
                                  "Importing #1  Ann, Lee              ",
                                  "Import procedure completed.  1 client(s) imported."}));
  // No entry may point to a file that does not exist.
  EXPECT_EQ(Value(1, 1, 15048), "<none>");
  EXPECT_FALSE(kx::platform::FileExists(file));
}

TEST_F(ClientImport, FilesThatAreNotImportDocumentsStayInPlace) {
  // Four different reasons for refusal: text that is not well-formed XML, another root element,
  // the right root with something other than Family as its first child, and a file that does not
  // exist.
  const std::string notXml = WriteInput("text.xml", "this is not XML <at all");
  const std::string otherRoot = WriteInput("root.xml", "<Other><Family><ClientInfo/></Family></Other>");
  const std::string otherFirst = WriteInput(
      "first.xml", "<ZarvoXMLInterface><Header/><Family>" + Member(Person("A", "B", "")) + "</Family></ZarvoXMLInterface>");
  const std::string missing = input_.File("gone.xml");

  // A refused file does not make the import report failure, and the files after it are still
  // processed.
  EXPECT_TRUE(Import({notXml, otherRoot, otherFirst, missing}));

  const std::vector<std::string> body = Body();
  ASSERT_EQ(body.size(), 9u);
  const Lines files = {notXml, otherRoot, otherFirst, missing};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(body[2 * i], "Processing " + files[i]);
    EXPECT_EQ(body[2 * i + 1].rfind("  Not imported, the file stays in place: ", 0), 0u) << body[2 * i + 1];
  }
  EXPECT_EQ(body[8], "Import procedure completed.  0 client(s) imported.");
  EXPECT_EQ(Families(), 0);
  EXPECT_TRUE(kx::platform::FileExists(notXml));
  EXPECT_TRUE(kx::platform::FileExists(otherRoot));
  EXPECT_TRUE(kx::platform::FileExists(otherFirst));
}

TEST_F(ClientImport, FamilyWithoutClientInfoStartsAFamilyOnlyAndIsDeleted) {
  const std::string file = WriteInput("empty.xml", Document(" TaxYear=\"2024\"", "<Note>no members</Note>"));

  EXPECT_TRUE(Import({file}));

  EXPECT_EQ(Body(), (Lines{"Processing " + file, "Import procedure completed.  0 client(s) imported."}));
  // A family without members is still a valid import document: it uses up a family number and its
  // file is deleted, unlike the refused files, which start no family and stay.
  EXPECT_EQ(Families(), 1);
  EXPECT_TRUE(kxhost::ListClients().empty());
  EXPECT_FALSE(kx::platform::FileExists(file));
}

TEST_F(ClientImport, CancelStopsBeforeClosingTheMemberAndKeepsTheFile) {
  const std::string first = WriteInput(
      "c.xml", Document("", Member(Person("A", "One", "")) + Member(Person("B", "Two", "")) + Member(Person("C", "Three", ""))));
  const std::string second = WriteInput("d.xml", Document("", Member(Person("D", "Four", ""))));
  cancelAfterPumps_ = 2;  // the user presses cancel while the second member is read

  EXPECT_FALSE(Import({first, second}));

  // The second member gets no line because a member is logged only when it is closed, and the
  // second file is never begun. The closing line with the total is missing as well.
  EXPECT_EQ(Body(), (Lines{"Processing " + first, "Importing #1  A, One              "}));
  const auto clients = kxhost::ListClients();
  // The member finished before the cancel stays stored; cancelling does not undo it.
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].lastName, "One");
  EXPECT_TRUE(kx::platform::FileExists(first));
  EXPECT_TRUE(kx::platform::FileExists(second));
  // The import did not wait for the window; it let go of it while still open.
  EXPECT_FALSE(waited_);
  EXPECT_TRUE(releasedOpen_);
}

TEST_F(ClientImport, NothingChosenShowsNoWindow) {
  EXPECT_TRUE(Import({}));
  EXPECT_EQ(windowsCreated_, 0);
  EXPECT_TRUE(log_.empty());
  // The corporate library is set up even when no file is chosen.
  EXPECT_EQ(T2EfileSetupFile(), setupFd_);
}

TEST_F(ClientImport, FrenchContextDatesTheLogInFrench) {
  kx::Context().language = 'F';
  // February is a month whose French abbreviation differs from the English one and has an accent,
  // so the date line shows both the language and the code page: É must be the single byte C9.
  kx::platform::SetClock([] { return std::time_t{1707142029}; });  // 2024-02-05 14:07:09 UTC
  const std::string file = WriteInput("f.xml", Document("", ""));
  ASSERT_TRUE(Import({file}));
  // Stops the test before index 3, the last header line, is read from a log that is too short.
  ASSERT_GE(log_.size(), 4u);
  EXPECT_EQ(log_[3], "05-F\xC9V-24 14:07:09");
}

}  // namespace
}  // namespace importtest
