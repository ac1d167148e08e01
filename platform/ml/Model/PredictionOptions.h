// Options of one prediction. Output backings are arrays the caller made
// for named outputs: the prediction writes those outputs into them (in
// their own layout and type) and returns them as the outputs. A backing may
// be an array that is also an input of the same prediction: every output
// is complete before the first backing is written.
#pragma once

#include "platform/ml/Arrays/MultiArray.h"

#include <functional>
#include <map>
#include <string>

namespace platform::ml {

struct PredictionOptions {
  std::map<std::string, MultiArray, std::less<>> outputBackings;
};

}  // namespace platform::ml
