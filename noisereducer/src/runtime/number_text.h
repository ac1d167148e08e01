// Numbers in log records, formatted without the C locale.
#pragma once

#include <string>

namespace noisereducer {

// The shortest decimal text that reads back as the same float, never with
// an exponent: 24, 0.5, 0.02, 1e-7 as 0.0000001; NaN, inf and -inf.
std::string float_text(float value);
// Fixed decimals (24.0 for 24 with one decimal); right-aligned in `width`
// characters when the text is shorter.
std::string fixed_text(float value, int decimals, int width = 0);

}  // namespace noisereducer
