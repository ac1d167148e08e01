// Watches which text column the newest speech rows of the multilingual
// Chatterbox language model attend to, and edits the guided logits before
// sampling: the stop token is held back while text is still unspoken and
// forced when the tail is held too long, attention goes back to earlier
// text after the end, or one token comes twice in a row.
//
// Also the routines both Chatterbox synthesizers move data in and out of
// models with: any output array read as dense floats, floats written into
// a half-precision state, and the attention heads averaged into rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/Model/State.h"

namespace dezerezizi {

struct ChatterboxAlignmentAnalyzer {
  int textStart = 0;
  int textEnd = 0;  // S = textEnd − textStart text columns
  int eosIndex = 0;
  std::vector<std::vector<float>> alignment;  // one row of S values per speech row
  int currFramePos = 0;
  int textPosition = 0;
  bool started = false;
  bool complete = false;
  std::optional<int> completedAt;    // alignment rows when `complete` first held
  std::vector<int> generatedTokens;  // the last 8 tokens given

  ChatterboxAlignmentAnalyzer(int textStart, int textEnd, int eosIndex)
      : textStart(textStart), textEnd(textEnd), eosIndex(eosIndex) {}

  // One step over the logits (changed in place) with at least one row of
  // attention, each row long enough to hold `textStart`.
  void update(std::span<float> logits, const std::vector<std::vector<float>>& attention, std::optional<int> lastToken);
};

namespace chatterboxtensors {

// Heads of the language model's "align_attn" outputs, and their cache
// positions.
inline constexpr int attentionHeads = 3;
inline constexpr int attentionPositions = 1024;

// Two rows of `length` head means from the prefill's [3, 2, 1024] layout.
// Throws ChatterboxError::processingFailed when the array holds less than
// that layout or cannot be read.
std::vector<std::vector<float>> prefillAttentionRows(const platform::ml::MultiArray& attention, int length);
// One row of `length` head means from the decode's [3, 1024] layout;
// processingFailed when the values are fewer than that.
std::vector<float> stepAttentionRow(std::span<const float> values, int length);

// The values in row-major order; only the innermost dimension must be
// contiguous. Float16 and Float32 only; throws processingFailed otherwise.
std::vector<float> readMultiArrayFloats(const platform::ml::MultiArray& array);

// `source` converted to half precision at the start of the state's
// storage. Throws processingFailed naming the state unless it is a
// contiguous float16 array of exactly `source.size()` elements.
void writeHalfFloats(const platform::ml::MultiArray& state, std::span<const float> source, std::string_view name);

// processingFailed("<what> holds <count> values, expected <expected>")
// unless count ≥ expected.
void requireValues(std::string_view what, std::int64_t count, std::int64_t expected);

// The state buffers prefix + "0" … prefix + (layers − 1) filled from the
// prefill cache, `perLayer` values each, one cache read at a time.
void fillStateLayers(const platform::ml::State& state, const platform::ml::MultiArray& cache, std::string_view output,
                     std::string_view prefix, int layers, std::int64_t perLayer);

// The output array, or processingFailed(failure) when it is missing.
platform::ml::MultiArray requiredOutput(const platform::ml::DictionaryFeatureProvider& outputs, std::string_view name,
                                        std::string_view failure);
// A [1] int32 input.
platform::ml::MultiArray int32Scalar(std::int64_t value);

}  // namespace chatterboxtensors

}  // namespace dezerezizi
