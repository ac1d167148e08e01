/*
 * Tests Cohere decoding in two layers. The first tests call the static helpers of CoherePipeline
 * on plain numbers: lengths, step counts, masks and score changes. The fixture tests then run
 * small scripted models through mel features, encoder and decoder, where the encoded length found
 * by the encoder step limits what the decoder may attend to. The last test drives the decoder by
 * hand, step by step, to show that each step depends on the caches returned by the one before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Dezerezizi/Cohere/CohereAsrError.h"
#include "Dezerezizi/Cohere/CoherePipeline.h"
#include "Dezerezizi/tests/Cohere/CohereTestSupport.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {
namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using Variant = CoherePipeline::DecoderVariant;
using CohereAsrConfig::Language;

// A part of an encoder frame counts as a whole one: with 3500 input frames giving 438, 100 come to
// about 12.5 and yield 13. The result is held between 1 and the frame count, so 0 gives 1 and 5000
// gives 438.
TEST(CohereDecoding, EncoderValidLength) {
  const struct {
    int valid, frames, expected;
  } cases[] = {{3500, 438, 438}, {1, 438, 1}, {100, 438, 13}, {0, 438, 1}, {5000, 438, 438}, {3500, 200, 200}};
  for (const auto& c : cases) EXPECT_EQ(CoherePipeline::encoderValidLength(c.valid, c.frames), c.expected) << c.valid;
}

// The prompt has ten tokens, and the step that feeds the last of them already yields the first new
// token. So n tokens take 9 + n steps, and a cache of 448 leaves room for 448 - 9 = 439. Requests
// above that are cut, and negative ones or a cache shorter than the prompt give 0.
TEST(CohereDecoding, TokenLimitsAndSteps) {
  EXPECT_EQ(CoherePipeline::maxTokens(448, std::nullopt), 439);
  EXPECT_EQ(CoherePipeline::maxTokens(448, 5), 5);
  EXPECT_EQ(CoherePipeline::maxTokens(448, 1000), 439);
  EXPECT_EQ(CoherePipeline::maxTokens(448, -5), 0);
  EXPECT_EQ(CoherePipeline::maxTokens(5, std::nullopt), 0);
  EXPECT_EQ(CoherePipeline::totalSteps(448, 439), 448);
  EXPECT_EQ(CoherePipeline::totalSteps(448, 0), 9);
  EXPECT_EQ(CoherePipeline::totalSteps(448, 1), 10);
  EXPECT_EQ(CoherePipeline::totalSteps(24, 15), 24);
}

std::vector<float> values(const MultiArray& array) { return CoherePipeline::floatValues(array); }

TEST(CohereDecoding, AttentionMasks) {
  // A score of -10000 hides a position and 0 leaves it visible. Both values are exact in half
  // precision as well, so the comparisons can ask for equality.
  for (auto type : {MultiArrayDataType::float16, MultiArrayDataType::float32}) {
    const auto last = values(CoherePipeline::makeAttentionMask(447, 448, true, type));
    ASSERT_EQ(last.size(), 448u);
    for (float v : last) EXPECT_EQ(v, 0.0f);
    // A static mask has the full cache length at each step and opens positions 0 up to the step,
    // so step 0 opens one of 448.
    const auto first = values(CoherePipeline::makeAttentionMask(0, 448, true, type));
    EXPECT_EQ(first[0], 0.0f);
    for (std::size_t i = 1; i < 448; ++i) ASSERT_EQ(first[i], -10000.0f);
    // Without the static form the mask grows with the step: step 6 gives seven positions, all
    // open.
    const auto growing = CoherePipeline::makeAttentionMask(6, 448, false, type);
    EXPECT_EQ(growing.shape(), (platform::ml::Shape{1, 1, 1, 7}));
    for (float v : values(growing)) EXPECT_EQ(v, 0.0f);
    const auto cross = values(CoherePipeline::makeCrossAttentionMask(438, 13, type));
    for (std::size_t i = 0; i < 438; ++i) ASSERT_EQ(cross[i], i < 13 ? 0.0f : -10000.0f);
    // A length beyond the frames opens all of them, and a negative one opens none.
    for (float v : values(CoherePipeline::makeCrossAttentionMask(438, 500, type))) EXPECT_EQ(v, 0.0f);
    for (float v : values(CoherePipeline::makeCrossAttentionMask(4, -3, type))) EXPECT_EQ(v, -10000.0f);
  }
}

TEST(CohereDecoding, FloatValuesFollowTheStorage) {
  MultiArray half({1, 3}, MultiArrayDataType::float16);
  // The three values are exact in half precision, 65504 being its largest finite number, so they
  // must come back unchanged.
  const float source[3] = {1.5f, -2.0f, 65504.0f};
  platform::onnxrt::floatsToHalves(source, half.data<std::uint16_t>(), 3);
  EXPECT_EQ(values(half), (std::vector<float>{1.5f, -2.0f, 65504.0f}));
  std::vector<float> storage = {0, 1, 2, 3, 4, 5};
  // With a stride of 2 the elements are 0, 2 and 4; reading the buffer straight through would give
  // 0, 1, 2.
  const MultiArray strided(storage.data(), {3}, MultiArrayDataType::float32, {2});
  EXPECT_EQ(values(strided), (std::vector<float>{0, 2, 4}));
  // Only the second element is written, so the expected 0 also relies on a new array starting at
  // zero.
  MultiArray integers({2}, MultiArrayDataType::int32);
  integers.data<std::int32_t>()[1] = 7;
  EXPECT_EQ(values(integers), (std::vector<float>{0, 7}));
}

// The penalty must lower a score whatever its sign, so 2 is divided to 1 and -2 is multiplied to
// -4. Token 1 occurs twice but is penalised once, or it would reach -8. The ids 9 and -1 lie
// outside the scores and are passed over.
TEST(CohereDecoding, RepetitionPenalty) {
  std::vector<float> scores = {2.0f, -2.0f, 3.0f, 0.0f};
  CoherePipeline::applyRepetitionPenalty(scores, std::vector<int>{0, 1, 1, 9, -1, 3}, 2.0f);
  EXPECT_EQ(scores, (std::vector<float>{1.0f, -4.0f, 3.0f, 0.0f}));
  std::vector<float> untouched = {2.0f, -2.0f};
  CoherePipeline::applyRepetitionPenalty(untouched, std::vector<int>{0, 1}, 1.0f);
  CoherePipeline::applyRepetitionPenalty(untouched, std::vector<int>{}, 2.0f);
  EXPECT_EQ(untouched, (std::vector<float>{2.0f, -2.0f}));
}

// For size n the last n - 1 tokens are looked up earlier in the history, and each token that
// followed them there is banned. With a, b, c, a, b and size 3, the pair a, b was followed by c,
// so c is banned. Size 1 bans each token already seen, size 0 switches the ban off, and the 9 in
// the last case is ignored as it has no score.
TEST(CohereDecoding, NoRepeatNgramBan) {
  // The scores are compared for equality with this value, so it has to match the one
  // blockRepeatedNgrams writes.
  constexpr float banned = -1e9f;
  const int a = 0, b = 1, c = 2, d = 3;
  const struct {
    std::vector<int> history;
    int size;
    std::vector<int> bannedIds;
  } cases[] = {{{a, b, c, a}, 2, {b}},
               {{a, b, c, a, b}, 3, {c}},
               {{a, b, c}, 1, {a, b, c}},
               {{a, b, a, b}, 0, {}},
               {{a}, 3, {}},
               {{a, b, c, d}, 2, {}},
               {{a, b, a, c, a}, 2, {b, c}},
               {{a, 9, a}, 2, {}}};
  for (const auto& t : cases) {
    std::vector<float> scores(4, 1.0f);
    CoherePipeline::blockRepeatedNgrams(scores, t.history, t.size);
    for (int id = 0; id < 4; ++id) {
      const bool expected = std::find(t.bannedIds.begin(), t.bannedIds.end(), id) != t.bannedIds.end();
      EXPECT_EQ(scores[static_cast<std::size_t>(id)] == banned, expected) << "size " << t.size << " id " << id;
    }
  }
}

class CohereModelRuns : public ::testing::Test {
 protected:
  CoherePipeline pipeline{std::make_unique<CohereMelSpectrogram>()};

  // The mel matrix is fitted to 3500 frames, and the count of valid frames travels beside it so
  // that padding is not taken for speech.
  CoherePipeline::Encoded encoded(const CoherePipeline::LoadedModels& models, const std::vector<float>& audio) {
    const auto features = CohereMelSpectrogram::fitFrames(pipeline.melExtractor().compute(audio), 3500);
    return pipeline.encode(features.mel, features.validFrames, models.encoder);
  }
  // The cache size, cache type and mask form are taken from the loaded models, as the decoder
  // accepts only inputs that fit its own variant.
  CoherePipeline::Decoded decode(const CoherePipeline::LoadedModels& models, const CoherePipeline::Encoded& e,
                                 int maxTokens) {
    return pipeline.decode(e.hiddenStates, e.encodedLength, Language::english, maxTokens, 0, models.decoder,
                           models.cacheLength, models.cacheDataType,
                           CoherePipeline::hasStaticAttentionMask(models.decoderVariant), 1.0f);
  }
};

// hitCap tells whether decoding stopped at the token limit instead of at the end token. A limit of
// 0 or 1 reports the cap, while 439 leaves room for the script's 12 tokens and the end that
// follows them.
TEST_F(CohereModelRuns, StepLimits) {
  const auto models = testing::loadCohere("f16", Variant::v3);
  const auto script = testing::cohereScript(2);
  const auto e = encoded(models, script.samples);
  EXPECT_EQ(e.hiddenStates.shape(), (platform::ml::Shape{1, 438, 16}));
  EXPECT_EQ(e.encodedLength, CoherePipeline::encoderValidLength(static_cast<int>(script.samples.size()) / 160, 438));
  auto none = decode(models, e, 0);
  EXPECT_TRUE(none.tokens.empty());
  EXPECT_TRUE(none.hitCap);
  auto one = decode(models, e, 1);
  EXPECT_EQ(one.tokens, (std::vector<int>{testing::englishWord(script.symbols[0])}));
  EXPECT_TRUE(one.hitCap);
  auto all = decode(models, e, 439);
  EXPECT_EQ(all.tokens.size(), 12u);
  EXPECT_FALSE(all.hitCap);
  // A window without tones ends at once.
  const auto quiet = encoded(models, std::vector<float>(32000, 0.0f));
  // The end token comes first here, so even with a limit of 1 there are no tokens and no cap.
  auto ended = decode(models, quiet, 1);
  EXPECT_TRUE(ended.tokens.empty());
  EXPECT_FALSE(ended.hitCap);
}

TEST_F(CohereModelRuns, EncodeNeedsAFullMatrix) {
  const auto models = testing::loadCohere("f16", Variant::v3);
  // Each matrix misses the required 128 rows of 3500 frames by one, the first in rows and the
  // second in row length.
  const std::vector<std::vector<float>> fewRows(127, std::vector<float>(3500, 0.0f));
  const std::vector<std::vector<float>> shortRows(128, std::vector<float>(3499, 0.0f));
  for (const auto* mel : {&fewRows, &shortRows}) {
    try {
      pipeline.encode(*mel, 10, models.encoder);
      ADD_FAILURE() << "encoded";
    } catch (const CohereAsrError& e) {
      EXPECT_EQ(e.kind(), CohereAsrError::Kind::invalidInput);
    }
  }
}

TEST_F(CohereModelRuns, BrokenOutputsAreNamed) {
  const auto script = testing::cohereScript(1);
  const struct {
    const char* pack;
    CohereAsrError::Kind kind;
    const char* description;
  } cases[] = {
      {"no-hidden-states", CohereAsrError::Kind::encodingFailed, "Encoding failed: Encoder output missing 'hidden_states'"},
      {"no-logits", CohereAsrError::Kind::decodingFailed, "Decoding failed: Decoder output missing 'logits'"},
      {"no-v-cache-3-out", CohereAsrError::Kind::decodingFailed, "Decoding failed: Missing updated cache for layer 3"},
  };
  for (const auto& c : cases) {
    const auto folder = testing::cohereBroken(c.pack);
    // Loading stays outside the try block: these packs load, and the absent output is noticed only
    // when the model has run. One folder serves for all three models.
    const auto models = CoherePipeline::loadModels(folder, folder, folder, Variant::v3);
    try {
      pipeline.transcribe(script.samples, models, Language::english);
      ADD_FAILURE() << c.pack;
    } catch (const CohereAsrError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.pack;
      EXPECT_EQ(e.errorDescription(), c.description);
    }
    // The pipeline stays usable.
    const auto good = testing::loadCohere("f16", Variant::v3);
    // The same pipeline object that has just thrown is used again with intact models, so a failed
    // run must leave nothing behind that disturbs the next.
    EXPECT_EQ(pipeline.transcribe(script.samples, good, Language::english).tokenIds.size(), 6u);
  }
}

// The scripted decoder reads its step from the caches: caches not fed back,
// or fed to the wrong layer, change what it says.
TEST_F(CohereModelRuns, ScriptedDecoderNeedsItsCachesBack) {
  // The masks and caches below are built as float32, so the models must be the f32 ones.
  const auto models = testing::loadCohere("f32", Variant::v3);
  const auto script = testing::cohereScript(1);
  const auto e = encoded(models, script.samples);
  enum class Feed { back, fresh, swapped };
  auto secondWord = [&](Feed feed) {
    std::vector<MultiArray> caches;
    // Two caches for each of eight layers, with keys at 2i and values at 2i + 1. The length 160
    // must equal that of the attention mask made for each step.
    for (int i = 0; i < 16; ++i) caches.emplace_back(platform::ml::Shape{1, 8, 160, 128}, MultiArrayDataType::float32);
    const auto prompt = CohereAsrConfig::promptTokens(Language::english);
    int next = prompt[0];
    int word = -1;
    // Steps 0 to 9 feed the prompt; step 9 yields the first word, and step 10, fed with that word,
    // yields the second.
    for (int step = 0; step <= 10; ++step) {
      platform::ml::DictionaryFeatureProvider in(
          {{"input_id", MultiArray({1, 1}, MultiArrayDataType::int32)},
           {"position_id", MultiArray({1, 1}, MultiArrayDataType::int32)},
           {"encoder_hidden_states", e.hiddenStates},
           {"cross_attention_mask", CoherePipeline::makeCrossAttentionMask(438, e.encodedLength,
                                                                           MultiArrayDataType::float32)},
           {"attention_mask", CoherePipeline::makeAttentionMask(step, 160, true, MultiArrayDataType::float32)}});
      in.multiArray("input_id")->data<std::int32_t>()[0] = next;
      in.multiArray("position_id")->data<std::int32_t>()[0] = step;
      for (int i = 0; i < 8; ++i) {
        in.set("k_cache_" + std::to_string(i), caches[static_cast<std::size_t>(2 * i)]);
        in.set("v_cache_" + std::to_string(i), caches[static_cast<std::size_t>(2 * i + 1)]);
      }
      const auto out = models.decoder.prediction(in);
      const auto scores = CoherePipeline::floatValues(*out.multiArray("logits"));
      word = static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
      // While prompt tokens remain, the decoder's own choice is dropped in favour of the next one;
      // from step 9 on, the chosen word is fed back.
      next = step < 9 ? prompt[static_cast<std::size_t>(step + 1)] : word;
      // Drops only the caches of step 9, so step 10 runs on those left by step 8.
      if (feed == Feed::fresh && step == 9) continue;
      for (int i = 0; i < 8; ++i) {
        caches[static_cast<std::size_t>(2 * i)] = *out.multiArray("k_cache_" + std::to_string(i) + "_out");
        caches[static_cast<std::size_t>(2 * i + 1)] = *out.multiArray("v_cache_" + std::to_string(i) + "_out");
      }
      // Indexes 2 and 4 are the key caches of layers 1 and 2; their shapes are equal, so the
      // mix-up shows only in the word that comes out.
      if (feed == Feed::swapped && step == 9) std::swap(caches[2], caches[4]);
    }
    return word;
  };
  EXPECT_EQ(secondWord(Feed::back), testing::englishWord(script.symbols[1]));
  EXPECT_NE(secondWord(Feed::fresh), testing::englishWord(script.symbols[1]));
  EXPECT_NE(secondWord(Feed::swapped), testing::englishWord(script.symbols[1]));
}

}  // namespace
}  // namespace dezerezizi
