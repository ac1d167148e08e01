// The v3 synthesis of one utterance: static ALBERT and decoder buckets where
// the utterance fits them, the native source feeding the source generator,
// and the flexible legacy stages otherwise.
#include <chrono>
#include <cmath>
#include <numeric>
#include <optional>

#include "Dezerezizi/Kokoro/KokoroAneTensors.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Error.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Pipeline.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"

namespace dezerezizi {

namespace T = KokoroAneTensors;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

constexpr std::size_t halfStyle = 128;
constexpr float weightValue = 0.0009765625f;  // 1/1024

// Turns an absent output into an error that carries its name, so callers can use the array without
// a check.
MultiArray requiredOutput(const DictionaryFeatureProvider& outputs, const char* name) {
  auto array = outputs.multiArray(name);
  if (!array) throw KokoroAneV3Error::missingOutput(name);
  return std::move(*array);
}

[[noreturn]] void contractBreach(const std::string& name, std::size_t have, std::size_t expected) {
  throw KokoroAneV3Error::invalidInput("Unexpected " + name + " size: " + std::to_string(have) + ", expected " +
                                       std::to_string(expected));
}

MultiArray asFloat16(const MultiArray& array) { return KokoroAneV3Pipeline::convertedArray(array, T::float16Copy); }
MultiArray asFloat32(const MultiArray& array) { return KokoroAneV3Pipeline::convertedArray(array, T::float32Copy); }

// Returns the smallest fit only because the list is ascending. With buckets 64 and 128, a count of
// 64 gives 64, 65 gives 128, and 129 gives none, which sends the caller to the flexible models.
std::optional<int> firstBucketHolding(const std::vector<int>& buckets, std::int64_t count) {
  for (const int bucket : buckets) {
    if (bucket >= count) return bucket;
  }
  return std::nullopt;
}

// The element count is the product of the extents: {1, 1, 20 * frames} with 100 frames gives 2000
// copies of value.
MultiArray filledArray(const platform::ml::Shape& shape, float value, MultiArrayDataType type) {
  std::int64_t count = 1;
  for (const auto extent : shape) count *= extent;
  const std::vector<float> values(static_cast<std::size_t>(count), value);
  return type == MultiArrayDataType::float16 ? T::float16Array(shape, values) : T::float32Array(shape, values);
}

}  // namespace

// Runs the stages in a fixed order, each fed by the outputs of those before it: ALBERT, durations,
// alignment, prosody, then one of two audio branches. The token count n sizes the first stages;
// once durations are known, the frame total sizes the rest. Sizes are checked between stages, so a
// model that breaks its contract fails here with a named error.
KokoroAneV3Output KokoroAneV3Pipeline::synthesize(std::span<const std::int32_t> inputIds, std::span<const float> style,
                                                  std::span<const KokoroAnePauses::Span> pauses, float speed,
                                                  std::stop_token stop) const {
  if (style.size() != 2 * halfStyle) contractBreach("style", style.size(), 2 * halfStyle);
  const auto n = static_cast<std::int64_t>(inputIds.size());
  const MultiArray ids = T::int32Array({1, n}, inputIds);
  const MultiArray mask = T::int32Array({1, n}, std::vector<std::int32_t>(inputIds.size(), 1));
  // The second half of the voice row is the prosody style and the first half the timbre; swapping
  // them would pass every size check.
  const MultiArray styleS = T::float16Array({1, 128}, style.subspan(halfStyle));
  const MultiArray styleTimbre = T::float16Array({1, 128}, style.first(halfStyle));
  const float speedValue[] = {speed};
  const MultiArray speedArray = T::float16Array({1}, speedValue);

  KokoroAneV3Output result;
  KokoroAneV3Timings& timings = result.timings;
  // Every model goes through this, so all runs share one timing map and each checks for
  // cancellation before it starts.
  const auto run = [&](std::string_view key, Inputs inputs) { return predict(key, std::move(inputs), timings, stop); };

  // ALBERT, on the smallest static bucket that holds the tokens.
  std::optional<MultiArray> bertDur;
  if (const auto bucket = firstBucketHolding(albertBuckets_, n)) {
    // Ids and mask are both zero past the real tokens; the mask of ones followed by zeros is what
    // tells padding from tokens.
    std::vector<std::int32_t> padded(static_cast<std::size_t>(*bucket), 0);
    std::copy(inputIds.begin(), inputIds.end(), padded.begin());
    std::vector<std::int32_t> paddedMask(static_cast<std::size_t>(*bucket), 0);
    std::fill_n(paddedMask.begin(), inputIds.size(), 1);
    const std::int64_t b = *bucket;
    const auto out = run("Albert_" + std::to_string(*bucket), {{"input_ids", T::int32Array({1, b}, padded)},
                                                               {"attention_mask", T::int32Array({1, b}, paddedMask)}});
    std::vector<float> values = T::floats(requiredOutput(out, "bert_dur"));
    // The output has one row of 768 values per bucket position, real tokens first. For 5 tokens in
    // a bucket of 32, the 24576 values are cut to 3840, so the later stages see the unpadded
    // length n. Fewer values than that can't cover the tokens and are refused.
    const std::size_t wanted = inputIds.size() * bertWidth;
    if (values.size() < wanted) contractBreach("bert_dur", values.size(), wanted);
    values.resize(wanted);
    bertDur = T::float16Array({1, n, static_cast<std::int64_t>(bertWidth)}, values);
  } else {
    const auto out = run("Albert", {{"input_ids", ids}, {"attention_mask", mask}});
    bertDur = asFloat16(requiredOutput(out, "bert_dur"));
  }

  // PostAlbert, the durations and the pauses.
  const auto post = run("PostAlbert", {{"bert_dur", *bertDur},
                                       {"input_ids", ids},
                                       {"attention_mask", mask},
                                       {"style_s", styleS},
                                       {"speed", speedArray}});
  const std::vector<float> predicted = T::floats(requiredOutput(post, "duration"));
  // One duration per token is required, because the alignment pairs them by position.
  if (predicted.size() != inputIds.size()) contractBreach("duration", predicted.size(), inputIds.size());
  std::vector<std::int32_t> durations;
  durations.reserve(predicted.size());
  for (const float value : predicted) {
    // -0.0 passes as 0.
    if (!std::isfinite(value) || value < 0 || value > maxFrames) {
      throw KokoroAneV3Error::invalidInput("Invalid predicted durations");
    }
    // Rounds halves away from zero and gives every token at least one frame: 0.2 becomes 1, 2.5
    // becomes 3.
    durations.push_back(std::max(1, static_cast<std::int32_t>(std::round(value))));
  }
  const std::vector<KokoroAnePauses::Range> inserted = KokoroAnePauses::apply(pauses, durations);
  // Summed after the pauses are applied, so lengthened pauses count toward the cap. The 64-bit
  // start value keeps the sum itself from overflowing.
  const std::int64_t frames = std::accumulate(durations.begin(), durations.end(), std::int64_t{0});
  if (frames > maxFrames) throw KokoroAneError::acousticFramesExceedCap(frames, maxFrames);
  // A single token that lasts one frame is refused here too.
  if (frames < 2 || n == 0) throw KokoroAneV3Error::invalidInput("Expected at least 2 acoustic frames");

  // Alignment.
  const MultiArray d = asFloat16(requiredOutput(post, "d"));
  const MultiArray tEn = asFloat16(requiredOutput(post, "t_en"));
  const auto aligned = run("Alignment", {{"pred_dur", T::int32Array({1, n}, durations)}, {"d", d}, {"t_en", tEn}});
  const MultiArray asr = asFloat16(requiredOutput(aligned, "asr"));
  const MultiArray en = asFloat16(requiredOutput(aligned, "en"));

  // Prosody, with the lengthened pauses silenced.
  const auto prosody = run("Prosody", {{"en", en}, {"style_s", styleS}});
  MultiArray f0 = requiredOutput(prosody, "F0");
  MultiArray nCurve = requiredOutput(prosody, "N");
  // Without inserted ranges the model's curves go on untouched, which saves two round trips
  // through float vectors.
  if (!inserted.empty()) {
    std::vector<float> f0Values = T::floats(f0);
    std::vector<float> nValues = T::floats(nCurve);
    KokoroAnePauses::silence(f0Values, nValues, inserted, durations);
    f0 = T::float32Array(f0.shape(), f0Values);
    nCurve = T::float32Array(nCurve.shape(), nValues);
  }
  const auto f0Count = static_cast<std::size_t>(f0.count());
  // Prosody gives two F0 values per acoustic frame. The native source makes 300 samples from each,
  // which yields the 600 samples per frame checked at the end.
  if (f0Count != static_cast<std::size_t>(2 * frames))
    contractBreach("F0", f0Count, static_cast<std::size_t>(2 * frames));
  const MultiArray f0For16 = asFloat16(f0);
  const MultiArray nFor16 = asFloat16(nCurve);

  std::optional<MultiArray> audio;
  const auto decoderBucket = firstBucketHolding(decoderBuckets_, frames);
  // Needs both a bucket that holds the frames and the native source. If either is absent, the
  // flexible Noise, Vocoder and Tail stages below do the work.
  if (decoderBucket && source_) {
    const std::int64_t bucket = *decoderBucket;
    // The harmonic excitation of the real frames only.
    const auto start = std::chrono::steady_clock::now();
    // Uses f0 as it stands, not the Float16 copy, so the phase sums don't pick up half-precision
    // rounding. At the cap of 2000 frames this is 4000 values, exactly the most harmonicSource
    // accepts.
    const std::vector<float> waveform = source_->harmonicSource(T::floats(f0));
    const std::vector<float> spectrum = source_->harmonicSpectrum(waveform);
    // For 100 frames: 200 F0 values, 60000 samples, and 60000 / 5 + 1 = 12001 spectrum columns.
    const auto spectrumFrames = static_cast<std::int64_t>(KokoroAneV3NativeSource::spectrumFrames(waveform.size()));
    const MultiArray har = T::float32Array({1, 2 * KokoroAneV3NativeSource::bins, spectrumFrames}, spectrum);
    timings.insert_or_assign(
        "NativeSource", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());

    // One mask value per acoustic frame, 1 for real and 0 for padding. The curves are padded to
    // twice the bucket because they hold two values per frame.
    std::vector<float> decoderMask(static_cast<std::size_t>(bucket), 0.0f);
    std::fill_n(decoderMask.begin(), frames, 1.0f);
    const auto decoded =
        run("Decoder_" + std::to_string(bucket), {{"asr", resizeLastAxis(asr, bucket)},
                                                  {"F0_curve", resizeLastAxis(f0For16, 2 * bucket)},
                                                  {"N_pred", resizeLastAxis(nFor16, 2 * bucket)},
                                                  {"style_timbre", styleTimbre},
                                                  {"mask", T::float16Array({1, 1, bucket}, decoderMask)}});
    // Drops the columns that belong to padding: 250 frames in a bucket of 400 leave 500 columns.
    // From here on the lengths follow the real frames, as har already does.
    const MultiArray features = resizeLastAxis(requiredOutput(decoded, "features"), 2 * frames);

    Inputs inputs;
    const auto generator = models_.find("SourceGenerator");
    // Gives declared something to refer to when the generator is absent. The inputs are then built
    // in the plain form, and predict reports the missing model.
    const platform::ml::ModelDescription::Descriptions none;
    const auto& declared =
        generator == models_.end() ? none : generator->second.modelDescription().inputDescriptionsByName;
    // The model's declared inputs decide which set it gets. One that declares "ref_s" takes the
    // whole 256-value voice row and three masks, all ones because nothing is padded any more; the
    // other takes the timbre half alone.
    if (declared.count("ref_s")) {
      inputs = {{"x_pre", features},
                {"har", har},
                {"ref_s", T::float32Array({1, 256}, style)},
                {"mask", filledArray({1, 1, 2 * frames}, 1.0f, MultiArrayDataType::float32)},
                {"mask_x10", filledArray({1, 1, 20 * frames}, 1.0f, MultiArrayDataType::float32)},
                {"mask_x60", filledArray({1, 1, spectrumFrames}, 1.0f, MultiArrayDataType::float32)}};
    } else {
      inputs = {{"features", features}, {"har", har}, {"style_timbre", styleTimbre}};
    }
    // Optional inputs, added to either set. Both weight arrays are built when "weights_x10" is
    // declared.
    if (const auto weights = declared.find("weights_x10"); weights != declared.end()) {
      const auto& constraint = weights->second.multiArrayConstraint;
      if (constraint.shape.size() < 2) contractBreach("weights_x10", constraint.shape.size(), 2);
      // Tells the two layouts apart by the second extent: pinned to 1 means the values run along
      // the last axis, {1, 1, count}; otherwise they run along the second, {1, count, 1}. The rank
      // check above makes sure that extent exists.
      const bool row = constraint.pinnedExtent(1) == std::optional<std::int64_t>(1);
      const auto shapeOf = [&](std::int64_t count) {
        return row ? platform::ml::Shape{1, 1, count} : platform::ml::Shape{1, count, 1};
      };
      inputs.insert_or_assign("weights_x10",
                              filledArray(shapeOf(20 * frames), weightValue, MultiArrayDataType::float16));
      inputs.insert_or_assign("weights_x60",
                              filledArray(shapeOf(spectrumFrames), weightValue, MultiArrayDataType::float16));
    }
    const auto generated = run("SourceGenerator", std::move(inputs));
    // A generator may return finished audio under either of two names, or only "x_pre", which
    // still has to go through the Tail model. The first one present wins.
    if (auto samples = generated.multiArray("audio")) {
      audio = std::move(*samples);
    } else if (auto waveformOut = generated.multiArray("waveform")) {
      audio = std::move(*waveformOut);
    } else if (auto xPre = generated.multiArray("x_pre")) {
      const auto tail = run("Tail", {{"x_pre", asFloat32(*xPre)}});
      audio = requiredOutput(tail, "audio");
    } else {
      throw KokoroAneV3Error::missingOutput("x_pre");
    }
    result.usedSourceGenerator = true;
  } else {
    std::vector<float> timbre(style.begin(), style.begin() + halfStyle);
    // Noise gets its inputs as Float32 and the Vocoder as Float16, so its outputs are converted in
    // between. predict would still adapt an input whose declared type differs.
    const auto noise = run("Noise", {{"F0_curve", asFloat32(f0)}, {"style_timbre", T::float32Array({1, 128}, timbre)}});
    const MultiArray source0 = asFloat16(requiredOutput(noise, "x_source_0"));
    const MultiArray source1 = asFloat16(requiredOutput(noise, "x_source_1"));
    const auto vocoded = run("Vocoder", {{"asr", asr},
                                         {"F0_curve", f0For16},
                                         {"N_pred", nFor16},
                                         {"style_timbre", styleTimbre},
                                         {"x_source_0", source0},
                                         {"x_source_1", source1}});
    const auto tail = run("Tail", {{"x_pre", asFloat32(requiredOutput(vocoded, "x_pre"))}});
    audio = requiredOutput(tail, "audio");
    result.usedSourceGenerator = false;
  }

  std::vector<float> samples = T::floats(*audio);
  const bool finite = std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); });
  // Applies to both branches: 100 frames must give exactly 60000 samples, and one NaN or infinity
  // rejects the whole utterance rather than reaching the caller.
  if (samples.size() != static_cast<std::size_t>(600 * frames) || !finite) {
    throw KokoroAneV3Error::invalidInput("Invalid audio output");
  }
  result.samples = std::move(samples);
  result.acousticFrames = static_cast<int>(frames);
  // These are the durations after rounding and pauses, so they add up to acousticFrames.
  result.predictedDurations = std::move(durations);
  return result;
}

}  // namespace dezerezizi
