// A proposed removal: a filler sound or a pause longer than the pause limit.
// Its identifier ("filler-12346", "pause-4000-2") is its lasting identity:
// decisions are stored against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "TirlowEngine/Model/TimeRange.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

enum class SuggestionKind { filler, pause };

std::string_view rawValue(SuggestionKind kind);
std::optional<SuggestionKind> suggestionKindFromRawValue(std::string_view text);

struct Suggestion {
  std::string id;
  SuggestionKind kind = SuggestionKind::filler;
  TimeRange range;
  std::int64_t speaker = 0;

  Suggestion() = default;
  Suggestion(std::string id, SuggestionKind kind, TimeRange range, std::int64_t speaker)
      : id(std::move(id)), kind(kind), range(range), speaker(speaker) {}

  bool operator==(const Suggestion&) const = default;

  // The kind, a hyphen and the time in whole milliseconds (halves away from
  // zero, NaN as 0, clamped to plus or minus 1e15).
  static std::string makeIdentifier(SuggestionKind kind, double seconds);

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static Suggestion fromJson(const platform::json::Decoder& decoder);
};

}  // namespace tirlow

template <>
struct platform::json::Codec<tirlow::SuggestionKind> {
  static Value encode(tirlow::SuggestionKind kind, const Encoder& encoder);
  static tirlow::SuggestionKind decode(const Decoder& decoder);
};

template <>
struct std::hash<tirlow::SuggestionKind> {
  std::size_t operator()(tirlow::SuggestionKind kind) const noexcept {
    return std::hash<std::string_view>{}(tirlow::rawValue(kind));
  }
};

template <>
struct std::hash<tirlow::Suggestion> {
  std::size_t operator()(const tirlow::Suggestion& suggestion) const noexcept;
};
