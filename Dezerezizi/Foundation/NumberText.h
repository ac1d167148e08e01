// Numbers as the speech package's messages print them: a double in its
// shortest round-trip form with at least one fractional digit ("0.0", "2.5",
// "nan", "inf"), and printf-style fixed decimals with a point whatever the
// locale. The namespace is the one its first callers, the diarizers, named:
// a package-wide name would clash with engines' own file-local helpers.
#pragma once

#include <string>

namespace dezerezizi::diarization {

std::string decimalText(double value);
std::string decimalText(float value);
// `digits` decimals, rounded; a point as separator.
std::string fixedText(double value, int digits);

}  // namespace dezerezizi::diarization
