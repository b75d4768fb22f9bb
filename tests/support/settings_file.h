// Test support: changing a data folder's settings the way an office edits kxwefile.conf.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace kxtest {

// Adds or replaces settings in the settings file of `dataFolder` and makes the module re-read it.
void SetSettings(const std::string& dataFolder, std::initializer_list<std::pair<const char*, std::string>> values);

}  // namespace kxtest
