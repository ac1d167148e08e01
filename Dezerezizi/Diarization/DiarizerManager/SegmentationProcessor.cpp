/*
 * Runs the segmentation model on one chunk and turns its class scores into on/off activity for
 * three local speakers. getSegments() checks the output shape, copies the scores out and passes
 * them to powersetConversion(), which takes the best class of each frame and writes that class's
 * row of kPowerset. The result is indexed by batch, frame and speaker.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>

#include "Dezerezizi/Diarization/DiarizerManager/DiarizerError.h"
#include "Dezerezizi/Diarization/SpeakerValues.h"
#include "Dezerezizi/Foundation/ZeroCopyDiarizerFeatureProvider.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// One class for silence, three for single speakers and three for pairs: 1 + 3 + 3 = 7. Three
// voices at once have no class. The order of the table rows has to match the model's class order.
constexpr std::int64_t kClasses = 7;
constexpr std::int64_t kLocalSpeakers = 3;
// Active local speakers of each powerset class.
constexpr std::array<std::array<float, 3>, kClasses> kPowerset{{
    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1},
}};

// The strict comparison keeps the lowest index on a tie, so equal scores, like an empty row, give
// class 0, which is silence.
std::size_t winningClass(const std::vector<float>& scores) {
  std::size_t best = 0;
  for (std::size_t c = 1; c < scores.size(); ++c)
    if (scores[c] > scores[best]) best = c;
  return best;
}

}  // namespace

SegmentationProcessor::Segmentation SegmentationProcessor::getSegments(std::span<const float> audio,
                                                                      const platform::ml::Model& model,
                                                                      std::int64_t chunkSize) const {
  MultiArray input = memoryOptimizer->createAlignedArray({1, 1, chunkSize}, MultiArrayDataType::float32);
  // Audio longer than chunkSize is cut off here; shorter audio fills only the start of the input.
  const auto count = static_cast<std::size_t>(std::min<std::int64_t>(chunkSize, static_cast<std::int64_t>(audio.size())));
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (count > 0) std::memcpy(input.data<float>(), audio.data(), count * sizeof(float));
  const auto output = model.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", input}}));
  const auto segments = output.multiArray("segments");
  if (!segments) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
  const auto& shape = segments->shape();
  // Read only what the shape promises: [1, F, 7], through its strides.
  if (shape.size() != 3 || shape[0] < 1 || shape[2] != kClasses)
    throw DiarizerError::processingFailed("Unexpected segments output shape " + platform::ml::shapeText(shape));
  const std::int64_t frames = shape[1];
  const auto& strides = segments->strides();
  Segmentation scores(1, std::vector<std::vector<float>>(static_cast<std::size_t>(frames), std::vector<float>(kClasses)));
  // float32 scores are read straight from memory; any other element type goes through value() and
  // is converted.
  const bool direct = segments->dataType() == MultiArrayDataType::float32;
  const float* base = direct ? segments->data<float>() : nullptr;
  for (std::int64_t f = 0; f < frames; ++f) {
    auto& row = scores[0][static_cast<std::size_t>(f)];
    for (std::int64_t c = 0; c < kClasses; ++c) {
      // The model may pad its rows, so positions come from the strides. With strides[1] = 8 and
      // strides[2] = 1, class 3 of frame 2 sits at 2 * 8 + 3 = 19, not at 17.
      const std::int64_t at = f * strides[1] + c * strides[2];
      row[static_cast<std::size_t>(c)] = direct ? base[at] : static_cast<float>(segments->value(std::array<std::int64_t, 3>{0, f, c}));
    }
  }
  return powersetConversion(scores);
}

// The first batch sets the frame count for all batches. Scores are reduced to the winner alone: if
// class 4 wins, the frame becomes {1, 1, 0} however close the others were.
SegmentationProcessor::Segmentation SegmentationProcessor::powersetConversion(const Segmentation& scores) const {
  const std::size_t batches = scores.size();
  const std::size_t frames = batches ? scores[0].size() : 0;
  Segmentation out(batches, std::vector<std::vector<float>>(frames, std::vector<float>(kLocalSpeakers, 0.0f)));
  const auto fill = [&](const std::function<void(std::size_t, std::size_t, const std::array<float, 3>&)>& put) {
    for (std::size_t b = 0; b < batches; ++b)
      for (std::size_t f = 0; f < frames && f < scores[b].size(); ++f) {
        const std::size_t c = winningClass(scores[b][f]);
        // A score row longer than seven could win with a class outside the table, and such a frame
        // is not written.
        if (c < kPowerset.size()) put(b, f, kPowerset[c]);
      }
  };
  std::optional<MultiArray> scratch;
  // The scratch array is optional. A failed allocation is logged rather than thrown, and the rows
  // are then written directly into out. With no frames, no allocation is attempted.
  if (batches * frames > 0) try {
    scratch = memoryOptimizer->createAlignedArray(
        {static_cast<std::int64_t>(batches), static_cast<std::int64_t>(frames), kLocalSpeakers}, MultiArrayDataType::float32);
  } catch (const std::exception& error) {
    logger.debug(std::string("Powerset scratch array unavailable: ") + error.what());
  }
  if (!scratch || batches * frames == 0) {
    fill([&](std::size_t b, std::size_t f, const std::array<float, 3>& active) {
      std::copy(active.begin(), active.end(), out[b][f].begin());
    });
    return out;
  }
  float* values = scratch->data<float>();
  fill([&](std::size_t b, std::size_t f, const std::array<float, 3>& active) {
    // Frames lie packed, three values each, batch after batch: frame 5 of batch 0 starts at value
    // 15.
    std::copy(active.begin(), active.end(), values + (b * frames + f) * kLocalSpeakers);
  });
  // The scratch array ends with this call, so its rows are copied into the nested vectors that are
  // returned.
  for (std::size_t b = 0; b < batches; ++b)
    for (std::size_t f = 0; f < frames; ++f)
      std::copy_n(values + (b * frames + f) * kLocalSpeakers, kLocalSpeakers, out[b][f].begin());
  return out;
}

}  // namespace dezerezizi
