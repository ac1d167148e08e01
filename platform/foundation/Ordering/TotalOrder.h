// Orderings that stay strict weak orders when doubles hold NaN: NaN sorts
// after every number, and all NaNs are equivalent. A plain `<` over NaN makes
// std::sort undefined.
#pragma once

#include <cmath>
#include <compare>

namespace platform {

inline std::weak_ordering compareNanLast(double a, double b) {
  const bool aNan = std::isnan(a);
  const bool bNan = std::isnan(b);
  if (aNan || bNan) {
    if (aNan && bNan) return std::weak_ordering::equivalent;
    return aNan ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;  // -0 and +0 too
}

inline bool lessNanLast(double a, double b) { return compareNanLast(a, b) < 0; }

// Lexicographic over several doubles: compareNanLastSeq(a1, b1, a2, b2, ...).
inline std::weak_ordering compareNanLastSeq() { return std::weak_ordering::equivalent; }
template <class... Rest>
std::weak_ordering compareNanLastSeq(double a, double b, Rest... rest) {
  const auto first = compareNanLast(a, b);
  if (first != 0) return first;
  return compareNanLastSeq(rest...);
}

struct NanLastLess {
  bool operator()(double a, double b) const { return lessNanLast(a, b); }
};

}  // namespace platform
