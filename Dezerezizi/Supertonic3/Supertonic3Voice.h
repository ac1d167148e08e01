// The ten preset Supertonic-3 voices, whose style files live in the
// repository's "voice_styles" folder as "F1.json" … "M5.json".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dezerezizi {

class Supertonic3Voice {
 public:
  // In listing order.
  enum Case : std::uint8_t { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

  constexpr Supertonic3Voice(Case value) noexcept : value_(value) {}  // NOLINT: cases convert like enum values

  static std::span<const Supertonic3Voice> allCases() noexcept;
  // m1.
  static constexpr Supertonic3Voice defaultVoice() noexcept { return m1; }
  // The voice whose raw value ("F1" … "M5") is exactly `rawValue`.
  static std::optional<Supertonic3Voice> fromRawValue(std::string_view rawValue) noexcept;
  // The voice of the name upper-cased (full mapping, root locale): "m3" is m3.
  static std::optional<Supertonic3Voice> named(std::string_view name);

  constexpr Case value() const noexcept { return value_; }
  std::string_view rawValue() const noexcept;
  // "voice_styles/" + raw value + ".json".
  std::string relativePath() const;

  friend constexpr bool operator==(Supertonic3Voice a, Supertonic3Voice b) noexcept { return a.value_ == b.value_; }

 private:
  Case value_;
};

}  // namespace dezerezizi
