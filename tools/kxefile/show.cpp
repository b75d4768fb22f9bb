/*
 * Shows the state of a data folder on the command line: the module's context, its setup blocks,
 * one client's e-file state and the audit trail. The Show functions first go through
 * StartHostAndModule, which opens the folder, hands the host's context and setup file to the
 * module and settles the language; until it has succeeded nothing may read the module's context.
 * What is shown is gathered as JSON first, with the host's texts converted to UTF-8, and then
 * printed either as that JSON or as aligned text made from the same values. Data goes to standard
 * output and failures to start to standard error, so JSON output stays parseable.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "client_json.h"
#include "client_states.h"
#include "client_view.h"
#include "commands.h"
#include "frame/module_context.h"
#include "frame/status_bits.h"
#include "host/audit.h"
#include "host/famfile.h"
#include "host/flat_extras.h"
#include "host/host_events.h"
#include "host/host_context.h"
#include "host/strings.h"
#include "host_session.h"
#include "kxwefile.h"
#include "output.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "terminal_ui.h"

namespace kxefile {
namespace {

using nlohmann::json;

// What the suite keeps for the module's lifetime: its context record and policy object, and the open
// global setup file.
struct HostState {
  HostContext context;
  cKelvoPolicy policy;
  // Stays open after start-up, since the module is given the descriptor itself; -1 means none is
  // open.
  int setupFd = -1;
};

// One instance for the whole process, built at first use. The module is handed pointers into it,
// so it must not become a local of the functions that start the module.
HostState& Host() {
  static HostState state;
  return state;
}

// The mask has eight stars whatever the secret's length, so the length does not show; an empty
// secret stays empty, which tells "not set" from "set".
std::string Masked(const std::string& secret) { return secret.empty() ? "" : "********"; }

// The host's texts are Windows-1252; JSON and the terminal take UTF-8.
std::string Utf8(const std::string& hostText) { return kx::platform::HostTextToUtf8(hostText); }
// A UTF-8 text for the terminal: control characters escaped.
std::string Shown(const std::string& utf8) { return kx::platform::EscapeForTerminal(utf8); }
// The pointer returned points into `keep` and is good only until `keep` changes. Two calls in one
// printf therefore need two different strings. The JSON value must be a string, or get throws.
const char* Shown(const json& utf8Text, std::string& keep) {
  keep = Shown(utf8Text.get<std::string>());
  return keep.c_str();
}

// Flags are compared with 0 to become JSON booleans, which the text form then prints as yes or no
// instead of 1 or 0.
json BlockJson(const kx::EfileSetupBlock& b) {
  return json{{"prepNumber", Utf8(b.prepNumber)},
              {"prepPassword", Masked(b.prepPassword)},
              {"transmitterNumber", Utf8(b.transmitterNumber)},
              {"carrierNui", Utf8(b.carrierNui)},
              {"setupComplete", b.setupComplete != 0},
              {"fileTypeIndex", b.fileTypeIndex},
              {"carrierType", b.carrierType},
              {"headerInFile", b.headerInFile != 0},
              {"directCarrier", b.directCarrier != 0},
              {"autoTransmit", b.autoTransmit},
              {"interchangeCounter", b.interchangeCounter},
              {"senderQualifier", Utf8(b.senderQualifier)},
              {"senderId", Utf8(b.senderId)},
              {"receiverQualifier", Utf8(b.receiverQualifier)},
              {"receiverId", Utf8(b.receiverId)},
              {"ediVersion", Utf8(b.ediVersion)}};
}

// Prints a JSON object as aligned "name: value" lines, booleans as yes or no.
void PrintText(const json& object, const std::string& indent = "") {
  // Rows gather here until a nested object or the end, so columns are aligned within one run of
  // plain values and not across a nested block.
  std::vector<std::vector<std::string>> rows;
  auto flush = [&] {
    PrintColumns(rows, indent);
    rows.clear();
  };
  // nlohmann::json keeps object keys sorted, so lines come out in alphabetical order of their
  // keys, not in the order the callers wrote them.
  for (const auto& [key, value] : object.items()) {
    if (value.is_object()) {
      // The rows gathered so far must be printed before the nested heading, or they would appear
      // below the block they precede.
      flush();
      std::printf("%s%s:\n", indent.c_str(), Shown(key).c_str());
      PrintText(value, indent + "  ");
    } else {
      // A string is taken out as it is because dump would put quotes around it; numbers, nulls and
      // arrays go through dump.
      const std::string text = value.is_string()    ? value.get<std::string>()
                               : value.is_boolean() ? YesNo(value.get<bool>())
                                                    : value.dump();
      rows.push_back({key + ":", text});
    }
  }
  flush();
}

// With the replace handler, bytes that are not valid UTF-8 become U+FFFD in the JSON; the default
// handler would throw and end the command.
void Print(const json& object, Format format) {
  if (format == Format::Json)
    std::printf("%s\n", object.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  else
    PrintText(object);
}

std::string TimeText(std::time_t t) { return IsoTime(t); }

json AuditEventJson(const AuditEvent& e) {
  // The name is null for an event without one; it is stored as "" so that the field is a string
  // for every event, which AuditRow relies on.
  const char* name = AuditEventName(e.event, e.system);
  return {{"time", TimeText(e.time)},
          {"event", e.event},
          {"eventName", name ? name : ""},
          {"system", e.system},
          {"familyId", e.familyId},
          {"clientId", e.clientId},
          {"text", Utf8(e.text)}};
}

json AuditJson(const std::vector<AuditEvent>& events) {
  json list = json::array();
  for (const AuditEvent& e : events) list.push_back(AuditEventJson(e));
  return list;
}

// One audit event as a row: time, event with its name, (with `withClient`) system or client and the
// family/client, text.
std::vector<std::string> AuditRow(const json& e, bool withClient) {
  // The empty name is turned back into null for Named. The row has three cells without the client
  // and five with it, so one table must use the same `withClient` throughout.
  const std::string name = e["eventName"].get<std::string>();
  std::vector<std::string> row = {e["time"].get<std::string>(),
                                  Named(e["event"].get<int>(), name.empty() ? nullptr : name.c_str())};
  if (withClient) {
    row.push_back(e["system"].get<bool>() ? "system" : "client");
    row.push_back(std::to_string(e["familyId"].get<long>()) + "/" + std::to_string(e["clientId"].get<long>()));
  }
  row.push_back(e["text"].get<std::string>());
  return row;
}

// The audit events as aligned rows.
void PrintAuditRows(const json& events, bool withClient) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& e : events) rows.push_back(AuditRow(e, withClient));
  PrintColumns(rows, withClient ? "" : "  ");
}

// ---- a client's e-file state --------------------------------------------------------------------

const char* StatusCodeName(int code) {
  switch (code) {
    case 0: return "none";
    case 3: return "transmitted";
    case 4: return "summary rejected";
    case 5: return "rejected";
    case 6: return "accepted";
    case 12: return "legacy acknowledgement";
    case 13: return "return set archived";
    case 14: return "functional acknowledgement with errors";
    default: return "unknown";
  }
}

// The number is kept beside its meaning, so a code outside the table, such as 9, still shows as 9
// with "unknown".
json StatusCodeJson(int code) { return json{{"code", code}, {"meaning", StatusCodeName(code)}}; }

// The e-file status codes of record 30: one byte per jurisdiction for individuals and trusts, a 4-bit
// field per return type for corporations and partnerships. Null when the client has no record 30.
json EfileStatusJson(long familyId, long clientId, int programKind) {
  int error = 0;
  FamHandle family = KXFlat_GetFamHandle(familyId, 0, 0, &error);
  if (!family) return nullptr;
  std::vector<unsigned char> record(65535);
  std::size_t length = 0;
  const bool found = KXFlat_GetRec(family, clientId, 30, 0, record.data(), record.size(), &length, &error);
  // Released here, before the result is looked at, so that both the early return below and the
  // normal ones leave no handle held.
  KXFlat_ReleaseFamHandle(family);
  // Byte 75 is the last one read below, so the record needs at least 76 bytes. A shorter record
  // gives null just like a missing one, as does a family that cannot be opened above.
  if (!found || length < 76) return nullptr;
  if (programKind == 2 || programKind == 4) {
    // Byte 74 is the low half. Bytes 0x63 and 0x05 make 0x0563: returnType4 is 3 (transmitted),
    // returnType6 is 6 (accepted), returnType5 is 5 (rejected) and otherTypes is 0 (none).
    const unsigned word = record[74] | (record[75] << 8);
    return json{{"returnType4", StatusCodeJson(word & 0xF)},
                {"returnType6", StatusCodeJson((word >> 4) & 0xF)},
                {"returnType5", StatusCodeJson((word >> 8) & 0xF)},
                {"otherTypes", StatusCodeJson((word >> 12) & 0xF)}};
  }
  // The order is the reverse of what one may expect: federal is the second byte, 75, and Quebec
  // the first, 74.
  return json{{"federal", StatusCodeJson(record[75])}, {"quebec", StatusCodeJson(record[74])}};
}

bool IsHistoryGroup(int group) {
  for (int g : {12502, 15039, 12704, 28475, 27528, 28393, 30875, 25704})
    if (g == group) return true;
  return false;
}

bool IsErrorKeyword(int keyword) {
  for (int k : {12705, 12706, 28394, 28476, 30876})
    if (k == keyword) return true;
  return false;
}

// The history groups' occurrences with what was written into them, and every error keyword.
void HistoryJson(const std::vector<kxhost::ClientEntry>& entries, json* history, json* errors) {
  *history = json::array();
  *errors = json::array();
  // One pass that depends on the order of the entries: a group's occurrence has to come before the
  // lines written into it, because lines are attached to the occurrence seen last.
  for (const kxhost::ClientEntry& e : entries) {
    if (e.isGroupOccurrence && IsHistoryGroup(e.keyword)) {
      const char* groupName = HistoryGroupName(e.keyword);
      const char* rowName = HistoryRowName(e.keyword, e.groupRow);
      history->push_back({{"group", e.keyword},
                          {"groupName", groupName ? groupName : ""},
                          {"row", e.groupRow},
                          {"rowName", rowName ? rowName : ""},
                          {"text", Utf8(e.value)},
                          {"lines", json::array()}});
    } else if (e.groupKeyword && IsHistoryGroup(e.groupKeyword) && !history->empty() &&
               history->back()["group"] == e.groupKeyword) {
      // The match is on the group's keyword only, not its row. A line whose group differs from the
      // last occurrence's is left out of the history, but ClientJson still lists it among the
      // keywords.
      history->back()["lines"].push_back({{"keyword", e.keyword}, {"text", Utf8(e.value)}});
    }
    // Tested apart from the branches above, so an error keyword inside a history group appears in
    // both lists.
    if (IsErrorKeyword(e.keyword)) errors->push_back({{"keyword", e.keyword}, {"text", Utf8(e.value)}});
  }
}

}  // namespace

bool OpenFolderOrSay(const std::string& folder) {
  std::string error, repointedFrom;
  if (!kxhost::OpenDataFolder(folder, &error, &repointedFrom)) {
    std::fprintf(stderr, "kxefile: %s\n", error.c_str());
    return false;
  }
  // Opening can succeed and still have changed the folder named in the setup file; the user is
  // told, and the command goes on.
  if (!repointedFrom.empty())
    std::fprintf(stderr, "kxefile: the setup file named the data folder %s; it now names %s\n", repointedFrom.c_str(),
                 kxhost::CurrentDataFolder().c_str());
  return true;
}

// The order matters: the folder is opened before the setup file's path is asked for, the policy is
// set before the context goes to the module, and the language is read only after the module is
// initialised. False means a message was already printed, so callers just return 1.
bool StartHostAndModule(const std::string& folder) {
  if (!OpenFolderOrSay(folder)) return false;
  SetHostUi(&TheTerminalUi());
  HostState& host = Host();
  // A second start in the same process replaces the descriptor; without this close the earlier one
  // would leak.
  if (host.setupFd >= 0) close(host.setupFd);
  // O_CLOEXEC keeps a program started from this process from inheriting the setup file. A failed
  // open leaves -1 in setupFd, so the next start closes nothing.
  host.setupFd = open(kxhost::SetupFilePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (host.setupFd < 0) {
    std::fprintf(stderr, "kxefile: cannot open the setup file %s\n", kxhost::SetupFilePath().c_str());
    return false;
  }
  host.context.SetPolicy(&host.policy);
  InitEfileDLL(host.setupFd, &host.context);
  // The suite speaks the language its setup names; the module's messages follow it.
  const char language = kx::Context().language == 'F' ? 'F' : 'E';
  // Anything but 'F', an unset language included, counts as 'E'. The context and the host are
  // given the same letter so that their messages agree.
  host.context.SetLanguage(language);
  SetHostLanguage(language);
  return true;
}

int ShowContext(const std::string& folder, Format format) {
  if (!StartHostAndModule(folder)) return 1;
  // Must run before the context is read below, so that testMode is shown as it stands now.
  kx::RefreshTestMode();
  const kx::ModuleContext& ctx = kx::Context();
  // An unset language is a zero character; it is shown as "?" instead of putting a NUL into the
  // text.
  json out{{"dataFolder", ctx.dataFolder},
           {"userCode", Utf8(ctx.userCode)},
           {"language", std::string(1, ctx.language ? ctx.language : '?')},
           {"programKind", ctx.programKind},
           {"taxYear", ctx.taxYear},
           {"secondaryYear", ctx.secondaryYear},
           {"transmissionPrefix", ctx.transmissionPrefix},
           {"testMode", ctx.testMode},
           {"federalSetupComplete", ctx.federalSetup.setupComplete != 0},
           {"provincialSetupComplete", ctx.provincialSetup.setupComplete != 0}};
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

// Needs a started module, because the program kind in its context decides how record 30 is read.
// It does not check that the client exists; ShowClient does that before calling.
json ClientJson(long familyId, long clientId) {
  const uint32_t word = kxhost::GetClientStatusWord(familyId, clientId);
  json bits = json::array();
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (!GetStatusBit(static_cast<unsigned char>(bit), word)) continue;
    const char* name = kx::StatusBitName(bit);
    // A bit that is set but has no name is shown by its number, such as "bit 17", so no set bit is
    // dropped.
    bits.push_back(name ? std::string(name) : "bit " + std::to_string(bit));
  }
  const std::vector<kxhost::ClientEntry> entries = kxhost::ListClientEntries(familyId, clientId);
  json keywords = json::array();
  for (const kxhost::ClientEntry& e : entries) {
    json k{{"keyword", e.keyword}, {"value", Utf8(e.value)}};
    if (e.groupKeyword) k["group"] = {{"keyword", e.groupKeyword}, {"row", e.groupRow}};
    keywords.push_back(k);
  }
  char wordText[16];
  // Always ten characters, so 0x40 becomes "0x00000040"; with the closing NUL that is 11 of the 16
  // bytes.
  std::snprintf(wordText, sizeof wordText, "0x%08X", word);
  json history, errors;
  HistoryJson(entries, &history, &errors);
  json locks = json::array();
  for (const kxhost::PrintQueueLock& l : kxhost::ListPrintQueueLocks(familyId, clientId))
    locks.push_back({{"jurisdiction", l.jurisdiction == 2 ? "Quebec" : "federal"},
                     {"locked", l.locked},
                     {"changed", TimeText(l.changed)}});
  // Created as an object, not null, so a client without variables gives {} in the JSON. Should two
  // names become equal after conversion, the later value stays.
  json variables = json::object();
  for (const auto& [name, value] : kxhost::ListClientVariables(familyId, clientId)) variables[Utf8(name)] = Utf8(value);
  json events = json::array();
  for (const kxhost::HostEvent& e : kxhost::ListHostEvents(clientId)) {
    kxhost::ErrorListEvent decoded;
    // Host events that do not decode as an error list are skipped; only error lists are shown.
    if (!kxhost::DecodeErrorListEvent(e.bytes, &decoded)) continue;
    events.push_back(
        {{"time", TimeText(e.time)}, {"reference", Utf8(decoded.reference)}, {"errors", Utf8(decoded.errors)}});
  }
  json words = json::object();
  for (const JurisdictionBits& j : kJurisdictions) words[j.option] = StatusInWords(word, j);
  json out{{"familyId", familyId},
           {"clientId", clientId},
           {"status", words},
           {"statusWord", wordText},
           {"statusBits", bits},
           {"efileStatus", EfileStatusJson(familyId, clientId, kx::Context().programKind)},
           {"printQueueLocks", locks},
           {"history", history},
           {"errorKeywords", errors},
           {"variables", variables},
           {"errorEvents", events},
           {"keywords", keywords},
           {"audit", AuditJson(KXAudit_ListEvents(familyId, clientId))}};
  return out;
}

int ShowClient(const std::string& folder, long familyId, long clientId, Format format) {
  if (!StartHostAndModule(folder)) return 1;
  // Checked before anything is gathered, so an unknown client gets NoClient's answer and not a
  // page of empty lists.
  if (!kxhost::ClientExists(familyId, clientId)) {
    return NoClient(familyId, clientId, folder);
  }
  const json out = ClientJson(familyId, clientId);
  // These are references into `out`, not copies, so `out` must stay alive and unchanged until the
  // last line is printed.
  const json& bits = out["statusBits"];
  const std::string wordText = out["statusWord"].get<std::string>();
  const json& locks = out["printQueueLocks"];
  const json& history = out["history"];
  const json& errors = out["errorKeywords"];
  const json& variables = out["variables"];
  const json& events = out["errorEvents"];
  const json& keywords = out["keywords"];
  if (format == Format::Json) {
    Print(out, format);
    return 0;
  }
  std::printf("Client %ld/%ld\nStatus:", familyId, clientId);
  // Read again because the JSON holds the states under their option keys, while the text shows
  // each jurisdiction's name in table order.
  const uint32_t word = kxhost::GetClientStatusWord(familyId, clientId);
  for (std::size_t i = 0; i < std::size(kJurisdictions); ++i)
    std::printf("%s %s %s", i ? "," : "", kJurisdictions[i].name, StatusInWords(word, kJurisdictions[i]));
  std::printf(" (kxefile help statuses)\nStatus word: %s", wordText.c_str());
  for (const auto& b : bits) std::printf(" %s", b.get<std::string>().c_str());
  std::printf("\nE-file status:");
  if (out["efileStatus"].is_null()) {
    std::printf(" no record 30\n");
  } else {
    for (const auto& [name, value] : out["efileStatus"].items())
      std::printf(" %s %d (%s)", name.c_str(), value["code"].get<int>(), value["meaning"].get<std::string>().c_str());
    std::printf("\n");
  }
  std::printf("Print-queue locks:");
  if (locks.empty()) std::printf(" none");
  for (const auto& l : locks)
    std::printf(" %s locked: %s", l["jurisdiction"].get<std::string>().c_str(), YesNo(l["locked"].get<bool>()));
  std::printf("\nHistory:\n");
  std::string keep;
  for (const auto& h : history) {
    // An occurrence's text ends with its row number, which the line names anyway.
    std::string when = h["text"].get<std::string>();
    // The space in front is part of the match: for row 3, "sent 3" becomes "sent", while "sent 13"
    // stays whole. A text that is nothing but the suffix is kept, so the line does not lose all
    // its text.
    const std::string rowSuffix = " " + std::to_string(h["row"].get<int>());
    if (when.size() > rowSuffix.size() && when.compare(when.size() - rowSuffix.size(), rowSuffix.size(), rowSuffix) == 0)
      when.erase(when.size() - rowSuffix.size());
    const std::string group = h["groupName"].get<std::string>();
    const std::string row = h["rowName"].get<std::string>();
    // The c_str() pointers come from temporaries, which live until the end of this statement;
    // moving one into a variable of its own beforehand would leave it dangling.
    std::printf("  %s  %s, row %d%s\n", Shown(ReadableHistoryDates(when)).c_str(),
                group.empty() ? ("group " + std::to_string(h["group"].get<int>())).c_str() : group.c_str(),
                h["row"].get<int>(), row.empty() ? "" : (" (" + row + ")").c_str());
    for (const auto& l : h["lines"])
      std::printf("      %s\n", Shown(ReadableHistoryDates(l["text"].get<std::string>())).c_str());
  }
  std::printf("Error keywords:%s\n", errors.empty() ? " none" : "");
  std::vector<std::vector<std::string>> rows;
  for (const auto& e : errors) rows.push_back({std::to_string(e["keyword"].get<int>()), e["text"].get<std::string>()});
  PrintColumns(rows, "  ");
  if (!variables.empty()) {
    std::printf("Client variables:");
    for (const auto& [name, value] : variables.items())
      std::printf(" %s=\"%s\"", Shown(name).c_str(), Shown(value, keep));
    std::printf("\n");
  }
  for (const auto& e : events)
    std::printf("Error list sent to the host %s: %s\n", e["time"].get<std::string>().c_str(), Shown(e["errors"], keep));
  std::printf("Keywords:\n");
  // The vector is reused for the keywords; without clearing it the error keywords would be printed
  // again in this table.
  rows.clear();
  for (const auto& k : keywords) {
    const bool inGroup = k.contains("group");
    // Keywords inside a group are indented by two spaces, which sets them off from those that
    // stand alone.
    rows.push_back({(inGroup ? "  " : "") + std::to_string(k["keyword"].get<int>()), k["value"].get<std::string>()});
  }
  PrintColumns(rows, "  ");
  std::printf("Audit events:%s\n", out["audit"].empty() ? " none" : "");
  PrintAuditRows(out["audit"], false);
  return 0;
}

int ShowAudit(const std::string& folder, Format format) {
  if (!StartHostAndModule(folder)) return 1;
  // Written as the trail is read, never held: JSON event by event, the table in two readings (the
  // columns' widths, then the lines). A trail that cannot be read shows what was read before.
  if (format == Format::Json) {
    JsonArrayPrinter printer;
    KXAudit_ForEachEvent(-1, -1, [&printer](const AuditEvent& e) { printer.Add(AuditEventJson(e)); });
    return 0;
  }
  ColumnLayout layout;
  // The first reading only measures. Both readings build their rows with the same calls, which
  // they must, or the widths would not fit the lines printed below.
  KXAudit_ForEachEvent(-1, -1, [&layout](const AuditEvent& e) { layout.Measure(AuditRow(AuditEventJson(e), true)); });
  KXAudit_ForEachEvent(-1, -1, [&layout](const AuditEvent& e) { layout.Print(AuditRow(AuditEventJson(e), true)); });
  return 0;
}

}  // namespace kxefile
