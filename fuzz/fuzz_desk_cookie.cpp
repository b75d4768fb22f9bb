// The office desk's reading of a Cookie header: any bytes, any cookie name. Nothing may abort; a value
// found is the text after "NAME=" in one of the header's pairs and never runs into the next pair.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serve_cookie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first line names the cookie; the rest is the header.
  const std::size_t newline = input.find('\n');
  const std::string name = newline == std::string::npos ? "__Host-kxdesk" : input.substr(0, newline);
  const std::string header = newline == std::string::npos ? input : input.substr(newline + 1);
  const std::string value = kxefile::office::CookieInHeader(header, name);
  if (value.find(';') != std::string::npos) std::abort();
  if (!value.empty() && header.find(name + "=" + value) == std::string::npos) std::abort();
  return 0;
}
