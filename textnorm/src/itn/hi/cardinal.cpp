// Hindi number words and cardinals: the word tables, the readers shared by
// every Hindi pass, Devanagari digits and the cardinal pass.
#include "textnorm/src/itn/hi/common.h"
#include "textnorm/src/itn/hi/mod.h"
#include "textnorm/src/tn/hi/tables.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace textnorm::itn::hi {

namespace {

namespace tables = textnorm::tn::hi::tables;

const std::unordered_map<std::string_view, int>& number_words() {
  static const std::unordered_map<std::string_view, int> m = [] {
    std::unordered_map<std::string_view, int> out;
    for (std::size_t i = 0; i < tables::numbers.size(); ++i)
      out.emplace(tables::numbers[i].native, static_cast<int>(i));
    for (const auto& v : tables::number_variants) out.emplace(v.native, v.value);
    return out;
  }();
  return m;
}

// In the readers' search order, highest first.
struct scale_entry {
  std::int64_t value;
  std::string_view form, other_form;
};
const std::vector<scale_entry>& scale_entries() {
  static const std::vector<scale_entry> v = [] {
    std::vector<scale_entry> out;
    for (const auto& row : tables::scales) {
      if (row.value > 1000000000u) continue;  // खरब is not read
      const std::string_view other = row.value == 1000 ? tables::thousand_without_nukta : std::string_view{};
      out.push_back({static_cast<std::int64_t>(row.value), row.word.native, other});
    }
    return out;
  }();
  return v;
}

// The rank of a scale word in search order, or -1.
int scale_rank(std::string_view word) {
  const auto& entries = scale_entries();
  for (std::size_t r = 0; r < entries.size(); ++r) {
    if (word == entries[r].form || (!entries[r].other_form.empty() && word == entries[r].other_form)) {
      return static_cast<int>(r);
    }
  }
  return -1;
}

constexpr std::array<std::string_view, 7> fraction_words = {"साढ़े", "डेढ़", "ढाई", "सवा", "पौन", "पौने", "पौना"};

bool checked_mul(std::int64_t a, std::int64_t b, std::int64_t& r) { return !__builtin_mul_overflow(a, b, &r); }
bool checked_add(std::int64_t a, std::int64_t b, std::int64_t& r) { return !__builtin_add_overflow(a, b, &r); }

// The reading of words [from, to): the highest scale word present splits
// the list into a multiplier before it and a rest after it. The rest is
// read in a loop (a suffix of the list each time, so one backward sweep
// finds its highest scale); the multiplier holds only lower scales, so the
// recursion is at most as deep as there are scale words.
std::optional<std::int64_t> parse_range(word_list words, std::size_t from, std::size_t to) {
  if (from >= to) return std::nullopt;
  const std::size_t n = to - from;
  // best[k]: the highest-ranked scale in [from + k, to) and its first position.
  std::vector<std::pair<int, std::size_t>> best(n + 1, {-1, 0});
  for (std::size_t k = n; k-- > 0;) {
    best[k] = best[k + 1];
    const int r = scale_rank(words[from + k]);
    if (r >= 0 && (best[k].first < 0 || r <= best[k].first)) best[k] = {r, from + k};
  }
  std::int64_t total = 0;
  std::size_t at = from;
  while (true) {
    if (to - at == 1) {
      const std::string_view w = words[at];
      std::optional<std::int64_t> one;
      if (const auto v = hi_number_word_value(w))
        one = *v;
      else if (const auto s = hi_scale_word_value(w))
        one = *s;
      if (!one || !checked_add(total, *one, total)) return std::nullopt;
      return total;
    }
    const auto [rank, k] = best[at - from];
    if (rank < 0) return std::nullopt;
    const std::int64_t scale = scale_entries()[static_cast<std::size_t>(rank)].value;
    std::int64_t product = scale;
    if (k > at) {
      const auto left = parse_range(words, at, k);
      if (!left || !checked_mul(*left, scale, product)) return std::nullopt;
    }
    if (!checked_add(total, product, total)) return std::nullopt;
    if (k + 1 == to) return total;
    at = k + 1;
  }
}

constexpr std::string_view devanagari_zero = "०";

}  // namespace

std::optional<int> hi_number_word_value(std::string_view word) {
  const auto& m = number_words();
  const auto it = m.find(word);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> hi_scale_word_value(std::string_view word) {
  const int r = scale_rank(word);
  if (r < 0) return std::nullopt;
  return scale_entries()[static_cast<std::size_t>(r)].value;
}

bool hi_is_fraction_word(std::string_view word) {
  return std::find(fraction_words.begin(), fraction_words.end(), word) != fraction_words.end();
}

bool hi_is_number_or_scale(std::string_view word) {
  return hi_number_word_value(word).has_value() || scale_rank(word) >= 0;
}

bool hi_is_numeric_word(std::string_view word) { return hi_is_number_or_scale(word) || hi_is_fraction_word(word); }

std::optional<int> hi_digit_word_value(std::string_view word) {
  const auto v = hi_number_word_value(word);
  if (v && *v <= 9) return v;
  return std::nullopt;
}

std::optional<std::int64_t> hi_parse_number_words(word_list words) { return parse_range(words, 0, words.size()); }

std::int64_t hi_smallest_scale(word_list words) {
  std::optional<std::int64_t> smallest;
  for (const auto w : words) {
    if (const auto s = hi_scale_word_value(w)) smallest = smallest ? std::min(*smallest, *s) : *s;
  }
  return smallest.value_or(1);
}

std::optional<std::int64_t> hi_words_to_number(word_list words) {
  if (words.empty()) return std::nullopt;
  const std::string_view first = words[0];
  if (!hi_is_fraction_word(first)) return hi_parse_number_words(words);
  if (words.size() < 2) return std::nullopt;
  const word_list rest = words.subspan(1);
  const auto r = hi_parse_number_words(rest);
  if (!r) return std::nullopt;
  const bool has_scale = std::any_of(rest.begin(), rest.end(), [](auto w) { return scale_rank(w) >= 0; });
  const std::int64_t u = hi_smallest_scale(rest);
  std::int64_t v = *r;
  bool ok = true;
  if (first == "ढाई") {
    ok = checked_add(v, u, v) && checked_add(v, u / 2, v);
  } else if (first == "साढ़े") {
    ok = checked_add(v, u / 2, v);
  } else if (first == "सवा") {
    ok = checked_add(v, u / 4, v);
  } else if (first == "डेढ़") {
    if (has_scale) ok = checked_add(v, u / 2, v);
  } else if (has_scale) {  // पौन, पौने, पौना
    v -= u / 4;
  }
  if (!ok) return std::nullopt;
  return v;
}

namespace {

using value_list = std::vector<std::optional<std::int64_t>>;

// parse_range(words, i, to) for every i in [from, to), into out[i - from],
// in one sweep from the right. The leftmost highest scale k of [i, to)
// only moves when a scale at least as high is met; every i before k reads
// scale(k) times the multiplier [i, k) plus the rest after k, and the
// multipliers of one k are themselves the suffix readings of [p, k), made
// by one call (which holds only lower scales, so calls nest at most as deep
// as there are scales).
void suffix_readings(word_list words, std::size_t from, std::size_t to, value_list& out) {
  out.assign(to - from, std::nullopt);
  const auto rest_after = [&](std::size_t k) -> std::optional<std::int64_t> {
    if (k + 1 == to) return 0;
    return out[k + 1 - from];
  };
  const auto combine = [](std::int64_t scale, std::optional<std::int64_t> multiplier,
                          std::optional<std::int64_t> rest) -> std::optional<std::int64_t> {
    std::int64_t product = 0, total = 0;
    if (!multiplier || !rest || !checked_mul(*multiplier, scale, product) || !checked_add(product, *rest, total)) {
      return std::nullopt;
    }
    return total;
  };
  int top = -1;
  std::size_t k = 0;
  value_list multipliers;
  std::size_t i = to;
  while (i > from) {
    --i;
    const int r = scale_rank(words[i]);
    if (r >= 0 && (top < 0 || r <= top)) {
      top = r;
      k = i;
      out[i - from] = combine(scale_entries()[static_cast<std::size_t>(r)].value, 1, rest_after(k));
      continue;
    }
    if (to - i == 1) {
      if (const auto v = hi_number_word_value(words[i])) out[i - from] = *v;
      continue;
    }
    if (top < 0) continue;
    // [p, k): the words before k down to the last scale as high as k's.
    std::size_t p = i;
    while (p > from) {
      const int q = scale_rank(words[p - 1]);
      if (q >= 0 && q <= top) break;
      --p;
    }
    suffix_readings(words, p, k, multipliers);
    const std::int64_t scale = scale_entries()[static_cast<std::size_t>(top)].value;
    const auto rest = rest_after(k);
    for (std::size_t j = p; j <= i; ++j) out[j - from] = combine(scale, multipliers[j - p], rest);
    i = p;
  }
}

}  // namespace

hi_number_runs::reading hi_number_runs::read(word_list words, bool (*member)(std::string_view)) {
  const std::size_t n = words.size();
  reading r;
  r.end.assign(n + 1, n);
  r.value.assign(n + 1, std::nullopt);
  for (std::size_t i = n; i-- > 0;) r.end[i] = member(words[i]) ? r.end[i + 1] : i;
  value_list parsed;
  for (std::size_t s = 0; s < n;) {
    const std::size_t e = r.end[s];
    if (e == s) {
      ++s;
      continue;
    }
    // One run [s, e): hi_words_to_number of every suffix.
    suffix_readings(words, s, e, parsed);
    bool has_scale = false;
    std::int64_t smallest = 0;
    for (std::size_t i = e; i-- > s;) {
      const std::string_view first = words[i];
      if (!hi_is_fraction_word(first)) {
        r.value[i] = parsed[i - s];
      } else if (i + 1 < e && parsed[i + 1 - s]) {
        // As hi_words_to_number: the fraction word applies to the smallest
        // scale of the words after it.
        const std::int64_t u = has_scale ? smallest : 1;
        std::int64_t v = *parsed[i + 1 - s];
        bool ok = true;
        if (first == "ढाई") {
          ok = checked_add(v, u, v) && checked_add(v, u / 2, v);
        } else if (first == "साढ़े") {
          ok = checked_add(v, u / 2, v);
        } else if (first == "सवा") {
          ok = checked_add(v, u / 4, v);
        } else if (first == "डेढ़") {
          if (has_scale) ok = checked_add(v, u / 2, v);
        } else if (has_scale) {
          v -= u / 4;
        }
        if (ok) r.value[i] = v;
      }
      if (const auto sv = hi_scale_word_value(first)) {
        smallest = has_scale ? std::min(smallest, *sv) : *sv;
        has_scale = true;
      }
    }
    s = e;
  }
  return r;
}

hi_number_runs::hi_number_runs(word_list words)
    : numeric_(read(words, hi_is_numeric_word)), number_or_scale_(read(words, hi_is_number_or_scale)) {}

std::size_t hi_number_runs::numeric_end(std::size_t start) const {
  return start < numeric_.end.size() ? numeric_.end[start] : numeric_.end.back();
}

std::optional<std::pair<std::size_t, std::int64_t>> hi_number_runs::numeric(std::size_t start) const {
  if (start >= numeric_.end.size() || numeric_.end[start] == start || !numeric_.value[start]) return std::nullopt;
  return std::pair{numeric_.end[start], *numeric_.value[start]};
}

std::size_t hi_number_runs::number_or_scale_end(std::size_t start) const {
  return start < number_or_scale_.end.size() ? number_or_scale_.end[start] : number_or_scale_.end.back();
}

std::optional<std::pair<std::size_t, std::int64_t>> hi_number_runs::number_or_scale(std::size_t start) const {
  if (start >= number_or_scale_.end.size() || number_or_scale_.end[start] == start ||
      !number_or_scale_.value[start]) {
    return std::nullopt;
  }
  return std::pair{number_or_scale_.end[start], *number_or_scale_.value[start]};
}

void push_devanagari_digits(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      out.append("\xE0\xA5");
      out.push_back(static_cast<char>(0xA6 + (c - '0')));
    } else {
      out.push_back(c);
    }
  }
}

std::string devanagari_integer(std::int64_t value) {
  std::string out;
  push_devanagari_digits(out, int64_to_decimal(value));
  return out;
}

std::string devanagari_digit_string(const std::vector<int>& digits) {
  std::string out;
  for (const int d : digits) {
    out.append("\xE0\xA5");
    out.push_back(static_cast<char>(0xA6 + d));
  }
  return out;
}

std::string devanagari_two_digits(std::int64_t value) {
  if (value >= 0 && value < 10) return std::string(devanagari_zero) + devanagari_integer(value);
  return devanagari_integer(value);
}

std::vector<hi_token> hi_split_trailing_marks(word_list words) {
  std::vector<hi_token> out;
  out.reserve(words.size());
  for (const auto w : words) {
    if (!w.empty() && std::string_view("!,.:;?").find(w.back()) != std::string_view::npos) {
      out.push_back({w.substr(0, w.size() - 1), w.substr(w.size() - 1)});
    } else {
      out.push_back({w, {}});
    }
  }
  return out;
}

std::string itn_hi_cardinal(std::string_view text) {
  const auto words = split_white_space(text);
  if (words.empty()) return std::string(text);
  const auto tokens = hi_split_trailing_marks(words);
  const std::size_t n = tokens.size();
  std::vector<std::string_view> cores(n);
  std::vector<bool> numeric(n);
  for (std::size_t k = 0; k < n; ++k) {
    cores[k] = tokens[k].core;
    numeric[k] = hi_is_numeric_word(cores[k]);
  }
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < n) {
    // Only runs of numeric cores can read as a number.
    std::size_t limit = std::min(n, i + 15), numeric_end = i;
    while (numeric_end < limit && numeric[numeric_end]) ++numeric_end;
    bool done = false;
    for (std::size_t end = numeric_end; end > i; --end) {
      if (const auto v = hi_words_to_number(word_list(cores).subspan(i, end - i))) {
        out.push_back(devanagari_integer(*v) + std::string(tokens[end - 1].mark));
        i = end;
        done = true;
        break;
      }
    }
    if (!done) out.emplace_back(words[i++]);
  }
  return join_words(out, " ");
}

namespace detail {

// The spoken forms of the tables separate their words by one space, so the
// form is cut as it is compared, without a word list of its own.
bool words_match(word_list words, std::size_t at, std::string_view form, std::size_t& count) {
  // Most calls fail on the first word: settle those without cutting.
  if (at >= words.size()) return false;
  const std::string_view first = words[at];
  if (form.size() < first.size() || form.compare(0, first.size(), first) != 0 ||
      (form.size() > first.size() && form[first.size()] != ' ')) {
    return false;
  }
  std::size_t k = 0;
  while (!form.empty()) {
    const std::size_t space = form.find(' ');
    const std::string_view part = form.substr(0, space);
    if (at + k >= words.size() || words[at + k] != part) return false;
    ++k;
    form = space == std::string_view::npos ? std::string_view{} : form.substr(space + 1);
  }
  count = k;
  return k > 0;
}

}  // namespace detail

}  // namespace textnorm::itn::hi
