/*
 * Runs a speech model frame by frame: prefill writes conditioning rows into the KV cache, and each
 * generate call turns a latent sequence and noise into the next latent, its audio and an end
 * value. What carries over between calls is the model's own buffers in state_, the convolution
 * arrays in convState_, and the counters position_ and mimiFrame_, which must move together with
 * them. A voice usually enters through makeVoiceSnapshot and restore, followed by prefill and
 * repeated generate calls. Entry points take mutex_; helpers such as step and zeroState take no
 * lock and rely on their caller.
 */
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallEngine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsPrediction.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using EngineError = PocketTtsSmallEngine::EngineError;
using Precision = PocketTtsSmallMimiPrecision;

// The two numbers change meaning with the case: phaseOutOfRange passes the phase as expected and
// the phase count as actual, so (32, 32) reads "Mimi phase 32 outside [0, 32)". The return after
// the switch serves a value that matches no enumerator.
std::string engineErrorText(EngineError::Case which, const std::string& name, std::int64_t expected,
                            std::int64_t actual, Precision precision) {
  using Case = EngineError::Case;
  const std::string small = "PocketTTS small: ";
  switch (which) {
    case Case::missingOutput:
      return small + "model output '" + name + "' missing";
    case Case::stateBufferMismatch:
      return small + "state buffer '" + name + "' has " + std::to_string(actual) + " elements, expected " +
             std::to_string(expected);
    case Case::unsupportedStateLayout:
      return small + "state buffer '" + name + "' is not fp16";
    case Case::perFrameModelMissing:
      return small + "the per-frame models for mimiPrecision ." + std::string(caseName(precision)) + " are not loaded";
    case Case::unexpectedInput:
      return small + "mimi_decoder input '" + name + "' is not a multi-array";
    case Case::outputShapeMismatch:
      return small + "output '" + name + "' has " + std::to_string(actual) + " elements, expected " +
             std::to_string(expected);
    case Case::phaseOutOfRange:
      return small + "Mimi phase " + std::to_string(expected) + " outside [0, " + std::to_string(actual) + ")";
    case Case::fusedFunctionMissing:
      return small + "pocket_state.mlmodelc has no generate_decode function";
  }
  return small + name;
}

// to_chars gives the shortest text that reads back as the same float, independent of locale, and
// 32 bytes hold any float in that form. NaN is handled first so that its sign cannot show.
std::string smallPositionText(float value) {
  if (std::isnan(value)) return "nan";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A position outside the cache would make its integer part undefined.
void checkSmallPosition(float value, std::int64_t capacity) {
  // The upper bound is inclusive, since a full cache is a valid state: with 512 slots, position
  // 512 passes here, and step then refuses to add a frame. The isfinite test also turns away NaN.
  if (!(std::isfinite(value) && value >= 0 && value <= static_cast<float>(capacity))) {
    throw PocketTTSError::processingFailed("PocketTTS small: model position " + smallPositionText(value) +
                                           " is outside the " + std::to_string(capacity) + "-slot KV cache");
  }
}

// An empty shape counts as one element, and a negative extent as zero, so {1, -1, 8} gives 0 and
// not a negative count.
std::int64_t shapeElements(const std::vector<std::int64_t>& shape) {
  std::int64_t count = 1;
  for (const std::int64_t extent : shape) count *= std::max<std::int64_t>(extent, 0);
  return count;
}

std::int64_t constraintElements(const platform::ml::FeatureDescription& description) {
  return shapeElements(description.multiArrayConstraint.shape);
}

MultiArray oneValue(float value) {
  MultiArray array({1}, MultiArrayDataType::float32);
  array.data<float>()[0] = value;
  return array;
}

// Cut or zero-padded to the array's size.
MultiArray latentArray(platform::ml::Shape shape, std::span<const float> values) {
  MultiArray array(std::move(shape), MultiArrayDataType::float32);
  // With 32 slots and 20 values, 20 are copied and the last 12 keep the zeros of a new array; with
  // 40 values, the last 8 are dropped.
  const auto n = std::min<std::size_t>(values.size(), static_cast<std::size_t>(array.count()));
  if (n) std::memcpy(array.data<float>(), values.data(), n * sizeof(float));
  return array;
}

// Constants made by the loader always have a phase; others are checked
// here, since a frame's phase divides by capacity / tokens per frame.
std::shared_ptr<const PocketTtsSmallConstants> checkedSmallConstants(
    std::shared_ptr<const PocketTtsSmallConstants> constants) {
  if (!constants) throw PocketTTSError::processingFailed("PocketTTS small: no pack constants");
  const auto& state = constants->state;
  // The first test must come before the remainder, which would otherwise divide by zero. The last
  // one catches a capacity of 0, which passes the remainder test but leaves no room for a single
  // frame.
  if (state.mimiTokensPerFrame < 1 || state.mimiCapacity % state.mimiTokensPerFrame != 0 ||
      state.mimiCapacity < state.mimiTokensPerFrame) {
    throw PocketTTSError::processingFailed(state.inconsistencyText());
  }
  return constants;
}

// The fused precision needs the one combined function; any other needs both the generator and the
// decoder. Checking here lets the constructor dereference mimiDecoder without a test of its own.
PocketTtsSmallModels checkedSmallModels(PocketTtsSmallModels models) {
  if (models.mimiPrecision == Precision::fp16Fused) {
    if (!models.generateDecode) throw EngineError::perFrameModelMissing(Precision::fp16Fused);
  } else if (!models.mimiDecoder || !models.generate) {
    throw EngineError::perFrameModelMissing(Precision::fp32);
  }
  return models;
}

// Gives nullptr both for an absent name and for a feature of another type, so callers report the
// two alike. The pointer refers into the given map and lasts no longer than its entry.
const platform::ml::FeatureDescription* multiArrayFeature(const platform::ml::ModelDescription::Descriptions& features,
                                                          const std::string& name) {
  const auto found = features.find(name);
  if (found == features.end() || found->second.type != platform::ml::FeatureType::multiArray) return nullptr;
  return &found->second;
}

}  // namespace

// The finished text comes in as a parameter because the runtime_error base is initialised before
// the members.
EngineError::EngineError(Case which, std::string name, std::int64_t expected, std::int64_t actual,
                         PocketTtsSmallMimiPrecision precision, const std::string& description)
    : std::runtime_error(description),
      case_(which),
      name_(std::move(name)),
      expected_(expected),
      actual_(actual),
      precision_(precision) {}

EngineError EngineError::missingOutput(std::string name) {
  // The text must be built before name is moved into the exception; the other factories that carry
  // a name keep this order.
  const auto text = engineErrorText(Case::missingOutput, name, 0, 0, Precision::fp32);
  return {Case::missingOutput, std::move(name), 0, 0, Precision::fp32, text};
}
EngineError EngineError::stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual) {
  const auto text = engineErrorText(Case::stateBufferMismatch, name, expected, actual, Precision::fp32);
  return {Case::stateBufferMismatch, std::move(name), expected, actual, Precision::fp32, text};
}
EngineError EngineError::unsupportedStateLayout(std::string name) {
  const auto text = engineErrorText(Case::unsupportedStateLayout, name, 0, 0, Precision::fp32);
  return {Case::unsupportedStateLayout, std::move(name), 0, 0, Precision::fp32, text};
}
EngineError EngineError::perFrameModelMissing(PocketTtsSmallMimiPrecision precision) {
  const auto text = engineErrorText(Case::perFrameModelMissing, {}, 0, 0, precision);
  return {Case::perFrameModelMissing, {}, 0, 0, precision, text};
}
EngineError EngineError::unexpectedInput(std::string name) {
  const auto text = engineErrorText(Case::unexpectedInput, name, 0, 0, Precision::fp32);
  return {Case::unexpectedInput, std::move(name), 0, 0, Precision::fp32, text};
}
EngineError EngineError::outputShapeMismatch(std::string name, std::int64_t expected, std::int64_t actual) {
  const auto text = engineErrorText(Case::outputShapeMismatch, name, expected, actual, Precision::fp32);
  return {Case::outputShapeMismatch, std::move(name), expected, actual, Precision::fp32, text};
}
EngineError EngineError::phaseOutOfRange(std::int64_t phase, std::int64_t phases) {
  const auto text = engineErrorText(Case::phaseOutOfRange, {}, phase, phases, Precision::fp32);
  return {Case::phaseOutOfRange, {}, phase, phases, Precision::fp32, text};
}
EngineError EngineError::fusedFunctionMissing() {
  const auto text = engineErrorText(Case::fusedFunctionMissing, {}, 0, 0, Precision::fp32);
  return {Case::fusedFunctionMissing, {}, 0, 0, Precision::fp32, text};
}

// Wraps the constants for sharing and delegates, so both ways of construction pass the same
// checks.
PocketTtsSmallEngine::PocketTtsSmallEngine(PocketTtsSmallModels models, PocketTtsSmallConstants constants)
    : PocketTtsSmallEngine(std::move(models), std::make_shared<const PocketTtsSmallConstants>(std::move(constants))) {}

// Validates constants and models, makes the state, then settles which convolution arrays travel
// between frames. state_ is made from models_, so models_ has to be declared before it in the
// class. Any failed check throws, and no engine comes into being.
PocketTtsSmallEngine::PocketTtsSmallEngine(PocketTtsSmallModels models,
                                           std::shared_ptr<const PocketTtsSmallConstants> constants)
    : constants_(checkedSmallConstants(std::move(constants))),
      models_(checkedSmallModels(std::move(models))),
      state_(models_.stateSource.makeState()) {
  const auto& arch = constants_->arch;
  const auto& state = constants_->state;
  // cacheElements_ is the number of fp16 values in one layer's key or value buffer: 512 slots, 8
  // heads and a head size of 64 would give 262144. Each product is checked for overflow before the
  // result is compared with the limit of 2^31.
  if (__builtin_mul_overflow(state.kvCacheLen, arch.numKvHeads, &cacheElements_) ||
      __builtin_mul_overflow(cacheElements_, arch.headDim, &cacheElements_) || cacheElements_ < 0 ||
      cacheElements_ > (std::int64_t{1} << 31)) {
    throw PocketTTSError::processingFailed("pocket_state.json is invalid: kv_cache_len " +
                                           std::to_string(state.kvCacheLen));
  }
  if (models_.mimiPrecision == Precision::fp16Fused) {
    // With the fused function a separate decoder need not be present, so the names and shapes come
    // from the pack's state description.
    convSpec_ = state.mimiConvIO;
  } else {
    // The decoder's own description says which convolution states it carries.
    const auto& description = models_.mimiDecoder->modelDescription();
    const auto& inputs = description.inputDescriptionsByName;
    const auto& outputs = description.outputDescriptionsByName;
    // Compares element counts, not shapes: with an ldim of 32, a latent input of {32} or {1, 32}
    // passes. The phase input needs one slot for each phase, as step fills it one-hot.
    for (const auto& [name, expected] : {std::pair<std::string, std::int64_t>{"latent", arch.ldim},
                                         std::pair<std::string, std::int64_t>{"phase", state.mimiPhases}}) {
      const auto* input = multiArrayFeature(inputs, name);
      if (!input) throw EngineError::unexpectedInput(name);
      if (constraintElements(*input) != expected) {
        throw EngineError::outputShapeMismatch(name, expected, constraintElements(*input));
      }
    }
    const auto* audio = multiArrayFeature(outputs, "audio");
    if (!audio) throw EngineError::unexpectedInput("audio");
    if (constraintElements(*audio) != arch.frameSize) {
      throw EngineError::outputShapeMismatch("audio", arch.frameSize, constraintElements(*audio));
    }
    // Every remaining decoder input is taken to be a convolution state. Each needs an output of
    // the same name plus "_out" with as many elements, because step feeds that output back as the
    // input of the next frame.
    for (const auto& [name, feature] : inputs) {
      if (name == "latent" || name == "phase") continue;
      if (feature.type != platform::ml::FeatureType::multiArray) throw EngineError::unexpectedInput(name);
      const auto* output = multiArrayFeature(outputs, name + "_out");
      if (!output) throw EngineError::unexpectedInput(name + "_out");
      if (constraintElements(*output) != constraintElements(feature)) {
        throw EngineError::outputShapeMismatch(name + "_out", constraintElements(feature), constraintElements(*output));
      }
      convSpec_[name] = feature.multiArrayConstraint.shape;
    }
  }
  // step walks this list of names while it replaces entries of convState_.
  for (const auto& entry : convSpec_) convNames_.push_back(entry.first);
  // Has to come after convSpec_ is complete: the zero arrays are made from it on the first call
  // and kept from then on.
  zeroConvState();
}

// The first window of frames gets phases of its own, and later frames cycle through a second set.
// With a capacity of 256 and 16 tokens per frame the window is 16: frames 0 to 15 map to phases 0
// to 15, frame 16 to 16, frame 31 to 31, and frame 32 to 16 again. A description without a usable
// window gives -1, which step turns into phaseOutOfRange.
std::int64_t PocketTtsSmallEngine::mimiPhase(const PocketTtsSmallStateInfo& state, std::int64_t frame) noexcept {
  if (state.mimiTokensPerFrame < 1) return -1;
  const std::int64_t window = state.mimiCapacity / state.mimiTokensPerFrame;
  if (window < 1) return -1;
  return frame < window ? frame : window + frame % window;
}

float PocketTtsSmallEngine::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

std::int64_t PocketTtsSmallEngine::mimiFrame() const {
  std::lock_guard lock(mutex_);
  return mimiFrame_;
}

// Takes no lock: prefill calls it while holding mutex_. A refused value leaves position_ as it
// was.
void PocketTtsSmallEngine::setPosition(float value) {
  checkSmallPosition(value, constants_->state.kvCacheLen);
  position_ = value;
}

// The values are raw fp16 bit patterns, moved without conversion. Type, element count and layout
// are all checked before the first byte is written.
void PocketTtsSmallEngine::copyIntoState(const std::string& name, std::span<const std::uint16_t> values) const {
  state_.overwritingMultiArray(name, [&](const MultiArray& buffer) {
    if (buffer.dataType() != MultiArrayDataType::float16) throw EngineError::unsupportedStateLayout(name);
    const auto count = static_cast<std::int64_t>(values.size());
    if (buffer.count() != count) throw EngineError::stateBufferMismatch(name, count, buffer.count());
    // Only a dense buffer takes one block move.
    if (!buffer.isContiguous()) throw EngineError::unsupportedStateLayout(name);
    if (count > 0) std::memcpy(buffer.dataPointer(), values.data(), values.size() * sizeof(std::uint16_t));
  });
}

// Returns as many values as the buffer holds, without comparing against cacheElements_;
// copyIntoState checks the size when the copy is put back.
std::vector<std::uint16_t> PocketTtsSmallEngine::copyFromState(const std::string& name) const {
  return state_.withMultiArray(name, [&](const MultiArray& buffer) {
    if (buffer.dataType() != MultiArrayDataType::float16 || !buffer.isContiguous()) {
      throw EngineError::unsupportedStateLayout(name);
    }
    const auto* data = static_cast<const std::uint16_t*>(buffer.dataPointer());
    return std::vector<std::uint16_t>(data, data + buffer.count());
  });
}

void PocketTtsSmallEngine::zeroConvState() {
  // The zero arrays are made once: they are only ever read (a step's new
  // state goes to other arrays), so they stay zero.
  if (convZeros_.empty()) {
    for (const auto& [name, shape] : convSpec_)
      convZeros_.emplace(name, MultiArray(shape, MultiArrayDataType::float32));
  }
  convState_ = convZeros_;
}

// The caller states the size it expects, so a description that disagrees with the model shows up
// as stateBufferMismatch. All-zero bits are 0.0 in fp16, which makes memset enough.
void PocketTtsSmallEngine::zeroState(const std::string& name, std::int64_t count) const {
  state_.overwritingMultiArray(name, [&](const MultiArray& buffer) {
    if (buffer.dataType() != MultiArrayDataType::float16) throw EngineError::unsupportedStateLayout(name);
    if (buffer.count() != count) throw EngineError::stateBufferMismatch(name, count, buffer.count());
    if (!buffer.isContiguous()) throw EngineError::unsupportedStateLayout(name);
    if (count > 0) std::memset(buffer.dataPointer(), 0, static_cast<std::size_t>(count) * sizeof(std::uint16_t));
  });
}

// Lends each model the same output arrays at every call instead of having new ones made per frame.
// The blocks are built on a model's first use and looked up by model identity afterwards. Without
// direct predictions the options stay empty, since whoever sees an output might keep it. Results
// must be copied out before the next call, which may write into the same blocks.
platform::ml::PredictionOptions PocketTtsSmallEngine::keptOutputs(const platform::ml::Model& model) {
  platform::ml::PredictionOptions options;
  if (!pocketTtsPredictionsAreDirect()) return options;
  auto found = std::find_if(outputBlocks_.begin(), outputBlocks_.end(),
                            [&](const auto& entry) { return entry.first.isSameModel(model); });
  if (found == outputBlocks_.end()) {
    std::map<std::string, MultiArray> blocks;
    for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) {
      if (description.type != platform::ml::FeatureType::multiArray) continue;
      const auto& constraint = description.multiArrayConstraint;
      bool fixed = true;
      // An output whose extents can vary gets no block, because its size is not known ahead of the
      // call.
      for (std::size_t d = 0; d < constraint.shape.size(); ++d)
        fixed = fixed && constraint.pinnedExtent(d) == constraint.shape[d];
      if (fixed) blocks.emplace(name, MultiArray(constraint.shape, constraint.dataType));
    }
    outputBlocks_.emplace_back(model, std::move(blocks));
    found = std::prev(outputBlocks_.end());
  }
  options.outputBackings.insert(found->second.begin(), found->second.end());
  return options;
}

// Starts a new audio stream but leaves the KV caches and position_ alone. Under the fused
// precision part of the decoder's state lives in the model's buffers and has to be zeroed there
// too. mimiFrame_ goes back with the arrays because the phase is derived from it.
void PocketTtsSmallEngine::resetMimi() {
  std::lock_guard lock(mutex_);
  if (models_.mimiPrecision == Precision::fp16Fused) {
    for (const auto& [name, shape] : constants_->state.mimiState) zeroState(name, shapeElements(shape));
  }
  zeroConvState();
  mimiFrame_ = 0;
}

void PocketTtsSmallEngine::clear() {
  std::lock_guard lock(mutex_);
  // Goes through every buffer the state names, of whatever type and size, which is why it does not
  // use zeroState with its fp16 and count checks. A buffer with gaps between its elements is
  // cleared value by value.
  for (const auto& name : state_.stateNames()) {
    state_.withMultiArray(name, [](const MultiArray& buffer) {
      if (buffer.isContiguous()) {
        std::memset(buffer.dataPointer(), 0, buffer.byteLength());
      } else {
        for (std::int64_t i = 0; i < buffer.count(); ++i) buffer.setValue(i, 0);
      }
    });
  }
  zeroConvState();
  position_ = 0;
  mimiFrame_ = 0;
}

// Empties the key and value caches and rewinds position_. The decoder's state and mimiFrame_ carry
// on, so the audio stream continues across this call; resetMimi is the counterpart for that side.
void PocketTtsSmallEngine::reset() {
  std::lock_guard lock(mutex_);
  for (std::int64_t i = 0; i < constants_->arch.numLayers; ++i) {
    zeroState("k_cache" + std::to_string(i), cacheElements_);
    zeroState("v_cache" + std::to_string(i), cacheElements_);
  }
  position_ = 0;
}

// Copies the caches and the position that belongs to them under one lock, so no step can fall
// between them. Decoder state is not part of the snapshot.
PocketTtsSmallEngine::Fp16Snapshot PocketTtsSmallEngine::snapshot() const {
  std::lock_guard lock(mutex_);
  Fp16Snapshot snapshot;
  const auto layers = static_cast<std::size_t>(constants_->arch.numLayers);
  snapshot.kBuffers.reserve(layers);
  snapshot.vBuffers.reserve(layers);
  for (std::size_t i = 0; i < layers; ++i) {
    snapshot.kBuffers.push_back(copyFromState("k_cache" + std::to_string(i)));
    snapshot.vBuffers.push_back(copyFromState("v_cache" + std::to_string(i)));
  }
  snapshot.position = position_;
  return snapshot;
}

void PocketTtsSmallEngine::restore(const std::vector<std::vector<std::uint16_t>>& kBuffers,
                                   const std::vector<std::vector<std::uint16_t>>& vBuffers, float position) {
  std::lock_guard lock(mutex_);
  const std::int64_t layers = constants_->arch.numLayers;
  // Surplus layers are accepted and ignored. Layer counts and position are checked before anything
  // is written, whereas buffer sizes are checked layer by layer: a mismatch further on throws with
  // earlier layers already replaced and position_ unchanged.
  if (static_cast<std::int64_t>(kBuffers.size()) < layers || static_cast<std::int64_t>(vBuffers.size()) < layers) {
    throw PocketTTSError::processingFailed("PocketTTS small: snapshot has " + std::to_string(kBuffers.size()) +
                                           " key and " + std::to_string(vBuffers.size()) + " value layers, model has " +
                                           std::to_string(layers));
  }
  checkSmallPosition(position, constants_->state.kvCacheLen);
  for (std::int64_t i = 0; i < layers; ++i) {
    const auto layer = static_cast<std::size_t>(i);
    copyIntoState("k_cache" + std::to_string(i), kBuffers[layer]);
    copyIntoState("v_cache" + std::to_string(i), vBuffers[layer]);
  }
  position_ = position;
}

void PocketTtsSmallEngine::prefill(std::span<const float> embeddings, std::int64_t count) {
  std::lock_guard lock(mutex_);
  if (count < 1) return;
  const auto& arch = constants_->arch;
  const auto& state = constants_->state;
  const auto p = static_cast<std::int64_t>(position_);
  // Written as a subtraction so that a huge count cannot overflow; position_ is kept within the
  // cache, so the right side is not negative. The test covers all rows at once, before the first
  // chunk changes any state.
  if (count > state.kvCacheLen - p) {
    throw PocketTTSError::processingFailed("PocketTTS small: conditioning (" + std::to_string(p) + " + " +
                                           std::to_string(count) + ") exceeds the " + std::to_string(state.kvCacheLen) +
                                           "-slot KV cache");
  }
  // count <= kvCacheLen, so the product stays far from overflow.
  const std::int64_t needed = count * arch.dModel;
  if (static_cast<std::int64_t>(embeddings.size()) < needed) {
    throw PocketTTSError::processingFailed("PocketTTS small: " + std::to_string(count) + " conditioning rows need " +
                                           std::to_string(needed) + " values, " + std::to_string(embeddings.size()) +
                                           " given");
  }
  // Rows go in chunks of the model's fixed input length: 300 rows with a chunk of 128 run as 128,
  // 128 and 44. The loop advances by rows, so it relies on condPrefillTMax being at least 1.
  const std::int64_t chunk = state.condPrefillTMax;
  for (std::int64_t offset = 0; offset < count;) {
    const std::int64_t rows = std::min(count - offset, chunk);
    // The engine's own array where only the model sees it (a hook may keep
    // what it is given): the rows, then zeros, as a new array holds.
    const bool kept = pocketTtsPredictionsAreDirect();
    if (!kept || !conditioning_)
      conditioning_.emplace(platform::ml::Shape{1, chunk, arch.dModel}, MultiArrayDataType::float32);
    const MultiArray conditioning = *conditioning_;
    if (!kept) conditioning_.reset();
    auto* values = conditioning.data<float>();
    std::memcpy(values, embeddings.data() + offset * arch.dModel,
                static_cast<std::size_t>(rows * arch.dModel) * sizeof(float));
    // A reused array still holds the rows of the chunk before, so the tail has to be cleared each
    // time: after 44 rows of 128, the last 84 are zeroed.
    std::fill(values + rows * arch.dModel, values + chunk * arch.dModel, 0.0f);
    platform::ml::DictionaryFeatureProvider input({{"conditioning", conditioning},
                                                   {"valid_len", oneValue(static_cast<float>(rows))},
                                                   {"position", oneValue(position_)}});
    const auto output = pocketTtsPredict(models_.prefill, input, &state_);
    // The model's own position is preferred and checked against the cache size; without that
    // output the row count is added. Either way position_ is current before the next chunk passes
    // it in.
    if (const auto next = output.multiArray("new_position")) {
      setPosition(readFloats(*next, 1, "new_position")[0]);
    } else {
      position_ += static_cast<float>(rows);
    }
    offset += rows;
  }
}

// Holds the lock for the whole frame, as step reads and replaces shared state throughout.
PocketTtsSmallEngine::Frame PocketTtsSmallEngine::generate(std::span<const float> sequence,
                                                           std::span<const float> noise) {
  std::lock_guard lock(mutex_);
  return step(sequence, noise);
}

// Makes one frame, with mutex_ held by the caller. Both branches fill latent, eos and audio and
// renew convState_; they differ in whether one model call or two do the work. A throw before the
// end of the branch leaves position_ and mimiFrame_ unmoved.
PocketTtsSmallEngine::Frame PocketTtsSmallEngine::step(std::span<const float> sequence, std::span<const float> noise) {
  const auto& arch = constants_->arch;
  const auto& state = constants_->state;
  const auto p = static_cast<std::int64_t>(position_);
  // A frame takes one slot, so with 512 slots position 511 is the last that can still generate.
  if (p + 1 > state.kvCacheLen) {
    throw PocketTTSError::processingFailed("PocketTTS small: KV cache exhausted at position " + std::to_string(p));
  }
  const MultiArray sequenceArray = latentArray({1, 1, arch.ldim}, sequence);
  const MultiArray noiseArray = latentArray({1, arch.ldim}, noise);
  const MultiArray positionArray = oneValue(position_);

  const std::int64_t phase = mimiPhase(state, mimiFrame_);
  if (phase < 0 || phase >= state.mimiPhases) throw EngineError::phaseOutOfRange(phase, state.mimiPhases);
  MultiArray phaseArray({1, state.mimiPhases}, MultiArrayDataType::float32);
  // One-hot: phase 3 sets slot 3 to 1 and leaves the rest at the zeros of a new array.
  phaseArray.data<float>()[phase] = 1.0f;

  // Each convolution state output replaces its input as soon as it is read.
  const auto takeConvOutputs = [this](const platform::ml::DictionaryFeatureProvider& output) {
    for (const auto& name : convNames_) {
      const auto next = output.multiArray(name + "_out");
      if (!next) throw EngineError::missingOutput(name + "_out");
      convState_.insert_or_assign(name, *next);
    }
  };
  // emplace does not replace an existing name, so the features passed in take precedence over a
  // convolution state called the same.
  const auto withConvState = [this](platform::ml::DictionaryFeatureProvider::Dictionary features) {
    for (const auto& [name, array] : convState_) features.emplace(name, array);
    return platform::ml::DictionaryFeatureProvider(std::move(features));
  };

  std::vector<float> latent;
  std::optional<MultiArray> eos, audio;
  if (models_.generateDecode) {
    const auto input = withConvState(
        {{"sequence", sequenceArray}, {"latent_init", noiseArray}, {"position", positionArray}, {"phase", phaseArray}});
    const auto output = pocketTtsPredict(*models_.generateDecode, input, &state_, keptOutputs(*models_.generateDecode));
    const auto latentFinal = output.multiArray("latent_final");
    if (!latentFinal) throw EngineError::missingOutput("latent_final");
    eos = output.multiArray("is_eos");
    if (!eos) throw EngineError::missingOutput("is_eos");
    // Copied into a vector of its own, since the output array may be a kept block that the next
    // frame writes over.
    latent = readFloats(*latentFinal, arch.ldim, "latent_final");
    audio = output.multiArray("audio");
    if (!audio) throw EngineError::missingOutput("audio");
    takeConvOutputs(output);
  } else {
    if (!models_.generate || !models_.mimiDecoder) throw EngineError::perFrameModelMissing(Precision::fp32);
    const platform::ml::DictionaryFeatureProvider input(
        {{"sequence", sequenceArray}, {"latent_init", noiseArray}, {"position", positionArray}});
    const auto output = pocketTtsPredict(*models_.generate, input, &state_, keptOutputs(*models_.generate));
    const auto latentFinal = output.multiArray("latent_final");
    if (!latentFinal) throw EngineError::missingOutput("latent_final");
    eos = output.multiArray("is_eos");
    if (!eos) throw EngineError::missingOutput("is_eos");
    latent = readFloats(*latentFinal, arch.ldim, "latent_final");
    // The latent goes through plain floats into a new float32 array, so the generator's output
    // type and shape need not match the decoder's input.
    const auto decoderInput = withConvState({{"latent", latentArray({1, arch.ldim}, latent)}, {"phase", phaseArray}});
    // The decoder is given no state object: what it remembers travels in the convolution arrays
    // and the phase.
    const auto decoded =
        pocketTtsPredict(*models_.mimiDecoder, decoderInput, nullptr, keptOutputs(*models_.mimiDecoder));
    audio = decoded.multiArray("audio");
    if (!audio) throw EngineError::missingOutput("audio");
    takeConvOutputs(decoded);
  }
  // By now state_ and convState_ already contain this frame, so the counters advance before the
  // final reads. If one of those finds too few elements and throws, counters and state still
  // agree.
  position_ += 1;
  ++mimiFrame_;
  const float eosValue = readFloats(*eos, 1, "is_eos")[0];
  return Frame{std::move(latent), readFloats(*audio, arch.frameSize, "audio"), eosValue};
}

// Demands at least count elements and ignores any beyond them. Dense float32 is copied in one
// block; other types or layouts are read and converted value by value.
std::vector<float> PocketTtsSmallEngine::readFloats(const MultiArray& array, std::int64_t count,
                                                    const std::string& name) const {
  if (array.count() < count) throw EngineError::outputShapeMismatch(name, count, array.count());
  std::vector<float> values(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  if (array.dataType() == MultiArrayDataType::float32 && array.isContiguous()) {
    if (!values.empty()) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  }
  return values;
}

// Turns a voice into the form restore accepts, without touching the engine's state. The layer
// count must match exactly here, while restore also takes more.
PocketTtsSmallEngine::Fp16Snapshot PocketTtsSmallEngine::makeVoiceSnapshot(const PocketTtsSmallVoice& voice) const {
  std::lock_guard lock(mutex_);
  const std::int64_t layers = constants_->arch.numLayers;
  for (const auto* list : {&voice.kLayers, &voice.vLayers}) {
    if (static_cast<std::int64_t>(list->size()) != layers) {
      throw PocketTTSError::processingFailed("voice " + voice.name + " has " + std::to_string(list->size()) +
                                             " layers, model has " + std::to_string(layers));
    }
  }
  if (voice.promptLength > constants_->state.kvCacheLen) {
    throw PocketTTSError::processingFailed("voice " + voice.name + " prompt length " +
                                           std::to_string(voice.promptLength) + " exceeds the KV cache");
  }
  const auto whole = static_cast<std::size_t>(cacheElements_);
  // Converts from index 0 and fits the result to one full cache buffer, the exact size
  // copyIntoState demands. With a buffer of 8 and 6 values given, the last 2 stay zero; values
  // beyond the buffer are dropped.
  const auto halves = [whole](const std::vector<float>& values) {
    std::vector<std::uint16_t> buffer(whole);
    const std::size_t n = std::min(whole, values.size());
    if (n > 0) platform::onnxrt::floatsToHalves(values.data(), buffer.data(), static_cast<std::int64_t>(n));
    return buffer;
  };
  Fp16Snapshot snapshot;
  snapshot.kBuffers.reserve(voice.kLayers.size());
  snapshot.vBuffers.reserve(voice.vLayers.size());
  for (const auto& layer : voice.kLayers) snapshot.kBuffers.push_back(halves(layer));
  for (const auto& layer : voice.vLayers) snapshot.vBuffers.push_back(halves(layer));
  // Rows prefilled after a restore start right behind the voice's prompt.
  snapshot.position = static_cast<float>(voice.promptLength);
  return snapshot;
}

}  // namespace dezerezizi
