/*
 * Pins down how XML is read into documents and nodes, and how it is written and escaped. Text is
 * loaded into a document, nodes are reached from it by walking or by full tag name, and a step
 * past the end gives a null node that can be tested but not used. A failed load returns false and
 * empties the document, while misuse of a null node or of the writer throws a ComError. Several
 * writer and escaping tests load their own output again to show that values survive the trip.
 */
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/xml.h"
#include "support/temp_folder.h"

namespace kx::platform {
namespace {

// The loop relies on a null node converting to false, which is what NextSibling gives after the
// last child. Comments, text and CDATA sections are listed as well as elements.
std::vector<std::string> ChildNames(const XmlNode& parent) {
  std::vector<std::string> names;
  for (XmlNode n = parent.FirstChild(); n; n = n.NextSibling()) names.push_back(n.NodeName());
  return names;
}

TEST(XmlDocumentTest, DeclarationIsTheFirstChild) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<root/>"));
  XmlNode first = doc.FirstChild();
  EXPECT_EQ(first.NodeName(), "xml");
  EXPECT_FALSE(first.IsElement());
  // The declaration's text is its attributes exactly as written, without the surrounding marks or
  // the name.
  EXPECT_EQ(first.Text(), "version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"");
  EXPECT_EQ(first.NextSibling().NodeName(), "root");
  EXPECT_EQ(doc.DocumentElement().NodeName(), "root");
  EXPECT_EQ(doc.AsNode().NodeName(), "#document");
  // The root element's parent is the document node, so going up and down again arrives at the
  // declaration, not at the root.
  EXPECT_TRUE(doc.DocumentElement().ParentNode().FirstChild().NodeName() == "xml");

  // Loading again replaces the earlier content, and without a declaration the root itself is the
  // first child.
  ASSERT_TRUE(doc.LoadXml("<root/>"));
  EXPECT_EQ(doc.FirstChild().NodeName(), "root");
}

TEST(XmlDocumentTest, NodeKindsTextAndWhitespace) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<a>\n  <b>one<c>two</c><![CDATA[<three> & ]]></b>\n  <!-- note -->\n  <d>  four  </d>\r\n"
                          "<e/></a>"));
  XmlNode a = doc.DocumentElement();
  // Whitespace-only text between elements is gone; the comment stays.
  EXPECT_EQ(ChildNames(a), (std::vector<std::string>{"b", "#comment", "d", "e"}));
  XmlNode b = a.FirstChild();
  // The text before <c> and the CDATA section after it remain separate nodes, so a caller that
  // reads only the first child would get "one" and miss the rest.
  EXPECT_EQ(ChildNames(b), (std::vector<std::string>{"#text", "c", "#cdata-section"}));
  EXPECT_EQ(b.FirstChild().Text(), "one");
  EXPECT_EQ(b.FirstChild().NextSibling().NextSibling().Text(), "<three> & ");
  // The pieces are joined in document order with nothing between them: "one", "two" and "<three> &
  // ".
  EXPECT_EQ(b.Text(), "onetwo<three> & ");
  // Text of descendants, comments excluded; blanks inside real text are kept.
  EXPECT_EQ(a.Text(), "onetwo<three> &   four  ");
  EXPECT_EQ(doc.AsNode().Text(), a.Text());
  EXPECT_EQ(a.FirstChild().NextSibling().Text(), " note ");
  EXPECT_TRUE(a.FirstChild().FirstChild().NextSibling().IsElement());
}

TEST(XmlDocumentTest, ElementsByFullNameInDocumentOrder) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml(
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<soapenv:Body><soapenv:Fault><faultcode>s:Client</faultcode><faultstring>bad</faultstring>"
      "<detail><Fault>inner</Fault><soapenv:Fault>nested</soapenv:Fault></detail></soapenv:Fault>"
      "</soapenv:Body></soapenv:Envelope>"));
  // Names are compared with their prefix and with case, and a match nested inside another match is
  // listed too, after the outer one. That gives two for "soapenv:Fault", one for the bare "Fault"
  // and none for "fault".
  auto faults = doc.GetElementsByTagName("soapenv:Fault");
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].FirstChild().NodeName(), "faultcode");
  EXPECT_EQ(faults[1].Text(), "nested");
  EXPECT_EQ(doc.GetElementsByTagName("Fault").size(), 1u);
  EXPECT_EQ(doc.GetElementsByTagName("fault").size(), 0u);
  EXPECT_EQ(doc.GetElementsByTagName("soapenv:Envelope").size(), 1u);
  // From a node: its descendants only.
  EXPECT_EQ(faults[0].GetElementsByTagName("soapenv:Fault").size(), 1u);
  // A namespace declaration is readable like an ordinary attribute under its full name, and an
  // absent attribute gives an empty string rather than an error.
  EXPECT_EQ(doc.DocumentElement().Attribute("xmlns:soapenv"), "http://schemas.xmlsoap.org/soap/envelope/");
  EXPECT_EQ(doc.DocumentElement().Attribute("missing"), "");
  EXPECT_EQ(doc.GetElementsByTagName("faultstring")[0].Xml(), "<faultstring>bad</faultstring>");
}

TEST(XmlDocumentTest, NullNodeThrowsPointerError) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<a><b/></a>"));
  // <b/> has no children, so this second step down yields the null node that the cases below
  // share.
  XmlNode missing = doc.DocumentElement().FirstChild().FirstChild();
  ASSERT_TRUE(missing.IsNull());
  EXPECT_TRUE(doc.DocumentElement().FirstChild().NextSibling().IsNull());
  EXPECT_TRUE(doc.AsNode().ParentNode().IsNull());

  // Each entry wraps one call so that the same check runs on all of them. The last uses a
  // default-made node, which never belonged to a document, and expects the same error.
  const std::vector<std::pair<const char*, std::function<void()>>> uses = {
      {"NodeName", [&] { missing.NodeName(); }},
      {"Text", [&] { missing.Text(); }},
      {"IsElement", [&] { missing.IsElement(); }},
      {"FirstChild", [&] { missing.FirstChild(); }},
      {"NextSibling", [&] { missing.NextSibling(); }},
      {"ParentNode", [&] { missing.ParentNode(); }},
      {"Attribute", [&] { missing.Attribute("x"); }},
      {"GetElementsByTagName", [&] { missing.GetElementsByTagName("b"); }},
      {"Xml", [&] { missing.Xml(); }},
      {"default node", [] { XmlNode().Text(); }},
  };
  for (const auto& [name, use] : uses) {
    try {
      use();
      // Reached only when the call did not throw. ADD_FAILURE lets the loop go on, so one run
      // reports each call that misbehaves.
      ADD_FAILURE() << name << " did not throw";
    } catch (const ComError& e) {
      EXPECT_EQ(e.Error(), E_POINTER_HR) << name;
    }
  }
}

TEST(XmlDocumentTest, MalformedTextIsAFalseLoadAndAnEmptyDocument) {
  // The last entry needs its explicit length of 8 (3 + 1 + 4 bytes): built from a plain C string
  // it would stop at the zero byte and merely repeat the "<a>" case.
  const std::vector<std::string> bad = {
      "",         "not xml", "<a>",          "<a></b>", "<a><b></a></b>", "<a/><b/>",
      "text<a/>", "<a/>text", "<a/><?xml version=\"1.0\"?>", "<?xml version=\"1.0\"?>", "<a x=1/>", "<a x='1' x='2'/>", "response was not xml",
      std::string("<a>\0</a>", 8),
  };
  for (const std::string& text : bad) {
    XmlDocument doc;
    // A good document is loaded first so that anything left over from it after the failed load
    // would show up in the checks below.
    ASSERT_TRUE(doc.LoadXml("<previous/>"));
    EXPECT_FALSE(doc.LoadXml(text)) << text;
    EXPECT_FALSE(doc.ParseError().empty()) << text;
    EXPECT_TRUE(doc.DocumentElement().IsNull()) << text;
    EXPECT_TRUE(doc.FirstChild().IsNull()) << text;
    EXPECT_TRUE(doc.GetElementsByTagName("previous").empty()) << text;
  }
}

TEST(XmlDocumentTest, EntitiesAreNeverResolved) {
  kxtest::TempFolder folder;
  std::ofstream(folder.File("secret.txt")) << "SECRET-CONTENT";
  XmlDocument doc;
  std::string text = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY ext SYSTEM \"file://" + folder.File("secret.txt") +
                     "\"><!ENTITY e \"expanded\">]><a>&ext;&e;&amp;</a>";
  // Refusing the text and loading it are both acceptable. If it loads, neither the content of the
  // external file nor the replacement text of the internal entity may appear in the value.
  if (doc.LoadXml(text)) {
    std::string value = doc.DocumentElement().Text();
    EXPECT_EQ(value.find("SECRET"), std::string::npos);
    EXPECT_EQ(value.find("expanded"), std::string::npos);
  }
}

TEST(XmlDocumentTest, DeclaredLatin1AnswerGivesUtf8Text) {
  XmlDocument doc;
  // The literal is split after \xE9 because a hex escape takes in as many hex digits as follow,
  // and b, e and c are hex digits. The single Latin-1 byte E9 must come out as the UTF-8 pair C3
  // A9.
  ASSERT_TRUE(doc.LoadXml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><m>Qu\xE9" "bec</m>"));
  EXPECT_EQ(doc.DocumentElement().Text(), "Qu\xC3\xA9" "bec");
  ASSERT_TRUE(doc.LoadXml("<m>Qu\xC3\xA9" "bec</m>"));
  EXPECT_EQ(doc.DocumentElement().Text(), "Qu\xC3\xA9" "bec");
}

TEST(XmlDocumentTest, LoadsFiles) {
  kxtest::TempFolder folder;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is loaded.
  std::ofstream(folder.File("ok.xml")) << "<?xml version=\"1.0\"?>\n<ack><code>0</code></ack>\n";
  std::ofstream(folder.File("bad.xml")) << "<ack>";
  XmlDocument doc;
  EXPECT_TRUE(doc.Load(folder.File("ok.xml")));
  EXPECT_EQ(doc.GetElementsByTagName("code")[0].Text(), "0");
  EXPECT_FALSE(doc.Load(folder.File("bad.xml")));
  EXPECT_FALSE(doc.Load(folder.File("missing.xml")));
  // ok.xml had loaded well earlier, so an empty document here shows that the failed loads
  // discarded it.
  EXPECT_FALSE(doc.ParseError().empty());
  EXPECT_TRUE(doc.DocumentElement().IsNull());
  EXPECT_FALSE(doc.Load(folder.Path()));  // a folder is not a document
}

TEST(XmlWriterTest, WritesEscapedCompactText) {
  XmlWriter writer;
  // CreateElement returns a handle that later calls take as parent or target; a call without a
  // parent makes the root.
  auto root = writer.CreateElement("soap-env:Envelope");
  writer.SetAttribute(root, "xmlns:soap-env", "urn:a&b");
  auto body = writer.CreateElement("Body", root);
  auto item = writer.CreateElement("Item", body);
  writer.SetAttribute(item, "q", "say \"<hi>\" & 'bye'");
  // The second SetText replaces "old" instead of adding to it.
  writer.SetText(item, "old");
  writer.SetText(item, "1 < 2 & 3 > 2");
  writer.CreateElement("Empty", body);
  // Attribute values and text are escaped differently: in the attribute the double quotes become
  // references and > stays as it is, while in text > becomes &gt;. Single quotes are left alone
  // because attributes are written in double quotes.
  const std::string expected =
      "<soap-env:Envelope xmlns:soap-env=\"urn:a&amp;b\"><Body><Item q=\"say &quot;&lt;hi>&quot; &amp; 'bye'\">"
      "1 &lt; 2 &amp; 3 &gt; 2</Item><Empty/></Body></soap-env:Envelope>";
  EXPECT_EQ(writer.ToText(), expected);
  EXPECT_EQ(writer.ToText(true), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + expected);

  // What was written reads back as the same values.
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml(writer.ToText(true)));
  auto items = doc.GetElementsByTagName("Item");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Attribute("q"), "say \"<hi>\" & 'bye'");
  EXPECT_EQ(items[0].Text(), "1 < 2 & 3 > 2");
}

TEST(XmlWriterTest, RejectsWhatCannotBeWritten) {
  XmlWriter writer;
  auto root = writer.CreateElement("r");
  // A document can have one root, a handle must come from this writer, and names must follow XML's
  // rules. Breaking any of these is reported as an invalid argument at the call, not later in
  // ToText.
  const std::vector<std::pair<const char*, std::function<void()>>> misuses = {
      {"second root", [&] { writer.CreateElement("again"); }},
      {"unknown parent", [&] { writer.CreateElement("c", 99); }},
      {"name with blank", [&] { writer.CreateElement("a b", root); }},
      {"name starting with a digit", [&] { writer.CreateElement("1a", root); }},
      {"attribute name with quote", [&] { writer.SetAttribute(root, "x\"", "v"); }},
      {"text on no element", [&] { writer.SetText(0, "t"); }},
  };
  for (const auto& [name, misuse] : misuses) {
    try {
      misuse();
      ADD_FAILURE() << name << " was accepted";
    } catch (const ComError& e) {
      EXPECT_EQ(e.Error(), E_INVALIDARG_HR) << name;
    }
  }
  // The rejected calls left no trace, so a caller may catch the error and go on with the same
  // writer.
  EXPECT_EQ(writer.ToText(), "<r/>");
}

TEST(EscapeXml, ReservedCharactersBecomeReferencesAndReadBack) {
  // Unlike the writer, EscapeXml replaces all five reserved characters, so its result fits in text
  // and in attributes with either kind of quote. Bytes outside ASCII pass through unchanged.
  const std::string text = "a&b<c>d\"e'f \xC3\xA9";
  EXPECT_EQ(EscapeXml(text), "a&amp;b&lt;c&gt;d&quot;e&apos;f \xC3\xA9");
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<r a=\"" + EscapeXml(text) + "\">" + EscapeXml(text) + "</r>"));
  EXPECT_EQ(doc.DocumentElement().Text(), text);
  EXPECT_EQ(doc.DocumentElement().Attribute("a"), text);
}

}  // namespace
}  // namespace kx::platform
