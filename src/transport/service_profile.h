// The constants that set one authority web service apart from another in the SOAP exchange: where it
// lives, the header lines it is sent, where its last answer is kept, how the body goes out, where the
// fixed pause falls and how the answer element is found. One constant record per service; no state.
//
// The text fields point at static literals for the built-in profiles. A transmitter whose service
// address comes from configuration may fill in a profile of its own; the texts it points at must
// then outlive the exchange that uses it.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace kx {

enum class SendMode {
  Whole,     // headers and body in one send
  Streamed,  // the body written piece by piece (files read in chunks, never whole in memory)
};

enum class PausePoint {
  AfterSend,  // right after the request is sent
  AfterLoad,  // right after the answer is loaded into the document
  None,       // no pause: a service that answers only once it has processed the request
};

enum class CaptureStyle {
  Lines,  // each answer line written to the capture file as it is read
  Whole,  // the answer written once after reading, and only when it is not empty
  // Only the answer's first line is read; it is written to the capture file and is the answer.
  FirstLine,
  // The answer kept as it arrived, line ends included (a JSON answer is not a sequence of lines),
  // and written once after reading when it is not empty.
  Verbatim,
};

// How the exchange finds the element of the answer that the transmitter interprets.
enum class AnswerRule {
  None,              // the answer is not parsed at all
  Unlocated,         // parsed; the transmitter finds what it needs itself
  // The Body's first element after the declaration, wherever a Header stands (SoapAnswerElement).
  ReturnByPosition,  // return filing
  T1013ByPosition,   // T1013 requests
  ByName,            // the one element of `answerElement`'s full name (none when 0 or several)
};

// Which variant of the standard failure handling the service's transmitter uses.
enum class FailureStyle {
  Standard,
  ReturnFiling,  // raw answer posted before COM and other messages; 847 into the confirmation text
  T2,            // the COM error's description is posted before message 853
  Netfile,       // nothing posted: the texts go to the caller's answer text
};

struct ServiceProfile {
  const char* name;            // for logs of the sandbox and tests, e.g. "return filing"
  const char* path;            // requested on the host, query included
  const char* testPath;        // in certification-test mode; null: the same path
  // Extra request headers, one printf-style literal with a %s for the host and a %d for the body
  // length in bytes, ending in an empty line. Sent byte for byte.
  const char* headerTemplate;
  const char* captureName;     // file name of the raw answer in the temporary folder
  SendMode sendMode;
  PausePoint pause;
  CaptureStyle captureStyle;
  bool captureSentCopy;        // the capture file starts with the texts sent and two line feeds
  bool localTest;              // the service honours the local test mode
  bool parseCheck;             // a failed parse is reported with "response was not xml...see <capture>"
  bool dials;                  // the connectivity check runs first
  bool postsConnecting;        // message 304 with the base address
  bool postsInProgress;        // message 305 before the cancel check
  AnswerRule answerRule;
  const char* answerElement;   // the full name for AnswerRule::ByName, else null
  FailureStyle failureStyle;
  const char* productionHostKey;  // settings that name the host
  const char* testHostKey;
};

// The services of the module that use the exchange with a built-in profile.
enum class Service {
  ReturnFilingEol,     // return filing, T1 before 2015
  ReturnFiling,        // return filing, other returns
  InformationReturns,  // T1135, T1134, T106
  BusinessConsent,     // RC59, RC59X
  Netfile,
  T2FileReturn,
  T2Attachments,
  EDoc,
  T1013,
  PreAuthorisedDebit,
  Broadcast,
};

const ServiceProfile& Profile(Service service);
// Every built-in profile, in the order of the Service enumeration.
std::span<const ServiceProfile> AllProfiles();

// The header template formatted with the host and the body length: the first "%s" becomes `host`,
// the first "%d" the length in decimal; nothing else of the template changes.
std::string FormatHeaderTemplate(const char* headerTemplate, const std::string& host, std::size_t length);

// The text posted by the services with a parse check when the answer is not XML.
std::string NotXmlText(const ServiceProfile& profile);

// The path the local test page is requested at.
inline constexpr const char* kLocalTestPath = "/sendfilexml.asp";

}  // namespace kx
