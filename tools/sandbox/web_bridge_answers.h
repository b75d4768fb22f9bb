// The maker's web bridge in the sandbox: its three scripts, with uploads captured and downloads
// served from files.
//
//   WEB2KXU.asp  upload (req=1): takes the file of the form part "chFichEDI", keeps it, answers
//                "~TX<uploadCode>"; a body without that part answers "~TX<malformedCode>".
//   WEB2KXD.asp  download (req=2, 3): answers the next queued download, else the oldest file (by
//                name) of the download folder, which is then removed; the body is the file itself,
//                with no marker. With nothing to serve it answers "~TX<nothingCode>".
//   WEB2KXF.asp  commands (req=4 to 8): answers "~TX<code>" with the code set for the request
//                character, else commandCode.
// When a user id and password are set, a request with other credentials answers "~TX<refusedCode>".
//
// The bridge's state lives as long as the longest holder: the WebBridge object or the sandbox's
// installed answers. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kxsandbox {

class Sandbox;

namespace bridge {

inline constexpr const char* kUploadPath = "/kxnetlink/WEB2KXU.asp";
inline constexpr const char* kDownloadPath = "/kxnetlink/WEB2KXD.asp";
inline constexpr const char* kCommandPath = "/kxnetlink/WEB2KXF.asp";

struct WebBridgeOptions {
  std::string downloadFolder;  // files served by the download script; empty: only queued ones
  std::string uploadFolder;    // where uploads are also written ("upload-NNNN.edi", 0600); empty: none
  std::string userId;          // empty: any credentials are accepted
  std::string password;
  int uploadCode = 1;
  int malformedCode = -5;
  int nothingCode = -3;
  int refusedCode = -2;
  int commandCode = 1;
  std::map<char, int> commandCodes;  // per request character
};

// One upload as the bridge took it.
struct Upload {
  std::string file;                      // the content of the "chFichEDI" part
  std::map<std::string, std::string> query;  // decoded query values
};

// Decodes a query string ("a=1&b=%41") into its values; '+' stays '+'.
std::map<std::string, std::string> DecodeQuery(const std::string& query);

// `target` (a request target, query included) with the values of the password parameters "pwd" and
// "newpwd" replaced by "********": the form in which a target may be printed or logged.
std::string MaskedTarget(const std::string& target);

struct BridgeState;

class WebBridge {
 public:
  explicit WebBridge(WebBridgeOptions options = {});
  ~WebBridge();
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // Sets the default answers of the three scripts on `sandbox` (replacing earlier ones).
  void Install(Sandbox& sandbox);

  // A download served before the folder's files (a body as the bridge sends it: a marker in it is
  // sent as it stands).
  void QueueDownload(std::string body);
  std::vector<Upload> Uploads() const;
  // The decoded queries of every request the three scripts answered, in order.
  std::vector<std::map<std::string, std::string>> Queries() const;

 private:
  std::shared_ptr<BridgeState> state_;
};

// Installs a bridge with the default options (no folders, any credentials): what `kxefile sandbox`
// answers unless a scenario scripts the paths.
void InstallWebBridgeAnswers(Sandbox& sandbox);

}  // namespace bridge
}  // namespace kxsandbox
