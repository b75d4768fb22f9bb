/*
 * Builds the constant table that tells the exchange code how to talk to a given web service, and
 * turns a record's texts into final strings. A caller picks a record through Profile, and Exchange
 * reads it step by step: host key, flags, path, header template, send mode, then the capture and
 * answer rules. FormatHeaderTemplate fills in the host and body length just before the request is
 * opened, when the caller supplied no headers of its own. The table is compile-time data with no
 * mutable state, so there is no set-up order to respect. The table's order is tied to the Service
 * enumeration, because lookup is by index.
 */
#include "transport/service_profile.h"

namespace kx {
namespace {

// The blank line that ends the header block is part of the literal, here and in the templates
// below. The placeholders are found by text search, so a template needs one "%s" and one "%d", and
// a "%%" would be sent as two characters.
constexpr const char* kReturnHeaders =
    "Content-Type: text/xml; charset=\"UTF-8\"\r\nSOAPAction: axisdoesntlikethistobeblank\r\nHost: %s\r\n"
    "Content-Length: %d\r\n\r\n";
constexpr const char* kNetfileHeaders =
    "SOAPAction: NetFile\r\nContent-Type: application/soap+xml;charset=UTF-8\r\nHost: %s\r\nContent-Length: %d\r\n\r\n";
// The boundary is split over two adjacent literals that the compiler joins. A multipart body must
// use the same value, its delimiter lines starting with two more hyphens, and its root part must
// carry the content ID <soapPart>; changing either here means changing the body as well.
constexpr const char* kMultipartHeaders =
    "SOAPAction: axisdoesntlikethistobeblank\r\nContent-Type: multipart/related;boundary=\"----=_Part_1_29346106."
    "1340295591232\";type=\"text/xml\";start=\"<soapPart>\"\r\nHost: %s\r\nContent-Length: %d\r\n\r\n";
// Uses the same boundary and start ID as the multipart template above, but declares an XOP root
// part whose inner type is text/xml.
constexpr const char* kXopHeaders =
    "SOAPAction: axisdoesntlikethistobeblank\r\nContent-Type: multipart/related;boundary=\"----=_Part_1_29346106."
    "1340295591232\";type=\"application/xop+xml\";start-info=\"text/xml\";start=\"<soapPart>\"\r\n"
    "Content-Transfer-Encoding: binary\r\nHost: %s\r\nContent-Length: %d\r\n\r\n";
constexpr const char* kT1013Headers =
    "SOAPAction: urn:handleRequest\r\nContent-Type: text/xml;charset=UTF-8\r\nHost: %s\r\nContent-Length: %d\r\n\r\n";
constexpr const char* kPadHeaders =
    "SOAPAction: urn:PadCreateRequest\r\nContent-Type: text/xml;charset=UTF-8\r\nHost: %s\r\nContent-Length: %d\r\n\r\n";
constexpr const char* kBroadcastHeaders =
    "SOAPAction: GetBroadcastMessages\r\nContent-Type: text/xml; charset=ISO-8859-1\r\nHost: %s\r\n"
    "Content-Length: %d\r\n\r\n";

// These are names of settings, not host names: the Exchange constructor looks one up when its
// input gives no host, choosing by test mode.
constexpr const char* kCraProduction = "CraProductionHost";
constexpr const char* kCraTest = "CraTestHost";

// The four return-filing services differ only in their path.
constexpr ServiceProfile ReturnFilingProfile(const char* name, const char* path) {
  // The initialisers follow the declaration order of ServiceProfile, as C++ requires of designated
  // initialisers. A change here affects the first four table entries together, and they also share
  // one capture name, hence one path in the temporary folder.
  return ServiceProfile{.name = name,
                        .path = path,
                        .testPath = nullptr,
                        .headerTemplate = kReturnHeaders,
                        .captureName = "responsefile",
                        .sendMode = SendMode::Whole,
                        .pause = PausePoint::AfterSend,
                        .captureStyle = CaptureStyle::Lines,
                        .captureSentCopy = false,
                        .localTest = true,
                        .parseCheck = false,
                        .dials = true,
                        .postsConnecting = true,
                        .postsInProgress = true,
                        .answerRule = AnswerRule::ReturnByPosition,
                        .answerElement = nullptr,
                        .failureStyle = FailureStyle::ReturnFiling,
                        .productionHostKey = kCraProduction,
                        .testHostKey = kCraTest};
}

// An entry's position is its Service value. Fields depend on one another: ByName needs
// answerElement, the other rules leave it null, and AfterLoad needs a rule other than None, since
// the exchange returns before that pause when nothing is parsed. The T2 file return, T2
// attachments and broadcast entries share a path and are told apart by headers and answer element.
constexpr ServiceProfile kProfiles[] = {
    ReturnFilingProfile("return filing (EOL)", "/ebci/pfeo/ws/services/EolService?wsdl"),
    ReturnFilingProfile("return filing", "/ebci/pfeo/ws/services/FileReturnService?wsdl"),
    ReturnFilingProfile("information returns", "/ebci/efes/frrms/ws/services/FileFormService?wsdl"),
    ReturnFilingProfile("business consent", "/ebci/klco/webservices/services/ERC59Service?wsdl"),
    {.name = "NETFILE",
     .path = "/ebci/pfno/ws/services/FileReturnService?wsdl",
     .testPath = nullptr,
     .headerTemplate = kNetfileHeaders,
     .captureName = "nfresponsefile",
     .sendMode = SendMode::Whole,
     .pause = PausePoint::AfterSend,
     .captureStyle = CaptureStyle::Lines,
     .captureSentCopy = false,
     .localTest = false,
     .parseCheck = false,
     .dials = true,
     .postsConnecting = false,
     .postsInProgress = false,
     .answerRule = AnswerRule::None,
     .answerElement = nullptr,
     .failureStyle = FailureStyle::Netfile,
     .productionHostKey = kCraProduction,
     .testHostKey = kCraTest},
    {.name = "T2 file return",
     .path = "/ebci/tgif/t2ws/services/T2FileReturnService",
     .testPath = nullptr,
     .headerTemplate = kMultipartHeaders,
     .captureName = "crat2responsefile",
     .sendMode = SendMode::Whole,
     .pause = PausePoint::AfterLoad,
     .captureStyle = CaptureStyle::Whole,
     .captureSentCopy = false,
     .localTest = false,
     .parseCheck = true,
     .dials = false,
     .postsConnecting = false,
     .postsInProgress = false,
     .answerRule = AnswerRule::ByName,
     .answerElement = "tgif:FileReturnResponse",
     .failureStyle = FailureStyle::T2,
     .productionHostKey = kCraProduction,
     .testHostKey = kCraTest},
    {.name = "T2 attachments",
     .path = "/ebci/tgif/t2ws/services/T2FileReturnService",
     .testPath = nullptr,
     .headerTemplate = kMultipartHeaders,
     .captureName = "craattacht2responsefile",
     .sendMode = SendMode::Streamed,
     .pause = PausePoint::AfterLoad,
     .captureStyle = CaptureStyle::Whole,
     .captureSentCopy = true,
     .localTest = false,
     .parseCheck = true,
     .dials = false,
     .postsConnecting = false,
     .postsInProgress = false,
     .answerRule = AnswerRule::ByName,
     .answerElement = "tgif:AttachFilesResponse",
     .failureStyle = FailureStyle::T2,
     .productionHostKey = kCraProduction,
     .testHostKey = kCraTest},
    {.name = "EDoc",
     .path = "/ebci/awsc/tdd/ws/201910/EDocService",
     .testPath = "/ebci/awsc/tdd/ws/201910/CertTestEDocService",
     .headerTemplate = kXopHeaders,
     .captureName = "edocresponsefile",
     .sendMode = SendMode::Streamed,
     .pause = PausePoint::AfterLoad,
     .captureStyle = CaptureStyle::Whole,
     .captureSentCopy = true,
     .localTest = false,
     .parseCheck = false,
     .dials = false,
     .postsConnecting = true,
     .postsInProgress = true,
     .answerRule = AnswerRule::Unlocated,
     .answerElement = nullptr,
     .failureStyle = FailureStyle::Standard,
     .productionHostKey = kCraProduction,
     .testHostKey = kCraTest},
    {.name = "T1013",
     .path = "/ebci/tdws/esub/services/TRISWebService?wsdl",
     .testPath = nullptr,
     .headerTemplate = kT1013Headers,
     .captureName = "t1013respfile",
     .sendMode = SendMode::Whole,
     .pause = PausePoint::AfterSend,
     .captureStyle = CaptureStyle::Lines,
     .captureSentCopy = false,
     .localTest = true,
     .parseCheck = false,
     .dials = true,
     .postsConnecting = false,
     .postsInProgress = false,
     .answerRule = AnswerRule::T1013ByPosition,
     .answerElement = nullptr,
     .failureStyle = FailureStyle::Standard,
     .productionHostKey = kCraProduction,
     .testHostKey = kCraTest},
    {.name = "pre-authorised debit",
     .path = "/ebci/rjpt/epads_ws/services/PadService?wsdl",
     .testPath = nullptr,
     .headerTemplate = kPadHeaders,
     .captureName = "CRAPADrespfile",
     .sendMode = SendMode::Whole,
     .pause = PausePoint::AfterSend,
     .captureStyle = CaptureStyle::Lines,
     .captureSentCopy = false,
     .localTest = true,
     .parseCheck = false,
     .dials = false,
     .postsConnecting = false,
     .postsInProgress = false,
     .answerRule = AnswerRule::ByName,
     .answerElement = "padrsp:PadCreateResponse",
     .failureStyle = FailureStyle::Standard,
     .productionHostKey = kCraProduction,
     .testHostKey = kCraTest},
    {.name = "broadcast messages",
     .path = "/ebci/tgif/t2ws/services/T2FileReturnService",
     .testPath = nullptr,
     .headerTemplate = kBroadcastHeaders,
     .captureName = "crat2broadcastrespfile",
     .sendMode = SendMode::Whole,
     .pause = PausePoint::AfterSend,
     .captureStyle = CaptureStyle::Lines,
     .captureSentCopy = false,
     .localTest = true,
     .parseCheck = false,
     .dials = false,
     .postsConnecting = false,
     .postsInProgress = true,  // when fetched on their own; the caller turns it off before a return
     .answerRule = AnswerRule::ByName,
     .answerElement = "tgif:BroadcastMessagesResponse",
     .failureStyle = FailureStyle::Standard,
     .productionHostKey = kCraProduction,
     .testHostKey = kCraTest},
};

// Broadcast has the value 10, so 11 entries are expected. This checks the count and not the order,
// which has to be kept by hand, and it relies on Broadcast staying the last enumerator.
static_assert(sizeof kProfiles / sizeof kProfiles[0] == static_cast<std::size_t>(Service::Broadcast) + 1,
              "one profile per service, in the order of the enumeration");

}  // namespace

// The index is not range-checked, so the argument must be a declared enumerator. The reference
// stays valid for the whole run because the table has static storage.
const ServiceProfile& Profile(Service service) { return kProfiles[static_cast<std::size_t>(service)]; }

std::span<const ServiceProfile> AllProfiles() { return std::span<const ServiceProfile>(kProfiles); }

std::string FormatHeaderTemplate(const char* headerTemplate, const std::string& host, std::size_t length) {
  // A null template is treated as empty, since building a std::string from a null pointer is
  // undefined; the result is then an empty string.
  std::string text = headerTemplate ? headerTemplate : "";
  const std::size_t hostAt = text.find("%s");
  const std::size_t lengthAt = text.find("%d");
  // The length is inserted as text rather than passed to printf, so a std::size_t does not have to
  // fit the int that "%d" would mean there.
  const std::string lengthText = std::to_string(length);
  // The later conversion is replaced first so that the other's position stays valid and a host
  // name can never supply a conversion of its own.
  if (lengthAt != std::string::npos && (hostAt == std::string::npos || lengthAt > hostAt)) {
    // In "Host: %s\r\nContent-Length: %d" the conversions sit at 6 and 26. Inserting an
    // 11-character host first would move the second to 35, so position 26 is filled first. The
    // built-in templates take this branch.
    text.replace(lengthAt, 2, lengthText);
    if (hostAt != std::string::npos) text.replace(hostAt, 2, host);
  } else {
    // Reached when the length comes before the host or is absent; a conversion that was not found
    // is skipped.
    if (hostAt != std::string::npos) text.replace(hostAt, 2, host);
    if (lengthAt != std::string::npos) text.replace(lengthAt, 2, lengthText);
  }
  return text;
}

std::string NotXmlText(const ServiceProfile& profile) {
  // Gives the bare file name without its folder, such as "response was not xml...see
  // crat2responsefile"; a null name leaves the text ending after "see ".
  return std::string("response was not xml...see ") + (profile.captureName ? profile.captureName : "");
}

}  // namespace kx
