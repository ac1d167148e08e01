// The chunk sizes of the English Nemotron streaming recogniser: each picks
// one model repository (the chunk geometry itself comes from the model's
// metadata). In the order of `allCases`: 2240, 1120 and 560 ms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Dezerezizi/ModelRegistry/Repo.h"

namespace dezerezizi {

class NemotronChunkSize {
 public:
  enum Case : std::int32_t { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

  constexpr NemotronChunkSize(Case value) noexcept : value_(value) {}  // NOLINT: cases convert like enum values

  // 2240, 1120 or 560; none for any other count.
  static std::optional<NemotronChunkSize> fromRawValue(std::int64_t milliseconds) noexcept;
  static std::span<const NemotronChunkSize> allCases() noexcept;

  constexpr Case value() const noexcept { return value_; }
  constexpr std::int64_t rawValue() const noexcept { return value_; }
  // nemotronStreaming2240, nemotronStreaming1120, nemotronStreaming560.
  Repo repo() const noexcept;
  // "nemotron_coreml_" + milliseconds + "ms".
  std::string modelName() const;

  friend constexpr bool operator==(NemotronChunkSize a, NemotronChunkSize b) noexcept { return a.value_ == b.value_; }

 private:
  Case value_;
};

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::NemotronChunkSize> {
  std::size_t operator()(dezerezizi::NemotronChunkSize size) const noexcept {
    return std::hash<std::int64_t>{}(size.rawValue());
  }
};
