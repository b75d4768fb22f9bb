// A client's e-file state in words, by jurisdiction, as `kxefile clients` and `show client` print it:
// read from the client's status bits, with the confirmation number from its history.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client_view.h"

namespace kxefile {

// The jurisdictions a client's returns are filed in, with the status bits each one uses.
struct JurisdictionBits {
  const char* name;     // "federal", "Quebec", "Alberta"
  const char* option;   // the command-line word: "federal", "quebec", "alberta"
  unsigned accepted, rejected;
  int inProcess;        // -1: the jurisdiction has no in-process bit (Alberta)
};
extern const JurisdictionBits kJurisdictions[3];

// One jurisdiction's state from the status word: "accepted", "rejected", "awaiting" (sent, the
// authority's final answer not in yet) or "not sent". An accepted return stays accepted; a rejection
// counts before a new wait, as the transmit summary and the desk read the bits.
const char* StatusInWords(uint32_t word, const JurisdictionBits& jurisdiction);

// The words above, for checking a --status option.
bool IsStatusWord(const std::string& word);

// The latest confirmation number in the client's history ("DCN:...", "REF:..."); "" when none.
std::string LatestConfirmation(const std::vector<kxhost::ClientEntry>& entries);

// "Marie Tremblay", "(no name)" when the client has none; UTF-8.
std::string ClientName(const kxhost::ClientSummary& client);

}  // namespace kxefile
