// What `kxefile show client` and the desk's client pages display about one client, computed once.
#pragma once

#include <nlohmann/json.hpp>

namespace kxefile {

// The client's status word and bits by name, e-file status by jurisdiction, print-queue locks,
// history with its lines, error keywords, client variables, error lists sent to the host, keywords
// and audit events. Passwords are never part of it. Needs the host and module started on the data
// folder (StartHostAndModule); the caller checks that the client exists.
nlohmann::json ClientJson(long familyId, long clientId);

}  // namespace kxefile
