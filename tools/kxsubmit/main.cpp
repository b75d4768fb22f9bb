// kxsubmit: the suite's external submit program for corporate returns sent over NETFILE, as the
// embedded host ships it. It takes the switches the module passes, one argument each:
//   kxsubmit /e=TRANSMITTER /p=PASSWORD /f=FILE /a=0|1 /b=BN /c=LABEL /y=YYYY /m=MM /d=DD /l=e|f /t=0|1
// sends FILE to the T2 submission service of the data folder's settings (the folder above the file's
// own: DATA/E_OUT/FILE), with the transmitter number and password as HTTP basic credentials over
// verified TLS, and on acceptance writes the confirmation number into the file's name with "CFM" in
// place of its last three characters.
//
// Exit status (docs/kxsubmit.md): 0 accepted; otherwise 100 + the number of the suite's result bit:
// 114 no connection, 118 credentials or business number refused, 119 rejected, 120 file unreadable,
// 121 service unavailable, 122 already filed, 123 internal error (also bad switches).
// The password is never printed.
#include <cctype>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/settings.h"

namespace {

// Letters, digits and hyphens, at most 29 of them: the width of a confirmation in the history.
bool IsConfirmationNumber(const std::string& text) {
  if (text.empty() || text.size() > 29) return false;
  for (const char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

enum Exit : int {
  kAccepted = 0,
  kNoConnection = 114,
  kRefused = 118,
  kRejected = 119,
  kUnreadable = 120,
  kUnavailable = 121,
  kAlreadyFiled = 122,
  kInternal = 123,
};

constexpr const char* kServicePath = "/t2netfile/submit";

// A header value cannot hold a line break; other characters go as they are.
std::string HeaderValue(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

// The folder that holds the file's folder, with a trailing '/'.
std::string DataFolderOf(const std::string& file) {
  std::string folder = file;
  for (int i = 0; i < 2; ++i) {
    const std::size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) return "./";
    folder.resize(slash);
  }
  return folder.empty() ? "/" : folder + "/";
}

int Submit(const std::map<char, std::string>& s) {
  const std::string& path = s.at('f');
  std::string body;
  try {
    body = kx::platform::ReadFile(path);
  } catch (const std::exception&) {
    std::fprintf(stderr, "kxsubmit: %s cannot be read\n", path.c_str());
    return kUnreadable;
  }
  if (body.empty()) return kUnreadable;
  kx::platform::Settings settings;
  std::string untrusted;
  if (!kx::platform::Settings::LoadPrivate(DataFolderOf(path), &settings, &untrusted)) {
    std::fprintf(stderr, "kxsubmit: nothing was sent: %s\n", untrusted.c_str());
    return kInternal;
  }
  const std::string host =
      settings.Get(s.at('t') == "1" ? "CraTestHost" : "CraProductionHost", "localhost:8443");
  kx::platform::HttpOptions options;
  options.agent = "kxsubmit";
  options.caFile = settings.Get("CaFile");
  options.timeoutSeconds = settings.GetInt("HttpTimeoutSeconds", 120);
  options.deadlineSeconds = settings.GetInt("ExchangeDeadlineSeconds", 900);
  try {
    kx::platform::HttpSession session(options);
    auto connection = session.Connect(host, true, s.at('e'), s.at('p'));
    auto request = connection->OpenRequest("POST", kServicePath);
    request->AddHeaders("Content-Type: application/octet-stream\r\nX-Business-Number: " + HeaderValue(s.at('b')) +
                        "\r\nX-Tax-Year-End: " + HeaderValue(s.at('y') + "-" + s.at('m') + "-" + s.at('d')) +
                        "\r\nX-Label: " + HeaderValue(s.at('c')) + "\r\nX-Language: " + HeaderValue(s.at('l')) +
                        "\r\nX-Forced: " + HeaderValue(s.at('a')) + "\r\n");
    request->Send(body);
    const int status = request->StatusCode();
    std::string answer = request->ReadAll();
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    switch (status) {
      case 200: break;
      case 401:
      case 403: return kRefused;
      case 409: return kAlreadyFiled;
      case 422: return kRejected;
      case 503: return kUnavailable;
      default: return kInternal;
    }
    if (answer.empty()) return kInternal;
    // The service answers an accepted return with its confirmation number alone; anything else (a
    // front end's page, several lines) says nothing about the return and must not be kept as one.
    if (!IsConfirmationNumber(answer)) {
      std::fprintf(stderr, "kxsubmit: the service's answer holds no confirmation number\n");
      return kUnavailable;
    }
    const std::string confirmation = path.substr(0, path.size() >= 3 ? path.size() - 3 : 0) + "CFM";
    kx::platform::WriteFileAtomic(confirmation, answer + "\n", 0600);
    std::printf("accepted: %s\n", answer.c_str());
    return kAccepted;
  } catch (const kx::platform::InternetError& e) {
    std::fprintf(stderr, "kxsubmit: %s\n", e.what());
    return kNoConnection;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kxsubmit: %s\n", e.what());
    return kInternal;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::map<char, std::string> switches;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() < 3 || arg[0] != '/' || arg[2] != '=' || std::string("epfabcymdlt").find(arg[1]) == std::string::npos) {
      std::fprintf(stderr, "kxsubmit: unknown argument %d\n", i);
      return kInternal;
    }
    switches[arg[1]] = arg.substr(3);
  }
  for (char c : std::string("epfabcymdlt")) {
    if (!switches.count(c)) {
      std::fprintf(stderr, "kxsubmit: /%c= is missing\n", c);
      return kInternal;
    }
  }
  return Submit(switches);
}
