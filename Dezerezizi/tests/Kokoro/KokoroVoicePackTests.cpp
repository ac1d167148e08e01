/*
 * Checks that voice packs load from raw floats and from JSON into the same table of 510 rows by
 * 256 values, and that a token count picks the right row. The helpers build JSON packs with
 * predictable numbers, so a misplaced value shows up as a wrong one. Size and row errors are
 * compared by message through a shared helper, while missing files and malformed JSON raise other
 * errors and are checked directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneVoicePack.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;

fs::path voiceFile(const std::string& relative) { return fs::path(KOKORO_MODELS_DIR) / relative; }

// Runs `work`, checks that it fails with the invalid pack kind and returns the message for
// comparison. Other exception types pass through to the test, and no exception at all is a failure
// with an empty message.
std::string voicePackFailure(const std::function<void()>& work) {
  try {
    work();
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::invalidVoicePack) << error.what();
    return error.message();
  }
  ADD_FAILURE() << "no error";
  return {};
}

// A JSON pack whose row k holds rowLength(k) numbers 1000k + j, with extras.
std::string packJson(const std::function<std::string(std::size_t k)>& row, const std::string& extra = "") {
  std::string out = "{" + extra;
  for (std::size_t k = 1; k <= 510; ++k) {
    // Row 1 needs a comma only when extra entries stand before it.
    if (k > 1 || !extra.empty()) out += ",";
    out += "\"" + std::to_string(k) + "\":" + row(k);
  }
  return out + "}";
}

std::string numbers(std::size_t k, std::size_t count) {
  std::string out = "[";
  for (std::size_t j = 0; j < count; ++j) {
    if (j) out += ",";
    // The largest value, 510255.5, still fits a float exactly, so decoded values can be compared
    // for equality.
    out += std::to_string(k * 1000 + j) + ".5";
  }
  return out + "]";
}

class KokoroAneVoicePackFiles : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  platform::PrivateTempFolder folder_ = platform::PrivateTempFolder::create("kokoro-voices-");
};

TEST_F(KokoroAneVoicePackFiles, BinarySizesDecide) {
  // A fixed seed keeps the bytes the same on each run. 522240 bytes are 510 * 256 floats of 4
  // bytes.
  std::mt19937 random(7);
  std::string arbitrary(522240, '\0');
  for (auto& byte : arbitrary) byte = static_cast<char>(random());
  const auto pack = KokoroAneVoicePack::load(write("any.bin", arbitrary));
  // Compared as bytes because random bits can form NaN, which is unequal to itself. It also shows
  // that loading leaves the values unaltered.
  EXPECT_EQ(std::memcmp(pack.storage().data(), arbitrary.data(), arbitrary.size()), 0);

  EXPECT_EQ(voicePackFailure([] { KokoroAneVoicePack::load(voiceFile("broken/voices/one-too-many.bin")); }),
            "expected 130560 fp32 elements, got 130561");
  EXPECT_EQ(voicePackFailure([] { KokoroAneVoicePack::load(voiceFile("broken/voices/three-extra-bytes.bin")); }),
            "file size 522243 is not a multiple of sizeof(Float)=4");
  // Zero bytes are a multiple of four, so an empty file passes that check and fails on the element
  // count.
  const fs::path empty = write("empty.bin", "");
  EXPECT_EQ(voicePackFailure([&] { KokoroAneVoicePack::load(empty); }), "expected 130560 fp32 elements, got 0");
  EXPECT_EQ(voicePackFailure([] { KokoroAneVoicePack(std::vector<float>(130559)); }),
            "expected 130560 fp32 elements, got 130559");
}

TEST_F(KokoroAneVoicePackFiles, MissingFileNamesItsPath) {
  const fs::path missing = folder_.path() / "voices" / "af_none.bin";
  try {
    KokoroAneVoicePack::load(missing);
    FAIL() << "loaded";
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::voicePackMissing);
    EXPECT_EQ(error.path(), missing);
    EXPECT_EQ(std::string(error.what()), "KokoroAne voice pack not found at " + missing.string() + ".");
  }
}

TEST(KokoroAneVoicePackTest, JsonRowsLandAtTheirOffsets) {
  // The extra keys "0" and "511" lie outside rows 1 to 510 and are ignored, even though their
  // contents would not be valid rows.
  const std::string json = packJson([](std::size_t k) { return numbers(k, 256); }, "\"0\":[1],\"511\":\"x\"");
  const auto values = KokoroAneVoicePack::decodeJSON(json);
  const std::string bytes = KokoroAneVoicePack::binaryData(values);
  ASSERT_EQ(bytes.size(), 522240u);
  for (const std::size_t k : {1u, 2u, 7u, 300u, 510u}) {
    for (const std::size_t j : {0u, 1u, 127u, 128u, 255u}) {
      float stored;
      // Row k starts at float 256 * (k - 1). For k = 7 and j = 127 that is float 1663, byte 6652,
      // holding 7127.5.
      std::memcpy(&stored, bytes.data() + 4 * (256 * (k - 1) + j), 4);
      EXPECT_EQ(stored, static_cast<float>(static_cast<double>(k * 1000 + j) + 0.5)) << k << "/" << j;
    }
  }
}

TEST(KokoroAneVoicePackTest, JsonFailuresNameTheFirstBadRow) {
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {"[1, 2, 3]", "JSON voice pack is not an object"},
      {packJson([](std::size_t k) { return numbers(k, k == 7  ? 255
                                                      : k > 7 ? 3
                                                              : 256); }),
       "JSON voice pack row 7 missing or not 256 numbers"},
      {packJson([](std::size_t k) {
         if (k != 3) return numbers(k, 256);
         // 255 numbers and a string make 256 elements, so the row has the right length and is
         // refused for its type alone.
         std::string row = numbers(k, 255);
         return row.substr(0, row.size() - 1) + ",\"x\"]";
       }),
       "JSON voice pack row 3 missing or not 256 numbers"},
      {packJson([](std::size_t k) { return k == 510 ? std::string("{}") : numbers(k, 256); }),
       "JSON voice pack row 510 missing or not 256 numbers"},
      {"{\"01\":" + numbers(1, 256) + "}", "JSON voice pack row 1 missing or not 256 numbers"},
  };
  // In the second case the rows after 7 are bad too, yet row 7 is reported, so rows are checked in
  // ascending order. In the last case "01" does not stand in for "1".
  for (const auto& c : cases) {
    EXPECT_EQ(voicePackFailure([&] { KokoroAneVoicePack::decodeJSON(c.json); }), c.message);
  }
  EXPECT_EQ(
      voicePackFailure([] {
        KokoroAneVoicePack::decodeJSON(platform::files::readWholeFile(voiceFile("broken/voices/row7-short.json")));
      }),
      "JSON voice pack row 7 missing or not 256 numbers");
  // Truncated text and a bare number fail in the JSON decoder, unlike an array, which is reported
  // as an invalid pack.
  EXPECT_THROW(KokoroAneVoicePack::decodeJSON("{\"1\": [1,"), platform::json::DecodingError);
  EXPECT_THROW(KokoroAneVoicePack::decodeJSON("5"), platform::json::DecodingError);
}

TEST(KokoroAneVoicePackTest, GeneratedJsonConvertsToTheGeneratedBinary) {
  const auto values =
      KokoroAneVoicePack::decodeJSON(platform::files::readWholeFile(voiceFile("scripted/voices/af_heart.json")));
  EXPECT_EQ(KokoroAneVoicePack::binaryData(values),
            platform::files::readWholeFile(voiceFile("scripted/voices/af_heart.bin")));
}

TEST(KokoroAneVoicePackTest, StyleRowsByTokenCount) {
  std::vector<float> storage(130560);
  // Each float holds its own index, exact at this size, so a style value tells where it was read
  // from.
  for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<float>(i);
  const KokoroAneVoicePack pack(storage);
  const struct {
    std::int64_t tokens;
    std::size_t row;
  } rows[] = {{-3, 0}, {0, 0}, {1, 0}, {2, 1}, {510, 509}, {600, 509}};
  for (const auto& r : rows) {
    const auto style = pack.styleVectors(r.tokens);
    ASSERT_EQ(style.styleS.size(), 128u);
    ASSERT_EQ(style.styleTimbre.size(), 128u);
    // The first half of a row is the timbre and the second half is `styleS`. Two tokens select row
    // 1: timbre 256 to 383, then `styleS` 384 to 511.
    EXPECT_EQ(style.styleTimbre.front(), static_cast<float>(r.row * 256)) << r.tokens;
    EXPECT_EQ(style.styleTimbre.back(), static_cast<float>(r.row * 256 + 127)) << r.tokens;
    EXPECT_EQ(style.styleS.front(), static_cast<float>(r.row * 256 + 128)) << r.tokens;
    EXPECT_EQ(style.styleS.back(), static_cast<float>(r.row * 256 + 255)) << r.tokens;
  }
}

}  // namespace
}  // namespace dezerezizi
