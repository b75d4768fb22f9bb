// The Alberta filing service of the sandbox: the default answer of its path and a builder for the
// answers that tests and scenarios script.
//
// The default answer accepts a request whose body holds a fileReturn with a non-empty arg0: one
// "return" element with code 30001 and a fresh confirmation number counting up from 900000001 per
// sandbox; anything else is answered with one "return" element naming code 40001. Every answer is
// one line, as the service sends it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kxsandbox {

class Sandbox;

namespace alberta {

inline constexpr const char* kPath = "/CITNetFile-PublicWebServices-context-root/CITReturnFilingSoap12HttpPort";

// One line of SOAP 1.2 answer with one "return" element per (code, type) pair, written as
// <ns:code> and <ns:type> children.
std::string AnswerText(const std::vector<std::pair<std::string, std::string>>& returns);

void InstallAlbertaAnswers(Sandbox& sandbox);

}  // namespace alberta
}  // namespace kxsandbox
