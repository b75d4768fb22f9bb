// The value of one cookie in a Cookie header as browsers send it ("a=1; b=2"): outside data read by
// the office desk on every request, kept apart from the server so it can be fuzzed on its own.
#pragma once

#include <string>
#include <string_view>

namespace kxefile::office {

// The value of the first cookie called `name`; "" when there is none. Pairs without '=' are skipped;
// spaces before a name are not part of it.
inline std::string CookieInHeader(std::string_view header, std::string_view name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(at, end - at);
    const std::size_t first = pair.find_first_not_of(' ');
    pair = first == std::string_view::npos ? std::string_view() : pair.substr(first);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    at = end + 1;
  }
  return "";
}

}  // namespace kxefile::office
