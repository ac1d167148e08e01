// Random text through every Hindi spoken-to-written pass and the chain:
// no crash, well-formed UTF-8, and text outside what the passes read
// copied byte for byte.

#include "textnorm/src/itn/hi/mod.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/tests/ItnAsianSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace textnorm {
namespace {

// Words of the Hindi passes, marks and other scripts, in random order.
const std::vector<std::string> salad_words = {
    "एक",   "दो",    "तीन",  "पांच", "दस",           "बीस",          "सौ",       "हज़ार", "हजार",    "लाख",
    "करोड़", "अरब",   "साढ़े",  "सवा", "पौने",          "ढाई",          "डेढ़",       "आधा",  "पाव",     "बटा",
    "सही",  "दशमलव", "रुपये",  "पैसे",  "और",           "डॉलर",         "किलोमीटर", "वर्ग",  "सेंटीमीटर", "बाई",
    "मई",   "सन",    "से",    "तक",  "ईसा",          "पूर्व",          "बजे",       "बजकर", "मिनट",    "सेकंड",
    "घंटा",  "पांचवां", "सौवां", "प्लस", "nine",         "१२",           "-",        "/",    "हाइफन",   "श्रीमान",
    "आम",   "दो,",   "बीस.", "?",   "\xE0\xA5\x9B", "\xE0\xA4\xBC", "\xC2\xA0", "\t",   "a",       "Z"};

std::string salad(std::mt19937& rng) { return asian_support::pieces(rng, salad_words, 14, " "); }

std::string random_utf8(std::mt19937& rng) { return asian_support::random_utf8(rng, salad_words, 0x0900); }

using asian_support::pass;
const std::vector<pass> passes = {itn::hi::itn_hi_whitelist, itn::hi::itn_hi_money,   itn::hi::itn_hi_date,
                                  itn::hi::itn_hi_time,      itn::hi::itn_hi_measure, itn::hi::itn_hi_fraction,
                                  itn::hi::itn_hi_ordinal,   itn::hi::itn_hi_decimal, itn::hi::itn_hi_cardinal,
                                  itn::hi::itn_hi_telephone, itn::hi::itn_hi_address};

TEST(ItnHiProperty, RandomTextStaysWellFormed) {
  std::mt19937 rng(51);
  for (int k = 0; k < 3000; ++k) {
    const std::string text = k % 2 == 0 ? salad(rng) : random_utf8(rng);
    asian_support::expect_well_formed(passes, "hi", text);
  }
}

TEST(ItnHiProperty, WordsOutsideNumbersAreCopiedByteForByte) {
  const std::vector<std::string> plain = {"आम", "सेब", "मेरे", "पास", "है", "hello", "Zürich", "東京", "!?", "x1"};
  asian_support::expect_plain_text_copied(
      passes, "hi", plain, " ", [](const std::string& t) { return "आम " + t + " दो सौ " + t; },
      [](const std::string& t) { return "आम " + t + " २०० " + t; });
}

// The run table reads every suffix of a run in one sweep; it must give
// what the word reader gives for each suffix on its own, for runs of
// numbers, scales and fraction words in any order (most of them no number
// at all), for both kinds of run.
TEST(ItnHiProperty, RunTableReadsEverySuffixAsTheWordReader) {
  const std::vector<std::string> pool = {"एक",  "दो",   "तीन", "नौ",  "दस",   "बीस", "निन्यानवे", "सौ",  "हज़ार",
                                         "हजार", "लाख", "करोड़", "अरब", "साढ़े", "सवा", "पौने",      "ढाई", "डेढ़",
                                         "शून्य", "आम",  "और"};
  std::mt19937 rng(7);
  for (int k = 0; k < 4000; ++k) {
    std::vector<std::string> owned(1 + rng() % 12);
    for (auto& w : owned) w = pool[rng() % pool.size()];
    const std::vector<std::string_view> words(owned.begin(), owned.end());
    const itn::hi::word_list list(words);
    const itn::hi::hi_number_runs runs(list);
    for (std::size_t i = 0; i <= words.size(); ++i) {
      for (const bool numeric : {true, false}) {
        const auto member = numeric ? itn::hi::hi_is_numeric_word : itn::hi::hi_is_number_or_scale;
        std::size_t end = i;
        while (end < words.size() && member(words[end])) ++end;
        std::optional<std::pair<std::size_t, std::int64_t>> want;
        if (end > i) {
          if (const auto v = itn::hi::hi_words_to_number(list.subspan(i, end - i))) want = std::pair{end, *v};
        }
        const auto got = numeric ? runs.numeric(i) : runs.number_or_scale(i);
        ASSERT_EQ(got, want) << "numeric " << numeric << " from " << i << " of " << itn::join_words(words, " ");
        ASSERT_EQ(numeric ? runs.numeric_end(i) : runs.number_or_scale_end(i), end);
      }
    }
  }
}

TEST(ItnHiProperty, StrayBytesDoNotStopThePasses) {
  asian_support::expect_stray_bytes_survive(passes, "hi", salad_words);
}

}  // namespace
}  // namespace textnorm
