/*
 * Buffers incoming samples, turns them into log-mel frames and cuts those into overlapping chunks.
 * Appending only stores audio; nextChunk first computes the frames now possible, then hands out at
 * most one chunk, so callers repeat it until it returns nothing. Positions count from the start of
 * the stream, and audioStart and melCacheStart map them into the trimmed buffers.
 */
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3StreamingFrontend.h"

#include <algorithm>

namespace dezerezizi {

namespace {
constexpr std::int64_t kN3Hop = 160;
constexpr std::int64_t kN3Span = 512;
constexpr std::int64_t kN3HalfSpan = 256;
constexpr std::int64_t kN3Window = 400;
}  // namespace

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3Config c)
    : config(std::move(c)),
      mel(std::make_shared<AudioMelSpectrogram>(Nemotron3FeatureLoader::melConfiguration(0.0f))) {}

void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
  audio.insert(audio.end(), samples.begin(), samples.end());
  samplesReceived += static_cast<std::int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::reset() {
  audio.clear();
  melCache.clear();
  audioStart = 0;
  samplesReceived = 0;
  melCacheStart = 0;
  melFramesComputed = 0;
  nextCoreMel = 0;
}

// Frame k spans samples 160k - 256 up to 160k + 256. Before the end a frame waits for its whole
// span: 416 samples give (416 - 256) / 160 + 1 = 2 frames. A final call also takes frames reaching
// past the end, with zeros for the missing samples, so later audio needs a reset first.
void Nemotron3StreamingFrontend::computeNewMelFrames(bool isFinal) {
  const std::int64_t n = samplesReceived;
  std::int64_t e = 0;
  if (isFinal) {
    if (n >= 1) e = (n + kN3Span - kN3Window) / kN3Hop + 1;
  } else if (n >= kN3HalfSpan) {
    e = (n - kN3HalfSpan) / kN3Hop + 1;
  }
  const std::int64_t f = melFramesComputed;
  if (f >= e) return;
  const std::int64_t first = f * kN3Hop - kN3HalfSpan;
  std::vector<float> buffer(static_cast<std::size_t>((e - f - 1) * kN3Hop + kN3Span), 0.0f);
  const std::int64_t from = std::max<std::int64_t>(first, 0);
  const std::int64_t to = std::min<std::int64_t>(first + static_cast<std::int64_t>(buffer.size()), n);
  const auto x = [&](std::int64_t t) { return audio[static_cast<std::size_t>(t - audioStart)]; };
  // Sample 0 has no predecessor, so it passes unfiltered.
  for (std::int64_t t = from; t < to; ++t) buffer[t - first] = t == 0 ? x(0) : x(t) - preemph * x(t - 1);
  auto frames = mel->computeFlat(buffer, AudioMelSpectrogram::PaddingMode::prePadded, e - f, 0.0f);
  const auto values = static_cast<std::size_t>((e - f) * config.melFeatures);
  frames.features.resize(values, 0.0f);
  melCache.insert(melCache.end(), frames.features.begin(), frames.features.begin() + values);
  melFramesComputed = e;
  // Keep one sample before the next frame's span, for its pre-emphasis.
  const std::int64_t keep = std::min(n, std::max<std::int64_t>(e * kN3Hop - kN3HalfSpan - 1, 0));
  if (keep > audioStart) {
    audio.erase(audio.begin(), audio.begin() + (keep - audioStart));
    audioStart = keep;
  }
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool isFinal) {
  computeNewMelFrames(isFinal);
  const std::int64_t F = config.melFeatures;
  const std::int64_t s = config.subsamplingFactor;
  const std::int64_t coreMel = config.chunkLen * s, lcMel = config.chunkLeftContext * s,
                     rcMel = config.chunkRightContext * s;
  const std::int64_t avail = melFramesComputed, start = nextCoreMel;
  std::int64_t coreEnd = start + coreMel;
  if (coreMel <= 0) return std::nullopt;
  // With 48 core and 8 right-context frames, the first chunk waits for 56. A final call takes what
  // remains, even a shorter core.
  if (isFinal ? start >= avail : avail < coreEnd + rcMel) return std::nullopt;
  coreEnd = std::min(coreEnd, avail);
  Nemotron3Chunk chunk;
  chunk.rightContext = std::min(avail - coreEnd, rcMel);
  chunk.leftContext = std::min(start, lcMel);
  const std::int64_t from = start - chunk.leftContext, to = coreEnd + chunk.rightContext;
  chunk.features.assign(static_cast<std::size_t>(std::max(config.chunkMelFrames(), to - from) * F), 0.0f);
  std::copy(melCache.begin() + (from - melCacheStart) * F, melCache.begin() + (to - melCacheStart) * F,
            chunk.features.begin());
  // The row count is fixed, so a short chunk ends in zero rows; length tells how many were copied.
  chunk.features.resize(static_cast<std::size_t>(config.chunkMelFrames() * F));
  chunk.length = to - from;
  nextCoreMel = coreEnd;
  // The next core starts at coreEnd and looks back lcMel frames, so only older ones can go. This
  // chunk's right context stays, as the next core begins with it.
  const std::int64_t dropTo = coreEnd - lcMel;
  if (dropTo > melCacheStart) {
    melCache.erase(melCache.begin(), melCache.begin() + (dropTo - melCacheStart) * F);
    melCacheStart = dropTo;
  }
  return chunk;
}

}  // namespace dezerezizi
