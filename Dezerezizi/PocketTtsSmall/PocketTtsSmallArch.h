// A PocketTtsSmall pack's network description, "arch.json": the widths the
// engine and the constants loader compute with, and the rest of the
// network's figures, carried, compared and written back as they came.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

struct PocketTtsSmallArch {
  std::string modelId;
  std::int64_t dModel = 0;
  std::int64_t numLayers = 0;
  std::int64_t numHeads = 0;
  std::int64_t numKvHeads = 0;
  std::int64_t headDim = 0;
  std::int64_t attnDim = 0;
  std::int64_t kvDim = 0;
  std::int64_t ffDim = 0;
  std::int64_t zDim = 0;
  std::int64_t ldim = 0;
  std::string flowType;
  double ropeMaxPeriod = 0;
  float eosThreshold = 0;
  float temperature = 0;
  std::int64_t minFramesBeforeEos = 0;
  std::int64_t textVocab = 0;
  std::optional<std::int64_t> textRank;
  bool insertBosBeforeVoice = false;
  std::int64_t sampleRate = 0;
  std::int64_t frameSize = 0;
  std::int64_t upsampleStride = 0;
  std::int64_t mimiDecoderDim = 0;
  std::int64_t mimiDecoderLayers = 0;
  std::int64_t mimiDecoderHeads = 0;
  std::int64_t mimiDecoderHeadDim = 0;
  std::int64_t mimiDecoderContext = 0;
  std::optional<std::int64_t> eosTailExtra;
  std::optional<bool> fadeIn;
  std::optional<double> fadeInMs;
  std::optional<std::string> fadeInShape;

  bool operator==(const PocketTtsSmallArch&) const = default;

  // Frames spoken after the end of speech: eosTailExtra, else 2.
  std::int64_t eosTailFrames() const noexcept;
  // The gains of a chunk's first samples, empty unless "fade_in" is true
  // and "fade_in_ms" above 0: at most frameSize gains from 0 up, linear or
  // raised cosine, never reaching 1.
  std::vector<float> fadeInRamp() const;

  // The values no pack can run with (negative sizes, zero widths, a
  // negative or non-finite temperature, a fade-in longer than any integer)
  // give PocketTTSError.processingFailed("arch.json is invalid: " + key +
  // " " + value).
  void validate() const;

  // The pack folder's "arch.json", decoded and validated.
  // PocketTTSError.modelNotFound when it is missing; file and JSON errors
  // pass through.
  static PocketTtsSmallArch load(const std::filesystem::path& packFolder);

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static PocketTtsSmallArch fromJson(const platform::json::Decoder& decoder);
};

}  // namespace dezerezizi
