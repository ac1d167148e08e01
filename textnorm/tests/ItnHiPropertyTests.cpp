// Random text through every Hindi spoken-to-written pass and the chain:
// no crash, well-formed UTF-8, and text outside what the passes read
// copied byte for byte.

#include "textnorm/src/itn/hi/mod.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/tests/ItnAsianSupport.h"

#include <gtest/gtest.h>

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

TEST(ItnHiProperty, StrayBytesDoNotStopThePasses) {
  asian_support::expect_stray_bytes_survive(passes, "hi", salad_words);
}

}  // namespace
}  // namespace textnorm
