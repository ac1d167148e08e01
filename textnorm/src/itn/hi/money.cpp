// Hindi money: an amount followed by a currency name, written as the
// currency sign and the amount in Devanagari digits.
#include "textnorm/src/itn/hi/common.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace textnorm::itn::hi {

namespace {

using detail::sub;

// Up to four spellings share one sign. Unfilled slots are empty views and must be skipped when
// matching.
struct currency {
  std::array<std::string_view, 4> forms;
  std::string_view sign;
};

// Searched in this order; the first form that stands after an amount wins.
constexpr std::array<currency, 23> currencies = {{
    {{"अल्जीरियाई दिनार"}, "دج"},
    {{"बेलारूसी रूबल"}, "br"},
    {{"चीनी युआन"}, "元"},
    {{"आर्मेनियाई ड्राम"}, "֏"},
    {{"अरूबान फ्लोरिन"}, "ƒ"},
    {{"त्रिनिदाद और टोबैगो डॉलर"}, "tt$"},
    {{"तुर्की लिरा"}, "₺"},
    {{"युगांडा शिलिंग"}, "ush"},
    {{"यूक्रेनी ग्रिव्ना"}, "₴"},
    {{"वेनेजुएलन बोलिवार"}, "bs."},
    {{"साइप्रस पाउंड"}, "cyp"},
    {{"बहरीन दिरहम"}, ".د.ب"},
    {{"अजरबैजानी मनात"}, "₼"},
    {{"बुरुंडी फ्रैंक"}, "fbu"},
    {{"कैमन आइलैंड्स डॉलर"}, "ci$"},
    {{"लिलांगेनी"}, "l"},
    {{"बिटकॉइन"}, "₿"},
    {{"वॉन"}, "₩"},
    {{"लीरा"}, "₺"},
    {{"यूरो"}, "€"},
    {{"डॉलर"}, "$"},
    {{"रुपये", "रुपए", "रुपिया", "रुपेया"}, "₹"},
    {{"पैसे", "पैसा"}, "p"},
}};
// Compared with the sign of the matched row to decide whether paise may follow, so it must stay
// equal to the rupee row's sign.
constexpr std::string_view rupee_sign = "₹";

// The same two spellings as the last currency row. There they stand for an amount of their own;
// here they end the paise part of a rupee amount.
bool is_paise_word(std::string_view w) { return w == "पैसे" || w == "पैसा"; }

bool has_scale_word(word_list words) {
  return std::any_of(words.begin(), words.end(), [](auto w) { return hi_scale_word_value(w).has_value(); });
}

// The amount text of words [from, to), or none. A run led by a fraction
// word without a scale word is read as the measure pass reads it, so the
// half or quarter is kept (साढ़े तीन 3.5, not 3).
std::optional<std::string> amount_text(word_list words, std::size_t from, std::size_t to) {
  const word_list run = sub(words, from, to);
  const auto point = std::find(run.begin(), run.end(), detail::point_word);
  if (point != run.end()) {
    const std::size_t d = static_cast<std::size_t>(point - run.begin());
    // A point with nothing before it has no whole part to write.
    if (d == 0) return std::nullopt;
    const word_list before = run.subspan(0, d), after = run.subspan(d + 1);
    if (!std::all_of(before.begin(), before.end(), hi_is_numeric_word)) return std::nullopt;
    const auto whole = hi_words_to_number(before);
    const auto digits = hi_digit_values(after);
    // At least one digit: "तीन दशमलव" is no decimal amount.
    if (!whole || digits.empty() || digits.size() != after.size()) return std::nullopt;
    return devanagari_integer(*whole) + "." + devanagari_digit_string(digits);
  }
  if (!std::all_of(run.begin(), run.end(), hi_is_numeric_word)) return std::nullopt;
  // A scale word after the fraction word sends the run to `hi_words_to_number`, whose result is an
  // integer. Only unscaled runs need the decimal text.
  if (hi_is_fraction_word(run[0]) && !has_scale_word(run.subspan(1))) return hi_fraction_led_amount(run);
  const auto v = hi_words_to_number(run);
  if (!v) return std::nullopt;
  return devanagari_integer(*v);
}

}  // namespace

// Words that are no digits are left out without notice. Callers compare the size of the result
// with the number of words to find out whether all were digits.
std::vector<int> hi_digit_values(word_list words) {
  std::vector<int> out;
  for (const auto w : words) {
    if (const auto d = hi_digit_word_value(w)) out.push_back(*d);
  }
  return out;
}

// Reads the words after the fraction word first, then applies the fraction. With a scale word it
// is a part of the smallest scale and stays in integers: 3000 with scale 1000 and "साढ़े" gives
// 3000 + 500 = 3500. Without one, "पौने तीन" is 3 - 0.25, written "२.७५".
std::optional<std::string> hi_fraction_led_amount(word_list words) {
  if (words.empty() || !hi_is_fraction_word(words[0])) return std::nullopt;
  const std::string_view first = words[0];
  if (words.size() == 1) {
    // Only these two words are amounts by themselves; the other fraction words need a number after
    // them.
    if (first == "डेढ़") return std::string("१.५");
    if (first == "ढाई") return std::string("२.५");
    return std::nullopt;
  }
  const word_list rest = words.subspan(1);
  const auto r = hi_parse_number_words(rest);
  if (!r) return std::nullopt;
  const bool scaled = has_scale_word(rest);
  const std::int64_t u = hi_smallest_scale(rest);
  double value = static_cast<double>(*r);
  std::int64_t whole = *r;
  bool is_whole = true;
  bool ok = true;
  if (first == "साढ़े" || first == "सवा" || first == "पौन" || first == "पौने" || first == "पौना") {
    // "साढ़े" and "सवा" add to the number, while the three "पौन" spellings take a quarter away.
    const bool minus = first != "साढ़े" && first != "सवा";
    const std::int64_t part = first == "साढ़े" ? u / 2 : u / 4;
    if (scaled) {
      // The builtins return true on overflow, hence the negation. An overflowing amount ends as no
      // value instead of a wrapped number.
      ok = minus ? !__builtin_sub_overflow(whole, part, &whole) : !__builtin_add_overflow(whole, part, &whole);
    } else {
      // Both fractions are exact in binary, so adding them brings no rounding error at ordinary
      // sizes.
      const double frac = first == "साढ़े" ? 0.5 : 0.25;
      value = minus ? value - frac : value + frac;
      is_whole = false;
    }
  } else if (first == "डेढ़") {
    // With *r and u both 100, this gives 100 + 50 = 150.
    if (scaled) ok = !__builtin_add_overflow(whole, u / 2, &whole);
  } else {  // ढाई
    // Adds one and a half times the smallest scale: with *r and u both 100, 100 + 100 + 50 = 250.
    ok = !__builtin_add_overflow(whole, u, &whole) && !__builtin_add_overflow(whole, u / 2, &whole);
  }
  if (!ok) return std::nullopt;
  if (is_whole) return devanagari_integer(whole);
  // A very large double has no room for the fraction and comes out whole. The 9.0e18 bound keeps
  // the cast inside the signed 64-bit range.
  if (value == std::floor(value) && std::fabs(value) < 9.0e18)
    return devanagari_integer(static_cast<std::int64_t>(value));
  char buf[64];
  // Two decimals are enough for halves and quarters. The fixed format always has a point, so
  // trimming zeros stops there and cannot eat into the whole part: "3.50" becomes "3.5".
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  while (!s.empty() && s.back() == '0') s.remove_suffix(1);
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::string out;
  push_devanagari_digits(out, s);
  return out;
}

// Gives the amount text and the number of words used, counted from `start` and including the paise
// word. It is a count, not an index, so the caller adds it to its own position.
std::optional<std::pair<std::string, std::size_t>> hi_paise(word_list words, std::size_t start) {
  std::size_t k = start;
  while (k < words.size() && (hi_is_numeric_word(words[k]) || words[k] == detail::point_word)) ++k;
  // Refuses a paise word without an amount, and an amount that runs to the end of the text or into
  // another word.
  if (k == start || k >= words.size() || !is_paise_word(words[k])) return std::nullopt;
  const auto v = hi_words_to_number(sub(words, start, k));
  if (!v) return std::nullopt;
  return std::pair{devanagari_integer(*v), k + 1 - start};
}

std::string itn_hi_money(std::string_view text) {
  std::vector<bool> starts;
  return detail::rewrite_words(text, [&](word_list words, std::size_t i, std::vector<std::string>& out) -> std::size_t {
    if (starts.empty()) starts = detail::form_starts(words, currencies);
    const std::size_t n = words.size();
    // The currency name may start at i + 19 at the latest, so an amount has at most nineteen
    // words.
    const std::size_t last = std::min(n, i + 20);
    for (std::size_t e = i + 1; e < last; ++e) {
      // Every amount word is numeric or the point word.
      if (!hi_is_numeric_word(words[e - 1]) && words[e - 1] != detail::point_word) break;
      if (!starts[e]) continue;
      for (const auto& c : currencies) {
        for (const auto form : c.forms) {
          std::size_t count = 0;
          if (form.empty() || !detail::words_match(words, e, form, count)) continue;
          const auto amount = amount_text(words, i, e);
          if (!amount) continue;
          std::size_t next = e + count;
          // The sign goes before the amount although the name is spoken after it.
          std::string written = std::string(c.sign) + *amount;
          // Paise join a whole rupee amount only.
          if (c.sign == rupee_sign && amount->find('.') == std::string::npos) {
            // For "दस रुपये पचास पैसे", `next` is 2 after the rupee word. The paise part gives
            // "५०" and two words, so the result is "₹१०.५०" and reading goes on at word 4.
            if (const auto paise = hi_paise(words, next)) {
              written += "." + paise->first;
              next += paise->second;
            } else if (next < n && words[next] == "और") {
              // "और" is consumed only when a paise amount follows it. Otherwise `next` stays in
              // front of it and the word is kept in the output.
              if (const auto after_and = hi_paise(words, next + 1)) {
                written += "." + after_and->first;
                next += 1 + after_and->second;
              }
            }
          }
          out.push_back(std::move(written));
          return next;
        }
      }
    }
    out.emplace_back(words[i]);
    return i + 1;
  });
}

}  // namespace textnorm::itn::hi
