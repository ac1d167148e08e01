/*
 * Runs a model function repeatedly while handing its convolution and key/value outputs back in as
 * the next inputs. Two output sets take turns, chosen by a flip that belongs to the carried state
 * and not to the function, so functions of different sizes can share one stream.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioCarriedState.h"

#include <algorithm>

namespace dezerezizi {

using LFM3AudioArrays::makeFloat16Array;
using LFM3AudioArrays::require;

// The other members read the description from `model`, not from the moved-from parameter, so
// `model` must stay declared first.
LFM3AudioAlternatingFunction::LFM3AudioAlternatingFunction(platform::ml::Model m)
    : model(std::move(m)),
      inputs(LFM3AudioArrays::zeroInputs(model.modelDescription())),
      outputs{LFM3AudioArrays::zeroOutputBackings(model.modelDescription()),
              LFM3AudioArrays::zeroOutputBackings(model.modelDescription())},
      providers{LFM3AudioInputs(inputs), LFM3AudioInputs(inputs)} {
  for (int i = 0; i < 2; ++i) {
    for (const auto& [name, array] : outputs[i]) options[i].outputBackings.emplace(name, array);
  }
}

LFM3AudioCarriedState::LFM3AudioCarriedState(const LFM3AudioInputs::Arrays& inputs)
    : zeroConv_(makeFloat16Array(require(inputs, "conv").shape(), 0.0f)),
      zeroK_(makeFloat16Array(require(inputs, "k").shape(), 0.0f)),
      zeroV_(makeFloat16Array(require(inputs, "v").shape(), 0.0f)),
      conv_(zeroConv_),
      k_(zeroK_),
      v_(zeroV_) {}

void LFM3AudioCarriedState::reset() {
  for (const auto* array : {&zeroConv_, &zeroK_, &zeroV_}) {
    std::fill_n(array->data<std::uint16_t>(), array->count(), std::uint16_t{0});
  }
  conv_ = zeroConv_;
  k_ = zeroK_;
  v_ = zeroV_;
}

const LFM3AudioInputs::Arrays& LFM3AudioCarriedState::run(LFM3AudioAlternatingFunction& function) {
  LFM3AudioInputs& provider = function.providers[flip_];
  provider.set(conv_, "conv");
  provider.set(k_, "k");
  provider.set(v_, "v");
  function.model.prediction(provider, function.options[flip_]);
  const auto& outputs = function.outputs[flip_];
  // All three outputs are looked up before any carried array is replaced, so a missing one leaves
  // the previous state in place.
  const platform::ml::MultiArray& conv = require(outputs, "conv_out");
  const platform::ml::MultiArray& k = require(outputs, "k_out");
  const platform::ml::MultiArray& v = require(outputs, "v_out");
  conv_ = conv;
  k_ = k;
  v_ = v;
  // Flipped only after success, so the next call does not write over the arrays it reads.
  flip_ = 1 - flip_;
  return outputs;
}

}  // namespace dezerezizi
