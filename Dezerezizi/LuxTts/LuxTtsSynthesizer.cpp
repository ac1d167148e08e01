/*
 * Runs one synthesis pass: it checks the request, levels the prompt, encodes the tokens, spreads
 * their embeddings over frames, moves noise towards features with the decoder and sends the
 * generated part to the vocoder. In the frame arrays the prompt takes the first F rows and the
 * generated speech the next D, so E = F + D bounds what is in use and the rest is masked. The
 * helpers turn failed allocations, predictions and reads into LuxTtsError with the stage's name.
 * The store must be loaded beforehand.
 */
#include "Dezerezizi/LuxTts/LuxTtsSynthesizer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/LuxTts/LuxTtsConstants.h"
#include "Dezerezizi/LuxTts/LuxTtsError.h"
#include "Dezerezizi/LuxTts/LuxTtsMelExtractor.h"
#include "Dezerezizi/LuxTts/LuxTtsSolver.h"
#include "platform/dsp/Vector/VectorOps.h"
#include "platform/foundation/Errors/ExceptionText.h"

namespace dezerezizi {

namespace C = LuxTtsConstants;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::Shape;

namespace {

// A whole number of frames as the messages write it; past the 64-bit range
// it reads as the largest 64-bit integer.
std::string synthWholeText(double value) {
  // Both limits are tested before the cast, because converting a double outside the 64-bit range
  // is undefined. The literal rounds up to 2^63, the first value that does not fit.
  if (value >= 9223372036854775807.0) return "9223372036854775807";
  if (value <= -9223372036854775808.0) return "-9223372036854775808";
  return std::to_string(static_cast<std::int64_t>(value));
}

MultiArray synthOutput(const DictionaryFeatureProvider& output, const char* name, const std::string& stage,
                       const char* missing) {
  const auto value = output.featureValue(name);
  if (!value) throw LuxTtsError::inferenceFailed(stage, missing);
  return value->multiArrayValue();
}

}  // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store) : store_(std::move(store)) {}

// Callers rely on the zero fill: synthesize writes only parts of its arrays, and a 0 left in a
// mask marks a slot in use.
MultiArray LuxTtsSynthesizer::makeArray(const Shape& shape, MultiArrayDataType type) {
  try {
    MultiArray array(shape, type);
    fill(array, 0);
    return array;
  } catch (...) {
    throw LuxTtsError::inferenceFailed("allocation", platform::exceptionText(std::current_exception()));
  }
}

// Adds the stage to whatever the model throws, so a message tells which call failed, such as the
// third decoder step.
DictionaryFeatureProvider LuxTtsSynthesizer::predict(const std::string& stage, const Model& model,
                                                     const DictionaryFeatureProvider& inputs) {
  try {
    return model.prediction(inputs);
  } catch (...) {
    throw LuxTtsError::inferenceFailed(stage, platform::exceptionText(std::current_exception()));
  }
}

// Copies the top-left rows × columns block of the last two dimensions into a packed vector, taking
// index 0 of any leading dimension. Rows in the model's output may be padded: with a row stride of
// 128 and 100 columns, row 2 is read from offset 256 and written at 200.
std::vector<float> LuxTtsSynthesizer::readRows(const MultiArray& array, std::int64_t rows, std::int64_t columns,
                                               const std::string& stage) {
  const Shape& shape = array.shape();
  const Shape& strides = array.strides();
  const std::size_t rank = shape.size();
  // The rank test stands before the indexing it protects. A last stride of 1 is what allows whole
  // rows to be copied, and an output larger than asked for is accepted.
  bool usable = array.dataType() == MultiArrayDataType::float32 && rank >= 2 && strides[rank - 1] == 1 &&
                shape[rank - 1] >= columns && shape[rank - 2] >= rows;
  // An empty leading dimension leaves no rows in storage at all.
  for (std::size_t d = 0; usable && d + 2 < rank; ++d) usable = shape[d] >= 1;
  if (!usable) {
    throw LuxTtsError::inferenceFailed(stage, "unexpected output layout: shape " + platform::ml::shapeText(shape) +
                                                  " strides " + platform::ml::shapeText(strides) + " dtype " +
                                                  std::to_string(platform::ml::code(array.dataType())) + " for " +
                                                  std::to_string(rows) + "\u00D7" + std::to_string(columns) + " read");
  }
  std::vector<float> out(static_cast<std::size_t>(rows * columns));
  // A request for no rows or columns ends here, before any pointer is used.
  if (out.empty()) return out;
  const float* data = array.data<float>();
  const std::int64_t rowStride = strides[rank - 2];
  for (std::int64_t r = 0; r < rows; ++r) {
    std::memcpy(out.data() + r * columns, data + r * rowStride, static_cast<std::size_t>(columns) * sizeof(float));
  }
  return out;
}

// Draws normal values by the Box-Muller method, two uniforms for each, so the same seed and count
// repeat the same noise. Swapping the two draws would change every seed's result.
std::vector<float> LuxTtsSynthesizer::noise(std::uint64_t seed, std::size_t count) {
  // Seed 0 and the replacement constant therefore give identical noise.
  SplitMix64 generator(seed == 0 ? C::zeroSeedReplacement : seed);
  constexpr double twoPi = 2.0 * 3.14159265358979323846;
  std::vector<float> values(count);
  for (float& value : values) {
    // A uniform draw of exactly 0 would make the logarithm infinite; the smallest normal double
    // keeps it finite.
    const double u1 = std::max(generator.nextUniform(), DBL_MIN);
    const double u2 = std::max(generator.nextUniform(), DBL_MIN);
    value = static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(twoPi * u2));
  }
  return values;
}

// Worked example: F = 100 prompt frames, P = 20 and T = 30 tokens at speed 1.3 give D =
// ceil(115.4) = 116 and E = 216. The B = 50 tokens get 216 / 50 = 4 frames each, and the last 16
// frames use the pad slot. All size checks come before the first model call, so an oversized
// request fails early.
LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(std::span<const std::int64_t> promptTokens,
                                                    std::span<const std::int64_t> textTokens,
                                                    std::span<const float> promptSamples, std::uint64_t seed,
                                                    float speed) const {
  constexpr std::int64_t dim = C::featureDim;
  // 1. The request.
  if (promptTokens.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
  if (textTokens.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
  if (promptSamples.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
  // Written as a negation so that NaN is refused along with zero and negative speeds.
  if (!(speed > 0)) throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + diarization::decimalText(speed) + ")");

  // 2. At most 5 s of prompt, quiet ones raised to an RMS of 0.1.
  std::vector<float> prompt(promptSamples.begin(),
                            promptSamples.begin() +
                                static_cast<std::ptrdiff_t>(std::min<std::size_t>(promptSamples.size(), C::maxPromptSamples)));
  // Summed in double so that small squares are not lost against a large running total.
  double sumOfSquares = 0;
  for (const float sample : prompt) sumOfSquares += static_cast<double>(sample) * sample;
  const auto meanSquare = static_cast<float>(sumOfSquares / static_cast<double>(prompt.size()));
  // Also catches NaN samples and energies too small for a float, and keeps the division by rms
  // below from dividing by zero.
  if (!(meanSquare > 0)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
  const float rms = std::sqrt(meanSquare);
  // Remembered for the end, where the gain is undone: an RMS of 0.05 is doubled here and the
  // output halved. Louder prompts are left as they are.
  const bool raised = rms < C::promptTargetRms;
  if (raised) platform::dsp::multiply(prompt.data(), C::promptTargetRms / rms, prompt.data(), prompt.size());

  // 3. The prompt's features.
  LuxTtsMelExtractor extractor;
  const std::vector<std::vector<float>> promptMel = extractor.extract(prompt);
  if (promptMel.empty()) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");
  const auto F = static_cast<std::int64_t>(promptMel.size());

  // 4. and 5. The budgets, in double precision before any conversion.
  const std::size_t P = promptTokens.size();
  const std::size_t T = textTokens.size();
  const std::size_t B = P + T;
  // One slot stays free for padding, because row B of the embeddings is read below and has to
  // exist.
  if (B > static_cast<std::size_t>(C::maxTokens) - 1) {
    throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(B) + " + pad slot > " +
                                    std::to_string(C::maxTokens));
  }
  // The text gets the prompt's own frames per token, divided by speed. A tiny speed can make this
  // huge or infinite, so it stays a double until the limits have been checked.
  const double generated = std::ceil(static_cast<double>(F) / static_cast<double>(P) * static_cast<double>(T) /
                                     static_cast<double>(speed));
  const double features = static_cast<double>(F) + generated;
  if (features > C::maxFrames) {
    throw LuxTtsError::inputTooLong("features length " + synthWholeText(features) + " > " +
                                    std::to_string(C::maxFrames) + " frames (shorter text or shorter prompt required)");
  }
  // Two frames are the least that give sound, since the output keeps D - 1 frames' worth of
  // samples.
  if (generated <= 1) {
    throw LuxTtsError::tokenizerFailed("estimated only " + synthWholeText(generated) +
                                       " generated frames \u2014 text too short");
  }
  // Guarantees that the bucket search below finds an entry before its result is dereferenced. The
  // search takes the first that fits, so the bucket list has to be in ascending order.
  if (generated > C::vocoderBuckets.back()) {
    throw LuxTtsError::inputTooLong("generated frames " + synthWholeText(generated) +
                                    " exceed the largest vocoder bucket (" + std::to_string(C::vocoderBuckets.back()) +
                                    ")");
  }
  // The checks above bound the value, so this conversion is exact.
  const auto D = static_cast<std::int64_t>(generated);
  const std::int64_t E = F + D;
  // 6. The vocoder bucket.
  const int bucket = *std::find_if(C::vocoderBuckets.begin(), C::vocoderBuckets.end(),
                                   [&](int size) { return size >= D; });

  // 7. The text encoder's inputs.
  MultiArray tokens = makeArray({1, C::maxTokens}, MultiArrayDataType::int32);
  MultiArray tokenMask = makeArray({1, C::maxTokens}, MultiArrayDataType::float32);
  {
    auto* slots = tokens.data<std::int32_t>();
    std::size_t slot = 0;
    // Prompt before text: durations hand out frames in token order, and the prompt's frames come
    // first in every frame array.
    for (const auto part : {promptTokens, textTokens}) {
      for (const std::int64_t id : part) {
        // Checked before narrowing, which would otherwise silently turn a large id into a
        // different token.
        if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
          throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) + " does not fit a 32-bit integer");
        }
        slots[slot++] = static_cast<std::int32_t>(id);
      }
    }
    // 1 marks padding and 0 a token. Slot B is masked as well, although its embedding is used.
    std::fill(tokenMask.data<float>() + B, tokenMask.data<float>() + C::maxTokens, 1.0f);
  }

  // 8. The token embeddings; row B is the pad slot.
  const Model encoder = store_->textEncoder();
  // One row more than there are tokens, for the frames whose duration index is B.
  const std::vector<float> embeddings = readRows(
      synthOutput(predict("TextEncoder", encoder, DictionaryFeatureProvider({{"tokens", tokens}, {"padding_mask", tokenMask}})),
                  "token_embeds", "TextEncoder", "no token_embeds"),
      static_cast<std::int64_t>(B) + 1, dim, "TextEncoder");

  // 9. and 10. Durations and conditions.
  const std::vector<int> durations = LuxTtsSolver::uniformDurations(static_cast<int>(B), static_cast<int>(E));
  const Shape frameShape{1, C::maxFrames, dim};
  MultiArray textCondition = makeArray(frameShape, MultiArrayDataType::float32);
  MultiArray speechCondition = makeArray(frameShape, MultiArrayDataType::float32);
  MultiArray frameMask = makeArray({1, C::maxFrames}, MultiArrayDataType::float32);
  MultiArray x = makeArray(frameShape, MultiArrayDataType::float32);
  MultiArray t = makeArray({1}, MultiArrayDataType::float32);
  MultiArray guidance = makeArray({1}, MultiArrayDataType::float32);
  {
    float* text = textCondition.data<float>();
    // Repeats each token's embedding over its frames. Rows from E on keep their zeros and are
    // masked below.
    for (std::int64_t f = 0; f < E; ++f) {
      std::memcpy(text + f * dim, embeddings.data() + static_cast<std::size_t>(durations[static_cast<std::size_t>(f)]) * dim,
                  dim * sizeof(float));
    }
    float* speech = speechCondition.data<float>();
    // Only the prompt's frames carry speech features; rows F to E - 1 stay zero, being the ones to
    // generate.
    for (std::int64_t f = 0; f < F; ++f) {
      platform::dsp::multiply(promptMel[static_cast<std::size_t>(f)].data(), C::featureScale, speech + f * dim, dim);
    }
    std::fill(frameMask.data<float>() + E, frameMask.data<float>() + C::maxFrames, 1.0f);
    guidance.data<float>()[0] = C::guidanceScale;
  }

  // 11. and 12. Noise, then four Euler steps in single precision.
  const std::size_t stateSize = static_cast<std::size_t>(E * dim);
  // Covers all E frames, the prompt's included, laid out frame by frame: channel c of frame f is
  // at f * dim + c.
  std::vector<float> state = noise(seed, stateSize);
  const std::vector<double> times = LuxTtsSolver::timeSchedule(C::numSteps, C::timeShift);
  const Model decoder = store_->fmDecoder();
  // Built once for all steps. The loop rewrites t and x in place, which relies on the provider
  // referring to their storage and not to a copy.
  const DictionaryFeatureProvider decoderInputs({{"t", t},
                                                 {"x", x},
                                                 {"text_condition", textCondition},
                                                 {"speech_condition", speechCondition},
                                                 {"guidance_scale", guidance},
                                                 {"padding_mask", frameMask}});
  // Step k goes from times[k - 1] to times[k], while the stage label counts from 0.
  for (int k = 1; k <= C::numSteps; ++k) {
    const auto now = static_cast<float>(times[static_cast<std::size_t>(k) - 1]);
    const auto next = static_cast<float>(times[static_cast<std::size_t>(k)]);
    const std::string stage = "FmDecoder step " + std::to_string(k - 1);
    t.data<float>()[0] = now;
    std::memcpy(x.data<float>(), state.data(), stateSize * sizeof(float));
    const std::vector<float> v =
        readRows(synthOutput(predict(stage, decoder, decoderInputs), "v", stage, "no v output"), E, dim, stage);
    const float toEnd = 1.0f - now;
    if (k < C::numSteps) {
      const float keep = 1.0f - next;
      for (std::size_t i = 0; i < stateSize; ++i) {
        // Estimates the end of the path at time 1, then mixes it with the estimate for time 0 at
        // the next time. With state 1, v 2, now 0.25 and next 0.5, clean is 2.5, the start is 0.5
        // and the mix 1.5, the same as 1 + 0.25 * 2 apart from rounding.
        const float clean = state[i] + toEnd * v[i];
        state[i] = keep * (state[i] - now * v[i]) + next * clean;
      }
    } else {
      // The last step ends at time 1, where the mix reduces to the clean estimate alone.
      for (std::size_t i = 0; i < stateSize; ++i) state[i] += toEnd * v[i];
    }
  }

  // 13. and 14. The generated frames, channel-major, through the vocoder.
  MultiArray mel = makeArray({1, dim, bucket}, MultiArrayDataType::float32);
  {
    float* columns = mel.data<float>();
    for (std::int64_t c = 0; c < dim; ++c) {
      float* row = columns + c * bucket;
      // Skips the prompt's F frames and transposes, since the state is stored by frame and the
      // vocoder takes channels first.
      for (std::int64_t j = 0; j < D; ++j) row[j] = C::vocoderInputScale * state[static_cast<std::size_t>((F + j) * dim + c)];
      // Fills the unused columns explicitly: the features are logarithms, so the zeros left by
      // makeArray would not mean silence.
      std::fill(row + D, row + bucket, C::vocoderPadValue);
    }
  }
  const std::string vocoderStage = "Vocoder" + std::to_string(bucket);
  // The first pass that needs this bucket also pays for loading its model.
  const Model vocoder = store_->vocoder(bucket);
  const MultiArray audio = synthOutput(predict(vocoderStage, vocoder, DictionaryFeatureProvider({{"mel", mel}})), "audio",
                                       vocoderStage, "no audio output");
  // An output without dimensions counts as its total number of elements.
  const std::int64_t length = audio.shape().empty() ? audio.count() : audio.shape().back();
  // Drops the sound made from the padded columns: D = 116 keeps 115 frames' worth, or less if the
  // vocoder returned less.
  const std::int64_t kept = std::min<std::int64_t>(length, (D - 1) * C::outputSamplesPerFrame);
  std::vector<float> samples = readRows(audio, 1, kept, vocoderStage);

  // 15. Clipped, and brought back to the prompt's own level.
  for (float& sample : samples) sample = std::clamp(sample, -1.0f, 1.0f);
  // Runs after the clip and only with a factor below 1, so the samples stay within [-1, 1].
  if (raised) platform::dsp::multiply(samples.data(), rms / C::promptTargetRms, samples.data(), samples.size());

  logger_.info("LuxTTS synth: prompt " + std::to_string(F) + " frames, generated " + std::to_string(D) +
               " frames (bucket " + std::to_string(bucket) + "), " + std::to_string(samples.size()) +
               " samples @48kHz");
  // redraws and residualPauses keep their default 0, since a single pass draws its noise just once
  // and does not look for pauses.
  LuxTtsSynthesisResult result;
  result.samples = std::move(samples);
  result.sampleRate = C::outputSampleRate;
  result.promptFrames = static_cast<int>(F);
  result.generatedFrames = static_cast<int>(D);
  result.featuresLength = static_cast<int>(E);
  return result;
}

}  // namespace dezerezizi
