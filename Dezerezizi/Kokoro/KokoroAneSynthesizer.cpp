/*
 * Turns token ids into audio by running the stage models in a fixed order, each fed from the
 * outputs of earlier ones. `synthesize` checks the style vectors, builds the inputs that several
 * stages share, then sends each stage through `predict` and picks its results by name with
 * `output`. Between postAlbert and alignment the predicted durations become whole frames, are
 * fitted to the pauses and are held to the frame cap. Stage times collect in the result as the run
 * proceeds, and an exception discards them with it.
 */
#include "Dezerezizi/Kokoro/KokoroAneSynthesizer.h"

#include <chrono>
#include <cmath>
#include <numeric>
#include <string>

#include "Dezerezizi/Kokoro/KokoroAneModelStore.h"
#include "Dezerezizi/Kokoro/KokoroAneTensors.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi::KokoroAneSynthesizer {

namespace T = KokoroAneTensors;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::Shape;

namespace {

// Must agree with the {1, 128} shapes that `synthesize` gives the style arrays.
constexpr std::size_t styleLength = 128;

// Takes pointers so that an array is not copied into the initializer list first; they need to stay
// valid only during the call.
DictionaryFeatureProvider::Dictionary inputsOf(
    std::initializer_list<std::pair<const char*, const MultiArray*>> arrays) {
  DictionaryFeatureProvider::Dictionary dictionary;
  for (const auto& [name, array] : arrays) dictionary.emplace(name, *array);
  return dictionary;
}

MultiArray float16CopyOf(const MultiArray& array) { return T::float16Copy(array.shape(), array); }
MultiArray float32CopyOf(const MultiArray& array) { return T::float32Copy(array.shape(), array); }

}  // namespace

DictionaryFeatureProvider predict(const KokoroAneModelStore& store, const Model& model, KokoroAneStage stage,
                                  const DictionaryFeatureProvider& inputs, double& timing) {
  // Fetched before the clock starts and outside the try block, so the lookup is neither timed nor
  // reported as a failed prediction.
  const auto predictor = store.predictor();
  const auto start = std::chrono::steady_clock::now();
  try {
    DictionaryFeatureProvider out = predictor(model, stage, inputs);
    // Overwrites `timing` rather than adding to it, and only on success; a throwing prediction
    // leaves the old value.
    timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return out;
  } catch (const platform::Cancelled&) {
    // Needs its own handler ahead of the catch-all, which would otherwise turn a cancellation into
    // predictionFailed.
    throw;
  } catch (...) {
    throw KokoroAneError::predictionFailed(std::string(rawValue(stage)), std::current_exception());
  }
}

MultiArray output(const DictionaryFeatureProvider& outputs, std::string_view name, KokoroAneStage stage) {
  auto array = outputs.multiArray(name);
  if (!array) {
    throw KokoroAneError::unexpectedOutputShape(std::string(rawValue(stage)),
                                                "MLMultiArray for '" + std::string(name) + "'", "nil");
  }
  return std::move(*array);
}

std::vector<std::int32_t> durations(std::span<const float> values) {
  std::vector<std::int32_t> out;
  out.reserve(values.size());
  for (const float value : values) {
    if (!std::isfinite(value)) throw KokoroAneError::nonFiniteModelOutput("postAlbert", "duration");
    const double rounded = std::round(static_cast<double>(value));
    // The bounds are tested on the double, before the cast, since converting a value outside the
    // int32 range is undefined. So 0.3 rounds to 0 and becomes 1, 2.5 becomes 3, and 2500 becomes
    // 2000.
    out.push_back(rounded <= 1 ? 1 : rounded > maxFrames ? maxFrames : static_cast<std::int32_t>(rounded));
  }
  return out;
}

KokoroAneSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                    std::span<const float> styleTimbre, std::span<const KokoroAnePauses::Span> pauses,
                                    KokoroAneModelStore& store, float speed, std::stop_token stop) {
  // Both lengths are checked before the first cancellation test, so a wrong voice vector is
  // reported even when a stop is already requested.
  if (styleS.size() != styleLength) {
    throw KokoroAneError::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size()));
  }
  if (styleTimbre.size() != styleLength) {
    throw KokoroAneError::invalidVoicePack("style_timbre must be length 128, got " +
                                           std::to_string(styleTimbre.size()));
  }
  platform::throwIfCancelled(stop);

  const auto n = static_cast<std::int64_t>(inputIds.size());
  const MultiArray ids = T::int32Array({1, n}, inputIds);
  // The mask is all ones because the ids are passed at their own length, with no padding.
  const std::vector<std::int32_t> ones(inputIds.size(), 1);
  const MultiArray mask = T::int32Array({1, n}, ones);
  const MultiArray style16 = T::float16Array({1, 128}, styleS);
  // The timbre vector is built in two precisions: noise is given the float32 array and vocoder the
  // float16 one.
  const MultiArray timbre32 = T::float32Array({1, 128}, styleTimbre);
  const MultiArray timbre16 = T::float16Array({1, 128}, styleTimbre);
  const float speedValue[] = {speed};
  const MultiArray speedArray = T::float16Array({1}, speedValue);

  KokoroAneSynthesisResult result;
  KokoroAneStageTimings& timings = result.timings;
  // Looks the model up before calling `predict`, so an error from the store keeps its own type and
  // loading is left out of the stage's time.
  const auto run = [&](KokoroAneStage stage, DictionaryFeatureProvider::Dictionary inputs, double& timing) {
    const Model model = store.model(stage);
    return predict(store, model, stage, DictionaryFeatureProvider(std::move(inputs)), timing);
  };

  // albert
  auto out = run(KokoroAneStage::albert, inputsOf({{"input_ids", &ids}, {"attention_mask", &mask}}), timings.albert);
  // `out` is reused for each stage, so whatever a later stage needs must be taken from it before
  // the next run replaces it.
  const MultiArray bertDur = float16CopyOf(output(out, "bert_dur", KokoroAneStage::albert));
  platform::throwIfCancelled(stop);

  // postAlbert, durations, pause fitting and the frame cap
  out = run(KokoroAneStage::postAlbert,
            inputsOf({{"bert_dur", &bertDur},
                      {"input_ids", &ids},
                      {"style_s", &style16},
                      {"speed", &speedArray},
                      {"attention_mask", &mask}}),
            timings.postAlbert);
  std::vector<std::int32_t> frames = durations(T::floats(output(out, "duration", KokoroAneStage::postAlbert)));
  // Changes `frames` in place and returns the ranges of added pause frames, which are needed again
  // after prosody.
  const std::vector<KokoroAnePauses::Range> inserted = KokoroAnePauses::apply(pauses, frames);
  const std::int64_t total = std::accumulate(frames.begin(), frames.end(), std::int64_t{0});
  // The clamp in `durations` limits single tokens, this limits their sum, added pauses included:
  // three tokens of 900 frames pass the clamp but total 2700 and throw. It comes before alignment,
  // so no later stage runs on an overlong input.
  if (total > maxFrames) throw KokoroAneError::acousticFramesExceedCap(total, maxFrames);
  const MultiArray d = float16CopyOf(output(out, "d", KokoroAneStage::postAlbert));
  const MultiArray tEn = float16CopyOf(output(out, "t_en", KokoroAneStage::postAlbert));
  platform::throwIfCancelled(stop);

  // alignment
  const MultiArray predDur = T::int32Array({1, static_cast<std::int64_t>(frames.size())}, frames);
  out =
      run(KokoroAneStage::alignment, inputsOf({{"pred_dur", &predDur}, {"d", &d}, {"t_en", &tEn}}), timings.alignment);
  const MultiArray en = float16CopyOf(output(out, "en", KokoroAneStage::alignment));
  const MultiArray asr = float16CopyOf(output(out, "asr", KokoroAneStage::alignment));
  platform::throwIfCancelled(stop);

  // prosody, with the added pause frames silenced
  out = run(KokoroAneStage::prosody, inputsOf({{"en", &en}, {"style_s", &style16}}), timings.prosody);
  MultiArray f0 = output(out, "F0", KokoroAneStage::prosody);
  MultiArray nCurve = output(out, "N", KokoroAneStage::prosody);
  // Without added frames both curves go on as the model gave them. Otherwise they are edited as
  // plain floats and rebuilt in their original shapes, using the final `frames` to place the
  // ranges.
  if (!inserted.empty()) {
    std::vector<float> f0Values = T::floats(f0);
    std::vector<float> nValues = T::floats(nCurve);
    KokoroAnePauses::silence(f0Values, nValues, inserted, frames);
    f0 = T::float32Array(f0.shape(), f0Values);
    nCurve = T::float32Array(nCurve.shape(), nValues);
  }
  platform::throwIfCancelled(stop);

  // noise
  const MultiArray f0For32 = float32CopyOf(f0);
  out = run(KokoroAneStage::noise, inputsOf({{"F0_curve", &f0For32}, {"style_timbre", &timbre32}}), timings.noise);
  platform::throwIfCancelled(stop);
  const MultiArray source0 = float16CopyOf(output(out, "x_source_0", KokoroAneStage::noise));
  const MultiArray source1 = float16CopyOf(output(out, "x_source_1", KokoroAneStage::noise));

  // vocoder
  const MultiArray f0For16 = float16CopyOf(f0);
  const MultiArray nFor16 = float16CopyOf(nCurve);
  out = run(KokoroAneStage::vocoder,
            inputsOf({{"asr", &asr},
                      {"F0_curve", &f0For16},
                      {"N_pred", &nFor16},
                      {"x_source_0", &source0},
                      {"x_source_1", &source1},
                      {"style_timbre", &timbre16}}),
            timings.vocoder);
  platform::throwIfCancelled(stop);
  const MultiArray xPre = float32CopyOf(output(out, "x_pre", KokoroAneStage::vocoder));

  // tail: no check after it, a finished run is returned
  out = run(KokoroAneStage::tail, inputsOf({{"x_pre", &xPre}}), timings.tail);
  result.samples = T::floats(output(out, "audio", KokoroAneStage::tail));
  result.sampleRate = KokoroAneConstants::sampleRate;
  result.encoderTokens = static_cast<int>(n);
  // The narrowing is safe because the cap above keeps the total at 2000 or less; tokens of 3, 5
  // and 4 frames give 12.
  result.acousticFrames = static_cast<int>(total);
  result.inputIds.assign(inputIds.begin(), inputIds.end());
  // Moved last, as alignment and silencing have already read the counts.
  result.predictedDurations = std::move(frames);
  return result;
}

}  // namespace dezerezizi::KokoroAneSynthesizer
