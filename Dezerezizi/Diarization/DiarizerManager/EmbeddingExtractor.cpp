/*
 * Computes one voice embedding for each frame mask over the same audio. The waveform input is
 * filled once and shared by all predictions, while the single mask input is cleared and rewritten
 * for each mask that is active enough. A skipped mask still appends a vector, so result i belongs
 * to mask i.
 */
#include "Dezerezizi/Diarization/DiarizerManager/EmbeddingExtractor.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "Dezerezizi/Diarization/DiarizerManager/DiarizerError.h"
#include "Dezerezizi/Foundation/ZeroCopyDiarizerFeatureProvider.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// Repeats values[0, filled) until `length` values are filled.
void tileValues(float* values, std::int64_t filled, std::int64_t length) {
  // With nothing filled, p would start at 0 and the loop would never advance.
  if (filled < 1) return;
  for (std::int64_t p = filled; p < length;) {
    // The filled part doubles on each pass: 3 values grown to 10 take copies of 3 and then 4.
    // Since n never exceeds p, source and target do not overlap, as memcpy requires.
    const std::int64_t n = std::min(length - p, p);
    std::memcpy(values + p, values, static_cast<std::size_t>(n) * sizeof(float));
    p += n;
  }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(platform::ml::Model model) : voiceEmbeddingModel(std::move(model)) {
  logger.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) const {
  std::vector<std::vector<float>> embeddings;
  if (masks.empty()) return embeddings;
  const auto frames = static_cast<std::int64_t>(masks.front().size());
  MultiArray waveform = memoryOptimizer->createAlignedArray({batchRows, windowLength}, MultiArrayDataType::float32);
  MultiArray mask = memoryOptimizer->createAlignedArray({batchRows, frames}, MultiArrayDataType::float32);

  // Dense arrays: row 0 is the first windowLength (frames) elements; audio
  // longer than a window runs on into rows 1 and 2.
  const auto n = static_cast<std::int64_t>(audio.size());
  float* samples = waveform.data<float>();
  // The cap is the whole array, 3 * 160000 = 480000 samples; anything beyond is ignored.
  const std::int64_t copied = std::min(n, waveform.count());
  if (copied > 0) std::memcpy(samples, audio.data(), static_cast<std::size_t>(copied) * sizeof(float));
  if (n >= 1 && n < windowLength) tileValues(samples, n, windowLength);
  // Mask frames over real audio: the frame share of n, rounded half up.
  const std::int64_t realFrames =
      n >= windowLength ? frames : std::min(frames, (frames * n + windowLength / 2) / windowLength);

  float* maskRow = mask.data<float>();
  for (const auto& m : masks) {
    const float activity = std::accumulate(m.begin(), m.end(), 0.0f);
    // Activity is the sum of the mask's values. With a threshold of 10, a sum of 9.5 is skipped
    // without a prediction and exactly 10 is run.
    if (activity < minActivityThreshold) {
      embeddings.emplace_back(embeddingLength, 0.0f);
      continue;
    }
    // The array is reused, so values of the previous mask would otherwise remain past a shorter
    // one.
    std::fill(maskRow, maskRow + mask.count(), 0.0f);
    const std::int64_t length = std::min(static_cast<std::int64_t>(m.size()), frames);
    // With 600 frames and 50000 samples the share is 187.5, rounded to 188. Frames 0 to 187 are
    // kept and then repeated, just as the audio is repeated across the window.
    const std::int64_t valid = std::min(realFrames, length);
    if (valid > 0) std::memcpy(maskRow, m.data(), static_cast<std::size_t>(valid) * sizeof(float));
    // Very short audio can round to no frames: 100 samples of 600 frames give 0. The mask then
    // stays zero and the model still runs.
    if (valid >= 1 && valid < length) tileValues(maskRow, valid, length);

    const auto output = voiceEmbeddingModel.prediction(ZeroCopyDiarizerFeatureProvider({{"waveform", waveform}, {"mask", mask}}));
    const auto result = output.multiArray("embedding");
    if (!result) {
      embeddings.emplace_back(embeddingLength, 0.0f);
      continue;
    }
    const auto& shape = result->shape();
    std::int64_t rowValues = shape.empty() ? 0 : 1;
    // Multiplies the dimensions after the first, or takes the only one: [3, 256] and [256] both
    // give 256.
    for (std::size_t d = shape.size() > 1 ? 1 : 0; d < shape.size(); ++d) rowValues *= shape[d];
    // Checked before any read, so indexes 0 to 255 stay inside row 0.
    if (shape.empty() || shape[0] < 1 || rowValues < static_cast<std::int64_t>(embeddingLength))
      throw DiarizerError::processingFailed("embedding output " + platform::ml::shapeText(shape) + " holds " +
                                            std::to_string(shape.empty() || shape[0] < 1 ? 0 : rowValues) +
                                            " values in row 0, 256 needed");
    std::vector<float> embedding(embeddingLength);
    std::optional<MultiArray> view;
    // The block copy needs packed float32 values. For other layouts, or when creating the view
    // throws, view stays empty and the values are read and converted one by one.
    if (result->dataType() == MultiArrayDataType::float32 && result->isContiguous()) {
      try {
        view = memoryOptimizer->createZeroCopyView(*result, {static_cast<std::int64_t>(embeddingLength)}, 0);
      } catch (const std::exception&) {
      }
    }
    if (view) {
      std::memcpy(embedding.data(), view->data<float>(), embeddingLength * sizeof(float));
    } else {
      for (std::size_t i = 0; i < embeddingLength; ++i) embedding[i] = static_cast<float>(result->value(static_cast<std::int64_t>(i)));
    }
    embeddings.push_back(std::move(embedding));
  }
  return embeddings;
}

}  // namespace dezerezizi
