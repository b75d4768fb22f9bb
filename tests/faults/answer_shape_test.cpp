// Every service that finds its answer inside the SOAP envelope, given its own accepted answer in the
// shapes a real service may send: a Header holding WS-Addressing elements and a timestamp, a Header
// after the Body or none, comments and whitespace between every node, another envelope prefix or
// none. Each shape must read as the plain answer does; the shapes a service has never read (the
// declaration it does not expect, an empty Body) still fail as before, and nothing is recorded then.
#include <cctype>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "autofill/afr.h"
#include "autofill/tdd.h"
#include "federal/cra_return.h"
#include "federal/t1013.h"
#include "provincial/quebec_co17.h"
#include "provincial/quebec_fixture.h"
#include "service_fixtures.h"
#include "provincial/quebec_mandate.h"
#include "provincial/quebec_supporting.h"
#include "provincial/quebec_tp1.h"
#include "sandbox/autofill_answers.h"
#include "sandbox/federal_filing_answers.h"
#include "sandbox/quebec_co17_answers.h"
#include "transport/soap_answer.h"

namespace faulttest {
namespace {

// Runs one call of each listed service against the sandbox while a body filter rewrites the SOAP
// answers on their way out, and compares the call's outcome with whether that shape is readable.
// Services() says how to prepare and make each call, kShapes says how to rewrite the answer, and
// Cases() pairs them into separate tests. The order inside a test matters: the fixture installs
// the normal answers, the service's setup fills the module context and the client, and the filter
// goes in just before the call. Setup hands what it prepared to the call through the fixture's
// public members. Reshape works by plain text search, and the last test pins its exact output.
constexpr const char* kNumber = "P1234";
constexpr const char* kPassword = "s3cret-PW";

// The defaults describe the answer as sent, so an entry names only what it changes. The name also
// becomes part of the test's name, so two shapes must still differ once everything but letters and
// digits is dropped.
struct Shape {
  const char* name;
  // Keep writes a Header only if the answer had one, while Before and After write one in any case,
  // empty if there was nothing to carry over.
  enum class Header { Keep, Before, After, None } header = Header::Keep;
  bool addressing = false;  // the Header holds a WS-Addressing Action, a message id and a timestamp
  bool comments = false;    // a comment between every two nodes, and inside the Body before the answer
  bool whitespace = false;  // blanks, tabs and line breaks between every two nodes
  // Null and "" are different requests: null keeps the service's own prefix, "" writes Envelope,
  // Header and Body without one.
  const char* prefix = nullptr;  // the envelope's prefix instead of the service's; "" for none
  bool flipDeclaration = false;  // the declaration the service does not expect (removed, or added)
  bool emptyBody = false;
};

// The entry "as sent" must stay first, because the test of the reshaping itself uses kShapes[0] as
// the shape that changes nothing.
const Shape kShapes[] = {
    {.name = "as sent"},
    {.name = "Header with addressing and a timestamp", .header = Shape::Header::Before, .addressing = true},
    {.name = "Header after the Body", .header = Shape::Header::After, .addressing = true},
    {.name = "no Header", .header = Shape::Header::None},
    {.name = "comments", .comments = true},
    {.name = "whitespace", .header = Shape::Header::Before, .whitespace = true},
    {.name = "prefix SOAP-ENV", .prefix = "SOAP-ENV"},
    {.name = "no prefix", .prefix = ""},
    {.name = "all of them", .header = Shape::Header::After, .addressing = true, .comments = true, .whitespace = true,
     .prefix = "e"},
    // These were never read and are not now.
    {.name = "the other declaration rule", .flipDeclaration = true},
    {.name = "empty Body", .comments = true, .emptyBody = true},
};

// Each element declares its own namespace prefix, so the text can be put into a Header whatever
// the envelope around it declares.
const char* const kAddressing =
    "<wsa:Action xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">urn:answer</wsa:Action>"
    "<wsa:MessageID xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">urn:uuid:1</wsa:MessageID>"
    "<wsu:Timestamp xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
    "<wsu:Created>2024-03-05T14:07:09Z</wsu:Created></wsu:Timestamp>";

// An element of the envelope: where its start tag begins and ends, its attributes and its content.
struct Part {
  bool found = false;
  std::string attributes;  // leading blank included
  std::string content;
};

// Finds the first element with this qualified name by text search, not by parsing; when there is
// none, the returned part has found set to false.
Part FindPart(const std::string& inner, const std::string& qualified) {
  Part part;
  std::size_t at = inner.find("<" + qualified);
  while (at != std::string::npos) {
    // The character after the name must end it, otherwise a search for "s:Body" would stop at an
    // element such as "s:BodyInfo".
    const char next = inner[at + 1 + qualified.size()];
    if (next == '>' || next == ' ' || next == '/') break;
    at = inner.find("<" + qualified, at + 1);
  }
  if (at == std::string::npos) return part;
  const std::size_t close = inner.find('>', at);
  part.found = true;
  std::string tag = inner.substr(at + 1 + qualified.size(), close - at - 1 - qualified.size());
  // A self-closing element has no end tag to look for: the slash is taken off the attributes and
  // the content stays empty.
  if (!tag.empty() && tag.back() == '/') {
    tag.pop_back();
    part.attributes = tag;
    return part;
  }
  part.attributes = tag;
  // The last end tag is taken, so an element of the same name nested in the content does not cut
  // it short.
  const std::size_t end = inner.rfind("</" + qualified + ">");
  part.content = inner.substr(close + 1, end - close - 1);
  return part;
}

// The answer in another shape; the service's own answer must be a SOAP envelope, maybe inside a
// multipart body.
std::string Reshape(const std::string& answer, const Shape& shape) {
  const std::string envelope = kx::CutSoapEnvelope(answer);
  // A body without an envelope goes through unchanged, so the filter can be applied to whatever
  // the sandbox sends.
  if (envelope.empty()) return answer;
  const std::size_t start = answer.find(envelope);
  // Holds what precedes the envelope: an XML declaration, or the boundary and part head of a
  // multipart body. It is not const because flipDeclaration edits it below.
  std::string before = answer.substr(0, start);
  const std::string after = answer.substr(start + envelope.size());

  // For "<soapenv:Envelope xmlns..." the name ends at index 17, which gives the qualified name
  // "soapenv:Envelope" and the prefix "soapenv". An envelope without a colon in its name has the
  // empty prefix.
  const std::size_t nameEnd = envelope.find_first_of(" />", 1);
  const std::string qualified = envelope.substr(1, nameEnd - 1);
  const std::size_t colon = qualified.find(':');
  const std::string prefix = colon == std::string::npos ? "" : qualified.substr(0, colon);
  const std::size_t tagEnd = envelope.find('>');
  const std::string attributes = envelope.substr(nameEnd, tagEnd - nameEnd);
  // Drops the start tag and an end tag of exactly the name plus three characters, 19 for
  // "</soapenv:Envelope>". This relies on the cut envelope ending right at that tag, with no blank
  // inside it.
  const std::string inner = envelope.substr(tagEnd + 1, envelope.size() - tagEnd - 1 - qualified.size() - 3);
  auto named = [](const std::string& p, const char* local) { return p.empty() ? std::string(local) : p + ":" + local; };
  const std::string nsAttribute = "xmlns" + (prefix.empty() ? std::string() : ":" + prefix) + "=\"";
  const std::size_t uriAt = attributes.find(nsAttribute);
  // The namespace is read from the envelope itself, so a renamed prefix stays bound to the same
  // SOAP version. The SOAP 1.1 address is used only when no matching declaration with double
  // quotes is found.
  const std::string uri = uriAt == std::string::npos
                              ? std::string("http://schemas.xmlsoap.org/soap/envelope/")
                              : attributes.substr(uriAt + nsAttribute.size(),
                                                  attributes.find('"', uriAt + nsAttribute.size()) - uriAt -
                                                      nsAttribute.size());
  const Part header = FindPart(inner, named(prefix, "Header"));
  const Part body = FindPart(inner, named(prefix, "Body"));
  // Without a Body there is nothing to rebuild around, so the answer is left as it was.
  if (!body.found) return answer;

  const std::string p = shape.prefix ? shape.prefix : prefix;
  std::string declare;
  // The new prefix needs its own declaration. The old attributes are kept next to it when the
  // envelope is written, because the content of the Header or Body may still use the old prefix.
  // When the prefix does not change, nothing is added, as declaring it twice would make the XML
  // malformed.
  if (p != prefix) declare = p.empty() ? " xmlns=\"" + uri + "\"" : " xmlns:" + p + "=\"" + uri + "\"";
  const std::string gap = shape.whitespace ? "\r\n \t " : "";
  const std::string note = shape.comments ? "<!-- a note from the service -->" : "";
  // Empty unless the shape asks for whitespace or comments, which is what lets the plain shape
  // give back the same text.
  const std::string between = gap + note + gap;

  std::string headerText;
  const bool withHeader = shape.header == Shape::Header::Keep ? header.found : shape.header != Shape::Header::None;
  if (withHeader) {
    headerText = "<" + named(p, "Header") + header.attributes + ">" + note + header.content +
                 (shape.addressing ? kAddressing : "") + "</" + named(p, "Header") + ">";
  }
  // With emptyBody the comments still go in, so the Body can hold text and yet no answer element.
  const std::string bodyText = "<" + named(p, "Body") + body.attributes + ">" + between +
                               (shape.emptyBody ? "" : body.content) + between + "</" + named(p, "Body") + ">";
  std::string out = "<" + named(p, "Envelope") + declare + attributes + ">" + between;
  // The envelope is put together from the Header and Body alone, so Keep also writes the Header
  // first.
  out += shape.header == Shape::Header::After ? bodyText + between + headerText : headerText + between + bodyText;
  out += between + "</" + named(p, "Envelope") + ">";

  // Turns the rule round: a declaration that is there is erased up to and including "?>", and a
  // missing one is added directly before the envelope. In a multipart body that place is after the
  // part's head.
  if (shape.flipDeclaration) {
    const std::size_t decl = before.find("<?xml");
    if (decl != std::string::npos) {
      before.erase(decl, before.find("?>", decl) + 2 - decl);
    } else {
      before += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    }
  }
  // The filler comes after the leading text, never before it, because XML allows nothing ahead of
  // a declaration.
  return before + between + out + note + after;
}

// Declared ahead because the callbacks in Service take the fixture by reference, while the fixture
// is itself parameterised on Case, which points to a Service.
class AnswerShapeTest;

// One service that finds its answer inside the envelope: what it needs first, and one call that
// says whether the accepted answer was read as such.
struct Service {
  // The setup callbacks return void so that they can use ASSERT_TRUE, which leaves only the
  // callback; the test has to check for a fatal failure afterwards. The read callbacks return bool
  // and so report through their result alone.
  const char* name;
  std::function<void(AnswerShapeTest&)> setup;
  std::function<bool(AnswerShapeTest&)> read;
  // Its answers are cut out of a multipart body, where no declaration stands before the envelope.
  bool multipart = false;
};

// Both pointers refer to tables with static lifetime, so a case can be copied freely by gtest and
// stays valid until the test runs.
struct Case {
  const Service* service;
  const Shape* shape;
};

// The using declarations make the sandbox, the window and Load public here, since the service
// callbacks are not members. gtest builds a new fixture for each test, so a setup that changes the
// client or the attachments does not affect the next case.
class AnswerShapeTest : public quebectest::QuebecFixture, public ::testing::WithParamInterface<Case> {
 public:
  using SandboxFixture::Load;
  using SandboxFixture::sandbox_;
  using SandboxFixture::window_;
  void SetUp() override {
    // A write to a connection the other side has closed would otherwise end the whole test process
    // with SIGPIPE instead of returning an error.
    std::signal(SIGPIPE, SIG_IGN);
    QuebecFixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be checked
    // before going on with a half-built fixture.
    if (HasFatalFailure()) return;
    // The federal services run without an active setup; the Quebec rows point it at the provincial
    // setup in their own setup callbacks.
    kx::Context().activeSetup = nullptr;
    kxsandbox::InstallDefaultServices(sandbox_);
  }
  void TearDown() override {
    // Takes the test's filter out before the base class takes the sandbox down.
    sandbox_.SetBodyFilter(nullptr);
    SandboxFixture::TearDown();
  }
  bool Logged(const std::string& part) const { return window_.LogText().find(part) != std::string::npos; }
  std::string File(const std::string& name, const std::string& content) {
    // The name is appended without a separator, so the folder's path has to end in one.
    const std::string path = temp_.Path() + name;
    kx::platform::WriteFileAtomic(path, content, 0600);
    return path;
  }
  std::string DataPath() const { return data_.Path(); }

  long family_ = kFamily;
  long client_ = kClient;
  bool cancel_ = false;
  std::vector<std::string> attachments_;
  std::string outgoing_;
};

// Takes the fixture only to match the setup signature, so it can stand in the table directly as
// well as be called by Afr2019.
void Year2019(AnswerShapeTest&) {
  kx::Context().taxYear = 2019;
  kx::Context().secondaryYear = 2019;
}
void Afr2019(AnswerShapeTest& t) {
  Year2019(t);
  kx::Context().programKind = 2;
  ASSERT_TRUE(t.Load(R"({"mapping": {"kx2wef19": {"AFRReleaseDate": "2019"}}})"));
}

const std::vector<Service>& Services() {
  // Static because Cases() keeps pointers to the elements; a list built anew on each call would
  // leave them dangling.
  static const std::vector<Service> services = {
      {"return filing", [](AnswerShapeTest&) {},
       [](AnswerShapeTest& t) {
         std::string confirmation;
         // Success alone is not enough here: the confirmation must also have been taken out of the
         // answer.
         return kx::TransmitCraReturn(&t.window_, &t.cancel_, t.family_, t.client_, 1, "<ef:Return>DOC</ef:Return>",
                                      "Jean Tremblay", kNumber, kPassword, &confirmation) &&
                !confirmation.empty();
       }},
      {"T1013",
       [](AnswerShapeTest& t) {
         ASSERT_TRUE(t.Load(R"({"mapping": {"kx1wef24": {"T1013Year": "T1013-2024"}},
            "clients": [{"familyId": 9, "clientId": 901, "firstName": "Jean", "lastName": "Tremblay",
                         "printQueue": [{"file": "kx1wef24", "item": "T1013", "xml": "<T1013>form</T1013>"}]}]})"));
         t.family_ = 9;
         t.client_ = 901;
       },
       [](AnswerShapeTest& t) {
         // Such a call may run to its end and return true whatever the authority said, so the
         // message posted to the window is checked as well. The mandate and supporting-document
         // rows do the same with their own message.
         return kx::TransmitT1013(&t.window_, &t.cancel_, t.family_, t.client_, "Jean", "Tremblay", kNumber,
                                  kPassword) &&
                t.Logged("[59418]");
       }},
      {"T1 data stage", Year2019,
       [](AnswerShapeTest& t) {
         std::optional<std::string> token;
         // Success is the code 0 together with a token that was set and is not empty.
         return kx::StageTdd(&t.window_, &t.cancel_, "RP1234", "pa$$word", "<SIN>046454286</SIN>", &token) == 0 &&
                token && !token->empty();
       }},
      {"T1 data fetch", Year2019,
       [](AnswerShapeTest& t) {
         // The token is fixed, so this row does not depend on the stage call. A delivery leaves
         // the failure text unset and logs the client's number.
         std::optional<std::string> failure;
         return kx::FetchTdd(&t.window_, &t.cancel_, "RP1234", "pa$$word", "TDDSBX0000001", &failure) && !failure &&
                t.Logged("Client 046454286 ");
       }},
      {"T2 data stage", Afr2019,
       [](AnswerShapeTest& t) {
         std::optional<std::string> token;
         return kx::StageAfr(&t.window_, &t.cancel_, "RP1234", "pa$$word", "123456789RC0001", &token) == 0 && token &&
                !token->empty();
       }},
      {"T2 data choices", Afr2019,
       [](AnswerShapeTest& t) {
         std::optional<std::string> answer;
         // This call reports success as 20, not 0.
         return kx::DataChoicesAfr(&t.window_, &t.cancel_, "RP1234", "pa$$word", "AFRTOKEN", &answer) == 20;
       }},
      {"Quebec TP-1",
       [](AnswerShapeTest& t) {
         kx::Context().activeSetup = &kx::Context().provincialSetup;
         t.client_ = 702;
         t.outgoing_ = t.DataPath() + "E_OUT/702.MRQ";
         kx::platform::WriteFileAtomic(t.outgoing_, "the return as written");
       },
       [](AnswerShapeTest& t) {
         return kx::TransmitQuebecTp1(&t.window_, &t.cancel_, t.family_, t.client_, t.outgoing_, "046454286",
                                      "Marie Claire Roy", "TED123", "p<w&d");
       }},
      {"CO-17",
       [](AnswerShapeTest& t) {
         kx::ModuleContext& ctx = kx::Context();
         ctx.programKind = 2;
         ctx.activeSetup = &ctx.provincialSetup;
         ctx.provincialSetup.transmitterNumber = "nt0042";
         ctx.provincialSetup.prepPassword = "co17<pw>";
         ctx.provincialSetup.carrierType = 0;
         // The address is built at run time because the sandbox's host and port are known only
         // once it has started. The return goes through the directory, key and reception services
         // in turn, so each of their answers has to be read for the call to succeed.
         const std::string url = "https://" + t.sandbox_.HostPort() + kxsandbox::co17::kDirectoryPath;
         const std::string scan = t.File("scan.png", "PNGDATA");
         ASSERT_TRUE(t.Load(Co17Fixture(url, scan)));
         t.family_ = 15;
         t.client_ = 15;
       },
       [](AnswerShapeTest& t) { return kx::TransmitQuebecCorporate(&t.window_, &t.cancel_, t.family_); }},
      {"MR-69 mandate",
       [](AnswerShapeTest& t) {
         kx::Context().activeSetup = &kx::Context().provincialSetup;
         ASSERT_TRUE(t.Load(R"({"mapping": {"kx1weq24": {"MapListMR69": "<tran:Mandat>{MR}</tran:Mandat>"}},
            "clients": [{"familyId": 7, "clientId": 703, "printQueue": [{"file": "kx1weq24", "item": "MR",
              "xml": "<tran:NoDossier>D-1</tran:NoDossier>"}]}]})"));
         t.client_ = 703;
         t.attachments_ = {t.File("mandat signe.pdf", "MANDATE-BYTES")};
       },
       [](AnswerShapeTest& t) {
         std::string answer;
         return kx::TransmitQuebecMandate(&t.window_, &t.cancel_, t.family_, t.client_, "REP42", "mr69<pw>", "CAS-3",
                                          t.attachments_[0], "", &answer) &&
                t.Logged("[1544] ");
       }},
      {"supporting documents",
       [](AnswerShapeTest& t) {
         kx::Context().activeSetup = &kx::Context().provincialSetup;
         t.attachments_ = {t.File("releve.pdf", "%PDF-1.4 releve")};
       },
       [](AnswerShapeTest& t) {
         return kx::SendSupportingDocuments(&t.window_, &t.cancel_, t.family_, t.client_, "PREP77", "pj-s3cret",
                                            "046454286", "1970-01-31", "", t.attachments_, 16487, 53) &&
                t.Logged("[1544] ");
       },
       true},
  };
  return services;
}

TEST_P(AnswerShapeTest, ReadsAsTheServiceSentItWhateverTheEnvelopeHolds) {
  const Service& service = *GetParam().service;
  const Shape& shape = *GetParam().shape;
  // Setup runs before the filter is in place, and its fatal failures are checked right after it,
  // so a broken fixture is not mistaken for an unreadable shape.
  service.setup(*this);
  ASSERT_FALSE(HasFatalFailure());
  // The captured shape is an element of kShapes, so the reference outlives the test body for as
  // long as the filter stays installed.
  sandbox_.SetBodyFilter([&shape](const std::string& body) { return Reshape(body, shape); });
  // A declaration before a multipart body's envelope is cut away with the rest of the part's head.
  const bool readable = !shape.emptyBody && (!shape.flipDeclaration || service.multipart);
  // Compared for equality, so a shape that should be refused fails the test if it is read as
  // accepted.
  EXPECT_EQ(service.read(*this), readable) << window_.LogText();
}

// Ten services and eleven shapes give 110 cases, grouped by service.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Service& service : Services())
    for (const Shape& shape : kShapes) cases.push_back({&service, &shape});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, AnswerShapeTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // gtest accepts only letters, digits and underscores in a parameter's
                           // name, and each name must be unique. Other characters are dropped and
                           // the next one is capitalised: "T1 data stage" with "no Header" becomes
                           // T1DataStageNoHeader.
                           std::string name;
                           for (const std::string& part : {std::string(info.param.service->name) + " ",
                                                           std::string(info.param.shape->name)}) {
                             bool upper = true;
                             for (char c : part) {
                               // The cast is needed because isalnum and toupper are undefined for
                               // negative char values.
                               if (!std::isalnum(static_cast<unsigned char>(c))) {
                                 upper = true;
                                 continue;
                               }
                               name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
                               upper = false;
                             }
                           }
                           return name;
                         });

// The reshaping itself, on one answer: what the services above are given.
TEST(AnswerShapes, ReshapingKeepsTheAnswerAndMovesOnlyTheEnvelope) {
  const std::string plain =
      "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"urn:soap\"><soapenv:Header><h>1</h></soapenv:Header>"
      "<soapenv:Body><r:Answer xmlns:r=\"urn:r\">ok</r:Answer></soapenv:Body></soapenv:Envelope>";
  // The plain shape must give back the text byte for byte, which shows that differences in the
  // other cases come from the shape and not from the rebuilding.
  EXPECT_EQ(Reshape(plain, kShapes[0]), plain);
  // Checks that the new prefix gets the original namespace, that the old declaration stays, that
  // the Body comes before the Header and that the content of both is untouched.
  EXPECT_EQ(Reshape(plain, Shape{.name = "", .header = Shape::Header::After, .comments = true, .prefix = "e"}),
            "<?xml version=\"1.0\"?><!-- a note from the service --><e:Envelope xmlns:e=\"urn:soap\" "
            "xmlns:soapenv=\"urn:soap\"><!-- a note from the service --><e:Body><!-- a note from the service -->"
            "<r:Answer xmlns:r=\"urn:r\">ok</r:Answer><!-- a note from the service --></e:Body><!-- a note from the "
            "service --><e:Header><!-- a note from the service --><h>1</h></e:Header><!-- a note from the service -->"
            "</e:Envelope><!-- a note from the service -->");
  // Searching backwards from position 0 can match only at the start, so this says the declaration
  // is gone and the envelope comes first.
  EXPECT_EQ(Reshape(plain, Shape{.name = "", .flipDeclaration = true}).rfind("<soapenv:Envelope", 0), 0u);
}

}  // namespace
}  // namespace faulttest
