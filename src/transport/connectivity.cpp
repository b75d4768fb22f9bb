/*
 * Answers the connection check from a setting, without touching the network.
 */
#include "transport/connectivity.h"

#include "frame/module_settings.h"

namespace kx {

bool InternetAutodial() { return SettingInt("AutodialFails") == 0; }

}  // namespace kx
