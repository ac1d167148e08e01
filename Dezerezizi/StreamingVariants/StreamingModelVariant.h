// The closed list of streaming model variants: each names one engine
// family, one model repository and one chunk setting, and the factory turns
// a variant into a recogniser that is ready to load.
//
//   case                        raw value                       chunk setting
//   parakeetEou160ms            "parakeet-eou-160ms"            EOU ms160
//   parakeetEou320ms            "parakeet-eou-320ms"            EOU ms320
//   parakeetEou1280ms           "parakeet-eou-1280ms"           EOU ms1280
//   nemotron2240ms              "nemotron-2240ms"               Nemotron ms2240
//   nemotron1120ms              "nemotron-1120ms"               Nemotron ms1120
//   nemotron560ms               "nemotron-560ms"                Nemotron ms560
//   parakeetUnified2080ms       "parakeet-unified-2080ms"       unified chunk 13, right 13
//   parakeetUnified1120ms       "parakeet-unified-1120ms"       unified chunk 7, right 7
//   parakeetUnified320ms        "parakeet-unified-320ms"        unified chunk 2, right 2
//   parakeetUnified640ms        "parakeet-unified-640ms"        unified chunk 7, right 1
//   parakeetUnifiedOffline15s   "parakeet-unified-offline-15s"  none (offline 15 s windows)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/Nemotron/NemotronChunkSize.h"
#include "Dezerezizi/Streaming/StreamingAsrManager.h"
#include "Dezerezizi/Streaming/StreamingChunkSize.h"
#include "Dezerezizi/Unified/UnifiedConfig.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

class StreamingModelVariant {
 public:
  enum Case : std::uint8_t {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
  };

  class EngineFamily {
   public:
    enum Case : std::uint8_t { parakeetEou, nemotron, parakeetUnified };
    constexpr EngineFamily(Case value) noexcept : value_(value) {}  // NOLINT: cases convert like enum values
    // Exactly "parakeet-eou", "nemotron" or "parakeet-unified"; none otherwise.
    static std::optional<EngineFamily> fromRawValue(std::string_view rawValue) noexcept;
    constexpr Case value() const noexcept { return value_; }
    std::string_view rawValue() const noexcept;
    friend constexpr bool operator==(EngineFamily a, EngineFamily b) noexcept { return a.value_ == b.value_; }

   private:
    Case value_;
  };

  constexpr StreamingModelVariant(Case value) noexcept : value_(value) {}  // NOLINT: cases convert like enum values

  // Exactly one of the eleven raw values (case-sensitive); none otherwise.
  static std::optional<StreamingModelVariant> fromRawValue(std::string_view rawValue) noexcept;
  static std::span<const StreamingModelVariant> allCases() noexcept;

  constexpr Case value() const noexcept { return value_; }
  std::string_view rawValue() const noexcept;
  std::string_view displayName() const noexcept;
  EngineFamily engineFamily() const noexcept;
  Repo repo() const noexcept;
  // Set for the three EOU variants only.
  std::optional<StreamingChunkSize> eouChunkSize() const noexcept;
  // Set for the three Nemotron variants only.
  std::optional<NemotronChunkSize> nemotronChunkSize() const noexcept;
  // Set for the four streaming unified variants only.
  std::optional<UnifiedConfig> unifiedConfig() const;
  // What the unified recogniser of a unified variant is built with: its
  // configuration, and chunk 13, right 13 for the offline variant.
  std::optional<UnifiedConfig> unifiedManagerConfig() const;

  // A new recogniser that is not loaded yet, with the configuration (or the
  // platform's default one): for the EOU variants a StreamingEouAsrManager
  // of the variant's chunk size, debounce 1280 ms, no debug features.
  // For the Nemotron variants a StreamingNemotronAsrManager of the
  // variant's chunk size; for the four streaming unified variants a
  // StreamingUnifiedAsrManager of the variant's configuration, and for the
  // offline one a UnifiedAsrManager, both with the int8 encoder.
  std::unique_ptr<StreamingAsrManager> createManager(
      std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt) const;

  friend constexpr bool operator==(StreamingModelVariant a, StreamingModelVariant b) noexcept {
    return a.value_ == b.value_;
  }

 private:
  Case value_;
};

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::StreamingModelVariant> {
  std::size_t operator()(dezerezizi::StreamingModelVariant variant) const noexcept {
    return std::hash<std::string_view>{}(variant.rawValue());
  }
};
