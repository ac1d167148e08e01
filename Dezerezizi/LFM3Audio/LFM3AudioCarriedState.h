// What the streaming encoder and codec share: a model function with two
// output sets, and the convolution and key/value arrays one call hands to
// the next. Each call writes into the other output set while it reads the
// arrays the previous call left, so the state is never copied.
#pragma once

#include <array>
#include <optional>

#include "Dezerezizi/LFM3Audio/LFM3AudioInputs.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct LFM3AudioAlternatingFunction {
  platform::ml::Model model;
  LFM3AudioInputs::Arrays inputs;
  std::array<LFM3AudioInputs::Arrays, 2> outputs;
  std::array<LFM3AudioInputs, 2> providers;
  std::array<platform::ml::PredictionOptions, 2> options;

  explicit LFM3AudioAlternatingFunction(platform::ml::Model model);
};

class LFM3AudioCarriedState {
 public:
  // Zero arrays of the shapes of these inputs "conv", "k" and "v".
  explicit LFM3AudioCarriedState(const LFM3AudioInputs::Arrays& inputs);

  // The zero arrays, zeroed again, become the carried ones.
  void reset();
  void setFlip(int flip) noexcept { flip_ = flip; }
  // Runs the function on the carried arrays; its "conv_out", "k_out" and
  // "v_out" become the carried ones. Returns the output set written.
  const LFM3AudioInputs::Arrays& run(LFM3AudioAlternatingFunction& function);

 private:
  platform::ml::MultiArray zeroConv_, zeroK_, zeroV_;
  platform::ml::MultiArray conv_, k_, v_;
  int flip_ = 0;
};

}  // namespace dezerezizi
