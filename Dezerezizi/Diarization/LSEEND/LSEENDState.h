// The six recurrent tensors an LS-EEND model reads and rewrites on every
// chunk. The record holds array handles: a copy shares the arrays, clone()
// makes independent ones.
#pragma once

#include <array>

#include "Dezerezizi/Diarization/LSEEND/LSEENDMetadata.h"
#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

struct LSEENDState {
  platform::ml::MultiArray encRetKv;      // "enc_kv" [encNLayers, 1, nHeads, headDim, headDim]
  platform::ml::MultiArray encRetScale;   // "enc_scale" [encNLayers, 1]
  platform::ml::MultiArray encConvCache;  // "enc_conv_cache" [encNLayers, 1, convKernelSize, nUnits]
  platform::ml::MultiArray cnnWindow;     // "cnn_window" [1, nUnits, 2 * convDelay]
  platform::ml::MultiArray decRetKv;      // "dec_kv" [decNLayers, maxNspks, nHeads, headDim, headDim]
  platform::ml::MultiArray decRetScale;   // "dec_scale" [decNLayers, 1]

  // Zero arrays of the metadata's shapes, 64-byte aligned. Throws the
  // aligned allocation's error.
  explicit LSEENDState(const LSEENDMetadata& metadata);
  LSEENDState(platform::ml::MultiArray encRetKv, platform::ml::MultiArray encRetScale,
              platform::ml::MultiArray encConvCache, platform::ml::MultiArray cnnWindow,
              platform::ml::MultiArray decRetKv, platform::ml::MultiArray decRetScale);

  static constexpr std::array<const char*, 6> featureNames{"enc_kv",     "enc_scale", "enc_conv_cache",
                                                           "cnn_window", "dec_kv",    "dec_scale"};
  // The arrays in field order.
  std::array<platform::ml::MultiArray, 6> arrays() const;

  void reset() const;
  LSEENDState clone() const;
  // Values into a state of the same shapes.
  void copy(const LSEENDState& into) const;
};

}  // namespace dezerezizi
