// The prediction network's LSTM state with what lets a decode continue where
// the last one stopped. The arrays are shared by plain copies and written in
// place by the decode; deepCopy makes an independent state.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Features/FeatureProvider.h"

namespace dezerezizi {

struct TdtDecoderState {
  static constexpr std::int64_t hiddenWidth = 640;

  platform::ml::MultiArray hiddenState;  // [layers, 1, 640] float32
  platform::ml::MultiArray cellState;
  std::optional<std::int64_t> lastToken;
  std::optional<platform::ml::MultiArray> predictorOutput;
  std::optional<std::int64_t> timeJump;

  // A zeroed state in aligned storage. Throws the allocator's error.
  static TdtDecoderState make(std::int64_t decoderLayers);
  // The callers that cannot recover use this and turn an allocation failure
  // into ASRError::processingFailed("Failed to allocate decoder state: …").
  static TdtDecoderState makeOrFail(std::int64_t decoderLayers);

  // Fresh arrays with the same values, the same last token and time jump,
  // no cached projection.
  TdtDecoderState deepCopy() const;
  // Takes "h_out" and "c_out" from a decoder prediction where present.
  void update(const platform::ml::FeatureProvider& decoderOutput);
  // Zero arrays and nothing carried.
  void reset();

 private:
  TdtDecoderState(platform::ml::MultiArray hidden, platform::ml::MultiArray cell)
      : hiddenState(std::move(hidden)), cellState(std::move(cell)) {}
};

}  // namespace dezerezizi
