// Read-only views of a client for the host program and tests: everything the client's data holds, in
// the order the page reader walks it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxhost {

struct ClientEntry {
  int keyword = 0;
  int groupKeyword = 0;  // the group whose occurrence holds the entry; 0 for a plain keyword
  int groupRow = 0;      // that occurrence's row number
  bool isGroupOccurrence = false;  // the entry opens an occurrence (keyword == groupKeyword)
  std::string value;     // an occurrence reads as its row text, a blank and its row number
};

struct ClientSummary {
  long familyId = 0;
  long clientId = 0;
  int programKind = 0;
  int taxYear = 0;
  std::string firstName, lastName;
};

// The client's entries in order; empty when the client does not exist or no data folder is open.
std::vector<ClientEntry> ListClientEntries(long familyId, long clientId);
// The clients of the current data folder, by family and client number.
std::vector<ClientSummary> ListClients();

}  // namespace kxhost

namespace kxhost {
// The client's e-file status word (0 when the client does not exist), and its replacement.
uint32_t GetClientStatusWord(long familyId, long clientId);
bool SetClientStatusWord(long familyId, long clientId, uint32_t word);
}  // namespace kxhost
