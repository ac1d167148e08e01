// French money: amounts with the currency symbol after them ("deux euros
// cinquante" to "2,50 €"), counts of a scale word "de" a currency, and
// amounts of the minor unit alone.
#include "textnorm/src/itn/fr/common.h"
#include "textnorm/src/itn/fr/mod.h"

#include <array>

namespace textnorm::itn::fr {

using namespace detail;

namespace {

// Writes spoken French money amounts with the currency symbol at the end, or declines.
// itn_fr_money first drops spans that name no money, then tries with_scale_de, then asks
// for_currency for each currency in table order and takes the first result. Both helpers read
// their amounts mostly through fr_money_amount, which trims its input, so callers may pass pieces
// with a space left at the end.
struct currency {
  std::array<std::string_view, 2> major;
  std::string_view symbol;
  std::array<std::string_view, 2> minor;  // empty words end the list
};

// The order decides who owns a shared minor unit: "cinquante centimes" alone is tried as euros
// first and gives "0,50 €", not francs.
constexpr std::array<currency, 6> currencies = {{
    {{"euros", "euro"}, "\xE2\x82\xAC", {"centimes", "centime"}},
    {{"dollars", "dollar"}, "$", {"", ""}},
    {{"livres", "livre"}, "\xC2\xA3", {"pence", ""}},
    {{"francs suisses", "franc suisse"}, "CHF", {"centimes", "centime"}},
    {{"wons", "won"}, "\xE2\x82\xA9", {"", ""}},
    {{"yens", "yen"}, "\xC2\xA5", {"", ""}},
}};

constexpr std::array<std::string_view, 10> money_scales = {"trillions", "trillion", "billiards", "billiard",
                                                           "billions",  "billion",  "milliards", "milliard",
                                                           "millions",  "million"};

// Major amount and minor amount: "2,05 €". The minor amount is written
// padded to two characters.
std::string two_part(const std::string& major, const std::string& minor, std::string_view symbol) {
  return major + "," + (minor.size() < 2 ? "0" + minor : minor) + " " + std::string(symbol);
}

// Keeps the scale word and all after it as spoken, and turns only the count before it into digits:
// "deux millions d'euros" gives "2 millions d'euros".
std::optional<std::string> with_scale_de(std::string_view text) {
  std::string copy(text);
  // A scale word joined by a hyphen is split off, because the search below expects a space before
  // it.
  for (const auto w : money_scales) copy = replace_all(copy, "-" + std::string(w), " " + std::string(w));
  for (const auto w : money_scales) {
    std::optional<std::size_t> at;
    // The joints are "de" and the elided "d" with a straight or a typographic apostrophe. The
    // first one found for a scale word is kept.
    for (const std::string_view joint : {" de ", " d'", " d\xE2\x80\x99"}) {
      if (!at) at = find_text(copy, " " + std::string(w) + std::string(joint));
    }
    if (!at) continue;
    if (const auto amount = fr_money_amount(std::string_view(copy).substr(0, *at))) {
      return *amount + " " + copy.substr(*at + 1);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Tries the forms from the most to the least explicit: major "et" minor, major followed directly
// by minor, major alone, and last the minor unit alone.
std::optional<std::string> for_currency(std::string_view text, const currency& c) {
  for (const auto n : c.major) {
    const std::string name(n);
    if (const auto at = find_text(text, " " + name + " et ")) {
      const std::string_view major_text = text.substr(0, *at);
      // The 5 covers the space before the name and the four bytes of " et " after it.
      const std::string_view tail = text.substr(*at + name.size() + 5);
      std::string_view minor_word;
      for (const auto m : c.minor) {
        if (!m.empty() && minor_word.empty() && ends_with(tail, m)) minor_word = m;
      }
      // Once the minor unit is named, an amount that cannot be read declines this currency.
      // Without the name, as in "deux euros et cinq", an unreadable tail only moves on to the next
      // form.
      if (!minor_word.empty()) {
        const auto major = fr_money_amount(major_text);
        const auto minor = fr_money_amount(before_suffix(tail, minor_word));
        if (!major || !minor) return std::nullopt;
        return two_part(*major, *minor, c.symbol);
      }
      if (const auto minor = fr_money_amount(tail)) {
        const auto major = fr_money_amount(major_text);
        if (!major) return std::nullopt;
        return two_part(*major, *minor, c.symbol);
      }
    }
    // For "deux euros cinquante" the major text is "deux" and the rest "cinquante", which gives
    // "2,50 €". The 2 covers the spaces around the name.
    if (const auto at = find_text(text, " " + name + " ")) {
      const std::string_view after = text.substr(*at + name.size() + 2);
      if (!after.empty()) {
        const auto major = fr_money_amount(text.substr(0, *at));
        const auto minor = fr_money_amount(after);
        if (major && minor) return two_part(*major, *minor, c.symbol);
      }
    }
    if (ends_with(text, " " + name)) {
      const auto amount = fr_money_amount(before_suffix(text, name));
      if (!amount) return std::nullopt;
      return *amount + " " + std::string(c.symbol);
    }
  }
  for (const auto m : c.minor) {
    if (m.empty() || !ends_with(text, " " + std::string(m))) continue;
    // The value is read as a number, not as written text, because it has to be checked against 0
    // to 99 before it can stand after "0,": "cinq centimes" gives "0,05 €".
    const auto v = low64(fr_words_to_number(lower_trim(before_suffix(text, m))));
    if (v && *v >= 0 && *v < 100) return "0," + pad2(*v) + " " + std::string(c.symbol);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> fr_money_amount(std::string_view text) {
  const std::string t = lower_trim(text);
  if (t.empty()) return std::nullopt;
  if (t == "zero" || t == "zéro") return std::string("0");
  // "virgule" counts only with a space after it; the decimal grammar then reads the whole amount.
  if (contains_text(t, " virgule ") || contains_text(t, "virgule ")) return itn_fr_decimal(t);
  const auto v = low64(fr_words_to_number(t));
  if (!v) return std::nullopt;
  return grouped_from_right(*v);
}

namespace {

// Every step needs a currency or minor-unit name, or a scale word before
// "de" (each holds "ill"): other spans are declined before the steps
// build their patterns.
bool names_money(std::string_view text) {
  // This is only a cheap filter and may let other text through: "mille" also holds "ill". The
  // steps after it still decide.
  if (contains_text(text, "ill")) return true;
  for (const auto& c : currencies) {
    for (const auto n : c.major) {
      if (contains_text(text, n)) return true;
    }
    for (const auto m : c.minor) {
      if (!m.empty() && contains_text(text, m)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> itn_fr_money(std::string_view span) {
  const std::string lower = to_lower(trim_white_space(span));
  const std::string_view text = lower;
  if (!names_money(text)) return std::nullopt;
  // The scale form goes first because "deux millions de dollars" also ends in " dollars", where
  // for_currency would take "deux millions de" as the amount.
  if (auto r = with_scale_de(text)) return r;
  for (const auto& c : currencies) {
    if (auto r = for_currency(text, c)) return r;
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::fr
