// The request/answer round trip that every SOAP transmitter makes with an authority, and the standard
// handling of its failures.
//
// An exchange is an `Exchange` object whose steps the transmitter calls in order, doing its own work
// (building the request, asking the user, posting its own lines) between them:
//    Open()         1. message 304 with the base address ("https://" and the host), where the profile
//                      posts it;
//                   2. the connectivity check (InternetAutodial), where the profile dials: when it
//                      fails the cancel flag is set and nothing else happens (no capture file, no log
//                      line, no request);
//                   3. the capture file <temporary folder>/<capture name> is created or truncated,
//                      mode 0600;
//    CheckCancel()  4. message 305 where the profile posts it, then the cancel check: the window pumps
//                      its messages and when the user asked to stop, the cancel flag is set and
//                      nothing is sent (services without this check simply do not call it);
//    Send(body)     5. the request: POST of the profile's path (or, in local test mode, of the local
//                      test page on the LocalTestHost setting, plain HTTP) with the header template
//                      formatted with the host and the body length, sent byte for byte; the HTTP
//                      client adds only User-Agent "Zarvo"; the body goes out whole or streamed;
//                   6. the pause (setting ExchangePauseMs) after sending, where the profile puts it;
//                      the status code;
//                   7. the answer's lines joined without their line ends (kept as it arrived where
//                      the profile captures it verbatim); captured line by line or
//                      whole (after an optional copy of what was sent, passwords masked, and two
//                      line feeds);
//                   8. the answer loaded into an XML document (never resolving anything external);
//                      the pause after loading, where the profile puts it;
//                   9. the answer element located by position or by name;
//    StoppedAfter() the check every transmitter makes once the exchange is over, failed or not.
// Steps 3 and 5 to 9 run under the standard failure handling: any failure is reported to the window
// as the profile's failure style says and the result's status is Failed. A failure in the
// transmitter's own reading of the answer goes to ReportFailure() from its catch block.
//
// `SoapExchange(input)` is the exchange of a transmitter that has nothing to do between the steps.
//
// Everything runs on the caller's thread; nothing survives the exchange but the capture file.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/xml.h"
#include "transport/service_profile.h"

class CBatchProgressDlg;

namespace kx {

// A capture file: created (or truncated) with mode 0600, written as the answer arrives, closed when
// the object goes or Close() is called. Never follows a symbolic link.
class CaptureFile {
 public:
  CaptureFile() = default;
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // Creates or truncates `path`. Throws platform::FileError.
  void Create(const std::string& path);
  // Appends `text`. Throws platform::FileError (also when the file is not open).
  void Write(std::string_view text);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The path of a capture file named `name` in the temporary folder (setting TempFolder). A leading
// backslash or slash of the name is dropped; a name that contains a folder separator or is "." or
// ".." is refused with platform::FileError, so a capture never lands outside the temporary folder.
std::string CapturePath(const std::string& name);

// True when `password` is exactly the local test code (setting LocalTestCode, case-sensitive).
// An empty code or password never matches.
bool IsLocalTestCode(const std::string& password);

// A copy of `text` with the content of every Password element (any namespace prefix) and every
// occurrence of a non-empty `secrets` entry replaced by "********": for request copies that are
// written to capture files.
std::string MaskPasswords(const std::string& text, const std::vector<std::string>& secrets = {});

// What the standard failure handling reported.
enum class FailureKind {
  None,
  Transport,         // HTTP, file or other platform failure: message 314 with the error text
  ObjectRequired,    // COM error 800A1518: message 853
  NullNode,          // missing parser or a step to a missing node: message 847 (and 849)
  LocalTestSuccess,  // E_INVALIDARG in local test mode: "Test message successful"
  OtherCom,          // messages 882 and 836
  Other,             // any other exception: messages 58738 and 843
};

struct FailureOptions {
  // The variant to use; unset: the exchange's profile's (Standard outside an exchange).
  std::optional<FailureStyle> style;
  // E_INVALIDARG while in local test mode reports "Test message successful" (implied by
  // FailureStyle::ReturnFiling; TP-1 sets it too).
  bool localTestSuccess = false;
  // ReturnFiling: on a null node, receives message 847's text (posted in place of message 849).
  std::string* confirmation = nullptr;
  // When set, every text is appended here instead of being posted (NETFILE's answer text).
  std::vector<std::string>* texts = nullptr;
};

// The standard failure handling. Call it only from inside a catch block: it rethrows the exception
// being handled and reports it:
//   InternetError, FileError, other PlatformError: message 314 with the error text (at most 1024
//     characters); Netfile style: the error text alone;
//   ComError 800A1518: message 853 (T2 style: its description first);
//   ComError REGDB_E_CLASSNOTREG or E_POINTER: message 847, then message 849; ReturnFiling style
//     stores 847's text in `confirmation` instead of posting 849; Netfile style gives no 849;
//   ComError E_INVALIDARG in local test mode with localTestSuccess: "Test message successful";
//   any other ComError: message 882, then 836 with the HRESULT and the description;
//   after any COM error but the local test success: message 843;
//   anything else: message 58738, then 843.
// ReturnFiling style posts `rawAnswer` (wrapped at 78) before the messages of a COM error or of an
// unknown exception, so the user sees what the service sent. Without a window (and without
// `texts`) nothing is posted. Returns what was reported.
FailureKind HandleStandardFailure(CBatchProgressDlg* window, const FailureOptions& options,
                                  std::string_view rawAnswer = {}, bool localTest = false);

struct ExchangeInput;
struct ExchangeResult;
// The same, for a failure in the interpretation of an exchange's answer: the options, window, raw
// answer and local test mode of that exchange (the style defaults to its profile's).
FailureKind HandleStandardFailure(const ExchangeInput& input, const ExchangeResult& result);

// The check every transmitter makes after its exchange, failed or not: the window pumps its
// messages; when the user asked to stop, *cancelFlag is set and true is returned.
bool CancelledAfterExchange(CBatchProgressDlg* window, bool* cancelFlag);

struct ExchangeInput {
  const ServiceProfile* profile = nullptr;  // required; must outlive the call
  CBatchProgressDlg* window = nullptr;       // all log lines go here; none: nothing is logged
  bool* cancelFlag = nullptr;                // set when the connection is missing or the user stops

  // The caller found the preparer password equal to the local test code (IsLocalTestCode). Only
  // honoured when the profile allows the local test mode.
  bool localTest = false;
  // The local test page is asked over TLS on LocalTestSecureHost ("localhost" on the HTTPS port), as
  // the tax-data services ask it, instead of in plain HTTP on LocalTestHost. Either must name this
  // computer unless LocalTestAllowOtherHost says otherwise.
  bool localTestSecure = false;
  // Certification-test mode (test host, test path); unset: the module context's testMode.
  std::optional<bool> testMode;

  // The body. Whole mode sends `body` (and `pieces` must be empty). Streamed mode sends `pieces` in
  // order (files are read in chunks), or `body` as the only piece when `pieces` is empty. Sent byte
  // for byte: no character conversion.
  std::string body;
  std::vector<platform::BodyPiece> pieces;
  // Values masked in the copy of the request that some profiles keep in the capture file
  // (passwords the body carries outside a Password element).
  std::vector<std::string> secrets;

  // Overrides for services whose address or headers come from configuration. Empty: the profile's.
  std::string host;     // "host[:port]"; default: the profile's host setting for the test mode
  std::string path;     // default: the profile's path (its test path in test mode)
  std::string headers;  // the formatted header lines; default: the profile's template formatted
  // HTTP basic authentication, when a service asks for it; empty: none.
  std::string user;
  std::string password;

  // Message 304 and message 305; unset: as the profile says.
  std::optional<bool> postConnecting;
  std::optional<bool> postInProgress;
  // The cancel check before sending lets the window pump its messages; false: only its cancel flag
  // is read (broadcast messages).
  bool pumpBeforeSend = true;

  // Written to the capture file just before the answer, when not empty.
  std::string captureLabel;

  FailureOptions failure;
};

enum class ExchangeStatus {
  Completed,     // the answer was read (and loaded and located, as the profile says)
  NoConnection,  // the connectivity check failed; the cancel flag is set
  Cancelled,     // the user asked to stop before sending; the cancel flag is set
  Failed,        // a failure was reported by the standard failure handling
};

struct ExchangeResult {
  ExchangeStatus status = ExchangeStatus::Failed;
  FailureKind failure = FailureKind::None;
  bool localTest = false;  // the request went to the local test page
  std::string host;        // the host named in the headers (the authority's, also in local test mode)
  std::string capturePath;
  // The capture file could not be written once the request was out (the answer is read all the
  // same, and the log says so); empty when it could.
  std::string captureError;
  int statusCode = 0;      // informative: it never decides the outcome by itself
  std::string answer;      // the answer's lines joined without line ends (verbatim: as it arrived)
  // The loaded answer; null when the profile does not parse or the exchange ended before loading.
  std::unique_ptr<platform::XmlDocument> document;
  bool parsed = false;     // the answer loaded as XML
  // The answer element for the positional rules (never null when Completed) and for ByName (null
  // unless exactly one element has the name); valid while `document` lives.
  platform::XmlNode answerElement;
  std::size_t answerMatches = 0;  // ByName: how many elements have the name

  // For the services with a parse check: the answer is to be reported as not XML. An empty answer
  // counts only when the status code is 0 (otherwise the empty document is interpreted).
  bool AnswerNotXml() const { return !parsed && (!answer.empty() || statusCode == 0); }
};

// One exchange, step by step (see the top of this file). A later step called first runs the opening
// steps it needs (Send without Open opens, without the cancel check); a step called again, or after
// the exchange ended, does nothing and gives back what the exchange has so far. The constructor throws std::invalid_argument
// when `input.profile` is null.
class Exchange {
 public:
  explicit Exchange(ExchangeInput input);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Steps 1 to 3. False when the exchange ends here: no connection (the cancel flag is set), or the
  // capture file could not be created (reported; status Failed).
  bool Open();
  // Step 4. False when the user asked to stop (the cancel flag is set; status Cancelled).
  bool CheckCancel();
  // Steps 5 to 9 with the input's body (or pieces), or with the one given. Never throws for what the
  // standard failure handling covers; throws std::invalid_argument when a whole-mode exchange is
  // given pieces.
  const ExchangeResult& Send();
  const ExchangeResult& Send(std::string body);
  const ExchangeResult& Send(std::vector<platform::BodyPiece> pieces);
  // The check after the exchange: true (and the cancel flag set) when the user asked to stop; an
  // exchange that already ended in a cancel answers true without asking again.
  bool StoppedAfter();
  // The standard failure handling for a failure in the reading of this exchange's answer; call it
  // from the transmitter's catch block.
  FailureKind ReportFailure();

  const ExchangeInput& Input() const { return input_; }
  ExchangeResult& Result() { return result_; }
  const ExchangeResult& Result() const { return result_; }
  ExchangeResult TakeResult() { return std::move(result_); }
  // Closes the capture file (it is closed when the exchange goes in any case).
  void CloseCapture() { capture_.Close(); }

 private:
  enum class Stage { New, Opened, Ready, Sent, Ended };

  ExchangeInput input_;
  bool testMode_ = false;
  Stage stage_ = Stage::New;
  CaptureFile capture_;
  ExchangeResult result_;
};

// Runs every step of the exchange in order (Open, CheckCancel, Send). Never throws for what the
// standard failure handling covers; throws std::invalid_argument when `input.profile` is null or a
// whole-mode input has pieces.
ExchangeResult SoapExchange(const ExchangeInput& input);

}  // namespace kx
