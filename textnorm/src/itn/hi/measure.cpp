// Hindi measures: an amount followed by a unit name, and "X बाई Y"
// dimensions.
#include "textnorm/src/itn/hi/common.h"

#include <algorithm>
#include <array>

namespace textnorm::itn::hi {

namespace {

using detail::sub;

// A unit has up to three spellings. Slots a row leaves out are empty views, so every loop over
// `forms` has to skip them before matching.
struct unit {
  std::array<std::string_view, 3> forms;
  std::string_view symbol;
};

// Searched in this order, longer phrases before the words inside them.
constexpr std::array<unit, 29> units = {{
    {{"वर्गसेंटीमीटर", "वर्ग सेंटीमीटर"}, "cm²"},
    {{"क्यूबिकमिलीमीटर", "क्यूबिक मिलीमीटर", "घन मिलीमीटर"}, "mm³"},
    {{"वर्ग माइक्रोमीटर"}, "µm²"},
    {{"घन फीट", "घनफीट"}, "ft³"},
    {{"किलोमीटर प्रति घंटा"}, "km/h"},
    {{"मील प्रति घंटा"}, "mi/h"},
    {{"मीट्रिक टन"}, "t"},
    {{"मिलीमीटर"}, "mm"},
    {{"मिलिग्राम"}, "mg"},
    {{"माइक्रॉन"}, "µm"},
    {{"सेल्सियस"}, "°C"},
    {{"डेसिग्राम"}, "dg"},
    {{"कैल्विन"}, "K"},
    {{"किलोमीटर"}, "km"},
    {{"हेक्टेयर"}, "ha"},
    {{"ऐंपीयर"}, "A"},
    {{"गैलन"}, "gal"},
    {{"महीने", "महीना"}, "mo"},
    {{"दर्जन"}, "doz"},
    {{"लीटर"}, "L"},
    {{"पिंट"}, "pt"},
    {{"ग्राम"}, "g"},
    {{"इंच"}, "in"},
    {{"फुट"}, "ft"},
    {{"एकड़"}, "ac"},
    {{"किग्रा"}, "kg"},
    {{"मीटर"}, "m"},
    {{"वर्ष"}, "yr"},
    {{"घंटे", "घंटा"}, "h"},
}};

// The first unit whose form stands at `at`: its symbol and word count.
std::optional<std::pair<std::string_view, std::size_t>> unit_at(word_list words, std::size_t at) {
  // The table order decides: the first row with a form at this position gives the result, even if
  // a later row would match too.
  for (const auto& u : units) {
    for (const auto form : u.forms) {
      std::size_t count = 0;
      if (!form.empty() && detail::words_match(words, at, form, count)) return std::pair{u.symbol, count};
    }
  }
  return std::nullopt;
}

struct conversion {
  std::string text;
  std::size_t next;
};

// Reads number, "बाई", number and an optional unit starting at i. For "दस बाई बीस मीटर" the left
// run is 10, the right run is 20 and the unit adds " m", so the text is "१०x२० m" and `next`
// points past "मीटर".
std::optional<conversion> dimensions(word_list words, std::size_t i) {
  const std::size_t n = words.size();
  // j goes no further than i + 7, so the left side has one to seven words.
  const std::size_t last = std::min(n, i + 8);
  for (std::size_t j = i + 1; j < last; ++j) {
    if (words[j] != "बाई") continue;
    const word_list left = sub(words, i, j);
    if (!std::all_of(left.begin(), left.end(), hi_is_number_or_scale)) continue;
    const auto l = hi_words_to_number(left);
    if (!l) return std::nullopt;
    std::size_t end = j + 1;
    while (end < n && hi_is_number_or_scale(words[end])) ++end;
    // With no number word after "बाई" there is no second dimension, and nothing is converted from
    // this split.
    if (end == j + 1) continue;
    const auto r = hi_words_to_number(sub(words, j + 1, end));
    if (!r) return std::nullopt;
    std::string text = devanagari_integer(*l) + "x" + devanagari_integer(*r);
    // The unit is optional. When one follows, its words are consumed as well, so that they are not
    // copied again after the symbol.
    if (end < n) {
      if (const auto u = unit_at(words, end)) {
        text += " " + std::string(u->first);
        end += u->second;
      }
    }
    return conversion{std::move(text), end};
  }
  return std::nullopt;
}

enum class attempt { none, stop };

// The amount and unit at i; `stop` when a failure ends the attempt here.
std::optional<conversion> amount_and_unit(word_list words, std::size_t i, const std::vector<bool>& starts,
                                          attempt& status) {
  const std::size_t n = words.size();
  // The unit may start at i + 14 at the latest, which limits the amount to fourteen words.
  const std::size_t last = std::min(n, i + 15);
  for (std::size_t e = i + 1; e < last; ++e) {
    // Each step checks the word just before e, so on reaching the table all of [i, e) is numeric
    // or the point word.
    if (!hi_is_numeric_word(words[e - 1]) && words[e - 1] != detail::point_word) break;
    // `starts` filters the positions, so the search through all units runs only where it is set.
    if (!starts[e]) continue;
    for (const auto& u : units) {
      for (const auto form : u.forms) {
        std::size_t count = 0;
        if (form.empty() || !detail::words_match(words, e, form, count)) continue;
        const word_list run = sub(words, i, e);
        const std::string unit_text = " " + std::string(u.symbol);
        const auto point = std::find(run.begin(), run.end(), detail::point_word);
        // Words after the point are read digit by digit, not as one number: 3 before it and the
        // digits 1 and 4 after it give "३.१४".
        if (point != run.end()) {
          const std::size_t d = static_cast<std::size_t>(point - run.begin());
          if (d == 0) continue;
          const word_list before = run.subspan(0, d), after = run.subspan(d + 1);
          if (!std::all_of(before.begin(), before.end(), hi_is_numeric_word)) continue;
          const auto whole = hi_words_to_number(before);
          if (!whole) {
            status = attempt::stop;
            return std::nullopt;
          }
          const auto digits = hi_digit_values(after);
          // `hi_digit_values` drops words that are no digits, so a shorter result means something
          // else stood after the point.
          if (digits.empty() || digits.size() != after.size()) continue;
          return conversion{devanagari_integer(*whole) + "." + devanagari_digit_string(digits) + unit_text, e + count};
        }
        if (!std::all_of(run.begin(), run.end(), hi_is_numeric_word)) continue;
        // A fraction word is tried first with its half or quarter kept. If that gives no value,
        // the run still goes to the general reader below.
        if (hi_is_fraction_word(run[0])) {
          if (const auto v = hi_fraction_led_amount(run)) return conversion{*v + unit_text, e + count};
        }
        const auto v = hi_words_to_number(run);
        if (!v) {
          status = attempt::stop;
          return std::nullopt;
        }
        return conversion{devanagari_integer(*v) + unit_text, e + count};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string itn_hi_measure(std::string_view text) {
  std::vector<bool> starts;
  return detail::rewrite_words(text, [&](word_list words, std::size_t i, std::vector<std::string>& out) -> std::size_t {
    // The start positions are worked out at the first word and kept for the rest of the text.
    if (starts.empty()) starts = detail::form_starts(words, units);
    auto c = dimensions(words, i);
    if (!c) {
      attempt status = attempt::none;
      c = amount_and_unit(words, i, starts, status);
    }
    if (c) {
      out.push_back(std::move(c->text));
      // The returned index is the next word to read, so the amount and the unit words are not
      // visited again.
      return c->next;
    }
    out.emplace_back(words[i]);
    return i + 1;
  });
}

}  // namespace textnorm::itn::hi
