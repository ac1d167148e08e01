// The Karras noise schedule of the StyleTTS2 diffusion sampler, in double
// precision. The fused sampler model carries its own copy; this one serves
// checks and tools.
#pragma once

#include <vector>

namespace dezerezizi::StyleTTS2DiffusionSchedule {

// steps + 1 sigmas from sigmaMax down to sigmaMin, equally spaced in
// sigma^(1/rho), then 0. Throws std::invalid_argument for steps < 2.
std::vector<double> karrasSigmas(int steps, double sigmaMin, double sigmaMax, double rho);

}  // namespace dezerezizi::StyleTTS2DiffusionSchedule
