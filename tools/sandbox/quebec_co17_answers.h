// The Quebec CO-17 services of the sandbox: the service directory, the transmission key and the
// document reception, each a SOAP 1.1 answer that starts with its XML declaration and holds an
// empty header before its body.
//
// Default answers accept what they are sent:
//   directory   both services available, at this sandbox's own key and reception paths (the
//               request's Host names the sandbox);
//   key         a transmission key;
//   reception   CodeRetour 0 with a fresh reference number, a transaction id, the time and a hash.
#pragma once

#include <string>

namespace kxsandbox {

class Sandbox;

namespace co17 {

inline constexpr const char* kDirectoryPath = "/co17/Annuaire.asmx";
inline constexpr const char* kKeyPath = "/co17/CleTransmission.asmx";
inline constexpr const char* kReceptionPath = "/co17/Reception.asmx";

// A SOAP 1.1 answer around the body's answer element.
std::string Envelope(const std::string& answer);
// The directory's list: the reception service first, the key service second.
std::string DirectoryAnswer(const std::string& base, const std::string& receptionAvailable,
                            const std::string& keyAvailable);
// The key answer: the key (none when empty) and an optional "Messages" element's content.
std::string KeyAnswer(const std::string& key, const std::string& messages = {});
// The reception answer: the result element with its attributes (e.g. CodeRetour="0") and content.
std::string ReceptionAnswer(const std::string& resultAttributes, const std::string& content);
std::string Reference(const std::string& number, const std::string& transaction, const std::string& when,
                      const std::string& hash);

void InstallCo17Answers(Sandbox& sandbox);

}  // namespace co17
}  // namespace kxsandbox
