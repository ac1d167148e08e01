// The geometry of the two Nemotron streaming model families, read from a
// model folder's "metadata.json": audio and chunk sizes, vocabulary,
// prediction-network size and encoder cache shapes. Every key is optional;
// one that is missing or of the wrong JSON type takes the reader default.
// An integer is a JSON number with a whole value that fits 64 bits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi {

// Caseless: only its name is used.
struct NemotronEncoder {
  NemotronEncoder() = delete;
};

// The English model. Default-constructed: the 2240 ms set.
struct NemotronStreamingConfig {
  std::int64_t sampleRate = 16000;
  std::int64_t melFeatures = 128;
  std::int64_t chunkMelFrames = 224;
  std::int64_t chunkMs = 2240;
  std::int64_t preEncodeCache = 9;
  std::int64_t totalMelFrames = 233;
  std::int64_t vocabSize = 1024;
  std::int64_t blankIdx = 1024;
  std::int64_t encoderDim = 1024;
  std::int64_t decoderHidden = 640;
  std::int64_t decoderLayers = 2;
  std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
  std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

  NemotronStreamingConfig() = default;
  // Reads an English "metadata.json"; absent keys take the 1120 ms set.
  // Throws the file system's and the JSON parser's errors unchanged, and
  // ASRError::processingFailed "Invalid metadata.json format" when the top
  // level is not an object.
  static NemotronStreamingConfig fromMetadata(const std::filesystem::path& metadataURL);

  // Refuses values that cannot describe a working stream, with
  // ASRError::processingFailed naming the key: a size below 1, a pre-encode
  // cache outside 0 ... total frames, a chunk whose samples overflow, a
  // blank id outside 32 bits, a cache shape with an extent below 1.
  void validate() const;

  bool operator==(const NemotronStreamingConfig&) const = default;
};

// The multilingual model. Default-constructed: the 1120 ms set.
struct NemotronMultilingualStreamingConfig {
  std::int64_t sampleRate = 16000;
  std::int64_t melFeatures = 128;
  std::int64_t chunkMelFrames = 112;
  std::int64_t chunkMs = 1120;
  std::int64_t preEncodeCache = 9;
  std::int64_t totalMelFrames = 121;
  std::int64_t vocabSize = 13087;
  std::int64_t blankIdx = 13087;
  std::int64_t encoderDim = 1024;
  std::int64_t decoderHidden = 640;
  std::int64_t decoderLayers = 2;
  std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
  std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
  std::int64_t numPrompts = 128;
  std::int64_t defaultPromptId = 101;
  std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
  std::set<std::int64_t> langTagTokenIds;

  NemotronMultilingualStreamingConfig() = default;
  // Reads a multilingual "metadata.json": "chunk_mel_frames" first, the
  // chunk length and total frames defaulting from it (× 10, + 9), the blank
  // from "vocab_size" when "blank_idx" is absent. A chunk so large that a
  // default would overflow is refused (ASRError::processingFailed naming
  // "chunk_mel_frames"). Otherwise fails as the English reader does, with
  // "Invalid multilingual metadata.json format".
  static NemotronMultilingualStreamingConfig fromMetadata(const std::filesystem::path& metadataURL);

  // chunkMelFrames × 160.
  std::int64_t chunkSamples() const noexcept { return chunkMelFrames * 160; }
  // The prompt of a language code: the code as given, with "_" as "-",
  // as language-REGION, as the lower-cased language; else the default.
  std::int64_t promptId(std::optional<std::string_view> language) const;
  // The English checks, plus prompt ids and tag ids inside 32 bits.
  void validate() const;

  bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

}  // namespace dezerezizi
