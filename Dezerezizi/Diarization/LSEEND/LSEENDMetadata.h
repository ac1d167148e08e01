// The hyper-parameters an LS-EEND model carries about itself, as JSON
// under its "config" metadata entry, and the sizes derived from them.
// Reading accepts both the camel-case field names and their snake-case
// spellings; writing uses the camel-case names in field order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

struct LSEENDMetadata {
  std::int64_t chunkSize = 0;
  float frameDurationSeconds = 0;
  std::int64_t maxSpeakers = 0;
  std::int64_t sampleRate = 0;
  std::int64_t maxNspks = 0;
  std::int64_t hopLength = 0;
  std::int64_t winLength = 0;
  std::int64_t nMels = 0;
  std::int64_t contextSize = 0;
  std::int64_t subsampling = 0;
  std::int64_t convDelay = 0;
  std::int64_t nUnits = 0;
  std::int64_t nHeads = 0;
  std::int64_t encNLayers = 0;
  std::int64_t decNLayers = 0;
  std::int64_t convKernelSize = 0;

  // The most elements any array of the model may hold.
  static constexpr std::int64_t maxArrayElements = std::int64_t{1} << 28;
  // Bounds of the family's hyper-parameters.
  static constexpr std::int64_t maxSampleRate = 192000;
  static constexpr std::int64_t maxSpeakerCount = 64;
  static constexpr std::int64_t maxMelBands = 1024;
  static constexpr std::int64_t maxSubsampling = 64;
  static constexpr std::int64_t maxLayers = 256;
  static constexpr float maxFrameDurationSeconds = 10.0f;

  std::int64_t inputMelFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
  std::int64_t headDim() const { return nUnits / nHeads; }
  // The smallest power of two not below winLength.
  std::int64_t nFFT() const;

  // Throws LSEENDError::initializationFailed "Unsupported LS-EEND metadata:
  // <key> = <value>" for the first value outside the limits, and for
  // arrays beyond maxArrayElements (keyed by the array's feature name);
  // then for a value beyond the family's bounds above (window and hop at
  // most one second of samples).
  void validate() const;

  // Snake-case keys become camel case first; a missing or mistyped key
  // throws platform::json::DecodingError. Non-finite floats may be given
  // as "inf", "-inf" or "nan" (and are then refused by validate()).
  static LSEENDMetadata decode(std::string_view jsonText);

  friend bool operator==(const LSEENDMetadata&, const LSEENDMetadata&) = default;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static LSEENDMetadata fromJson(const platform::json::Decoder& decoder);
};

// A key with underscores inside it in camel case: "enc_n_layers" gives
// "encNLayers", "__max_nspks_" gives "__maxNspks_"; other keys unchanged.
std::string camelCaseFromSnakeCase(std::string_view key);

}  // namespace dezerezizi
