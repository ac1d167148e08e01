// The unified recognisers' values: encoder precisions and the file names
// the registry shares with the families, the mel features and their
// per-window normalisation, the feature providers, the streaming windower,
// the offline window layout and the token timings.
#include <gtest/gtest.h>

#include <cmath>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/Unified/UnifiedAsrManager.h"
#include "Dezerezizi/Unified/UnifiedBatchLayout.h"
#include "Dezerezizi/Unified/UnifiedFeatureProviders.h"
#include "Dezerezizi/Unified/UnifiedMelExtractor.h"
#include "Dezerezizi/Unified/UnifiedStreamingWindower.h"
#include "Dezerezizi/tests/Unified/UnifiedTestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// Names and enum values must round-trip, and the registry must agree with the model family on each
// file name the loops cover.
TEST(UnifiedPrecision, RawValuesAndFileNames) {
  ASSERT_EQ(allUnifiedEncoderPrecisions.size(), 2u);
  EXPECT_EQ(allUnifiedEncoderPrecisions[0], UnifiedEncoderPrecision::int8);
  EXPECT_EQ(allUnifiedEncoderPrecisions[1], UnifiedEncoderPrecision::fp16);
  EXPECT_EQ(rawValue(UnifiedEncoderPrecision::int8), "int8");
  EXPECT_EQ(rawValue(UnifiedEncoderPrecision::fp16), "fp16");
  EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("int8"), UnifiedEncoderPrecision::int8);
  EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("fp16"), UnifiedEncoderPrecision::fp16);
  // Parsing is an exact match: another case, a trailing blank or an unknown width gives an empty
  // result instead of falling back to a default precision.
  for (const char* text : {"INT8", "FP16", "", "int16", "fp16 "}) EXPECT_FALSE(unifiedEncoderPrecisionFromRawValue(text));

  // The registry's names are the family's.
  const auto english = UnifiedModelFamily::parakeetEnglish();
  // Two separate functions produce each name, so a change to the pattern in only one of them fails
  // here, for either precision and each of the four streaming keys.
  for (const auto precision : allUnifiedEncoderPrecisions) {
    EXPECT_EQ(ModelNames::ParakeetUnified::offlineEncoderFile(precision), english.encoderFileName(precision));
    for (const char* key : {"70_13_13", "70_7_7", "70_7_1", "70_2_2"}) {
      EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(precision, key),
                english.streamingEncoderFileName(key, precision));
    }
  }
  // The fp16 streaming name ends right after the context key, while the int8 name checked below
  // carries an extra _int8 before the extension.
  EXPECT_EQ(english.streamingEncoderFileName("70_7_7", UnifiedEncoderPrecision::fp16),
            "parakeet_unified_encoder_streaming_70_7_7.mlmodelc");
  const auto nemotron = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::fr);
  EXPECT_EQ(nemotron.streamingEncoderFileName("70_2_2", UnifiedEncoderPrecision::int8),
            "nemotron_unified_encoder_streaming_70_2_2_int8.mlmodelc");
  // Only membership is checked, so the required set may hold further names without failing this
  // test.
  const auto required = ModelNames::NemotronUnified::requiredModels("offline");
  EXPECT_TRUE(required.count(nemotron.encoderFileName(UnifiedEncoderPrecision::int8)));
  EXPECT_TRUE(required.count(nemotron.decoderFileName()));
  EXPECT_TRUE(required.count(nemotron.jointDecisionFileName()));
}

// ---- Mel features ----

float at(const MultiArray& mel, std::int64_t bin, std::int64_t frame) {
  // The leading dimension is 1 and drops out of the index. Bin 56, frame 100 of a 1501-frame
  // tensor is element 56 * 1501 + 100 = 84156. Nothing is range-checked, and the data is read as
  // float, so the caller has to know the type and shape.
  return mel.data<float>()[bin * mel.shape()[2] + frame];
}

TEST(UnifiedMel, ValidFramesAreNormalisedPerBinAndTheRestIsZero) {
  const UnifiedMelExtractor extractor = UnifiedMelExtractor::make(128, 240000);
  // One frame per 160 samples plus one: 240000 / 160 + 1 = 1501, and 122880 / 160 + 1 = 769.
  EXPECT_EQ(extractor.totalFrames, 1501);
  EXPECT_EQ(UnifiedMelExtractor::make(128, 122880).totalFrames, 769);

  // 3 s of noise with a symbol-13 tone (home band 56) on encoder frame 12.
  std::vector<float> window(240000, 0.0f);
  std::mt19937 random(4);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  // Only the first 48000 samples carry signal. The rest of the window stays zero and is padding,
  // which the extractor learns from the valid count passed to it and not from the silence.
  for (int i = 0; i < 48000; ++i) window[i] = noise(random);
  const auto tone = toneScript(13, {{12, 13}}, 0.2f);
  // The tone is mixed in from sample 12 * 1280 = 15360, where encoder frame 12 begins, so the
  // noise before it stays as it was.
  for (std::size_t i = 12 * 1280; i < tone.size(); ++i) window[i] += tone[i];

  const auto inputs = extractor.extract(window, 48000);
  ASSERT_EQ(inputs.mel.shape(), (platform::ml::Shape{1, 128, 1501}));
  ASSERT_EQ(inputs.mel.dataType(), MultiArrayDataType::float32);
  ASSERT_EQ(inputs.melLength.dataType(), MultiArrayDataType::int32);
  // 48000 / 160 = 300. The extra frame counted in the tensor's 1501 is not part of the valid
  // length.
  EXPECT_EQ(inputs.melLength.data<std::int32_t>()[0], 300);
  for (std::int64_t b = 0; b < 128; ++b) {
    double sum = 0, squares = 0;
    for (std::int64_t t = 0; t < 300; ++t) sum += at(inputs.mel, b, t);
    // The deviation is the sample one, divided by 299 below. Had the extractor scaled by 300
    // instead, the result would be sqrt(300 / 299), about 1.0017, which is outside the 1e-3
    // tolerance.
    for (std::int64_t t = 0; t < 300; ++t) squares += std::pow(at(inputs.mel, b, t) - sum / 300, 2);
    EXPECT_NEAR(sum / 300, 0.0, 1e-4) << b;
    EXPECT_NEAR(std::sqrt(squares / 299), 1.0, 1e-3) << b;
    // Padding frames must be exactly zero, not merely small. The assertion stops at the first bad
    // frame, since a failure here could otherwise print once for each of 128 * 1201 values.
    for (std::int64_t t = 300; t < 1501; ++t) ASSERT_EQ(at(inputs.mel, b, t), 0.0f) << b << ", " << t;
  }
  // Bin-major: the tone stands out at its band and frames only.
  EXPECT_GT(at(inputs.mel, 56, 12 * 8 + 4), 3.0f);
  // The tone lifts this bin's mean, so a frame with noise alone falls below it.
  EXPECT_LT(at(inputs.mel, 56, 50), 0.0f);
  // A distant bin at the tone's frame stays low. Swapped bin and frame axes would break these
  // three checks.
  EXPECT_LT(at(inputs.mel, 90, 12 * 8 + 4), 1.0f);
}

TEST(UnifiedMel, ShortAndConstantWindowsGiveZerosNeverNaN) {
  const UnifiedMelExtractor extractor = UnifiedMelExtractor::make(128, 240000);
  // A NaN compares unequal to zero, so this check rejects NaN as well as any other non-zero value.
  const auto allZero = [](const MultiArray& mel) {
    const float* v = mel.data<float>();
    return std::all_of(v, v + mel.count(), [](float x) { return x == 0.0f; });
  };
  std::vector<float> loud(240000, 0.0f);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  // The length is valid / 160 rounded down: 159 samples give no frame, 160 give one and 319 still
  // give one. With a single frame the sample deviation would divide by 1 - 1 = 0, which is the
  // case where NaN could appear.
  const struct {
    std::int64_t valid;
    std::int32_t length;
  } cases[] = {{0, 0}, {1, 0}, {159, 0}, {160, 1}, {319, 1}};
  for (const auto& c : cases) {
    std::vector<float> window(240000, 0.0f);
    std::copy(loud.begin(), loud.begin() + c.valid, window.begin());
    const auto inputs = extractor.extract(window, c.valid);
    EXPECT_EQ(inputs.melLength.data<std::int32_t>()[0], c.length) << c.valid;
    // One valid frame is its own mean.
    EXPECT_TRUE(allZero(inputs.mel)) << c.valid;
  }
  // Digital silence is one constant per bin: the scale is the floor alone.
  EXPECT_TRUE(allZero(extractor.extract(std::vector<float>(240000, 0.0f), 240000).mel));
  // For a constant non-zero level the test asks only for finite values, not for zeros.
  const auto constant = extractor.extract(std::vector<float>(240000, 0.5f), 240000);
  const float* v = constant.mel.data<float>();
  EXPECT_TRUE(std::all_of(v, v + constant.mel.count(), [](float x) { return std::isfinite(x); }));

  // The window must have exactly the size the extractor was made for, and the valid count must lie
  // in 0 to 240000. Each row breaks one of these bounds, three of them by a single sample or
  // count.
  for (const auto& [size, valid] : {std::pair{239999, 100}, {240001, 100}, {240000, -1}, {240000, 240001}}) {
    try {
      extractor.extract(std::vector<float>(static_cast<std::size_t>(size), 0.0f), valid);
      ADD_FAILURE() << size << ", " << valid;
    } catch (const ASRError& error) {
      // An exception of another type is not caught here and fails the test by escaping.
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
    }
  }
}

TEST(UnifiedFeatureProviders, NameTheirInputsAndWrapTheCallersArrays) {
  MultiArray mel({1, 128, 769}, MultiArrayDataType::float32);
  MultiArray length({1}, MultiArrayDataType::int32);
  MultiArray prompt({1}, MultiArrayDataType::int32);
  // Without a prompt the name is missing from the set and its lookup is empty, so a model without
  // that input is never offered it.
  const UnifiedEncoderFeatureProvider english(mel, length, std::nullopt);
  EXPECT_EQ(english.featureNames(), (std::set<std::string>{"mel", "mel_length"}));
  EXPECT_FALSE(english.featureValue("prompt_id"));
  EXPECT_FALSE(english.featureValue("audio"));
  // Equal data pointers prove that the provider shares the caller's storage. Values written to the
  // array later are therefore seen through the provider without building a new one.
  EXPECT_EQ(english.featureValue("mel")->multiArrayValue().data<float>(), mel.data<float>());
  const UnifiedEncoderFeatureProvider multilingual(mel, length, prompt);
  EXPECT_EQ(multilingual.featureNames(), (std::set<std::string>{"mel", "mel_length", "prompt_id"}));
  EXPECT_EQ(multilingual.featureValue("prompt_id")->multiArrayValue().data<std::int32_t>(), prompt.data<std::int32_t>());
  EXPECT_EQ(multilingual.featureValue("mel_length")->multiArrayValue().data<std::int32_t>(),
            length.data<std::int32_t>());

  MultiArray h({2, 1, 640}, MultiArrayDataType::float32), c({2, 1, 640}, MultiArrayDataType::float32);
  MultiArray targets({1, 1}, MultiArrayDataType::int32), targetLength({1}, MultiArrayDataType::int32);
  // h and c have the same shape and type, so a mix-up would pass any shape check. Only the pointer
  // comparisons below tell the two apart.
  const UnifiedDecoderFeatureProvider decoder(h, c, targets, targetLength);
  EXPECT_EQ(decoder.featureNames(), (std::set<std::string>{"targets", "target_length", "h_in", "c_in"}));
  EXPECT_EQ(decoder.featureValue("h_in")->multiArrayValue().data<float>(), h.data<float>());
  EXPECT_EQ(decoder.featureValue("c_in")->multiArrayValue().data<float>(), c.data<float>());
  EXPECT_EQ(decoder.featureValue("targets")->multiArrayValue().data<std::int32_t>(), targets.data<std::int32_t>());
  EXPECT_EQ(decoder.featureValue("target_length")->multiArrayValue().data<std::int32_t>(),
            targetLength.data<std::int32_t>());
  EXPECT_FALSE(decoder.featureValue("decoder"));

  MultiArray step({1, 13, 1}, MultiArrayDataType::float32), decoded({1, 640, 1}, MultiArrayDataType::float32);
  const UnifiedJointDecisionFeatureProvider joint(step, decoded);
  EXPECT_EQ(joint.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
  EXPECT_EQ(joint.featureValue("encoder_step")->multiArrayValue().data<float>(), step.data<float>());
  EXPECT_EQ(joint.featureValue("decoder_step")->multiArrayValue().data<float>(), decoded.data<float>());
  EXPECT_FALSE(joint.featureValue("token_id"));
}

// ---- The streaming windower (2080 ms: 70, 13, 13 frames of 1280) ----

using Window = UnifiedStreamingWindower::Window;

TEST(UnifiedWindower, WindowsEndAChunkApartAndNeverExceedTheWindow) {
  UnifiedStreamingWindower w(streamingConfig(V::parakeetUnified2080ms));
  EXPECT_EQ(w.nextWindow(0, false), std::nullopt);
  EXPECT_EQ(w.nextWindow(33279, false), std::nullopt);
  // The first window needs a 13-frame chunk and 13 frames of look-ahead: 26 * 1280 = 33280
  // samples, one more than the call before. The window's third value is its start in frames, the
  // fourth its look-ahead in frames.
  EXPECT_EQ(w.nextWindow(33280, false), (Window{0, 33280, 0, 13}));
  // The consumed count is the end of the last window, look-ahead included. The next end is one
  // chunk further, 33280 + 13 * 1280 = 49920.
  EXPECT_EQ(w.consumedSamples, 33280);
  EXPECT_EQ(w.nextWindow(49919, false), std::nullopt);
  EXPECT_EQ(w.nextWindow(49920, false), (Window{0, 49920, 0, 13}));
  // Ends in steps of 16640 handed out one a call; starts once 96 frames fill.
  std::vector<Window> windows;
  while (auto window = w.nextWindow(200000, false)) windows.push_back(*window);
  // Ends run from 66560 to 199680 in steps of 16640, which makes nine. The 320 samples left of
  // 200000 are too few for another chunk.
  ASSERT_EQ(windows.size(), 9u);
  EXPECT_EQ(windows[0], (Window{0, 66560, 0, 13}));
  EXPECT_EQ(windows[3], (Window{0, 116480, 0, 13}));
  // The end is frame 104 and the window holds 70 + 13 + 13 = 96 frames, so the start moves to
  // frame 8, or sample 10240. The window before it ended at frame 91 and could still start at 0.
  EXPECT_EQ(windows[4], (Window{10240, 133120, 8, 13}));
  for (const Window& window : windows) {
    EXPECT_LE(window.endSample - window.startSample, 122880);
    EXPECT_EQ(window.startSample % 1280, 0);
  }
  EXPECT_EQ(windows.back().endSample, 199680);
  EXPECT_EQ(w.decodedFrames, 0);  // the recogniser moves it
  EXPECT_FALSE(w.finalFlushEmitted);
}

TEST(UnifiedWindower, TheFinalCallsFlushTheRest) {
  const UnifiedConfig config = streamingConfig(V::parakeetUnified2080ms);
  // Each block gets its own windower by value, already past the first window, because the flush
  // flag would otherwise carry over from one block to the next.
  const auto afterFirst = [&] {
    UnifiedStreamingWindower w(config);
    w.nextWindow(33280, false);
    return w;
  };
  {  // Short of a chunk: the flush at once.
    auto w = afterFirst();
    // The next normal end would be 49920, which 40000 does not reach. The flush ends at the last
    // sample with no look-ahead, so its last frames can be decoded too.
    EXPECT_EQ(w.nextWindow(40000, true), (Window{0, 40000, 0, 0}));
    EXPECT_TRUE(w.finalFlushEmitted);
    EXPECT_EQ(w.nextWindow(40000, true), std::nullopt);
    // The flag latches: even much more audio gives nothing after the flush. Loops that call until
    // the result is empty rely on this to end.
    EXPECT_EQ(w.nextWindow(900000, true), std::nullopt);
  }
  {  // Normal windows first, the flush at the last sample.
    auto w = afterFirst();
    std::vector<Window> windows;
    while (auto window = w.nextWindow(200000, true)) windows.push_back(*window);
    // Ten normal windows end at 49920 to 199680, and the flush is the eleventh.
    ASSERT_EQ(windows.size(), 11u);
    EXPECT_EQ(windows.front(), (Window{0, 49920, 0, 13}));
    for (std::size_t i = 0; i + 1 < windows.size(); ++i) EXPECT_EQ(windows[i].endSample, 49920 + 16640 * i);
    // 200000 - 122880 = 77120 is 320 samples past frame 60, so the start rounds up to frame 61,
    // sample 78080.
    EXPECT_EQ(windows.back(), (Window{200000 - 122880 + 1280 - (200000 - 122880) % 1280, 200000, 61, 0}));
  }
  {  // Nothing new since the last window: one more, for its look-ahead.
    auto w = afterFirst();
    EXPECT_EQ(w.nextWindow(33280, true), (Window{0, 33280, 0, 0}));
    EXPECT_EQ(w.nextWindow(33280, true), std::nullopt);
  }
  {  // No audio ever.
    UnifiedStreamingWindower w(config);
    EXPECT_EQ(w.nextWindow(0, true), std::nullopt);
    EXPECT_FALSE(w.finalFlushEmitted);
  }
  {  // The final start rounds up to a frame.
    UnifiedStreamingWindower w(config);
    w.consumedSamples = 116480;
    // 13520 new samples are less than a chunk, so this is the flush. 130000 - 122880 = 7120 rounds
    // up to 7680, frame 6; rounding down to 6400 would make the window 123600 samples, longer than
    // allowed.
    EXPECT_EQ(w.nextWindow(130000, true), (Window{7680, 130000, 6, 0}));
    w.reset();
    EXPECT_EQ(w, UnifiedStreamingWindower(config));
  }
}

TEST(UnifiedWindower, EveryVariantWaitsForItsFirstLookAhead) {
  // Each first end is chunk plus look-ahead: 7 + 7, 7 + 1 and 2 + 2 frames. Adding 70 frames of
  // left context gives windows of 84, 78 and 74 frames.
  const struct {
    V::Case variant;
    std::int64_t first;
    std::int64_t chunk;
    std::int64_t window;
  } cases[] = {{V::parakeetUnified1120ms, 14 * 1280, 7 * 1280, 84 * 1280},
               {V::parakeetUnified640ms, 8 * 1280, 7 * 1280, 78 * 1280},
               {V::parakeetUnified320ms, 4 * 1280, 2 * 1280, 74 * 1280}};
  for (const auto& c : cases) {
    UnifiedStreamingWindower w(streamingConfig(c.variant));
    EXPECT_EQ(w.nextWindow(c.first - 1, false), std::nullopt);
    const auto right = streamingConfig(c.variant).rightFrames;
    EXPECT_EQ(w.nextWindow(c.first, false), (Window{0, c.first, 0, right}));
    std::optional<Window> last;
    while (auto window = w.nextWindow(c.window * 3, false)) last = window;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->endSample - last->startSample, c.window);
    // Ends stay on the chunk grid laid out by the first window. For the 640 ms variant, 234 frames
    // of audio give a last end at frame 8 + 32 * 7 = 232.
    EXPECT_EQ((last->endSample - c.first) % c.chunk, 0);
  }
}

// ---- The offline layout ----

TEST(UnifiedBatchLayout, WindowsOfFifteenSecondsWithTwoOfOverlap) {
  const UnifiedBatchLayout layout{offlineConfig()};
  // The window is 187 whole frames of 1280 samples, the most that fit in the padded 240000. The
  // stride is the window less the overlap, 239360 - 32000 = 207360.
  EXPECT_EQ(layout.windowSamples(), 239360);
  EXPECT_EQ(layout.overlapSamples(), 32000);
  EXPECT_EQ(layout.strideSamples(), 207360);
  EXPECT_EQ(layout.paddedWindowSamples(), 240000);
  const struct {
    std::int64_t samples;
    std::vector<std::int64_t> starts;
  } cases[] = {{0, {}},
               {-5, {}},
               {1, {0}},
               {207360, {0}},
               {239360, {0}},
               {239361, {0, 207360}},
               {240000, {0, 207360}},
               {400000, {0, 207360}},
               {446720, {0, 207360}},
               {446721, {0, 207360, 414720}}};
  // Another window starts only when audio remains past the end of the last one. The second ends at
  // 207360 + 239360 = 446720, so that length needs two windows and one more sample needs a third.
  for (const auto& c : cases) EXPECT_EQ(layout.windowStarts(c.samples), c.starts) << c.samples;
  // A short window: the overlap is at most half of it.
  const UnifiedBatchLayout slow{UnifiedConfig::make(70, 13, 13, 100, 10, 128, 2, 640, std::nullopt, 10, true,
                                                    UnifiedModelFamily::parakeetEnglish())};
  EXPECT_EQ(slow.windowSamples(), 1500);
  EXPECT_EQ(slow.overlapSamples(), 200);
}

// ---- Token timings ----

TEST(UnifiedTokenTimings, FramesBecomeSecondsAndOverlapsArePulledBack) {
  const Vocabulary vocabulary{{100, "\u2581hello"}, {101, "\u2581wor"}, {102, "ld"}};
  const std::vector<WindowToken> tokens{
      {100, 3, 0.9f, 0}, {101, 10, 0.8f, 0}, {102, 10, 0.7f, 0}, {555, 11, 0.1f, 0}, {100, 100, 0.6f, 0}};
  // With no audio length given, the last token's end is not limited. Each frame lasts 0.08 s, and
  // the vocabulary's word marker turns into a leading space.
  const auto timings = UnifiedAsrManager::makeTokenTimings(tokens, vocabulary, std::nullopt, 0.08);
  ASSERT_EQ(timings.size(), 4u);  // the unknown id has no timing
  EXPECT_EQ(timings[0], (TokenTiming{" hello", 100, 0.08 * 3, 0.08 * 3 + 0.08, 0.9f}));
  // Two tokens on one frame: the first has no length.
  EXPECT_EQ(timings[1].token, " wor");
  EXPECT_DOUBLE_EQ(timings[1].startTime, 0.8);
  // The token would end at 0.88, but the next one starts at 0.8, so its end is pulled back to that
  // start.
  EXPECT_DOUBLE_EQ(timings[1].endTime, 0.8);
  EXPECT_EQ(timings[2].token, "ld");
  EXPECT_DOUBLE_EQ(timings[2].endTime, 0.8 + 0.08);
  EXPECT_DOUBLE_EQ(timings[3].startTime, 8.0);
  EXPECT_DOUBLE_EQ(timings[3].endTime, 8.08);
  // The last end stops at the audio's end, never before its own start.
  EXPECT_DOUBLE_EQ(UnifiedAsrManager::makeTokenTimings(tokens, vocabulary, 8.05, 0.08).back().endTime, 8.05);
  EXPECT_DOUBLE_EQ(UnifiedAsrManager::makeTokenTimings(tokens, vocabulary, 7.0, 0.08).back().endTime, 8.0);
}

}  // namespace
