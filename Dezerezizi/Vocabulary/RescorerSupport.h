// Small helpers the rescorer's source files share.
#pragma once

#include <string>

#include "Dezerezizi/Foundation/NumberText.h"

namespace dezerezizi::rescorer_support {

// printf's "%.2f", with a point whatever the locale.
inline std::string fixed2(double value) { return diarization::fixedText(value, 2); }

}  // namespace dezerezizi::rescorer_support
