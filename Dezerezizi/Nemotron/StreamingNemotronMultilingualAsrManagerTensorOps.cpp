// Moving data between the per-chunk arrays: the encoder's mel input from the
// mel cache and the chunk, the next mel cache, and single frames of the
// encoder output and projection for the step networks. Sources are Float32
// rank-3 arrays addressed through their strides; results are dense Float32.
#include <algorithm>

#include "Dezerezizi/ASR/TdtModelInference.h"
#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// Element [0, a, b] of a rank-3 Float32 array.
inline const float* at(const MultiArray& array, std::int64_t a, std::int64_t b) {
  // Strides are counted in elements, and the first axis is taken to be 0.
  return array.data<float>() + a * array.strides()[1] + b * array.strides()[2];
}

}  // namespace

// The result has one row of length columns per feature. Cached frames go in from column 0 and the
// chunk from column offset; the chunk is written second, so it wins where the two overlap.
MultiArray StreamingNemotronMultilingualAsrManager::assembleMelInput(const std::optional<MultiArray>& cache,
                                                                     const MultiArray& mel, std::int64_t length,
                                                                     std::int64_t features, std::int64_t offset) {
  MultiArray input({1, features, length}, MultiArrayDataType::float32);
  // Columns that neither source reaches, as with no cache or a short last chunk, must read as
  // zero.
  fill(input, 0);
  float* out = input.data<float>();
  if (cache) {
    const std::int64_t n = std::min(cache->shape()[2], length);
    for (std::int64_t f = 0; f < features; ++f) {
      for (std::int64_t j = 0; j < n; ++j) out[f * length + j] = *at(*cache, f, j);
    }
  }
  // Example with length 10 and offset 3: a chunk of 8 frames gives m = 7, fills columns 3 to 9 and
  // loses its last frame, while a chunk of 5 frames leaves columns 8 and 9 at zero. An offset past
  // length gives 0 instead of a negative count.
  const std::int64_t m = std::max<std::int64_t>(0, std::min(length - offset, mel.shape()[2]));
  for (std::int64_t f = 0; f < features; ++f) {
    const float* row = at(mel, f, 0);
    const std::int64_t step = mel.strides()[2];
    for (std::int64_t j = 0; j < m; ++j) out[f * length + offset + j] = row[j * step];
  }
  return input;
}

MultiArray StreamingNemotronMultilingualAsrManager::melTail(const MultiArray& mel, std::int64_t features,
                                                            std::int64_t keep) {
  const std::int64_t frames = mel.shape()[2];
  // A chunk shorter than keep gives a shorter tail, without padding.
  const std::int64_t m = std::max<std::int64_t>(0, std::min(frames, keep));
  MultiArray tail({1, features, m}, MultiArrayDataType::float32);
  float* out = tail.data<float>();
  for (std::int64_t f = 0; f < features; ++f) {
    // With 8 frames and keep = 3, source frames 5, 6 and 7 become columns 0, 1 and 2.
    for (std::int64_t j = 0; j < m; ++j) out[f * m + j] = *at(mel, f, frames - m + j);
  }
  return tail;
}

// preEncodeCache is the chunk's offset here and the number of frames makeMelCache keeps, so a full
// cache ends just where the chunk begins. Change both uses together.
MultiArray StreamingNemotronMultilingualAsrManager::makeEncoderMelInput(const MultiArray& mel) const {
  return assembleMelInput(melCache_, mel, config_.totalMelFrames, config_.melFeatures, config_.preEncodeCache);
}

// Only returns the new cache. melCache_ must keep the old one until the input for the current
// chunk has been built.
MultiArray StreamingNemotronMultilingualAsrManager::makeMelCache(const MultiArray& mel) const {
  return melTail(mel, config_.melFeatures, config_.preEncodeCache);
}

// Reads a [1, D, U] array through its strides and packs column 0 into a dense [1, D, 1]; further
// columns are ignored.
MultiArray StreamingNemotronMultilingualAsrManager::copyFirstColumn(const MultiArray& source) {
  const std::int64_t d = source.shape()[1];
  MultiArray column({1, d, 1}, MultiArrayDataType::float32);
  float* out = column.data<float>();
  for (std::int64_t i = 0; i < d; ++i) out[i] = *at(source, i, 0);
  return column;
}

// The encoder output has its frames on the last axis, unlike the projection, whose frames are on
// the middle one.
EncoderFrameView StreamingNemotronMultilingualAsrManager::encoderView(const MultiArray& encoded) {
  return EncoderFrameView(encoded, encoded.shape()[2], encoded.shape()[1]);
}

EncoderFrameView StreamingNemotronMultilingualAsrManager::projectionView(const MultiArray& projection) {
  EncoderFrameView view(projection, projection.shape()[1], projection.shape()[2]);
  // A chunk of as many frames as the projection is wide reads as either
  // layout; the projection's frames are its rows.
  view.timeAxis = 1;
  view.hiddenAxis = 2;
  // The strides and the count are set along with the axes, so that no value from the other layout
  // is left in the view. For a [1, 8, 8] projection the sizes alone cannot tell the two apart.
  view.timeStride = projection.strides()[1];
  view.hiddenStride = projection.strides()[2];
  view.count = projection.shape()[1];
  return view;
}

// Writes the frame's values side by side, so destination must be Float32 with room for a whole
// frame.
void StreamingNemotronMultilingualAsrManager::copyEncoderFrame(const MultiArray& destination, const MultiArray& encoded,
                                                               std::int64_t t) {
  encoderView(encoded).copyFrame(t, destination.data<float>(), 1);
}

MultiArray StreamingNemotronMultilingualAsrManager::extractEncoderFrame(const MultiArray& encoded, std::int64_t t) {
  MultiArray frame({1, encoded.shape()[1], 1}, MultiArrayDataType::float32);
  copyEncoderFrame(frame, encoded, t);
  return frame;
}

void StreamingNemotronMultilingualAsrManager::copyProjectionFrame(const MultiArray& destination,
                                                                  const MultiArray& projection, std::int64_t t) {
  projectionView(projection).copyFrame(t, destination.data<float>(), 1);
}

// The frame keeps the projection's own layout, [1, 1, width], while extractEncoderFrame returns
// [1, D, 1].
MultiArray StreamingNemotronMultilingualAsrManager::extractProjectionFrame(const MultiArray& projection,
                                                                           std::int64_t t) {
  MultiArray frame({1, 1, projection.shape()[2]}, MultiArrayDataType::float32);
  copyProjectionFrame(frame, projection, t);
  return frame;
}

}  // namespace dezerezizi
