/*
 * Allocates, copies and clears what passes from one decode to the next. Which optionals are empty
 * matters as much as the numbers, since the decoder chooses how to start from them.
 */
#include "Dezerezizi/ASR/TdtDecoderState.h"

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/ANEMemoryUtils.h"
#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

TdtDecoderState TdtDecoderState::make(std::int64_t decoderLayers) {
  const std::vector<std::int64_t> shape{decoderLayers, 1, hiddenWidth};
  MultiArray hidden = ANEMemoryUtils::createAlignedArray(shape, MultiArrayDataType::float32, true);
  MultiArray cell = ANEMemoryUtils::createAlignedArray(shape, MultiArrayDataType::float32, true);
  fill(hidden, 0);
  fill(cell, 0);
  return TdtDecoderState(std::move(hidden), std::move(cell));
}

TdtDecoderState TdtDecoderState::makeOrFail(std::int64_t decoderLayers) {
  try {
    return make(decoderLayers);
  } catch (const std::exception& error) {
    throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + error.what());
  }
}

// Without a cached projection, a decode from the copy must run the prediction network before its
// first joint step.
TdtDecoderState TdtDecoderState::deepCopy() const {
  MultiArray hidden(hiddenState.shape(), MultiArrayDataType::float32);
  MultiArray cell(cellState.shape(), MultiArrayDataType::float32);
  copyValues(hidden, hiddenState);
  copyValues(cell, cellState);
  TdtDecoderState copy(std::move(hidden), std::move(cell));
  copy.lastToken = lastToken;
  copy.timeJump = timeJump;
  return copy;
}

void TdtDecoderState::update(const platform::ml::FeatureProvider& decoderOutput) {
  if (auto value = decoderOutput.featureValue("h_out")) hiddenState = value->multiArrayValue();
  if (auto value = decoderOutput.featureValue("c_out")) cellState = value->multiArrayValue();
}

// Zeroes in place, so plain copies sharing these arrays are zeroed too. With no last token and no
// projection the next decode primes itself with the blank token; with no time jump or explicit
// start it begins at its context frames.
void TdtDecoderState::reset() {
  fill(hiddenState, 0);
  fill(cellState, 0);
  lastToken.reset();
  predictorOutput.reset();
  timeJump.reset();
}

}  // namespace dezerezizi
