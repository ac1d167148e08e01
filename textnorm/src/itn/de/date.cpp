// German dates: day, month and year ("dritter oktober neunzehnhundertneunzig"
// to "3. Okt. 1990"), day and month, month and year, decades and years.
#include "textnorm/src/itn/de/common.h"
#include "textnorm/src/itn/de/mod.h"

#include <array>

namespace textnorm::itn::de {

using namespace detail;

namespace {

// The names are lower case because they are compared with lower-cased text; the written form goes
// out as it stands.
struct month {
  std::string_view name, written;
};

constexpr std::array<month, 12> months = {{
    {"januar", "Jan."},    {"februar", "Feb."}, {"m\xC3\xA4rz", "M\xC3\xA4r."}, {"april", "Apr."},
    {"mai", "Mai"},        {"juni", "Jun."},    {"juli", "Jul."},               {"august", "Aug."},
    {"september", "Sep."}, {"oktober", "Okt."}, {"november", "Nov."},           {"dezember", "Dez."},
}};

// The ordinal reader has no upper limit, so the range of a day is enforced here.
std::optional<std::int64_t> day_of(std::string_view text) {
  const auto d = de_ordinal_day_value(trim_white_space(text));
  if (!d || *d < 1 || *d > 31) return std::nullopt;
  return d;
}

// The first table month found anywhere in the text decides: the part before it must be a day and
// the part after it a year, or the form declines without trying another month. Text that ends with
// the month also declines and is left to day_month.
std::optional<std::string> day_month_year(std::string_view text) {
  for (const auto& m : months) {
    const auto at = find_text(text, m.name);
    if (!at) continue;
    const auto day = day_of(text.substr(0, *at));
    const std::string_view after = trim_white_space(text.substr(*at + m.name.size()));
    if (!day || after.empty()) return std::nullopt;
    const auto year = de_year_value(after);
    if (!year) return std::nullopt;
    return std::to_string(*day) + ". " + std::string(m.written) + " " + std::to_string(*year);
  }
  return std::nullopt;
}

// Here the month must end the text, so "erster mai" gives "1. Mai".
std::optional<std::string> day_month(std::string_view text) {
  for (const auto& m : months) {
    if (!ends_with(text, m.name)) continue;
    const auto day = day_of(text.substr(0, text.size() - m.name.size()));
    if (!day) return std::nullopt;
    return std::to_string(*day) + ". " + std::string(m.written);
  }
  return std::nullopt;
}

// The month must begin the text and a year must follow. In "mai zwanzig zwanzig" the rest is read
// as 2020, giving "Mai 2020"; a bare month name declines.
std::optional<std::string> month_year(std::string_view text) {
  if (!has_white_space(text)) return std::nullopt;
  for (const auto& m : months) {
    if (!starts_with(text, m.name)) continue;
    const std::string_view rest = trim_white_space(text.substr(m.name.size()));
    if (rest.empty()) continue;
    const auto year = de_year_value(rest);
    if (!year) return std::nullopt;
    return std::string(m.written) + " " + std::to_string(*year);
  }
  return std::nullopt;
}

}  // namespace

// Removes an ordinal ending and reads the stem as a cardinal: "zwanzigster" loses "ster" and gives
// 20. Callers must check the range themselves.
std::optional<std::int64_t> de_ordinal_day_value(std::string_view text) {
  // Each ending that fits is tried in turn, so "sechste" is read as
  // "sechs" once "sech" (without "ste") is no number.
  for (const std::string_view ending : {"ster", "sten", "stem", "stes", "ste", "ter", "ten", "tem", "tes", "te"}) {
    if (!ends_with(text, ending)) continue;
    std::string_view stem = text.substr(0, text.size() - ending.size());
    // These stems are not number words by themselves: "erster" leaves "er", "dritter" leaves
    // "drit", "achter" leaves "ach" and "siebter" leaves "sieb". The comparison is with the whole
    // stem.
    if (stem == "er" || stem == "ers") stem = "eins";
    else if (stem == "drit") stem = "drei";
    else if (stem == "ach") stem = "acht";
    else if (stem == "sieb") stem = "sieben";
    if (const auto v = narrow64(de_words_to_number(stem))) return v;
  }
  return std::nullopt;
}

// Tries the text as one number from 1000 to 9999, then as two halves. "neunzehn neunzig" first
// adds up to 109, which is out of range, and then gives 19 * 100 + 90 = 1990.
std::optional<std::int64_t> de_year_value(std::string_view text) {
  if (const auto v = de_words_to_number(text); v && *v >= 1000 && *v <= 9999) return static_cast<std::int64_t>(*v);
  const auto words = split_white_space(text);
  // The halves are owned strings because the pieces of a single word point into split, which is
  // gone when that branch ends.
  std::vector<std::string> pair;
  if (words.size() == 1) {
    const std::string split = de_split_number_compounds(words[0]);
    for (const auto p : split_white_space(split)) pair.emplace_back(p);
  } else if (words.size() == 2) {
    pair = {std::string(words[0]), std::string(words[1])};
  }
  if (pair.size() != 2) return std::nullopt;
  const auto century = de_words_to_number(pair[0]);
  const auto rest = de_words_to_number(pair[1]);
  // A first half of 10 to 99 and a second of 1 to 99 keep the result between 1001 and 9999.
  if (!century || !rest || *century < 10 || *century > 99 || *rest < 1 || *rest > 99) return std::nullopt;
  return static_cast<std::int64_t>(*century * 100 + *rest);
}

std::optional<std::string> itn_de_date(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  if (text.empty()) return std::nullopt;
  // The fullest form goes first, and each form that declines passes the same text on to the next.
  if (auto r = day_month_year(text)) return r;
  if (auto r = day_month(text)) return r;
  if (auto r = month_year(text)) return r;
  // The decade word stays as spoken and only the number before it becomes digits, so "neunzehn
  // achtziger" gives "19 achtziger". A decade word alone declines.
  for (const std::string_view w : {"achtziger", "siebziger", "sechziger", "f\xC3\xBCnfziger", "vierziger",
                                   "drei\xC3\x9Figer", "zwanziger", "neunziger"}) {
    if (!ends_with(text, w)) continue;
    const std::string_view before = before_suffix(text, w);
    const auto v = before.empty() ? std::nullopt : de_words_to_number(before);
    if (!v) return std::nullopt;
    return int128_to_decimal(*v) + " " + std::string(w);
  }
  // Last, any text that reads as a year is accepted, such as "zweitausendzwanzig" for "2020". The
  // chain asks for dates before cardinals, so such numbers are answered here.
  if (const auto year = de_year_value(text)) return std::to_string(*year);
  return std::nullopt;
}

}  // namespace textnorm::itn::de
