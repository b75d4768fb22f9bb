// The host's connectivity check, made before the services that dial. The embedded host has a
// connection whenever the loopback or network stack is up, so the check succeeds unless the setting
// AutodialFails is non-zero (which tests and rehearsals use to see what a missing connection does).
#pragma once

namespace kx {

// True when a connection to the internet is available (the caller may go on).
bool InternetAutodial();

}  // namespace kx
