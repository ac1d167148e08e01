// The streaming area's values and helpers: the signed-decimal reader, the
// token vocabulary, the replay tail, the window arithmetic, the shared
// helpers, the encoder caches, and the streaming variants with the value
// types they name.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Nemotron/StreamingNemotronAsrManager.h"
#include "Dezerezizi/Streaming/EncoderCacheManager.h"
#include "Dezerezizi/Streaming/StreamingAsrUtils.h"
#include "Dezerezizi/Streaming/StreamingChunkSize.h"
#include "Dezerezizi/Streaming/StreamingEouAsrManager.h"
#include "Dezerezizi/Streaming/StreamingError.h"
#include "Dezerezizi/Streaming/StreamingValues.h"
#include "Dezerezizi/Streaming/Tokenizer.h"
#include "Dezerezizi/StreamingVariants/StreamingModelVariant.h"
#include "Dezerezizi/Unified/StreamingUnifiedAsrManager.h"
#include "Dezerezizi/Unified/UnifiedAsrManager.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

using namespace dezerezizi;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
namespace fs = std::filesystem;

namespace {

// Pins the range as well as the syntax: the largest int64 parses, while the next number up gives
// nullopt instead of wrapping. The smallest int64 must parse too, though its magnitude has no
// positive int64, so a reader that builds the positive value first and then negates it would fail
// this row.
TEST(SignedDecimal, TakesOneSignAndDigitsOnly) {
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},      {"42", 42},   {"-3", -3},  {"+7", 7},    {"007", 7}, {"-0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},  {"+", std::nullopt},  {"-", std::nullopt},  {"abc", std::nullopt},
      {"1.5", std::nullopt}, {" 7", std::nullopt}, {"7 ", std::nullopt}, {"+-7", std::nullopt},
      {"-+7", std::nullopt}, {"++7", std::nullopt}, {"0x10", std::nullopt}, {"1e3", std::nullopt},
  };
  // The quotes in the failure text make the rows with a leading or trailing space readable.
  for (const auto& c : cases) EXPECT_EQ(StringUtils::parseSignedDecimal(c.text), c.value) << "'" << c.text << "'";
}

// Gives each test its own temp folder and counter, since gtest builds a new fixture object per
// test. Tests write a vocabulary as JSON text and hand the returned path to the tokenizer.
class TokenVocabulary : public ::testing::Test {
 protected:
  // The counter keeps several files of one test apart. The unnamed stream is destroyed at the end
  // of its statement, so the text is flushed and the file closed before the path is returned.
  // Binary mode keeps the bytes as given.
  fs::path write(const std::string& text) {
    const fs::path file = temp_.path() / ("vocab" + std::to_string(count_++) + ".json");
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("tokenizer-test-");
  int count_ = 0;
};

TEST_F(TokenVocabulary, DecodesKnownIdsAndSkipsTheRest) {
  const streaming::Tokenizer tokenizer(write(R"({"0": "\u2581hello", "1": "\u2581world", "x": "?"})"));
  // The name "x" is no number, so it gets no id: two ids here against three entries in vocab().
  EXPECT_EQ(tokenizer.idToToken().size(), 2u);
  EXPECT_EQ(tokenizer.vocab().size(), 3u);
  EXPECT_EQ(tokenizer.vocab().at("x"), "?");
  // An unknown id adds nothing, not even a space. For {1, 99, 0} the joined tokens read " world
  // hello" once the marks are spaces, and trimming leaves "world hello".
  const struct {
    std::vector<std::int64_t> ids;
    std::string text;
  } cases[] = {{{0, 1}, "hello world"}, {{1, 99, 0}, "world hello"}, {{}, ""}, {{99, -5}, ""}, {{1}, "world"}};
  // The shared helper has to give the same text as the tokenizer's own decode, so both run on the
  // same rows.
  for (const auto& c : cases) {
    EXPECT_EQ(tokenizer.decode(c.ids), c.text);
    std::vector<std::int64_t> ids = c.ids;
    EXPECT_EQ(StreamingAsrUtils::decodeTokens(ids, tokenizer), c.text);
  }
  // Unlike decode, a single lookup returns the stored token with its mark in place, and an unknown
  // id is nullopt rather than empty text.
  EXPECT_EQ(tokenizer.tokenText(1), "\u2581world");
  EXPECT_EQ(tokenizer.tokenText(99), std::nullopt);
}

// Trimming applies to the joined text and not to each token: {5, 0} joins to "y", mark, "a", mark,
// "b" and keeps the space after "y", which trimming token 5 by itself would lose.
TEST_F(TokenVocabulary, MarksBecomeSpacesAndOnlySpacesAreTrimmed) {
  const streaming::Tokenizer tokenizer(write(
      R"({"0": "a\u2581b", "1": "\u2581", "2": "\u2581c", "3": "end\n", "4": "\t\u00a0x\u3000", "5": "y\u2581"})"));
  EXPECT_EQ(tokenizer.decode({0}), "a b");
  // Two marks in a row become two leading spaces, and both are trimmed.
  EXPECT_EQ(tokenizer.decode({1, 2}), "c");
  EXPECT_EQ(tokenizer.decode({0, 1, 2}), "a b  c");  // inner spaces are not collapsed
  EXPECT_EQ(tokenizer.decode({2, 3}), "cend\n");    // a line break is kept
  // The trimmed set is wider than the plain space: the tab, the no-break space and the ideographic
  // space around "x" all go, while the line break in the row above stays.
  EXPECT_EQ(tokenizer.decode({4}), "x");
  EXPECT_EQ(tokenizer.decode({5, 0}), "y a b");
}

// Ids come from the same number syntax that the signed-decimal test covers. A name outside it is
// no error: the entry stays in vocab() and only lacks an id, hence three ids out of seven entries.
TEST_F(TokenVocabulary, MemberNamesAreSignedDecimals) {
  const streaming::Tokenizer tokenizer(
      write(R"({"-3": "minus", "+7": "plus", "12": "twelve", "1.5": "no", "": "no", "+": "no", " 8": "no"})"));
  EXPECT_EQ(tokenizer.tokenText(-3), "minus");
  EXPECT_EQ(tokenizer.tokenText(7), "plus");
  EXPECT_EQ(tokenizer.tokenText(12), "twelve");
  EXPECT_EQ(tokenizer.idToToken().size(), 3u);
  EXPECT_EQ(tokenizer.vocab().size(), 7u);
  // Leading zeros do not matter, so the entry is found under 7 and not under its spelling.
  EXPECT_EQ(streaming::Tokenizer(write(R"({"007": "seven"})")).tokenText(7), "seven");
}

// Separates three failures: JSON of the wrong shape gives a StreamingError naming the file, text
// that is not JSON gives the JSON reader's DecodingError, and a file that is not there gives a
// PlatformError.
TEST_F(TokenVocabulary, AFileThatIsNotAnObjectOfStringsIsRefusedByName) {
  // One value that is not a string refuses the whole file: the second text has a good entry "0"
  // and still fails because of the 7.
  for (const char* text : {R"(["a", "b"])", R"({"0": "a", "1": 7})", "5", R"({"0": {"nested": "x"}})"}) {
    const fs::path file = write(text);
    try {
      streaming::Tokenizer tokenizer(file);
      // Reached only when the constructor did not throw, so a vocabulary accepted by mistake fails
      // the test instead of passing unnoticed.
      ADD_FAILURE() << text;
    } catch (const StreamingError& error) {
      EXPECT_EQ(error.kind(), StreamingError::Kind::invalidVocabulary);
      EXPECT_EQ(error.file(), file);
      EXPECT_NE(error.description().find(file.string()), std::string::npos);
    }
  }
  // The closing brace is missing, so this fails in parsing, before the shape of the content can
  // matter.
  EXPECT_THROW(streaming::Tokenizer(write(R"({"0": "a")")), platform::json::DecodingError);
  EXPECT_THROW(streaming::Tokenizer(temp_.path() / "missing.json"), platform::PlatformError);
}

// The samples and the shift lengths must stay in step: the lengths add up to the number of
// samples, which lets the tail drop its oldest audio at a shift boundary.
TEST(ReplayTail, KeepsWholeShiftsUpToItsCap) {
  EouReplayTail tail;
  EXPECT_EQ(tail.maxSamples, 480000);
  // A small cap keeps the sums easy to follow. The first three shifts give 4 + 4 + 2 = 10, which
  // equals the cap and so drops nothing.
  tail.maxSamples = 10;
  const std::vector<float> shifts[] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}, {11, 12, 13}};
  tail.append(shifts[0]);
  tail.append(shifts[1]);
  tail.append(shifts[2]);
  EXPECT_EQ(tail.samples, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(tail.shiftLengths, (std::vector<std::int64_t>{4, 4, 2}));
  tail.append(shifts[3]);  // 13 > 10: the oldest shift goes whole
  EXPECT_EQ(tail.samples, (std::vector<float>{5, 6, 7, 8, 9, 10, 11, 12, 13}));
  // Dropping the first 4 of 13 samples leaves 9, which fits, so the next shift stays.
  EXPECT_EQ(tail.shiftLengths, (std::vector<std::int64_t>{4, 2, 3}));
  tail.append(std::vector<float>(12, 0.0f));  // longer than the cap alone
  // Dropping older shifts cannot make room for 12 samples under a cap of 10, so the new shift goes
  // as well and the tail ends up empty.
  EXPECT_TRUE(tail.samples.empty());
  EXPECT_TRUE(tail.shiftLengths.empty());
  tail.append(shifts[2]);
  tail.clear();
  // Clearing removes the audio and the lengths but keeps the lowered cap of 10, not the default.
  EXPECT_EQ(tail, (EouReplayTail{{}, {}, 10}));
}

// The columns depend on each other at 16 samples per millisecond. The window is windowMs × 16, as
// in 630 × 16 = 10080, and the shift is frames × msPerFrame × 16, as in 4 × 80 × 16 = 5120. A
// change to one column usually means changing another.
TEST(ChunkSize, FixesTheWindowArithmetic) {
  // The chunk's name is not a reliable guide to its window: ms320 has a window of 630 ms and moves
  // on by 320 ms, while ms160 has a window of 160 ms and moves on by 80 ms. Only ms1280 moves by
  // its full window, so the other two overlap.
  const struct {
    StreamingChunkSize chunk;
    std::int64_t windowMs, windowSamples, melFrames, shift, frames, preCache, msPerFrame;
    const char* folder;
    Repo repo;
  } cases[] = {
      {StreamingChunkSize::ms160, 160, 2560, 17, 1280, 2, 16, 40, "160ms", Repo::parakeetEou160},
      {StreamingChunkSize::ms320, 630, 10080, 64, 5120, 4, 9, 80, "320ms", Repo::parakeetEou320},
      {StreamingChunkSize::ms1280, 1280, 20480, 129, 20480, 16, 16, 80, "1280ms", Repo::parakeetEou1280},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.chunk.windowMs(), c.windowMs);
    EXPECT_EQ(c.chunk.windowSamples(), c.windowSamples);
    EXPECT_EQ(c.chunk.melFrames(), c.melFrames);
    EXPECT_EQ(c.chunk.shiftSamples(), c.shift);
    EXPECT_EQ(c.chunk.encoderFramesPerChunk(), c.frames);
    EXPECT_EQ(c.chunk.preEncodeCacheFrames(), c.preCache);
    EXPECT_EQ(c.chunk.msPerEncoderFrame(), c.msPerFrame);
    EXPECT_EQ(c.chunk.subfolderName(), c.folder);
    EXPECT_EQ(c.chunk.repo(), c.repo);
    // The three repositories share one parent folder, and the chunk's own subfolder name is its
    // last part.
    EXPECT_EQ(c.chunk.repo().folderName(), std::string("parakeet-eou-streaming/") + c.folder);
  }
  EXPECT_FALSE(StreamingChunkSize(StreamingChunkSize::ms160) == StreamingChunkSize::ms320);
}

// With 3000 samples and chunks of 2560, the processor gets 2560 samples, then the remaining 440
// followed by 2120 zeros. An exact fit, such as 2560 in 2560, must not produce an extra chunk of
// silence.
TEST(StreamingUtils, FlushGoesChunkByChunkTheLastPadded) {
  struct Case {
    std::size_t samples;
    std::int64_t chunk;
    std::vector<std::size_t> realPerChunk;  // samples of audio in each processed chunk
  };
  for (const Case& c : {Case{10, 2560, {10}}, Case{3000, 2560, {2560, 440}}, Case{2560, 2560, {2560}},
                        Case{7, 3, {3, 3, 1}}, Case{5, 1, {1, 1, 1, 1, 1}}}) {
    std::vector<float> buffer(c.samples);
    // Samples count up from 1, so a zero in a chunk can only be padding.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i + 1);
    std::vector<std::vector<float>> chunks;
    // The chunk is copied inside the callback because the span is only a view, and the buffer it
    // may point into is empty once the flush returns.
    EXPECT_TRUE(StreamingAsrUtils::flushRemainingAudio(
        buffer, c.chunk, [&](std::span<const float> chunk) { chunks.emplace_back(chunk.begin(), chunk.end()); }));
    EXPECT_TRUE(buffer.empty());
    // Has to stop the test on a mismatch, since the loop below indexes realPerChunk by the chunk
    // number.
    ASSERT_EQ(chunks.size(), c.realPerChunk.size()) << c.samples;
    // Runs on across chunks without a reset, so a sample that is lost, repeated or out of order
    // breaks the comparison from there on.
    float next = 1;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      ASSERT_EQ(static_cast<std::int64_t>(chunks[k].size()), c.chunk);
      for (std::size_t i = 0; i < chunks[k].size(); ++i) {
        EXPECT_EQ(chunks[k][i], i < c.realPerChunk[k] ? next++ : 0.0f) << c.samples << " chunk " << k << " at " << i;
      }
    }
  }
  std::vector<float> empty;
  bool called = false;
  // False means there was nothing to flush; the processor is not called, not even with a chunk of
  // pure padding.
  EXPECT_FALSE(StreamingAsrUtils::flushRemainingAudio(empty, 2560, [&](std::span<const float>) { called = true; }));
  EXPECT_FALSE(called);
}

// A length of zero would never use up any samples, so the call must throw before it touches the
// buffer. The audio is still whole afterwards, and the caller can flush again with a valid length.
TEST(StreamingUtils, FlushRefusesAChunkBelowOneSampleAndKeepsTheBuffer) {
  for (const std::int64_t length : {0, -4}) {
    std::vector<float> buffer(10, 1.0f);
    try {
      StreamingAsrUtils::flushRemainingAudio(buffer, length, [](std::span<const float>) {});
      ADD_FAILURE() << length;
    } catch (const StreamingError& error) {
      EXPECT_EQ(error.kind(), StreamingError::Kind::invalidChunkLength);
    }
    EXPECT_EQ(buffer, std::vector<float>(10, 1.0f));
  }
}

TEST(StreamingUtils, AFailedChunkStaysInTheBuffer) {
  // Chunks of 4 of 10 samples: the second fails; the first stays consumed.
  std::vector<float> buffer{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  int calls = 0;
  // Throws on the second call only, so the test can tell consumed chunks from the failed one.
  const auto failSecond = [&](std::span<const float>) {
    if (++calls == 2) throw std::runtime_error("processor failed");
  };
  EXPECT_THROW(StreamingAsrUtils::flushRemainingAudio(buffer, 4, failSecond), std::runtime_error);
  // Samples 1 to 4 left the buffer after their chunk succeeded. The failed chunk 5 to 8 is still
  // at the front, so flushing again neither loses nor repeats audio.
  EXPECT_EQ(buffer, (std::vector<float>{5, 6, 7, 8, 9, 10}));
  // The last chunk fails: the buffer keeps it padded.
  std::vector<float> last{1, 2};
  EXPECT_THROW(StreamingAsrUtils::flushRemainingAudio(last, 4, [](std::span<const float>) { throw std::runtime_error("x"); }),
               std::runtime_error);
  // Padding happens in the buffer itself before the processor runs, so after a failure the buffer
  // has grown from 2 to 4 samples.
  EXPECT_EQ(last, (std::vector<float>{1, 2, 0, 0}));
}

TEST(StreamingUtils, BuffersConvertedAudioAndResetsState) {
  const AudioConverter converter;
  std::vector<float> samples{9};
  // Audio already at 16000 Hz arrives unchanged, and it is added after the 9 that was there rather
  // than replacing it.
  StreamingAsrUtils::appendResampledAudio(AudioPCMBuffer::fromChannels(16000, {{1, 2, 3}}), converter, samples);
  EXPECT_EQ(samples, (std::vector<float>{9, 1, 2, 3}));
  StreamingAsrUtils::appendResampledAudio(AudioPCMBuffer::fromChannels(48000, {std::vector<float>(4800, 0.1f)}),
                                          converter, samples);
  // 4800 samples at 48000 Hz last 0.1 s, which is 1600 samples at 16000 Hz, on top of the 4
  // already buffered. The tolerance of 2 allows for rounding at the ends of the resampled audio.
  EXPECT_NEAR(static_cast<double>(samples.size()), 4 + 1600, 2);
  std::vector<std::int64_t> ids{1, 2};
  std::int64_t counter = 7;
  // Samples, ids and counter are reset in place, in the caller's own variables.
  StreamingAsrUtils::resetStreamingState(samples, ids, counter);
  EXPECT_TRUE(samples.empty());
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(counter, 0);
}

// Pins shapes and data types together. The two caches are float32, but the length is int32.
TEST(EncoderCaches, StartAsZerosOfTheirShapes) {
  const EncoderCacheManager::CacheConfig config = EncoderCacheManager::eouCacheConfig();
  EXPECT_EQ(config, (EncoderCacheManager::CacheConfig{{17, 1, 70, 512}, {17, 1, 512, 8}, {1}}));
  const auto caches = EncoderCacheManager::createInitialCache(config);
  EXPECT_EQ(caches.cacheLastChannel.shape(), (platform::ml::Shape{17, 1, 70, 512}));
  EXPECT_EQ(caches.cacheLastChannel.dataType(), MultiArrayDataType::float32);
  EXPECT_EQ(caches.cacheLastTime.shape(), (platform::ml::Shape{17, 1, 512, 8}));
  EXPECT_EQ(caches.cacheLastTime.dataType(), MultiArrayDataType::float32);
  EXPECT_EQ(caches.cacheLastChannelLen.shape(), (platform::ml::Shape{1}));
  EXPECT_EQ(caches.cacheLastChannelLen.dataType(), MultiArrayDataType::int32);
  // Reads the raw bytes so that one check serves both data types: all bits zero is 0 in float32
  // and in int32 alike.
  for (const MultiArray* array : {&caches.cacheLastChannel, &caches.cacheLastTime, &caches.cacheLastChannelLen}) {
    const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
    EXPECT_TRUE(std::all_of(bytes, bytes + array->byteLength(), [](unsigned char b) { return b == 0; }));
  }
  // The axis of size 1 is left out of the product, which comes to 609,280 elements.
  EXPECT_EQ(caches.cacheLastChannel.count(), 17 * 70 * 512);
  EXPECT_EQ(caches.cacheLastTime.count(), 17 * 512 * 8);
}

TEST(EncoderCaches, ZeroArraysOfEveryType) {
  for (const auto type : {MultiArrayDataType::float16, MultiArrayDataType::float32, MultiArrayDataType::float64,
                          MultiArrayDataType::int32}) {
    // Two by three gives the 6 elements that the loop below reads by flat index.
    const MultiArray array = EncoderCacheManager::createZeroArray({2, 3}, type);
    EXPECT_EQ(array.dataType(), type);
    EXPECT_EQ(array.shape(), (platform::ml::Shape{2, 3}));
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(array.value(i), 0.0);
  }
  EXPECT_THROW(EncoderCacheManager::createZeroArray({2, -1}, MultiArrayDataType::float32), platform::ml::ModelError);
  // One bad shape fails the whole set, even though the other two are valid.
  EXPECT_THROW(EncoderCacheManager::createInitialCache({{17, 1, 70, 512}, {-1}, {1}}), platform::ml::ModelError);
}

// The output holds one of the three names asked for. The array given comes back for it, and each
// missing one is nullopt rather than an error, so callers must check each cache before using it.
TEST(EncoderCaches, AreReadBackFromTheOutputsPresent) {
  const MultiArray channel({1}, MultiArrayDataType::float32);
  const platform::ml::DictionaryFeatureProvider output({{"new_cache_last_channel", channel}});
  const auto caches =
      EncoderCacheManager::extractCaches(output, "new_cache_last_channel", "new_cache_last_time", "new_cache_last_channel_len");
  ASSERT_TRUE(caches.channel.has_value());
  EXPECT_TRUE(caches.channel->isSameArray(channel));
  EXPECT_FALSE(caches.time.has_value());
  EXPECT_FALSE(caches.length.has_value());
}

TEST(StreamingVariants, FixEverythingPerVariant) {
  using V = StreamingModelVariant;
  using F = StreamingModelVariant::EngineFamily;
  // Rows stand in the order of allCases(), because the loop compares by position. A new variant
  // needs its row at the same place.
  const struct {
    V variant;
    const char* raw;
    const char* name;
    F family;
    Repo repo;
  } cases[] = {
      {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", F::parakeetEou, Repo::parakeetEou160},
      {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", F::parakeetEou, Repo::parakeetEou320},
      {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", F::parakeetEou, Repo::parakeetEou1280},
      {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", F::nemotron, Repo::nemotronStreaming2240},
      {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", F::nemotron, Repo::nemotronStreaming1120},
      {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", F::nemotron, Repo::nemotronStreaming560},
      {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", F::parakeetUnified,
       Repo::parakeetUnified},
      {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", F::parakeetUnified,
       Repo::parakeetUnified},
      {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", F::parakeetUnified,
       Repo::parakeetUnified},
      {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", F::parakeetUnified,
       Repo::parakeetUnified},
      {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
       F::parakeetUnified, Repo::parakeetUnified},
  };
  // Must stop the test on a mismatch, as the loop uses one index for both lists.
  ASSERT_EQ(V::allCases().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(V::allCases()[i], c.variant);
    EXPECT_EQ(c.variant.rawValue(), c.raw);
    EXPECT_EQ(V::fromRawValue(c.raw), c.variant);
    EXPECT_EQ(c.variant.displayName(), c.name);
    EXPECT_EQ(c.variant.engineFamily(), c.family);
    EXPECT_EQ(c.variant.repo(), c.repo);
    // A chunk size exists just for the matching family, so the Parakeet Unified rows expect
    // neither of the two.
    EXPECT_EQ(c.variant.eouChunkSize().has_value(), c.family == F::parakeetEou);
    EXPECT_EQ(c.variant.nemotronChunkSize().has_value(), c.family == F::nemotron);
    // The hash is that of the raw name.
    EXPECT_EQ(std::hash<V>{}(c.variant), std::hash<std::string_view>{}(c.raw));
  }
  EXPECT_EQ(V(V::parakeetEou320ms).eouChunkSize(), StreamingChunkSize::ms320);
  EXPECT_EQ(V(V::nemotron560ms).nemotronChunkSize(), NemotronChunkSize::ms560);
  // Names match exactly: other letter case, a trailing space or a bare family name gives no
  // variant.
  for (const char* raw : {"Parakeet-eou-160ms", "parakeet-eou-160MS", "PARAKEET-EOU-160MS", "parakeet-eou-160ms ",
                          "parakeet-eou", ""}) {
    EXPECT_FALSE(V::fromRawValue(raw).has_value()) << raw;
  }
  for (const auto& [raw, family] : {std::pair{"parakeet-eou", F::parakeetEou}, std::pair{"nemotron", F::nemotron},
                                    std::pair{"parakeet-unified", F::parakeetUnified}}) {
    EXPECT_EQ(F::fromRawValue(raw), family);
    EXPECT_EQ(F(family).rawValue(), raw);
  }
  EXPECT_FALSE(F::fromRawValue("Nemotron").has_value());
}

// Latency is the chunk plus the look-ahead at 80 ms per frame, as 1280 samples at 16000 Hz last 80
// ms. So 13 + 13 frames give 2080 ms, and 7 + 1 give 640 ms.
TEST(StreamingVariants, UnifiedVariantsCarryTheirChunkAndLookAhead) {
  using V = StreamingModelVariant;
  const struct {
    V variant;
    std::int64_t chunk, right, latencyMs;
  } cases[] = {{V::parakeetUnified2080ms, 13, 13, 2080},
               {V::parakeetUnified1120ms, 7, 7, 1120},
               {V::parakeetUnified320ms, 2, 2, 320},
               {V::parakeetUnified640ms, 7, 1, 640}};
  for (const auto& c : cases) {
    const auto config = c.variant.unifiedConfig();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->chunkFrames, c.chunk);
    EXPECT_EQ(config->rightFrames, c.right);
    EXPECT_EQ(config->latencyMs(), c.latencyMs);
    // Compares the whole configuration, so a change to a setting the variants share shows up here
    // too.
    EXPECT_EQ(*config, UnifiedConfig::make(70, c.chunk, c.right, 16000, 1280, 128, 2, 640, 1024, 10, true,
                                           UnifiedModelFamily::parakeetEnglish()));
    EXPECT_EQ(c.variant.unifiedManagerConfig(), config);
  }
  // The offline variant has no streaming configuration, yet its manager still needs one and gets
  // 13 and 13, the same frames as the 2080 ms variant.
  const V offline = V::parakeetUnifiedOffline15s;
  EXPECT_FALSE(offline.unifiedConfig().has_value());
  ASSERT_TRUE(offline.unifiedManagerConfig().has_value());
  EXPECT_EQ(offline.unifiedManagerConfig()->chunkFrames, 13);
  EXPECT_EQ(offline.unifiedManagerConfig()->rightFrames, 13);
  for (const V v : {V::parakeetEou160ms, V::nemotron2240ms}) EXPECT_FALSE(v.unifiedConfig().has_value());
}

TEST(StreamingVariants, TheFactoryBuildsUnloadedManagersOfEveryVariant) {
  using V = StreamingModelVariant;
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = platform::ml::ComputeUnits::cpuOnly;
  // The manager's name gives the window length, so the 320 ms variant reads 630ms here while the
  // variant's own displayName() says 320ms.
  const struct {
    V variant;
    const char* name;
    StreamingChunkSize chunk;
  } cases[] = {{V::parakeetEou160ms, "Parakeet EOU 120M (160ms)", StreamingChunkSize::ms160},
               {V::parakeetEou320ms, "Parakeet EOU 120M (630ms)", StreamingChunkSize::ms320},
               {V::parakeetEou1280ms, "Parakeet EOU 120M (1280ms)", StreamingChunkSize::ms1280}};
  for (const auto& c : cases) {
    const auto manager = c.variant.createManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->displayName(), c.name);
    EXPECT_EQ(manager->getPartialTranscript(), "");
    // The factory returns a common interface; the cast shows which class is behind it and gives
    // null for a wrong one, which the next line turns into a readable failure.
    const auto* eou = dynamic_cast<const StreamingEouAsrManager*>(manager.get());
    ASSERT_NE(eou, nullptr);
    EXPECT_EQ(eou->chunkSize(), c.chunk);
    EXPECT_EQ(eou->eouDebounceMs(), 1280);
    EXPECT_EQ(eou->configuration(), platform::ml::ModelConfiguration{});
    const auto configured = c.variant.createManager(configuration);
    // Casting to a reference throws std::bad_cast on a wrong class, so no null check is needed
    // here.
    EXPECT_EQ(dynamic_cast<const StreamingEouAsrManager&>(*configured).configuration(), configuration);
    EXPECT_NE(dynamic_cast<const StreamingAsrEouProvider*>(manager.get()), nullptr);
  }
  for (const V v : {V::nemotron2240ms, V::nemotron1120ms, V::nemotron560ms}) {
    const auto manager = v.createManager();
    const auto* nemotron = dynamic_cast<const StreamingNemotronAsrManager*>(manager.get());
    ASSERT_NE(nemotron, nullptr) << v.rawValue();
    EXPECT_EQ(nemotron->requestedChunkSize(), v.nemotronChunkSize());
    // The factory passes its own default configuration, not the manager's.
    EXPECT_EQ(nemotron->mlConfiguration(), platform::ml::ModelConfiguration{});
    platform::ml::ModelConfiguration configuration;
    configuration.computeUnits = platform::ml::ComputeUnits::cpuOnly;
    const auto configured = v.createManager(configuration);
    EXPECT_EQ(dynamic_cast<const StreamingNemotronAsrManager&>(*configured).mlConfiguration(), configuration);
  }
  // The chunk key joins the left, chunk and right frames in that order: 70, 7 and 1 become
  // "70_7_1".
  const struct {
    V variant;
    const char* name;
    const char* chunkKey;
  } unified[] = {{V::parakeetUnified2080ms, "Parakeet Unified 0.6B (2080ms)", "70_13_13"},
                 {V::parakeetUnified1120ms, "Parakeet Unified 0.6B (1120ms)", "70_7_7"},
                 {V::parakeetUnified640ms, "Parakeet Unified 0.6B (640ms)", "70_7_1"},
                 {V::parakeetUnified320ms, "Parakeet Unified 0.6B (320ms)", "70_2_2"}};
  for (const auto& c : unified) {
    const auto manager = c.variant.createManager();
    const auto* streaming = dynamic_cast<const StreamingUnifiedAsrManager*>(manager.get());
    ASSERT_NE(streaming, nullptr) << c.name;
    EXPECT_EQ(streaming->displayName(), c.name);
    EXPECT_EQ(streaming->config().streamingChunkKey(), c.chunkKey);
    EXPECT_EQ(streaming->encoderPrecision(), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(streaming->mlConfiguration(), platform::ml::ModelConfiguration{});
    // Building a manager loads nothing, so the encoder is still unset.
    EXPECT_FALSE(streaming->encoder());
    const auto configured = c.variant.createManager(configuration);
    EXPECT_EQ(dynamic_cast<const StreamingUnifiedAsrManager&>(*configured).mlConfiguration(), configuration);
  }
  const auto offline = V(V::parakeetUnifiedOffline15s).createManager(configuration);
  // The offline variant is built as a different class from the streaming ones of its family.
  const auto* batch = dynamic_cast<const UnifiedAsrManager*>(offline.get());
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
  EXPECT_EQ(batch->encoderPrecision(), UnifiedEncoderPrecision::int8);
  EXPECT_EQ(batch->mlConfiguration(), configuration);
  EXPECT_FALSE(batch->isLoaded());
}

TEST(NemotronChunkSizes, NameTheirRepositories) {
  const struct {
    NemotronChunkSize size;
    std::int64_t ms;
    Repo repo;
    const char* model;
  } cases[] = {{NemotronChunkSize::ms2240, 2240, Repo::nemotronStreaming2240, "nemotron_coreml_2240ms"},
               {NemotronChunkSize::ms1120, 1120, Repo::nemotronStreaming1120, "nemotron_coreml_1120ms"},
               {NemotronChunkSize::ms560, 560, Repo::nemotronStreaming560, "nemotron_coreml_560ms"}};
  ASSERT_EQ(NemotronChunkSize::allCases().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(NemotronChunkSize::allCases()[i], c.size);
    EXPECT_EQ(c.size.rawValue(), c.ms);
    EXPECT_EQ(NemotronChunkSize::fromRawValue(c.ms), c.size);
    EXPECT_EQ(c.size.repo(), c.repo);
    EXPECT_EQ(c.size.modelName(), c.model);
  }
  // Only the three exact values are accepted: 2241 is not rounded to 2240.
  for (const std::int64_t ms : {1000, 0, -560, 2241}) EXPECT_FALSE(NemotronChunkSize::fromRawValue(ms).has_value());
}

TEST(UnifiedValues, LanguagesFamiliesAndConfigurations) {
  ASSERT_EQ(NemotronUnifiedLanguage::allCases().size(), 26u);
  EXPECT_EQ(NemotronUnifiedLanguage::allCases().front().rawValue(), "auto");
  EXPECT_EQ(NemotronUnifiedLanguage::allCases().back().rawValue(), "uk");
  // A sample of the languages. Their prompt ids follow no order in the list, so they cannot be
  // worked out from a position: the last language has 19, while "mt" has 102.
  const struct {
    const char* raw;
    std::int64_t prompt;
  } prompts[] = {{"auto", 127}, {"en", 0}, {"de", 9}, {"mt", 102}, {"sl", 62}, {"lv", 61}, {"fr", 8}, {"uk", 19}};
  for (const auto& p : prompts) {
    const auto language = NemotronUnifiedLanguage::fromRawValue(p.raw);
    ASSERT_TRUE(language.has_value()) << p.raw;
    EXPECT_EQ(language->promptId(), p.prompt);
    EXPECT_EQ(language->rawValue(), p.raw);
  }
  // "autoDetect" is the name used in code; its raw value is "auto", and lookup goes by the raw
  // value alone.
  for (const char* raw : {"EN", "xx", "", "autoDetect"}) EXPECT_FALSE(NemotronUnifiedLanguage::fromRawValue(raw)) << raw;

  const auto english = UnifiedModelFamily::parakeetEnglish();
  const auto german = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::de);
  const auto automatic = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::autoDetect);
  EXPECT_EQ(UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::en),
            UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::en));
  // The language is part of a family's identity, so two multilingual families with different
  // languages are not equal.
  EXPECT_FALSE(UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::en) == automatic);
  EXPECT_FALSE(german == english);
  EXPECT_EQ(english.displayName(), "Parakeet Unified 0.6B");
  EXPECT_EQ(automatic.displayName(), "Nemotron Unified ASR 0.6B (auto)");
  EXPECT_EQ(english.promptId(), std::nullopt);
  EXPECT_EQ(automatic.promptId(), 127);
  EXPECT_EQ(english.repo(), Repo::parakeetUnified);
  EXPECT_EQ(german.repo(), Repo::nemotronUnified);
  // int8 adds a suffix to the encoder's file name, while the fp16 name below has none.
  EXPECT_EQ(english.streamingEncoderFileName("70_13_13", UnifiedEncoderPrecision::int8),
            "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc");
  EXPECT_EQ(german.jointDecisionFileName(), "nemotron_unified_joint_decision_single_step.mlmodelc");
  EXPECT_EQ(german.encoderFileName(UnifiedEncoderPrecision::fp16), "nemotron_unified_encoder.mlmodelc");
  EXPECT_EQ(english.encoderFileName(UnifiedEncoderPrecision::int8), "parakeet_unified_encoder_int8.mlmodelc");
  EXPECT_EQ(english.decoderFileName(), "parakeet_unified_decoder.mlmodelc");
  EXPECT_EQ(german.vocabularyFileName(), "vocab.json");

  // Varies only the blank id and the family. Without a blank the family decides, 1024 for English
  // and 4095 for multilingual; a given value such as 17 wins over the family's.
  const auto make = [](std::optional<std::int64_t> blank, UnifiedModelFamily family) {
    return UnifiedConfig::make(70, 7, 1, 16000, 1280, 128, 2, 640, blank, 10, true, family);
  };
  EXPECT_EQ(make(std::nullopt, english).blankIdx, 1024);
  EXPECT_EQ(make(std::nullopt, german).blankIdx, 4095);
  EXPECT_EQ(make(17, german).blankIdx, 17);
  const UnifiedConfig config = make(std::nullopt, english);
  EXPECT_EQ(config.streamingChunkKey(), "70_7_1");
  // The window covers left, chunk and right frames: 70 + 7 + 1 = 78 frames of 1280 samples, or
  // 99,840 samples.
  EXPECT_EQ(config.streamingWindowSamples(), 78 * 1280);
  EXPECT_EQ(config.chunkSamples(), 7 * 1280);
  EXPECT_EQ(config.rightContextSamples(), 1280);
  EXPECT_EQ(config.latencyMs(), 640);
}

}  // namespace
