// Scenario folders: scripted answers for `kxefile sandbox`, described in docs/sandbox.md.
#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "sandbox/sandbox.h"

namespace kxsandbox {
namespace {

using Json = nlohmann::json;

// Body files are named relative to the scenario folder and must stay inside it.
bool SafeRelativeName(const std::string& name) {
  // The loop below splits on '/' only, so a name such as "a\..\b" would pass as one harmless part;
  // refusing every backslash closes that gap.
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  std::size_t pos = 0;
  // The bound is <= so that the empty part after a final slash is seen too: for "a/", pos becomes
  // 2, equal to the size, and the empty part is refused. For "a", pos also becomes 2, but the size
  // is 1 and the loop ends.
  while (pos <= name.size()) {
    std::size_t end = name.find('/', pos);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(pos, end - pos);
    if (part.empty() || part == "." || part == "..") return false;
    pos = end + 1;
  }
  return true;
}

// An unknown word returns false and leaves fault as it was.
bool ParseFault(const std::string& text, Answer::Fault& fault) {
  if (text == "drop") fault = Answer::Fault::DropConnection;
  else if (text == "stall") fault = Answer::Fault::Stall;
  else if (text == "endless") fault = Answer::Fault::EndlessBody;
  else if (text == "drip") fault = Answer::Fault::Drip;
  else if (text == "truncated") fault = Answer::Fault::Truncated;
  else if (text == "none") fault = Answer::Fault::None;
  else return false;
  return true;
}

}  // namespace

// Works in two passes: every entry is checked and its body file read into entries first, and the
// sandbox is touched only once all of them have passed. Keep new checks in the first pass, or a
// bad entry could leave half a scenario installed.
bool LoadScenario(const std::string& folder, Sandbox& sandbox, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const std::string path = kx::platform::JoinPath(folder, "scenario.json");
  Json document;
  try {
    document = Json::parse(kx::platform::ReadFile(path));
  } catch (const kx::platform::FileError& e) {
    return fail(e.what());
  } catch (const Json::exception& e) {
    // The parser knows only the text it was given, so the path is put in front of its message.
    return fail(path + ": " + e.what());
  }
  if (!document.is_object() || !document.contains("answers") || !document["answers"].is_array()) {
    return fail(path + ": expected an object with an \"answers\" array");
  }

  struct Entry {
    std::string path;
    Answer answer;
    bool isDefault;
  };
  std::vector<Entry> entries;
  int index = 0;
  for (const Json& item : document["answers"]) {
    // Counts from 0, so the first element of the array is reported as "answer 0".
    const std::string where = path + ": answer " + std::to_string(index++);
    if (!item.is_object()) return fail(where + " is not an object");
    Entry entry;
    try {
      // A missing key makes at() throw, and a value that cannot be converted makes get() or
      // value() throw; both end in the Json handler below, which adds the entry's position.
      // value() falls back to its default only when the key is absent.
      entry.path = item.at("path").get<std::string>();
      if (entry.path.empty() || entry.path[0] != '/') return fail(where + ": \"path\" must start with '/'");
      entry.isDefault = item.value("default", false);
      entry.answer.status = item.value("status", 200);
      if (entry.answer.status < 100 || entry.answer.status > 599) return fail(where + ": bad \"status\"");
      if (item.contains("headers")) {
        for (const Json& line : item.at("headers")) {
          const std::string text = line.get<std::string>();
          // A line break inside the text would end the header line early and start another one in
          // the answer.
          if (text.find(':') == std::string::npos || text.find_first_of("\r\n") != std::string::npos) {
            return fail(where + ": bad header line \"" + text + "\"");
          }
          entry.answer.headers.push_back(text);
        }
      }
      if (item.contains("body") && item.contains("bodyFile")) return fail(where + ": both \"body\" and \"bodyFile\"");
      if (item.contains("body")) entry.answer.body = item.at("body").get<std::string>();
      if (item.contains("bodyFile")) {
        const std::string name = item.at("bodyFile").get<std::string>();
        if (!SafeRelativeName(name)) return fail(where + ": \"bodyFile\" must name a file inside the scenario folder");
        // The body is read at load time, so later changes to the file do not reach the answer.
        entry.answer.body = kx::platform::ReadFile(kx::platform::JoinPath(folder, name));
      }
      if (item.contains("fault") && !ParseFault(item.at("fault").get<std::string>(), entry.answer.fault)) {
        return fail(where + ": \"fault\" must be drop, stall, endless, drip, truncated or none");
      }
      // The range is checked whatever the fault is; an absent key keeps the struct's own 400.
      entry.answer.dripMs = item.value("dripMs", entry.answer.dripMs);
      if (entry.answer.dripMs < 1 || entry.answer.dripMs > 60000) return fail(where + ": \"dripMs\" must be 1 to 60000");
    } catch (const Json::exception& e) {
      return fail(where + ": " + e.what());
    } catch (const kx::platform::FileError& e) {
      return fail(where + ": " + e.what());
    }
    entries.push_back(std::move(entry));
  }
  // File order matters: scripted entries for one path are queued in that order, while a later
  // default for a path replaces an earlier one. Answers already in the sandbox are not cleared
  // first.
  for (Entry& entry : entries) {
    if (entry.isDefault) {
      sandbox.SetDefault(entry.path, std::move(entry.answer));
    } else {
      sandbox.Script(entry.path, std::move(entry.answer));
    }
  }
  return true;
}

}  // namespace kxsandbox
