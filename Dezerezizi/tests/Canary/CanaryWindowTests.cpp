// One window: the encoder states read through their strides and widened
// from half precision, the arg-max, the text of the ids, and each step on
// the scripted models, with every broken folder's typed error.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Streaming/StreamingError.h"
#include "Dezerezizi/tests/Canary/CanaryTestSupport.h"
#include "Dezerezizi/tests/HubFiles.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {
namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using testing::ToneRow;

// The window these tests index by. Input states lie feature first, [1, 1024, time], and the
// embeddings come out frame first, so feature d of frame t is at t * 1024 + d.
constexpr std::int64_t frames = 188, hidden = 1024;

// IEEE 754 half to single precision, as the recogniser must widen it.
std::uint32_t widenedBits(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  std::uint32_t fraction = half & 0x3FFu;
  // Infinities and NaNs keep their payload, moved up by the 13 extra fraction bits. The payload
  // matters because the caller compares bit patterns, not values.
  if (exponent == 31) return sign | 0x7F800000u | (fraction << 13);
  if (exponent == 0) {
    if (fraction == 0) return sign;
    int shift = 0;
    // A half subnormal is a normal single, so the fraction is shifted until its leading one
    // reaches bit 10, and the exponent drops by one per shift. Half 0x0001 takes ten shifts: the
    // exponent is 113 - 10 = 103 and the fraction 0, giving 0x33800000, which is 2^-24.
    while ((fraction & 0x400u) == 0) {
      fraction <<= 1;
      ++shift;
    }
    return sign | (static_cast<std::uint32_t>(113 - shift) << 23) | ((fraction & 0x3FFu) << 13);
  }
  // Moves the exponent from bias 15 to bias 127, a difference of 112. Half 0x3C00 has exponent 15,
  // which becomes 127, so the result is 0x3F800000, or 1.0.
  return sign | ((exponent + 112) << 23) | (fraction << 13);
}

TEST(CanaryEncoderInputs, StatesAreReadThroughTheirStridesTimeMajor) {
  // A wider time axis than 188, and the same values stored time-major and
  // seen through transposed strides.
  MultiArray wide({1, hidden, 196}, MultiArrayDataType::float32);
  std::vector<float> timeMajor(static_cast<std::size_t>(frames * hidden));
  for (std::int64_t d = 0; d < hidden; ++d) {
    for (std::int64_t t = 0; t < 196; ++t) {
      // Gives every feature and frame its own value, as t stays below 1000. The largest,
      // 1,023,195, is under 2^24, so a float holds each one exactly and the checks below can use
      // plain equality.
      const float value = static_cast<float>(d * 1000 + t);
      wide.data<float>()[d * 196 + t] = value;
      if (t < frames) timeMajor[static_cast<std::size_t>(t * hidden + d)] = value;
    }
  }
  // With these strides element [0, d, t] is at d + t * 1024 in the buffer: d = 511, t = 100 reads
  // position 102,911, which holds 511,100. Code that took the shape for a dense feature-first
  // layout would read other values.
  const MultiArray transposed(timeMajor.data(), {1, hidden, frames}, MultiArrayDataType::float32,
                              {frames * hidden, 1, hidden});
  // The cast gives both list elements the same pointer type, without which the list's type could
  // not be deduced.
  for (const MultiArray* encoder : {static_cast<const MultiArray*>(&wide), &transposed}) {
    const auto [embeddings, mask] = canary::makeEncoderInputs(*encoder, 188);
    ASSERT_EQ(embeddings.shape(), (platform::ml::Shape{1, frames, hidden}));
    ASSERT_EQ(embeddings.dataType(), MultiArrayDataType::float32);
    const float* e = embeddings.data<float>();
    // Takes the first and last index of both axes and some between. In the wide array feature 1
    // starts at 196, not 188, so a row length taken from the window shows up from d = 1 on.
    for (std::int64_t t : {0, 1, 100, 187}) {
      for (std::int64_t d : {0, 1, 511, 1023}) {
        EXPECT_EQ(e[t * hidden + d], static_cast<float>(d * 1000 + t)) << t << " " << d;
      }
    }
    EXPECT_EQ(mask.shape(), (platform::ml::Shape{1, frames}));
  }
}

TEST(CanaryEncoderInputs, HalfPrecisionWidensExactlyForEveryPattern) {
  MultiArray encoder({1, hidden, frames}, MultiArrayDataType::float16);
  auto* bits = encoder.data<std::uint16_t>();
  // The 192,512 elements run through the 65,536 patterns almost three times, so every half value
  // occurs, NaNs, infinities, subnormals and both zeros included.
  for (std::int64_t i = 0; i < hidden * frames; ++i) bits[i] = static_cast<std::uint16_t>(i % 65536);
  const auto [embeddings, mask] = canary::makeEncoderInputs(encoder, 188);
  const float* e = embeddings.data<float>();
  std::int64_t checked = 0;
  for (std::int64_t d = 0; d < hidden; ++d) {
    for (std::int64_t t = 0; t < frames; ++t) {
      // Rebuilds the pattern written at feature d and frame t from its position in the
      // feature-first input, while the result is read at its frame-first position. The test thus
      // covers the transposition as well as the widening.
      const auto half = static_cast<std::uint16_t>((d * frames + t) % 65536);
      // Compared as bits, because a NaN equals nothing as a float and -0.0 equals 0.0.
      const std::uint32_t got = std::bit_cast<std::uint32_t>(e[t * hidden + d]);
      if (got != widenedBits(half)) {
        ADD_FAILURE() << "half 0x" << std::hex << half << " widened to 0x" << got << ", not 0x" << widenedBits(half);
        // Stops at the first mismatch, since one wrong rule could otherwise report many thousands
        // of failures.
        return;
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, hidden * frames);
}

TEST(CanaryEncoderInputs, TheMaskCoversTheLengthWithinOneTo188Frames) {
  const MultiArray encoder({1, hidden, frames}, MultiArrayDataType::float32);
  // Pairs of encoder length and expected count of ones. Lengths below 1 still leave one frame
  // open, and 200 is cut to the 188 the mask can hold. The encoder is left unfilled because only
  // the mask is read.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 1}, {-5, 1}, {1, 1}, {100, 100}, {188, 188}, {200, 188}};
  for (const auto& [length, ones] : cases) {
    const auto [embeddings, mask] = canary::makeEncoderInputs(encoder, length);
    const float* m = mask.data<float>();
    for (std::int64_t t = 0; t < frames; ++t) ASSERT_EQ(m[t], t < ones ? 1.0f : 0.0f) << length << " at " << t;
  }
}

TEST(CanaryEncoderInputs, OutputsTooSmallToReadAreRefused) {
  // One feature short, one frame short, the leading axis missing, and a leading axis of size 0.
  // The text beside each shape is how the error message must print it.
  const std::pair<platform::ml::Shape, std::string> cases[] = {
      {{1, 1023, 188}, "[1, 1023, 188]"}, {{1, 1024, 187}, "[1, 1024, 187]"},
      {{1024, 188}, "[1024, 188]"},       {{0, 1024, 188}, "[0, 1024, 188]"}};
  for (const auto& [shape, text] : cases) {
    const MultiArray encoder(shape, MultiArrayDataType::float32);
    EXPECT_EQ(testing::processingFailure([&] { (void)canary::makeEncoderInputs(encoder, 188); }),
              "Canary encoder output `encoder` has shape " + text + "; expected [1, at least 1024, at least 188]");
  }
}

TEST(CanaryArgmax, FirstOfTheLargestAndNeverNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Ties go to the lower index and NaN is passed over, but a row of nothing but NaN or of -inf
  // still answers 0. The row of negative numbers would go wrong if the search started from a
  // maximum of 0. Its -1e38 is far beyond the half range of 65504, yet both types must give the
  // same index.
  const std::pair<std::vector<float>, std::int64_t> cases[] = {
      {{1, 5, 5, 2}, 1},       {{nan, 3, nan, 4}, 3}, {{-inf, -inf}, 0}, {{nan, nan}, 0},
      {{-1e38f, -2, -1}, 2},   {{0, inf, inf}, 1},    {{7}, 0},
  };
  for (const auto& [values, index] : cases) {
    // The values lie along the last axis behind one or two axes of size 1, so the linear index
    // equals the position in the list.
    MultiArray single({1, static_cast<std::int64_t>(values.size())}, MultiArrayDataType::float32);
    MultiArray half({1, 1, static_cast<std::int64_t>(values.size())}, MultiArrayDataType::float16);
    for (std::size_t i = 0; i < values.size(); ++i) {
      single.data<float>()[i] = values[i];
      half.data<std::uint16_t>()[i] = platform::onnxrt::floatToHalf(values[i]);
    }
    EXPECT_EQ(canary::argmax(single), index);
    EXPECT_EQ(canary::argmax(half), index);
  }
  // Other types and layouts by linear index.
  MultiArray integers({3}, MultiArrayDataType::int32);
  integers.data<std::int32_t>()[0] = -4, integers.data<std::int32_t>()[1] = 9, integers.data<std::int32_t>()[2] = 9;
  EXPECT_EQ(canary::argmax(integers), 1);
  std::vector<float> storage = {0, 10, 1, 11, 2, 12};  // columns of a [2, 3] array
  // Strides {1, 2} put element [r, c] at r + 2c, so the rows read 0, 1, 2 and 10, 11, 12. Linear
  // index 5 is [1, 2], at storage position 1 + 4 = 5.
  const MultiArray columns(storage.data(), {2, 3}, MultiArrayDataType::float32, {1, 2});
  EXPECT_EQ(canary::argmax(columns), 5);  // 12 at linear index 5
}

class CanaryDetokenize : public ::testing::Test {
 protected:
  std::string text(std::vector<std::int64_t> ids) {
    testing::writeFile(temp_.path() / "vocab.json",
                       R"({"1": "▁Hello", "2": ",", "3": "▁world", "4": "<|en|>", "5": "▁a", "6": "<|x|>",
                           "7": "▁b", "8": "<|a|b|>", "9": "<||>", "10": "<|open", "11": "\t▁x\n", "12": "▁"})");
    CanaryModels models = CanaryModels::load(testing::canaryPack("all"), CanaryPrecision::int8);
    // Swaps in the small vocabulary before the manager is built from the models. The rest of the
    // pack is loaded only because a manager needs it.
    models.tokenizer = std::make_shared<const streaming::Tokenizer>(temp_.path() / "vocab.json");
    return CanaryManager(models, CanaryConfig::defaultPrompt()).detokenize(ids);
  }
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("canary-vocab-");
};

TEST_F(CanaryDetokenize, PiecesJoinAndControlPiecesGo) {
  // Ids without a piece, such as 99, are skipped. Pieces are joined before the leading whitespace
  // goes, so "▁a", "▁", "▁b" keep two blanks between the letters, while the tab and blank in front
  // of x vanish and its line feed stays. A control piece is <|...|> with no bar inside: "<||>"
  // goes, but "<|a|b|>" and the unclosed "<|open" are text.
  const std::pair<std::vector<std::int64_t>, std::string> cases[] = {
      {{1, 2, 3}, "Hello, world"},
      {{4, 1}, "Hello"},
      {{5, 12, 6, 7}, "a  b"},
      {{5, 6, 7}, "a b"},
      {{1, 99, 3}, "Hello world"},
      {{8}, "<|a|b|>"},
      {{9, 1, 4}, "Hello"},
      {{10, 3}, "<|open world"},
      {{11}, "x\n"},
      {{12, 12}, ""},
      {{}, ""},
  };
  for (const auto& [ids, expected] : cases) EXPECT_EQ(text(ids), expected);
}

class CanaryWindowSteps : public testing::LogCapture {};

TEST_F(CanaryWindowSteps, ThePreprocessorSeesAtMostOneWindow) {
  auto manager = testing::scriptedManager();
  // processed_length is (samples + 112) / 160 + 1 frames.
  const std::pair<std::size_t, double> cases[] = {{0, 1}, {1000, 7}, {240000, 1501}};
  for (const auto& [count, length] : cases) {
    const std::vector<float> samples(count, 0.01f);
    const auto [processed, processedLength] = manager.preprocess(samples);
    EXPECT_EQ(processedLength[0], length) << count;
  }
  const auto truncations = [this] {
    const auto logged = loggedMessages();
    // Searching backwards from position 0 can match only at the start, so this counts messages
    // that begin with "Audio ".
    return std::count_if(logged.begin(), logged.end(), [](const std::string& m) { return m.rfind("Audio ", 0) == 0; });
  };
  EXPECT_EQ(truncations(), 0);
  auto long_ = testing::toneScript(188, {{10, 3}, {186, 5}});
  long_.resize(240001, 0.5f);
  const auto [cut, cutLength] = manager.preprocess(long_);
  // The same samples cut by the caller are the reference: the processed values must agree one by
  // one, which they would not if the cut were made at another place.
  const auto [first, firstLength] =
      manager.preprocess(std::span<const float>(long_).first(240000));
  EXPECT_EQ(cutLength[0], 1501);
  ASSERT_EQ(cut.count(), first.count());
  for (std::int64_t i = 0; i < cut.count(); ++i) ASSERT_EQ(cut[i], first[i]) << i;
  // One warning for two calls: the input of exactly 240,000 samples adds none.
  EXPECT_EQ(truncations(), 1);
  const auto logged = loggedMessages();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "Audio 240001 samples > 15 s window; truncating to 240000"), 1);
}

TEST_F(CanaryWindowSteps, EncoderLengthIsTheOutputOr188) {
  const std::vector<float> samples = testing::toneScript(20, {{3, 1}});  // 25,600 samples: 161 mel frames
  for (const auto& [precision, length, dataType] :
       {std::tuple{CanaryPrecision::int8, 21, MultiArrayDataType::float32},
        std::tuple{CanaryPrecision::fp16, 21, MultiArrayDataType::float16},
        std::tuple{CanaryPrecision::int4, 188, MultiArrayDataType::float32}}) {
    auto manager = testing::scriptedManager(precision);
    const auto [processed, processedLength] = manager.preprocess(samples);
    const auto [encoder, encoderLength] = manager.encode(processed, processedLength);
    EXPECT_EQ(encoderLength, length) << rawValue(precision);
    EXPECT_EQ(encoder.dataType(), dataType);
    const auto [embeddings, mask] = canary::makeEncoderInputs(encoder, encoderLength);
    EXPECT_EQ(mask[length - 1], 1.0f);
    // With length 188 the mask has no zero, and index 188 would lie past its end.
    if (length < 188) {
      EXPECT_EQ(mask[length], 0.0f);
    }
    EXPECT_EQ(embeddings[3 * 1024 + 1], 1.0f);  // frame 3 holds symbol 1
  }
}

TEST_F(CanaryWindowSteps, DecodingStopsAtTheEndTokenOrTheSequenceLength) {
  auto manager = testing::scriptedManager();
  EXPECT_EQ(manager.decoderLength(), 128);
  // Silence: the first choice is the end token.
  EXPECT_TRUE(manager.decodeChunked(std::vector<float>(48000, 0.0f)).empty());
  EXPECT_EQ(manager.transcribe(std::vector<float>()), "");
  // 150 tones in one window: the 118 places after the prompt fill up.
  std::vector<ToneRow> rows;
  // One tone a frame, with symbols cycling through 1 to 24, gives more tokens than the decoder has
  // room for.
  for (int i = 0; i < 150; ++i) rows.push_back({i, 1 + i % 24});
  const auto tokens = manager.decodeChunked(testing::toneScript(187, rows));
  auto expected = testing::scriptTokens(rows);
  // Of the 128 decoder places the prompt takes ten, which leaves 118. Decoding ends there with the
  // tokens it has and reports no error.
  expected.resize(118);
  EXPECT_EQ(tokens, expected);
}

TEST_F(CanaryWindowSteps, APromptThatFillsTheDecoderYieldsNoTokensWithoutRunningIt) {
  // The short pack's decoder of ten places has no "decoder" output: running
  // it would fail.
  auto manager = testing::scriptedManager(CanaryPrecision::int8, "short");
  // Ten places are just what the default prompt needs, so no place is left for a first token.
  EXPECT_EQ(manager.decoderLength(), 10);
  EXPECT_EQ(manager.transcribe(testing::toneScript(40, {{2, 1}, {5, 2}})), "");
}

// The first callable does no more than build the manager, so the refusal must come at
// construction, before any audio is seen.
TEST_F(CanaryWindowSteps, APromptOfNoTokensIsRefused) {
  // Each step reads the decoder state at the last filled place: with no
  // prompt there is none.
  EXPECT_EQ(testing::processingFailure([] { testing::scriptedManager(CanaryPrecision::int8, "all", {}); }),
            "Canary prompt holds no tokens");
  // One token is enough for the first step to read.
  EXPECT_EQ(testing::processingFailure([] {
              testing::scriptedManager(CanaryPrecision::int8, "all", {CanaryConfig::defaultPrompt().front()})
                  .decodeChunked(testing::toneScript(40, {{2, 1}}));
            }),
            "no error");
}

TEST(CanaryBrokenPacks, EachGivesItsTypedError) {
  const auto audio = testing::toneScript(40, {{2, 1}, {5, 2}, {9, 4}});
  // Each pack lacks or distorts one thing, listed from loading through preprocessor, encoder and
  // decoder to the projection. The audio holds tones, so decoding gets as far as the later models.
  const std::pair<std::string, std::string> cases[] = {
      {"no-encoder", "Canary model not found: EncoderInt8"},
      {"no-projection", "Canary model not found: Projection"},
      {"no-processed", "Canary preprocessor produced no `processed`"},
      {"no-processed-length", "Canary preprocessor produced no `processed`"},
      {"no-encoder-output", "Canary encoder produced no `encoder`"},
      {"short-encoder",
       "Canary encoder output `encoder` has shape [1, 1024, 180]; expected [1, at least 1024, at least 188]"},
      {"narrow-encoder",
       "Canary encoder output `encoder` has shape [1, 512, 188]; expected [1, at least 1024, at least 188]"},
      {"no-decoder-output", "Canary decoder produced no `decoder`"},
      {"short-decoder",
       "Canary decoder output `decoder` has shape [1, 127, 1024]; expected [1, at least 128, at least 1024]"},
      {"narrow-decoder",
       "Canary decoder output `decoder` has shape [1, 128, 512]; expected [1, at least 128, at least 1024]"},
      {"no-logits", "Canary projection produced no `logits`"},
      {"empty-logits", "Canary projection output `logits` is empty"},
  };
  for (const auto& [name, expected] : cases) {
    // A plain string, as not every compiler lets a lambda capture a structured binding.
    const std::string pack = name;
    EXPECT_EQ(testing::processingFailure([&] {
                // Loading, construction and transcription all run inside the callable, so the
                // error is caught at whichever of them it arises.
                CanaryManager manager(CanaryModels::load(testing::brokenCanaryPack(pack), CanaryPrecision::int8),
                                      CanaryConfig::defaultPrompt());
                (void)manager.transcribe(audio);
              }),
              expected)
        << pack;
  }
  // Vocabulary and compile errors come through as they are.
  EXPECT_THROW(CanaryModels::load(testing::brokenCanaryPack("vocab-array"), CanaryPrecision::int8),
               StreamingError);
  // Caught by hand because the error's code is checked as well as its type.
  try {
    (void)CanaryModels::load(testing::brokenCanaryPack("package-fails"), CanaryPrecision::int8);
    ADD_FAILURE() << "a package that does not compile loaded";
  } catch (const platform::ml::ModelError& error) {
    EXPECT_EQ(error.code(), platform::ml::ModelError::Code::compilationFailed);
  }
}

}  // namespace
}  // namespace dezerezizi
