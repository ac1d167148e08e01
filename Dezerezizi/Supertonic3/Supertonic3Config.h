// The Supertonic3 synthesiser's sizes, as the repository's "tts.json" gives
// them: the output rate and the latent frame layout. Decoding needs all six
// keys, each number a positive JSON integer within 32 bits; other keys are
// ignored.
#pragma once

#include <cstdint>

#include "Dezerezizi/Supertonic3/Supertonic3Constants.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

struct Supertonic3Config {
  // "ae": the auto-encoder.
  struct AEConfig {
    std::int64_t sampleRate = Supertonic3Constants::sampleRate;        // "sample_rate"
    std::int64_t baseChunkSize = Supertonic3Constants::baseChunkSize;  // "base_chunk_size"
    bool operator==(const AEConfig&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static AEConfig fromJson(const platform::json::Decoder& decoder);
  };
  // "ttl": text to latent.
  struct TTLConfig {
    std::int64_t chunkCompressFactor = Supertonic3Constants::chunkCompressFactor;  // "chunk_compress_factor"
    std::int64_t latentDim = Supertonic3Constants::latentDim;                      // "latent_dim"
    bool operator==(const TTLConfig&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static TTLConfig fromJson(const platform::json::Decoder& decoder);
  };
  AEConfig ae;
  TTLConfig ttl;

  // The compile-time defaults.
  static const Supertonic3Config& defaults();

  // Samples the vocoder makes of one latent frame (3072 by default).
  std::int64_t samplesPerLatentFrame() const noexcept { return ae.baseChunkSize * ttl.chunkCompressFactor; }
  // Channels of the latent (144 by default).
  std::int64_t latentChannels() const noexcept { return ttl.chunkCompressFactor * ttl.latentDim; }

  bool operator==(const Supertonic3Config&) const = default;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  // Throws platform::json::DecodingError.
  static Supertonic3Config fromJson(const platform::json::Decoder& decoder);
  // Parses and decodes the file's text; throws DecodingError.
  static Supertonic3Config decodeText(std::string_view text);
};

}  // namespace dezerezizi
