#include <string>

#include <gtest/gtest.h>

#include "federal/cra_return.h"
#include "platform/xml.h"

namespace {

TEST(CraRequest, CredentialsWithXmlMetacharactersKeepTheEnvelopeWellFormed) {
  kx::CraReturnRequest request;
  request.kind = 1;
  request.programYear = 2013;
  request.document = "<T619/>";
  request.preparerNumber = "K<1>";
  request.preparerPassword = "a&b</wsse:Password>c";
  const std::string text = kx::BuildCraReturnRequest(request);
  EXPECT_NE(text.find("<wsse:Password>a&amp;b&lt;/wsse:Password&gt;c</wsse:Password>"), std::string::npos) << text;

  kx::platform::XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml(text)) << doc.ParseError();
  const auto passwords = doc.GetElementsByTagName("wsse:Password");
  ASSERT_EQ(passwords.size(), 1u);
  EXPECT_EQ(passwords[0].Text(), request.preparerPassword);
  EXPECT_EQ(doc.GetElementsByTagName("wsse:Username")[0].Text(), request.preparerNumber);
}

}  // namespace
