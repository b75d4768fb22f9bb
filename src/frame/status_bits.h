// The client's e-file status word: bit n is the mask 0x80000000 >> n (bit 0 is the most significant).
#pragma once

#include <cstdint>

namespace kx {

enum StatusBit : unsigned char {
  FederalInProcessBit = 8,
  FederalRejectedBit = 9,
  AlbertaRejectedBit = 10,
  FederalAcceptedBit = 11,
  QuebecInProcessBit = 26,
  QuebecRejectedBit = 29,
  AlbertaAcceptedBit = 30,
  QuebecAcceptedBit = 31,
};

// The mask of bit `bit`; 0 for a number above 31, which names no bit of the word.
constexpr uint32_t StatusBitMask(unsigned bit) { return bit < 32 ? (0x80000000u >> bit) : 0u; }

// The name of a bit the module uses ("FederalAcceptedBit"), or nullptr for any other bit.
const char* StatusBitName(unsigned bit);

}  // namespace kx
