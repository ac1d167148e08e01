/*
 * Checks how streaming settings are read from a JSON metadata file, which values are then refused,
 * and how prompts, chunk sizes and number texts are looked up. The fixture writes JSON text to a
 * file and passes its path to fromMetadata, so the tests go through the real file reading. Reading
 * and checking are separate steps: the reader replaces a value of the wrong type with a default,
 * while validate() refuses numbers that are out of range. The environment, prompt and chunk size
 * tests need no file and build their inputs in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Nemotron/NemotronChunkSize.h"
#include "Dezerezizi/Nemotron/NemotronEnvironment.h"
#include "Dezerezizi/Nemotron/NemotronStreamingConfig.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

// googletest builds a new fixture object for each test, so the folder and the counter start afresh
// and tests cannot see one another's files.
class NemotronConfig : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& text) {
    // The counter gives each text its own file name, so several configurations can be read within
    // one test without overwriting an earlier file.
    const auto path = temp_.path() / ("metadata" + std::to_string(count_++) + ".json");
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before its path goes to the reader; a named stream could still hold the text in its
    // buffer.
    std::ofstream(path) << text;
    return path;
  }
  NemotronStreamingConfig english(const std::string& text) {
    return NemotronStreamingConfig::fromMetadata(write(text));
  }
  NemotronMultilingualStreamingConfig multilingual(const std::string& text) {
    return NemotronMultilingualStreamingConfig::fromMetadata(write(text));
  }

  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("nemotron-config-");
  int count_ = 0;
};

// The constructed English value describes a 2240 ms chunk, but an empty object reads as 1120 ms.
// The total follows in both cases: 224 + 9 = 233 and 112 + 9 = 121. Code that swaps one source of
// defaults for the other changes the chunk length.
TEST_F(NemotronConfig, DefaultsDifferBetweenTheConstructedValueAndTheReader) {
  const NemotronStreamingConfig constructed;
  EXPECT_EQ(constructed.chunkMelFrames, 224);
  EXPECT_EQ(constructed.chunkMs, 2240);
  EXPECT_EQ(constructed.totalMelFrames, 233);
  EXPECT_EQ(constructed.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 70, 1024}));
  const NemotronStreamingConfig read = english("{}");
  EXPECT_EQ(read.chunkMelFrames, 112);
  EXPECT_EQ(read.chunkMs, 1120);
  EXPECT_EQ(read.totalMelFrames, 121);
  EXPECT_EQ(read.vocabSize, 1024);
  // The blank index equals the vocabulary size, so it lies one past the last token: tokens are 0
  // to 1023 and the blank is 1024.
  EXPECT_EQ(read.blankIdx, 1024);
  EXPECT_EQ(read.preEncodeCache, 9);
  EXPECT_EQ(read.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));

  const NemotronMultilingualStreamingConfig m;
  EXPECT_EQ(m.vocabSize, 13087);
  EXPECT_EQ(m.blankIdx, 13087);
  EXPECT_EQ(m.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 56, 1024}));
  EXPECT_EQ(m.numPrompts, 128);
  EXPECT_EQ(m.defaultPromptId, 101);
  EXPECT_EQ(m.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
  EXPECT_TRUE(m.langTagTokenIds.empty());
  // At 16000 samples a second, 17920 samples last 1120 ms.
  EXPECT_EQ(m.chunkSamples(), 17920);
  // Unlike the English configuration, the multilingual one reads an empty object as exactly the
  // constructed value.
  EXPECT_EQ(multilingual("{}"), m);
}

TEST_F(NemotronConfig, EveryKeyIsReadAndAWrongTypeTakesTheDefault) {
  const auto c = english(
      R"({"sample_rate": 8000, "mel_features": 80, "chunk_mel_frames": 56, "chunk_ms": 560,
      "pre_encode_cache": 4, "total_mel_frames": 60, "vocab_size": 50, "blank_idx": 50, "encoder_dim": 32,
      "decoder_hidden": 8, "decoder_layers": 1, "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2],
      "num_prompts": 3})");
  EXPECT_EQ(c.sampleRate, 8000);
  EXPECT_EQ(c.melFeatures, 80);
  EXPECT_EQ(c.chunkMelFrames, 56);
  EXPECT_EQ(c.chunkMs, 560);
  EXPECT_EQ(c.preEncodeCache, 4);
  EXPECT_EQ(c.totalMelFrames, 60);
  EXPECT_EQ(c.vocabSize, 50);
  EXPECT_EQ(c.blankIdx, 50);
  EXPECT_EQ(c.encoderDim, 32);
  EXPECT_EQ(c.decoderHidden, 8);
  EXPECT_EQ(c.decoderLayers, 1);
  EXPECT_EQ(c.cacheChannelShape, (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(c.cacheTimeShape, (std::vector<std::int64_t>{1, 2, 4, 2}));

  // The reader keeps any integer that fits 64 bits, even -5, because ranges are left to
  // validate(). The last number is one more than the largest signed 64-bit value, so it takes the
  // default like a string or a fraction does.
  const struct {
    std::string value;
    std::int64_t sampleRate;
  } cases[] = {{"16000.0", 16000}, {"16000.5", 16000}, {"\"8000\"", 16000},
               {"8000", 8000},     {"1e30", 16000},    {"true", 16000},
               {"null", 16000},    {"-5", -5},         {"9223372036854775808", 16000}};
  for (const auto& c2 : cases) {
    EXPECT_EQ(english("{\"sample_rate\": " + c2.value + "}").sampleRate, c2.sampleRate) << c2.value;
  }
  // One bad element discards the whole array. Keeping only the good elements would leave a shape
  // of the wrong rank.
  EXPECT_EQ(english(R"({"cache_channel_shape": [1, "x", 3]})").cacheChannelShape,
            (std::vector<std::int64_t>{1, 24, 70, 1024}));
  EXPECT_EQ(english(R"({"cache_channel_shape": 5})").cacheChannelShape, (std::vector<std::int64_t>{1, 24, 70, 1024}));
  // A long array reads the same as a short one.
  EXPECT_EQ(english(R"({"cache_time_shape": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]})")
                .cacheTimeShape.size(),
            20u);
}

// A missing duration is ten times the frame count, 56 * 10 = 560, and a missing total is the frame
// count plus 9, 56 + 9 = 65.
TEST_F(NemotronConfig, TheMultilingualReaderDerivesItsDefaultsFromTheChunk) {
  auto c = multilingual(R"({"chunk_mel_frames": 56})");
  EXPECT_EQ(c.chunkMs, 560);
  EXPECT_EQ(c.totalMelFrames, 65);
  // The 9 is fixed: a pre_encode_cache of 16 does not turn the total into 72.
  EXPECT_EQ(multilingual(R"({"chunk_mel_frames": 56, "pre_encode_cache": 16})").totalMelFrames, 65);
  EXPECT_EQ(multilingual(R"({"vocab_size": 5000})").blankIdx, 5000);
  // A blank index of the wrong type falls back to the vocabulary size just read, 5000, and not to
  // the constructed 13087.
  EXPECT_EQ(multilingual(R"({"vocab_size": 5000, "blank_idx": "7"})").blankIdx, 5000);
  EXPECT_EQ(multilingual(R"({"vocab_size": 5000, "blank_idx": 7})").blankIdx, 7);
  EXPECT_EQ(multilingual(R"({"lang_tag_token_ids": [5, 5, 9]})").langTagTokenIds, (std::set<std::int64_t>{5, 9}));
  EXPECT_TRUE(multilingual(R"({"lang_tag_token_ids": [5, "x"]})").langTagTokenIds.empty());
  c = multilingual(R"({"num_prompts": 4, "default_prompt_id": 2, "prompt_dictionary": {"en": 1, "de": 3}})");
  EXPECT_EQ(c.numPrompts, 4);
  EXPECT_EQ(c.defaultPromptId, 2);
  EXPECT_EQ(c.promptDictionary, (std::map<std::string, std::int64_t>{{"de", 3}, {"en", 1}}));
  // A single bad id drops the valid "en" entry too and brings back the default dictionary.
  EXPECT_EQ(multilingual(R"({"prompt_dictionary": {"en": 1, "de": "x"}})").promptDictionary,
            (std::map<std::string, std::int64_t>{{"auto", 101}}));
  // A default that would overflow is refused, not computed.
  try {
    // This is the largest signed 64-bit value, so both the multiplication by 10 and the addition
    // of 9 would overflow, which is undefined behaviour for signed integers in C++.
    multilingual(R"({"chunk_mel_frames": 9223372036854775807})");
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_NE(std::string(e.what()).find("chunk_mel_frames"), std::string::npos);
  }
  // With the duration and the total both given, nothing has to be derived, so the same frame count
  // reads without an error. Its range is a matter for validate().
  EXPECT_EQ(multilingual(R"({"chunk_mel_frames": 9223372036854775807, "chunk_ms": 1, "total_mel_frames": 2})").chunkMs,
            1);
}

// The three texts are valid JSON, so parsing succeeds and the refusal comes from the top-level
// type. The two readers word it differently, which tells a caller which kind of metadata was
// expected.
TEST_F(NemotronConfig, ATopLevelThatIsNoObjectIsRefusedAndFileErrorsPassThrough) {
  for (const std::string text : {"[1]", "\"x\"", "5"}) {
    try {
      english(text);
      ADD_FAILURE() << text;
    } catch (const ASRError& e) {
      EXPECT_EQ(std::string(e.what()), "ASR processing failed: Invalid metadata.json format");
    }
    try {
      multilingual(text);
      ADD_FAILURE() << text;
    } catch (const ASRError& e) {
      EXPECT_EQ(std::string(e.what()), "ASR processing failed: Invalid multilingual metadata.json format");
    }
  }
  EXPECT_THROW(english("{\"sample_rate\": "), std::exception);
  // Handlers are tried in order, so ASRError stands first: a file error wrapped in it fails the
  // test before the wider handler could accept it.
  try {
    NemotronStreamingConfig::fromMetadata(temp_.path() / "absent.json");
    ADD_FAILURE();
  } catch (const ASRError&) {
    ADD_FAILURE() << "a file error must pass unchanged";
  } catch (const std::exception&) {
  }
}

// Each row breaks one limit and leaves the other keys to defaults that fit. The pre_encode_cache
// of 122, for example, is too large only because the default total is 121.
TEST_F(NemotronConfig, ValuesThatCannotDescribeAStreamAreRefusedNamingTheKey) {
  const struct {
    std::string json;
    std::string key;
  } cases[] = {
      {R"({"chunk_mel_frames": 0})", "chunk_mel_frames"},
      {R"({"mel_features": -1})", "mel_features"},
      {R"({"total_mel_frames": 0})", "total_mel_frames"},
      {R"({"pre_encode_cache": 122})", "pre_encode_cache"},
      {R"({"pre_encode_cache": -1})", "pre_encode_cache"},
      {R"({"blank_idx": 4294967296})", "blank_idx"},
      {R"({"decoder_layers": 0})", "decoder_layers"},
      {R"({"cache_channel_shape": [1, 0, 3]})", "cache_channel_shape"},
      {R"({"chunk_mel_frames": 4000000000})", "chunk_mel_frames"},
      // Past what a model of the family can have.
      {R"({"sample_rate": 1000000000000})", "sample_rate"},
      {R"({"sample_rate": 192001})", "sample_rate"},
      {R"({"mel_features": 1025})", "mel_features"},
      {R"({"chunk_ms": 60001})", "chunk_ms"},
      {R"({"chunk_mel_frames": 6001, "total_mel_frames": 6010})", "chunk_mel_frames"},
      {R"({"vocab_size": 2000000000})", "vocab_size"},
      {R"({"encoder_dim": 65537})", "encoder_dim"},
      {R"({"decoder_hidden": 65537})", "decoder_hidden"},
      {R"({"decoder_layers": 257})", "decoder_layers"},
      {R"({"cache_time_shape": [1, 24, 1024, 16384]})", "cache_time_shape"},
  };
  for (const auto& c : cases) {
    try {
      english(c.json).validate();
      ADD_FAILURE() << c.json;
    } catch (const ASRError& e) {
      EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed);
      // The key is searched for with its quotation marks, so a longer key that contains it, or the
      // bare word in the message, does not count.
      EXPECT_NE(std::string(e.what()).find("\"" + c.key + "\""), std::string::npos) << e.what();
    }
  }
  // The limits are inclusive. A cache as long as the total of 121 frames passes, as does an empty
  // one, and further down 192000 and 60000 pass where 192001 and 60001 were refused.
  EXPECT_NO_THROW(english(R"({"pre_encode_cache": 121})").validate());
  EXPECT_NO_THROW(english(R"({"pre_encode_cache": 0})").validate());
  EXPECT_NO_THROW(NemotronStreamingConfig().validate());
  EXPECT_NO_THROW(NemotronMultilingualStreamingConfig().validate());
  EXPECT_NO_THROW(english(R"({"sample_rate": 192000, "chunk_ms": 60000})").validate());
  EXPECT_THROW(multilingual(R"({"num_prompts": 65537})").validate(), ASRError);
  // Ids must fit 32 bits. Cut to 32 bits, 4294967296 would become 0 and pass for an ordinary token
  // id; the negative prompt id below would do the same.
  EXPECT_THROW(multilingual(R"({"lang_tag_token_ids": [1, 4294967296]})").validate(), ASRError);
  EXPECT_THROW(multilingual(R"({"prompt_dictionary": {"en": -4294967296}})").validate(), ASRError);
}

// wholeFloat gives a value only if the entire text is a number. That is stricter than strtof,
// which skips leading spaces and stops quietly at trailing characters. Hexadecimal forms count:
// 0x1.8p1 is 1.5 * 2 = 3. Numbers out of range become infinity or zero and are not refused.
TEST(NemotronEnvironmentNumbers, ReadAsStrtofReadsTheWholeText) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* text;
    std::optional<float> value;
  } cases[] = {
      {"0.5", 0.5f},      {"+2", 2.0f},        {"-1.5e1", -15.0f},   {"0x1p-2", 0.25f},   {"+0x1.8p1", 3.0f},
      {"-0X10", -16.0f},  {"0x1p-2000", 0.0f}, {"0x1p2000", inf},    {"1e-50", 0.0f},     {"-1e50", -inf},
      {"inf", inf},       {"", {}},            {" 1", {}},           {"1 ", {}},          {"0x", {}},
      {"0x1p", {}},       {"abc", {}},         {"+-1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = nemotron_environment::wholeFloat(c.text);
    EXPECT_EQ(parsed, c.value);
    if (c.value) {
      EXPECT_EQ(*parsed, std::strtof(c.text, nullptr));
      // Zero and negative zero compare equal, so the sign is checked separately.
      EXPECT_EQ(std::signbit(*parsed), std::signbit(std::strtof(c.text, nullptr)));
    }
  }
  // NaN is unequal to itself, so it cannot be a row of the table, where values are compared with
  // ==.
  EXPECT_TRUE(std::isnan(*nemotron_environment::wholeFloat("nan")));
}

// Case is ignored and underscores count as dashes, so "en_us" finds "en-US". "de_AT_x" has no
// entry of its own and falls back to its language, "de". In "-de" the empty part before the dash
// is passed over. Whatever is still unmatched gets the default id.
TEST(NemotronPrompts, TheLookupTriesTheCodeItsDashFormThenTheLanguage) {
  NemotronMultilingualStreamingConfig c;
  c.defaultPromptId = 101;
  c.promptDictionary = {{"auto", 101}, {"en-US", 7}, {"de", 12}};
  const struct {
    std::optional<std::string> code;
    std::int64_t id;
  } cases[] = {{"en_us", 7},    {"en-us", 7}, {"EN_us", 7}, {"en-US", 7},        {"DE", 12},  {"de-AT", 12},
               {"de_AT_x", 12}, {"fr", 101},  {"", 101},    {std::nullopt, 101}, {"-de", 12}, {"auto", 101}};
  for (const auto& k : cases) {
    EXPECT_EQ(c.promptId(k.code ? std::optional<std::string_view>(*k.code) : std::nullopt), k.id)
        << k.code.value_or("none");
  }
  c.promptDictionary.clear();
  // The new default differs from the former 101, which shows that the fallback comes from
  // defaultPromptId and needs no "auto" entry.
  c.defaultPromptId = 3;
  EXPECT_EQ(c.promptId("en-US"), 3);
}

TEST(NemotronChunkSizes, RawValuesAndRepositories) {
  EXPECT_FALSE(NemotronChunkSize::fromRawValue(1000).has_value());
  EXPECT_EQ(NemotronChunkSize::fromRawValue(560), NemotronChunkSize::ms560);
  const auto all = NemotronChunkSize::allCases();
  // An ASSERT ends the test here on a wrong size, since the indexing below would otherwise read
  // past the end.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].rawValue(), 2240);
  EXPECT_EQ(all[1].rawValue(), 1120);
  EXPECT_EQ(all[2].rawValue(), 560);
  EXPECT_EQ(NemotronChunkSize(NemotronChunkSize::ms560).repo(), Repo::nemotronStreaming560);
}

}  // namespace
}  // namespace dezerezizi
