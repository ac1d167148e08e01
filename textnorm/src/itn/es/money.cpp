// Spanish money: amounts with a currency symbol in front ("cinco euros con
// cincuenta" to "€5,50"), two amounts, millions "de" a currency, and
// amounts of the minor unit alone.
#include "textnorm/src/itn/es/common.h"
#include "textnorm/src/itn/es/mod.h"

#include <array>

namespace textnorm::itn::es {

using namespace detail;

namespace {

// Both names must be filled in, because the loops over names do not test for an empty entry as
// those over minor do.
struct currency {
  std::string_view symbol;
  std::array<std::string_view, 2> names;
  std::array<std::string_view, 4> minor;  // empty words end the list
};

// The order matters, since the first fitting row wins. Names of two words stand before the short
// ones: with "pesos" first, bare_minor would split "cinco pesos mexicanos cincuenta" after "pesos"
// and be left with "mexicanos cincuenta" as the minor amount. Minor names are shared between rows,
// so on their own they do not identify a currency.
constexpr std::array<currency, 10> currencies = {{
    {"US$", {"dólares estadounidenses", "dólares americanos"}, {"centavos", "centavo", "", ""}},
    {"Mex$", {"pesos mexicanos", "peso mexicano"}, {"centavos", "centavo", "", ""}},
    {"$", {"dólar", "dólares"}, {"centavos", "centavo", "céntimos", "céntimo"}},
    {"\xE2\x82\xAC", {"euro", "euros"}, {"centavos", "centavo", "céntimos", "céntimo"}},
    {"$", {"peso", "pesos"}, {"centavos", "centavo", "", ""}},
    {"\xC2\xA5", {"yen", "yenes"}, {"centavos", "centavo", "", ""}},
    {"\xE2\x82\xA7", {"peseta", "pesetas"}, {"", "", "", ""}},
    {"\xE2\x82\xA1", {"colón", "colones"}, {"", "", "", ""}},
    {"\xE2\x82\xA9", {"won", "wones"}, {"chon", "chones", "", ""}},
    {"q", {"quetzal", "quetzales"}, {"", "", "", ""}},
}};

std::optional<std::string> digits(std::string_view words) {
  const auto v = es_words_to_number(trim_white_space(words));
  if (!v) return std::nullopt;
  return u128_to_decimal(*v);
}

// Both amounts must read, or there is no result. The callers may pass text with spaces at the
// ends, as it is trimmed here and in digits.
std::optional<std::string> major_and_minor(const currency& c, std::string_view major, std::string_view minor) {
  const auto a = digits(major);
  const auto b = es_words_to_number(trim_white_space(minor));
  if (!a || !b) return std::nullopt;
  return std::string(c.symbol) + *a + "," + pad2(*b);
}

// Lets bare_minor leave alone a text whose minor unit is named, which is the work of minor_named.
bool ends_with_minor(const currency& c, std::string_view text) {
  for (const auto m : c.minor) {
    if (!m.empty() && ends_with(text, m)) return true;
  }
  return false;
}

// Stage 1: "cinco euros y diez euros".
std::optional<std::string> two_amounts(std::string_view text) {
  for (const auto& c : currencies) {
    for (const auto n : c.names) {
      const auto at = find_text(text, " " + std::string(n) + " y ");
      if (!at) continue;
      // The 4 covers the space before the name and the " y " after it. The rest must end with the
      // same form of the name, so "cinco euros y diez euros" gives "€5 y €10", but a singular
      // paired with a plural does not match.
      const std::string_view rest = text.substr(*at + n.size() + 4);
      if (!ends_with(rest, n)) continue;
      const auto a = digits(text.substr(0, *at));
      const auto b = digits(before_suffix(rest, n));
      if (!a || !b) return std::nullopt;
      return std::string(c.symbol) + *a + " y " + std::string(c.symbol) + *b;
    }
  }
  return std::nullopt;
}

// Stage 2: "dos punto cinco millones de euros".
std::optional<std::string> millions_of(std::string_view text) {
  for (const auto& c : currencies) {
    for (const auto n : c.names) {
      const std::string tail = "de " + std::string(n);
      if (!ends_with(text, tail)) continue;
      const std::string_view amount = before_suffix(text, tail);
      for (const std::string_view m : {"millones", "millón", "billones", "billón"}) {
        if (!ends_with(amount, m)) continue;
        const std::string_view number = before_suffix(amount, m);
        if (es_holds_magnitude_at_least(number, m)) return std::nullopt;
        // The fraction is written with a point because "punto" was spoken, unlike the comma of
        // major_and_minor. The magnitude word stays a word: "dos punto cinco millones de euros"
        // gives "€2.5 millones".
        if (const auto p = find_text(number, " punto ")) {
          const auto whole = digits(number.substr(0, *p));
          if (!whole) return std::nullopt;
          std::string after;
          for (const auto w : split_white_space(number.substr(*p + 7))) {
            // Single digits are appended one by one, which keeps leading zeros: "cero cinco" gives
            // "05". A longer number word adds all its digits, so "veinticinco" gives "25". One
            // unreadable word declines the stage.
            if (const auto d = es_digit_word(w)) {
              after.push_back(*d);
            } else if (const auto v = es_words_to_number(w)) {
              after += u128_to_decimal(*v);
            } else {
              return std::nullopt;
            }
          }
          return std::string(c.symbol) + *whole + "." + after + " " + std::string(m);
        }
        const auto v = digits(number);
        if (!v) return std::nullopt;
        return std::string(c.symbol) + *v + " " + std::string(m);
      }
    }
  }
  return std::nullopt;
}

// Stage 3: "dos mil euros".
std::optional<std::string> thousands(std::string_view text) {
  for (const auto& c : currencies) {
    for (const auto n : c.names) {
      if (!ends_with(text, n)) continue;
      const std::string_view before = before_suffix(text, n);
      if (before.empty()) continue;
      bool large = false;
      for (const std::string_view m : {"millones", "millón", "mil", "billones", "billón"}) {
        // This is only a cheap filter on substrings; the value itself is checked below. A value
        // under 1000 does not end the search but moves on to the next name.
        large = large || contains_text(before, m);
      }
      if (!large) continue;
      const auto v = es_words_to_number(before);
      if (!v) return std::nullopt;
      if (*v >= 1000) return std::string(c.symbol) + u128_to_decimal(*v);
    }
  }
  return std::nullopt;
}

// Stage 4: "cinco euros con cincuenta céntimos".
std::optional<std::string> minor_named(std::string_view text) {
  for (const auto& c : currencies) {
    for (const auto m : c.minor) {
      if (m.empty() || !ends_with(text, m)) continue;
      const std::string_view amount = before_suffix(text, m);
      for (const auto n : c.names) {
        // The single space must be tried last. It also matches before "con" or "y" and would leave
        // that word in the minor amount.
        for (const std::string_view joint : {" y ", " con ", " "}) {
          const auto at = find_text(amount, std::string(n) + std::string(joint));
          if (!at) continue;
          // A row gets this far only if both its minor unit and its own name are in the text.
          // "cinco euros con cincuenta céntimos" first meets "céntimos" in the "$" row, finds no
          // dollar name there and moves on to the euro row, which gives "€5,50".
          return major_and_minor(c, amount.substr(0, *at), amount.substr(*at + n.size() + joint.size()));
        }
      }
    }
  }
  return std::nullopt;
}

// Stage 5: "cinco euros cincuenta".
std::optional<std::string> bare_minor(std::string_view text) {
  for (const auto& c : currencies) {
    for (const auto n : c.names) {
      const auto at = find_text(text, " " + std::string(n) + " ");
      if (!at || ends_with_minor(c, text)) continue;
      // The 2 covers the spaces around the name: in "cinco euros cincuenta" the parts are "cinco"
      // and "cincuenta". The first name found decides, even if its amounts do not read.
      return major_and_minor(c, text.substr(0, *at), text.substr(*at + n.size() + 2));
    }
  }
  return std::nullopt;
}

}  // namespace

// Handles a minor amount without a unit name after "con". The 6 is the space before the name plus
// the five characters of " con ".
std::optional<std::string> es_money_with_con(std::string_view text) {
  for (const auto& c : currencies) {
    for (const auto n : c.names) {
      const auto at = find_text(text, " " + std::string(n) + " con ");
      if (!at) continue;
      return major_and_minor(c, text.substr(0, *at), text.substr(*at + n.size() + 6));
    }
  }
  return std::nullopt;
}

std::optional<std::string> es_money_plain(std::string_view text) {
  for (const auto& c : currencies) {
    for (const auto n : c.names) {
      if (!ends_with(text, n)) continue;
      const std::string_view before = before_suffix(text, n);
      // A currency name with no amount before it is not money, so the search goes on and ends in a
      // decline.
      if (before.empty()) continue;
      const auto v = digits(before);
      if (!v) return std::nullopt;
      return std::string(c.symbol) + *v;
    }
  }
  return std::nullopt;
}

// With no major unit named, a fixed symbol is chosen for each word: "cincuenta centavos" gives
// "$0,50" and "cincuenta céntimos" gives "€0,50".
std::optional<std::string> es_money_cents_only(std::string_view text) {
  for (const auto& [word, symbol] : {std::pair<std::string_view, std::string_view>{"centavos", "$"},
                                     {"centavo", "$"},
                                     {"céntimos", "\xE2\x82\xAC"},
                                     {"céntimo", "\xE2\x82\xAC"}}) {
    if (!ends_with(text, word)) continue;
    const std::string_view before = before_suffix(text, word);
    if (before.empty()) return std::nullopt;
    const auto v = es_words_to_number(before);
    if (!v) return std::nullopt;
    return std::string(symbol) + "0," + pad2(*v);
  }
  return std::nullopt;
}

// Takes the first row that has the minor unit, which for "centavos" would be "US$".
// es_money_cents_only runs earlier and answers for those shared words, so in itn_es_money this
// stage serves units such as "chones": "cincuenta chones" gives "₩0,50".
std::optional<std::string> es_money_minor_only(std::string_view text) {
  for (const auto& c : currencies) {
    for (const auto m : c.minor) {
      if (m.empty() || !ends_with(text, m)) continue;
      const std::string_view before = before_suffix(text, m);
      if (before.empty()) continue;
      const auto v = es_words_to_number(before);
      if (!v) return std::nullopt;
      return std::string(c.symbol) + "0," + pad2(*v);
    }
  }
  return std::nullopt;
}

// Every stage needs a currency or minor-unit name in the text: a span
// without one is declined before the stages build their patterns.
namespace {

// Matches anywhere in the text, also inside other words, so a true result only means that the
// stages are worth trying.
bool names_money(std::string_view text) {
  for (const auto& c : currencies) {
    for (const auto n : c.names) {
      if (contains_text(text, n)) return true;
    }
    for (const auto m : c.minor) {
      if (!m.empty() && contains_text(text, m)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> itn_es_money(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  if (!has_space(text) || !names_money(text)) return std::nullopt;
  // The first stage with a result wins, so the order is part of the grammar. A decline inside a
  // stage is not final, as the next stage still gets the same text. Stages that need more context,
  // such as two amounts or a named minor unit, stand before the plain ones.
  for (const auto stage : {two_amounts, millions_of, thousands, minor_named, bare_minor, es_money_with_con,
                           es_money_plain, es_money_cents_only, es_money_minor_only}) {
    if (auto r = stage(text)) return r;
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::es
