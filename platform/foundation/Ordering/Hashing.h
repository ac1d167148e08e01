// Hash combining for value records. Doubles hash by value, so -0 and +0
// hash alike (they compare equal); every NaN hashes the same.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

namespace platform {

inline std::size_t hashDouble(double value) {
  if (value == 0) value = 0;  // folds -0 into +0
  if (std::isnan(value)) value = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return std::hash<std::uint64_t>{}(bits);
}

inline std::size_t hashFloat(float value) { return hashDouble(static_cast<double>(value)); }

// Mixes one more hash into seed (order matters).
inline void hashCombine(std::size_t& seed, std::size_t value) {
  // 64-bit variant of the boost mixing step with a stronger finaliser.
  std::uint64_t x = static_cast<std::uint64_t>(seed) ^ (static_cast<std::uint64_t>(value) + 0x9e3779b97f4a7c15ULL +
                                                       (static_cast<std::uint64_t>(seed) << 6) +
                                                       (static_cast<std::uint64_t>(seed) >> 2));
  x ^= x >> 31;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 29;
  seed = static_cast<std::size_t>(x);
}

}  // namespace platform
