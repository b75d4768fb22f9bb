#include "transport/soap_exchange.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/apply_unit.h"
#include "host/progress.h"
#include "host/strings.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "transport/answer_text.h"
#include "transport/connectivity.h"
#include "transport/soap_answer.h"

namespace kx {
namespace {

constexpr std::size_t kMaxErrorText = 1024;
constexpr const char* kMask = "********";
constexpr const char* kTestMessageSuccessful = "Test message successful";
constexpr long long kMaxPauseMs = 60 * 1000;

// Where the failure handling's texts go: the window, or the caller's list (NETFILE has no window).
class Reporter {
 public:
  Reporter(CBatchProgressDlg* window, std::vector<std::string>* texts) : window_(window), texts_(texts) {}

  void Post(const std::string& text) {
    if (texts_) {
      texts_->push_back(text);
    } else if (window_) {
      window_->PostToLog(text);
    }
  }
  void PostMessage(int number, std::initializer_list<MsgArg> args = {}) { Post(FormatHostMessage(number, args)); }
  void PostWrapped(std::string_view text) {
    if (texts_) {
      if (!text.empty()) texts_->emplace_back(text);
    } else {
      PostWrappedToLog(window_, text, kLogWidth);
    }
  }

 private:
  CBatchProgressDlg* window_;
  std::vector<std::string>* texts_;
};

constexpr const char* kLocalFileError = "Local file error: ";

// The raw answer shown in the log when it cannot be read: enough to see what the server sent, never
// all of an answer that can be tens of megabytes (the capture file keeps it whole).
constexpr std::size_t kAnswerHeadBytes = 4096;

// The answer is UTF-8 and the log Windows-1252: what the code page cannot hold shows as '?'.
void PostAnswerHead(Reporter& out, std::string_view answer) {
  if (answer.size() <= kAnswerHeadBytes) {
    out.PostWrapped(AnswerText(answer, nullptr));
    return;
  }
  out.PostWrapped(AnswerText(answer.substr(0, kAnswerHeadBytes), nullptr));
  out.Post("(" + std::to_string(answer.size() - kAnswerHeadBytes) + " more bytes of the answer are not shown; the " +
           "capture file holds the whole answer)");
}

// An answer with an error status is the server's complaint, not the service's answer: saying so
// keeps the user from reading "not a valid XML document" as a fault of the return.
void PostErrorStatus(Reporter out, int statusCode) {
  if (statusCode >= 300) out.Post("The server answered with HTTP status " + std::to_string(statusCode) + ".");
}

void PostCaptureError(Reporter& out, const ExchangeResult& result) {
  if (!result.captureError.empty()) {
    out.Post(std::string(kLocalFileError) + result.captureError + " (the answer is read all the same; the capture " +
             "file lacks part of it)");
  }
}

void Pause() {
  const long long ms = std::clamp<long long>(SettingInt("ExchangePauseMs"), 0, kMaxPauseMs);
  platform::PauseMs(static_cast<int>(ms));
}

// A relative CaFile is taken relative to the data folder, where `kxefile sandbox` puts its CA file.
std::string ResolvedCaFile() {
  const std::string file = SettingText("CaFile");
  if (file.empty() || file[0] == '/') return file;
  return platform::JoinPath(Context().dataFolder, file);
}

// How often a transfer in progress lets the window pump its messages, so that a cancel (a button, a
// Ctrl-C the host turns into one) ends the transfer within about a second. Exchanges on a fast line
// end before the first pump, so the pumps around an exchange stay as they were.
constexpr auto kPumpDuringTransfer = std::chrono::milliseconds(500);

// The deadline grows with what is sent, so that a large attachment on a slow line (taken as 1 Mbit/s)
// is not cut off while it is still moving.
constexpr std::size_t kBytesPerDeadlineSecond = 128 * 1024;

platform::HttpOptions ExchangeHttpOptions(CBatchProgressDlg* window, bool* cancelFlag, std::size_t bodyLength) {
  platform::HttpOptions options;
  options.agent = "Zarvo";
  options.caFile = ResolvedCaFile();
  options.timeoutSeconds = static_cast<long>(std::max<long long>(0, SettingInt("HttpTimeoutSeconds")));
  const long long deadline = std::max<long long>(0, SettingInt("ExchangeDeadlineSeconds"));
  if (deadline > 0) {
    options.deadlineSeconds = static_cast<long>(
        std::min<long long>(deadline + static_cast<long long>(bodyLength / kBytesPerDeadlineSecond), 1000000000LL));
  }
  const long long maxAnswer = SettingInt("MaxAnswerBytes");
  if (maxAnswer > 0) options.maxAnswerBytes = static_cast<std::size_t>(maxAnswer);
  options.cancelled = [window, cancelFlag, lastPump = std::chrono::steady_clock::now()]() mutable {
    if (cancelFlag && *cancelFlag) return true;
    if (!window) return false;
    if (window->GetCancelled()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPump < kPumpDuringTransfer) return false;
    lastPump = now;
    return CancelRequested(window, cancelFlag);
  };
  return options;
}

// Only this computer may receive a return in local test mode: the local test page may be plain HTTP
// and the request carries the whole return. Another host needs the setting LocalTestAllowOtherHost.
bool IsLoopbackHost(const std::string& hostPort) {
  std::string host;
  int port = 0;
  if (!platform::SplitHostPort(hostPort, 80, host, port)) return false;
  std::string lower;
  for (char c : host) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "localhost" || lower == "::1" || lower == "0:0:0:0:0:0:0:1") return true;
  // 127.0.0.0/8, written as four decimal parts.
  unsigned parts[4] = {};
  char tail = 0;
  if (std::sscanf(lower.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4) return false;
  return parts[0] == 127 && parts[1] < 256 && parts[2] < 256 && parts[3] < 256;
}

std::string LocalTestHostChecked(bool secure) {
  const char* key = secure ? "LocalTestSecureHost" : "LocalTestHost";
  const std::string host = SettingText(key);
  if (SettingInt("LocalTestAllowOtherHost") == 0 && !IsLoopbackHost(host)) {
    throw platform::InternetError(0, std::string("local test mode sends only to this computer, and ") + key +
                                         " names \"" + host +
                                         "\"; nothing was sent (the setting LocalTestAllowOtherHost allows "
                                         "another host)");
  }
  return host;
}

// The capture file as an exchange writes it once the request is out. The authority has the return
// by then, so a capture that cannot be written (a full temporary folder) must not cost the answer:
// the first failure is kept for the log and later writes are skipped.
class CaptureWriter {
 public:
  CaptureWriter(CaptureFile& file, std::string& error) : file_(file), error_(error) {}
  void Write(std::string_view text) {
    if (!error_.empty()) return;
    try {
      file_.Write(text);
    } catch (const platform::FileError& e) {
      error_ = e.ErrorText();
    }
  }

 private:
  CaptureFile& file_;
  std::string& error_;
};

// Keeps what arrived of an answer whose transfer failed: in the answer text, and in the capture
// file as the profile captures (the capture must show what the server sent before it failed).
void KeepPartialAnswer(const ServiceProfile& profile, platform::HttpRequest& request, CaptureWriter& capture,
                       ExchangeResult& result) {
  if (profile.captureStyle == CaptureStyle::Verbatim) {
    result.answer = request.ReadAll();
    if (!result.answer.empty()) capture.Write(result.answer);
    return;
  }
  std::string line;
  std::string whole;
  while (request.ReadLine(line)) {
    result.answer += line;
    if (profile.captureStyle == CaptureStyle::Lines) {
      capture.Write(line);
    } else {
      whole += line;
    }
    if (profile.captureStyle == CaptureStyle::FirstLine) break;
  }
  if (profile.captureStyle != CaptureStyle::Lines && !whole.empty()) capture.Write(whole);
}

// The announced length of a streamed body. A file whose size cannot be read adds nothing here; the
// client then refuses to send it (FileError) before anything goes out.
std::size_t PiecesLength(const std::vector<platform::BodyPiece>& pieces) {
  std::size_t total = 0;
  for (const platform::BodyPiece& piece : pieces) {
    if (piece.kind == platform::BodyPiece::Kind::Text) {
      total += piece.data.size();
    } else {
      const int64_t size = platform::FileSize(piece.data);
      if (size > 0) total += static_cast<std::size_t>(size);
    }
  }
  return total;
}

// The texts that were sent, without file contents (those can be hundreds of megabytes and are
// kept by the caller anyway).
std::string SentTexts(const std::vector<platform::BodyPiece>& pieces) {
  std::string text;
  for (const platform::BodyPiece& piece : pieces) {
    if (piece.kind == platform::BodyPiece::Kind::Text) text += piece.data;
  }
  return text;
}

void Locate(const ServiceProfile& profile, ExchangeResult& result) {
  const platform::XmlDocument& document = *result.document;
  switch (profile.answerRule) {
    case AnswerRule::None:
    case AnswerRule::Unlocated:
      return;
    case AnswerRule::ReturnByPosition:
    case AnswerRule::T1013ByPosition:
      // The Body's first element after the declaration. An answer without a declaration, an empty
      // answer and a non-XML answer end in the null-node error, as they always did.
      result.answerElement = SoapAnswerElement(document, AnswerDeclaration::Leads);
      return;
    case AnswerRule::ByName: {
      const std::vector<platform::XmlNode> matches =
          document.GetElementsByTagName(profile.answerElement ? profile.answerElement : "");
      result.answerMatches = matches.size();
      if (matches.size() == 1) result.answerElement = matches[0];
      return;
    }
  }
}

// Steps 5 to 9 of the exchange; every failure leaves as an exception for the standard handling.
void Perform(const ExchangeInput& input, const ServiceProfile& profile, bool testMode, CaptureFile& captureFile,
             ExchangeResult& result) {
  CaptureWriter capture(captureFile, result.captureError);
  const bool streamed = profile.sendMode == SendMode::Streamed;
  std::vector<platform::BodyPiece> ownPieces;
  const std::vector<platform::BodyPiece>* pieces = &input.pieces;
  if (streamed && input.pieces.empty()) {
    ownPieces.push_back(platform::BodyPiece::Text(input.body));
    pieces = &ownPieces;
  }
  const std::size_t length = streamed ? PiecesLength(*pieces) : input.body.size();

  platform::HttpSession session(ExchangeHttpOptions(input.window, input.cancelFlag, length));
  const std::string headers =
      input.headers.empty() ? FormatHeaderTemplate(profile.headerTemplate, result.host, length) : input.headers;
  std::unique_ptr<platform::HttpConnection> connection =
      result.localTest ? session.Connect(LocalTestHostChecked(input.localTestSecure), input.localTestSecure)
                       : session.Connect(result.host, true, input.user, input.password);
  std::string path = input.path;
  if (result.localTest) {
    path = kLocalTestPath;
  } else if (path.empty()) {
    path = testMode && profile.testPath ? profile.testPath : profile.path;
  }

  std::unique_ptr<platform::HttpRequest> request = connection->OpenRequest("POST", path);
  request->AddHeaders(headers);
  try {
    if (streamed) {
      request->SendStreamed(*pieces);
    } else {
      request->Send(input.body);
    }
  } catch (const platform::TransferCancelled&) {
    throw;
  } catch (const platform::InternetError&) {
    result.statusCode = request->StatusCode();
    if (profile.captureSentCopy) {
      capture.Write(MaskPasswords(streamed ? SentTexts(*pieces) : input.body, input.secrets) + "\n\n");
    }
    if (!input.captureLabel.empty()) capture.Write(input.captureLabel);
    KeepPartialAnswer(profile, *request, capture, result);
    throw;
  }
  if (profile.pause == PausePoint::AfterSend) Pause();
  result.statusCode = request->StatusCode();

  if (profile.captureSentCopy) {
    capture.Write(MaskPasswords(streamed ? SentTexts(*pieces) : input.body, input.secrets) + "\n\n");
  }
  if (!input.captureLabel.empty()) capture.Write(input.captureLabel);
  std::string line;
  if (profile.captureStyle == CaptureStyle::Verbatim) {
    result.answer = request->ReadAll();
    if (!result.answer.empty()) capture.Write(result.answer);
  } else if (profile.captureStyle == CaptureStyle::FirstLine) {
    if (request->ReadLine(line)) {
      result.answer = line;
      capture.Write(line);
    }
  } else {
    while (request->ReadLine(line)) {
      result.answer += line;
      if (profile.captureStyle == CaptureStyle::Lines) capture.Write(line);
    }
    if (profile.captureStyle == CaptureStyle::Whole && !result.answer.empty()) capture.Write(result.answer);
  }
  request.reset();
  connection.reset();

  if (profile.answerRule == AnswerRule::None) return;
  result.document = std::make_unique<platform::XmlDocument>();
  result.parsed = result.document->LoadXml(result.answer);
  if (profile.pause == PausePoint::AfterLoad) Pause();
  Locate(profile, result);
}

// Where the end tag of element `name` ("</name>", blanks allowed before '>') starts at or after
// `from`; npos when there is none.
std::size_t MatchingEndTag(const std::string& text, std::size_t from, std::string_view name) {
  const std::string open = "</" + std::string(name);
  for (std::size_t at = text.find(open, from); at != std::string::npos; at = text.find(open, at + 1)) {
    const std::size_t after = text.find_first_not_of(" \t\r\n", at + open.size());
    if (after != std::string::npos && text[after] == '>') return at;
  }
  return std::string::npos;
}

FailureOptions ResolvedFailureOptions(const ExchangeInput& input) {
  FailureOptions options = input.failure;
  if (!options.style) options.style = input.profile ? input.profile->failureStyle : FailureStyle::Standard;
  return options;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

CaptureFile::~CaptureFile() { Close(); }

void CaptureFile::Create(const std::string& path) {
  Close();
  fd_ = platform::CreatePrivateFile(path);
  path_ = path;
}

void CaptureFile::Write(std::string_view text) {
  if (fd_ < 0) throw platform::FileError(path_, EBADF, "the capture file " + path_ + " is not open");
  if (const int injected = platform::InjectedWriteFault(path_)) {
    throw platform::FileError(path_, injected, "cannot write " + path_ + ": " + std::strerror(injected));
  }
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      throw platform::FileError(path_, error, "cannot write " + path_ + ": " + std::strerror(error));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void CaptureFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string CapturePath(const std::string& name) {
  std::string file = name;
  if (!file.empty() && (file[0] == '\\' || file[0] == '/')) file.erase(0, 1);
  if (file.empty() || file == "." || file == ".." || file.find_first_of("/\\") != std::string::npos) {
    throw platform::FileError(name, EINVAL, "invalid capture file name \"" + name + "\"");
  }
  return platform::TempFolder(SettingText("TempFolder")) + file;
}

bool IsLocalTestCode(const std::string& password) {
  const std::string code = SettingText("LocalTestCode");
  return !code.empty() && password == code;
}

std::string MaskPasswords(const std::string& text, const std::vector<std::string>& secrets) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('<', pos);
    const std::size_t close = open == std::string::npos ? std::string::npos : text.find('>', open);
    if (close == std::string::npos) {
      out.append(text, pos, std::string::npos);
      break;
    }
    out.append(text, pos, close + 1 - pos);
    pos = close + 1;
    const std::string_view tag(text.data() + open + 1, close - open - 1);
    if (tag.empty() || tag[0] == '/' || tag[0] == '?' || tag[0] == '!' || tag.back() == '/') continue;
    const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
    const std::size_t colon = name.rfind(':');
    if (name.substr(colon == std::string_view::npos ? 0 : colon + 1) != "Password") continue;
    // Everything up to the element's own end tag, character data sections included: a password
    // holding "</" must not end the mask early and leave its tail in the capture.
    std::size_t end = MatchingEndTag(text, pos, name);
    if (end == std::string::npos) end = text.find("</", pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) {
      out += kMask;
      pos = end;
    }
  }
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + std::strlen(kMask))) {
      out.replace(at, secret.size(), kMask);
    }
  }
  return out;
}

FailureKind HandleStandardFailure(CBatchProgressDlg* window, const FailureOptions& options, std::string_view rawAnswer,
                                  bool localTest) {
  if (!std::current_exception()) return FailureKind::None;
  const FailureStyle style = options.style.value_or(FailureStyle::Standard);
  const bool returnFiling = style == FailureStyle::ReturnFiling;
  Reporter out(window, options.texts);
  try {
    throw;
  } catch (const platform::FileError& e) {
    // A file of this computer (the capture file, a body piece), not the line to the authority: the
    // text names the file and the system's reason, and is not labelled a communication error.
    const std::string text = e.ErrorText().substr(0, kMaxErrorText);
    out.Post(style == FailureStyle::Netfile ? text : std::string(kLocalFileError) + text);
    return FailureKind::Transport;
  } catch (const platform::PlatformError& e) {
    // InternetError and the rest of the platform family: what the user can act on is the
    // platform's own text.
    const std::string text = e.ErrorText().substr(0, kMaxErrorText);
    if (style == FailureStyle::Netfile) {
      out.Post(text);
    } else {
      out.PostMessage(314, {text});
    }
    return FailureKind::Transport;
  } catch (const platform::ComError& e) {
    if (returnFiling) PostAnswerHead(out, rawAnswer);
    FailureKind kind = FailureKind::OtherCom;
    const uint32_t hr = e.Error();
    if (hr == platform::E_XML_OBJECT_REQUIRED_HR) {
      kind = FailureKind::ObjectRequired;
      if (style == FailureStyle::T2) out.Post(e.Description());
      out.PostMessage(853);
    } else if (hr == platform::REGDB_E_CLASSNOTREG_HR || hr == platform::E_POINTER_HR) {
      kind = FailureKind::NullNode;
      const std::string text = FormatHostMessage(847);
      out.Post(text);
      if (returnFiling && options.confirmation) {
        *options.confirmation = text;
      } else if (!returnFiling && style != FailureStyle::Netfile) {
        out.PostMessage(849);
      }
    } else if (hr == platform::E_INVALIDARG_HR && localTest && (options.localTestSuccess || returnFiling)) {
      // The local test page is not the authority: an answer the readers cannot take is what
      // success looks like there, so it is not followed by "not completed".
      out.Post(kTestMessageSuccessful);
      return FailureKind::LocalTestSuccess;
    } else {
      out.PostMessage(882);
      out.PostMessage(836, {static_cast<unsigned>(hr), e.Description()});
    }
    out.PostMessage(843);
    return kind;
  } catch (...) {
    if (returnFiling) PostAnswerHead(out, rawAnswer);
    out.PostMessage(58738);
    out.PostMessage(843);
    return FailureKind::Other;
  }
}

FailureKind HandleStandardFailure(const ExchangeInput& input, const ExchangeResult& result) {
  const FailureOptions options = ResolvedFailureOptions(input);
  PostErrorStatus(Reporter(input.window, options.texts), result.statusCode);
  return HandleStandardFailure(input.window, options, result.answer, result.localTest);
}

bool CancelledAfterExchange(CBatchProgressDlg* window, bool* cancelFlag) { return CancelRequested(window, cancelFlag); }

Exchange::Exchange(ExchangeInput input) : input_(std::move(input)) {
  if (!input_.profile) throw std::invalid_argument("an exchange needs a service profile");
  const ServiceProfile& profile = *input_.profile;
  testMode_ = input_.testMode.value_or(Context().testMode);
  result_.host = !input_.host.empty() ? input_.host
                                      : SettingText(testMode_ ? profile.testHostKey : profile.productionHostKey);
  result_.localTest = input_.localTest && profile.localTest;
}

bool Exchange::Open() {
  if (stage_ != Stage::New) return stage_ != Stage::Ended;
  const ServiceProfile& profile = *input_.profile;
  CBatchProgressDlg* window = input_.window;
  if (window && input_.postConnecting.value_or(profile.postsConnecting)) {
    window->PostToLog(FormatHostMessage(304, {"https://" + result_.host}));
  }
  stage_ = Stage::Ended;
  // Nothing waits on the network with the database's write lock held: a unit still carried for the
  // next one commits now (its failure is reported through its own callback).
  CommitCarriedUnit(nullptr);
  if (profile.dials && !InternetAutodial()) {
    if (input_.cancelFlag) *input_.cancelFlag = true;
    result_.status = ExchangeStatus::NoConnection;
    return false;
  }
  try {
    result_.capturePath = CapturePath(profile.captureName ? profile.captureName : "");
    capture_.Create(result_.capturePath);
  } catch (...) {
    result_.failure = HandleStandardFailure(window, ResolvedFailureOptions(input_), result_.answer, result_.localTest);
    result_.status = ExchangeStatus::Failed;
    return false;
  }
  stage_ = Stage::Opened;
  return true;
}

bool Exchange::CheckCancel() {
  if (stage_ == Stage::New && !Open()) return false;
  if (stage_ != Stage::Opened) return stage_ == Stage::Ready;
  CBatchProgressDlg* window = input_.window;
  if (window && input_.postInProgress.value_or(input_.profile->postsInProgress)) {
    window->PostToLog(FormatHostMessage(305));
  }
  if (window) {
    const bool stop = input_.pumpBeforeSend ? CancelRequested(window, input_.cancelFlag) : window->GetCancelled();
    if (stop) {
      if (input_.cancelFlag) *input_.cancelFlag = true;
      result_.status = ExchangeStatus::Cancelled;
      stage_ = Stage::Ended;
      return false;
    }
  }
  stage_ = Stage::Ready;
  return true;
}

const ExchangeResult& Exchange::Send(std::string body) {
  input_.body = std::move(body);
  return Send();
}

const ExchangeResult& Exchange::Send(std::vector<platform::BodyPiece> pieces) {
  input_.pieces = std::move(pieces);
  return Send();
}

const ExchangeResult& Exchange::Send() {
  const ServiceProfile& profile = *input_.profile;
  if (profile.sendMode == SendMode::Whole && !input_.pieces.empty()) {
    throw std::invalid_argument("a whole-mode exchange sends its body, not pieces");
  }
  if (stage_ == Stage::New && !Open()) return result_;
  if (stage_ != Stage::Opened && stage_ != Stage::Ready) return result_;
  stage_ = Stage::Sent;
  Reporter out(input_.window, ResolvedFailureOptions(input_).texts);
  try {
    Perform(input_, profile, testMode_, capture_, result_);
    result_.status = ExchangeStatus::Completed;
    PostCaptureError(out, result_);
  } catch (const platform::TransferCancelled&) {
    // The user stopped the transfer in progress: a cancel, not a failure to report.
    if (input_.cancelFlag) *input_.cancelFlag = true;
    result_.status = ExchangeStatus::Cancelled;
  } catch (...) {
    PostCaptureError(out, result_);
    PostErrorStatus(out, result_.statusCode);
    result_.failure =
        HandleStandardFailure(input_.window, ResolvedFailureOptions(input_), result_.answer, result_.localTest);
    result_.status = ExchangeStatus::Failed;
  }
  return result_;
}

bool Exchange::StoppedAfter() {
  if (result_.status == ExchangeStatus::Cancelled) return true;
  return CancelledAfterExchange(input_.window, input_.cancelFlag);
}

FailureKind Exchange::ReportFailure() { return HandleStandardFailure(input_, result_); }

ExchangeResult SoapExchange(const ExchangeInput& input) {
  if (input.profile && input.profile->sendMode == SendMode::Whole && !input.pieces.empty()) {
    throw std::invalid_argument("a whole-mode exchange sends its body, not pieces");
  }
  Exchange exchange(input);
  if (exchange.Open() && exchange.CheckCancel()) exchange.Send();
  return exchange.TakeResult();
}

}  // namespace kx
