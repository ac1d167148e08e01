/*
 * Turns log-mel frames into rows of 2048 half floats by cutting them into fixed-size model calls.
 * The planner holds leftover frames, the look-back context and the token count, and emits calls
 * with their masks; encode plans a whole clip at once, and run copies each call into the chosen
 * function and collects its "emb" rows. Calls must run in the order they were planned, because the
 * planner's context and state_ both carry over from one call to the next.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioCoreMLEncoder.h"

#include <algorithm>

#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "platform/onnxrt/Core/DataType.h"

using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace dezerezizi {

namespace {

constexpr std::int64_t encoderBands = LFM3AudioLogMel::bands;
constexpr std::int64_t encoderRow = 2048;
constexpr std::int64_t encoderLookBack = 8;
// Mask value for columns a token may not see; visible ones hold 0. It is finite in float16, whose
// lowest value is -65504.
constexpr float encoderHidden = -30000.0f;

// The sizes must match exactly. Contiguous float16 arrays are converted in bulk; others are set
// value by value, rounded to half precision as well.
void encoderSetHalf(const MultiArray& array, const std::vector<float>& values) {
  if (static_cast<std::int64_t>(values.size()) != array.count()) {
    throw LFM3AudioError::processingFailed("encoder input size " + std::to_string(values.size()) +
                                           " != " + std::to_string(array.count()));
  }
  if (array.dataType() == MultiArrayDataType::float16 && array.isContiguous()) {
    platform::onnxrt::floatsToHalves(values.data(), array.data<std::uint16_t>(), array.count());
    return;
  }
  for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, platform::onnxrt::roundToHalf(values[i]));
}

}  // namespace

// Marks which positions hold real frames at half and at quarter rate. For 20 frames without
// context, the first mask is set from 4 to 13 and the second from 2 to 6, leaving the empty
// look-back at 0. With context, frames must already include the 8 look-back frames, and marking
// starts at 0.
std::pair<std::vector<float>, std::vector<float>> LFM3AudioEncoderPlanner::validityMasks(std::int64_t frames,
                                                                                         bool hasContext) const {
  const std::int64_t n = tokensPerCall;
  std::pair<std::vector<float>, std::vector<float>> masks{std::vector<float>(4 * n + 4, 0.0f),
                                                          std::vector<float>(2 * n + 2, 0.0f)};
  for (int d = 1; d <= 2; ++d) {
    auto& mask = d == 1 ? masks.first : masks.second;
    const std::int64_t scale = std::int64_t{1} << d;
    const std::int64_t start = (hasContext ? 0 : encoderLookBack) / scale;
    const std::int64_t count = (frames + scale - 1) / scale;
    const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(mask.size()), start + count);
    for (std::int64_t i = start; i < end; ++i) mask[static_cast<std::size_t>(i)] = 1.0f;
  }
  return masks;
}

// Lays out each band as 8 look-back frames followed by the block, with zeros after a short block.
// The block may hold at most 8 * tokensPerCall frames.
LFM3AudioEncoderCall LFM3AudioEncoderPlanner::makeCall(const LFM3AudioMelBlock& block, bool final) {
  const std::int64_t n = tokensPerCall, f = block.frames, rows = 8 * n + encoderLookBack;
  LFM3AudioEncoderCall call;
  call.mel.assign(static_cast<std::size_t>(encoderBands * rows), 0.0f);
  for (std::int64_t b = 0; b < encoderBands; ++b) {
    float* row = call.mel.data() + b * rows;
    if (context) std::copy_n(context->data() + b * encoderLookBack, encoderLookBack, row);
    std::copy_n(block.data.data() + b * f, f, row + encoderLookBack);
  }
  const bool hasContext = context.has_value();
  std::tie(call.m1, call.m2) = validityMasks(hasContext ? f + encoderLookBack : f, hasContext);
  // Only the final call rounds up, so a tail of 20 frames gives 3 rows instead of 2.
  call.outputRows = final ? (f + 7) / 8 : f / 8;

  // Columns are fifo past tokens followed by the n new ones; w is a column's token index, v that
  // of the row. With fifo 31 and 12 earlier tokens, columns 0 to 18 are still empty and stay
  // hidden, and the first new token sees columns 19 to 31, itself being the last. This uses tokens
  // before it is advanced below.
  const std::int64_t m = std::min(fifo, tokens), columns = n + fifo;
  call.mask.assign(static_cast<std::size_t>(n * columns), encoderHidden);
  for (std::int64_t j = 0; j < n; ++j) {
    const std::int64_t v = m + j;
    for (std::int64_t c = 0; c < columns; ++c) {
      const std::int64_t w = m + c - fifo;
      if (w >= 0 && w <= v && v - window < w) call.mask[static_cast<std::size_t>(j * columns + c)] = 0.0f;
    }
  }
  if (call.outputRows > 0) {
    std::vector<float> next(static_cast<std::size_t>(encoderBands * encoderLookBack), 0.0f);
    // Keeps the frames of the last output row as the next look-back: for 96 frames and 12 rows,
    // frames 88 to 95.
    const std::int64_t from = 8 * (call.outputRows - 1);
    for (std::int64_t b = 0; b < encoderBands; ++b) {
      for (std::int64_t t = 0; t < encoderLookBack && from + t < f; ++t) {
        next[static_cast<std::size_t>(b * encoderLookBack + t)] =
            block.data[static_cast<std::size_t>(b * f + from + t)];
      }
    }
    context = std::move(next);
    tokens += call.outputRows;
  }
  return call;
}

// After a final push the planner is finished, and further pushes return no calls.
std::vector<LFM3AudioEncoderCall> LFM3AudioEncoderPlanner::push(std::span<const float> mel, std::int64_t frames,
                                                                bool final) {
  std::vector<LFM3AudioEncoderCall> calls;
  if (finished) return calls;
  if (frames > 0) {
    if (static_cast<std::int64_t>(mel.size()) < encoderBands * frames) {
      throw LFM3AudioError::processingFailed("mel holds fewer than " + std::to_string(encoderBands * frames) +
                                             " values");
    }
    pending.append(mel, frames);
  }
  const std::int64_t per = 8 * tokensPerCall;
  std::int64_t used = 0;
  // When the input ends on exactly one full call, that block is held back so that it goes out
  // below as the final one.
  while (per > 0 && pending.frames - used >= per && !(final && pending.frames - used == per)) {
    calls.push_back(makeCall(pending.slice(used, used + per), false));
    used += per;
  }
  if (used > 0) {
    const auto rest = pending.slice(used, pending.frames);
    pending.data = rest.data;
    pending.frames = rest.frames;
  }
  if (!final) return calls;
  // A final push with no frames at all still yields one call, with 0 output rows.
  if (pending.frames > 0 || calls.empty()) calls.push_back(makeCall(pending.slice(0, pending.frames), true));
  pending = {};
  finished = true;
  return calls;
}

LFM3AudioCoreMLEncoder::LFM3AudioCoreMLEncoder(const std::map<std::int64_t, Model>& models) {
  if (models.empty()) throw LFM3AudioError::modelNotFound("AudioEncoder functions");
  for (const auto& [size, model] : models) functions_.emplace(size, LFM3AudioAlternatingFunction(model));
  // The smallest function's shapes seed the zero arrays.
  state_.emplace(functions_.begin()->second.inputs);
}

void LFM3AudioCoreMLEncoder::reset() { state_->reset(); }

// Resets the state first, so clips do not affect each other. Uses the smallest function that holds
// the clip in one call: with sizes 50 and 100, 500 frames need 63 rows and take 100. A clip too
// long for any is split over calls of the largest.
std::vector<std::uint16_t> LFM3AudioCoreMLEncoder::encode(std::span<const float> mel, std::int64_t frames) {
  reset();
  const std::int64_t need = (std::max<std::int64_t>(frames, 0) + 7) / 8;
  std::vector<std::int64_t> sizes;
  for (const auto& [size, function] : functions_) {
    // Size 12 is used only when there is no other function. The map's order leaves sizes
    // ascending, which the choice below depends on.
    if (size != 12) sizes.push_back(size);
  }
  if (sizes.empty()) {
    for (const auto& [size, function] : functions_) sizes.push_back(size);
  }
  if (sizes.empty()) throw LFM3AudioError::modelNotFound("AudioEncoder");
  std::int64_t size = sizes.back();
  for (const auto candidate : sizes) {
    if (candidate >= need) {
      size = candidate;
      break;
    }
  }
  LFM3AudioEncoderPlanner planner(size, 31, 32);
  const auto calls = planner.push(mel, frames, true);
  std::vector<std::uint16_t> rows;
  rows.reserve(static_cast<std::size_t>(need * encoderRow));
  run(calls, size, rows);
  return rows;
}

void LFM3AudioCoreMLEncoder::run(const std::vector<LFM3AudioEncoderCall>& calls, std::int64_t callSize,
                                 std::vector<std::uint16_t>& into) {
  const auto found = functions_.find(callSize);
  if (found == functions_.end()) {
    throw LFM3AudioError::modelNotFound("AudioEncoder function n" + std::to_string(callSize));
  }
  auto& fn = found->second;
  for (const auto& call : calls) {
    encoderSetHalf(LFM3AudioArrays::require(fn.inputs, "mel"), call.mel);
    encoderSetHalf(LFM3AudioArrays::require(fn.inputs, "m1"), call.m1);
    encoderSetHalf(LFM3AudioArrays::require(fn.inputs, "m2"), call.m2);
    encoderSetHalf(LFM3AudioArrays::require(fn.inputs, "mask"), call.mask);
    const auto& outputs = state_->run(fn);
    // Rows beyond outputRows come from padding and are dropped. The others are copied out before
    // the next call runs.
    const std::int64_t count = call.outputRows * encoderRow;
    const std::uint16_t* rows = LFM3AudioArrays::halves(LFM3AudioArrays::require(outputs, "emb"), count, "emb");
    into.insert(into.end(), rows, rows + count);
  }
}

}  // namespace dezerezizi
