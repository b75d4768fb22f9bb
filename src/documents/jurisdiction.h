// The jurisdictions a document is built and filed for.
#pragma once

namespace kx {

inline constexpr int kFederalJurisdiction = 1;
inline constexpr int kQuebecJurisdiction = 2;

}  // namespace kx
