/*
 * Follows how attention moves over a span of text positions while tokens are generated, and
 * overwrites logits to hold back or force the end token. Each call of update adds attention rows
 * to `alignment`, moves the tracked position, and judges from the accumulated rows and recent
 * tokens whether to end. The object therefore carries state from step to step, and update has to
 * run once per step, in order. The functions in chatterboxtensors check and read model outputs:
 * two build averaged attention rows of the kind update takes, others copy a prefill cache into the
 * per-layer decode states.
 */
#include "Dezerezizi/Chatterbox/ChatterboxAlignmentAnalyzer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {

namespace ml = platform::ml;

void ChatterboxAlignmentAnalyzer::update(std::span<float> logits, const std::vector<std::vector<float>>& attention,
                                         std::optional<int> lastToken) {
  const int S = std::max(textEnd - textStart, 0);
  for (const std::vector<float>& row : attention) {
    std::vector<float> columns(static_cast<std::size_t>(S), 0.0f);
    // Columns count from textStart. A row shorter than textEnd leaves the rest of its columns at
    // zero.
    const int end = std::min(static_cast<int>(row.size()), textEnd);
    for (int k = textStart; k < end; ++k)
      columns[static_cast<std::size_t>(k - textStart)] = row[static_cast<std::size_t>(k)];
    // Columns beyond the current step are cleared: at currFramePos 2 just columns 0 to 2 can be
    // non-zero. All rows passed in one call share the same limit.
    for (int k = currFramePos + 1; k < S; ++k) columns[static_cast<std::size_t>(k)] = 0.0f;
    alignment.push_back(std::move(columns));
  }
  const int T = static_cast<int>(alignment.size());

  // There must be a row by now, so the first call has to pass at least one.
  const std::vector<float>& last = alignment.back();
  const int cur = S == 0 ? 0 : static_cast<int>(std::max_element(last.begin(), last.end()) - last.begin());
  // Small moves are followed and larger jumps ignored: from position 10 a peak at 7 to 16 is taken
  // over, while one at 17 leaves the position where it was.
  if (cur - textPosition >= -3 && cur - textPosition <= 6) textPosition = cur;

  // Once set, the flag stays. It needs a peak of at least 0.5 in the first four columns of some
  // row, while the last two columns of the newest two rows stay at 0.1 or below.
  if (!started) {
    float late = 0.0f;
    for (int r = std::max(T - 2, 0); r < T; ++r) {
      for (int k = std::max(S - 2, 0); k < S; ++k) late = std::max(late, alignment[r][k]);
    }
    float early = 0.0f;
    for (const auto& row : alignment) {
      for (int k = 0; k < std::min(S, 4); ++k) early = std::max(early, row[k]);
    }
    started = late <= 0.1f && early >= 0.5f;
  }

  // Also kept once set, so a position that later moves back does not undo it. With S = 20 it is
  // reached at position 17.
  if (!complete) complete = textPosition >= S - 3;
  bool longTail = false;
  bool repetition = false;
  if (complete) {
    // Counting starts after the rows present now: if 40 rows exist on completion, row 40 is the
    // first one summed. On the completing call the loop has nothing to do and both tests below are
    // skipped.
    if (!completedAt) completedAt = T;
    float tail[3] = {0.0f, 0.0f, 0.0f};
    float repeated = 0.0f;
    for (int r = *completedAt; r < T; ++r) {
      const std::vector<float>& row = alignment[r];
      for (int j = 0; j < 3; ++j) {
        // The last three columns are summed separately over the rows; for a span shorter than
        // three, the places before column 0 are left out.
        const int k = S - 3 + j;
        if (k >= 0) tail[j] += row[k];
      }
      if (S > 5) {
        float peak = 0.0f;
        // The peak is taken over all but the last five columns, so 0 to 14 for S = 20. Summed over
        // the rows, it grows when attention goes back to earlier text after completion.
        for (int k = 0; k <= S - 6; ++k) peak = std::max(peak, row[k]);
        repeated += peak;
      }
    }
    if (*completedAt < T) {
      // One column has to gather the 5.0 by itself, for example with full attention in five rows.
      longTail = std::max({tail[0], tail[1], tail[2]}) >= 5.0f;
      repetition = S > 5 && repeated > 5.0f;
    }
  }

  if (lastToken) {
    generatedTokens.push_back(*lastToken);
    // Just the latest eight tokens are kept, which bounds the list over a long run.
    if (generatedTokens.size() > 8) generatedTokens.erase(generatedTokens.begin());
  }
  const std::size_t n = generatedTokens.size();
  const bool tokenRepetition = n >= 3 && generatedTokens[n - 1] == generatedTokens[n - 2];

  const bool eosInRange = eosIndex >= 0 && static_cast<std::size_t>(eosIndex) < logits.size();
  // The end token is held back while this step's peak lies before the last three columns. `cur` is
  // used and not textPosition, so an ignored jump counts here as well.
  if (S > 5 && cur < S - 3 && eosInRange) logits[eosIndex] = -32768.0f;
  if (longTail || repetition || tokenRepetition) {
    // This comes after the hold-back above so that a forced end wins when both apply: the fill
    // flattens every logit, and the end token is then raised above them.
    std::fill(logits.begin(), logits.end(), -32768.0f);
    if (eosInRange) logits[eosIndex] = 32768.0f;
  }
  // Moves once per call, however many rows were passed.
  ++currFramePos;
}

namespace chatterboxtensors {

void requireValues(std::string_view what, std::int64_t count, std::int64_t expected) {
  // More values than expected are accepted; this just makes sure that reads up to `expected` stay
  // inside the data.
  if (count < expected) {
    throw ChatterboxError::processingFailed(std::string(what) + " holds " + std::to_string(count) +
                                            " values, expected " + std::to_string(expected));
  }
}

namespace {

// The mean of the three heads at each of `length` positions, heads
// `headStride` apart, summed in head order.
std::vector<float> headMean(const float* values, std::int64_t headStride, int length) {
  std::vector<float> row(static_cast<std::size_t>(std::max(length, 0)));
  const float* h0 = values;
  const float* h1 = values + headStride;
  const float* h2 = values + 2 * headStride;
  for (int k = 0; k < length; ++k) row[k] = (h0[k] + h1[k] + h2[k]) / 3.0f;
  return row;
}

std::string stridesText(const ml::Shape& strides) {
  std::string text = "[";
  for (std::size_t i = 0; i < strides.size(); ++i) text += (i ? ", " : "") + std::to_string(strides[i]);
  return text + "]";
}

}  // namespace

std::vector<std::vector<float>> prefillAttentionRows(const ml::MultiArray& attention, int length) {
  const std::vector<float> values = readMultiArrayFloats(attention);
  requireValues("prefill output align_attn", static_cast<std::int64_t>(values.size()),
                attentionHeads * 2 * attentionPositions);
  length = std::clamp(length, 0, attentionPositions);
  // Each head holds two rows of attentionPositions values, so equal rows of neighbouring heads lie
  // two rows apart, and the second result starts one row in. The clamp above keeps a long request
  // from running into the next row.
  return {headMean(values.data(), 2 * attentionPositions, length),
          headMean(values.data() + attentionPositions, 2 * attentionPositions, length)};
}

std::vector<float> stepAttentionRow(std::span<const float> values, int length) {
  requireValues("decode output align_attn", static_cast<std::int64_t>(values.size()),
                attentionHeads * attentionPositions);
  // Here each head holds a single row, so the heads are one row apart.
  return headMean(values.data(), attentionPositions, std::clamp(length, 0, attentionPositions));
}

std::vector<float> readMultiArrayFloats(const ml::MultiArray& array) {
  const ml::Shape& shape = array.shape();
  const ml::Shape& strides = array.strides();
  // Values are copied in runs along the last dimension, so its elements must lie next to each
  // other. Gaps between outer rows are allowed.
  if (strides.empty() || strides.back() != 1) {
    throw ChatterboxError::processingFailed("innermost stride " + stridesText(strides) + " unsupported");
  }
  const ml::MultiArrayDataType type = array.dataType();
  if (type != ml::MultiArrayDataType::float16 && type != ml::MultiArrayDataType::float32) {
    throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " + std::to_string(ml::code(type)));
  }
  const std::int64_t total = array.count();
  std::vector<float> result(static_cast<std::size_t>(total));
  if (total == 0) return result;
  const std::int64_t inner = shape.back();
  const bool half = type == ml::MultiArrayDataType::float16;
  // The offset counts elements of the source type, not bytes, in both branches.
  auto copyRun = [&](std::int64_t offset, std::int64_t count, float* to) {
    if (half) {
      platform::onnxrt::halvesToFloats(static_cast<const std::uint16_t*>(array.dataPointer()) + offset, to, count);
    } else {
      std::memcpy(to, static_cast<const float*>(array.dataPointer()) + offset,
                  static_cast<std::size_t>(count) * sizeof(float));
    }
  };
  if (array.isContiguous()) {
    copyRun(0, total, result.data());
    return result;
  }
  const std::int64_t rows = total / std::max<std::int64_t>(inner, 1);
  for (std::int64_t r = 0; r < rows; ++r) {
    // Each row goes to its own place; the outer indices only locate its source.
    std::int64_t rest = r;
    std::int64_t offset = 0;
    // The row number is split into outer indices, last one first. For shape [2, 3, 4] row 4 gives
    // index 1 in dimension 1 and index 1 in dimension 0; it is read from strides[0] + strides[1]
    // and stored at 16.
    for (std::size_t d = shape.size() - 1; d-- > 0;) {
      const std::int64_t q = rest / shape[d];
      offset += strides[d] * (rest - shape[d] * q);
      rest = q;
    }
    copyRun(offset, inner, result.data() + r * inner);
  }
  return result;
}

namespace {

void checkHalfState(const ml::MultiArray& state, std::int64_t count, std::string_view name) {
  // The count must match exactly and the storage be contiguous, because the callers fill the state
  // as one run.
  if (state.dataType() != ml::MultiArrayDataType::float16 || !state.isContiguous() || state.count() != count) {
    throw ChatterboxError::processingFailed(
        "decode state " + std::string(name) + " is " + std::string(ml::name(state.dataType())) + " of " +
        std::to_string(state.count()) + " values, expected float16 of " + std::to_string(count));
  }
}

}  // namespace

void writeHalfFloats(const ml::MultiArray& state, std::span<const float> source, std::string_view name) {
  const auto count = static_cast<std::int64_t>(source.size());
  checkHalfState(state, count, name);
  platform::onnxrt::floatsToHalves(source.data(), static_cast<std::uint16_t*>(state.dataPointer()), count);
}

void fillStateLayers(const ml::State& state, const ml::MultiArray& cache, std::string_view output,
                     std::string_view prefix, int layers, std::int64_t perLayer) {
  const std::string what = "prefill output " + std::string(output);
  // A dense cache is converted straight from its storage; any other layout
  // is read into dense floats first.
  std::vector<float> read;
  const bool dense = cache.isContiguous() && (cache.dataType() == ml::MultiArrayDataType::float32 ||
                                              cache.dataType() == ml::MultiArrayDataType::float16);
  // `read` is declared outside this branch because `floats` may point into it until the last layer
  // is written.
  if (!dense) read = readMultiArrayFloats(cache);
  requireValues(what, dense ? cache.count() : static_cast<std::int64_t>(read.size()), layers * perLayer);
  const bool half = dense && cache.dataType() == ml::MultiArrayDataType::float16;
  // For a dense half cache `floats` stays null and must not be used; the callback then copies
  // straight from the cache.
  const float* floats = dense ? (half ? nullptr : static_cast<const float*>(cache.dataPointer())) : read.data();
  for (int i = 0; i < layers; ++i) {
    // Layer i takes the values from i * perLayer up to (i + 1) * perLayer and goes to the state
    // named by the prefix and i.
    const std::string name = std::string(prefix) + std::to_string(i);
    state.withMultiArray(name, [&](const ml::MultiArray& buffer) {
      if (!half) {
        writeHalfFloats(buffer, std::span(floats + i * perLayer, static_cast<std::size_t>(perLayer)), name);
        return;
      }
      checkHalfState(buffer, perLayer, name);
      // The half values are copied bit for bit, with no detour through float.
      std::memcpy(buffer.dataPointer(), static_cast<const std::uint16_t*>(cache.dataPointer()) + i * perLayer,
                  static_cast<std::size_t>(perLayer) * sizeof(std::uint16_t));
    });
  }
}

ml::MultiArray requiredOutput(const ml::DictionaryFeatureProvider& outputs, std::string_view name,
                              std::string_view failure) {
  auto array = outputs.multiArray(name);
  if (!array) throw ChatterboxError::processingFailed(std::string(failure));
  return *array;
}

ml::MultiArray int32Scalar(std::int64_t value) {
  ml::MultiArray array({1}, ml::MultiArrayDataType::int32);
  // The value has to fit Int32, since the cast does not check it.
  array.data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
  return array;
}

}  // namespace chatterboxtensors

}  // namespace dezerezizi
