// The module's settings, read from the data folder's kxwefile.conf. Built-in codes and hosts are
// settings here so an office (or a test) can change them; each default is the value the suite uses.
#pragma once

#include <string>

class CBatchProgressDlg;

namespace kx::platform {
class Settings;
}

namespace kx {

// The settings of the context's data folder, re-read when the data folder changes or Reload() is
// called (the batch driver reloads at the start of every batch).
const platform::Settings& ModuleSettings();
void ReloadModuleSettings();

// The settings file is used only while it and the data folder are private to their owner; otherwise
// every setting has its default, and this says why (the path and its mode). Empty when it is used.
std::string ModuleSettingsRefusal();
// For the start of a batch: true when the settings are used; otherwise false after posting to
// `window` that nothing was sent and why.
bool CheckSettingsArePrivate(CBatchProgressDlg* window);

std::string SettingText(const char* key);  // the value, or the key's default
long long SettingInt(const char* key);

// Defaults of the known keys; nullptr for an unknown key.
const char* SettingDefault(const char* key);

}  // namespace kx
