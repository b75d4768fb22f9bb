/*
 * Serves settings out of one process-wide cache that holds the values read from the data folder
 * together with the reason, if there is one, why they were refused. Text and number lookups both
 * go through the same load step, which reads again when the context's folder differs from the
 * cached one or the cache was marked stale. A table of built-in defaults supplies the fallback
 * passed with each lookup.
 */
#include "frame/module_settings.h"

#include <cstdlib>
#include <cstring>

#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "host/progress.h"
#include "platform/settings.h"

namespace kx {
namespace {

struct KnownSetting {
  const char* key;
  // Text even for numeric settings: SettingInt converts it, so "2000" becomes 2000.
  const char* value;
};

// Hosts have no built-in production value that could be right for every office, so they default to
// the local sandbox's conventional address; an office sets its own.
constexpr KnownSetting kDefaults[] = {
    {"CraProductionHost", "localhost:8443"},
    {"CraTestHost", "localhost:8443"},
    {"CraSignInHost", "localhost:8443"},
    {"AlbertaProductionHost", "localhost:8443"},
    {"AlbertaTestHost", "localhost:8443"},
    {"RevenuQuebecProductionHost", "localhost:8443"},
    {"RevenuQuebecTestHost", "localhost:8443"},
    {"WebBridgeHost", "localhost:8443"},
    {"LocalTestHost", "localhost:80"},
    {"LocalTestSecureHost", "localhost:443"},
    {"CaFile", ""},
    {"TempFolder", ""},
    {"ExchangePauseMs", "2000"},
    {"HttpTimeoutSeconds", "120"},
    {"ExchangeDeadlineSeconds", "900"},
    {"MaxAnswerBytes", "67108864"},
    {"MaxDownloadBytes", "1073741824"},
    {"LocalTestCode", "R513862"},
    {"LocalTestAllowOtherHost", "0"},
    {"AutodialFails", "0"},
    {"CraNamespaceBase", "http://www.cra-arc.gc.ca"},
    {"CraShortNamespaceBase", "http://cra-arc.gc.ca"},
    {"RqT3NamespaceBase", "http://www.revenu.gouv.qc.ca"},
    {"CraContentIdDomain", "cra-arc.gc.ca"},
    {"WsSecurityNonce", "20190307"},
    {"RqRepresentativesNamespaceBase", "http://servicesprep.revenuquebec.ca"},
    {"RqServicesNamespaceBase", "http://services.revenuquebec.ca"},
    {"RqClientTpjNamespace", "http://services.revenuquebec.ca/ClientTpj"},
    {"RqPlaceholderUriBase", "http://tempuri.org"},
    {"RqNamespaceBase", "http://www.revenuquebec.ca/ns"},
    {"Co17TestCode", "RVQLN864"},
    {"RqSupportingCertificationTest", "LZ-H836-TKSW964"},
    {"RqSupportingCertificationProduction", "LZ-H836-TKSW572"},
    {"AlbertaNamespace", "http://ws.citnetfile.finance.alberta.ca/"},
    {"SubmitProgram", "kxsubmit"},
};

// The settings and the refusal come from the same load and belong to `folder`; replace them
// together. `loaded` is what forces a read when the folder has not changed.
struct Cache {
  std::string folder;
  bool loaded = false;
  platform::Settings settings;
  std::string refusal;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

}  // namespace

// The reference is to the cached object, which a later load fills again in place, so its contents
// can change under a caller that keeps it.
const platform::Settings& ModuleSettings() {
  Cache& cache = TheCache();
  const std::string folder = Context().dataFolder;
  if (!cache.loaded || cache.folder != folder) {
    // Cleared first so that a refusal for the previous folder cannot outlive it.
    cache.refusal.clear();
    platform::Settings::LoadPrivate(folder, &cache.settings, &cache.refusal);
    cache.folder = folder;
    cache.loaded = true;
  }
  return cache.settings;
}

// Reads nothing itself; the next lookup does.
void ReloadModuleSettings() { TheCache().loaded = false; }

// The load must come first, or the refusal could describe an earlier folder.
std::string ModuleSettingsRefusal() {
  ModuleSettings();
  return TheCache().refusal;
}

bool CheckSettingsArePrivate(CBatchProgressDlg* window) {
  const std::string refusal = ModuleSettingsRefusal();
  if (refusal.empty()) return true;
  if (window) {
    window->PostToLog("Nothing was sent: the data folder's settings could have been changed by another user.");
    PostWrappedToLog(window, refusal, kLogWidth);
  }
  return false;
}

// Exact, case-sensitive match; the pointer is to a literal and stays valid.
const char* SettingDefault(const char* key) {
  for (const auto& s : kDefaults)
    if (std::strcmp(s.key, key) == 0) return s.value;
  return nullptr;
}

std::string SettingText(const char* key) {
  // An unknown key gives null, which must not reach a std::string.
  const char* fallback = SettingDefault(key);
  return ModuleSettings().Get(key, fallback ? fallback : "");
}

long long SettingInt(const char* key) {
  const char* fallback = SettingDefault(key);
  return ModuleSettings().GetInt(key, fallback ? std::atoll(fallback) : 0);
}

}  // namespace kx
