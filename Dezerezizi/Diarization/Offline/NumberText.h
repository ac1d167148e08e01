// Numbers as the diarizer's messages print them: a double in its shortest
// round-trip form with at least one fractional digit ("0.0", "2.5", "nan",
// "inf"), and printf-style fixed decimals with a point whatever the locale.
#pragma once

#include <string>

namespace dezerezizi::diarization {

std::string decimalText(double value);
std::string decimalText(float value);
// `digits` decimals, rounded; a point as separator.
std::string fixedText(double value, int digits);

}  // namespace dezerezizi::diarization
