/*
 * Turns a bit position of the status word into its constant's spelling, as static text that nobody
 * frees.
 */
#include "frame/status_bits.h"

namespace kx {

const char* StatusBitName(unsigned bit) {
  switch (bit) {
    // Cases are positions, not masks: 8 is matched here, its mask 0x00800000 is not.
    case FederalInProcessBit: return "FederalInProcessBit";
    case FederalRejectedBit: return "FederalRejectedBit";
    case AlbertaRejectedBit: return "AlbertaRejectedBit";
    case FederalAcceptedBit: return "FederalAcceptedBit";
    case QuebecInProcessBit: return "QuebecInProcessBit";
    case QuebecRejectedBit: return "QuebecRejectedBit";
    case AlbertaAcceptedBit: return "AlbertaAcceptedBit";
    case QuebecAcceptedBit: return "QuebecAcceptedBit";
    default: return nullptr;
  }
}

}  // namespace kx
