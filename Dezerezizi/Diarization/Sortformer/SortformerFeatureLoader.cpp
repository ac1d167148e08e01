/*
 * Computes the mel features of a full recording in the constructor, then walks them with a cursor:
 * each next() call cuts a core of up to chunkLen frames plus context and moves startFeat to the
 * core's end. Cores do not overlap, while contexts repeat frames of the neighbouring cores.
 */
#include "Dezerezizi/Diarization/Sortformer/SortformerFeatureLoader.h"

#include <algorithm>

#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"

namespace dezerezizi {

AudioMelSpectrogram::Configuration SortformerFeatureLoader::melConfiguration() {
  AudioMelSpectrogram::Configuration c;
  c.sampleRate = 16000;
  c.nFFT = 512;
  c.hopLength = 160;
  c.winLength = 400;
  c.nMels = 128;
  c.windowPeriodic = false;
  c.preemph = 0.97f;
  c.logFloor = 5.9604645e-8f;
  c.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
  c.padTo = 1;
  return c;
}

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio) {
  AudioMelSpectrogram mel(melConfiguration());
  *this = SortformerFeatureLoader(config, audio, mel);
}

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio,
                                                 AudioMelSpectrogram& mel)
    : lc(static_cast<std::int64_t>(config.chunkLeftContext) * config.subsamplingFactor),
      rc(static_cast<std::int64_t>(config.chunkRightContext) * config.subsamplingFactor),
      chunkLen(config.coreChunkMelFrames()),
      melFeatures(config.melFeatures) {
  auto features = mel.computeFlat(audio, AudioMelSpectrogram::PaddingMode::center, std::nullopt, 0.0f);
  featLength = features.frameCount;
  featSeqLength = features.paddedFrameCount;
  featSeq = std::move(features.features);
  featSeq.resize(static_cast<std::size_t>(featLength * melFeatures));
  // Rounds up so a short last core counts: 100 frames in cores of 48 give 147 / 48 = 3 chunks.
  numChunks = chunkLen > 0 ? (featLength + chunkLen - 1) / chunkLen : 0;
}

std::optional<SortformerFeatureChunk> SortformerFeatureLoader::next() {
  endFeat = std::min(featLength, startFeat + chunkLen);
  if (startFeat >= endFeat) return std::nullopt;
  SortformerFeatureChunk chunk;
  // Context shrinks at both ends of the recording. With 100 frames, cores of 48 and 8 context
  // frames a side, the three chunks span frames 0 to 56, 40 to 100 and 92 to 100, end excluded.
  chunk.leftOffset = std::min(startFeat, lc);
  chunk.rightOffset = std::min(featLength - endFeat, rc);
  const std::int64_t from = startFeat - chunk.leftOffset, to = endFeat + chunk.rightOffset;
  chunk.features.assign(featSeq.begin() + from * melFeatures, featSeq.begin() + to * melFeatures);
  // startFeat - leftOffset is the chunk's first frame, so this caps the length at the valid frames
  // from there on.
  chunk.length = std::max<std::int64_t>(0, std::min(to - from, featSeqLength - startFeat + chunk.leftOffset));
  startFeat = endFeat;
  return chunk;
}

}  // namespace dezerezizi
