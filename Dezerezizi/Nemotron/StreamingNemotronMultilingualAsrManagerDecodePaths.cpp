// The greedy per-frame decode of a chunk: at most ten tokens per encoder
// frame, every step on the best network the manager holds (the projection
// path B3, the arg-max path B2 unless a bias must see logits, B1, or the
// bare decoder and joint), the committed state moving only on a token.
#include <array>
#include <set>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/TdtModelInference.h"
#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/Nemotron/NemotronEnvironment.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"

namespace dezerezizi {

namespace env = nemotron_environment;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::shapeText;

namespace {

// Filled by position: B3, B2, B1, decoder, joint. runStep throws these when a network leaves out
// an output it needs.
constexpr StreamingNemotronMultilingualAsrManager::StepTexts loopTexts{
    "B3+B1 fused decoder_joint_noencproj failed", "Triple-fused decoder_joint_argmax failed",
    "Fused decoder_joint failed", "Decoder failed", "Joint failed"};
constexpr StreamingNemotronMultilingualAsrManager::StepTexts drainTexts{
    "Drain B3+B1 failed", "Drain B2 failed", "Drain B1 failed", "Drain decoder failed", "Drain joint failed"};

// Sets element 0 only, so the shape must hold exactly one value, as {1, 1} and {1} do here.
MultiArray int32Array(platform::ml::Shape shape, std::int32_t value) {
  MultiArray array(std::move(shape), MultiArrayDataType::int32);
  array.data<std::int32_t>()[0] = value;
  return array;
}

// The inputs of one step in fixed slots: building them allocates nothing,
// unlike a dictionary of named values.
class StepInputs final : public platform::ml::FeatureProvider {
 public:
  // Stores the address and not the array, so the value must outlive the prediction; a temporary
  // would leave a dangling pointer. The name is held as a view on the same terms. There is no
  // bounds check: a sixth add would write past the slots.
  StepInputs& add(std::string_view name, const MultiArray& value) {
    slots_[count_++] = {name, &value};
    return *this;
  }
  std::set<std::string> featureNames() const override {
    std::set<std::string> names;
    for (std::size_t i = 0; i < count_; ++i) names.emplace(slots_[i].first);
    return names;
  }
  // Searches the few slots in order; a name that was never added gives no value.
  std::optional<platform::ml::FeatureValue> featureValue(std::string_view name) const override {
    for (std::size_t i = 0; i < count_; ++i) {
      if (slots_[i].first == name) return platform::ml::FeatureValue(*slots_[i].second);
    }
    return std::nullopt;
  }

 private:
  // Five is the most a step uses: token, token_length, h_in, c_in and one encoder or projection
  // frame.
  std::array<std::pair<std::string_view, const MultiArray*>, 5> slots_{};
  std::size_t count_ = 0;
};

[[noreturn]] void stepMismatch(std::string_view network, std::string_view output, const std::string& why) {
  throw ASRError::processingFailed("Nemotron " + std::string(network) + " output \"" + std::string(output) + "\" " +
                                   why);
}

// Dense Float32, converted from Float16 or copied out of a strided layout.
MultiArray denseFloat32(const MultiArray& array, std::string_view network, std::string_view output) {
  // The usual case costs no conversion; only another element type or a layout with gaps goes on to
  // the copy below.
  if (array.dataType() == MultiArrayDataType::float32 && array.isContiguous()) return array;
  if (array.dataType() != MultiArrayDataType::float32 && array.dataType() != MultiArrayDataType::float16)
    stepMismatch(network, output, "has type " + std::string(platform::ml::name(array.dataType())));
  MultiArray converted(array.shape(), MultiArrayDataType::float32);
  copyValues(converted, array);
  return converted;
}

}  // namespace

const StreamingNemotronMultilingualAsrManager::StepTexts& StreamingNemotronMultilingualAsrManager::stepTexts(
    bool drain) noexcept {
  return drain ? drainTexts : loopTexts;
}

// On by default: an unset variable counts as enabled, and only an explicit disable value turns it
// off. processChunkBody asks again for each chunk.
bool StreamingNemotronMultilingualAsrManager::smartSpeculativeEnabled() {
  const auto v = env::value(env::smartSpeculative);
  return !v || !env::isExplicitDisable(*v);
}

// When true, runStep builds new token arrays for each step instead of reusing those in
// stepBuffers_.
bool StreamingNemotronMultilingualAsrManager::tokenPreallocDisabled() {
  return env::isSet(env::disableTokenPrealloc);
}

// The order is the preference. B2 returns a finished token id, so a bias would have nothing to
// work on; with B2 and B1 loaded and a bias that can apply, the choice is B1. B3 may stay first
// under a bias because it returns logits.
StreamingNemotronMultilingualAsrManager::DecodePath StreamingNemotronMultilingualAsrManager::chooseDecodePath(
    bool hasProjectionStep) const {
  if (decoderJointNoEncProj_ && hasProjectionStep) return DecodePath::b3;
  if (decoderJointArgmax_ && !canApplyVocabularyBias()) return DecodePath::b2;
  if (decoderJoint_) return DecodePath::b1;
  if (decoder_ && joint_) return DecodePath::bare;
  throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
}

StreamingNemotronMultilingualAsrManager::StepFrames StreamingNemotronMultilingualAsrManager::stepFrames(
    const ChunkDecode& chunk, std::int64_t frame) const {
  // Axis 1 is the encoder width; processChunkBody has already checked it against
  // config_.encoderDim.
  const std::int64_t width = chunk.encoded.shape()[1];
  // A frame wider than the step buffer gets an array of its own.
  MultiArray encoderStep = stepBuffers_.encoderStep && stepBuffers_.encoderStep->count() >= width
                               ? *stepBuffers_.encoderStep
                               : MultiArray({1, width, 1}, MultiArrayDataType::float32);
  // In [1, D, T] the values of one frame lie along axis 1; they are gathered side by side, with
  // stride 1, into the [1, D, 1] step.
  encoderView(chunk.encoded).copyFrame(frame, encoderStep.data<float>(), 1);
  StepFrames frames{encoderStep, std::nullopt};
  // Copied only if the B3 network is there to read it. Otherwise the projection stays empty, and
  // that is what makes chooseDecodePath pass over B3.
  if (chunk.projection && decoderJointNoEncProj_) {
    const std::int64_t p = chunk.projection->shape()[2];
    MultiArray projectionStep = stepBuffers_.encoderProjStep && stepBuffers_.encoderProjStep->count() >= p
                                    ? *stepBuffers_.encoderProjStep
                                    : MultiArray({1, 1, p}, MultiArrayDataType::float32);
    projectionView(*chunk.projection).copyFrame(frame, projectionStep.data<float>(), 1);
    frames.projection = projectionStep;
  }
  return frames;
}

std::int64_t StreamingNemotronMultilingualAsrManager::logitsToken(const MultiArray& logits, std::string_view network) {
  // The blank id may lie outside the vocabulary: with vocabSize 100 and blankIdx 100 there must be
  // 101 values, with blankIdx 99 only 100.
  const std::int64_t classes = std::max(config_.vocabSize, config_.blankIdx + 1);
  // Checked before the arg-max, so an output that is too short fails with a clear message. Extra
  // values are accepted.
  if (logits.count() < classes)
    stepMismatch(network, "logits",
                 "has " + hubtext::decimal(logits.count()) + " values, fewer than " + hubtext::decimal(classes));
  return biasedArgmax(denseFloat32(logits, network, "logits"));
}

// Runs one step from the chunk's last token and states and leaves the chunk as it is. The token
// and the new states go back to the caller, who keeps the states only if the token is not blank.
// The path must come from chooseDecodePath, since the networks are dereferenced without a test.
StreamingNemotronMultilingualAsrManager::StepResult StreamingNemotronMultilingualAsrManager::runStep(
    DecodePath path, const ChunkDecode& chunk, const StepFrames& frames, bool freshTokens, bool drain) {
  const StepTexts& texts = stepTexts(drain);
  MultiArray token = !freshTokens && stepBuffers_.tokenInput ? *stepBuffers_.tokenInput : int32Array({1, 1}, 0);
  // Written at each step, because a reused array still holds the previous step's token.
  token.data<std::int32_t>()[0] = chunk.lastToken;
  const MultiArray length = !freshTokens && stepBuffers_.tokenLength ? *stepBuffers_.tokenLength : int32Array({1}, 1);
  StepInputs in;
  in.add("token", token).add("token_length", length).add("h_in", chunk.h).add("c_in", chunk.c);
  StepResult result;
  switch (path) {
    case DecodePath::b3:
    case DecodePath::b1: {
      const bool b3 = path == DecodePath::b3;
      const std::string_view network = b3 ? "decoder_joint_noencproj" : "decoder_joint";
      // Both arms name existing arrays of the same type, so the slot points at the frame's own
      // array and not at a temporary. The projection is present here because B3 is chosen only
      // with one.
      in.add(b3 ? "encoder_proj" : "encoder", b3 ? *frames.projection : frames.encoder);
      const auto out = predict(b3 ? *decoderJointNoEncProj_ : *decoderJoint_, network, in,
                               b3 ? options_.decoderJointNoEncProj : options_.decoderJoint);
      const auto logits = out.multiArray("logits");
      result.h = out.multiArray("h_out");
      result.c = out.multiArray("c_out");
      // After this test the states are known to be there, which lets decodeChunkFrames dereference
      // them unchecked.
      if (!logits || !result.h || !result.c) throw ASRError::processingFailed(std::string(b3 ? texts.b3 : texts.b1));
      result.token = logitsToken(*logits, network);
      return result;
    }
    case DecodePath::b2: {
      in.add("encoder", frames.encoder);
      const auto out = predict(*decoderJointArgmax_, "decoder_joint_argmax", in, options_.decoderJointArgmax);
      const auto id = out.multiArray("token_id");
      result.h = out.multiArray("h_out");
      result.c = out.multiArray("c_out");
      if (!id || !result.h || !result.c) throw ASRError::processingFailed(std::string(texts.b2));
      if (id->count() < 1) stepMismatch("decoder_joint_argmax", "token_id", "is empty");
      // The direct read goes through storageOffset so that it finds the first element in the
      // array's layout; other element types are read by value and cast.
      result.token = id->dataType() == MultiArrayDataType::int32 ? id->data<std::int32_t>()[id->storageOffset(0)]
                                                                 : static_cast<std::int64_t>(id->value(0));
      return result;
    }
    case DecodePath::bare: {
      // The drain never uses the stored options of the bare pair.
      const auto out = predict(*decoder_, "decoder", in, drain ? std::nullopt : options_.decoder);
      const auto decoderOut = out.multiArray("decoder_out");
      result.h = out.multiArray("h_out");
      result.c = out.multiArray("c_out");
      if (!decoderOut || !result.h || !result.c) throw ASRError::processingFailed(std::string(texts.decoder));
      const auto& shape = decoderOut->shape();
      // H and U are free but must be at least 1, so that there is a first column to copy.
      if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1 || shape[2] < 1)
        stepMismatch("decoder", "decoder_out", "has shape " + shapeText(shape) + ", expected [1, H, U]");
      // The joint takes a single decoder column. From [1, 640, 2] the 640 values of the first are
      // used and the second is ignored.
      const MultiArray column = copyFirstColumn(denseFloat32(*decoderOut, "decoder", "decoder_out"));
      // The joint has its own two inputs. The column is a named local, so it is still alive when
      // the joint reads it through its slot.
      StepInputs jointIn;
      jointIn.add("encoder", frames.encoder).add("decoder", column);
      const auto jointOut = predict(*joint_, "joint", jointIn, drain ? std::nullopt : options_.joint);
      const auto logits = jointOut.multiArray("logits");
      if (!logits) throw ASRError::processingFailed(std::string(texts.joint));
      // The same arg-max as for B1 and B3, so a vocabulary bias works on this path too.
      result.token = logitsToken(*logits, "joint");
      return result;
    }
  }
  // Reached only by a path value outside the enumerators, as each case above returns or throws.
  throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
}

// Greedy transducer loop: the network is asked again on the same frame until it gives blank. If a
// frame yields 17, 42 and blank, two tokens are emitted at that frame and the third step moves on
// to the next one.
void StreamingNemotronMultilingualAsrManager::decodeChunkFrames(ChunkDecode& chunk) {
  for (std::int64_t t = 0; t < chunk.frames; ++t) {
    // Prepared once per frame, since all its steps read the same encoder values and only the token
    // and states change.
    const StepFrames frames = stepFrames(chunk, t);
    const bool fresh = tokenPreallocDisabled();
    // The limit keeps a network that never gives blank from holding the loop on one frame.
    for (int symbols = 0; symbols < maxSymbolsPerFrame;) {
      const DecodePath path = chooseDecodePath(frames.projection.has_value());
      StepResult step = runStep(path, chunk, frames, fresh, false);
      // The states of a blank step are dropped, so the next frame starts from those of the last
      // emitted token.
      if (step.token == config_.blankIdx) break;
      // The index t counts from the start of the chunk. The states are moved out of the step, so
      // it must not be read for them afterwards.
      emitToken(chunk, step.token, t, std::move(*step.h), std::move(*step.c));
      ++symbols;
    }
  }
}

}  // namespace dezerezizi
