#include "client_states.h"

#include "frame/status_bits.h"
#include "host/strings.h"
#include "platform/text.h"

namespace kxefile {

const JurisdictionBits kJurisdictions[3] = {
    {"federal", "federal", kx::FederalAcceptedBit, kx::FederalRejectedBit, kx::FederalInProcessBit},
    {"Quebec", "quebec", kx::QuebecAcceptedBit, kx::QuebecRejectedBit, kx::QuebecInProcessBit},
    {"Alberta", "alberta", kx::AlbertaAcceptedBit, kx::AlbertaRejectedBit, -1},
};

const char* StatusInWords(uint32_t word, const JurisdictionBits& j) {
  const auto has = [word](int bit) { return bit >= 0 && (word & kx::StatusBitMask(static_cast<unsigned>(bit))) != 0; };
  if (has(static_cast<int>(j.accepted))) return "accepted";
  if (has(static_cast<int>(j.rejected))) return "rejected";
  if (has(j.inProcess)) return "awaiting";
  return "not sent";
}

bool IsStatusWord(const std::string& word) {
  return word == "accepted" || word == "rejected" || word == "awaiting" || word == "not-sent" || word == "not sent";
}

namespace {

// The reference the authority gave, as the history's reference lines write it.
std::string ConfirmationIn(const std::string& text) {
  for (const std::string marker : {"ConfirmationDCN=", "DCN:", "REF:"}) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t start = at + marker.size();
    const std::size_t end = text.find_first_of(" )", start);
    std::string number = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!number.empty()) return number;
  }
  return "";
}

}  // namespace

std::string LatestConfirmation(const std::vector<kxhost::ClientEntry>& entries) {
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    const std::string number = ConfirmationIn(e->value);
    if (!number.empty()) return kx::platform::HostTextToUtf8(number);
  }
  return "";
}

std::string ClientName(const kxhost::ClientSummary& client) {
  std::string name = client.firstName;
  if (!name.empty() && !client.lastName.empty()) name += ' ';
  name += client.lastName;
  return name.empty() ? "(no name)" : kx::platform::HostTextToUtf8(name);
}

}  // namespace kxefile
