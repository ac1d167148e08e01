/*
 * Turns audio into speech segments in two stages: computeScores walks the samples in overlapping
 * passes and joins the per-frame scores of scoreChunk, then buildSegments runs over the joined
 * scores without a model. scoreChunk chains the two models and pads the features to a fixed length
 * between them. The scoring methods all take the same recursive mutex, which lets segmentSamples
 * call computeScores, and that call scoreChunk, without blocking itself. Cancellation is checked
 * before each pass, not inside one.
 */
#include "Dezerezizi/Vad/FsmnVadManager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// Frame counts the scorer input is padded to. They must ascend, as scoreChunk takes the first that
// fits, and the last must equal largestBucket or that search could find none.
constexpr std::array<std::int64_t, 4> buckets{512, 1024, 2048, 3072};

// Brings samples in -1 to 1 to the 16-bit range, still as floats and without clipping: 0.5 becomes
// 16,384.
MultiArray scaledWaveform(std::span<const float> samples) {
  MultiArray waveform({1, static_cast<std::int64_t>(samples.size())}, MultiArrayDataType::float32);
  float* data = waveform.data<float>();
  for (std::size_t i = 0; i < samples.size(); ++i) data[i] = samples[i] * 32768.0f;
  return waveform;
}

}  // namespace

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

FsmnVadManager FsmnVadManager::load(ProgressHandler progress, std::stop_token stop) {
  return FsmnVadManager(FsmnVadModels::downloadAndLoad(std::move(progress), stop));
}

std::vector<FsmnVadSegment> FsmnVadManager::segmentFile(const fs::path& file, std::stop_token stop) {
  const std::lock_guard lock(mutex_);
  const AudioConverter converter;
  const std::vector<float> samples = converter.resampleAudioFile(file);
  return buildSegments(computeScores(samples, stop));
}

std::vector<FsmnVadSegment> FsmnVadManager::segmentSamples(std::span<const float> samples, std::stop_token stop) {
  const std::lock_guard lock(mutex_);
  return buildSegments(computeScores(samples, stop));
}

std::vector<float> FsmnVadManager::computeScores(std::span<const float> samples, std::stop_token stop) {
  const std::lock_guard lock(mutex_);
  std::vector<float> scores;
  const auto n = static_cast<std::int64_t>(samples.size());
  std::int64_t start = 0;
  while (start < n) {
    platform::throwIfCancelled(stop);
    const std::int64_t end = std::min(start + samplesPerPass, n);
    const std::vector<float> pass =
        scoreChunk(samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    // A later pass begins two frames back. If the first gives 3050 scores, the next starts at 3048
    // * 160 = 487,680, so frames 3048 and 3049 are scored twice and their second scores dropped;
    // the first one kept is frame 3050.
    const std::size_t dropped = start > 0 ? std::min<std::size_t>(overlapFrames, pass.size()) : 0;
    if (pass.size() == dropped) break;
    scores.insert(scores.end(), pass.begin() + static_cast<std::ptrdiff_t>(dropped), pass.end());
    if (start + samplesPerPass >= n) break;
    // A model that gives fewer frames than a pass holds would send the next
    // pass back to or before this one.
    const std::int64_t next = (static_cast<std::int64_t>(scores.size()) - overlapFrames) * frameSamples;
    if (next <= start) break;
    start = next;
  }
  return scores;
}

std::vector<float> FsmnVadManager::scoreChunk(std::span<const float> samples) {
  const std::lock_guard lock(mutex_);
  if (samples.empty()) return {};
  const DictionaryFeatureProvider preprocessed =
      models_.preprocessor.prediction(DictionaryFeatureProvider({{"waveform", scaledWaveform(samples)}}));
  const auto features = preprocessed.multiArray("features");
  if (!features) throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
  const auto& shape = features->shape();
  if (shape.size() != 3 || shape[0] != 1 || shape[2] != featureWidth) {
    throw ASRError::processingFailed("FSMN-VAD preprocessor features: expected [1, T, 400], got " +
                                     platform::ml::shapeText(shape));
  }
  const std::int64_t frames = shape[1];
  // An empty result makes computeScores stop with the scores it has.
  if (frames == 0) return {};
  if (frames > largestBucket) {
    throw ASRError::processingFailed("FSMN-VAD preprocessor gave " + std::to_string(frames) +
                                     " frames in one pass; the scorer takes at most 3072");
  }
  // The check above guarantees a hit: 600 frames take the 1024 bucket, which leaves 424 rows to be
  // zeroed below.
  const std::int64_t bucket = *std::find_if(buckets.begin(), buckets.end(), [&](auto b) { return b >= frames; });
  MultiArray feats({1, bucket, featureWidth}, MultiArrayDataType::float32);
  float* into = feats.data<float>();
  const std::int64_t copied = frames * featureWidth;
  if (features->dataType() == MultiArrayDataType::float32 && features->isContiguous()) {
    std::memcpy(into, features->data<float>(), static_cast<std::size_t>(copied) * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < copied; ++i) into[i] = static_cast<float>(features->value(i));
  }
  std::fill(into + copied, into + bucket * featureWidth, 0.0f);

  const DictionaryFeatureProvider scored = models_.scorer.prediction(DictionaryFeatureProvider({{"feats", feats}}));
  const auto scores = scored.multiArray("scores");
  if (!scores) throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
  const auto& scoreShape = scores->shape();
  // The scorer may answer for the padding too, so more rows than frames are accepted and only the
  // first `frames` are read.
  if (scoreShape.size() != 3 || scoreShape[0] != 1 || scoreShape[1] < frames || scoreShape[2] == 0) {
    throw ASRError::processingFailed("FSMN-VAD scorer scores: expected [1, at least " + std::to_string(frames) +
                                     ", K > 0], got " + platform::ml::shapeText(scoreShape));
  }
  const std::int64_t width = scoreShape[2];
  std::vector<float> out(static_cast<std::size_t>(frames));
  if (scores->dataType() == MultiArrayDataType::float32 && scores->isContiguous()) {
    const float* data = scores->data<float>();
    // Column 0 holds the score that is used; t * width steps over the other columns.
    for (std::int64_t t = 0; t < frames; ++t) out[static_cast<std::size_t>(t)] = data[t * width];
  } else {
    for (std::int64_t t = 0; t < frames; ++t) {
      const std::array<std::int64_t, 3> index{0, t, 0};
      out[static_cast<std::size_t>(t)] = static_cast<float>(scores->value(index));
    }
  }
  return out;
}

// A sliding count of marked frames tells voiced from unvoiced, and the silence and length limits
// close a segment. Scores must run from frame 0 without gaps, since times are the frame index
// times 10 ms.
std::vector<FsmnVadSegment> FsmnVadManager::buildSegments(std::span<const float> scores) {
  std::vector<FsmnVadSegment> segments;
  std::array<bool, window> ring{};
  int count = 0;
  bool inSegment = false;
  bool speaking = false;
  std::int64_t start = 0;
  std::int64_t silent = 0;
  const auto n = static_cast<std::int64_t>(scores.size());
  for (std::int64_t i = 0; i < n; ++i) {
    // NaN is no mark: only a score known to be low marks a frame.
    const bool mark = scores[static_cast<std::size_t>(i)] <= markLimit;
    bool& slot = ring[static_cast<std::size_t>(i % window)];
    // The slot still holds the mark of 20 frames ago, so adding the new mark and taking off the
    // old one keeps the count right without a rescan.
    count += static_cast<int>(mark) - static_cast<int>(slot);
    slot = mark;
    const bool voiced = count >= (speaking ? keepCount : startCount);
    if (!inSegment) {
      if (voiced) {
        inSegment = true;
        // The count reaches 15 some time after the marks begin, so the start is set back: voiced
        // at frame 100 starts the segment at frame 65, or 650 ms.
        start = std::max<std::int64_t>(i - lookBack, 0);
        silent = 0;
        speaking = true;
      }
    } else if (voiced) {
      silent = 0;
      speaking = true;
    } else {
      speaking = false;
      if (++silent >= silenceRun) {
        // If frames 100 to 179 are unvoiced, the 80th of them closes the segment at 179 - 70 =
        // 109, or 1090 ms. The end stays after the start, since closing takes 80 frames beyond a
        // voiced one and gives back only 70.
        segments.push_back({start * 10, (i - endOffset) * 10});
        inSegment = false;
        continue;
      }
    }
    if (inSegment && i - start >= maximumFrames) {
      segments.push_back({start * 10, i * 10});
      inSegment = false;
      speaking = false;
    }
  }
  if (inSegment) segments.push_back({start * 10, n * 10});
  return segments;
}

}  // namespace dezerezizi
