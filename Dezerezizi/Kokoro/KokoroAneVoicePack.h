// One Kokoro voice: for each phoneme-string length 1 to 510 a row of 256
// style values, the first half the timbre style, the second the prosody
// style. The local cache keeps it as a headerless file of 130560
// little-endian float32 values; the hub publishes it as JSON, converted once
// on download. A pack that exists always holds exactly 130560 values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi {

class KokoroAneVoicePack {
 public:
  static constexpr std::size_t rowCount = 510;
  static constexpr std::size_t rowLength = 256;
  static constexpr std::size_t halfLength = 128;
  static constexpr std::size_t valueCount = rowCount * rowLength;      // 130560
  static constexpr std::size_t fileSize = valueCount * sizeof(float);  // 522240

  // Throws KokoroAneError.invalidVoicePack("expected 130560 fp32 elements,
  // got <count>") for any other count.
  explicit KokoroAneVoicePack(std::vector<float> storage);

  // The values of a JSON pack (keys "1" to "510", each 256 numbers) in
  // binary row order. Throws the JSON reader's error for unparseable text,
  // invalidVoicePack("JSON voice pack is not an object") and
  // invalidVoicePack("JSON voice pack row <k> missing or not 256 numbers")
  // for the first bad row in key order.
  static std::vector<float> decodeJSON(std::string_view bytes);
  // The values' bytes in memory order (little-endian), no header.
  static std::string binaryData(std::span<const float> values);
  // Reads a binary pack. Throws voicePackMissing(path) when nothing is
  // there, the platform's read error, invalidVoicePack("file size <n> is not
  // a multiple of sizeof(Float)=4"), or the count error above.
  static KokoroAneVoicePack load(const std::filesystem::path& path);

  struct StyleVectors {
    std::vector<float> styleS;       // row values 128 ..< 256
    std::vector<float> styleTimbre;  // row values 0 ..< 128
  };
  // The row for a phoneme string of `tokenCount` Unicode scalars (all of
  // them, unknown ones and spaces included): row n − 1, clamped to 0 ... 509.
  StyleVectors styleVectors(std::int64_t tokenCount) const;

  const std::vector<float>& storage() const noexcept { return storage_; }

  bool operator==(const KokoroAneVoicePack&) const = default;

 private:
  std::vector<float> storage_;
};

}  // namespace dezerezizi
