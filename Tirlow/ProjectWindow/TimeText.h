// A time in whole seconds as M:SS or H:MM:SS, ASCII digits in every locale:
// the toolbar's clock and the waveform ruler's labels. Every input yields a
// text: not finite or negative reads 0, above a billion seconds is capped.
#pragma once

#include <string>

namespace tirlow {

std::string timeText(double seconds, bool hours);

}  // namespace tirlow
