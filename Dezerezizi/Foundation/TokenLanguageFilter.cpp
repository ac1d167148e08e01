#include "Dezerezizi/Foundation/TokenLanguageFilter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {
constexpr std::array<std::pair<Language, std::string_view>, 28> codes = {{
    {Language::english, "en"},    {Language::spanish, "es"},    {Language::french, "fr"},
    {Language::german, "de"},     {Language::italian, "it"},    {Language::portuguese, "pt"},
    {Language::romanian, "ro"},   {Language::dutch, "nl"},      {Language::danish, "da"},
    {Language::swedish, "sv"},    {Language::finnish, "fi"},    {Language::hungarian, "hu"},
    {Language::estonian, "et"},   {Language::latvian, "lv"},    {Language::lithuanian, "lt"},
    {Language::maltese, "mt"},    {Language::polish, "pl"},     {Language::czech, "cs"},
    {Language::slovak, "sk"},     {Language::slovenian, "sl"},  {Language::croatian, "hr"},
    {Language::bosnian, "bs"},    {Language::russian, "ru"},    {Language::ukrainian, "uk"},
    {Language::belarusian, "be"}, {Language::bulgarian, "bg"},  {Language::serbian, "sr"},
    {Language::greek, "el"},
}};

constexpr bool inRange(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

bool isAsciiLetter(char32_t c) { return inRange(c, U'A', U'Z') || inRange(c, U'a', U'z'); }

bool fitsLatin(char32_t c) {
  return inRange(c, 0x20, 0x7F) || inRange(c, 0xA0, 0xFF) || inRange(c, 0x100, 0x17F) || inRange(c, 0x180, 0x24F) ||
         inRange(c, 0x300, 0x36F) || inRange(c, 0x1E00, 0x1EFF);
}

bool fitsCyrillic(char32_t c) { return inRange(c, 0x400, 0x4FF) || (inRange(c, 0x20, 0x7F) && !isAsciiLetter(c)); }

bool fitsGreek(char32_t c) {
  return inRange(c, 0x300, 0x3FF) || inRange(c, 0x1F00, 0x1FFF) || (inRange(c, 0x20, 0x7F) && !isAsciiLetter(c));
}

// The category is looked up only for scalars outside the fitting ranges.
template <class Fits>
bool hasScalarThatDoesNotFit(std::string_view text, Fits fits) {
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = platform::unicode::decodeNext(text, at);
    if (fits(c)) continue;
    if (platform::unicode::isCurrencySymbol(c)) continue;
    return true;
  }
  return false;
}

std::string withoutMarkers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto marker = ASRConstants::wordBoundaryMarker;
  for (std::size_t at = 0; at < text.size();) {
    const auto found = text.find(marker, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, found - at));
    at = found + marker.size();
  }
  return out;
}

bool hasNonFitting(std::string_view text, Script script) {
  switch (script) {
    case Script::latin: return TokenLanguageFilter::hasNonLatinCharacter(text);
    case Script::cyrillic: return TokenLanguageFilter::hasNonCyrillicCharacter(text);
    case Script::greek: return TokenLanguageFilter::hasNonGreekCharacter(text);
  }
  return true;
}
}  // namespace

const std::array<Language, 28>& allLanguages() {
  static const std::array<Language, 28> languages = [] {
    std::array<Language, 28> list{};
    for (std::size_t i = 0; i < codes.size(); ++i) list[i] = codes[i].first;
    return list;
  }();
  return languages;
}

std::string_view code(Language language) { return codes[static_cast<std::size_t>(language)].second; }

std::optional<Language> languageFromCode(std::string_view text) {
  for (const auto& [language, languageCode] : codes) {
    if (languageCode == text) return language;
  }
  return std::nullopt;
}

Script script(Language language) {
  if (language == Language::greek) return Script::greek;
  if (language >= Language::russian) return Script::cyrillic;
  return Script::latin;
}

bool TokenLanguageFilter::hasNonLatinCharacter(std::string_view text) { return hasScalarThatDoesNotFit(text, fitsLatin); }

bool TokenLanguageFilter::hasNonCyrillicCharacter(std::string_view text) {
  return hasScalarThatDoesNotFit(text, fitsCyrillic);
}

bool TokenLanguageFilter::hasNonGreekCharacter(std::string_view text) { return hasScalarThatDoesNotFit(text, fitsGreek); }

bool TokenLanguageFilter::isCompatible(std::string_view tokenText, Script script) {
  const auto rest = withoutMarkers(tokenText);
  return rest.empty() || !hasNonFitting(rest, script);
}

std::optional<TokenChoice> TokenLanguageFilter::filterTopK(std::span<const int> topKIds,
                                                           std::span<const float> topKLogits,
                                                           const Vocabulary& vocabulary, Script script) {
  const std::size_t n = std::min(topKIds.size(), topKLogits.size());
  if (n == 0) return std::nullopt;

  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < n; ++i) {
    const auto found = vocabulary.find(topKIds[i]);
    if (found == vocabulary.end()) continue;
    const auto rest = withoutMarkers(found->second);
    if (!rest.empty() && hasNonFitting(rest, script)) continue;
    if (!chosen || topKLogits[i] > topKLogits[*chosen]) chosen = i;
  }
  if (!chosen) return std::nullopt;

  float largest = topKLogits[0];
  for (std::size_t i = 1; i < n; ++i) largest = std::max(largest, topKLogits[i]);
  float probability = 0;
  if (std::isfinite(largest)) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::exp(static_cast<double>(topKLogits[i]) - largest);
    if (sum > 0) {
      const double p = std::exp(static_cast<double>(topKLogits[*chosen]) - largest) / sum;
      probability = static_cast<float>(std::clamp(p, 0.0, 1.0));
    }
  }
  return TokenChoice{topKIds[*chosen], probability};
}

}  // namespace dezerezizi
