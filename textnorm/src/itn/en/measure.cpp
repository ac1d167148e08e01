// English measures: a number and a unit ("five kilometers" to "5 km"),
// units per unit ("five meters per second" to "5 m/s"), square and cubic
// units.
#include "textnorm/src/itn/en/common.h"
#include "textnorm/src/itn/en/mod.h"

#include <array>

namespace textnorm::itn::en {

using namespace detail;

namespace {

// Splits a lower-cased span into number words and unit words, and writes the number, a space and
// the symbol. itn_en_measure tries the forms with "per" first, then a plain number and unit. Units
// are found in two ways: en_measure_value_and_unit matches the end of the text against the unit
// table, while en_unit_symbol needs its whole argument to be one unit and also knows the second
// table. Number words all go through number_text.
struct unit_entry {
  std::string_view spoken, symbol;
};

// The unit table in lookup order; every spoken form starts with a space so
// only whole last words match. Megawatts, gigawatts, giga watt hours and
// mega siemens write their capital M and G.
constexpr std::array<unit_entry, 90> unit_table = {{
    {" kilo watt hours", "kWh"},
    {" giga watt hours", "GWh"},
    {" mega watt hours", "MWh"},
    {" watt hours", "Wh"},
    {" kilograms force", "kgf"},
    {" astronomical units", "au"},
    {" miles per hour", "mph"},
    {" kilometers per hour", "km/h"},
    {" square kilometers", "km\xC2\xB2"}, {" square kilometer", "km\xC2\xB2"},
    {" square meters", "m\xC2\xB2"}, {" square meter", "m\xC2\xB2"},
    {" square feet", "sq ft"}, {" square foot", "sq ft"},
    {" square miles", "sq mi"}, {" square mile", "sq mi"},
    {" cubic meters", "m\xC2\xB3"}, {" cubic meter", "m\xC2\xB3"},
    {" cubic deci meters", "dm\xC2\xB3"}, {" cubic decimeters", "dm\xC2\xB3"},
    {" peta bytes", "pb"}, {" petabytes", "pb"},
    {" giga bytes", "gb"}, {" gigabytes", "gb"},
    {" mega bytes", "mb"}, {" megabytes", "mb"},
    {" kilo bytes", "kb"}, {" kilobytes", "kb"}, {" kilobits", "kb"},
    {" bytes", "b"},
    {" megawatts", "MW"}, {" megawatt", "MW"},
    {" kilowatts", "kW"}, {" kilowatt", "kW"},
    {" gigawatts", "GW"},
    {" watts", "W"}, {" watt", "W"},
    {" horsepower", "hp"},
    {" gigabits per second", "gbps"}, {" gigabit per second", "gbps"},
    {" megabits per second", "mbps"}, {" megabit per second", "mbps"},
    {" degrees celsius", "\xC2\xB0" "C"}, {" degree celsius", "\xC2\xB0" "C"},
    {" degrees fahrenheit", "\xC2\xB0" "F"}, {" degree fahrenheit", "\xC2\xB0" "F"},
    {" kelvin", "K"},
    {" megahertz", "mhz"},
    {" kilohertz", "khz"},
    {" hertz", "hz"},
    {" milli volt", "mv"}, {" millivolts", "mv"},
    {" volts", "v"}, {" volt", "v"},
    {" mega siemens", "MS"},
    {" micrometers", "\xCE\xBCm"}, {" micrometer", "\xCE\xBCm"},
    {" nanometers", "nm"}, {" nanometer", "nm"},
    {" millimeters", "mm"}, {" millimeter", "mm"},
    {" centimeters", "cm"}, {" centimeter", "cm"},
    {" kilometers", "km"}, {" kilometer", "km"},
    {" meters", "m"}, {" meter", "m"},
    {" feet", "ft"}, {" foot", "ft"},
    {" miles", "mi"}, {" mile", "mi"},
    {" ounces", "oz"}, {" ounce", "oz"},
    {" kilograms", "kg"}, {" kilogram", "kg"},
    {" grams", "g"}, {" gram", "g"},
    {" kilo liters", "kl"},
    {" milliliters", "ml"}, {" milliliter", "ml"},
    {" liters", "l"}, {" liter", "l"},
    {" c c", "cc"},
    {" hectares", "ha"}, {" hectare", "ha"},
    {" hours", "h"}, {" hour", "h"},
    {" lumens", "lm"}, {" lumen", "lm"},
    {" percent", "%"},
}};

// Words after "per", "square" or "cubic" that the unit table lacks.
constexpr std::array<unit_entry, 38> second_units = {{
    {"foot", "ft"}, {"feet", "ft"}, {"mile", "mi"}, {"miles", "mi"}, {"hour", "h"}, {"hours", "h"},
    {"gram", "g"}, {"grams", "g"}, {"meter", "m"}, {"meters", "m"}, {"liter", "l"}, {"litre", "l"},
    {"liters", "l"}, {"litres", "l"}, {"second", "s"}, {"seconds", "s"}, {"minute", "min"},
    {"minutes", "min"}, {"hectare", "ha"}, {"hectares", "ha"}, {"kilogram", "kg"}, {"kilograms", "kg"},
    {"kilometer", "km"}, {"kilometers", "km"}, {"decimeter", "dm"}, {"decimeters", "dm"},
    {"deci meter", "dm"}, {"deci meters", "dm"}, {"nanometer", "nm"}, {"nanometers", "nm"},
    {"centimeter", "cm"}, {"centimeters", "cm"}, {"millimeter", "mm"}, {"millimeters", "mm"},
    {"micrometer", "\xCE\xBCm"}, {"micrometers", "\xCE\xBCm"}, {"milliliter", "ml"}, {"milliliters", "ml"},
}};

// A number part with a spoken point goes to the decimal grammar, any
// other to the strict parser.
std::optional<std::string> number_text(std::string_view part) {
  part = trim_white_space(part);
  if (contains_text(part, " point ") || (part.size() >= 6 && starts_with(part, "point "))) {
    // The decimal grammar keeps a magnitude word, so "one point five million" stays "1.5 million",
    // while "two million" takes the other way and is written out as "2000000".
    return itn_en_decimal(part);
  }
  const auto v = en_words_to_number(part);
  if (!v) return std::nullopt;
  return int128_to_decimal(*v);
}

// A nullopt from here is not final, as itn_en_measure then tries the plain number and unit on the
// same text.
std::optional<std::string> measure_forms(std::string_view s) {
  static constexpr std::string_view mph = " miles per hour";
  static constexpr std::string_view kgf = " kilograms force per square centimeter";
  // Tested ahead of the general " per " branch, which would write "mi/h" in place of "mph".
  if (s.size() >= mph.size() && ends_with(s, mph)) {
    if (const auto n = number_text(s.substr(0, s.size() - mph.size()))) return *n + " mph";
    return std::nullopt;
  }
  // This phrase contains " per square ", so it must be caught before per_power, which would hand
  // "ten kilograms force" to the number parser.
  if (s.size() >= kgf.size() && ends_with(s, kgf)) {
    if (const auto n = number_text(s.substr(0, s.size() - kgf.size()))) return *n + " kgf/cm\xC2\xB2";
    return std::nullopt;
  }
  const auto per_power = [&](std::string_view phrase, std::string_view power) -> std::optional<std::string> {
    const auto at = find_text(s, phrase);
    const auto n = number_text(s.substr(0, *at));
    const auto unit = en_unit_symbol(s.substr(*at + phrase.size()));
    if (!n || !unit) return std::nullopt;
    return *n + " /" + *unit + std::string(power);
  };
  if (contains_text(s, " per square ")) return per_power(" per square ", "\xC2\xB2");
  if (contains_text(s, " per cubic ")) return per_power(" per cubic ", "\xC2\xB3");
  // "five meters per second" is cut into "five meters", read as "5" and "m", and "second", read as
  // "s", which makes "5 m/s".
  if (const auto at = find_text(s, " per ")) {
    const auto first = en_measure_value_and_unit(s.substr(0, *at));
    const auto second = en_unit_symbol(s.substr(*at + 5));
    if (!first || !second) return std::nullopt;
    return first->first + " " + first->second + "/" + *second;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> en_unit_symbol(std::string_view unit_words) {
  const std::string_view u = trim_white_space(unit_words);
  for (const auto& entry : unit_table) {
    const std::string_view form = entry.spoken.substr(1);
    // Table forms are mostly plural, so the form without its final "s" is accepted too: "meter"
    // matches " meters". Irregular pairs such as "foot" and "feet" need a row each.
    if (u == form || u == strip_all(form, "s")) return std::string(entry.symbol);
  }
  // Seconds and minutes stand alone only in this table, which en_measure_value_and_unit does not
  // search for an ending: "per second" has a symbol, but "five seconds" is no measure.
  for (const auto& entry : second_units) {
    if (u == entry.spoken) return std::string(entry.symbol);
  }
  return std::nullopt;
}

// Gives the number text and the symbol apart, so that measure_forms can put a second unit after
// the first. The text must be lower-cased and trimmed at its end, because units are matched as
// endings.
std::optional<std::pair<std::string, std::string>> en_measure_value_and_unit(std::string_view t) {
  std::string_view body = t;
  bool negative = false;
  if (body.size() >= 6 && starts_with(body, "minus ")) {
    body.remove_prefix(6);
    negative = true;
  }
  std::string unit;
  std::string_view number_part;
  static constexpr std::string_view mph = " miles per hour";
  if (body.size() >= mph.size() && ends_with(body, mph)) {
    unit = "mph";
    number_part = body.substr(0, body.size() - mph.size());
  } else if (const auto sq = rfind_text(body, " square ")) {
    const auto word = en_unit_symbol(body.substr(*sq + 8));
    if (!word) return std::nullopt;
    unit = *word == "ft" ? "sq ft" : *word == "mi" ? "sq mi" : *word + "\xC2\xB2";
    number_part = body.substr(0, *sq);
  } else if (const auto cu = rfind_text(body, " cubic ")) {
    const auto word = en_unit_symbol(body.substr(*cu + 7));
    if (!word) return std::nullopt;
    unit = *word + "\xC2\xB3";
    number_part = body.substr(0, *cu);
  } else {
    const unit_entry* found = nullptr;
    for (const auto& entry : unit_table) {
      // The first matching row wins, so a longer ending must stand before a shorter one it
      // contains: with " hours" ahead of " kilo watt hours", "five kilo watt" would be left as the
      // number. Unlike en_unit_symbol, this takes a singular only if it has its own row.
      if (ends_with(body, entry.spoken)) {
        found = &entry;
        break;
      }
    }
    if (found == nullptr) return std::nullopt;
    unit = std::string(found->symbol);
    number_part = body.substr(0, body.size() - found->spoken.size());
  }
  const auto n = number_text(number_part);
  if (!n) return std::nullopt;
  return std::pair{negative ? "-" + *n : *n, unit};
}

std::optional<std::string> itn_en_measure(std::string_view span) {
  const std::string lower = to_lower(span);
  // A view into the lower-cased copy, which must therefore stay alive until the result is built.
  const std::string_view s = trim_white_space(lower);
  // Must come first: matched by its ending, "five meters per hour" would be hours with "five
  // meters per" as the number. "five gigabits per second" fails here, as gigabits alone have no
  // row, and gets "gbps" from the table below.
  if (auto r = measure_forms(s)) return r;
  const auto whole = en_measure_value_and_unit(s);
  if (!whole) return std::nullopt;
  return whole->first + " " + whole->second;
}

}  // namespace textnorm::itn::en
