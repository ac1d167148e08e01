// The arithmetic of the LuxTts flow-matching pass: the generated-frame
// estimate, the shifted time schedule, the uniform token durations and the
// Euler update of the state (in double precision here; the pass does the
// same in single precision).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dezerezizi::LuxTtsSolver {

// promptFrames + ceil(promptFrames / promptTokens × textTokens / speed).
double featuresLength(double promptFrames, double promptTokens, double textTokens, double speed);
// steps + 1 times s·u / ((s − 1)·u + 1), u = j / steps.
std::vector<double> timeSchedule(int steps, double shift);
// `frames` token indices: each token floor(frames / tokens) frames in
// order, the pad slot `tokens` for the rest. Throws
// LuxTtsError::degenerateDuration when that is less than one frame.
std::vector<int> uniformDurations(int tokens, int frames);
// x + (1 − t)·v when last, else (1 − tNext)·(x − t·v) + tNext·(x + (1 − t)·v).
std::vector<double> eulerStep(std::span<const double> x, std::span<const double> v, bool isLast, double t,
                              double tNext);

}  // namespace dezerezizi::LuxTtsSolver
