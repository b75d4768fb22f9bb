/*
 * Exports the queued print items of a fixture client through ExportSinglePDF and checks the
 * outcome from outside: by return code, by the files on disk and by the text pdftotext gets back.
 * SetUp queues two items for family 9, client 9, and both tests work from that queue. The text
 * checks need the external tool and are skipped without it, after the checks on the file itself
 * have run.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "host/export_pdf.h"
#include "host_fixture.h"
#include "platform/files.h"
#include "platform/spawn.h"

namespace hosttest {
namespace {

class ExportPdfTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    std::string long_line(300, 'x');
    std::string error;
    // The first item gives its XML as an array of two pieces that are well formed only when
    // joined, since CO17 opens in one and closes in the other; the second item gives a single
    // string.
    ASSERT_TRUE(kxhost::LoadFixtureText(R"({"clients": [{"familyId": 9, "clientId": 9, "programKind": 2,
        "lastName": "Érable Inc",
        "printQueue": [{"file": "kx2weq24", "item": "CO17",
                        "xml": ["<CO17><Entreprise><Nom>Érable Inc</Nom><NEQ>1234567890</NEQ></Entreprise>",
                                "<Ligne id=\"1\">150000</Ligne><Note>)" + long_line + R"(</Note></CO17>"]},
                       {"file": "kx2weq24", "item": "CO17A", "xml": "<Annexe><Montant>42</Montant></Annexe>"}]}]})",
                                        &error))
        << error;
  }

  // The text a PDF reader extracts; empty when pdftotext is not installed.
  std::string Extract(const std::string& pdf) {
    const std::string text = Folder() + "extracted.txt";
    const kx::platform::SpawnResult r = kx::platform::SpawnAndWait({"pdftotext", "-layout", pdf, text});
    if (!r.started || r.exitCode != 0) return std::string();
    return kx::platform::ReadFile(text);
  }
};

TEST_F(ExportPdfTest, WritesAPdfWhoseTextCanBeExtracted) {
  const std::string path = Folder() + "9co17.pdf";
  ASSERT_EQ(ExportSinglePDF({9, 9, 0}, path.c_str(), "CO17, CO17A", 'F', false, "", ""), KXP_OK);
  const std::string bytes = kx::platform::ReadFile(path);
  ASSERT_EQ(bytes.rfind("%PDF-", 0), 0u);
  EXPECT_FALSE(kx::platform::FileExists(path + ".partial"));
  const std::string text = Extract(path);
  if (text.empty()) GTEST_SKIP() << "pdftotext is not installed";
  // An element's name becomes the label of its text, so <NEQ>1234567890</NEQ> is expected as "NEQ:
  // 1234567890".
  for (const char* expected : {"Formulaire CO17, CO17A", "Nom: Érable Inc", "NEQ: 1234567890", "Ligne: 150000",
                               "Montant: 42", "CO17A"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // The long line goes on over several lines rather than off the page.
  EXPECT_NE(text.find(std::string(90, 'x')), std::string::npos);
}

TEST_F(ExportPdfTest, FailuresLeaveNoFile) {
  const std::string path = Folder() + "none.pdf";
  // CO17ANNEX begins like the queued CO17A, so matching only the start of a name would render
  // something here.
  EXPECT_EQ(ExportSinglePDF({9, 9, 0}, path.c_str(), "CO17ANNEX", 'F', false, "", ""), KXP_NOTHING_TO_RENDER);
  EXPECT_EQ(ExportSinglePDF({8, 8, 0}, path.c_str(), "CO17", 'F', false, "", ""), KXP_NOTHING_TO_RENDER);
  EXPECT_FALSE(kx::platform::FileExists(path));
  const std::string unwritable = Folder() + "missing-folder/x.pdf";
  // The client and item are the ones that are queued, so the missing folder is what makes this
  // call fail.
  EXPECT_EQ(ExportSinglePDF({9, 9, 0}, unwritable.c_str(), "CO17", 'E', false, "", ""), KXP_WRITE_FAILED);
  EXPECT_FALSE(kx::platform::FileExists(unwritable));
  EXPECT_EQ(ExportSinglePDF({9, 9, 0}, nullptr, "CO17", 'E', false, "", ""), KXP_BAD_ARGUMENT);
}

}  // namespace
}  // namespace hosttest
