#include "TirlowEngine/Model/Suggestion.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/foundation/Ordering/Hashing.h"

namespace tirlow {

std::string_view rawValue(SuggestionKind kind) { return kind == SuggestionKind::filler ? "filler" : "pause"; }

std::optional<SuggestionKind> suggestionKindFromRawValue(std::string_view text) {
  if (text == "filler") return SuggestionKind::filler;
  if (text == "pause") return SuggestionKind::pause;
  return std::nullopt;
}

std::string Suggestion::makeIdentifier(SuggestionKind kind, double seconds) {
  constexpr double limit = 1e15;
  std::int64_t number = 0;
  if (!std::isnan(seconds)) {
    const double milliseconds = seconds * 1000;
    if (milliseconds <= -limit) {
      number = static_cast<std::int64_t>(-limit);
    } else {
      number = static_cast<std::int64_t>(std::round(std::min(milliseconds, limit)));
    }
  }
  std::string text(rawValue(kind));
  text += '-';
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  text.append(buffer, result.ptr);
  return text;
}

platform::json::Value Suggestion::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("id", id)
      .field("kind", kind)
      .field("range", range)
      .field("speaker", speaker)
      .done();
}

Suggestion Suggestion::fromJson(const platform::json::Decoder& decoder) {
  Suggestion suggestion;
  suggestion.id = decoder.required<std::string>("id");
  suggestion.kind = decoder.required<SuggestionKind>("kind");
  suggestion.range = decoder.required<TimeRange>("range");
  suggestion.speaker = decoder.required<std::int64_t>("speaker");
  return suggestion;
}

}  // namespace tirlow

namespace platform::json {

Value Codec<tirlow::SuggestionKind>::encode(tirlow::SuggestionKind kind, const Encoder&) {
  return Value(std::string(tirlow::rawValue(kind)));
}

tirlow::SuggestionKind Codec<tirlow::SuggestionKind>::decode(const Decoder& decoder) {
  const auto text = decoder.decode<std::string>();
  if (const auto kind = tirlow::suggestionKindFromRawValue(text)) return *kind;
  decoder.fail(DecodingError::Kind::dataCorrupted, "unknown suggestion kind \"" + text + "\"");
}

}  // namespace platform::json

std::size_t std::hash<tirlow::Suggestion>::operator()(const tirlow::Suggestion& suggestion) const noexcept {
  std::size_t seed = 0;
  platform::hashCombine(seed, std::hash<std::string>{}(suggestion.id));
  platform::hashCombine(seed, std::hash<std::string_view>{}(tirlow::rawValue(suggestion.kind)));
  platform::hashCombine(seed, platform::hashDouble(suggestion.range.start));
  platform::hashCombine(seed, platform::hashDouble(suggestion.range.end));
  platform::hashCombine(seed, std::hash<std::int64_t>{}(suggestion.speaker));
  return seed;
}
