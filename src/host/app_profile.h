// The host application's own services: its profile integers (the suite keeps them per user, as an
// application's settings) and its version number.
#pragma once

#include <string>

// Profile integer `entry` of section `section`; `defaultValue` when it was never written, when no
// data folder is open, or for a null name.
int GetAppProfileInt(const char* section, const char* entry, int defaultValue);
// Stores a profile integer in the current data folder. False when no data folder is open or a name
// is null or empty.
bool WriteAppProfileInt(const char* section, const char* entry, int value);

// The suite's version number for a program kind and tax year (2400 for version 24.00). The embedded
// host answers the configuration entry "KXVersion" of the data folder when it holds a number, else
// kDefaultKXVersion. `versionText` (optional) receives the version as "24.00"; `reserved` is unused.
inline constexpr int kDefaultKXVersion = 2400;
int GetKXVersion(int programKind, int taxYear, std::string* versionText, bool reserved);
