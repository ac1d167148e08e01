// English dates: quarters, years with an era, decades, day and month,
// month and year, month and day, bare years.
#include "textnorm/src/itn/en/common.h"
#include "textnorm/src/itn/en/mod.h"
#include "textnorm/src/tn/en/tables.h"

#include <array>

namespace textnorm::itn::en {

using namespace detail;

namespace {

namespace tables = textnorm::tn::en::tables;

// Reads a span as a date by trying one shape after another, and the first reader that gives a text
// wins. A reader gives nullopt both for a shape that is not its own and for words it cannot read,
// so the span then passes to the next. Shapes are matched on a lower-cased copy, while a month is
// written back from the words as typed. Years go through en_year_words_to_number, except those
// before an era, which are put together in place, and decades, which come from the tables.
struct word_value {
  std::string_view word;
  int value;
};

constexpr std::array<word_value, 8> decades = {{{"twenties", 20}, {"thirties", 30}, {"forties", 40},
                                                 {"fifties", 50}, {"sixties", 60}, {"seventies", 70},
                                                 {"eighties", 80}, {"nineties", 90}}};
// The leading digits, set as text before those of the decade: "nineteen eighties" is "19" and
// "80", so "1980s". An entry must match whole, with a single space in "twenty one".
constexpr std::array<word_value, 12> decade_prefixes = {{{"ten", 10}, {"eleven", 11}, {"twelve", 12},
                                                         {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15},
                                                         {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18},
                                                         {"nineteen", 19}, {"twenty", 20}, {"twenty one", 21}}};
// The base that a second number below 100 is added to: "twenty twelve" is 2000 + 12.
constexpr std::array<word_value, 10> centuries = {{{"eleven", 1100}, {"twelve", 1200}, {"thirteen", 1300},
                                                   {"fourteen", 1400}, {"fifteen", 1500}, {"sixteen", 1600},
                                                   {"seventeen", 1700}, {"eighteen", 1800}, {"nineteen", 1900},
                                                   {"twenty", 2000}}};
// Holds no word for one to nine, so bare_year does not take "twenty five" for a year, though
// en_year_words_to_number would read it as 2005.
constexpr std::array<std::string_view, 18> second_year_words = {
    "ten",      "eleven",    "twelve",   "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
    "nineteen", "twenty",    "thirty",   "forty",    "fifty",    "sixty",   "seventy", "eighty",    "ninety"};

template <std::size_t N>
std::optional<int> find_value(const std::array<word_value, N>& list, std::string_view word) {
  for (const auto& e : list) {
    if (e.word == word) return e.value;
  }
  return std::nullopt;
}

bool is_first_year_word(std::string_view w) { return find_value(centuries, w).has_value(); }

bool is_second_year_word(std::string_view w) {
  for (const auto s : second_year_words) {
    if (s == w) return true;
  }
  return false;
}

// The digits of a written ordinal: "21st" gives "21".
std::string ordinal_digits(const std::string& ordinal) {
  std::string out;
  for (const char c : ordinal) {
    if (is_ascii_digit(c) || c == '-') out.push_back(c);
  }
  return out;
}

// The month as typed: the first word of the span that lower-cases to it.
std::string month_as_typed(const std::vector<std::string_view>& typed, std::string_view lower) {
  for (const auto w : typed) {
    if (to_lower(w) == lower) return std::string(w);
  }
  // A month not found among the typed words is still written, in lower case.
  return std::string(lower);
}

// The place of the prefix in the list gives the number of the quarter: "second quarter of twenty
// twelve" matches at i = 1 and becomes "Q2 2012".
std::optional<std::string> quarter(std::string_view l) {
  static constexpr std::array<std::string_view, 4> prefixes = {"first quarter of ", "second quarter of ",
                                                               "third quarter of ", "fourth quarter of "};
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    if (!starts_with(l, prefixes[i])) continue;
    const auto year = en_year_words_to_number(l.substr(prefixes[i].size()));
    if (!year) return std::nullopt;
    return "Q" + std::to_string(i + 1) + " " + int64_to_decimal(*year);
  }
  return std::nullopt;
}

std::optional<std::string> era(std::string_view l) {
  struct suffix {
    std::string_view spoken, written;
  };
  static constexpr std::array<suffix, 4> suffixes = {{{" b c", "BC"}, {" bc", "BC"}, {" a d", "AD"}, {" ad", "AD"}}};
  for (const auto& s : suffixes) {
    if (!ends_with(l, s.spoken)) continue;
    const std::string_view r = l.substr(0, l.size() - s.spoken.size());
    // Three readings fill this in turn, and their order matters: "forty four" has to be read whole
    // first, since the split below would make it 40 * 100 + 4 = 4004.
    std::optional<std::int64_t> year;
    // One number below 100 is the year itself: "forty four b c".
    if (const auto whole = read64(r); whole && *whole < 100) year = whole;
    // The first word counts hundreds and the rest must be 0 to 99: "twelve fifty b c" is 12 * 100
    // + 50, written "1250BC".
    const auto words = split_white_space(r);
    if (!year && words.size() >= 2) {
      const auto v = read64(words[0]);
      const auto w = read64(join(words, 1, words.size()));
      if (v && w && *v >= 1 && *v <= 99 && *w >= 0 && *w <= 99) year = *v * 100 + *w;
    }
    if (!year) year = read64(r);
    if (!year) return std::nullopt;
    return int64_to_decimal(*year) + std::string(s.written);
  }
  return std::nullopt;
}

std::optional<std::string> decade(std::string_view l) {
  for (const auto& d : decades) {
    if (!ends_with(l, d.word)) continue;
    const std::string_view p = trim_white_space(l.substr(0, l.size() - d.word.size()));
    // With nothing before the decade word no century is supplied: "eighties" gives "80s".
    if (p.empty()) return std::to_string(d.value) + "s";
    if (const auto prefix = find_value(decade_prefixes, p)) {
      return std::to_string(*prefix) + std::to_string(d.value) + "s";
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// "the twenty first of May" gives "21 May". The typed words serve only to find the spelling of the
// month, so they need not line up with the lower-cased ones.
std::optional<std::string> day_of_month(std::string_view l, const std::vector<std::string_view>& tw) {
  if (!starts_with(l, "the ")) return std::nullopt;
  const std::string_view rest = l.substr(4);
  const auto at = find_text(rest, " of ");
  if (!at) return std::nullopt;
  const auto day = itn_en_ordinal(rest.substr(0, *at));
  if (!day) return std::nullopt;
  const auto m = split_white_space(rest.substr(*at + 4));
  if (m.empty() || !en_month_name(m[0])) return std::nullopt;
  const std::string month = month_as_typed(tw, m[0]);
  if (m.size() == 1) return ordinal_digits(*day) + " " + month;
  const auto year = en_year_words_to_number(join(m, 1, m.size()));
  // Words after the month that are no year decline the whole reading, so none of them is silently
  // dropped.
  if (!year) return std::nullopt;
  return ordinal_digits(*day) + " " + month + " " + int64_to_decimal(*year);
}

// Both lists must have the same length, because tw[0] is written for the month found in lw[0]. The
// words after the month are tried as a year, then as an ordinal day, then as a cardinal day.
std::optional<std::string> month_first(const std::vector<std::string_view>& lw,
                                       const std::vector<std::string_view>& tw) {
  if (lw.size() < 2 || !en_month_name(lw[0])) return std::nullopt;
  const std::string month(tw[0]);
  if (const auto year = en_year_words_to_number(join(lw, 1, lw.size()))) {
    return month + " " + int64_to_decimal(*year);
  }
  // The ordinal may take one to three words, shortest first. In "may twenty first twenty twelve"
  // it is complete at k = 2, and the words from index 3 on are the year 2012.
  for (std::size_t k = 1; k <= 3 && k < lw.size(); ++k) {
    const auto day = itn_en_ordinal(join(lw, 1, k + 1));
    if (!day) continue;
    if (k + 1 == lw.size()) return month + " " + ordinal_digits(*day);
    if (const auto year = en_year_words_to_number(join(lw, k + 1, lw.size()))) {
      return month + " " + ordinal_digits(*day) + " " + int64_to_decimal(*year);
    }
  }
  // A cardinal day is the single word after the month: "may five" fails as a year, since 5 is
  // below 100, and ends here as "may 5".
  const auto d = read64(lw[1]);
  if (!d || *d < 1 || *d > 31) return std::nullopt;
  if (lw.size() == 2) return month + " " + int64_to_decimal(*d);
  const auto year = en_year_words_to_number(join(lw, 2, lw.size()));
  if (!year) return std::nullopt;
  return month + " " + int64_to_decimal(*d) + " " + int64_to_decimal(*year);
}

// A bare number is a date only if it has the look of a spoken year, so this test comes before
// en_year_words_to_number, which accepts more.
std::optional<std::string> bare_year(std::string_view l, const std::vector<std::string_view>& lw) {
  const bool thousand = starts_with(l, "two thousand") || starts_with(l, "one thousand");
  const bool pair = lw.size() == 2 && is_first_year_word(lw[0]) && is_second_year_word(lw[1]);
  const bool longer = lw.size() >= 3 && is_first_year_word(lw[0]);
  if (!thousand && !pair && !longer) return std::nullopt;
  const auto year = en_year_words_to_number(l);
  if (!year) return std::nullopt;
  return int64_to_decimal(*year);
}

}  // namespace

std::optional<std::string> en_month_name(std::string_view lower_word) {
  for (const auto m : tables::months) {
    if (m == lower_word) return std::string(m);
  }
  return std::nullopt;
}

std::optional<std::int64_t> en_year_words_to_number(std::string_view y) {
  const auto words = split_white_space(y);
  if (words.empty()) return std::nullopt;
  // Adds the remainder to the base; a remainder that could not be read, or a sum outside 64 bits,
  // gives nullopt.
  const auto plus = [](std::int64_t base, std::optional<std::int64_t> v) -> std::optional<std::int64_t> {
    std::int64_t sum = 0;
    if (!v || __builtin_add_overflow(base, *v, &sum)) return std::nullopt;
    return sum;
  };
  if (y.size() >= 12 && starts_with(y, "two thousand")) {
    // Trimmed before the "and " is stripped, as the cut at 12 leaves a space in front: "two
    // thousand and five" leaves "five", so 2005.
    const std::string_view rest = trim_white_space(strip_leading_all(trim_white_space(y.substr(12)), "and "));
    if (rest.empty()) return 2000;
    return plus(2000, read64(rest));
  }
  if (y.size() >= 12 && starts_with(y, "one thousand")) {
    const std::string_view rest = trim_white_space(y.substr(12));
    if (rest.empty()) return 1000;
    return plus(1000, read64(rest));
  }
  if (words.size() >= 2) {
    if (const auto c = find_value(centuries, words[0])) {
      const std::string rest = join(words, 1, words.size());
      // A spoken zero settles the reading at once: "nineteen oh five" is 1900 + 5, and an
      // unreadable rest declines without trying the plain number below.
      if (starts_with(rest, "oh ")) return plus(*c, read64(std::string_view(rest).substr(3)));
      if (starts_with(rest, "o ")) return plus(*c, read64(std::string_view(rest).substr(2)));
      // A rest of 100 or more is not the second half of a year, so the words fall through to be
      // read as one number.
      if (const auto v = read64(rest); v && *v < 100) return *c + *v;
    }
  }
  const auto v = read64(y);
  // The range applies to this plain reading alone: "forty two" is 42 and therefore no year.
  if (v && *v >= 100 && *v <= 9999) return v;
  return std::nullopt;
}

std::optional<std::string> itn_en_date(std::string_view span) {
  const std::string_view t = trim_white_space(span);
  const std::string l = to_lower(t);
  const auto lw = split_white_space(l);
  const auto tw = split_white_space(t);
  if (auto r = quarter(l)) return r;
  if (auto r = era(l)) return r;
  if (auto r = decade(l)) return r;
  if (auto r = day_of_month(l, tw)) return r;
  // Equal counts are what lets month_first pair the words by index; if lower-casing changed the
  // count, that reader is skipped.
  if (lw.size() == tw.size()) {
    if (auto r = month_first(lw, tw)) return r;
  }
  return bare_year(l, lw);
}

}  // namespace textnorm::itn::en
