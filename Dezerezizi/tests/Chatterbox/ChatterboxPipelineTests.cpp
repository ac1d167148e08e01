// Both synthesis pipelines on function models: what each stage is fed,
// the limits, the sampler rules, the draw order and the audio's onset.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoSynthesizer.h"
#include "Dezerezizi/Chatterbox/ChatterboxSynthesizer.h"
#include "Dezerezizi/tests/Chatterbox/ChatterboxEngineDoubles.h"
#include "Dezerezizi/tests/Chatterbox/ChatterboxTestFiles.h"

namespace dezerezizi {
namespace {

using namespace chatterboxtest;
using Kind = ChatterboxError::Kind;

constexpr int stop = ChatterboxConstants::stopSpeechToken;

// A real synthesizer with a scripted voice, tables and tokenizer around function models that
// record what they are given. A test sets doubles.script, calls run and reads doubles.recording.
struct Multilingual {
  // Members are initialised in the order of their declaration, so files and doubles have to stay
  // above synthesizer. doubles reads the row count from voice before synthesizer moves the voice
  // away, and the tokenizer file needs the folder that files provides.
  explicit Multilingual(ChatterboxTables::Voice voice = scriptedVoice(1024))
      : doubles(multilingualSizes(), static_cast<int>(voice.condEmb.rows)),
        synthesizer{ChatterboxModels{doubles.prefill(), doubles.decode(), doubles.flow(), doubles.vocoder(),
                                     std::make_shared<ChatterboxTokenizer>(files.write(
                                         "tokenizer.json", testing::tokenizerJson(testing::scalarGraphemeTokenizer()).dump())),
                                     scriptedMultilingualTables(),
                                     std::make_shared<ChatterboxTables::Voice>(std::move(voice)), files.path()}} {}
  // Neutral sampling: the scripted peak always wins.
  ChatterboxSynthesizer::Output run(std::string_view text = "a", std::string_view language = "en",
                                    std::uint64_t seed = 7) const {
    return synthesizer.synthesize(text, language, seed, 0.5f, 1.0f, 1.0f, 0.0f, 1.0f);
  }
  int rows() const { return static_cast<int>(synthesizer.models.voice->condEmb.rows); }
  // Text ids with the start and end ids.
  int textIds(std::string_view text) const {
    // The text "a" counts 5 ids: the language tag, the letter, the full stop that the preparation
    // adds, and the start and end ids.
    return static_cast<int>(synthesizer.models.tokenizer->encode(ChatterboxTokenizer::prepareText(text), "en").size() +
                            2);
  }

  TempFiles files;
  EngineDoubles doubles;
  ChatterboxSynthesizer synthesizer;
};

// Counterpart for the nano pipeline. The capacity goes both to the doubles and to the models, so
// that tensor sizes and limits agree, and the voice is 768 columns wide instead of 1024.
struct Nano {
  explicit Nano(ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard,
                ChatterboxTables::Voice voice = scriptedVoice(768))
      : doubles(nanoSizes(capacity), static_cast<int>(voice.condEmb.rows)),
        synthesizer{ChatterboxNanoModels{doubles.prefill(), doubles.decode(), doubles.flow(), doubles.vocoder(),
                                         capacity, nanoTokenizer(files), scriptedNanoTables(300),
                                         std::make_shared<ChatterboxTables::Voice>(std::move(voice)), files.path()}} {}
  static std::shared_ptr<ChatterboxNanoTokenizer> nanoTokenizer(const TempFiles& files) {
    testing::writeNanoTokenizerFiles(testing::generatedByteLevelBpe(0), files.path());
    return std::make_shared<ChatterboxNanoTokenizer>(files.path() / "vocab.json", files.path() / "merges.txt",
                                                     files.path() / "added_tokens.json");
  }
  ChatterboxSynthesizer::Output run(std::string_view text = "Hi.", std::uint64_t seed = 7) const {
    return synthesizer.synthesize(text, 0, seed, 1.0f, 1.0f, 1.0f);
  }

  TempFiles files;
  EngineDoubles doubles;
  ChatterboxNanoSynthesizer synthesizer;
};

// The synthesis error of `step`, checked for its kind.
ChatterboxError errorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const ChatterboxError& error) {
    return error;
  }
  // FAIL() cannot be used in a function that returns a value. ADD_FAILURE records the failure and
  // goes on, and the dummy error below gives the caller something to compare.
  ADD_FAILURE() << "no ChatterboxError";
  return ChatterboxError::processingFailed("none");
}

// Speech tokens read back from the doubles' audio, one per two frames.
std::vector<int> tokensFromAudio(const std::vector<float>& samples) {
  // The first token's last sample is where the fade-in reaches 1.
  std::vector<int> tokens;
  // A token covers 960 samples. In the first one, samples 0 to 479 are silent and the fade reaches
  // factor 1 at sample 959; lround takes up the float error left by the cosine.
  if (samples.size() >= 960) tokens.push_back(static_cast<int>(std::lround(samples[959])));
  // Starts at sample 1200, which is 240 samples into the second token, and moves on by one token.
  // Fewer than 960 samples give an empty list.
  for (std::size_t at = 2 * 480 + 240; at < samples.size(); at += 960) tokens.push_back(static_cast<int>(samples[at]));
  return tokens;
}

TEST(ChatterboxPipeline, FeedsEachStageWhatThePipelineBuilt) {
  Multilingual engine;
  engine.doubles.script->tokens = {100, 200, stop};
  const auto output = engine.run();
  const Recording& r = *engine.doubles.recording;
  const int rows = engine.rows();
  const int T = engine.textIds("a");
  const int L = rows + T + 2;
  EXPECT_EQ(r.inputLen, L);
  constexpr std::size_t H = 1024;
  const auto at = [&](int batch, int position, std::size_t column) {
    return r.prefillEmbeds[(static_cast<std::size_t>(batch) * 256 + position) * H + column];
  };
  for (int b = 0; b < 2; ++b) {
    // The scripted voice holds minus the row number counted from 1, so these two values show the
    // first and last conditioning rows in place, the same in both batch rows.
    EXPECT_EQ(at(b, 0, 0), -1.0f);
    EXPECT_EQ(at(b, rows - 1, H - 1), -static_cast<float>(rows));
    // Row 0: text + position (255 first); row 1: position alone.
    EXPECT_EQ(at(b, rows, 0), b == 0 ? 255.0f + 1000.0f : 1000.0f);
    EXPECT_EQ(at(b, rows + T - 1, H - 1), b == 0 ? 0.0f + 1000.0f + T - 1 : 1000.0f + T - 1);
    // Both start rows carry id 6561 at speech position 0, which the scripted tables encode as
    // 20000.
    EXPECT_EQ(at(b, rows + T, 0), 6561.0f + 20000.0f);
    EXPECT_EQ(at(b, rows + T + 1, H - 1), 6561.0f + 20000.0f);
    EXPECT_EQ(at(b, L, 0), 0.0f);
  }
  // Three draws but two decode calls: the first token comes from the prefill logits, and the stop
  // is not fed back.
  ASSERT_EQ(r.curLens, (std::vector<std::int32_t>{L, L + 1}));
  for (int b = 0; b < 2; ++b) {
    EXPECT_EQ(r.stepEmbeds[0][b * H], 100.0f + 20001.0f);
    EXPECT_EQ(r.stepEmbeds[1][b * H + H - 1], 200.0f + 20002.0f);
  }
  EXPECT_EQ(output.decodeSteps, 3);
  EXPECT_EQ(output.speechTokenCount, 2);
  EXPECT_EQ(std::vector<std::int32_t>(r.flowTokens.begin(), r.flowTokens.begin() + 6),
            (std::vector<std::int32_t>{10, 20, 30, 100, 200, 0}));
  EXPECT_EQ(r.tokenLen, 5);
  EXPECT_EQ(r.promptLen, 3);
  // The vocoder gets the generated frames moved to the start.
  EXPECT_EQ(r.vocoderMel[0], 100.0f);
  // A token spans two mel frames: frames 0 and 1 belong to 100, frames 2 and 3 to 200, and the six
  // prompt frames are gone.
  EXPECT_EQ(r.vocoderMel[3], 200.0f);
  EXPECT_EQ(r.vocoderMel[4], 0.0f);
  ASSERT_EQ(output.samples.size(), 4u * 480);
  EXPECT_EQ(tokensFromAudio(output.samples), (std::vector<int>{100, 200}));
}

TEST(ChatterboxPipeline, LanguageIsMatchedLowerCasedBeforeAnyPrediction) {
  Multilingual engine;
  engine.doubles.script->tokens = {100, stop};
  EXPECT_NO_THROW(engine.run("a", "EN"));
  // Cleared so that a 0 at the end proves that the refused call did not reach the prefill.
  engine.doubles.recording->inputLen = 0;
  const auto error = errorOf([&] { engine.run("a", "zh"); });
  EXPECT_EQ(error.kind(), Kind::unsupportedLanguage);
  EXPECT_EQ(error.message(), "zh");
  EXPECT_EQ(engine.doubles.recording->inputLen, 0);
}

TEST(ChatterboxPipeline, TextFillsThePrefillWindowExactly) {
  Multilingual engine;
  const int rows = engine.rows();
  // The 256 positions minus the two start rows and the conditioning. With 4 conditioning rows that
  // is 250 ids, or 246 letters once the tag, the full stop and the start and end ids are taken
  // off.
  const int fits = 254 - rows;
  // Each letter is one id: the language tag, the letters, ".", then 255 and 0.
  const std::string exact(static_cast<std::size_t>(fits - 4), 'a');
  ASSERT_EQ(engine.textIds(exact), fits);
  engine.doubles.script->tokens = {100, stop};
  EXPECT_NO_THROW(engine.run(exact));
  EXPECT_EQ(engine.doubles.recording->inputLen, 256);
  engine.doubles.recording->inputLen = 0;
  const auto error = errorOf([&] { engine.run(exact + "a"); });
  EXPECT_EQ(error.kind(), Kind::textTooLong);
  EXPECT_EQ(error.tokens(), 255 - rows);
  EXPECT_EQ(error.max(), 254 - rows);
  EXPECT_EQ(engine.doubles.recording->inputLen, 0);
}

TEST(ChatterboxPipeline, StopAsFirstTokenGivesNoSpeech) {
  Multilingual engine;
  engine.doubles.script->tokens = {stop};
  const auto error = errorOf([&] { engine.run(); });
  EXPECT_EQ(error.message(), "no speech tokens generated");
}

TEST(ChatterboxPipeline, IdsOutsideTheSpeechRangeAreFedBackButNeverReachTheFlow) {
  Multilingual engine;
  engine.doubles.script->tokens = {6561, 7000, 8193, 100, 6563, stop};
  const auto output = engine.run();
  const Recording& r = *engine.doubles.recording;
  ASSERT_EQ(r.stepEmbeds.size(), 5u);
  // Positions count the tokens fed back, speech or not: the first gets 20001 and the third, 8193,
  // gets 20003.
  EXPECT_EQ(r.stepEmbeds[0][0], 6561.0f + 20001.0f);
  EXPECT_EQ(r.stepEmbeds[2][0], 8193.0f + 20003.0f);
  EXPECT_EQ(output.speechTokenCount, 1);
  // The dropped ids leave no gap: 100 follows the three prompt tokens directly, and the zero
  // padding starts right after it.
  EXPECT_EQ(r.flowTokens[3], 100);
  EXPECT_EQ(r.flowTokens[4], 0);
  EXPECT_EQ(output.decodeSteps, 6);
}

TEST(ChatterboxPipeline, TheTokenLimitEndsGenerationWithoutSamplingTheLastOutputs) {
  Multilingual engine;
  const int L = engine.rows() + engine.textIds("a") + 2;
  // Generation is bound by the room left in the context and by a ceiling of 1000. For "a" with 4
  // conditioning rows L is 4 + 5 + 2 = 11, so 1000 is smaller than 1012 and applies.
  const int M = std::min(1023 - L, 1000);
  auto& tokens = engine.doubles.script->tokens;
  // Two speech tokens, then the loop fills up to M with ids from 6565 on, which are neither speech
  // nor the stop. So neither a stop nor the flow limit can end the run before M.
  tokens = {100, 101};
  while (static_cast<int>(tokens.size()) < M) tokens.push_back(6563 + static_cast<int>(tokens.size()) % 1000);
  tokens.push_back(102);  // what the M-th call would give: not sampled
  const auto output = engine.run();
  EXPECT_EQ(output.decodeSteps, M);
  EXPECT_EQ(output.speechTokenCount, 2);
  // The M-th token is still fed back, so here there are as many decode calls as draws.
  EXPECT_EQ(engine.doubles.recording->curLens.size(), static_cast<std::size_t>(M));
  EXPECT_EQ(engine.doubles.recording->curLens.back(), L + M - 1);
}

TEST(ChatterboxPipeline, PromptAndSpeechTokensFillTheFlowBucket) {
  for (const int speech : {3, 4}) {
    // 497 prompt tokens leave 3 of the 500 places in the flow. Three speech tokens just fit; with
    // four the run is refused.
    Multilingual engine(scriptedVoice(1024, 4, 497));
    engine.doubles.script->tokens = {1, 2, 3, 4};
    engine.doubles.script->tokens.resize(static_cast<std::size_t>(speech));
    engine.doubles.script->tokens.push_back(stop);
    if (speech == 3) {
      EXPECT_EQ(engine.run().speechTokenCount, 3);
    } else {
      const auto error = errorOf([&] { engine.run(); });
      EXPECT_EQ(error.kind(), Kind::generationTooLong);
      EXPECT_EQ(error.tokens(), 4);
      EXPECT_EQ(error.max(), 3);
    }
  }
}

TEST(ChatterboxPipeline, DrawsComeInTheirOrderFromOneGenerator) {
  Multilingual engine;
  engine.doubles.script->tokens = {100, 200, stop};
  engine.run("a", "en", 42);
  const Recording& r = *engine.doubles.recording;
  SplitMix64 rng(42);
  // One draw per sampled token, the stop included.
  for (int token = 0; token < 3; ++token) rng.next();
  // Three prompt and two speech tokens. The latent noise covers 2 * 5 = 10 frames in each of the
  // 80 rows; the padding stays zero and takes nothing from the generator, or all later values
  // would shift.
  const int N = 5;
  for (int b = 0; b < 80; ++b) {
    for (int f = 0; f < 1000; ++f) {
      const float expected = f < 2 * N ? ChatterboxSynthesizer::gaussian(rng) : 0.0f;
      ASSERT_EQ(r.z[static_cast<std::size_t>(b) * 1000 + f], expected) << b << " " << f;
    }
  }
  EXPECT_EQ(r.phases[0], 0.0f);
  for (int i = 1; i < 9; ++i) {
    // Maps [0, 1) to [-pi, pi), so 0.5 becomes 0. The first phase is fixed at 0 and takes no draw.
    // The arithmetic stays in float because the comparison is exact.
    const float u = static_cast<float>(rng.nextUniform());
    EXPECT_EQ(r.phases[i], (u + u) * 3.1415925f - 3.1415925f);
  }
  ASSERT_EQ(r.noise.size(), 9u * 480000);
  // The noise is drawn last, so a draw added or dropped in an earlier stage would already show in
  // these first values.
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(r.noise[i], ChatterboxSynthesizer::gaussian(rng)) << i;
}

TEST(ChatterboxPipeline, TheSameSeedGivesTheSameSamples) {
  Multilingual engine;
  engine.doubles.script->tokens = {100, 200, 300, stop};
  const auto first = engine.run("a", "en", 9);
  const auto noise = engine.doubles.recording->noise;
  const auto second = engine.run("a", "en", 9);
  EXPECT_EQ(first.samples, second.samples);
  EXPECT_EQ(noise, engine.doubles.recording->noise);
  // The samples are not compared for the new seed: the scripted peak wins whatever the seed is, so
  // the noise is what shows the change.
  engine.run("a", "en", 10);
  EXPECT_NE(noise, engine.doubles.recording->noise);
}

TEST(ChatterboxPipeline, UncheckedTensorsAreRefusedByName) {
  struct Case {
    std::function<void(Script&)> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](Script& s) { s.dropOutputs = {"prefill.kv_v"}; }, "prefill outputs missing"},
      {[](Script& s) { s.dropOutputs = {"prefill.align_attn"}; }, "prefill outputs missing"},
      {[](Script& s) { s.dropOutputs = {"decode.align_attn"}; }, "decode outputs missing"},
      {[](Script& s) { s.dropOutputs = {"flow.mel"}; }, "flow output missing"},
      {[](Script& s) { s.dropOutputs = {"vocoder.audio"}; }, "vocoder output missing"},
      {[](Script& s) { s.kvValues = 1000; }, "prefill output kv_k holds 1000 values, expected 62914560"},
      {[](Script& s) { s.alignValues = 100; }, "prefill output align_attn holds 100 values, expected 6144"},
      {[](Script& s) { s.logitValues = 100; }, "prefill output logits holds 200 values, expected 16388"},
  };
  for (const Case& c : cases) {
    Multilingual engine;
    // Two tokens before the stop take an undamaged run through decode, flow and vocoder, so a
    // missing output has a stage that asks for it.
    engine.doubles.script->tokens = {100, 200, stop};
    c.damage(*engine.doubles.script);
    const auto error = errorOf([&] { engine.run(); });
    EXPECT_EQ(error.message(), c.message);
  }
}

TEST(ChatterboxSampling, RulesOfTheMultilingualSampler) {
  // The logits come by value because sampleToken changes the vector it is given. With an empty
  // history and a penalty of 1 the repetition rule stays out of play.
  const auto draw = [](std::vector<float> logits, std::uint64_t seed, float temperature, float minP, float topP) {
    SplitMix64 rng(seed);
    return ChatterboxSynthesizer::sampleToken(logits, {}, rng, temperature, 1.0f, minP, topP);
  };
  // A seed whose first draw lies below 0.5 and one above.
  std::uint64_t low = 0, high = 0;
  // 0 stands for "not found yet", which is why the search starts at seed 1. The conditional picks
  // the variable to assign; a later seed may overwrite one already found, which still meets the
  // condition.
  for (std::uint64_t s = 1; !low || !high; ++s) (SplitMix64(s).nextUniform() < 0.5 ? low : high) = s;
  // Temperature 0 scales by 10^6: a 10^-5 lead becomes certain.
  EXPECT_EQ(draw({0.0f, 1e-5f}, low, 1.0f, 0.0f, 1.0f), 0);
  // The low draw picks token 0 when the odds are even. Scaled, the lead is 1e-5 * 10^6 = 10, which
  // leaves token 0 about one chance in 22000.
  EXPECT_EQ(draw({0.0f, 1e-5f}, low, 0.0f, 0.0f, 1.0f), 1);
  EXPECT_EQ(draw({0.0f, 1e-5f}, low, -2.0f, 0.0f, 1.0f), 1);
  // Top-p over ties keeps them in index order.
  for (std::uint64_t seed = 1; seed < 40; ++seed) EXPECT_LE(draw({1, 1, 1, 1}, seed, 1.0f, 0.0f, 0.5f), 1);
  // The four ties have 0.25 each, so tokens 0 and 1 reach 0.5 and then share the range evenly; a
  // draw above 0.5 gives 1.
  EXPECT_EQ(draw({1, 1, 1, 1}, high, 1.0f, 0.0f, 0.5f), 1);
  // Min-p removes what is below its share of the peak; 0 and top-p 1 are off.
  EXPECT_EQ(draw({2.0f, 0.0f, 0.0f}, high, 1.0f, 0.5f, 1.0f), 0);
  EXPECT_NE(draw({2.0f, 0.0f, 0.0f}, SplitMix64(high).state, 1.0f, 0.0f, 1.0f), -1);
  std::set<int> seen;
  for (std::uint64_t seed = 1; seed < 200; ++seed) seen.insert(draw({2.0f, 0.0f, 0.0f}, seed, 1.0f, 0.0f, 1.0f));
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2}));
  // cfgWeight 0 leaves the conditional row.
  std::vector<float> guided(3);
  ChatterboxSynthesizer::guide(std::vector<float>{1, 2, 3, 9, 9, 9}, 0.0f, guided);
  EXPECT_EQ(guided, (std::vector<float>{1, 2, 3}));
  // The first three values are the conditional row, the rest the unconditional one, and the result
  // is c + w * (c - u): 1 + 0.5 * (1 - 0) = 1.5 and 3 + 0.5 * (3 - 4) = 2.5.
  ChatterboxSynthesizer::guide(std::vector<float>{1, 2, 3, 0, 1, 4}, 0.5f, guided);
  EXPECT_EQ(guided, (std::vector<float>{1.5f, 2.5f, 2.5f}));
}

TEST(ChatterboxSampling, RepetitionPenaltyDividesPositiveAndMultipliesNegativeLogitsOnce) {
  // With penalty 4, token 0 (logit 2 → 0.5) falls below token 1 (1); the
  // second history entry of 0 changes nothing more.
  std::vector<float> logits{2.0f, 1.0f};
  SplitMix64 rng(3);
  const std::vector<int> history{0, 0};
  std::vector<float> copy = logits;
  ChatterboxSynthesizer::sampleToken(copy, history, rng, 1.0f, 4.0f, 0.0f, 1.0f);
  EXPECT_EQ(copy, (std::vector<float>{0.5f, 1.0f}));
  // Dividing -2 by 4 would give -0.5 and make the repeated token more likely, so a negative logit
  // is multiplied instead.
  copy = {-2.0f, 1.0f};
  ChatterboxSynthesizer::sampleToken(copy, history, rng, 1.0f, 4.0f, 0.0f, 1.0f);
  EXPECT_EQ(copy[0], -8.0f);
}

TEST(ChatterboxAudio, OnsetIsSilencedThenFadedIn) {
  struct Case {
    std::size_t length;
    std::size_t frames;
  };
  // The cases are shorter than the silence, ending inside the fade, cut from 2000 to 2 * 480 = 960
  // samples, and long enough to go on beyond the fade.
  for (const Case c : {Case{300, 4}, Case{700, 4}, Case{2000, 2}, Case{1920, 4}}) {
    std::vector<float> audio(c.length, 1.0f);
    ChatterboxSynthesizer::shapeOnset(audio, c.frames);
    const std::size_t n = std::min(c.length, 480 * c.frames);
    ASSERT_EQ(audio.size(), n);
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 480); ++i) ASSERT_EQ(audio[i], 0.0f);
    for (std::size_t i = 480; i < std::min<std::size_t>(n, 960); ++i) {
      const float i0 = static_cast<float>(i - 480);
      // Runs from 0 at i0 = 0 to 1 at i0 = 479. The order of the float operations matters because
      // the comparison is exact.
      ASSERT_EQ(audio[i], (std::cos(i0 * 3.1415925f / -479.0f + 3.1415925f) + 1.0f) * 0.5f) << i;
    }
    if (n > 960) {
      EXPECT_EQ(audio[960], 1.0f);
      EXPECT_EQ(audio[n - 1], 1.0f);
    }
  }
}

TEST(ChatterboxNanoPipeline, SilenceTokensCloseEveryUtterance) {
  Nano engine;
  engine.doubles.script->tokens = {100, 200, stop};
  const auto output = engine.run();
  const Recording& r = *engine.doubles.recording;
  EXPECT_EQ(output.speechTokenCount, 5);
  EXPECT_EQ(output.samples.size(), 2u * 960 + 2880);
  EXPECT_EQ(tokensFromAudio(output.samples), (std::vector<int>{100, 200, 4299, 4299, 4299}));
  EXPECT_EQ(std::vector<std::int32_t>(r.flowTokens.begin(), r.flowTokens.begin() + 9),
            (std::vector<std::int32_t>{10, 20, 30, 100, 200, 4299, 4299, 4299, 0}));
  // Prefill: conditioning, the text rows, then the start row once.
  const int rows = 4;
  const int T = r.inputLen - rows - 1;
  EXPECT_EQ(r.prefillEmbeds[0], -1.0f);
  // No position is added in this pipeline: the start row is a bare 6561 and the first step a bare
  // 100, where the multilingual one gives 26561 and 20101.
  EXPECT_EQ(r.prefillEmbeds[static_cast<std::size_t>(rows + T) * 768], 6561.0f);
  EXPECT_EQ(r.prefillEmbeds[static_cast<std::size_t>(rows + T + 1) * 768], 0.0f);
  EXPECT_EQ(r.prefillEmbeds[static_cast<std::size_t>(rows) * 768], static_cast<float>('H'));
  EXPECT_EQ(r.stepEmbeds[0][0], 100.0f);
  EXPECT_EQ(r.curLens, (std::vector<std::int32_t>{r.inputLen, r.inputLen + 1}));
  EXPECT_EQ(r.noise.size(), 9u * 480000);
}

TEST(ChatterboxNanoPipeline, ExtendedCapacityDoublesFlowVocoderAndNoise) {
  Nano engine(ChatterboxNanoOutputCapacity::extended);
  engine.doubles.script->tokens = {100, stop};
  engine.run();
  const Recording& r = *engine.doubles.recording;
  // The 1000 flow tokens make 2000 mel frames, and at 480 samples a frame the noise needs 960000
  // columns.
  EXPECT_EQ(r.flowTokens.size(), 1000u);
  EXPECT_EQ(r.z.size(), 80u * 2000);
  EXPECT_EQ(r.vocoderMel.size(), 80u * 2000);
  EXPECT_EQ(r.noise.size(), 9u * 960000);
}

TEST(ChatterboxNanoPipeline, AZeroBudgetThrowsOnTheFirstSpeechToken) {
  // 500 - 497 leaves 3 places, and the silence tokens take them all. The first speech token is
  // refused before it is fed back, so no decode call is recorded.
  Nano engine(ChatterboxNanoOutputCapacity::standard, scriptedVoice(768, 4, 497));
  engine.doubles.script->tokens = {100, 200, stop};
  const auto error = errorOf([&] { engine.run(); });
  EXPECT_EQ(error.kind(), Kind::generationTooLong);
  EXPECT_EQ(error.tokens(), 1);
  EXPECT_EQ(error.max(), 0);
  EXPECT_TRUE(engine.doubles.recording->curLens.empty());
}

TEST(ChatterboxNanoPipeline, TheTokenLimitEndsNormallyWithTheSilenceAppended) {
  Nano engine;
  auto& tokens = engine.doubles.script->tokens;
  tokens = {100, 101, 102};
  // The fill id 6561 is neither speech nor the stop, so it does not end the run and uses up none
  // of the flow budget.
  tokens.resize(1000, 6561);
  const auto output = engine.run();
  const int L = engine.doubles.recording->inputLen;
  EXPECT_EQ(output.decodeSteps, std::min(1535 - L, 1000));
  EXPECT_EQ(output.speechTokenCount, 6);
  EXPECT_EQ(tokensFromAudio(output.samples), (std::vector<int>{100, 101, 102, 4299, 4299, 4299}));
}

TEST(ChatterboxNanoPipeline, LogitsBeyondTheSpeechTableAreRefused) {
  Nano engine;
  engine.doubles.script->tokens = {100, stop};
  // A drawn id selects a row of the speech embeddings. With 7000 logits an id of 6563 or more
  // could be drawn and would have no row, so the run is refused.
  engine.doubles.script->logitValues = 7000;
  EXPECT_EQ(errorOf([&] { engine.run(); }).message(),
            "prefill output logits holds 7000 values, more than the 6563 speech embeddings");
  engine.doubles.script->logitValues = 0;
  EXPECT_EQ(errorOf([&] { engine.run(); }).message(), "prefill output logits holds 0 values, expected 1");
}

TEST(ChatterboxNanoSampling, RulesOfTheTopKSampler) {
  // Collects the tokens that 299 seeds reach, so the set shows what the filters leave. A new copy
  // is needed per draw because the sampler edits the logits in place.
  const auto draws = [](std::vector<float> logits, int topK, float temperature, float topP,
                        std::vector<int> history = {}, float penalty = 1.0f) {
    std::set<int> seen;
    for (std::uint64_t seed = 1; seed < 300; ++seed) {
      SplitMix64 rng(seed);
      std::vector<float> copy = logits;
      seen.insert(ChatterboxNanoSynthesizer::sampleToken(copy, history, rng, topK, temperature, topP, penalty));
    }
    return seen;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Ties with the k-th largest stay.
  EXPECT_EQ(draws({3, 2, 2, 1}, 2, 1.0f, 1.0f), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(draws({3, 2, 2, 1}, 1, 1.0f, 1.0f), (std::set<int>{0}));
  // k ≤ 0 or k ≥ the count switches top-k off.
  for (const int k : {0, -1, 4, 9}) EXPECT_EQ(draws({3, 2, 2, 1}, k, 1.0f, 1.0f), (std::set<int>{0, 1, 2, 3})) << k;
  // Temperature ≤ 0 leaves the logits as they are.
  for (std::uint64_t seed = 1; seed < 50; ++seed) {
    // With the same seed, temperatures 0 and 1 must agree. The multilingual sampler differs here:
    // it turns 0 into a nearly certain choice of the peak.
    std::vector<float> a{0.0f, 1e-5f}, b{0.0f, 1e-5f};
    SplitMix64 r1(seed), r2(seed);
    EXPECT_EQ(ChatterboxNanoSynthesizer::sampleToken(a, {}, r1, 0, 0.0f, 1.0f, 1.0f),
              ChatterboxNanoSynthesizer::sampleToken(b, {}, r2, 0, 1.0f, 1.0f, 1.0f));
  }
  // Top-p works through −∞ and keeps the index that reaches it.
  EXPECT_EQ(draws({2, 1, -inf, 0}, 0, 1.0f, 0.5f), (std::set<int>{0}));
  // The probabilities are about 0.67, 0.24, 0 and 0.09. Token 0 alone reaches 0.5, while 0.9 needs
  // tokens 0 and 1 together, at 0.91.
  EXPECT_EQ(draws({2, 1, -inf, 0}, 0, 1.0f, 0.9f), (std::set<int>{0, 1}));
  EXPECT_FALSE(draws({2, 1, -inf, 0}, 0, 1.0f, 1.0f).contains(2));
  // The penalty skips −∞ logits and changes each id once.
  std::vector<float> logits{2.0f, -2.0f, -inf};
  SplitMix64 rng(1);
  // With penalty 2 the first logit becomes 2 / 2 = 1, once in spite of two entries for 0, and the
  // second -2 * 2 = -4.
  ChatterboxNanoSynthesizer::sampleToken(logits, std::vector<int>{0, 1, 2, 0}, rng, 0, 1.0f, 1.0f, 2.0f);
  EXPECT_EQ(logits, (std::vector<float>{1.0f, -4.0f, -inf}));
}

}  // namespace
}  // namespace dezerezizi

namespace dezerezizi {
namespace {

TEST(ChatterboxNoise, GaussiansFollowTheBoxMullerFormulaInDoublePrecision) {
  // Two generators with the same seed stay in step: a Gaussian takes two uniform draws, the first
  // for the radius and the second for the angle.
  SplitMix64 ours(11), reference(11);
  double worst = 0;
  for (int i = 0; i < 200000; ++i) {
    const float value = ChatterboxSynthesizer::gaussian(ours);
    const double u1 = reference.nextUniform();
    const double u2 = reference.nextUniform();
    const double exact = std::cos(2.0 * M_PI * u2) * std::sqrt(-2.0 * std::log(std::max(u1, 1e-12)));
    // A relative error, but with a divisor of at least 1e-3, so that results close to 0 do not
    // blow it up.
    worst = std::max(worst, std::abs(static_cast<double>(value) - exact) / std::max(std::abs(exact), 1e-3));
  }
  // Within the float rounding of the double result.
  EXPECT_LT(worst, 1.2e-7);
  // A first draw of 0 is held at 1e-12.
  SplitMix64 zero(0 - 0x9E3779B97F4A7C15ull);  // its next draw mixes 0 into 0
  // The copy is advanced in place of zero, which must still stand before its 0 draw when gaussian
  // uses it below.
  SplitMix64 replica = zero;
  ASSERT_EQ(replica.next(), 0u);
  const double u2 = replica.nextUniform();
  EXPECT_FLOAT_EQ(ChatterboxSynthesizer::gaussian(zero),
                  static_cast<float>(std::cos(2.0 * M_PI * u2) * std::sqrt(-2.0 * std::log(1e-12))));
}

}  // namespace
}  // namespace dezerezizi
