#include "TirlowEngine/Model/Sensitivity.h"

#include <algorithm>
#include <cmath>

namespace tirlow::Sensitivity {

float threshold(double sensitivity) {
  constexpr float atZero = 0.7f;
  constexpr float atOne = 0.3f;
  if (std::isnan(sensitivity)) return 0.5f;
  if (sensitivity <= 0) return atZero;
  const double t = std::min(sensitivity, 1.0);
  const double from = atZero;
  const double to = atOne;
  return static_cast<float>(from + t * (to - from));
}

}  // namespace tirlow::Sensitivity
