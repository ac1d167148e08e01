#include "Dezerezizi/Supertonic3/Supertonic3Config.h"

#include <limits>

namespace dezerezizi {

namespace json = platform::json;

namespace {

// A JSON integer (not 3.0) from 1 to 2^31 − 1: a zero or negative size would
// divide by zero or make negative lengths further on.
// Past `most` it is more than a model of the family has: a sample rate of
// 2^31 − 1 would have a one-second pause take 8 GB.
std::int64_t configSize(const json::Decoder& decoder, std::string_view key, std::int64_t most) {
  const json::Decoder child = decoder.child(key);
  if (!child.value().is_number_integer()) child.typeMismatch("integer");
  const std::int64_t value = child.decode<std::int64_t>();
  if (value < 1 || value > std::numeric_limits<std::int32_t>::max()) {
    child.fail(json::DecodingError::Kind::dataCorrupted, "the size must be a positive 32-bit integer");
  }
  if (value > most) {
    child.fail(json::DecodingError::Kind::dataCorrupted,
               std::string(key) + " must be at most " + std::to_string(most) + ", not " + std::to_string(value));
  }
  return value;
}

}  // namespace

json::Value Supertonic3Config::AEConfig::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("sample_rate", sampleRate).field("base_chunk_size", baseChunkSize).done();
}

Supertonic3Config::AEConfig Supertonic3Config::AEConfig::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  return {configSize(decoder, "sample_rate", 192000), configSize(decoder, "base_chunk_size", std::int64_t{1} << 20)};
}

json::Value Supertonic3Config::TTLConfig::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("chunk_compress_factor", chunkCompressFactor)
      .field("latent_dim", latentDim)
      .done();
}

Supertonic3Config::TTLConfig Supertonic3Config::TTLConfig::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  return {configSize(decoder, "chunk_compress_factor", 1024), configSize(decoder, "latent_dim", std::int64_t{1} << 16)};
}

const Supertonic3Config& Supertonic3Config::defaults() {
  static const Supertonic3Config instance;
  return instance;
}

json::Value Supertonic3Config::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("ae", ae).field("ttl", ttl).done();
}

Supertonic3Config Supertonic3Config::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  return {decoder.required<AEConfig>("ae"), decoder.required<TTLConfig>("ttl")};
}

Supertonic3Config Supertonic3Config::decodeText(std::string_view text) {
  return json::decodeText<Supertonic3Config>(text);
}

}  // namespace dezerezizi
