// A PocketTtsSmall pack's stateful-model layout, "pocket_state.json": the
// functions of "pocket_state.mlmodelc", the key-value cache capacity, the
// prefill chunk, the Mimi decoder's window and the state it carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

struct PocketTtsSmallStateInfo {
  std::vector<std::string> functions;
  std::int64_t kvCacheLen = 0;
  std::int64_t condPrefillTMax = 0;
  std::int64_t mimiPhases = 0;
  std::int64_t mimiCapacity = 0;
  std::int64_t mimiTokensPerFrame = 0;
  // Convolution state name to shape, fed from frame to frame.
  std::map<std::string, std::vector<std::int64_t>> mimiConvIO;
  // The fused decoder's state buffers, name to shape.
  std::map<std::string, std::vector<std::int64_t>> mimiState;

  bool operator==(const PocketTtsSmallStateInfo&) const = default;

  bool hasGenerateDecode() const;

  // PocketTTSError.processingFailed("pocket_state.json is inconsistent:
  // capacity C, tokens/frame T, phases P, L K") unless T >= 1, C is a
  // multiple of T, P = 2 C / T, K >= 1 and the prefill chunk >= 1.
  void checkConsistency() const;
  // Then negative sizes or shape entries, and shapes of more elements than
  // 2^31: "pocket_state.json is invalid: " + key + " " + value.
  void validate() const;
  // The message of checkConsistency()'s error, for callers that check
  // fewer rules.
  std::string inconsistencyText() const;

  // The pack folder's "pocket_state.json", decoded and validated.
  // PocketTTSError.modelNotFound when it is missing; file and JSON errors
  // pass through.
  static PocketTtsSmallStateInfo load(const std::filesystem::path& packFolder);

  static PocketTtsSmallStateInfo fromJson(const platform::json::Decoder& decoder);
};

}  // namespace dezerezizi
