// The federal sandbox fixture with the Quebec services' answers installed, the Quebec mapping file
// pointing at them and a client whose print queue yields a TP-1 return.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client_view.h"

#include "federal/federal_fixture.h"
#include "sandbox/quebec_answers.h"

namespace quebectest {

// The values of a plain keyword (not a group's row) of a client, in order.
inline std::vector<std::string> KeywordValues(long family, long client, int keyword) {
  std::vector<std::string> values;
  for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(family, client))
    if (e.keyword == keyword && !e.isGroupOccurrence) values.push_back(e.value);
  return values;
}

class QuebecFixture : public federaltest::SandboxFixture {
 protected:
  void SetUp() override {
    federaltest::SandboxFixture::SetUp();
    if (HasFatalFailure()) return;
    kxsandbox::quebec::InstallQuebecAnswers(sandbox_);
    const std::string base = "https://" + sandbox_.HostPort();
    ASSERT_TRUE(Load(R"({"mapping": {"kx1weq24": {"MapList": "{TP}</Declaration>",
        "TP1_NameSpace": "http://ted.example/ns", "TP1_SOAPACTION": "http://ted.example/Transmettre",
        "TP1_Prod": ")" + base + kxsandbox::quebec::kTp1Path + R"(", "TP1_Test": ")" + base +
                     kxsandbox::quebec::kTp1Path + R"(?test",
        "IdPartenaire_Prod": "PART-P", "IdPartenaire_Test": "PART-T", "IdLogiciel_Prod": "LOG-P",
        "IdLogiciel_Test": "LOG-T", "TP1PJ_Prod": ")" + base + kxsandbox::quebec::kSupportingPath +
                     R"(", "TP1PJ_Test": ")" + base + kxsandbox::quebec::kSupportingPath + R"(?test",
        "MR69CodeCert_Prod": "CERT-P", "MR69CodeCert_Test": "CERT-T", "MR69URL_Prod": ")" + base +
                     kxsandbox::quebec::kMandatePath + R"(", "MR69URL_Test": ")" + base +
                     kxsandbox::quebec::kMandatePath + R"(?test"}},
      "clients": [{"familyId": 7, "clientId": 702, "printQueue": [{"file": "kx1weq24", "item": "TP",
          "xml": "<NoPrep>Q77</NoPrep><TP2>Ren&#233; &amp; fils</TP2><TP1>Roy</TP1>"}]}]})"));
    kx::Context().activeSetup = &kx::Context().provincialSetup;
  }

  // A file of `size` bytes in the temporary folder (sparse: the limits look at the size alone).
  std::string SparseFile(const std::string& name, long long size) {
    const std::string path = temp_.Path() + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  }

  static constexpr long kQuebecClient = 702;
};

}  // namespace quebectest
