/*
 * Plays a file exchange bridge with three paths: upload, download and command. Each handler
 * decodes the query, has it recorded and checked against the configured credentials, and only then
 * does its work. Results other than a downloaded file travel as a short code in the body of an
 * HTTP 200 answer. The handlers and the WebBridge object share one state, so a test can queue
 * downloads and read back uploads and queries while connection threads use it under the same
 * mutex.
 */
#include "sandbox/web_bridge_answers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "sandbox/sandbox.h"

namespace kxsandbox::bridge {

// The options never change after construction and are read without the lock; the three containers
// below are touched only while holding the mutex.
struct BridgeState {
  explicit BridgeState(WebBridgeOptions o) : options(std::move(o)) {}
  const WebBridgeOptions options;
  mutable std::mutex mutex;
  std::deque<std::string> queued;
  std::vector<Upload> uploads;
  std::vector<std::map<std::string, std::string>> queries;
};

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape is decoded only when two hex digits follow, so "%41" gives "A", while "%4" or
    // "%zz" stays as written. A plus sign also stays a plus, not a space.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A code of 12, for example, gives the body "~TX12"; the HTTP status stays 200 for refusals as
// well.
Answer Code(int code) { return Answer::Text("~TX" + std::to_string(code), 200, "text/html"); }

// The file part of the bridge's upload form. The form's delimiter is the body's first line (the
// request names no boundary); the file runs from the end of its part's headers to the next
// delimiter.
bool UploadedFile(const std::string& body, std::string& file) {
  const std::size_t lineEnd = body.find("\r\n");
  // The first line must hold at least one character after the two dashes, or there is no usable
  // delimiter.
  if (lineEnd == std::string::npos || lineEnd < 3 || body.compare(0, 2, "--") != 0) return false;
  // The line break belongs to the delimiter, so the one before the next boundary is not counted as
  // part of the file. With a first line of "--X" the search is for a line break and "--X", which
  // also matches the closing "--X--".
  const std::string delimiter = "\r\n" + body.substr(0, lineEnd);
  const std::size_t part = body.find("name=\"chFichEDI\"");
  if (part == std::string::npos) return false;
  const std::size_t start = body.find("\r\n\r\n", part);
  if (start == std::string::npos) return false;
  // The search starts right behind the blank line, so an empty file is found with length 0 and
  // still counts as an upload.
  const std::size_t end = body.find(delimiter, start + 4);
  if (end == std::string::npos) return false;
  file = body.substr(start + 4, end - start - 4);
  return true;
}

// The oldest file of the folder by name, read and removed; false when there is none.
bool TakeFolderFile(const std::string& folder, std::string& body) {
  if (folder.empty()) return false;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // With the error code given, a folder that cannot be opened yields no entries and ends as "no
  // file" instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  if (files.empty()) return false;
  // Directory order is unspecified; sorting makes the sequence of downloads follow the names.
  std::sort(files.begin(), files.end());
  std::ifstream in(files.front(), std::ios::binary);
  if (!in) return false;
  body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove(files.front(), ec);
  return true;
}

void WriteUpload(const std::string& folder, std::size_t number, const std::string& file) {
  if (folder.empty()) return;
  char name[32];
  std::snprintf(name, sizeof name, "upload-%04zu.edi", number);
  const std::string path = (std::filesystem::path(folder) / name).string();
  // The file is readable by its owner only, an existing one of that name is overwritten, and
  // O_NOFOLLOW refuses a symbolic link in its place. A failed open is silent: the upload is
  // already held in memory and the client's answer does not depend on the copy.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < file.size()) {
    // write() may take fewer bytes than asked, so the loop continues from what was really written.
    const ssize_t n = ::write(fd, file.data() + done, file.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::map<std::string, std::string> QueryOf(const RecordedRequest& request) {
  const std::size_t q = request.target.find('?');
  return DecodeQuery(q == std::string::npos ? std::string() : request.target.substr(q + 1));
}

// Records the query; false when the bridge has credentials and the request's differ.
bool Admit(BridgeState& state, const std::map<std::string, std::string>& query) {
  std::lock_guard<std::mutex> lock(state.mutex);
  // Recorded before the check, so refused requests show up in Queries() too, with their passwords
  // unmasked.
  state.queries.push_back(query);
  // An empty user ID in the options switches the check off, and then the password option is
  // ignored as well.
  if (state.options.userId.empty()) return true;
  const auto uid = query.find("uid");
  const auto pwd = query.find("pwd");
  return uid != query.end() && pwd != query.end() && uid->second == state.options.userId &&
         pwd->second == state.options.password;
}

}  // namespace

std::map<std::string, std::string> DecodeQuery(const std::string& query) {
  std::map<std::string, std::string> values;
  std::size_t pos = 0;
  // Splits at '&' before decoding, so an escaped "%26" inside a value does not separate pairs.
  while (pos <= query.size() && !query.empty()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(pos, end - pos);
    const std::size_t eq = pair.find('=');
    // Splits at the first '=' only: "a=x=y" gives a the value "x=y", and "b" alone gives b an
    // empty value. Empty pairs are skipped, and a repeated name keeps its last value.
    if (!pair.empty()) values[Decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : Decode(pair.substr(eq + 1));
    pos = end + 1;
  }
  return values;
}

std::string MaskedTarget(const std::string& target) {
  const std::size_t q = target.find('?');
  if (q == std::string::npos) return target;
  std::string out = target.substr(0, q + 1);
  // Rebuilds the query pair by pair from the raw text, so everything except the masked values
  // keeps its original spelling and order. For example, "/p?uid=7&pwd=abc" becomes
  // "/p?uid=7&pwd=********".
  for (std::size_t pos = q + 1; pos <= target.size();) {
    std::size_t end = target.find('&', pos);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(pos, end - pos);
    const std::size_t eq = pair.find('=');
    const std::string name = Decode(pair.substr(0, eq));
    // The name is compared after decoding, so "%70wd" is masked too. An empty value stays empty,
    // and the fixed number of stars does not reveal the length.
    if (eq != std::string::npos && eq + 1 < pair.size() && (name == "pwd" || name == "newpwd")) {
      out += pair.substr(0, eq + 1) + "********";
    } else {
      out += pair;
    }
    if (end < target.size()) out += '&';
    pos = end + 1;
  }
  return out;
}

WebBridge::WebBridge(WebBridgeOptions options) : state_(std::make_shared<BridgeState>(std::move(options))) {}
WebBridge::~WebBridge() = default;

void WebBridge::Install(Sandbox& sandbox) {
  // The handlers capture this pointer by value, not the WebBridge, so they stay valid after the
  // object is destroyed.
  std::shared_ptr<BridgeState> state = state_;
  sandbox.SetDefault(kUploadPath, AnswerFunction([state](const RecordedRequest& request) {
    const auto query = QueryOf(request);
    // Admission comes first, so a refused request never has its file stored; a malformed form
    // leaves its query recorded but no upload.
    if (!Admit(*state, query)) return Code(state->options.refusedCode);
    std::string file;
    if (!UploadedFile(request.body, file)) return Code(state->options.malformedCode);
    std::size_t number;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->uploads.push_back({file, query});
      // Taken under the same lock as the insertion, so the number is the upload's position in
      // Uploads(), counting from 1, and two connections cannot get the same file name. The disk
      // write then happens without the lock.
      number = state->uploads.size();
    }
    WriteUpload(state->options.uploadFolder, number, file);
    return Code(state->options.uploadCode);
  }));
  sandbox.SetDefault(kDownloadPath, AnswerFunction([state](const RecordedRequest& request) {
    if (!Admit(*state, QueryOf(request))) return Code(state->options.refusedCode);
    std::string body;
    {
      // Held across the folder read and removal as well, so two simultaneous downloads cannot be
      // given the same file. Queued bodies go out before the folder is looked at.
      std::lock_guard<std::mutex> lock(state->mutex);
      if (!state->queued.empty()) {
        body = std::move(state->queued.front());
        state->queued.pop_front();
        return Answer::Text(std::move(body), 200, "application/octet-stream");
      }
      if (TakeFolderFile(state->options.downloadFolder, body))
        return Answer::Text(std::move(body), 200, "application/octet-stream");
    }
    return Code(state->options.nothingCode);
  }));
  sandbox.SetDefault(kCommandPath, AnswerFunction([state](const RecordedRequest& request) {
    const auto query = QueryOf(request);
    if (!Admit(*state, query)) return Code(state->options.refusedCode);
    const auto req = query.find("req");
    // The code table is keyed by single characters, so a missing, empty or longer req gets the
    // general command code.
    if (req != query.end() && req->second.size() == 1) {
      const auto code = state->options.commandCodes.find(req->second[0]);
      if (code != state->options.commandCodes.end()) return Code(code->second);
    }
    return Code(state->options.commandCode);
  }));
}

void WebBridge::QueueDownload(std::string body) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->queued.push_back(std::move(body));
}

std::vector<Upload> WebBridge::Uploads() const {
  // The result is copied while the lock is held, so the caller's list does not change when further
  // uploads arrive.
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->uploads;
}

std::vector<std::map<std::string, std::string>> WebBridge::Queries() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->queries;
}

void InstallWebBridgeAnswers(Sandbox& sandbox) {
  WebBridge bridge;
  bridge.Install(sandbox);  // the installed answers keep the bridge's state alive
}

}  // namespace kxsandbox::bridge
