// German measures: a number and a unit written with the unit's symbol
// ("fünfzig kilometer pro stunde" to "50 km/h"), rates with "pro", areas
// and volumes.
#include "textnorm/src/itn/de/common.h"
#include "textnorm/src/itn/de/mod.h"

#include <array>

namespace textnorm::itn::de {

using namespace detail;

namespace {

struct unit {
  std::string_view word, symbol;
};

// Searched from the first row: a longer word stands before the words it ends with.
constexpr std::array<unit, 27> units = {{
    {"kilowattstunden", "kwh"}, {"kilowattstunde", "kwh"}, {"mikrometer", "\xCE\xBCm"}, {"millimeter", "mm"},
    {"zentimeter", "cm"},       {"kilometer", "km"},       {"millivolt", "mv"},         {"milliliter", "ml"},
    {"kilogramm", "kg"},        {"milligramm", "mg"},      {"meter", "m"},              {"gramm", "g"},
    {"tonnen", "t"},            {"tonne", "t"},            {"liter", "l"},              {"stunden", "h"},
    {"stunde", "h"},            {"minuten", "min"},        {"minute", "min"},           {"sekunden", "s"},
    {"sekunde", "s"},           {"hertz", "hz"},           {"volt", "v"},               {"watt", "w"},
    {"fu\xC3\x9F", "ft"},       {"fuss", "ft"},            {"prozent", "%"},
}};

// These phrases end with words that are also plain units, so itn_de_measure tests them before the
// unit table.
constexpr std::array<unit, 4> areas = {{
    {"quadrat kilometer", "km\xC2\xB2"},
    {"quadrat meter", "m\xC2\xB2"},
    {"kubik zentimeter", "cm\xC2\xB3"},
    {"kubik meter", "m\xC2\xB3"},
}};

// The words after "pro" must equal a table entry completely; a matching ending is not enough here.
std::optional<std::string_view> rate_symbol(std::string_view unit_words) {
  for (const auto& a : areas) {
    if (unit_words == a.word) return a.symbol;
  }
  for (const auto& u : units) {
    if (unit_words == u.word) return u.symbol;
  }
  return std::nullopt;
}

}  // namespace

// Fractions are tried before anything else, and text with "komma" is left entirely to the decimal
// grammar. What remains is a count before a large scale word, a plain number or zero.
std::optional<std::string> de_measure_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (auto f = itn_de_fraction(text)) return f;
  if (contains_text(text, "komma")) return itn_de_decimal(text);
  // The scale word is kept, so "zwei millionen" is written "2 millionen" and not "2000000". This
  // must come before the plain reading, which would expand it.
  for (const std::string_view w : {"millionen", "million", "milliarden", "milliarde"}) {
    if (!ends_with(text, w)) continue;
    if (const auto v = de_words_to_number(before_suffix(text, w))) return int128_to_decimal(*v) + " " + std::string(w);
  }
  if (const auto v = de_words_to_number(text)) return int128_to_decimal(*v);
  // The number reader declines zero, so it needs its own case: "null prozent" becomes "0 %".
  if (text == "null") return std::string("0");
  return std::nullopt;
}

std::optional<std::string> itn_de_measure(std::string_view span) {
  const std::string lower = lower_trim(span);
  std::string_view text = lower;
  // This form needs a bare number before "pro": "zwei pro sekunde" gives "2 /s". In "fünfzig
  // kilometer pro stunde" the left side is no number, so the text falls through to the speeds
  // below.
  if (contains_text(text, " pro ")) {
    const auto parts = split_on(text, " pro ");
    if (parts.size() == 2) {
      const auto symbol = rate_symbol(trim_white_space(parts[1]));
      const auto number = symbol ? de_measure_number(trim_white_space(parts[0])) : std::nullopt;
      if (number) return *number + " /" + std::string(*symbol);
    }
  }
  // The speeds go before the unit table, where "stunde" would match the end and leave "fünfzig
  // kilometer pro" as the number. If the number fails, the later forms still get their turn.
  for (const auto& speed : {unit{"kilometer pro stunde", "km/h"}, unit{"meter pro sekunde", "m/s"}}) {
    if (!ends_with(text, speed.word)) continue;
    if (const auto n = de_measure_number(before_suffix(text, speed.word))) return *n + " " + std::string(speed.symbol);
    break;
  }
  for (const auto& a : areas) {
    if (!ends_with(text, a.word)) continue;
    if (const auto n = de_measure_number(before_suffix(text, a.word))) return *n + " " + std::string(a.symbol);
    break;
  }
  std::string sign;
  // The plain number reading in de_measure_number does not accept "minus", so the sign is removed
  // first and put back in front: "minus zehn prozent" gives "-10 %".
  if (starts_with(text, "minus ")) {
    sign = "-";
    text.remove_prefix(6);
  }
  // The first unit that ends the text decides. If what stands before it is no number, the grammar
  // declines without trying a shorter unit.
  for (const auto& u : units) {
    if (!ends_with(text, u.word)) continue;
    const auto n = de_measure_number(before_suffix(text, u.word));
    if (!n) return std::nullopt;
    return sign + *n + " " + std::string(u.symbol);
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::de
