// French measures: a number and a unit written with the unit's symbol
// ("cent kilomètres par heure" to "100 km/h", "moins dix degrés celsius"
// to "-10 °C"), rates, areas and volumes.
#include "textnorm/src/itn/fr/common.h"
#include "textnorm/src/itn/fr/mod.h"

#include <array>

namespace textnorm::itn::fr {

using namespace detail;

namespace {

// Rewrites a French amount and its unit as digits and a symbol by matching the end of the span
// against tables of unit names. itn_fr_measure tries rates and speeds first, then takes off a
// leading "moins" and tries areas and simple units. What stands before the matched name goes to
// fr_measure_amount, and the symbol is added after a space. An amount that cannot be read lets the
// rate and speed step pass on to the next table, but declines the span in the last step.
struct unit {
  std::string_view spoken, symbol;
};

constexpr std::array<unit, 9> rates = {{
    {" par kilomètre carré", "/km\xC2\xB2"}, {" par mètre carré", "/m\xC2\xB2"}, {" par mètre cube", "/m\xC2\xB3"},
    {" par kilomètre", "/km"}, {" par mètre", "/m"}, {" par seconde", "/s"}, {" par heure", "/h"},
    {" par minute", "/min"}, {" par litre", "/l"},
}};

constexpr std::array<unit, 6> speeds = {{
    {" kilomètres par heure", "km/h"}, {" kilomètre par heure", "km/h"}, {" kilomètres heure", "km/h"},
    {" kilomètre heure", "km/h"},      {" mètres par seconde", "m/s"},   {" mètre par seconde", "m/s"},
}};

constexpr std::array<unit, 10> areas = {{
    {" kilomètres carrés", "km\xC2\xB2"}, {" kilomètre carré", "km\xC2\xB2"}, {" mètres carrés", "m\xC2\xB2"},
    {" mètre carré", "m\xC2\xB2"},        {" centimètres carrés", "cm\xC2\xB2"}, {" centimètre carré", "cm\xC2\xB2"},
    {" mètres cubes", "m\xC2\xB3"},       {" mètre cube", "m\xC2\xB3"},       {" centimètres cubes", "cm\xC2\xB3"},
    {" centimètre cube", "cm\xC2\xB3"},
}};

// The degree sign and "C" are separate literals because a hex escape takes every hex digit that
// follows, and "C" is one. The leading space in each name makes it match whole words only, so "
// mètres" does not match the end of "kilomètres".
constexpr std::array<unit, 42> simple = {{
    {" kilomètres", "km"},   {" kilomètre", "km"},   {" mètres", "m"},        {" mètre", "m"},
    {" centimètres", "cm"},  {" centimètre", "cm"},  {" millimètres", "mm"},  {" millimètre", "mm"},
    {" micromètres", "\xC2\xB5m"}, {" micromètre", "\xC2\xB5m"}, {" kilogrammes", "kg"}, {" kilogramme", "kg"},
    {" grammes", "g"},       {" gramme", "g"},       {" tonnes", "t"},        {" tonne", "t"},
    {" litres", "l"},        {" litre", "l"},        {" millilitres", "ml"},  {" millilitre", "ml"},
    {" heures", "h"},        {" heure", "h"},        {" minutes", "min"},     {" minute", "min"},
    {" secondes", "s"},      {" seconde", "s"},      {" degrés celsius", "\xC2\xB0" "C"},
    {" degré celsius", "\xC2\xB0" "C"}, {" degrés", "\xC2\xB0"}, {" degré", "\xC2\xB0"},
    {" gigaoctets", "Go"},   {" gigaoctet", "Go"},   {" mégaoctets", "Mo"},   {" mégaoctet", "Mo"},
    {" kilooctets", "Ko"},   {" kilooctet", "Ko"},   {" kilowatts", "kW"},    {" kilowatt", "kW"},
    {" watts", "W"},         {" watt", "W"},         {" pour cent", "%"},     {" pourcent", "%"},
}};

// Gives the first entry whose name ends the text, or null. The pointer leads into the constant
// table, so it stays valid after the call.
template <std::size_t n>
const unit* ending_unit(const std::array<unit, n>& table, std::string_view text) {
  for (const auto& u : table) {
    if (ends_with(text, u.spoken)) return &u;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> fr_measure_amount(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Both spellings are answered here, before the number reader is asked.
  if (text == "zero" || text == "zéro") return std::string("0");
  if (contains_text(text, "virgule")) return itn_fr_decimal(text);
  const auto v = low64(fr_words_to_number(text));
  if (!v) return std::nullopt;
  return grouped_from_right(*v);
}

std::optional<std::string> itn_fr_measure(std::string_view span) {
  const std::string lower = lower_trim(span);
  std::string_view text = lower;
  // This must run before the simple units, since "cent kilomètres heure" also ends in " heure".
  // "cent kilomètres par heure" ends in the rate " par heure" too; the speed is reached only
  // because "cent kilomètres" is not an amount.
  for (const auto* table_unit : {ending_unit(rates, text), ending_unit(speeds, text)}) {
    if (table_unit == nullptr) continue;
    if (const auto a = fr_measure_amount(before_suffix(text, table_unit->spoken))) {
      return *a + " " + std::string(table_unit->symbol);
    }
  }
  std::string sign;
  // "moins " is six bytes. The sign is kept apart so that the amount is read without it: "moins
  // dix degrés celsius" leaves "dix" to read and gives "-10 °C".
  if (text.size() > 5 && starts_with(text, "moins ")) {
    sign = "-";
    text.remove_prefix(6);
  }
  const unit* u = ending_unit(areas, text);
  if (u == nullptr) u = ending_unit(simple, text);
  if (u == nullptr) return std::nullopt;
  const auto a = fr_measure_amount(before_suffix(text, u->spoken));
  if (!a) return std::nullopt;
  return sign + *a + " " + std::string(u->symbol);
}

}  // namespace textnorm::itn::fr
