/*
 * Runs a model whose key-value cache lives in a platform state object, and keeps the host-side
 * position that says how many cache slots are filled. A voice's float caches become half-precision
 * buffers through makeVoiceSnapshot, restore copies them into the state, prefill appends
 * conditioning rows, and generate adds one position per step. The prefill and generate models
 * share the one state and position, so a restore or reset has to come before the calls that build
 * on it. Public methods that touch the state or position take the mutex, while setPosition and
 * copyIntoState rely on their caller holding it. Sizes and positions are checked on the host, and
 * a mismatch surfaces as a StateError or a PocketTTSError.
 */
#include "Dezerezizi/PocketTts/PocketTtsStateEngine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstants.h"
#include "Dezerezizi/PocketTts/PocketTtsPrediction.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "platform/ml/Arrays/ElementCopy.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

constexpr std::int64_t stateRowWidth = PocketTtsConstants::embeddingDim;
constexpr std::int64_t batchRows = PocketTtsConstants::condPrefillLength;
constexpr std::int64_t stateLatentDim = PocketTtsConstants::latentDim;
// checkedVoiceHalf bounds a voice half by this times the row width, and fillHalfBuffer relies on
// that product not exceeding bufferElements: 512 x 1024 = 524288.
constexpr std::int64_t stateCapacity = PocketTtsConstants::kvCacheCapacity;

// Used only for error text. NaN is handled apart so that its spelling doesn't depend on the
// library, and to_chars writes no terminator, so the string is cut at result.ptr.
std::string floatText(float value) {
  if (std::isnan(value)) return "nan";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Converting a position outside the cache to an integer is undefined.
void checkPosition(float value) {
  // The upper end is included because a full cache is a valid position: 512 passes, 512.5 and -1
  // throw. NaN and the infinities fail isfinite.
  if (std::isfinite(value) && value >= 0 && value <= static_cast<float>(stateCapacity)) return;
  throw PocketTTSError::processingFailed("PocketTTS model position " + floatText(value) + " is outside the " +
                                         std::to_string(stateCapacity) + "-position KV cache");
}

MultiArray scalar(float value) {
  MultiArray array({1}, MultiArrayDataType::float32);
  array.data<float>()[0] = value;
  return array;
}

// Copies as many values as both sides hold, so a long input is cut to the shape and a short one
// leaves the tail unwritten here. Prefill uses this for its last batch, where valid_len tells the
// model how many rows count.
MultiArray floatsArray(platform::ml::Shape shape, std::span<const float> values) {
  MultiArray array(std::move(shape), MultiArrayDataType::float32);
  const auto n = std::min<std::size_t>(values.size(), static_cast<std::size_t>(array.count()));
  if (n) std::memcpy(array.data<float>(), values.data(), n * sizeof(float));
  return array;
}

// Guards both copy directions before any raw pointer is used. The type is tested first because the
// copies treat elements as 16-bit words. A buffer with gaps is accepted only at rank 4, the one
// shape walkRank4 can index.
void checkBuffer(const MultiArray& buffer, const std::string& name, std::int64_t expectedCount) {
  if (buffer.dataType() != MultiArrayDataType::float16)
    throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
  if (buffer.count() != expectedCount) {
    throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, expectedCount, buffer.count());
  }
  if (!PocketTtsStateEngine::isContiguous(buffer.shape(), buffer.strides()) && buffer.rank() != 4) {
    throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
  }
}

// Dense host order over a padded rank-4 buffer; `f` takes (dense index,
// storage offset, run length) for each innermost run.
template <class F>
void walkRank4(const MultiArray& buffer, F&& f) {
  const auto& shape = buffer.shape();
  const auto& strides = buffer.strides();
  std::int64_t dense = 0;
  for (std::int64_t i0 = 0; i0 < shape[0]; ++i0) {
    for (std::int64_t i1 = 0; i1 < shape[1]; ++i1) {
      for (std::int64_t i2 = 0; i2 < shape[2]; ++i2) {
        // Offsets are in elements, not bytes. With shape {1, 2, 1, 4} and strides {16, 8, 8, 1},
        // the two runs are dense 0 at offset 0 and dense 4 at offset 8, so the padding at offsets
        // 4 to 7 is skipped.
        const std::int64_t base = i0 * strides[0] + i1 * strides[1] + i2 * strides[2];
        f(dense, base, shape[3], strides[3]);
        dense += shape[3];
      }
    }
  }
}

std::string stateErrorText(PocketTtsStateEngine::StateError::Case which, const std::string& name, std::int64_t expected,
                           std::int64_t actual) {
  using Case = PocketTtsStateEngine::StateError::Case;
  switch (which) {
    case Case::stateBufferMismatch:
      return "stateBufferMismatch(name: " + name + ", expected: " + std::to_string(expected) +
             ", actual: " + std::to_string(actual) + ")";
    case Case::unsupportedStateLayout:
      return "unsupportedStateLayout(name: " + name + ")";
    case Case::missingOutput:
      return "missingOutput(" + name + ")";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so each named case
  // must return for itself.
  return name;
}

// A whole state buffer whose first `count` values are the halves of
// `values` and the rest zero. The halves go through a cache-sized scratch
// so that each byte of the buffer is written once.
std::vector<std::uint16_t> halfBuffer(const float* values, std::int64_t count) {
  thread_local std::vector<std::uint16_t> scratch;
  scratch.resize(static_cast<std::size_t>(count));
  if (count > 0) platform::onnxrt::floatsToHalves(values, scratch.data(), count);
  std::vector<std::uint16_t> buffer;
  // Reserving the full size first keeps the zero-filling resize from reallocating and copying the
  // halves again. For 128000 values, the resize then appends 396288 zeros.
  buffer.reserve(static_cast<std::size_t>(PocketTtsStateEngine::bufferElements));
  buffer.assign(scratch.begin(), scratch.end());
  buffer.resize(static_cast<std::size_t>(PocketTtsStateEngine::bufferElements), 0);
  return buffer;
}

}  // namespace

PocketTtsStateEngine::StateError::StateError(Case which, std::string name, std::int64_t expected, std::int64_t actual,
                                             const std::string& text)
    : std::runtime_error(text), case_(which), name_(std::move(name)), expected_(expected), actual_(actual) {}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name,
                                                                                       std::int64_t expected,
                                                                                       std::int64_t actual) {
  // The text is built before `name` is moved into the constructor, since afterwards the parameter
  // may be empty. The other two factories keep the same order.
  const auto text = stateErrorText(Case::stateBufferMismatch, name, expected, actual);
  return {Case::stateBufferMismatch, std::move(name), expected, actual, text};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
  const auto text = stateErrorText(Case::unsupportedStateLayout, name, 0, 0);
  return {Case::unsupportedStateLayout, std::move(name), 0, 0, text};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string name) {
  const auto text = stateErrorText(Case::missingOutput, name, 0, 0);
  return {Case::missingOutput, std::move(name), 0, 0, text};
}

// models_ is declared before state_, so it is initialised first and makeState runs on the member,
// not on the moved-from parameter. Reordering those two fields would break this.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers)
    : models_(std::move(models)), state_(models_.generate.makeState()), layers_(layers) {}

float PocketTtsStateEngine::position() const {
  // Waits for a running prediction to end. Methods that already hold the lock read position_
  // directly, because std::mutex can't be locked twice by one thread.
  std::lock_guard lock(mutex_);
  return position_;
}

// Takes no lock; prefill calls it with the mutex held. On a throw the old position stays.
void PocketTtsStateEngine::setPosition(float value) {
  checkPosition(value);
  position_ = value;
}

bool PocketTtsStateEngine::isContiguous(std::span<const std::int64_t> shape,
                                        std::span<const std::int64_t> strides) noexcept {
  if (shape.size() != strides.size()) return false;
  std::int64_t expected = 1;
  // Walks from the innermost dimension outwards: shape {512, 1024} needs strides {1024, 1}. An odd
  // stride on a dimension of size 1 also counts as not contiguous, which only sends the copy down
  // the slower path, or gets it refused at a rank other than 4. An empty shape is contiguous.
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (strides[i] != expected) return false;
    expected *= shape[i];
  }
  return true;
}

void PocketTtsStateEngine::copyIntoBuffer(const MultiArray& buffer, const std::string& name,
                                          std::span<const std::uint16_t> values) {
  // The count must match exactly, so a short list can't leave old cache values behind in the
  // buffer.
  checkBuffer(buffer, name, static_cast<std::int64_t>(values.size()));
  auto* data = static_cast<std::uint16_t*>(buffer.dataPointer());
  if (isContiguous(buffer.shape(), buffer.strides())) {
    if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(std::uint16_t));
    return;
  }
  walkRank4(buffer, [&](std::int64_t dense, std::int64_t offset, std::int64_t run, std::int64_t stride) {
    // An innermost stride of 1 means only the outer dimensions are padded, so each run can still
    // be moved as a block.
    if (stride == 1) {
      std::memcpy(data + offset, values.data() + dense, static_cast<std::size_t>(run) * sizeof(std::uint16_t));
    } else {
      for (std::int64_t i = 0; i < run; ++i) data[offset + i * stride] = values[static_cast<std::size_t>(dense + i)];
    }
  });
}

std::vector<std::uint16_t> PocketTtsStateEngine::copyFromBuffer(const MultiArray& buffer, const std::string& name) {
  // The buffer's own count is passed as the expected one, so only the data type or the layout can
  // be refused here.
  checkBuffer(buffer, name, buffer.count());
  const auto* data = static_cast<const std::uint16_t*>(buffer.dataPointer());
  // One pass: filling with zeros first would touch every byte twice.
  if (isContiguous(buffer.shape(), buffer.strides())) return {data, data + buffer.count()};
  std::vector<std::uint16_t> values(static_cast<std::size_t>(buffer.count()));
  walkRank4(buffer, [&](std::int64_t dense, std::int64_t offset, std::int64_t run, std::int64_t stride) {
    if (stride == 1) {
      std::memcpy(values.data() + dense, data + offset, static_cast<std::size_t>(run) * sizeof(std::uint16_t));
    } else {
      for (std::int64_t i = 0; i < run; ++i) values[static_cast<std::size_t>(dense + i)] = data[offset + i * stride];
    }
  });
  return values;
}

void PocketTtsStateEngine::copyIntoState(const std::string& name, std::span<const std::uint16_t> values) {
  state_.overwritingMultiArray(name, [&](const MultiArray& buffer) { copyIntoBuffer(buffer, name, values); });
}

void PocketTtsStateEngine::restore(const std::vector<std::vector<std::uint16_t>>& kBuffers,
                                   const std::vector<std::vector<std::uint16_t>>& vBuffers, float position) {
  std::lock_guard lock(mutex_);
  const auto layers = static_cast<std::size_t>(layers_);
  if (kBuffers.size() != layers || vBuffers.size() != layers) {
    throw PocketTTSError::processingFailed("PocketTTS snapshot has " + std::to_string(kBuffers.size()) + " key and " +
                                           std::to_string(vBuffers.size()) + " value layers, model has " +
                                           std::to_string(layers_));
  }
  // Checked ahead of the loop so that a bad position can't leave a new cache paired with the old
  // position.
  checkPosition(position);
  for (std::size_t i = 0; i < layers; ++i) {
    copyIntoState("k_cache" + std::to_string(i), kBuffers[i]);
    copyIntoState("v_cache" + std::to_string(i), vBuffers[i]);
  }
  position_ = position;
}

void PocketTtsStateEngine::reset() {
  std::lock_guard lock(mutex_);
  // One zero vector serves all the buffers. Its length has to equal each buffer's element count,
  // or checkBuffer throws.
  const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(bufferElements), 0);
  for (int i = 0; i < layers_; ++i) {
    copyIntoState("k_cache" + std::to_string(i), zeros);
    copyIntoState("v_cache" + std::to_string(i), zeros);
  }
  position_ = 0;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::snapshot() const {
  // Held across all the reads, so no prediction can change the cache between two layers and the
  // position belongs to the buffers copied.
  std::lock_guard lock(mutex_);
  Fp16Snapshot snapshot;
  snapshot.kBuffers.reserve(static_cast<std::size_t>(layers_));
  snapshot.vBuffers.reserve(static_cast<std::size_t>(layers_));
  const auto read = [this](const std::string& name) {
    return state_.withMultiArray(name, [&](const MultiArray& buffer) { return copyFromBuffer(buffer, name); });
  };
  for (int i = 0; i < layers_; ++i) {
    snapshot.kBuffers.push_back(read("k_cache" + std::to_string(i)));
    snapshot.vBuffers.push_back(read("v_cache" + std::to_string(i)));
  }
  snapshot.position = position_;
  return snapshot;
}

void PocketTtsStateEngine::prefill(std::span<const float> embeddings, std::int64_t count) {
  std::lock_guard lock(mutex_);
  if (count < 1) return;
  // Tests the whole request up front, so one that doesn't fit is refused before its first batch
  // reaches the state. The cast drops any fraction of the position.
  PocketTtsSynthesizer::checkCapacity(static_cast<std::int64_t>(position_), count);
  for (std::int64_t offset = 0; offset < count;) {
    // 300 rows run as 256 and then 44. The second batch starts at float 256 x 1024 = 262144, and
    // from position 10 the fallback below gives 266, then 310.
    const std::int64_t rows = std::min(batchRows, count - offset);
    const std::size_t start = static_cast<std::size_t>(offset * stateRowWidth);
    // A `count` larger than the embeddings supply yields a short or empty span instead of a read
    // past the end; subspan requires a start within the data.
    const std::span<const float> batch =
        start < embeddings.size() ? embeddings.subspan(start, std::min(static_cast<std::size_t>(rows * stateRowWidth),
                                                                       embeddings.size() - start))
                                  : std::span<const float>();
    // The conditioning array has the full batch shape even for a short batch, and valid_len
    // carries the real row count.
    platform::ml::DictionaryFeatureProvider input({{"conditioning", floatsArray({1, batchRows, stateRowWidth}, batch)},
                                                   {"valid_len", scalar(static_cast<float>(rows))},
                                                   {"position", scalar(position_)}});
    const auto output = pocketTtsPredict(models_.prefill, input, &state_);
    // The model's own position wins when it returns one. It is stored after each batch, so the
    // next batch continues from it, and if a later batch throws, the position still covers the
    // finished ones.
    if (const auto next = output.multiArray("new_position")) {
      setPosition(readFloats(*next, 1)[0]);
    } else {
      // A fractional position that passed the capacity check can still land past the end.
      setPosition(position_ + static_cast<float>(rows));
    }
    offset += rows;
  }
}

PocketTtsStateEngine::Step PocketTtsStateEngine::generate(std::span<const float> sequence,
                                                          std::span<const float> noise) {
  std::lock_guard lock(mutex_);
  PocketTtsSynthesizer::checkCapacity(static_cast<std::int64_t>(position_), 1);
  platform::ml::DictionaryFeatureProvider input({{"sequence", floatsArray({1, 1, stateLatentDim}, sequence)},
                                                 {"latent_init", floatsArray({1, stateLatentDim}, noise)},
                                                 {"position", scalar(position_)}});
  const auto output = pocketTtsPredict(models_.generate, input, &state_);
  const auto latent = output.multiArray("latent_final");
  // Both outputs are checked and read before the position moves, so a missing one throws with
  // position_ unchanged.
  if (!latent || latent->count() < stateLatentDim) throw StateError::missingOutput("latent_final");
  const auto eos = output.multiArray("is_eos");
  if (!eos || eos->count() < 1) throw StateError::missingOutput("is_eos");
  Step step{readFloats(*latent, stateLatentDim), readFloats(*eos, 1)[0]};
  position_ += 1;
  return step;
}

std::vector<float> PocketTtsStateEngine::readFloats(const MultiArray& array, std::int64_t count) {
  // The later branches copy straight from raw memory, so this bound is what keeps them inside the
  // array.
  if (count < 0 || count > array.count()) {
    throw PocketTTSError::processingFailed("PocketTTS model output has " + std::to_string(array.count()) +
                                           " values, expected " + std::to_string(count));
  }
  std::vector<float> values(static_cast<std::size_t>(count));
  if (count == 0) return values;
  // With gaps between elements a block copy would pick up padding, so each value is fetched by its
  // index.
  if (!array.isContiguous()) {
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
  }
  switch (array.dataType()) {
    case MultiArrayDataType::float32:
      std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
      break;
    case MultiArrayDataType::float16:
      platform::onnxrt::halvesToFloats(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(), count);
      break;
    // Other element types are converted by value through the general copier, with both sides
    // described as a dense run of `count` elements.
    default: {
      const std::int64_t shape[] = {count};
      const std::int64_t stride[] = {1};
      platform::ml::copyElements(shape, {array.dataPointer(), platform::ml::elementTypeOf(array.dataType()), stride},
                                 {values.data(), platform::ml::ElementType::float32, stride});
    }
  }
  return values;
}

namespace {

// Every check of a pack voice before anything is converted; the values
// per half (keys or values) of a layer.
std::int64_t checkedVoiceHalf(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                              std::int64_t cacheSeqLen, std::int64_t modelLayers) {
  if (static_cast<std::int64_t>(layers.size()) != modelLayers) {
    throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(layers.size()) +
                                           " != model layer count " + std::to_string(modelLayers));
  }
  if (cacheSeqLen > stateCapacity) {
    throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(cacheSeqLen) +
                                           " exceeds capacity " + std::to_string(stateCapacity));
  }
  // A negative length counts as 0, so it passes only if the layer caches are empty. For 125
  // positions a half is 125 x 1024 = 128000 values and each layer must hold 256000 floats.
  const std::int64_t half = std::max<std::int64_t>(cacheSeqLen, 0) * stateRowWidth;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const auto& cache = layers[i].cache;
    if (static_cast<std::int64_t>(cache.size()) != 2 * half) {
      throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                             std::to_string(cache.size()) + " floats, expected " +
                                             std::to_string(2 * half));
    }
  }
  return half;
}

// A whole state buffer in place: the halves of `values`, then zeros, so
// nothing of what it held before is left.
void fillHalfBuffer(std::vector<std::uint16_t>& buffer, const float* values, std::int64_t count) {
  // Sizes a new or reused buffer to the full cache. The conversion then writes directly into it
  // and the fill clears the rest, so `count` must be between 0 and bufferElements.
  buffer.resize(static_cast<std::size_t>(PocketTtsStateEngine::bufferElements));
  if (count > 0) platform::onnxrt::floatsToHalves(values, buffer.data(), count);
  std::fill(buffer.begin() + count, buffer.end(), std::uint16_t{0});
}

}  // namespace

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::makeVoiceSnapshot(
    const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers, std::int64_t cacheSeqLen,
    std::int64_t modelLayers) {
  const std::int64_t half = checkedVoiceHalf(layers, cacheSeqLen, modelLayers);
  Fp16Snapshot snapshot;
  snapshot.kBuffers.reserve(layers.size());
  snapshot.vBuffers.reserve(layers.size());
  for (const auto& layer : layers) {
    snapshot.kBuffers.push_back(halfBuffer(layer.cache.data(), half));
    // Values follow keys in the same array, so they start `half` floats in; the size check has
    // already proved that both halves are there.
    snapshot.vBuffers.push_back(halfBuffer(layer.cache.data() + half, half));
  }
  // Taken from the first layer's offset, without comparing it to cacheSeqLen or to the other
  // layers. Its range is checked when the snapshot is restored.
  snapshot.position = layers.empty() ? 0.0f : static_cast<float>(layers.front().offset);
  return snapshot;
}

void PocketTtsStateEngine::makeVoiceSnapshot(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                                             std::int64_t cacheSeqLen, std::int64_t modelLayers, Fp16Snapshot& into) {
  // Runs before the resizes, so a rejected voice doesn't disturb the buffers already in `into`.
  const std::int64_t half = checkedVoiceHalf(layers, cacheSeqLen, modelLayers);
  into.kBuffers.resize(layers.size());
  into.vBuffers.resize(layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) {
    fillHalfBuffer(into.kBuffers[i], layers[i].cache.data(), half);
    fillHalfBuffer(into.vBuffers[i], layers[i].cache.data() + half, half);
  }
  into.position = layers.empty() ? 0.0f : static_cast<float>(layers.front().offset);
}

}  // namespace dezerezizi
