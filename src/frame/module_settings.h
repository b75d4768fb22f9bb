// The module's settings, read from the data folder's kxwefile.conf. Built-in codes and hosts are
// settings here so an office (or a test) can change them; each default is the value the suite uses.
#pragma once

#include <string>

namespace kx::platform {
class Settings;
}

namespace kx {

// The settings of the context's data folder, re-read when the data folder changes or Reload() is
// called (the batch driver reloads at the start of every batch).
const platform::Settings& ModuleSettings();
void ReloadModuleSettings();

std::string SettingText(const char* key);  // the value, or the key's default
long long SettingInt(const char* key);

// Defaults of the known keys; nullptr for an unknown key.
const char* SettingDefault(const char* key);

}  // namespace kx
