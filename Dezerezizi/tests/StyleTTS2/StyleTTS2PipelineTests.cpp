// The eight-stage pipeline on function models (StyleTTS2Doubles.h): what
// every stage is given, how outputs are read, and every refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2NoiseSource.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Synthesizer.h"
#include "Dezerezizi/tests/StyleTTS2/StyleTTS2Doubles.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi::testing::pipeline {
namespace {

using namespace styletts2test;
using Kind = StyleTTS2Error::Kind;

// Ids run from 1 to 170 and then start again, so index 170 holds 1. Zero never occurs, which keeps
// the padding zeros that the tests expect after the real tokens distinguishable from an id.
std::vector<std::int32_t> idsOf(std::int64_t count) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) ids[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(1 + i % 170);
  return ids;
}

// Holds 80 values per frame, from -0.3 to 0.66, repeating every 97 entries. Since 97 is not a
// multiple of 80, neighbouring runs of 80 differ and a transposed or shifted buffer would not
// compare equal.
std::vector<float> melOf(std::int64_t frames) {
  std::vector<float> mel(static_cast<std::size_t>(80 * frames));
  for (std::size_t i = 0; i < mel.size(); ++i) mel[i] = 0.01f * static_cast<float>(i % 97) - 0.3f;
  return mel;
}

// Copies the half-open range [from, from + count). Nothing checks the bounds, so the caller must
// keep from + count within values.size().
std::vector<float> slice(const std::vector<float>& values, std::size_t from, std::size_t count) {
  return {values.begin() + static_cast<std::ptrdiff_t>(from), values.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// For values that went through the style mix, where rounding may differ in the last digits. The
// size is asserted first so the loop cannot index past expected. A failed ASSERT here leaves only
// this helper, and the calling test goes on.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], 1e-5) << what << " at " << i;
}

// Each test drives a real synthesizer over a real store, with the models replaced by doubles_. A
// test configures or replaces doubles_ first, then synthesizes, then reads back through input()
// what each stage was given.
class StyleTTS2Pipeline : public LogCapture {
 protected:
  // The base sets up log capture first; the model cache must then exist under root_ before any
  // store loads from it.
  void SetUp() override {
    LogCapture::SetUp();
    StyleTTS2Doubles::makeCache(root_);
  }

  // A store loaded from the doubles as they are now configured.
  StyleTTS2Synthesizer synthesizer() {
    // The loader comes from whatever doubles_ points to now, so a test that replaces doubles_ has
    // to do it before this call. A synthesizer built earlier keeps the loader it was given.
    auto store = std::make_shared<StyleTTS2ModelStore>(root_, ComputeUnits::cpuOnly, doubles_->loader());
    // Synthesis does not load the store by itself: without this call it ends in notInitialized, as
    // the last test shows.
    store->loadIfNeeded();
    return StyleTTS2Synthesizer(store);
  }
  // Builds a new store and synthesizer on every call but leaves the recorded calls in doubles_.
  // Running twice on the same doubles needs clearCalls() in between, or input() still returns the
  // first run.
  std::vector<float> run(std::int64_t tokens, std::uint64_t seed = 42, float alpha = 0.3f, float beta = 0.7f) {
    const auto mel = melOf(3);
    return synthesizer().synthesize(idsOf(tokens), mel, 3, seed, alpha, beta);
  }
  // The error of one synthesis of `tokens` tokens on freshly configured doubles.
  StyleTTS2Error failure(const std::function<void(StyleTTS2Doubles&)>& configure, std::int64_t tokens = 5) {
    // Starting from new doubles drops the edits, declarations and recorded calls of the previous
    // case, so cases in a table cannot affect each other.
    doubles_ = std::make_unique<StyleTTS2Doubles>();
    configure(*doubles_);
    try {
      run(tokens);
    } catch (const StyleTTS2Error& error) {
      return error;
    }
    // ADD_FAILURE does not stop the test, so a value must still be returned. Its kind matches
    // neither inferenceFailed nor invalidTensorShape, so the caller's own checks fail as well.
    ADD_FAILURE() << "no StyleTTS2Error";
    return StyleTTS2Error::notInitialized();
  }
  // Matches the whole message exactly, not a part of it.
  bool logged(const std::string& message) const {
    const auto messages = loggedMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }
  // Recorded calls are looked up by stage, then by position, then by input name. A stage that
  // never ran makes at() throw, which fails the test instead of returning an empty value. Position
  // 0 is the oldest call still recorded.
  Seen input(const std::string& stage, const std::string& name, std::size_t call = 0) const {
    return doubles_->calls().at(stage).at(call).at(name);
  }

  // Must stay above root_: members are initialized in declaration order and root_ takes its path
  // from temp_. They are destroyed in reverse, so the folder object outlives doubles_.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("styletts2-pipeline-");
  fs::path root_ = temp_.path();
  std::unique_ptr<StyleTTS2Doubles> doubles_ = std::make_unique<StyleTTS2Doubles>();
};

TEST_F(StyleTTS2Pipeline, TokenCountPicksThePaddedLengthAndItsModels) {
  // The cases sit on the edges of the lengths 57, 64, 128 and 256: 57 tokens still fit the first,
  // 58 move on to 64, and 65 move on to 128.
  const struct {
    std::int64_t tokens;
    std::int64_t length;
    const char* bert;
  } cases[] = {{1, 57, "bert_fp16.mlmodelc"},      {57, 57, "bert_fp16.mlmodelc"},
               {58, 64, "bert_fp16_t64.mlmodelc"}, {64, 64, "bert_fp16_t64.mlmodelc"},
               {65, 128, "bert_fp16_t128.mlmodelc"}, {256, 256, "bert_fp16_t256.mlmodelc"}};
  // One synthesizer serves all cases, so longer models join a store already in use. That is why
  // the bert file is searched for in loaded() and the list is not compared as a whole.
  auto synth = synthesizer();
  for (const auto& c : cases) {
    doubles_->clearCalls();
    synth.synthesize(idsOf(c.tokens), melOf(3), 3, 1, 0.3f, 0.7f);
    EXPECT_EQ(input("bert", "tokens").shape, (ml::Shape{1, c.length})) << c.tokens;
    EXPECT_EQ(input("fused_diffusion_sampler", "embedding").shape, (ml::Shape{1, c.length, 4})) << c.tokens;
    // The text encoder takes the real token count, unlike bert and the sampler, which take the
    // padded length. With 58 tokens it gets [1, 58] while bert gets [1, 64].
    EXPECT_EQ(input("text_encoder", "tokens").shape, (ml::Shape{1, c.tokens})) << c.tokens;
    const auto loaded = doubles_->loaded();
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), c.bert), loaded.end()) << c.tokens;
  }
  EXPECT_EQ(StyleTTS2Synthesizer::paddedLength(58), 64);

  // 257 tokens: refused before any model is loaded or run.
  doubles_->clearCalls();
  // Taken after the successful runs, so the comparison below shows that the refused call added no
  // load.
  const auto loads = doubles_->loaded().size();
  try {
    synth.synthesize(idsOf(257), melOf(3), 3, 1, 0.3f, 0.7f);
    ADD_FAILURE() << "no error";
  } catch (const StyleTTS2Error& error) {
    EXPECT_EQ(error.kind(), Kind::noBucketAvailable);
    EXPECT_EQ(error.tokenCount(), 257);
  }
  EXPECT_EQ(doubles_->loaded().size(), loads);
  EXPECT_EQ(doubles_->predictions(), 0u);
}

// Frames of each token by a plain walk: token t fills durations[t] frames,
// then every row moves one frame right, frame 0 keeping its value.
std::vector<float> plainFrames(const std::function<float(std::int64_t token, std::int64_t channel)>& value,
                               std::int64_t channels, const std::vector<int>& durations, std::int64_t tokens) {
  // Entry f is the token that fills frame f. Durations repeat when there are more tokens than
  // entries: {1, 2, 3} over 5 tokens gives 1+2+3+1+2 = 9 frames, held by tokens 0 1 1 2 2 2 3 4 4.
  std::vector<std::int64_t> tokenOfFrame;
  for (std::int64_t t = 0; t < tokens; ++t) {
    for (int k = 0; k < durations[static_cast<std::size_t>(t) % durations.size()]; ++k) tokenOfFrame.push_back(t);
  }
  const auto F = static_cast<std::int64_t>(tokenOfFrame.size());
  std::vector<float> out(static_cast<std::size_t>(channels * F));
  for (std::int64_t c = 0; c < channels; ++c) {
    for (std::int64_t f = 0; f < F; ++f) {
      // Rows are channels and columns are frames. Frames 0 and 1 both take the token of frame 0,
      // and the token of the last frame drops out: 0 1 1 2 2 2 3 4 4 is read as 0 0 1 1 2 2 2 3 4.
      out[static_cast<std::size_t>(c * F + f)] = value(tokenOfFrame[static_cast<std::size_t>(f == 0 ? 0 : f - 1)], c);
    }
  }
  return out;
}

TEST_F(StyleTTS2Pipeline, EveryStageGetsItsInputsInTheirShapes) {
  // The first case pads 5 tokens to 57, the second 60 tokens to 64. Frames follow from the
  // repeated durations: {3, 1, 4, 1, 5} sums to 14 and 60 tokens repeat it 12 times, giving 168.
  const struct {
    std::int64_t tokens;
    std::vector<int> durations;
    std::int64_t frames;
  } cases[] = {{5, {1, 2, 3}, 9}, {60, {3, 1, 4, 1, 5}, 168}};
  for (const auto& c : cases) {
    doubles_ = std::make_unique<StyleTTS2Doubles>();
    doubles_->durations = c.durations;
    // Half and double precision outputs are read as floats.
    doubles_->outputTypes = {{"text_encoder", Type::float16}, {"bert", Type::float64}, {"duration_predictor", Type::float16}};
    const std::int64_t T = c.tokens, F = c.frames, L = StyleTTS2Synthesizer::paddedLength(T);
    const auto ids = idsOf(T);
    // Drops the messages of the previous case, so the alignment line checked at the end comes from
    // this run.
    sink_->clear();
    const auto samples = run(T, 42, 0.3f, 0.7f);
    const std::string what = "T=" + std::to_string(T);

    EXPECT_EQ(input("text_encoder", "tokens").values, std::vector<float>(ids.begin(), ids.end())) << what;
    EXPECT_EQ(input("text_encoder", "input_lengths").values, std::vector<float>{static_cast<float>(T)}) << what;
    // The two masks have opposite senses. text_mask is 0 for a real token, and since this stage
    // gets no padding it is 0 throughout; attention_mask for bert is 1 for a real token and 0 for
    // padding.
    EXPECT_EQ(input("text_encoder", "text_mask").values, std::vector<float>(static_cast<std::size_t>(T), 0.0f)) << what;

    std::vector<float> padded(static_cast<std::size_t>(L), 0.0f), mask(static_cast<std::size_t>(L), 0.0f);
    for (std::int64_t i = 0; i < T; ++i) {
      padded[static_cast<std::size_t>(i)] = static_cast<float>(ids[static_cast<std::size_t>(i)]);
      mask[static_cast<std::size_t>(i)] = 1.0f;
    }
    EXPECT_EQ(input("bert", "tokens").values, padded) << what;
    EXPECT_EQ(input("bert", "attention_mask").values, mask) << what;
    EXPECT_EQ(input("ref_encoder", "mel").shape, (ml::Shape{1, 1, 80, 3})) << what;
    EXPECT_EQ(input("ref_encoder", "mel").values, melOf(3)) << what;

    // One noise stream: the first 256 variates, then four blocks of 256.
    StyleTTS2NoiseSource noise(42);
    // Each gaussians call advances the generator, so this check and the one for noises_aux must
    // stay in this order; swapped, both would compare against the wrong part of the stream.
    EXPECT_EQ(input("fused_diffusion_sampler", "noise_init").values, noise.gaussians(256)) << what;
    EXPECT_EQ(input("fused_diffusion_sampler", "noises_aux").shape, (ml::Shape{4, 1, 1, 256})) << what;
    EXPECT_EQ(input("fused_diffusion_sampler", "noises_aux").values, noise.gaussians(1024)) << what;
    // Laid out as L rows of 4, padding rows included: those hold 0, 0.5, 1 and 1.5. The sampler
    // thus gets the embedding uncropped, unlike the projection below.
    std::vector<float> embedding(static_cast<std::size_t>(L * 4));
    for (std::int64_t l = 0; l < L; ++l) {
      for (int d = 0; d < 4; ++d) embedding[static_cast<std::size_t>(l * 4 + d)] = padded[static_cast<std::size_t>(l)] + 0.5f * d;
    }
    EXPECT_EQ(input("fused_diffusion_sampler", "embedding").values, embedding) << what;
    // The style vector is taken from what the sampler received, not recomputed. Its size is
    // asserted because the loop below reads up to index 255.
    const auto reference = input("fused_diffusion_sampler", "features").values;
    ASSERT_EQ(reference.size(), 256u);

    // The projection cropped to the real tokens, and the prosodic mix.
    std::vector<float> projection(static_cast<std::size_t>(2 * T));
    // The crop applies to each channel row, not to the end of the buffer. With T = 5 and L = 57,
    // channel 1 starts at index 57 of the model's output but at index 5 here, so simply cutting
    // the array short would give wrong values for it.
    for (std::int64_t ch = 0; ch < 2; ++ch) {
      for (std::int64_t j = 0; j < T; ++j) projection[static_cast<std::size_t>(ch * T + j)] = padded[static_cast<std::size_t>(j)] + 100.0f * ch;
    }
    EXPECT_EQ(input("duration_predictor", "d_en").shape, (ml::Shape{1, 2, T})) << what;
    EXPECT_EQ(input("duration_predictor", "d_en").values, projection) << what;
    const auto initial = input("fused_diffusion_sampler", "noise_init").values;
    std::vector<float> prosodic(128), acoustic(128);
    for (std::size_t i = 0; i < 128; ++i) {
      // The sampler double returns features plus noise_init, so the prediction can be rebuilt
      // here. The first 128 values are the acoustic half, mixed by alpha = 0.3; the last 128 are
      // the prosodic half, mixed by beta = 0.7. For a reference of 1 and noise of 0.5 that gives
      // 0.3 * 1.5 + 0.7 = 1.15 and 0.7 * 1.5 + 0.3 = 1.35.
      const float predictedA = reference[i] + initial[i], predictedP = reference[128 + i] + initial[128 + i];
      acoustic[i] = 0.3f * predictedA + 0.7f * reference[i];
      prosodic[i] = 0.7f * predictedP + 0.3f * reference[128 + i];
    }
    expectNear(input("duration_predictor", "s").values, prosodic, what + " s");

    // Frames by the plain walk over the durations.
    const auto en = plainFrames([&](std::int64_t t, std::int64_t ch) { return padded[static_cast<std::size_t>(t)] + 10.0f * ch; }, 3,
                                c.durations, T);
    // Text features step by 0.25 per channel where the prosody features step by 10, so feeding one
    // to the stage meant for the other would show. Both are spread over frames by the same
    // durations.
    const auto asr = plainFrames([&](std::int64_t t, std::int64_t ch) { return padded[static_cast<std::size_t>(t)] + 0.25f * ch; }, 3,
                                 c.durations, T);
    EXPECT_EQ(input("fused_f0n_har_source", "en").shape, (ml::Shape{1, 3, F})) << what;
    EXPECT_EQ(input("fused_f0n_har_source", "en").values, en) << what;
    expectNear(input("fused_f0n_har_source", "s").values, prosodic, what + " f0 s");
    EXPECT_EQ(input("decoder_pre", "asr").shape, (ml::Shape{1, 3, F})) << what;
    EXPECT_EQ(input("decoder_pre", "asr").values, asr) << what;
    // The double hands rows 0, 1 and 2 of en back as F0, N and har. Checking which row arrives at
    // which input therefore shows that the three outputs were not swapped.
    EXPECT_EQ(input("decoder_pre", "f0_pred").values, slice(en, 0, static_cast<std::size_t>(F))) << what;
    EXPECT_EQ(input("decoder_pre", "n_pred").values, slice(en, static_cast<std::size_t>(F), static_cast<std::size_t>(F))) << what;
    expectNear(input("decoder_pre", "ref").values, acoustic, what + " ref");
    // The decoder's hidden state has two steps per frame: 9 frames give [1, 512, 18].
    EXPECT_EQ(input("decoder_upsample", "x_pre").shape, (ml::Shape{1, 512, 2 * F})) << what;
    EXPECT_EQ(input("decoder_upsample", "har_source").values, slice(en, static_cast<std::size_t>(2 * F), static_cast<std::size_t>(F)))
        << what;
    expectNear(input("decoder_upsample", "ref").values, acoustic, what + " upsample ref");

    // 300 samples a frame, less the last 50.
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(300 * F - 50)) << what;
    // The double's waveform is the first asr row scaled by ref[0]. Reading the gain back from the
    // recorded input, not from the recomputed mix, lets the samples be compared exactly. The last
    // kept sample still belongs to frame F - 1, since 50 dropped samples are fewer than the 300 of
    // a frame.
    const float gain = input("decoder_upsample", "ref").values[0];
    EXPECT_EQ(samples[0], asr[0] * gain) << what;
    EXPECT_EQ(samples.back(), asr[static_cast<std::size_t>(F - 1)] * gain) << what;
    EXPECT_TRUE(logged("StyleTTS2 alignment: " + std::to_string(T) + " tokens \u2192 " + std::to_string(F) + " frames"))
        << what;
  }
}

TEST_F(StyleTTS2Pipeline, OutputsAreReadByCountAndName) {
  // Removes a value after the model has produced it while its name stays declared. That separates
  // a missing value from a wrong number of declared outputs, which is reported with other words.
  const auto erase = [](const char* name) {
    return [name](const ml::FeatureProvider&, Outputs& out) { out.erase(name); };
  };
  // Stages with several outputs are checked first for the declared count, then for each value.
  // Stages with a single output give the same "no output value" whether the value is missing or
  // nothing is declared.
  const struct {
    const char* stage;
    std::function<void(StyleTTS2Doubles&)> configure;
    const char* description;
  } cases[] = {
      {"bert", [](auto& d) { d.declared["bert"] = {"bert_dur"}; },
       "StyleTTS2 bert inference failed: expected 2 outputs, got 1"},
      {"duration", [](auto& d) { d.declared["duration_predictor"] = {"d", "duration_logits", "extra"}; },
       "StyleTTS2 duration_predictor inference failed: expected 2 outputs, got 3"},
      {"f0", [](auto& d) { d.declared["fused_f0n_har_source"] = {"F0", "N"}; },
       "StyleTTS2 fused_f0n_har_source inference failed: expected 3 outputs, got 2"},
      {"bert value", [&](auto& d) { d.edits["bert"] = erase("d_en"); },
       "StyleTTS2 bert inference failed: missing output value(s)"},
      {"duration value", [&](auto& d) { d.edits["duration_predictor"] = erase("d"); },
       "StyleTTS2 duration_predictor inference failed: missing output value(s)"},
      {"f0 value", [&](auto& d) { d.edits["fused_f0n_har_source"] = erase("har"); },
       "StyleTTS2 fused_f0n_har_source inference failed: missing output value(s)"},
      {"text encoder", [&](auto& d) { d.edits["text_encoder"] = erase("t_en"); },
       "StyleTTS2 text_encoder inference failed: no output value"},
      {"text encoder declares none", [](auto& d) { d.declared["text_encoder"] = {}; },
       "StyleTTS2 text_encoder inference failed: no output value"},
      {"ref", [&](auto& d) { d.edits["ref_encoder"] = erase("ref_s"); },
       "StyleTTS2 ref_encoder inference failed: no output value"},
      {"sampler", [&](auto& d) { d.edits["fused_diffusion_sampler"] = erase("s_pred"); },
       "StyleTTS2 fused_diffusion_sampler inference failed: no output value"},
      {"pre", [&](auto& d) { d.edits["decoder_pre"] = erase("x_pre"); },
       "StyleTTS2 decoder_pre inference failed: no output value"},
      {"upsample", [&](auto& d) { d.edits["decoder_upsample"] = erase("waveform"); },
       "StyleTTS2 decoder_upsample inference failed: no output value"},
  };
  for (const auto& c : cases) {
    const auto error = failure(c.configure);
    EXPECT_EQ(error.kind(), Kind::inferenceFailed) << c.stage;
    EXPECT_EQ(error.localizedDescription(), c.description) << c.stage;
  }

  // Multi-output stages take their outputs by ascending name, whatever the
  // names: here the projection sorts after the embedding.
  doubles_ = std::make_unique<StyleTTS2Doubles>();
  doubles_->declared["bert"] = {"a_embedding", "b_projection"};
  // The same arrays are added under the new names. The old ones stay in the result but are no
  // longer declared, so they must not be picked up.
  doubles_->edits["bert"] = [](const ml::FeatureProvider&, Outputs& out) {
    out.emplace("a_embedding", out.at("bert_dur"));
    out.emplace("b_projection", out.at("d_en"));
  };
  EXPECT_NO_THROW(run(5));
  // Two channels identify the projection; the embedding carries four values per token, so a swap
  // could not give this shape.
  EXPECT_EQ(input("duration_predictor", "d_en").shape, (ml::Shape{1, 2, 5}));
  EXPECT_EQ(StyleTTS2Synthesizer::sortedOutputNames(synthesizer().store()->bert()),
            (std::vector<std::string>{"a_embedding", "b_projection"}));
}

TEST_F(StyleTTS2Pipeline, OutputsThatBreakTheStageContractsAreRefused) {
  // Fills an array of the given shape with ones, so only the shape can cause the refusal. The
  // shape is captured by value because the returned function runs after this call has ended. A
  // zero dimension gives an empty array.
  const auto replace = [](const char* name, ml::Shape shape) {
    return [name, shape](const ml::FeatureProvider&, Outputs& out) {
      std::int64_t count = 1;
      for (const auto d : shape) count *= d;
      out.insert_or_assign(name, arrayOf(shape, std::vector<float>(static_cast<std::size_t>(count), 1.0f)));
    };
  };
  // Most sizes miss by little: 229 is 57 * 4 + 1, 255 and 257 surround 256, and 16 does not divide
  // by 5. An empty output is refused although 0 divides by 5. For x_pre, 5 tokens make 9 frames
  // and need 18 steps, and 17 steps hold 512 * 17 = 8704 values. The projection and the logits
  // report their full shape, the others their element count.
  const struct {
    const char* what;
    std::function<void(StyleTTS2Doubles&)> configure;
    std::int64_t tokens;
    const char* description;
  } cases[] = {
      {"projection at 57 for L 64", [&](auto& d) { d.edits["bert"] = replace("d_en", {1, 512, 57}); }, 60,
       "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 512, 57]"},
      {"projection of rank 2", [&](auto& d) { d.edits["bert"] = replace("d_en", {2, 57}); }, 5,
       "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [2, 57]"},
      {"text features", [&](auto& d) { d.edits["text_encoder"] = replace("t_en", {1, 16}); }, 5,
       "StyleTTS2 text_encoder tensor shape mismatch: expected [1, C, 5], got count=16"},
      {"no text features", [&](auto& d) { d.edits["text_encoder"] = replace("t_en", {1, 0}); }, 5,
       "StyleTTS2 text_encoder tensor shape mismatch: expected [1, C, 5], got count=0"},
      {"embedding", [&](auto& d) { d.edits["bert"] = replace("bert_dur", {1, 229}); }, 5,
       "StyleTTS2 bert tensor shape mismatch: expected [1, 57, D], got count=229"},
      {"reference style", [&](auto& d) { d.edits["ref_encoder"] = replace("ref_s", {1, 255}); }, 5,
       "StyleTTS2 ref_encoder tensor shape mismatch: expected [1, 256], got count=255"},
      {"predicted style", [&](auto& d) { d.edits["fused_diffusion_sampler"] = replace("s_pred", {1, 257}); }, 5,
       "StyleTTS2 fused_diffusion_sampler tensor shape mismatch: expected [1, 256], got count=257"},
      {"prosody", [&](auto& d) { d.edits["duration_predictor"] = replace("d", {1, 16}); }, 5,
       "StyleTTS2 duration_predictor tensor shape mismatch: expected [1, 5, C], got count=16"},
      {"logits of other tokens", [&](auto& d) { d.edits["duration_predictor"] = replace("duration_logits", {1, 4, 4}); }, 5,
       "StyleTTS2 duration_logits tensor shape mismatch: expected [1, 5, C], got [1, 4, 4]"},
      {"logits of rank 2", [&](auto& d) { d.edits["duration_predictor"] = replace("duration_logits", {5, 4}); }, 5,
       "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [5, 4]"},
      {"decoder hidden", [&](auto& d) { d.edits["decoder_pre"] = replace("x_pre", {1, 512, 17}); }, 5,
       "StyleTTS2 decoder_pre tensor shape mismatch: expected [1, 512, 18], got count=8704"},
  };
  for (const auto& c : cases) {
    // The token count matters: 60 tokens pad to 64, which is what makes a projection of length 57
    // wrong in the first case.
    const auto error = failure(c.configure, c.tokens);
    EXPECT_EQ(error.kind(), Kind::invalidTensorShape) << c.what;
    EXPECT_EQ(error.localizedDescription(), c.description) << c.what;
  }

  // Inputs refused before any stage runs.
  doubles_ = std::make_unique<StyleTTS2Doubles>();
  auto synth = synthesizer();
  // 239 is one value short of 80 * 3. An empty mel with 0 frames agrees with itself but is still
  // refused, and so is -2 frames, though 160 values would be right for 2.
  const struct {
    std::vector<std::int32_t> tokens;
    std::vector<float> mel;
    std::int64_t frames;
    const char* description;
  } inputs[] = {
      {{}, melOf(3), 3, "StyleTTS2 text_encoder tensor shape mismatch: expected [1, T] with T \u2265 1, got [1, 0]"},
      {idsOf(5), std::vector<float>(239, 0.0f), 3,
       "StyleTTS2 ref_encoder tensor shape mismatch: expected [1, 1, 80, 3], got count=239"},
      {idsOf(5), {}, 0, "StyleTTS2 ref_encoder tensor shape mismatch: expected [1, 1, 80, 0], got count=0"},
      {idsOf(5), melOf(2), -2, "StyleTTS2 ref_encoder tensor shape mismatch: expected [1, 1, 80, -2], got count=160"},
  };
  for (const auto& c : inputs) {
    try {
      synth.synthesize(c.tokens, c.mel, c.frames, 1, 0.3f, 0.7f);
      ADD_FAILURE() << c.description;
    } catch (const StyleTTS2Error& error) {
      EXPECT_EQ(error.localizedDescription(), c.description);
    }
  }
  // The doubles are new and shared by all the refused calls, so a single prediction in any of them
  // would show here.
  EXPECT_EQ(doubles_->predictions(), 0u);
}

TEST_F(StyleTTS2Pipeline, AlphaAndBetaChooseBetweenTheSampledAndTheReferenceStyle) {
  // At 1 or 0 one side of the mix vanishes and the other is multiplied by exactly 1, so the
  // results can be compared without a tolerance. Comparing mix with 1.0f is exact for the same
  // reason: it only takes these two literal values.
  for (const float mix : {1.0f, 0.0f}) {
    doubles_->clearCalls();
    run(5, 7, mix, mix);
    const auto reference = input("fused_diffusion_sampler", "features").values;
    const auto initial = input("fused_diffusion_sampler", "noise_init").values;
    std::vector<float> predicted(256);
    for (std::size_t i = 0; i < 256; ++i) predicted[i] = reference[i] + initial[i];
    const auto& chosen = mix == 1.0f ? predicted : reference;
    // The first half goes to both decoder stages, the second half to the duration and f0 stages.
    EXPECT_EQ(input("decoder_upsample", "ref").values, slice(chosen, 0, 128)) << mix;
    EXPECT_EQ(input("decoder_pre", "ref").values, slice(chosen, 0, 128)) << mix;
    EXPECT_EQ(input("duration_predictor", "s").values, slice(chosen, 128, 128)) << mix;
    EXPECT_EQ(input("fused_f0n_har_source", "s").values, slice(chosen, 128, 128)) << mix;
  }
}

TEST_F(StyleTTS2Pipeline, TheLastFiftySamplesAreDropped) {
  // Counts of 0 and 50 give no samples and no error, 51 keeps {1} and 52 keeps {1, 2}. The
  // waveform length is not checked against the frame count, or these short outputs would be
  // refused.
  for (const std::int64_t count : {0, 50, 51, 52}) {
    doubles_ = std::make_unique<StyleTTS2Doubles>();
    doubles_->edits["decoder_upsample"] = [count](const ml::FeatureProvider&, Outputs& out) {
      std::vector<float> values(static_cast<std::size_t>(count));
      for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
      out.insert_or_assign("waveform", arrayOf({1, count}, values));
    };
    const auto samples = run(5);
    std::vector<float> expected;
    // The 50 is added to i instead of taken from count, so a count of 0 simply ends the loop.
    for (std::int64_t i = 0; i + 50 < count; ++i) expected.push_back(static_cast<float>(i + 1));
    EXPECT_EQ(samples, expected) << count;
  }
}

TEST_F(StyleTTS2Pipeline, TheSeedFixesTheNoiseAndZeroStandsForItsReplacement) {
  // One synthesizer is used for all seeds, which shows that each call starts its noise anew and
  // carries nothing over from the call before.
  auto synth = synthesizer();
  // Returns the samples together with the sampler's auxiliary noise. The recorded calls are
  // cleared first because input() reads the oldest one.
  const auto once = [&](std::uint64_t seed) {
    doubles_->clearCalls();
    const auto samples = synth.synthesize(idsOf(5), melOf(3), 3, seed, 0.3f, 0.7f);
    return std::make_pair(samples, input("fused_diffusion_sampler", "noises_aux").values);
  };
  const auto first = once(9);
  EXPECT_EQ(once(9), first);
  // Only the samples are compared: the noise has to reach the audio through the mixed style, not
  // just the sampler's input.
  EXPECT_NE(once(10).first, first.first);
  // Seed 0 gives the same noise and samples as this constant, so the two cannot be told apart by
  // their output. The next check rules out that 0 is treated as 1.
  EXPECT_EQ(once(0), once(0xdeadbeefcafebabeull));
  EXPECT_NE(once(0).first, once(1).first);
}

TEST_F(StyleTTS2Pipeline, PredictionErrorsNameTheirStage) {
  for (const char* stage : {"text_encoder", "bert", "ref_encoder", "fused_diffusion_sampler", "duration_predictor",
                            "fused_f0n_har_source", "decoder_pre", "decoder_upsample"}) {
    const auto error = failure([stage](auto& d) { d.failing.insert(stage); });
    EXPECT_EQ(error.kind(), Kind::inferenceFailed) << stage;
    // The stage name and the model's own error text are kept apart, in message() and underlying().
    EXPECT_EQ(error.message(), stage);
    EXPECT_EQ(error.underlying(), std::string(stage) + " exploded");
  }
  // A model the store does not hold.
  StyleTTS2Synthesizer unloaded(std::make_shared<StyleTTS2ModelStore>(root_, ComputeUnits::cpuOnly, doubles_->loader()));
  try {
    // The inputs are valid, so the refusal comes from the store, on which loadIfNeeded() was never
    // called.
    unloaded.synthesize(idsOf(5), melOf(3), 3, 1, 0.3f, 0.7f);
    ADD_FAILURE() << "no error";
  } catch (const StyleTTS2Error& error) {
    EXPECT_EQ(error.kind(), Kind::notInitialized);
  }
}

}  // namespace
}  // namespace dezerezizi::testing::pipeline
