// The project's sensitivity (0...1) as a filler-probability threshold: a
// higher sensitivity means a lower threshold and more filler suggestions.
#pragma once

namespace tirlow::Sensitivity {

// 0.7 at 0 falling linearly to 0.3 at 1; 0.3 above 1, 0.7 below 0, 0.5 for NaN.
float threshold(double sensitivity);

}  // namespace tirlow::Sensitivity
