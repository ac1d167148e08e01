// Blank stretches crossed K frames at a time: while the joint chooses blank
// the prediction network's input and state stay put, so one decoder call and
// one batched joint call judge a window of K projection frames. The first
// frame that is not blank is emitted, drained, and the next window starts
// one frame after it.
#include <algorithm>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/TdtModelInference.h"
#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::shapeText;

// Scores for one row sit at [0, row, 0, 0 to classes - 1], so the row starts row * rowStride
// elements into the data and needs a rank-4 array. speculativeDecode checks rank, row count and
// class count before it calls this. The choice goes through biasedArgmax, so custom vocabulary
// boosts count here too.
std::int64_t StreamingNemotronMultilingualAsrManager::chooseRowToken(const MultiArray& logits, std::int64_t row) {
  const std::int64_t classes = logits.shape()[3];
  const std::int64_t rowStride = logits.strides()[1];
  const std::int64_t step = logits.strides()[3];
  // A row without a single score above -inf (only -inf or NaN) names no
  // token: it reads as blank, never as token 0.
  const auto choose = [&](std::span<const float> values) {
    // A comparison with NaN is false, so NaN does not count as a score. Without this test
    // biasedArgmax would return index 0 for such a row.
    const bool scored =
        std::any_of(values.begin(), values.end(), [](float v) { return v > -std::numeric_limits<float>::infinity(); });
    return scored ? biasedArgmax(values) : config_.blankIdx;
  };
  // A span needs neighbouring Float32 values, so only this layout is read in place.
  if (logits.dataType() == MultiArrayDataType::float32 && step == 1)
    return choose(std::span<const float>(logits.data<float>() + row * rowStride, static_cast<std::size_t>(classes)));
  // Float16 or strided rows are read into one contiguous row first.
  rowScratch_.resize(static_cast<std::size_t>(classes));
  // Strides count elements, not bytes, so the offset is applied after the cast to 16-bit words.
  if (logits.dataType() == MultiArrayDataType::float16) {
    const auto* base = static_cast<const std::uint16_t*>(logits.dataPointer()) + row * rowStride;
    for (std::int64_t i = 0; i < classes; ++i)
      rowScratch_[static_cast<std::size_t>(i)] = platform::onnxrt::halfToFloat(base[i * step]);
  } else {
    const float* base = logits.data<float>() + row * rowStride;
    for (std::int64_t i = 0; i < classes; ++i) rowScratch_[static_cast<std::size_t>(i)] = base[i * step];
  }
  // rowScratch_ is a member that the next call overwrites, so two calls on the same manager must
  // not overlap.
  return choose(std::span<const float>(rowScratch_));
}

void StreamingNemotronMultilingualAsrManager::speculativeDecode(ChunkDecode& chunk) {
  const std::int64_t k = jointNoEncProjBatchedK_;
  // The batch array is kept between chunks and remade only when the window size differs from its
  // second dimension.
  if (!encProjBatchReusable_ || encProjBatchReusable_->shape()[1] != k)
    encProjBatchReusable_ = MultiArray({1, k, projectionWidth}, MultiArrayDataType::float32);
  const MultiArray batch = *encProjBatchReusable_;
  const std::int64_t frames = chunk.frames;
  if (frames < 1) return;
  const EncoderFrameView rows = projectionView(*chunk.projection);
  // The blank index may lie past the vocabulary: with vocabSize 100 and blankIdx 100 the joint
  // must give 101 classes.
  const std::int64_t classes = std::max(config_.vocabSize, config_.blankIdx + 1);
  std::int64_t t0 = 0;
  while (t0 < frames) {
    // The last window may be short: with k = 8 and 20 frames, a window starting at 16 has n = 4
    // real rows.
    const std::int64_t n = std::min(k, frames - t0);
    MultiArray token =
        stepBuffers_.tokenInput ? *stepBuffers_.tokenInput : MultiArray({1, 1}, MultiArrayDataType::int32);
    token.data<std::int32_t>()[0] = chunk.lastToken;
    MultiArray length =
        stepBuffers_.tokenLength ? *stepBuffers_.tokenLength : MultiArray({1}, MultiArrayDataType::int32);
    // Only a fresh array is set to 1 here. A reused tokenLength buffer is passed as it stands, so
    // it must already hold 1.
    if (!stepBuffers_.tokenLength) length.data<std::int32_t>()[0] = 1;
    const auto decoderOut = predict(
        *decoder_, "decoder",
        DictionaryFeatureProvider({{"token", token}, {"token_length", length}, {"h_in", chunk.h}, {"c_in", chunk.c}}),
        options_.decoder);
    const auto column = decoderOut.multiArray("decoder_out");
    auto h = decoderOut.multiArray("h_out");
    auto c = decoderOut.multiArray("c_out");
    if (!column || !h || !c) throw ASRError::processingFailed("Speculative decoder failed");
    const auto& shape = column->shape();
    if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1 || shape[2] < 1)
      throw ASRError::processingFailed("Nemotron decoder output \"decoder_out\" has shape " + shapeText(shape) +
                                       ", expected [1, H, U]");
    MultiArray first = *column;
    // copyFirstColumn reads its source as Float32, so any other type is converted first.
    if (first.dataType() != MultiArrayDataType::float32) {
      MultiArray converted(first.shape(), MultiArrayDataType::float32);
      copyValues(converted, first);
      first = converted;
    }
    const MultiArray decoderColumn = copyFirstColumn(first);

    float* rowsOut = batch.data<float>();
    for (std::int64_t i = 0; i < k; ++i) {
      float* row = rowsOut + i * projectionWidth;
      if (i < n) {
        rows.copyFrame(t0 + i, row, 1);
      } else {
        // Rows past the last frame are zeroed because the reused array may still hold frames of an
        // earlier window. Their scores are not looked at below.
        std::fill_n(row, projectionWidth, 0.0f);
      }
    }
    const auto jointOut = predict(*jointNoEncProjBatched_, "joint_noencproj_batched",
                                  DictionaryFeatureProvider({{"encoder_proj", batch}, {"decoder", decoderColumn}}),
                                  options_.jointNoEncProjBatched);
    const auto logits = jointOut.multiArray("logits");
    if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
    const auto& ls = logits->shape();
    // Only n rows are read, so a joint that returns fewer than k rows is accepted as long as it
    // covers the real ones.
    if (ls.size() != 4 || ls[0] != 1 || ls[1] < n || ls[3] < classes)
      throw ASRError::processingFailed("Nemotron joint_noencproj_batched output \"logits\" has shape " + shapeText(ls) +
                                       ", expected [1, " + hubtext::decimal(k) + ", 1, " + hubtext::decimal(classes) +
                                       "]");
    std::int64_t hit = -1;
    std::int64_t chosen = config_.blankIdx;
    // The search stops at the first non-blank row. Later rows were scored with the decoder output
    // from before that token, so they are judged again in a new window.
    for (std::int64_t i = 0; i < n; ++i) {
      chosen = chooseRowToken(*logits, i);
      if (chosen != config_.blankIdx) {
        hit = i;
        break;
      }
    }
    specWindowsTotal_ += 1;
    // The decoder's new h and c are dropped here, because a blank must not advance the prediction
    // state.
    if (hit < 0) {
      specWindowsAllBlank_ += 1;
      t0 += n;
      continue;
    }
    specWindowsHitNonBlank_ += 1;
    // Example with k = 8 and t0 = 0: a hit in row 2 gives f = 2, and the next window covers frames
    // 3 to 10. As f is at least t0, each pass moves forward by one frame or more.
    const std::int64_t f = t0 + hit;
    emitToken(chunk, chosen, f, std::move(*h), std::move(*c));
    drainFrame(chunk, f);
    t0 = f + 1;
  }
}

}  // namespace dezerezizi
