/*
 * Builds the SOAP requests of the auto-fill exchanges and takes their answers apart. A caller
 * first wraps its body with AutofillEnvelope and then gives the finished text's length to
 * AutofillHeaders, which states it. On the way back LocateAutofillAnswer finds the answer element,
 * and ReadStagedAnswer takes the return code and the token from its children. The functions keep
 * no state of their own: settings, mapping values and the program kind are looked up at each call.
 * Failed file writes and a missing answer element leave as exceptions, so callers have to catch
 * them.
 */
#include "autofill/autofill_common.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/mapping.h"
#include "host/progress.h"
#include "host/strings.h"
#include "host/setup_io.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "transport/soap_answer.h"
#include "transport/soap_namespaces.h"
#include "transport/ws_security.h"

namespace kx {
namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";

}  // namespace

ServiceProfile AutofillProfile(const char* name, const char* capture, bool localTest) {
  return ServiceProfile{.name = name,
                        .path = "/ebci/awsc/tdd/ws",
                        .testPath = nullptr,
                        .headerTemplate = "",
                        .captureName = capture,
                        .sendMode = SendMode::Whole,
                        .pause = PausePoint::AfterSend,
                        .captureStyle = CaptureStyle::Lines,
                        .captureSentCopy = false,
                        .localTest = localTest,
                        .parseCheck = false,
                        .dials = false,
                        .postsConnecting = true,
                        .postsInProgress = false,
                        .answerRule = AnswerRule::Unlocated,
                        .answerElement = nullptr,
                        .failureStyle = FailureStyle::Standard,
                        .productionHostKey = "CraProductionHost",
                        .testHostKey = "CraTestHost"};
}

platform::XmlNode LocateAutofillAnswer(const platform::XmlDocument& document) {
  return SoapAnswerElement(document, AnswerDeclaration::Leads);
}

// The body goes in verbatim, so the caller must already have escaped any text in it that is not
// markup.
std::string AutofillEnvelope(const std::string& user, const std::string& password, const std::string& body) {
  std::string text = kDeclaration;
  text += "<soap-env:Envelope xmlns:soap-env=\"";
  text += kSoap11Namespace;
  text += "\"><soap-env:Header>" + BuildWSSecurityHeader(user, password) + "</soap-env:Header><soap-env:Body>";
  text += body;
  text += "</soap-env:Body></soap-env:Envelope>";
  return text;
}

// The length must be the byte count of the whole envelope, so the envelope has to be finished
// before the headers are made.
std::string AutofillHeaders(const std::string& host, std::size_t length, const char* contentType,
                            const char* action) {
  return "Host: " + host + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(length) +
         "\r\nSOAPAction: \"" + SettingText("CraNamespaceBase") + action + "\"\r\n\r\n";
}

std::string CcmsNamespace() { return SettingText("CraNamespaceBase") + "/xmlns/ccms/1-0-0"; }

// The colon stays on, so prefix plus local name gives a full name: "ns2:Answer" yields "ns2:", and
// a name without a colon yields "", which then matches unprefixed siblings.
std::string PrefixOf(const std::string& name) {
  const std::size_t colon = name.find(':');
  return colon == std::string::npos ? std::string() : name.substr(0, colon + 1);
}

void AutofillPost(CBatchProgressDlg* window, const std::string& text) {
  if (window) window->PostToLog(text);
}

bool AutofillStopped(CBatchProgressDlg* window, bool* cancelled) {
  if (!CancelRequested(window, cancelled)) return false;
  if (cancelled) *cancelled = true;
  return true;
}

std::string FederalMappingValue(int sectionKind, int year, const char* variable, std::size_t width) {
  char section[32];
  // Kind 1 with program year 2023 gives "kx1wef23"; %02d keeps the leading zero of a year such as
  // 2005 ("05").
  std::snprintf(section, sizeof section, "kx%dwef%02d", sectionKind, GetProgramYear(year, Context().programKind) % 100);
  std::vector<char> buffer(width + 1, '\0');
  int error = 0;
  // The error is not looked at: the buffer starts zeroed, so a lookup that writes nothing yields
  // an empty string, which callers take as "no value".
  GetMappingVariable_FileLevel(section, variable, buffer.data(), static_cast<int>(buffer.size()), &error);
  buffer.back() = '\0';
  return buffer.data();
}

void AutofillPause() { platform::PauseMs(static_cast<int>(SettingInt("ExchangePauseMs"))); }

std::string CraServiceHost(bool testMode) { return SettingText(testMode ? "CraTestHost" : "CraProductionHost"); }

void AppendToFile(const std::string& path, std::string_view text) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The mode
  // counts only when the file is created here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw platform::FileError(path, errno, "cannot open " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first because close may overwrite errno, and the exception must carry the write's
      // error.
      const int saved = errno;
      ::close(fd);
      throw platform::FileError(path, saved, "cannot write " + path + ": " + std::strerror(saved));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) throw platform::FileError(path, errno, "cannot write " + path + ": " + std::strerror(errno));
}

bool CopyToCallerBuffer(std::string_view text, char* buffer, long size) {
  if (!buffer || size < 1) return false;
  // One byte is kept for the terminator: a size of 5 takes at most 4 characters, a size of 1 only
  // the terminator. A cut text still returns true.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return true;
}

bool ParseReturnCode(const std::string& text, int* value) {
  const char* start = text.c_str();
  while (*start == ' ') ++start;
  if (*start == '\0') return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  const long parsed = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || parsed < -2147483647L || parsed > 2147483647L) return false;
  while (*end == ' ') ++end;
  // Anything left after the blanks refuses the text: " 20 " gives 20, "20x" gives false and leaves
  // *value untouched.
  if (*end != '\0') return false;
  *value = static_cast<int>(parsed);
  return true;
}

int ReadStagedAnswer(CBatchProgressDlg* window, const platform::XmlNode& element, const char* responseName,
                     std::optional<std::string>* token) {
  const std::string name = element.NodeName();
  if (!NameContains(name, responseName)) return name == "soapenv:Fault" ? kStageSoapFault : kStageOtherAnswer;
  // Stays in force when the element has the expected name but no ReturnCode child.
  int code = kStageNoAnswer;
  const std::string prefix = PrefixOf(name);
  for (platform::XmlNode child = element.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
    const std::string childName = child.NodeName();
    if (NameContains(childName, "ReturnCode")) {
      const std::string text = child.Text();
      if (!ParseReturnCode(text, &code)) {
        // A code that is no number must not read as "accepted".
        code = kStageOtherAnswer;
        PostWrappedToLog(window, "The service's return code \"" + text + "\" is not a number.");
      }
      AutofillPost(window, text == "0" ? "REQUEST_ACCEPTED" : "NOT_READY");
    } else if (childName == prefix + "TokenIdentifier" && token) {
      *token = child.Text();
    }
  }
  return code;
}

}  // namespace kx
