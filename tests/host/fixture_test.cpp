// Fixture files: what a fixture fills in reads back through the suite services, and a fixture that
// fails anywhere leaves the data folder as it was.
#include <gtest/gtest.h>

#include <string>

#include "database.h"
#include "fixture.h"
#include "host/famfile.h"
#include "host/print_queue.h"
#include "host/pq_reader.h"
#include "host/setup_io.h"
#include "host_fixture.h"
#include "host_session.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "client_view.h"

namespace {

// Adds nothing to its base: it exists so that these tests are grouped and reported under their own
// suite name.
class FixtureTest : public hosttest::DataFolderTest {};

// Reads one value through the print queue's page reader, so a test sees what the suite's own
// callers see and not the raw rows. With next set, the first match of keyword only positions the
// reader, and the value returned is the next entry found for nextKeyword from there. That makes
// the order of entries testable. The year passed is 2024 for every client, including those whose
// own year differs.
std::string ReadFirst(long family, long client, int keyword, bool next = false, int nextKeyword = 0) {
  PQPageRdrHandle h = KXWFlat_GetPQPageRdrHandle();
  int error = 0;
  char buffer[256] = {};
  // Stands for a failed start or a keyword not found, which keeps a miss apart from an entry whose
  // value is empty.
  std::string result = "<none>";
  if (KXWFlat_PQPageRdr_StartClient(h, family, client, 2024, &error) &&
      KXWFlat_PQPageRdr_GetKeywordDataFirst(h, keyword, buffer, sizeof buffer, &error)) {
    result = buffer;
    if (next) {
      // A miss here replaces the first value by the marker, so the first value cannot pass for the
      // one that was asked for.
      result = KXWFlat_PQPageRdr_GetKeywordDataNext(h, nextKeyword, buffer, sizeof buffer, &error) ? buffer : "<none>";
    }
  }
  // The function has no early return, so the handle is released after a failed start or lookup
  // too.
  KXWFlat_ReleasePQPageRdrHandle(h);
  return result;
}

// Everything a fixture can change in the database, as one text.
std::string DatabaseImage() {
  // The rows of each table are folded into one text, with colons between columns and bars between
  // rows. Record data goes through hex() so that zero bytes do not cut the text and a change in
  // any byte shows. A table that fixtures begin to write needs a query here, or the rollback tests
  // will not notice what is left in it.
  const char* queries[] = {
      "SELECT group_concat(family_id || ':' || program_kind || ':' || tax_year, '|') FROM families",
      "SELECT group_concat(family_id || ':' || client_id || ':' || first_name || ':' || sin, '|') FROM clients",
      "SELECT group_concat(client_id || ':' || seq || ':' || keyword || ':' || value, '|') FROM entries",
      "SELECT group_concat(client_id || ':' || record_no || ':' || hex(data), '|') FROM records",
      "SELECT group_concat(program_kind || ':' || record_no || ':' || prep_number, '|') FROM efile_setup",
      "SELECT group_concat(program_kind || ':' || record_no || ':' || prep_number, '|') FROM mr69_setup",
      "SELECT group_concat(key || ':' || value, '|') FROM config",
  };
  std::string image;
  for (const char* q : queries) {
    kxhost::Statement s(kxhost::CurrentDatabase(), q);
    // An aggregate without GROUP BY yields exactly one row, even over an empty table, so the
    // result of Step needs no check.
    s.Step();
    image += s.ColumnText(0) + "\n";
  }
  return image;
}

// Covers the different ways of writing the same thing. Keywords come as pairs in an array or as
// members of an object, groups stand among the keywords or in their own list, and records are
// given as hex or as text. Client 100 leaves out its program kind and year, while client 101 gives
// its own. The first efileSetup record leaves out its program kind and the second names kind 1.
const char* const kFullFixture = R"json({
  "setup": {"userCode": "TST1", "language": "F", "programKind": 2, "taxYear": 2023, "secondaryYear": 2022,
            "transmissionPrefix": "42", "partnershipType": 12},
  "efileSetup": [
    {"record": 0, "prepNumber": "P0", "prepPassword": "pw0", "transmitterNumber": "T0", "carrierNui": "NUI",
     "carrierNode": "NODE", "carrierType": 10, "correctSetup": 1, "auto": 1, "isa": 77},
    {"programKind": 1, "record": 1, "prepNumber": "Q1"}
  ],
  "mr69Setup": [{"record": 1, "prepNumber": "M1", "prepPassword": "mpw", "auto": 0, "retrieveT1": 1}],
  "config": {"EfileTestMode": true, "ProgramYear.2.2023": 2022},
  "settings": {"ExchangePauseMs": 0, "CraTestHost": "127.0.0.1:8443"},
  "clients": [
    {"familyId": 10, "clientId": 100, "firstName": "Ann", "lastName": "Lee", "sin": "123-456-782",
     "keywords": [[26251, "a.pdf"], [26251, "b.pdf"], [29500, "section"], [29501, "type 3"],
                  {"group": 12502, "row": 8, "text": "01-06-2024", "keywords": [[12346, "REF:AB12CD34 x"]]}],
     "groups": [{"group": 12502, "row": 40, "text": "02-06-2024", "keywords": {"12346": "DCN=1"}}],
     "records": [{"record": 30, "hex": "00ff 10"}, {"record": 16, "text": "abc"}]},
    {"familyId": 10, "clientId": 101, "programKind": 1, "taxYear": 2024, "keywords": {"107": 46454286, "9": "x"}}
  ]
})json";

// Each section is read back through the service that the suite uses for it, so the test covers
// both what the fixture writes and whether the readers understand it.
TEST_F(FixtureTest, FullFixtureReadsBackThroughTheServices) {
  std::string error;
  ASSERT_TRUE(kxhost::LoadFixtureText(kFullFixture, &error)) << error;

  kxhost::SetupValues setup;
  ASSERT_TRUE(kxhost::ReadSetupValues(Folder(), &setup, &error));
  EXPECT_EQ(setup.userCode, "TST1");
  EXPECT_EQ(setup.language, 'F');
  EXPECT_EQ(setup.programKind, 2);
  EXPECT_EQ(setup.taxYear, 2023);
  EXPECT_EQ(setup.secondaryYear, 2022);
  EXPECT_EQ(setup.transmissionPrefix, "42");
  EXPECT_EQ(setup.partnershipType, 12);

  CEfileSetupIO federal(Folder(), 2);  // the setup's program kind is the default
  int e = 0;
  ASSERT_TRUE(federal.Read(0, &e));
  EXPECT_EQ(federal.GetPrepNum(), "P0");
  EXPECT_EQ(federal.GetCarrierType(), 10);
  EXPECT_EQ(federal.GetISA(), 77);
  CEfileSetupIO quebec(Folder(), 1);
  ASSERT_TRUE(quebec.Read(1, &e));
  EXPECT_EQ(quebec.GetPrepNum(), "Q1");
  EXPECT_EQ(quebec.GetCarrierType(), 0);  // a fixture record replaces the sample whole
  CMR69SetupIO mr69(Folder(), 2);
  ASSERT_TRUE(mr69.Read(1, &e));
  EXPECT_EQ(mr69.GetPrepPW(), "mpw");
  EXPECT_EQ(mr69.GetRetrieveT1(), 1);

  bool testMode = false;
  EXPECT_TRUE(GetZarvoInternalConfig("EfileTestMode", &testMode));
  EXPECT_TRUE(testMode);
  // The config key puts the program kind before the year, ProgramYear.2.2023, while the call takes
  // the year first and the kind second.
  EXPECT_EQ(GetProgramYear(2023, 2), 2022);

  auto settings = kx::platform::Settings::LoadFromFolder(Folder());
  EXPECT_EQ(settings.Get("ExchangePauseMs"), "0");
  EXPECT_EQ(settings.Get("CraTestHost"), "127.0.0.1:8443");
  std::string conf = kx::platform::ReadFile(Folder() + "kxwefile.conf");
  EXPECT_NE(conf.find("; HttpTimeoutSeconds = 120"), std::string::npos);  // the rest stays
  EXPECT_EQ(conf.find("; ExchangePauseMs"), std::string::npos);           // the default became the value

  EXPECT_EQ(ReadFirst(10, 100, 105), "Ann");
  EXPECT_EQ(ReadFirst(10, 100, 107), "123-456-782");
  // Two entries share keyword 26251. Getting b.pdf as the next one shows that both are kept, in
  // the order of the fixture.
  EXPECT_EQ(ReadFirst(10, 100, 26251, true, 26251), "b.pdf");
  EXPECT_EQ(ReadFirst(10, 100, 29500, true, 29501), "type 3");
  // A group's entry reads as its text, a space and its row: text 01-06-2024 with row 8 gives
  // "01-06-2024 8".
  EXPECT_EQ(ReadFirst(10, 100, 12502), "01-06-2024 8");
  // The keywords nested in a group are stored after the group's own entry, so reading on from the
  // group finds them.
  EXPECT_EQ(ReadFirst(10, 100, 12502, true, 12346), "REF:AB12CD34 x");
  // The first 12346 belongs to the group of row 8. The next 12502 after it is the group of row 40,
  // which shows that the separate groups list is stored after the keywords list.
  EXPECT_EQ(ReadFirst(10, 100, 12346, true, 12502), "02-06-2024 40");
  // The fixture gives this value as a JSON number; it is stored as its plain decimal digits.
  EXPECT_EQ(ReadFirst(10, 101, 107), "46454286");
  EXPECT_EQ(ReadFirst(10, 101, 9), "x");

  int error2 = 0;
  FamHandle h = KXFlat_GetFamHandle(10, 0, 0, &error2);
  ASSERT_NE(h, nullptr);
  char buffer[16];
  std::size_t length = 0;
  ASSERT_TRUE(KXFlat_GetRec(h, 100, 30, 0, buffer, sizeof buffer, &length, &error2));
  // The expected string is built with its length because the data begins with a zero byte, which
  // would otherwise end the literal at once. The space in the fixture's hex text is skipped: "00ff
  // 10" gives three bytes.
  EXPECT_EQ(std::string(buffer, length), std::string("\x00\xff\x10", 3));
  ASSERT_TRUE(KXFlat_GetRec(h, 100, 16, 0, buffer, sizeof buffer, &length, &error2));
  EXPECT_EQ(std::string(buffer, length), "abc");
  KXFlat_ReleaseFamHandle(h);
}

// One good client is loaded first, so the state to be preserved is not empty and the first case
// has an existing client to collide with. Three stores are compared after every failure: the
// database and two files, which a database transaction alone would not restore.
TEST_F(FixtureTest, BadFixtureLeavesEverythingAsItWas) {
  std::string error;
  ASSERT_TRUE(kxhost::LoadFixtureText(R"({"clients": [{"familyId": 1, "clientId": 1}]})", &error)) << error;
  const std::string image = DatabaseImage();
  const std::string setupFile = kx::platform::ReadFile(Folder() + "kxsetup.gbl");
  const std::string conf = kx::platform::ReadFile(Folder() + "kxwefile.conf");

  // Each one fails after earlier parts of it were applied; the error names the place.
  const char* const before = R"("setup": {"userCode": "BAD"}, "settings": {"ExchangePauseMs": 5},
      "config": {"EfileTestMode": true}, "efileSetup": [{"record": 0, "prepNumber": "BAD"}],
      "clients": [{"familyId": 2, "clientId": 2, "keywords": [[10, "v"]]},)";
  // The shared prefix ends inside the clients array, after client 2/2, so a client added by a case
  // has index 1 in the error's path. The expected text is searched for anywhere in the message and
  // may be only its beginning.
  struct Case {
    std::string json;
    const char* where;
  } cases[] = {
      {"{" + std::string(before) + R"({"familyId": 1, "clientId": 1}]})", "clients[1]"},
      {"{" + std::string(before) + R"({"familyId": 3, "clientId": 3, "keywords": [[10]]}]})", "clients[1].keywords[0]"},
      {"{" + std::string(before) + R"({"familyId": 3, "clientId": 3, "keywords": {"12abc": "v"}}]})",
       "clients[1].keywords.12abc"},
      {"{" + std::string(before) + R"({"familyId": 3, "clientId": 3, "records": [{"record": 22, "text": "x"}]}]})",
       "clients[1].records[0].record"},
      {"{" + std::string(before) + R"({"familyId": 3, "clientId": 3, "records": [{"record": 5, "hex": "abc"}]}]})",
       "clients[1].records[0].hex"},
      {"{" + std::string(before) +
           R"({"familyId": 3, "clientId": 3, "groups": [{"group": 1, "row": 1, "keywords": [{"group": 2, "row": 1}]}]}]})",
       "clients[1].groups[0].keywords[0]"},
      {"{" + std::string(before) + R"({"familyId": 3, "clientId": 3, "nickname": "x"}]})", "clients[1].nickname"},
      {"{" + std::string(before) + R"({"familyId": "3", "clientId": 3}]})", "clients[1].familyId"},
      {"{" + std::string(before) + R"({"familyId": 3, "clientId": 3}], "noSuchSection": {}})", "noSuchSection"},
      {R"({"setup": {"language": "G"}})", "setup.language"},
      {R"({"setup": {"userCode": "TOOLONG"}})", "setup.userCode"},
      {R"({"efileSetup": [{"record": 2}]})", "efileSetup[0].record"},
      {R"({"settings": {"Bad Key": "v"}})", "settings.Bad Key"},
      {R"({"settings": {"Key": "two\nlines"}})", "settings.Key"},
      {R"({"clients": [{"familyId": 4, "clientId": 4}], )", "not valid JSON"},
      {R"({"setup": {"taxYear": 1e999}})", "not valid JSON"},
      {R"([1, 2])", "expected an object"},
      // A name with a control character is shown escaped, never cut short at a zero byte.
      {R"({"\u0000#": {}})", R"("\u0000#": unknown section)"},
      {R"({"clients": [{"familyId": 3, "clientId": 3, "a\nb": 1}]})", R"(clients[0]."a\nb": unknown member)"},
      // A text the host's code page cannot hold, wherever it is, fails the whole fixture at its place.
      {"{" + std::string(before) + R"({"familyId": 3, "clientId": 3, "firstName": "Li \u4e2d"}]})",
       "clients[1].firstName: the character U+4E2D at byte 3 cannot be held in Windows-1252"},
      {"{" + std::string(before) + R"({"familyId": 3, "clientId": 3, "keywords": [[10, "\u20ac \u0081"]]}]})",
       "clients[1].keywords[0][1]: the character U+0081"},
      {"{" + std::string(before) +
           R"({"familyId": 3, "clientId": 3, "printQueue": [{"file": "f", "item": "I", "xml": "<a>\ud83d\ude00</a>"}]}]})",
       "clients[1].printQueue[0].xml: the character U+1F600"},
      {R"({"setup": {"userCode": "\u4e2d"}})", "setup.userCode: the character U+4E2D"},
      {R"({"efileSetup": [{"record": 0, "prepNumber": "P\u0100"}]})", "efileSetup[0].prepNumber: the character U+0100"},
      {R"({"mapping": {"kx1wef24": {"EfileHeader": "\u4e2d"}}})", "mapping.kx1wef24.EfileHeader: the character U+4E2D"},
      {R"({"config": {"K\u4e2d": "v"}})", "the name: the character U+4E2D"},
  };
  // Nothing is reset between cases, since each must leave the folder unchanged. If one leaves
  // something behind, later cases may fail as well, so look at the first failure.
  for (const auto& c : cases) {
    // Without this, a case that failed without a message could be matched against the message of
    // the case before.
    error.clear();
    EXPECT_FALSE(kxhost::LoadFixtureText(c.json, &error)) << c.json;
    EXPECT_NE(error.find(c.where), std::string::npos) << error;
    EXPECT_EQ(DatabaseImage(), image) << c.where;
    EXPECT_EQ(kx::platform::ReadFile(Folder() + "kxsetup.gbl"), setupFile) << c.where;
    EXPECT_EQ(kx::platform::ReadFile(Folder() + "kxwefile.conf"), conf) << c.where;
  }
}

// What enters through a fixture is stored in the host's code page, and widths count its characters.
TEST_F(FixtureTest, TextsAreStoredInTheHostsCodePage) {
  // The fixture's JSON escapes are Unicode, while the expected strings below are single bytes of
  // Windows-1252. The long familyName takes twice as many bytes in UTF-8 as in the code page, so
  // it tells a width counted in characters from one counted in UTF-8 bytes.
  std::string error;
  ASSERT_TRUE(kxhost::LoadFixtureText(R"({"clients": [{"familyId": 5, "clientId": 5, "firstName": "H\u00e9l\u00e8ne",
      "keywords": [[400, "\u0152uvre d\u2019art \u20ac"]],
      "printQueue": [{"file": "kx1wef24", "item": "T1", "xml": "<N>C\u00f4t\u00e9 &amp; \u0153 &lt;</N>"}],
      "printQueueData": {"familyName": "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}}]})",
                                      &error))
      << error;
  EXPECT_EQ(ReadFirst(5, 5, 105), "H\xE9l\xE8ne");
  // The literal is split after \x92 because a hex escape takes in every hex digit that follows,
  // and the "a" of "art" is one.
  EXPECT_EQ(ReadFirst(5, 5, 400), "\x8Cuvre d\x92" "art \x80");
  kxhost::Statement q(kxhost::CurrentDatabase(), "SELECT text FROM print_queue_items WHERE client_id = 5");
  ASSERT_TRUE(q.Step());
  // Only the letters are converted on the way in; the entities in the XML are stored as they were
  // written.
  EXPECT_EQ(q.ColumnText(0), "<N>C\xF4t\xE9 &amp; \x9C &lt;</N>");
  // The generator hands it out as the suite's does: ASCII, with numeric character references.
  std::string generated;
  int pqError = 0;
  // The generator delivers its text through a callback, and the first argument comes back as the
  // callback's target. The lambda captures nothing, so it can be passed as a plain function
  // pointer.
  GenXmlFromPrintQueue(
      &generated, [](void* target, const char* text) { *static_cast<std::string*>(target) += text; }, 5, 5, 0, 2024,
      "kx1wef24", "T1", nullptr, &pqError);
  // References carry Unicode numbers, not code page bytes: the stored byte \x9C is U+0153 and
  // comes out as 339, not 156. The named entities become numeric too, &amp; as 38 and &lt; as 60.
  EXPECT_EQ(generated, "<N>C&#244;t&#233; &#38; &#339; &#60;</N>");
}

// Chooses what TestSection answers. The handlers are plain functions, so the test steers them and
// sees their arguments through these two globals.
bool g_sectionSucceeds = true;
std::string g_sectionSeen;

// Writes its row before it reports success or failure, so that a refusal leaves something for the
// fixture's rollback to undo.
bool TestSection(const std::string& json, const std::string& path, std::string* error) {
  g_sectionSeen = path + "=" + json;
  kxhost::Statement(kxhost::CurrentDatabase(), "INSERT INTO config (key, value) VALUES ('FromSection', ?1)")
      .Bind(1, json)
      .Run();
  if (!g_sectionSucceeds) *error = "refused by the section";
  return g_sectionSucceeds;
}

// The handler for a section inside a client also receives the family and client numbers, which are
// recorded ahead of the path.
bool TestClientSection(long family, long client, const std::string& json, const std::string& path, std::string*) {
  g_sectionSeen = std::to_string(family) + "/" + std::to_string(client) + " " + path + "=" + json;
  return true;
}

// Registration is refused for a name already registered and for the built-in names, both at the
// top level and inside a client.
TEST_F(FixtureTest, RegisteredSectionsRunInTheFixturesTransaction) {
  EXPECT_TRUE(kxhost::RegisterFixtureSection("testSection", TestSection));
  EXPECT_FALSE(kxhost::RegisterFixtureSection("testSection", TestSection));
  EXPECT_FALSE(kxhost::RegisterFixtureSection("clients", TestSection));
  EXPECT_TRUE(kxhost::RegisterClientFixtureSection("testSummary", TestClientSection));
  EXPECT_FALSE(kxhost::RegisterClientFixtureSection("keywords", TestClientSection));

  std::string error;
  g_sectionSucceeds = false;
  // The client itself is valid, so only the section's refusal can keep it out. Both the client and
  // the row that the section wrote must be gone afterwards.
  EXPECT_FALSE(kxhost::LoadFixtureText(R"({"clients": [{"familyId": 1, "clientId": 1}], "testSection": [1]})", &error));
  EXPECT_NE(error.find("refused by the section"), std::string::npos) << error;
  EXPECT_FALSE(kxhost::ClientExists(1, 1));
  EXPECT_EQ(DatabaseImage().find("FromSection"), std::string::npos);

  g_sectionSucceeds = true;
  ASSERT_TRUE(kxhost::LoadFixtureText(R"({"testSection": [1]})", &error)) << error;
  EXPECT_EQ(g_sectionSeen, "testSection=[1]");
  EXPECT_NE(DatabaseImage().find("FromSection:[1]"), std::string::npos);
  ASSERT_TRUE(kxhost::LoadFixtureText(R"({"clients": [{"familyId": 2, "clientId": 3, "testSummary": {"a": 1}}]})",
                                      &error))
      << error;
  // The path says which client the section belongs to. The JSON arrives without the space that the
  // fixture has after the colon, so a handler must not expect the source text character for
  // character.
  EXPECT_EQ(g_sectionSeen, "2/3 clients[0].testSummary={\"a\":1}");
}

// Errors from a file begin with the file's name, followed by the same place and reason that a
// fixture text gives.
TEST_F(FixtureTest, FixtureFiles) {
  std::string error;
  EXPECT_FALSE(kxhost::LoadFixtureFile(Folder() + "missing.json", &error));
  EXPECT_NE(error.find("missing.json"), std::string::npos);
  kx::platform::WriteFileAtomic(Folder() + "f.json", R"({"clients": [{"familyId": 1, "clientId": 2}], "x": 1})");
  EXPECT_FALSE(kxhost::LoadFixtureFile(Folder() + "f.json", &error));
  EXPECT_NE(error.find("f.json: x: unknown section"), std::string::npos) << error;
  kx::platform::WriteFileAtomic(Folder() + "f.json", R"({"clients": [{"familyId": 1, "clientId": 2}]})");
  // Loading client 1/2 succeeds although the rejected file named it too. Had that attempt left the
  // client behind, this one would fail as a duplicate.
  ASSERT_TRUE(kxhost::LoadFixtureFile(Folder() + "f.json", &error)) << error;
  EXPECT_TRUE(kxhost::ClientExists(1, 2));

  // The fixture file stays on disk and is valid, so the refusal below can only come from the
  // folder being closed.
  kxhost::CloseDataFolder();
  EXPECT_FALSE(kxhost::LoadFixtureFile(Folder() + "f.json", &error));
  EXPECT_NE(error.find("no data folder"), std::string::npos) << error;
}

// A fixture file is read twice rather than held: its sections still apply in their fixed order, and
// a fault anywhere in the text, after any number of clients, writes nothing.
TEST_F(FixtureTest, AFixtureFileAppliesWholeWhateverTheOrderOfItsSections) {
  // Builds fifty clients, each in its own family: family 1 with client 101 and name N1, up to
  // family 50 with client 150 and name N50.
  std::string clients;
  for (int c = 1; c <= 50; ++c)
    clients += std::string(c > 1 ? "," : "") + R"({"familyId": )" + std::to_string(c) + R"(, "clientId": )" +
               std::to_string(100 + c) + R"(, "lastName": "N)" + std::to_string(c) + R"("})";
  const std::string image = DatabaseImage();
  std::string error;
  // The text breaks off within the year, after fifty complete clients, so the fault comes as late
  // as it can.
  kx::platform::WriteFileAtomic(Folder() + "f.json", R"({"clients": [)" + clients + R"(], "setup": {"taxYear": 20)");
  EXPECT_FALSE(kxhost::LoadFixtureFile(Folder() + "f.json", &error));
  EXPECT_NE(error.find("not valid JSON"), std::string::npos) << error;
  EXPECT_EQ(DatabaseImage(), image);

  // This text is valid JSON. Its fifty-first client, index 50, repeats 1/101 from the start of the
  // same file, so the duplicate is met only once the others have been taken in.
  kx::platform::WriteFileAtomic(Folder() + "f.json", R"({"clients": [)" + clients +
                                                         R"(, {"familyId": 1, "clientId": 101}], "setup": {"taxYear": 2021}})");
  EXPECT_FALSE(kxhost::LoadFixtureFile(Folder() + "f.json", &error));
  EXPECT_NE(error.find("clients[50]"), std::string::npos) << error;
  EXPECT_EQ(DatabaseImage(), image);

  // The setup after the clients still gives them their year.
  kx::platform::WriteFileAtomic(Folder() + "f.json", R"({"clients": [)" + clients + R"(], "setup": {"taxYear": 2021}})");
  ASSERT_TRUE(kxhost::LoadFixtureFile(Folder() + "f.json", &error)) << error;
  const auto all = kxhost::ListClients();
  // Exactly fifty also confirms that the two failed loads left no clients behind.
  ASSERT_EQ(all.size(), 50u);
  for (const auto& c : all) EXPECT_EQ(c.taxYear, 2021) << c.clientId;
  EXPECT_EQ(all.back().lastName, "N50");
}

}  // namespace
