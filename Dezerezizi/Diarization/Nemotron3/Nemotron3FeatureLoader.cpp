/*
 * Walks over the mel frames of a recording and copies out one zero-padded chunk per next() call.
 * `startFeat` is the only state that moves: it goes from core to core, so cores never overlap
 * while contexts do. When it reaches the end, next() returns nothing from then on.
 */
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3FeatureLoader.h"

#include <algorithm>

#include "Dezerezizi/Diarization/Sortformer/SortformerFeatureLoader.h"

namespace dezerezizi {

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> features,
                                               std::int64_t length, std::int64_t validLength)
    : lcMel(config.chunkLeftContext * config.subsamplingFactor),
      rcMel(config.chunkRightContext * config.subsamplingFactor),
      coreMel(config.chunkLen * config.subsamplingFactor),
      melFeatures(config.melFeatures),
      capacityMel(config.chunkMelFrames()),
      featSeq(std::move(features)),
      featLength(length),
      featSeqLength(validLength) {
  // A list shorter than its frame count reads as zeros past its end.
  featSeq.resize(static_cast<std::size_t>(std::max<std::int64_t>(featLength, 0) * melFeatures), 0.0f);
}

std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next() {
  if (startFeat >= featLength || coreMel <= 0) return std::nullopt;
  // With cores of 72, a right context of 32 and 75 frames, the first chunk has core 0 to 72 and 3
  // frames of right context, the second core 72 to 75 and none.
  const std::int64_t endFeat = std::min(featLength, startFeat + coreMel);
  Nemotron3Chunk chunk;
  chunk.leftContext = std::min(lcMel, startFeat);
  chunk.rightContext = std::min(featLength - endFeat, rcMel);
  const std::int64_t from = startFeat - chunk.leftContext, to = endFeat + chunk.rightContext;
  // Sized for the larger of capacity and copied range so that the copy fits, then cut to the
  // capacity.
  chunk.features.assign(static_cast<std::size_t>(std::max(capacityMel, to - from) * melFeatures), 0.0f);
  std::copy(featSeq.begin() + from * melFeatures, featSeq.begin() + to * melFeatures, chunk.features.begin());
  chunk.features.resize(static_cast<std::size_t>(capacityMel * melFeatures));
  // Frames past the valid length are copied but not counted; a chunk wholly behind it gets length
  // 0.
  chunk.length = std::max<std::int64_t>(0, std::min(to - from, featSeqLength - startFeat + chunk.leftContext));
  startFeat = endFeat;
  return chunk;
}

AudioMelSpectrogram::Configuration Nemotron3FeatureLoader::melConfiguration(float preemph) {
  auto c = SortformerFeatureLoader::melConfiguration();
  c.preemph = preemph;
  return c;
}

}  // namespace dezerezizi
