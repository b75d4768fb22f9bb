#include <string>

#include <gtest/gtest.h>

#include "federal/cra_return.h"
#include "platform/xml.h"

namespace {

// Every value the envelope places in XML text (credentials, and for the consent forms the vendor
// credential of the mapping file) reads back as given, whatever XML metacharacters it holds.
TEST(CraRequest, ValuesWithXmlMetacharactersKeepTheEnvelopeWellFormed) {
  struct Case {
    int kind;
    int year;
  };
  for (const Case c : {Case{1, 2013}, Case{22, 2024}, Case{23, 2024}}) {
    SCOPED_TRACE(c.kind);
    kx::CraReturnRequest request;
    request.kind = c.kind;
    request.programYear = c.year;
    request.document = "<T619/>";
    request.preparerNumber = "K<1>";
    request.preparerPassword = "a&b</wsse:Password>c";
    request.softwareId = "SW&1";
    request.revisionDate = "<2024>";
    const std::string text = kx::BuildCraReturnRequest(request);
    EXPECT_NE(text.find("<wsse:Password>a&amp;b&lt;/wsse:Password&gt;c</wsse:Password>"), std::string::npos) << text;

    kx::platform::XmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(text)) << doc.ParseError();
    const auto passwords = doc.GetElementsByTagName("wsse:Password");
    ASSERT_EQ(passwords.size(), 1u);
    EXPECT_EQ(passwords[0].Text(), request.preparerPassword);
    EXPECT_EQ(doc.GetElementsByTagName("wsse:Username")[0].Text(), request.preparerNumber);
    const auto software = doc.GetElementsByTagName("xskl:softwareID");
    const auto revision = doc.GetElementsByTagName("xskl:softwareRevisionDate");
    ASSERT_EQ(software.size(), c.kind == 1 ? 0u : 1u);
    if (c.kind == 1) continue;
    EXPECT_EQ(software[0].Text(), "SW&1");
    EXPECT_EQ(revision[0].Text(), "<2024>");
  }
}

}  // namespace
