// The NeuTts synthesizer on function models: the seeded top-k sampler, the
// stop token's bar, the decode positions, the key/value transfer, the
// codec's cap and every missing-output error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Dezerezizi/NeuTts/NeuTtsSynthesizer.h"
#include "Dezerezizi/tests/NeuTts/NeuTtsEngineDoubles.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/ml/Errors/ModelError.h"

namespace dezerezizi {
namespace {

namespace ml = platform::ml;
namespace C = NeuTtsConstants;
namespace nt = neuttstest;
using Synthesizer = NeuTtsSynthesizer;

std::int64_t drawWith(std::vector<float> logits, int k, std::optional<std::int64_t> excluded, std::uint64_t seed,
                      float temperature) {
  // A new generator for each call, so a seed stands for one fixed draw whatever was drawn before.
  SplitMix64 random(seed);
  return Synthesizer::sampleTopK(logits, k, excluded, random, temperature);
}

TEST(NeuTtsSampler, TopKOneTakesTheFirstLargestLogitThatIsNotExcluded) {
  const std::vector<float> logits = {1, 5, 3, 5, 2};
  struct Case {
    std::optional<std::int64_t> excluded;
    std::int64_t id;
  };
  // Ids 1 and 3 tie at 5. The lower id wins unless it is excluded, in which case 3 does.
  // Exclusions outside the logits, -1 and 99, change nothing.
  for (const Case& c : {Case{std::nullopt, 1}, Case{1, 3}, Case{3, 1}, Case{-1, 1}, Case{99, 1}}) {
    // With a single slot there is nothing to choose between, so neither the temperature nor the
    // seed may affect the result, not even at zero.
    for (const float temperature : {0.0f, 1e-7f, 0.5f, 1.0f, 1000.0f}) {
      for (const std::uint64_t seed : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull}) {
        EXPECT_EQ(drawWith(logits, 1, c.excluded, seed, temperature), c.id)
            << c.excluded.value_or(-2) << " " << temperature << " " << seed;
      }
    }
  }
}

// Seeds 0, 3, 6, 10, 11 and 13 give the draws u = 0.8833, 0.1135, 0.7398,
// 0.0333, 0.3162 and 0.7687 (the top 53 bits of the first SplitMix64 output
// times 2^-53, rounded to float).
TEST(NeuTtsSampler, TheDrawWalksTheSlotsInTheOrderTheSelectionLeftThem) {
  struct Case {
    std::string name;
    std::vector<float> logits;
    int k;
    float temperature;
    std::vector<std::pair<std::uint64_t, std::int64_t>> draws;  // seed, id
  };
  // The ids are chosen so that a sampler walking its candidates by index or by size would fail,
  // though it drew from the same distribution.
  const std::vector<Case> cases = {
      // 4, 1, 6 fill the slots; 3 replaces 1, then 8 replaces 3: slots
      // hold ids 0, 4, 2 (weights 0.090, 0.665, 0.245 at t = 2), neither
      // index order nor sorted order.
      {"replacements", {4, 1, 6, 3, 8}, 3, 2.0f, {{10, 0}, {3, 4}, {11, 4}, {6, 4}, {13, 2}, {0, 2}}},
      // A logit equal to the smallest slot does not enter: id 2 never comes.
      {"ties stay out", {1, 1, 1, 0.5f}, 2, 1.0f, {{3, 0}, {0, 1}, {11, 0}, {13, 1}}},
      // The first of two smallest slots is replaced: slots end as ids 2, 3
      // (weights 0.731, 0.269).
      {"first smallest", {3, 3, 5, 4}, 2, 1.0f, {{3, 2}, {11, 2}, {6, 3}, {0, 3}}},
      // Slots ids 0, 3 (weights 0.269, 0.731).
      {"late peak", {2, 0, 1, 3}, 2, 1.0f, {{3, 0}, {10, 0}, {11, 3}, {0, 3}}},
  };
  // In the first case seed 13 gives u = 0.7687. The running sums of the weights are 0.090 and
  // 0.755, both below u, so the third slot, id 2, is drawn. Seed 6 with 0.7398 stops one slot
  // earlier, at id 4.
  for (const Case& c : cases) {
    for (const auto& [seed, id] : c.draws)
      EXPECT_EQ(drawWith(c.logits, c.k, {}, seed, c.temperature), id) << c.name << " " << seed;
  }
}

TEST(NeuTtsSampler, TemperatureAtOrBelowAMillionthActsAsAMillionth) {
  // At t = 1e-6 the two weights are 1 and 0.5, so a third of the draws take
  // id 0; the same seeds draw the same at t = 0 and below.
  const std::vector<float> logits = {0.0f, 0.000001f * std::log(2.0f)};
  int zeros = 0;
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    const std::int64_t reference = drawWith(logits, 2, {}, seed, 0.000001f);
    zeros += reference == 0;
    // Zero, negative and tiny temperatures are raised to 1e-6. Dividing by them as they are would
    // give infinities or turn the order round.
    for (const float temperature : {0.0f, -1.0f, 1e-9f}) {
      ASSERT_EQ(drawWith(logits, 2, {}, seed, temperature), reference) << seed << " " << temperature;
    }
  }
  // About 100 of the 300 draws should give id 0. The seeds are fixed, so the count is the same on
  // every run and the wide bounds cannot make the test flaky.
  EXPECT_GT(zeros, 70);
  EXPECT_LT(zeros, 130);
}

TEST(NeuTtsSampler, KIsClampedToTheCandidates) {
  const std::vector<float> logits = {3, 1, 2};
  std::set<std::int64_t> wide, excluding;
  for (std::uint64_t seed = 0; seed < 60; ++seed) {
    // A k far above the three logits is cut to three. Temperature 100 makes the weights nearly
    // equal, so 60 seeds are enough to reach every id.
    wide.insert(drawWith(logits, 1000, {}, seed, 100.0f));
    // The excluded id does not count as a candidate, so k = 3 is cut to two here and id 0 must not
    // turn up.
    excluding.insert(drawWith(logits, 3, 0, seed, 100.0f));
    // A k of zero or less is raised to one, which leaves the largest logit, id 0.
    for (const int k : {0, -5}) EXPECT_EQ(drawWith(logits, k, {}, seed, 100.0f), 0) << k;
  }
  EXPECT_EQ(wide, (std::set<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(excluding, (std::set<std::int64_t>{1, 2}));
  // No logit at all, or none above minus infinity: the first slot, unfilled.
  EXPECT_EQ(drawWith({}, 5, {}, 1, 1.0f), -1);
}

TEST(NeuTtsReadFloats, ReadsEveryLayoutByIndex) {
  float values[] = {1, 2, 3, 4, 5, 6};
  // Rows start 3 elements apart and columns 1, so the offsets read are 0, 1, 3 and 4. Reading
  // straight through memory would give 1, 2, 3, 4.
  const ml::MultiArray strided(values, {2, 2}, ml::MultiArrayDataType::float32, {3, 1});
  EXPECT_EQ(Synthesizer::readFloats(strided), (std::vector<float>{1, 2, 4, 5}));
  // A stride of zero visits the same element four times, here the value 3.
  const ml::MultiArray broadcast(values + 2, {4}, ml::MultiArrayDataType::float32, {0});
  EXPECT_EQ(Synthesizer::readFloats(broadcast), (std::vector<float>{3, 3, 3, 3}));
  ml::MultiArray halves({3}, ml::MultiArrayDataType::float16);
  // The values -1, -0.5 and 0 are exact in half precision, so they can be compared for equality
  // after the round trip.
  for (int i = 0; i < 3; ++i) halves.data<std::uint16_t>()[i] = platform::onnxrt::floatToHalf(0.5f * i - 1.0f);
  EXPECT_EQ(Synthesizer::readFloats(halves), (std::vector<float>{-1.0f, -0.5f, 0.0f}));
  // Other element types are refused and not converted, even float64, whose values would fit. The
  // error carries the type's numeric code in place of an output name.
  for (const auto type : {ml::MultiArrayDataType::int32, ml::MultiArrayDataType::float64}) {
    try {
      Synthesizer::readFloats(ml::MultiArray({2}, type));
      ADD_FAILURE() << "read";
    } catch (const Synthesizer::SynthesisError& error) {
      EXPECT_EQ(error.name(), "unexpected dataType " + std::to_string(ml::code(type)));
    }
  }
}

class NeuTtsSynthesizerTest : public testing::LogCapture {
 protected:
  neuttstest::Script& script() { return *engine.doubles.script; }
  neuttstest::Recording& recording() { return *engine.doubles.recording; }
  // Clears the recording first, so what a test reads afterwards belongs to the latest call; copy
  // it before speaking again. topK 1 is the default because it makes the script's largest logit
  // the sure choice.
  NeuTtsSynthesizer::Output say(std::string_view text = "Hello there.", int topK = 1, std::uint64_t seed = 1,
                                std::string_view speaker = "amber", std::string_view emotion = "neutral",
                                float temperature = 1.0f) {
    *engine.doubles.recording = {};
    // The models are built from the engine for each call, so a tokenizer, reference or script
    // changed by the test beforehand takes effect.
    return NeuTtsSynthesizer{engine.models()}.synthesize(text, speaker, emotion, topK, seed, temperature);
  }
  // The reference codes that make the prompt of `text` `length` tokens long.
  void promptOfLength(std::int64_t length, const std::string& text) {
    const NeuTtsBpeTokenizer tokenizer(engine.repoDir() / "tokenizer.json");
    const auto bare = NeuTtsPrompt::build(tokenizer, text, {}, "So.", "neutral");
    // Each reference code adds one token, so the number to write is the wanted length less the
    // bare prompt. The length must not be below the bare size, since a negative difference would
    // turn into a huge count.
    engine.writeReference("amber", static_cast<std::size_t>(length - static_cast<std::int64_t>(bare.size())), "So.");
  }

  neuttstest::EngineFixture engine;
};

TEST_F(NeuTtsSynthesizerTest, TheStopTokenIsBarredForFiftyDrawsEvenWhenLargestAndCanEndTheFiftyFirst) {
  script().logits = [](int draw) {
    std::vector<float> logits(neuttstest::vocabulary, 0.0f);
    logits[nt::speech(draw + 1)] = 30.0f;
    // The stop token is the largest logit from the very first draw, so the bar alone keeps it out.
    logits[nt::stop] = 50.0f;
    return logits;
  };
  for (const int topK : {1, 50}) {
    const auto output = say("Hello there.", topK, 3);
    // Draws 0 to 49 give codes 1 to 50, and draw 50, the fifty-first, takes the stop token. The
    // step count includes that draw while the code count does not.
    EXPECT_EQ(output.decodeSteps, 51) << topK;
    EXPECT_EQ(output.codeCount, 50);
    std::vector<std::int32_t> codes;
    for (int c = 1; c <= 50; ++c) codes.push_back(c);
    EXPECT_EQ(recording().codecCodes, codes);
    // The first token is drawn from prefill's logits and the stop token is not fed back, so 51
    // draws need 50 decode calls.
    EXPECT_EQ(recording().decodeIds.size(), 50u);
    EXPECT_EQ(output.samples.size(), 50u * 480);
    // The codec double writes the code itself as the sample value, and the frame at index 7
    // belongs to code 8.
    EXPECT_EQ(output.samples[480 * 7], 8.0f);
  }
}

TEST_F(NeuTtsSynthesizerTest, ThePrefillAndEachDecodeStepGetTheirInputs) {
  const NeuTtsBpeTokenizer tokenizer(engine.repoDir() / "tokenizer.json");
  // These codes and this text must match the reference the fixture has stored for amber, as the
  // prompt is rebuilt here to compare with what the model received.
  const std::vector<std::int64_t> prompt = NeuTtsPrompt::build(
      tokenizer, "Hello there.", std::vector<std::int64_t>{100, 101, 102, 103}, "Here I am.", "neutral");
  const auto P = static_cast<std::int32_t>(prompt.size());
  const auto output = say();
  // Prefill gets the real length apart from the ids, since padding fills the rest of the window.
  EXPECT_EQ(recording().inputLen, P);
  std::vector<std::int32_t> padded(prompt.begin(), prompt.end());
  // The ids are padded with zeros up to the window, because the model takes an input of fixed
  // size.
  padded.resize(C::prefillWindow, 0);
  EXPECT_EQ(recording().prefillIds, padded);
  // Draw n (code n + 1) is fed at P + n; the stop token is never fed.
  ASSERT_EQ(recording().curLens.size(), 60u);
  // With a prompt of 20 tokens, draw 0 would be fed at position 20 and draw 59 at position 79.
  for (std::int32_t n = 0; n < 60; ++n) {
    EXPECT_EQ(recording().curLens[n], P + n);
    EXPECT_EQ(recording().decodeIds[n], nt::speech(n + 1));
  }
  EXPECT_EQ(output.decodeSteps, 61);
  EXPECT_EQ(output.codeCount, 60);
}

TEST_F(NeuTtsSynthesizerTest, AFullPrefillWindowDrawsAtMost1279TokensFedAtPositions768To2046) {
  promptOfLength(768, "Hello there.");
  script().logits = [](int draw) {
    std::vector<float> logits(neuttstest::vocabulary, 0.0f);
    // Codes 1 to 1000 in turn and no stop token, so only the position limit can end the loop.
    logits[nt::speech(draw % 1000 + 1)] = 30.0f;
    return logits;
  };
  const auto output = say();
  EXPECT_EQ(recording().inputLen, 768);
  // Positions 768 to 2046 inclusive are 2046 - 768 + 1 = 1279 tokens. The last token drawn is fed
  // as well, so the decode calls number the same.
  EXPECT_EQ(output.decodeSteps, 1279);
  EXPECT_EQ(output.codeCount, 1279);
  ASSERT_EQ(recording().curLens.size(), 1279u);
  EXPECT_EQ(recording().curLens.front(), 768);
  EXPECT_EQ(recording().curLens.back(), 2046);
  for (std::size_t n = 0; n < 1279; ++n) ASSERT_EQ(recording().decodeIds[n], nt::speech(n % 1000 + 1)) << n;
  EXPECT_EQ(recording().codecCodes.size(), 1279u);
  // 1279 codes are below the codec's cap of 2000, so there is nothing to warn about.
  EXPECT_TRUE(loggedMessages().empty());
}

TEST_F(NeuTtsSynthesizerTest, ATwentyTokenPromptThatNeverStopsGives2027CodesAndTheCodecTheFirst2000) {
  promptOfLength(20, "Hi.");
  script().logits = [](int draw) {
    std::vector<float> logits(neuttstest::vocabulary, 0.0f);
    // The cycle of 3000 is longer than the run, so the codes do not repeat and the codec's input
    // shows which part was kept.
    logits[nt::speech(draw % 3000 + 1)] = 30.0f;
    return logits;
  };
  const auto output = say("Hi.");
  EXPECT_EQ(recording().inputLen, 20);
  // The first token goes in at position 20 and the last at 2046, which makes 2027.
  EXPECT_EQ(output.codeCount, 2027);
  EXPECT_EQ(output.decodeSteps, 2027);
  EXPECT_EQ(recording().curLens.back(), 2046);
  ASSERT_EQ(recording().codecCodes.size(), 2000u);
  // First code 1 and last code 2000: the cap cuts off the end and keeps the beginning.
  EXPECT_EQ(recording().codecCodes.front(), 1);
  EXPECT_EQ(recording().codecCodes.back(), 2000);
  // The audio follows the capped codes, while codeCount above still reports the full 2027.
  EXPECT_EQ(output.samples.size(), 2000u * 480);
  EXPECT_EQ(loggedMessages(),
            (std::vector<std::string>{"NeuTTS generated 2027 codes; the codec takes the first 2000"}));
  ASSERT_EQ(sink_->entries().size(), 1u);
  // The log sink receives a warning under the type error.
  EXPECT_EQ(sink_->entries()[0].type, platform::log::LogType::error);  // warning
}

TEST_F(NeuTtsSynthesizerTest, OnlyTextTokensAndTheStopTokenGiveNoSpeechGenerated) {
  script().logits = [](int draw) {
    std::vector<float> logits(neuttstest::vocabulary, 0.0f);
    // Draws 0 to 54 give ids 42 to 44, which are text tokens. Draw 55 stops, five draws after the
    // bar is lifted.
    logits[draw < 55 ? 42 + draw % 3 : nt::stop] = 30.0f;
    return logits;
  };
  try {
    say();
    FAIL() << "spoke";
  } catch (const Synthesizer::SynthesisError& error) {
    EXPECT_EQ(error.kind(), Synthesizer::SynthesisError::Kind::noSpeechGenerated);
    EXPECT_EQ(error.localizedDescription(), "The language model produced no speech tokens");
  }
  // Text tokens are fed back like any others, 55 in all; only then is it found that no codes
  // remain, and the codec is not run.
  EXPECT_EQ(recording().decodeIds.size(), 55u);
  EXPECT_TRUE(recording().codecCodes.empty());
}

// Logits of quarter steps in [-4, 4] over the text and the first 400 speech
// tokens, different on every draw; the stop token takes over after 55.
std::vector<float> variedLogits(int draw) {
  std::vector<float> logits(neuttstest::vocabulary, -8.0f);
  // Seeding from the draw's number makes the logits depend on the draw alone, so a repeated run
  // sees the same values.
  SplitMix64 values(static_cast<std::uint64_t>(draw) * 7919);
  // The remainder runs from 0 to 32, which gives -4 to 4 in steps of 0.25. These steps are exact
  // in half precision, so the float16 run below must draw exactly the same tokens.
  for (std::int64_t id = 0; id < nt::speech(400); ++id)
    logits[id] = static_cast<float>(values.next() % 33) * 0.25f - 4.0f;
  logits[nt::stop] = draw > 55 ? 20.0f : -8.0f;
  return logits;
}

TEST_F(NeuTtsSynthesizerTest, TheSameSeedDrawsTheSameTokensWithFloat16OrFloat32Logits) {
  script().logits = variedLogits;
  const auto first = say("Hello there.", 50, 5);
  // Copied at once, because the next say() clears the recording.
  const auto drawn = recording().decodeIds;
  ASSERT_GT(drawn.size(), 50u);
  EXPECT_EQ(say("Hello there.", 50, 5).samples, first.samples);
  EXPECT_EQ(recording().decodeIds, drawn);
  // Changes the element type of the logits while their values stay the same, so any difference
  // would come from the conversion.
  script().logitsType = ml::MultiArrayDataType::float16;
  EXPECT_EQ(say("Hello there.", 50, 5).samples, first.samples);
  EXPECT_EQ(recording().decodeIds, drawn);
  // Another seed, other draws.
  say("Hello there.", 50, 6);
  EXPECT_NE(recording().decodeIds, drawn);
}

TEST_F(NeuTtsSynthesizerTest, EveryFailureNamesWhatIsMissing) {
  struct Case {
    std::string name;
    std::function<void(neuttstest::Script&)> change;
    std::string description;
  };
  // One message covers prefill's three outputs, whichever of them is missing.
  const std::string prefill = "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type";
  const std::vector<Case> cases = {
      {"no logits_last", [](auto& s) { s.dropOutputs = {"prefill.logits_last"}; }, prefill},
      {"no kv_k", [](auto& s) { s.dropOutputs = {"prefill.kv_k"}; }, prefill},
      {"no kv_v", [](auto& s) { s.dropOutputs = {"prefill.kv_v"}; }, prefill},
      {"no decode logits", [](auto& s) { s.dropOutputs = {"decode.logits"}; },
       "Model output 'logits' missing or has unexpected type"},
      {"no audio", [](auto& s) { s.dropOutputs = {"codec.audio"}; },
       "Model output 'audio' missing or has unexpected type"},
      {"int32 logits", [](auto& s) { s.logitsType = ml::MultiArrayDataType::int32; },
       "Model output 'unexpected dataType 131104' missing or has unexpected type"},
      {"float64 logits", [](auto& s) { s.logitsType = ml::MultiArrayDataType::float64; },
       "Model output 'unexpected dataType 65600' missing or has unexpected type"},
      {"int32 audio", [](auto& s) { s.audioType = ml::MultiArrayDataType::int32; },
       "Model output 'unexpected dataType 131104' missing or has unexpected type"},
  };
  // The script goes back to its defaults before each change, so a case shows one fault and not
  // those of the cases before it.
  for (const Case& c : cases) {
    *engine.doubles.script = {};
    c.change(script());
    try {
      say();
      ADD_FAILURE() << c.name << ": spoke";
    } catch (const Synthesizer::SynthesisError& error) {
      EXPECT_EQ(error.kind(), Synthesizer::SynthesisError::Kind::missingOutput) << c.name;
      EXPECT_EQ(error.localizedDescription(), c.description) << c.name;
    }
  }
}

TEST_F(NeuTtsSynthesizerTest, SpeakerAndStopTokenProblemsComeBeforeAnyPrediction) {
  try {
    say("Hello.", 1, 1, "Amber");
    FAIL() << "spoke";
  } catch (const NeuTtsPrompt::PromptError& error) {
    EXPECT_EQ(error.localizedDescription(), "Unknown speaker 'Amber'. Available: amber, basil, coral, dune");
  }
  // -1 is the value the recording is reset to, so prefill has not run.
  EXPECT_EQ(recording().inputLen, -1);
  // The stop token is not part of the prompt, so build succeeds without it. Its own lookup has to
  // fail before prefill is run.
  engine.writeTokenizer(neuttstest::neuTtsTestTokenizer({"<|SPEECH_GENERATION_END|>"}));
  try {
    say();
    FAIL() << "spoke";
  } catch (const NeuTtsPrompt::PromptError& error) {
    EXPECT_EQ(error.localizedDescription(),
              "Special token <|SPEECH_GENERATION_END|> missing from tokenizer vocabulary");
  }
  EXPECT_EQ(recording().inputLen, -1);
  // The speaker file's decoding error passes unchanged.
  testing::writeTextFile(engine.repoDir() / "samples/basil.json", R"({"codes": "1, 2", "text": "x"})");
  EXPECT_THROW(say("Hello.", 1, 1, "basil"), nlohmann::json::type_error);
}

class NeuTtsKeyValueTransfer : public ::testing::Test {
 protected:
  static constexpr std::int64_t perLayer = C::valuesPerLayer;
  // The layers lie one after another in a single flat cache, so layer i starts at i * perLayer.
  static constexpr std::int64_t total = C::layerCount * perLayer;

  // The state's buffer bits.
  static std::vector<std::uint16_t> bits(const ml::State& state, const std::string& name) {
    // The buffer is copied inside the callback and not used after it. Raw 16-bit patterns are
    // returned, which compares the stored halves exactly, signs of zero included.
    return state.withMultiArray(name, [](const ml::MultiArray& buffer) {
      const auto* p = buffer.data<std::uint16_t>();
      return std::vector<std::uint16_t>(p, p + buffer.count());
    });
  }
  static ml::MultiArray halvesOf(const ml::MultiArray& floats) {
    ml::MultiArray halves(floats.shape(), ml::MultiArrayDataType::float16);
    platform::onnxrt::floatsToHalves(floats.data<float>(), halves.data<std::uint16_t>(), floats.count());
    return halves;
  }
  // Turns the outcome into a string, so a load that wrongly succeeds shows up as "loaded" in the
  // comparison. Errors of other types pass through.
  std::string failure(const ml::State& state, const ml::MultiArray& kvK, const ml::MultiArray& kvV) {
    try {
      Synthesizer::loadKVCache(state, kvK, kvV);
      return "loaded";
    } catch (const Synthesizer::SynthesisError& error) {
      return error.name();
    }
  }

  neuttstest::EngineDoubles doubles;
  // Bound by reference, because these arrays hold a value for every position of every layer and
  // are too large to copy for each test.
  const ml::MultiArray& keys = neuttstest::sharedCache(false);
  const ml::MultiArray& values = neuttstest::sharedCache(true);
};

TEST_F(NeuTtsKeyValueTransfer, LayerIStatesHoldTheHalvesOfValuesFromIx1048576) {
  const ml::State state = doubles.decode().makeState();
  Synthesizer::loadKVCache(state, keys, values);
  for (int layer = 0; layer < C::layerCount; ++layer) {
    const auto k = bits(state, "kv_k_" + std::to_string(layer));
    const auto v = bits(state, "kv_v_" + std::to_string(layer));
    // Every value of the first, a middle and the last layer; the ends of
    // the others.
    const bool whole = layer == 0 || layer == 13 || layer == 27;
    // A step of perLayer - 1 visits index 0 and the last index and nothing between, which would
    // catch an offset error at either end of a layer without walking it whole.
    for (std::int64_t p = 0; p < perLayer; p += whole ? 1 : perLayer - 1) {
      // Layer 0 takes its halves from index 0 on and layer 1 from index perLayer on.
      const float source = neuttstest::cachePattern(layer * perLayer + p);
      ASSERT_EQ(k[p], platform::onnxrt::floatToHalf(source)) << layer << " " << p;
      // The values are the keys' pattern negated, so mixing up the two caches would show as a
      // wrong sign.
      ASSERT_EQ(v[p], platform::onnxrt::floatToHalf(-source)) << layer << " " << p;
    }
  }
}

TEST_F(NeuTtsKeyValueTransfer, Float16LongerAndStridedCachesGiveTheSameStates) {
  const ml::State reference = doubles.decode().makeState();
  Synthesizer::loadKVCache(reference, keys, values);
  // Float16 caches of the same values, a longer one, and a strided view.
  const ml::MultiArray halfKeys = halvesOf(keys);
  // Five values more than needed: a longer cache is accepted and its tail is ignored.
  ml::MultiArray longer({total + 5}, ml::MultiArrayDataType::float32);
  std::memcpy(longer.dataPointer(), values.dataPointer(), total * sizeof(float));
  constexpr std::int64_t gap = 8;
  // Each layer is followed by eight unused elements that are left unset. Code that took the cache
  // as contiguous would start layer 1 eight elements too early.
  auto* spread = new float[static_cast<std::size_t>(C::layerCount * (perLayer + gap))];
  for (int layer = 0; layer < C::layerCount; ++layer) {
    std::memcpy(spread + layer * (perLayer + gap), keys.data<float>() + layer * perLayer, perLayer * sizeof(float));
  }
  // The array takes over the buffer, and its deleter frees it. The first stride skips the gap
  // between layers.
  const ml::MultiArray strided(spread, {C::layerCount, perLayer}, ml::MultiArrayDataType::float32, {perLayer + gap, 1},
                               [](void* p) { delete[] static_cast<float*>(p); });
  for (const auto& [name, k, v] :
       {std::tuple{"float16 keys", halfKeys, longer}, std::tuple{"strided keys", strided, values}}) {
    const ml::State state = doubles.decode().makeState();
    Synthesizer::loadKVCache(state, k, v);
    // The first and the last layer are compared in full. The last one is where a wrong stride has
    // added up the most: 27 x 8 = 216 elements.
    for (const char* which : {"kv_k_0", "kv_k_27", "kv_v_0", "kv_v_27"}) {
      EXPECT_EQ(bits(state, which), bits(reference, which)) << name << " " << which;
    }
  }
}

TEST_F(NeuTtsKeyValueTransfer, CachesAndStatesOfAnyOtherTypeOrSizeAreRefused) {
  const std::string refused = "logits_last/kv_k/kv_v";
  const ml::State state = doubles.decode().makeState();
  // One value short of what the layers need, while the longer cache above was accepted: the size
  // is a minimum.
  ml::MultiArray shortValues({total - 1}, ml::MultiArrayDataType::float32);
  EXPECT_EQ(failure(state, keys, shortValues), refused);
  // The number of values is right and the type alone is wrong, so the type must be checked by
  // itself.
  EXPECT_EQ(failure(state, ml::MultiArray({total}, ml::MultiArrayDataType::int32), values), refused);
  EXPECT_EQ(failure(state, keys, ml::MultiArray({2}, ml::MultiArrayDataType::float64)), refused);

  struct Case {
    std::string state;
    ml::MultiArrayDataType type;
    std::int64_t count;
  };
  // A state must be float16 and hold exactly perLayer values. Unlike the caches, one element more
  // is refused just as one fewer is.
  for (const Case& c : {Case{"kv_v_3", ml::MultiArrayDataType::float32, perLayer},
                        Case{"kv_k_27", ml::MultiArrayDataType::float16, perLayer + 1},
                        Case{"kv_k_0", ml::MultiArrayDataType::float16, perLayer - 1}}) {
    neuttstest::EngineDoubles odd;
    // Replaces one state in the double's table and leaves the others sound, so the check has to
    // reach that particular layer.
    odd.states[c.state] = {c.type, c.count};
    EXPECT_EQ(failure(odd.decode().makeState(), keys, values), refused) << c.state;
  }
  // A state the model lacks: the model layer's own error.
  neuttstest::EngineDoubles lacking;
  // The last state to be removed is a values state of the last layer, and the lookup fails in the
  // model layer itself, so a ModelError is expected in place of the synthesizer's error.
  lacking.states.erase("kv_v_27");
  EXPECT_THROW(Synthesizer::loadKVCache(lacking.decode().makeState(), keys, values), ml::ModelError);
}

}  // namespace
}  // namespace dezerezizi
