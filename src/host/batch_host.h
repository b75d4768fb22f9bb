// Small services of the host libraries that the batch driver and the routing call and that no other
// host header declares.
#pragma once

#include <cstdint>

// Whether the product licence of the running suite includes feature `feature` (a mask: 4096 is the
// authorisation-request feature). The embedded host keeps the licensed features as the decimal word
// of its internal configuration key "FeatureBits" (docs/database.md); without one, no feature is
// licensed. False when no data folder is open.
bool GetFeatureBit(uint32_t feature);
