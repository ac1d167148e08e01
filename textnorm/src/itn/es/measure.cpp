// Spanish measures: a number and a unit written with the unit's symbol
// ("cinco kilómetros" to "5 km"), halves, fractions and decimals of a
// unit, and spoken sums and differences ("dos más dos es igual a cuatro").
#include "textnorm/src/itn/es/common.h"
#include "textnorm/src/itn/es/mod.h"

#include <array>

namespace textnorm::itn::es {

using namespace detail;

namespace {

struct unit {
  std::string_view symbol;
  std::array<std::string_view, 4> names;  // empty words end the list
};

// Searched in order: a longer name stands before the names it ends with.
constexpr std::array<unit, 20> units = {{
    {"kph", {"kilómetros por hora", "kilómetro por hora", "", ""}},
    {"mph", {"millas por hora", "milla por hora", "", ""}},
    {"m/h", {"metros por hora", "metro por hora", "", ""}},
    {"m\xC2\xB3", {"metros cúbicos", "metro cúbico", "", ""}},
    {"km", {"kilómetros", "kilómetro", "", ""}},
    {"cm", {"centímetros", "centímetro", "", ""}},
    {"mm", {"milímetros", "milímetro", "", ""}},
    {"m", {"metros", "metro", "", ""}},
    {"kg", {"kilogramos", "kilogramo", "kilos", "kilo"}},
    {"g", {"gramos", "gramo", "", ""}},
    {"ml", {"mililitros", "mililitro", "", ""}},
    {"l", {"litros", "litro", "", ""}},
    {"h", {"horas", "hora", "", ""}},
    {"s", {"segundos", "segundo", "", ""}},
    {"min", {"minutos", "minuto", "", ""}},
    // The common spelling "fahrenheit" beside "farenheit".
    {"\xC2\xB0 F", {"grados farenheit", "grado farenheit", "grados fahrenheit", "grado fahrenheit"}},
    {"\xC2\xB0 C", {"grados celsius", "grado celsius", "", ""}},
    {"\xC2\xB0", {"grados", "grado", "", ""}},
    {"%", {"por ciento", "porciento", "", ""}},
    {"mi", {"millas", "milla", "", ""}},
}};

std::optional<std::string> equation(std::string_view text) {
  const auto eq = find_text(text, " es igual a ");
  if (!eq) return std::nullopt;
  const std::string_view left = trim_white_space(text.substr(0, *eq));
  const auto right = es_words_to_number(trim_white_space(text.substr(*eq + 12)));
  if (!right) return std::nullopt;
  for (const auto& [word, sign] : {std::pair<std::string_view, std::string_view>{" más ", " + "}, {" menos ", " - "}}) {
    const auto at = find_text(left, word);
    if (!at) continue;
    const auto a = es_words_to_number(left.substr(0, *at));
    const auto b = es_words_to_number(left.substr(*at + word.size()));
    if (!a || !b) return std::nullopt;
    return u128_to_decimal(*a) + std::string(sign) + u128_to_decimal(*b) + " = " + u128_to_decimal(*right);
  }
  return std::nullopt;
}

// A half of the unit: "dos kilómetros y medio", "dos y medio kilómetros".
// A number that does not read hands on to the fractions of a unit.
std::optional<std::string> halves(std::string_view text, const std::string& sign) {
  for (const auto& u : units) {
    for (const auto name : u.names) {
      if (name.empty()) continue;
      std::optional<std::string_view> number;
      for (const std::string_view half : {" y medio", " y media"}) {
        const std::string tail = " " + std::string(name) + std::string(half);
        if (ends_with(text, tail)) number = before_suffix(text, tail);
      }
      if (!number && ends_with(text, name)) {
        const std::string_view before = before_suffix(text, name);
        if (ends_with(before, " y medio") || ends_with(before, " y media")) number = before_suffix(before, " y medio");
      }
      if (!number) continue;
      const auto v = es_words_to_number(*number);
      if (!v) return std::nullopt;
      return sign + u128_to_decimal(*v) + " 1/2 " + std::string(u.symbol);
    }
  }
  return std::nullopt;
}

std::optional<std::string> of_unit(std::string_view text) {
  for (const auto& u : units) {
    for (const auto name : u.names) {
      if (name.empty()) continue;
      const std::string tail = " de " + std::string(name);
      if (!ends_with(text, tail)) continue;
      if (const auto f = itn_es_fraction(before_suffix(text, tail))) return *f + " " + std::string(u.symbol);
    }
  }
  return std::nullopt;
}

std::optional<std::string> decimal_of_unit(std::string_view text) {
  if (!contains_text(text, " coma ")) return std::nullopt;
  for (const auto& u : units) {
    for (const auto name : u.names) {
      if (name.empty() || !ends_with(text, name)) continue;
      if (const auto d = itn_es_decimal(before_suffix(text, name))) return *d + " " + std::string(u.symbol);
    }
  }
  return std::nullopt;
}

}  // namespace

// Past the equation every stage needs the text to end with a unit name or
// with a half after one: other spans are declined before the stages build
// their patterns.
namespace {

bool ends_like_a_measure(std::string_view text) {
  if (ends_with(text, " y medio") || ends_with(text, " y media")) return true;
  for (const auto& u : units) {
    for (const auto name : u.names) {
      if (!name.empty() && ends_with(text, name)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> itn_es_measure(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  if (auto r = equation(text)) return r;
  if (!ends_like_a_measure(text)) return std::nullopt;
  std::string sign;
  std::string_view unsigned_text = text;
  if (text.size() >= 6 && starts_with(text, "menos ")) {
    sign = "-";
    unsigned_text.remove_prefix(6);
  }
  if (auto r = halves(unsigned_text, sign)) return r;
  if (auto r = of_unit(text)) return r;
  if (auto r = decimal_of_unit(text)) return r;
  for (const auto& u : units) {
    for (const auto name : u.names) {
      if (name.empty() || !ends_with(unsigned_text, name)) continue;
      const std::string_view before = before_suffix(unsigned_text, name);
      if (before.empty()) continue;
      const auto v = narrow64(es_words_to_number(before));
      if (!v) return std::nullopt;
      return sign + std::to_string(*v) + " " + std::string(u.symbol);
    }
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::es
