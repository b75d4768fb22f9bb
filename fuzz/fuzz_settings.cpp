// The settings file reader: any text gives settings, and what it read is what Get answers and what
// the settings' own text reads back as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kx::platform::Settings settings = kx::platform::Settings::Parse(text);
  for (const auto& [key, value] : settings.Values()) {
    if (key.empty() || !settings.Has(key) || settings.Get(key, "\x01 absent") != value) std::abort();
    (void)settings.GetInt(key, 0);
  }
  const kx::platform::Settings again = kx::platform::Settings::Parse(settings.ToText());
  if (again.Values() != settings.Values()) std::abort();
  return 0;
}
