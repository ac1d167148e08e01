/*
 * Turns token ids and a reference mel spectrogram into a waveform by running eight models in a
 * fixed order. synthesize drives the chain, and each run method wraps one model: it takes the
 * model from the shared store, packs flat float buffers into shaped arrays, predicts, and unpacks
 * the result. Since the buffers carry no shape, channel and frame counts travel beside them or are
 * found by dividing a size by a known length. Token-level features are stretched to frame level
 * halfway through, using the predicted durations. The store is the only member the methods use, so
 * the results of one stage reach the next as arguments.
 */
#include "Dezerezizi/StyleTTS2/StyleTTS2Synthesizer.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2GlueOps.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2MultiArray.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2NoiseSource.h"

namespace dezerezizi {

namespace {

namespace G = StyleTTS2GlueOps;
namespace A = StyleTTS2MultiArray;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;

// Used both to check the output of runDecoderPre and to shape the input of runDecoderUpsample. The
// error text there spells out 512, so change the two together.
constexpr std::int64_t synthDecoderChannels = 512;

const AppLogger& synthesizerLogger() {
  static const AppLogger instance("com.zoviva", "StyleTTS2Synthesizer");
  return instance;
}

std::string synthDecimal(std::int64_t value) { return std::to_string(value); }

std::string synthCountText(std::size_t count) { return "count=" + std::to_string(count); }

// Counts of T-major or channel-major features: a positive multiple of T.
void synthRequireMultipleOf(const std::vector<float>& values, std::int64_t of, const std::string& stage,
                       const std::string& expected) {
  // Zero needs its own test because 0 is a multiple of everything. With T = 7, 3584 values pass as
  // 512 channels and 3585 fail. Callers rely on this when they later divide the size by the same
  // length to get a channel count, and they must pass a length of at least 1.
  const auto size = static_cast<std::int64_t>(values.size());
  if (size == 0 || size % of != 0) throw StyleTTS2Error::invalidTensorShape(stage, expected, synthCountText(values.size()));
}

void synthRequireStyle(const std::vector<float>& style, const std::string& stage) {
  if (style.size() != static_cast<std::size_t>(StyleTTS2Constants::styleDim)) {
    throw StyleTTS2Error::invalidTensorShape(stage, "[1, 256]", synthCountText(style.size()));
  }
}

// The single declared output: the first name of the description (the
// empty name, which finds nothing, when there is none).
MultiArray synthSingleOutput(const Model& model, const DictionaryFeatureProvider& out, const std::string& stage) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  // Takes whichever name the container yields first, so this suits models with one output; those
  // with several go through synthSortedOutputs.
  const std::string name = outputs.empty() ? std::string() : outputs.begin()->first;
  auto array = out.multiArray(name);
  if (!array) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
  return *array;
}

// Every declared output by ascending name; exactly `expected` of them.
std::vector<MultiArray> synthSortedOutputs(const Model& model, const DictionaryFeatureProvider& out,
                                      const std::string& stage, std::size_t expected) {
  const auto names = StyleTTS2Synthesizer::sortedOutputNames(model);
  // Callers pick outputs by position, so the exact count keeps indexes such as arrays[1] in range.
  // It also stops an extra output from shifting the others to a different place.
  if (names.size() != expected) {
    throw StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(expected) + " outputs, got " +
                                                     std::to_string(names.size()));
  }
  std::vector<MultiArray> arrays;
  arrays.reserve(names.size());
  for (const auto& name : names) {
    auto array = out.multiArray(name);
    if (!array) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
    arrays.push_back(*array);
  }
  return arrays;
}

// Used for text_mask inputs, where 0 stands at each real token.
std::vector<float> synthZeros(std::int64_t count) { return std::vector<float>(static_cast<std::size_t>(count), 0.0f); }

}  // namespace

// Shared ownership keeps the store alive for as long as this synthesizer exists.
StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

// Gives the length to which runBert pads its tokens. It has to agree with the input length of the
// models that the store picks for the same token count, as runBert and runDiffusionSampler shape
// their arrays with it.
std::int64_t StyleTTS2Synthesizer::paddedLength(std::int64_t tokenCount) {
  if (tokenCount <= StyleTTS2Constants::fixedTokenLength) return StyleTTS2Constants::fixedTokenLength;
  return StyleTTS2ModelStore::bucketForTokenCount(tokenCount);
}

std::vector<std::string> StyleTTS2Synthesizer::sortedOutputNames(const Model& model) {
  std::vector<std::string> names;
  for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) names.push_back(name);
  // The order is plain character order, so "var_10" comes before "var_9" and capitals come before
  // small letters. Output positions throughout this class depend on it, so renaming a model's
  // outputs can change which one a caller reads.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives prediction failures one error type that names the stage. Only the prediction call is
// covered: errors from fetching a model or building its arrays happen outside and pass on
// unchanged.
DictionaryFeatureProvider StyleTTS2Synthesizer::predict(const Model& model, const platform::ml::FeatureProvider& input,
                                                        std::string_view stage) {
  try {
    return model.prediction(input);
  } catch (const std::exception& e) {
    throw StyleTTS2Error::inferenceFailed(std::string(stage), e.what());
  } catch (...) {
    throw StyleTTS2Error::inferenceFailed(std::string(stage), "unknown error");
  }
}

// Returns channel-major features, C rows of count values, which synthesize multiplies by the
// alignment without transposing. The span must hold at least count tokens.
std::vector<float> StyleTTS2Synthesizer::runTextEncoder(std::span<const std::int32_t> tokens, std::int64_t count) const {
  const Model model = store_->textEncoder();
  const std::int32_t length = static_cast<std::int32_t>(count);
  // Nothing is padded here, so the arrays are exactly count long and text_mask is all zeros. That
  // is the opposite sense of attention_mask in runBert, where real tokens carry 1.
  const DictionaryFeatureProvider input({
      {"tokens", A::makeInt32(tokens.first(static_cast<std::size_t>(count)), {1, count})},
      {"input_lengths", A::makeInt32(std::span(&length, 1), {1})},
      {"text_mask", A::makeFloat32(synthZeros(count), {1, count})},
  });
  const auto out = predict(model, input, "text_encoder");
  auto features = A::toFloats(synthSingleOutput(model, out, "text_encoder"));
  synthRequireMultipleOf(features, count, "text_encoder", "[1, C, " + synthDecimal(count) + "]");
  return features;
}

// Runs at the padded length but returns its two results at different lengths: the embedding keeps
// the padding because the sampler takes it that way, while the projection is cut back to the real
// tokens for the duration predictor. count must not exceed paddedLength, or the copies below would
// write past the buffers.
StyleTTS2Synthesizer::BertOutput StyleTTS2Synthesizer::runBert(std::span<const std::int32_t> tokens, std::int64_t count,
                                                               std::int64_t paddedLength) const {
  const Model model = store_->bertModelForTokenCount(count);
  std::vector<std::int32_t> padded(static_cast<std::size_t>(paddedLength), 0);
  std::vector<std::int32_t> mask(static_cast<std::size_t>(paddedLength), 0);
  // With 3 tokens and a padded length of 5, the ids become a b c 0 0 and the mask 1 1 1 0 0.
  std::copy_n(tokens.begin(), count, padded.begin());
  std::fill_n(mask.begin(), count, 1);
  const DictionaryFeatureProvider input({
      {"tokens", A::makeInt32(padded, {1, paddedLength})},
      {"attention_mask", A::makeInt32(mask, {1, paddedLength})},
  });
  const auto out = predict(model, input, "bert");
  const auto arrays = synthSortedOutputs(model, out, "bert", 2);

  const auto& shape = arrays[1].shape();
  const std::string expected = "[1, C, " + synthDecimal(paddedLength) + "]";
  // The full shape is checked, not just the size, because the channel count is read from shape[1]
  // and the loop below steps through rows of paddedLength values.
  if (shape.size() != 3 || shape[2] != paddedLength || shape[0] < 1 || shape[1] < 1) {
    throw StyleTTS2Error::invalidTensorShape("bert.d_en", expected, platform::ml::shapeText(shape));
  }
  BertOutput result;
  result.embedding = A::toFloats(arrays[0]);
  synthRequireMultipleOf(result.embedding, paddedLength, "bert", "[1, " + synthDecimal(paddedLength) + ", D]");
  result.channels = shape[1];
  const auto projection = A::toFloats(arrays[1]);
  result.projection.resize(static_cast<std::size_t>(result.channels * count));
  // Removes the padding row by row. With 2 channels, padded length 5 and 3 tokens, row 0 copies
  // values 0 to 2 and row 1 copies values 5 to 7 into places 3 to 5. Cutting the flat buffer at 6
  // values instead would keep row 0's padding and lose most of row 1.
  for (std::int64_t c = 0; c < result.channels; ++c) {
    std::copy_n(projection.begin() + c * paddedLength, count, result.projection.begin() + c * count);
  }
  return result;
}

// Expects the mel as nMels rows of frames values each; synthesize has already checked that the
// size fits. The resulting style serves twice, as the sampler's features input and as one side of
// the style mix.
std::vector<float> StyleTTS2Synthesizer::runRefEncoder(std::span<const float> mel, std::int64_t frames) const {
  const Model model = store_->refEncoder();
  const DictionaryFeatureProvider input({{"mel", A::makeFloat32(mel, {1, 1, StyleTTS2Constants::nMels, frames})}});
  const auto out = predict(model, input, "ref_encoder");
  auto style = A::toFloats(synthSingleOutput(model, out, "ref_encoder"));
  synthRequireStyle(style, "ref_encoder");
  return style;
}

// The model is chosen by tokenCount while the embedding is shaped by paddedLength, so both must
// come from the same token count. The result has the same length as the reference style, which
// lets synthesize mix the two.
std::vector<float> StyleTTS2Synthesizer::runDiffusionSampler(std::span<const float> embedding, std::int64_t embeddingDim,
                                                             std::int64_t paddedLength, std::span<const float> features,
                                                             std::uint64_t seed, std::int64_t tokenCount) const {
  const Model model = store_->samplerModelForTokenCount(tokenCount);
  // One stream: the first 256 variates start the sampler, the next four
  // blocks of 256 are its per-step noises.
  StyleTTS2NoiseSource noise(seed);
  // Both draws come from the same source, so their order is part of what a seed means: swapping
  // them or drawing anything in between would change the speech produced for a given seed.
  const auto initial = noise.gaussians(StyleTTS2Constants::styleDim);
  const auto auxiliary = noise.gaussians(4 * StyleTTS2Constants::styleDim);
  const DictionaryFeatureProvider input({
      {"noise_init", A::makeFloat32(initial, {1, 1, StyleTTS2Constants::styleDim})},
      {"noises_aux", A::makeFloat32(auxiliary, {4, 1, 1, StyleTTS2Constants::styleDim})},
      {"embedding", A::makeFloat32(embedding, {1, paddedLength, embeddingDim})},
      {"features", A::makeFloat32(features, {1, StyleTTS2Constants::styleDim})},
  });
  const auto out = predict(model, input, "fused_diffusion_sampler");
  auto style = A::toFloats(synthSingleOutput(model, out, "fused_diffusion_sampler"));
  synthRequireStyle(style, "fused_diffusion_sampler");
  return style;
}

// Takes the unpadded projection from runBert and half of a mixed style. Both arrays cover exactly
// tokenCount positions, so text_mask is again all zeros.
StyleTTS2Synthesizer::DurationOutput StyleTTS2Synthesizer::runDurationPredictor(std::span<const float> dEn,
                                                                                std::int64_t channels,
                                                                                std::int64_t tokenCount,
                                                                                std::span<const float> style) const {
  const Model model = store_->durationPredictor();
  const DictionaryFeatureProvider input({
      {"d_en", A::makeFloat32(dEn, {1, channels, tokenCount})},
      {"s", A::makeFloat32(style, {1, StyleTTS2Constants::styleHalfDim})},
      {"text_mask", A::makeFloat32(synthZeros(tokenCount), {1, tokenCount})},
  });
  const auto out = predict(model, input, "duration_predictor");
  auto arrays = synthSortedOutputs(model, out, "duration_predictor", 2);
  // The first output becomes flat token-major floats. The second stays a MultiArray because its
  // shape is still needed, by the duration step and by the error text in synthesize.
  DurationOutput result{A::toFloats(arrays[0]), arrays[1]};
  synthRequireMultipleOf(result.prosody, tokenCount, "duration_predictor", "[1, " + synthDecimal(tokenCount) + ", C]");
  return result;
}

// Runs on frame-level prosody features, after the alignment. The three outputs fill the result's
// members in ascending name order, so the order of those members and the model's output names
// belong together.
StyleTTS2Synthesizer::F0nHarOutput StyleTTS2Synthesizer::runF0nHarSource(std::span<const float> en,
                                                                          std::int64_t channels, std::int64_t frames,
                                                                          std::span<const float> style) const {
  const Model model = store_->fusedF0nHarSource();
  const DictionaryFeatureProvider input({
      {"en", A::makeFloat32(en, {1, channels, frames})},
      {"s", A::makeFloat32(style, {1, StyleTTS2Constants::styleHalfDim})},
  });
  const auto out = predict(model, input, "fused_f0n_har_source");
  const auto arrays = synthSortedOutputs(model, out, "fused_f0n_har_source", 3);
  return {A::toFloats(arrays[0]), A::toFloats(arrays[1]), A::toFloats(arrays[2])};
}

std::vector<float> StyleTTS2Synthesizer::runDecoderPre(std::span<const float> asr, std::int64_t channels,
                                                       std::int64_t frames, std::span<const float> f0,
                                                       std::span<const float> n, std::span<const float> ref) const {
  const Model model = store_->decoderPre();
  // The f0 and n arrays take their length from their own size rather than from frames, so whatever
  // length the previous model produced is passed on as it is.
  const DictionaryFeatureProvider input({
      {"asr", A::makeFloat32(asr, {1, channels, frames})},
      {"f0_pred", A::makeFloat32(f0, {1, static_cast<std::int64_t>(f0.size())})},
      {"n_pred", A::makeFloat32(n, {1, static_cast<std::int64_t>(n.size())})},
      {"ref", A::makeFloat32(ref, {1, StyleTTS2Constants::styleHalfDim})},
  });
  const auto out = predict(model, input, "decoder_pre");
  auto hidden = A::toFloats(synthSingleOutput(model, out, "decoder_pre"));
  // The upsampling decoder takes exactly 512 channels of 2F frames.
  if (hidden.size() != static_cast<std::size_t>(synthDecoderChannels * 2 * frames)) {
    throw StyleTTS2Error::invalidTensorShape("decoder_pre", "[1, 512, " + synthDecimal(2 * frames) + "]",
                                             synthCountText(hidden.size()));
  }
  return hidden;
}

// Here frames is already the doubled count, 2F in synthesize. The harmonic source is shaped by its
// own size.
std::vector<float> StyleTTS2Synthesizer::runDecoderUpsample(std::span<const float> xPre, std::int64_t channels,
                                                            std::int64_t frames, std::span<const float> ref,
                                                            std::span<const float> harSource) const {
  const Model model = store_->decoderUpsample();
  const DictionaryFeatureProvider input({
      {"x_pre", A::makeFloat32(xPre, {1, channels, frames})},
      {"ref", A::makeFloat32(ref, {1, StyleTTS2Constants::styleHalfDim})},
      {"har_source", A::makeFloat32(harSource, {1, 1, static_cast<std::int64_t>(harSource.size())})},
  });
  const auto out = predict(model, input, "decoder_upsample");
  return A::toFloats(synthSingleOutput(model, out, "decoder_upsample"));
}

// Three lengths run through this method: T real tokens, L tokens after padding and F audio frames.
// The bert and sampler stages work at L, the text encoder and duration predictor at T, and the
// stages after the alignment at F or 2F.
std::vector<float> StyleTTS2Synthesizer::synthesize(std::span<const std::int32_t> tokens,
                                                    std::span<const float> referenceMel, std::int64_t frames,
                                                    std::uint64_t seed, float alpha, float beta) const {
  const auto T = static_cast<std::int64_t>(tokens.size());
  // An empty input is refused before any model runs, since T is a divisor in the size checks and
  // channel counts below.
  if (T == 0) throw StyleTTS2Error::invalidTensorShape("text_encoder", "[1, T] with T \u2265 1", "[1, 0]");
  const std::size_t melRows = StyleTTS2Constants::nMels;
  // The remainder is tested separately because integer division would hide it: with 80 rows, 8079
  // / 80 is 100, so 8079 values would otherwise pass as 100 frames.
  if (frames < 1 || referenceMel.size() % melRows != 0 ||
      static_cast<std::int64_t>(referenceMel.size() / melRows) != frames) {
    throw StyleTTS2Error::invalidTensorShape("ref_encoder", "[1, 1, 80, " + synthDecimal(frames) + "]",
                                             synthCountText(referenceMel.size()));
  }
  const std::int64_t L = paddedLength(T);

  const auto text = runTextEncoder(tokens, T);
  const auto bert = runBert(tokens, T, L);
  const auto reference = runRefEncoder(referenceMel, frames);
  // Divides exactly, as runBert has already refused an embedding whose size is not a multiple of
  // L.
  const auto embeddingDim = static_cast<std::int64_t>(bert.embedding.size()) / L;
  const auto predicted = runDiffusionSampler(bert.embedding, embeddingDim, L, reference, seed, T);
  // The mix yields two parts with separate uses: the prosodic one steers the duration and pitch
  // stages, the acoustic one the two decoder stages.
  const auto styles = G::mixStyles(predicted, reference, alpha, beta);

  const auto duration = runDurationPredictor(bert.projection, bert.channels, T, styles.prosodic);
  const auto durations = G::durations(duration.logits);
  // There must be one duration per token, because the alignment built from them is multiplied
  // below as a matrix with T rows.
  if (static_cast<std::int64_t>(durations.size()) != T) {
    throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + synthDecimal(T) + ", C]",
                                             platform::ml::shapeText(duration.logits.shape()));
  }
  const auto alignment = G::alignmentMatrix(durations);
  const std::int64_t F = alignment.frames;
  synthesizerLogger().info("StyleTTS2 alignment: " + synthDecimal(T) + " tokens \u2192 " + synthDecimal(F) + " frames");

  const auto prosodyChannels = static_cast<std::int64_t>(duration.prosody.size()) / T;
  // Prosody arrives token-major, T rows of channels, so it is transposed before the product; the
  // text features below are channel-major already. With 4 channels, 3 tokens and 6 frames, a 4 x 3
  // matrix times the 3 x 6 alignment gives 4 x 6, one column per frame.
  const auto prosodyFrames = G::shiftRight(
      G::matmul(G::transpose(duration.prosody, T, prosodyChannels), prosodyChannels, T, alignment.matrix, F),
      prosodyChannels, F);
  const auto textChannels = static_cast<std::int64_t>(text.size()) / T;
  // Goes through the same product and the same shift as the prosody features, so both stay lined
  // up frame by frame for the decoder.
  const auto textFrames = G::shiftRight(G::matmul(text, textChannels, T, alignment.matrix, F), textChannels, F);

  const auto source = runF0nHarSource(prosodyFrames, prosodyChannels, F, styles.prosodic);
  const auto hidden = runDecoderPre(textFrames, textChannels, F, source.f0, source.energy, styles.acoustic);
  // The channel and frame counts passed here are the ones runDecoderPre has just enforced.
  auto waveform = runDecoderUpsample(hidden, synthDecoderChannels, 2 * F, styles.acoustic, source.harmonicSource);

  const std::size_t trim = StyleTTS2Constants::trailingTrimSamples;
  // The comparison comes first because the sizes are unsigned: with a trim of 50, a waveform of 30
  // samples would wrap to a huge size. Such a short result, or one of exactly the trim length,
  // comes back empty.
  waveform.resize(waveform.size() > trim ? waveform.size() - trim : 0);
  return waveform;
}

}  // namespace dezerezizi
