/*
 * Merges settings into a data folder's settings file: loads what is there, overlays the given
 * pairs, writes the whole text back and reloads the module's settings last, from the finished
 * file.
 */
#include "support/settings_file.h"

#include "frame/module_settings.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace kxtest {

void SetSettings(const std::string& dataFolder, std::initializer_list<std::pair<const char*, std::string>> values) {
  kx::platform::Settings settings = kx::platform::Settings::LoadFromFolder(dataFolder);
  for (const auto& [key, value] : values) settings.Set(key, value);
  kx::platform::WriteFileAtomic(kx::platform::JoinPath(dataFolder, kx::platform::kSettingsFileName),
                                settings.ToText());
  kx::ReloadModuleSettings();
}

}  // namespace kxtest
