#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "client_view.h"
#include "commands.h"
#include "frame/module_context.h"
#include "frame/status_bits.h"
#include "host/audit.h"
#include "host/host_context.h"
#include "host/strings.h"
#include "host_session.h"
#include "kxwefile.h"
#include "platform/clock.h"
#include "terminal_ui.h"

namespace kxefile {
namespace {

using nlohmann::json;

// What the suite keeps for the module's lifetime: its context record and policy object, and the open
// global setup file.
struct HostState {
  HostContext context;
  cKelvoPolicy policy;
  int setupFd = -1;
};

HostState& Host() {
  static HostState state;
  return state;
}

std::string Masked(const std::string& secret) { return secret.empty() ? "" : "********"; }

json BlockJson(const kx::EfileSetupBlock& b) {
  return json{{"prepNumber", b.prepNumber},
              {"prepPassword", Masked(b.prepPassword)},
              {"transmitterNumber", b.transmitterNumber},
              {"carrierNui", b.carrierNui},
              {"setupComplete", b.setupComplete},
              {"fileTypeIndex", b.fileTypeIndex},
              {"carrierType", b.carrierType},
              {"headerInFile", b.headerInFile},
              {"directCarrier", b.directCarrier},
              {"autoTransmit", b.autoTransmit},
              {"interchangeCounter", b.interchangeCounter},
              {"senderQualifier", b.senderQualifier},
              {"senderId", b.senderId},
              {"receiverQualifier", b.receiverQualifier},
              {"receiverId", b.receiverId},
              {"ediVersion", b.ediVersion}};
}

// Prints a flat JSON object as aligned "name: value" lines.
void PrintText(const json& object, const std::string& indent = "") {
  for (const auto& [key, value] : object.items()) {
    if (value.is_object()) {
      std::printf("%s%s:\n", indent.c_str(), key.c_str());
      PrintText(value, indent + "  ");
    } else {
      const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      std::printf("%s%-20s %s\n", indent.c_str(), (key + ":").c_str(), text.c_str());
    }
  }
}

void Print(const json& object, Format format) {
  if (format == Format::Json)
    std::printf("%s\n", object.dump(2).c_str());
  else
    PrintText(object);
}

std::string TimeText(std::time_t t) { return kx::platform::FormatLocal(t, "%Y-%m-%d %H:%M:%S"); }

json AuditJson(const std::vector<AuditEvent>& events) {
  json list = json::array();
  for (const AuditEvent& e : events)
    list.push_back({{"time", TimeText(e.time)},
                    {"event", e.event},
                    {"system", e.system},
                    {"familyId", e.familyId},
                    {"clientId", e.clientId},
                    {"text", e.text}});
  return list;
}

}  // namespace

bool StartHostAndModule(const std::string& folder) {
  std::string error;
  if (!kxhost::OpenDataFolder(folder, &error)) {
    std::fprintf(stderr, "kxefile: %s\n", error.c_str());
    return false;
  }
  SetHostUi(&TheTerminalUi());
  HostState& host = Host();
  if (host.setupFd >= 0) close(host.setupFd);
  host.setupFd = open(kxhost::SetupFilePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (host.setupFd < 0) {
    std::fprintf(stderr, "kxefile: cannot open the setup file %s\n", kxhost::SetupFilePath().c_str());
    return false;
  }
  host.context.SetPolicy(&host.policy);
  InitEfileDLL(host.setupFd, &host.context);
  // The suite speaks the language its setup names; the module's messages follow it.
  const char language = kx::Context().language == 'F' ? 'F' : 'E';
  host.context.SetLanguage(language);
  SetHostLanguage(language);
  return true;
}

int ShowContext(const std::string& folder, Format format) {
  if (!StartHostAndModule(folder)) return 1;
  kx::RefreshTestMode();
  const kx::ModuleContext& ctx = kx::Context();
  json out{{"dataFolder", ctx.dataFolder},
           {"userCode", ctx.userCode},
           {"language", std::string(1, ctx.language ? ctx.language : '?')},
           {"programKind", ctx.programKind},
           {"taxYear", ctx.taxYear},
           {"secondaryYear", ctx.secondaryYear},
           {"transmissionPrefix", ctx.transmissionPrefix},
           {"testMode", ctx.testMode},
           {"federalSetupComplete", ctx.federalSetup.setupComplete},
           {"provincialSetupComplete", ctx.provincialSetup.setupComplete}};
  Print(out, format);
  return 0;
}

int ShowSetup(const std::string& folder, Format format) {
  if (!StartHostAndModule(folder)) return 1;
  const kx::ModuleContext& ctx = kx::Context();
  Print(json{{"federalSetup", BlockJson(ctx.federalSetup)}, {"provincialSetup", BlockJson(ctx.provincialSetup)}},
        format);
  return 0;
}

int ShowClient(const std::string& folder, long familyId, long clientId, Format format) {
  if (!StartHostAndModule(folder)) return 1;
  if (!kxhost::ClientExists(familyId, clientId)) {
    std::fprintf(stderr, "kxefile: no client %ld/%ld in %s\n", familyId, clientId, folder.c_str());
    return 1;
  }
  const uint32_t word = kxhost::GetClientStatusWord(familyId, clientId);
  json bits = json::array();
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (!GetStatusBit(static_cast<unsigned char>(bit), word)) continue;
    const char* name = kx::StatusBitName(bit);
    bits.push_back(name ? std::string(name) : "bit " + std::to_string(bit));
  }
  json keywords = json::array();
  for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(familyId, clientId)) {
    json k{{"keyword", e.keyword}, {"value", e.value}};
    if (e.groupKeyword) k["group"] = {{"keyword", e.groupKeyword}, {"row", e.groupRow}};
    keywords.push_back(k);
  }
  char wordText[16];
  std::snprintf(wordText, sizeof wordText, "0x%08X", word);
  json out{{"familyId", familyId},    {"clientId", clientId}, {"statusWord", wordText}, {"statusBits", bits},
           {"keywords", keywords}, {"audit", AuditJson(KXAudit_ListEvents(familyId, clientId))}};
  if (format == Format::Json) {
    Print(out, format);
    return 0;
  }
  std::printf("Client %ld/%ld\nStatus word: %s", familyId, clientId, wordText);
  for (const auto& b : bits) std::printf(" %s", b.get<std::string>().c_str());
  std::printf("\nKeywords:\n");
  for (const auto& k : keywords) {
    const bool inGroup = k.contains("group");
    std::printf("  %s%6d  %s\n", inGroup ? "  " : "", k["keyword"].get<int>(), k["value"].get<std::string>().c_str());
  }
  std::printf("Audit events:\n");
  for (const auto& e : out["audit"])
    std::printf("  %s  event %d  %s\n", e["time"].get<std::string>().c_str(), e["event"].get<int>(),
                e["text"].get<std::string>().c_str());
  return 0;
}

int ShowAudit(const std::string& folder, Format format) {
  if (!StartHostAndModule(folder)) return 1;
  const json events = AuditJson(KXAudit_ListEvents());
  if (format == Format::Json) {
    std::printf("%s\n", events.dump(2).c_str());
    return 0;
  }
  for (const auto& e : events)
    std::printf("%s  %s event %d  %ld/%ld  %s\n", e["time"].get<std::string>().c_str(),
                e["system"].get<bool>() ? "system" : "client", e["event"].get<int>(), e["familyId"].get<long>(),
                e["clientId"].get<long>(), e["text"].get<std::string>().c_str());
  return 0;
}

}  // namespace kxefile
