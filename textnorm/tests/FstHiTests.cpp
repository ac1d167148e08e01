// The Hindi FST grammars: worked sentences, spans, random mixes, and the
// cross-check of the hand-written chain against them over a corpus
// generated from the Hindi tables, the FST's Devanagari words read back
// word by word as the romanised words of the same rows.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/tn/hi/tables.h"
#include "textnorm/tests/FstLatinSupport.h"

namespace textnorm {
namespace {

namespace t = tn::hi::tables;
using fst_tests::fst;

// Sends Hindi text through the FST normaliser and holds the result against fixed strings, loose
// properties and the hand-written chain. For the last of these, corpus builds the inputs, hi gives
// the Devanagari reading, romanised turns that back into Latin words, and the outcome must equal
// what tn_hi says, character for character. An input on which the two sides differ has to stand in
// hi_fst_differences.txt, and an input that stands there has to differ. The random parts use fixed
// seeds, so a failing run can be repeated.
std::string hi(const std::string& text) { return fst(text, "hi"); }

// Expected strings are whole sentences, so spacing, marks and untouched words count as much as the
// numbers. The first row groups digits the Indian way: 12 crore, 34 lakh, 56 thousand, then 789.
// ₹2.50 splits into 2 rupees and 50 paise, while the दो after it is an ordinary word and stays.
TEST(FstHiSentence, WorkedSentences) {
  struct io {
    const char* in;
    const char* out;
  };
  for (const io& c : std::vector<io>{
           {"12,34,56,789", "बारह करोड़ चौंतीस लाख छप्पन हज़ार सात सौ नवासी"},
           {"मेरे पास 23 सेब हैं।", "मेरे पास तेईस सेब हैं।"},
           {"₹2.50 दो", "दो रुपये और पचास पैसे दो"},
           {"25 December 2024 को 10:30 बजे", "पच्चीस दिसंबर दो हज़ार चौबीस को दस बजकर तीस मिनट बजे"},
           {"5 km, 1 kg।", "पाँच किलोमीटर, एक किलोग्राम।"},
           {"Dr. शर्मा", "डॉक्टर शर्मा"},
           {"नमस्ते", "नमस्ते"},
       }) {
    // The input is printed on failure because every row fails at this same line.
    EXPECT_EQ(hi(c.in), c.out) << c.in;
  }
}

// Addresses spelled word by word; a mark after one is split off, and what
// the class declines stays as written.
TEST(FstHiSentence, Addresses) {
  struct io {
    const char* in;
    const char* out;
  };
  for (const io& c : std::vector<io>{
           {"मेल ab.cd@ef.in पर", "मेल a b डॉट c d एट e f डॉट i n पर"},
           {"देखें www.abc.in।", "देखें w w w डॉट a b c डॉट i n।"},
           {"https://x.in/a_b", "h t t p s कोलन स्लैश स्लैश x डॉट i n स्लैश a अंडरस्कोर b"},
           {"a1@b2.co.in", "a एक एट b दो डॉट c o डॉट i n"},
           {"abc.in", "abc.in"},
           {"a.@b.in", "a.@b.in"},
       }) {
    EXPECT_EQ(hi(c.in), c.out) << c.in;
  }
}

TEST(FstHiSentence, SpansNameTheClasses) {
  const auto r = fst_normalize_spans("मैंने ₹5 दिए", "hi");
  // Stops the test when there is no result, since the lines below dereference r.
  ASSERT_TRUE(r);
  EXPECT_EQ(fst_tests::span_classes(*r), (std::vector<std::string>{"word", "money", "word"}));
  // The count is asserted first because the next line indexes the second span.
  ASSERT_EQ(r->spans.size(), 3u);
  EXPECT_EQ(r->spans[1].spoken, "पाँच रुपये");
}

// Checks no wording, only that fragments thrown together still give a result, in valid UTF-8, and
// not an empty one for text that has something in it.
TEST(FstHiProperty, RandomMixesOfTableWords) {
  std::vector<std::string> words = {"1", "23", "2024", "1,00,000", "0.5",  "-",     "/", ".",   ",",  ":", "@", "(",
                                    ")", " ",  "।",    "baje",     "lakh", "crore", "₹", "INR", "Rs", "%", "+", "नमस्ते"};
  // Table rows join the pool, so a new unit, whitelist entry or month is drawn without touching
  // this test; it also shifts which pieces the seed picks.
  for (const auto& r : t::units) words.emplace_back(r.key);
  for (const auto& r : t::whitelist) words.emplace_back(r.written);
  for (const auto& m : t::months) words.emplace_back(m.english);
  std::mt19937 rng(91);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // A space follows pieces 0, 3 and 6; the others touch, so 1 and ₹ can fuse into 1₹ or a mark
    // can land inside a number.
    for (int i = 0; i < 8; ++i) text += words[pick(rng)] + (i % 3 == 0 ? " " : "");
    const auto r = fst_normalize(text, "hi");
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_TRUE(utf8::is_valid(*r)) << text;
    // Text of nothing but white space may come out empty, so it is exempt.
    if (!itn::trim_white_space(text).empty()) {
      ASSERT_FALSE(r->empty()) << text;
    }
  }
}

// ---- cross-check ----

// Each Devanagari word read back as the romanised word of its row; an
// ordinal's "वाँ" as "vaan" on the word before, "सेंट" after one as "cent".
std::string romanised(const std::string& native) {
  // Built once, on the first call, and only read afterwards.
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> m;
    const auto add = [&m](std::string_view n, std::string_view r) {
      const auto nw = itn::split_white_space(n), rw = itn::split_white_space(r);
      // Rows with as many native as romanised words are paired word by word. Any other row is one
      // entry under its full native text, which serves a single native word said in several
      // romanised ones.
      if (nw.size() == rw.size()) {
        // emplace keeps the first reading of a word, so the order of the loops below decides which
        // table wins when two share a word.
        for (std::size_t i = 0; i < nw.size(); ++i) m.emplace(std::string(nw[i]), std::string(rw[i]));
      } else {
        m.emplace(std::string(n), std::string(r));
      }
    };
    for (const auto& w : t::numbers) add(w.native, w.spoken);
    for (const auto& s : t::scales) add(s.word.native, s.word.spoken);
    for (const auto& o : t::ordinals) add(o.native, o.spoken);
    for (const auto& c : t::currencies) {
      for (const auto& w : {c.major_one, c.major_other, c.minor_one, c.minor_other}) add(w.native, w.spoken);
    }
    for (const auto& u : t::units) {
      add(u.one.native, u.one.spoken);
      add(u.other.native, u.other.spoken);
    }
    for (const auto& mo : t::months) add(mo.hindi.native, mo.hindi.spoken);
    for (const auto& w : t::whitelist) add(w.native, w.spoken);
    for (const auto& w : {t::minus_word, t::point_word, t::and_word, t::decade_words, t::oclock_word, t::past_word,
                          t::minute_word, t::phone_plus}) {
      add(w.native, w.spoken);
    }
    for (const auto& s : t::address_symbols) add(s.words.native, s.words.spoken);
    for (const auto& w : {t::address_dot, t::address_at}) add(w.native, w.spoken);
    // Assignment, unlike emplace, replaces whatever the rows gave, so the word has one known
    // reading that the singular check further down can test for.
    m["सेंट"] = "cents";
    return m;
  }();
  std::vector<std::string> out;
  const std::string ending(t::ordinal_ending.native);
  for (const auto w : itn::split_white_space(native)) {
    std::string word(w), mark;
    // Table words carry no comma, so it is taken off for the lookup and put back when the word is
    // stored.
    if (!word.empty() && word.back() == ',') {
      word.pop_back();
      mark = ",";
    }
    std::string said;
    if (const auto it = table.find(word); it != table.end()) {
      // Reached only when no row holds the word whole. पाँचवाँ loses its ending, पाँच is found as
      // paanch, and the result is paanchvaan. The length test keeps a bare ending from being cut
      // down to an empty stem.
      said = it->second;
    } else if (word.size() > ending.size() && word.compare(word.size() - ending.size(), ending.size(), ending) == 0 &&
               table.count(word.substr(0, word.size() - ending.size())) != 0) {
      said = table.at(word.substr(0, word.size() - ending.size())) + "vaan";
    } else {
      // Unknown words pass through as they are, which covers the letters of addresses and numbers
      // the FST left in digits.
      said = word;
    }
    // The table knows only the plural; एक just before it makes the singular. A word stored with
    // its comma, as in "ek,", does not count.
    if (said == "cents" && !out.empty() && out.back() == "ek") said = "cent";
    out.push_back(said + mark);
  }
  return itn::join_words(out, " ");
}

// खरब's multiplier is said in hundreds of hundreds up to the signed 64-bit
// limit; one past it is no number and stays as written.
TEST(FstHiNumbers, NineteenDigitsUpToTheSigned64BitLimit) {
  struct io {
    const char* in;
    const char* said;
  };
  // A kharab is 10^11, so 10^18 is 10,000,000 of them: 10 times 100 three times over, das sau sau
  // sau. In 1000500000000000 the multiplier is 10005, split in pairs as 1, 00, 05; the zero pair
  // adds no word of its own, only its sau.
  for (const io& c : std::vector<io>{
           {"1234567890123456789",
            "baarah sau chautees sau chhappan sau athahattar kharab nabbe arab baarah crore chautees lakh chhappan "
            "hazaar saat sau navaasi"},
           {"1000000000000000000", "das sau sau sau kharab"},
           {"1000500000000000", "ek sau sau paanch kharab"},
           {"100000000000000000", "ek sau sau sau kharab"},
           {"9223372036854775807",
            "baanbe sau teis sau saintees sau bees kharab chhattees arab pachaasi crore saintaalees lakh pachahattar "
            "hazaar aath sau saat"},
           {"9223372036854775808", "9223372036854775808"},
           {"10000000000000000000", "10000000000000000000"},
       }) {
    EXPECT_EQ(romanised(hi(c.in)), c.said) << c.in;
    // Both chains are held to the same written-out string, so a mistake they share would still
    // fail here.
    EXPECT_EQ(tn_hi(c.in), c.said) << c.in;
  }
}

std::vector<std::string> corpus() {
  std::vector<std::string> c;
  for (const auto& u : t::units) {
    // 1 asks for the singular unit name and the rest try the other forms: larger, decimal,
    // negative and with a separator.
    for (const std::string n : {"1", "5", "21", "101", "2.5", "-3", "1,000"}) c.push_back(n + " " + std::string(u.key));
  }
  for (const std::string u : {"5km", "50%", "25°C", "1,5 km", "1 000 km"}) c.push_back(u);
  for (const std::string sign : {"₹", "Rs. ", "Rs", "$", "€", "£", "¥"}) {
    for (const std::string n : {"1", "5", "21", "101", "2.50", "1.01", "0.99", "0.50", "1,234.50", "1,00,000", "5 lakh",
                                "2.5 crore", "3 hazaar", "0"}) {
      c.push_back(sign + n);
    }
  }
  for (const std::string n : {"500 INR", "500₹", "10 EUR", "10€"}) c.push_back(n);
  for (std::size_t m = 0; m < t::months.size(); ++m) {
    // The day cycles through 1, 8, 15 and 22, so it exists in every month.
    const std::string day = std::to_string(1 + (m * 7) % 28);
    std::string english(t::months[m].english);
    c.push_back(day + " " + english + " 2024");
    // Subtracting 32 turns a lower-case ASCII letter into its capital, m (109) into M (77). It
    // must follow the first push, which uses the name as the table has it.
    english[0] = static_cast<char>(english[0] - 32);
    c.push_back(english + " " + day + ", 2024");
    c.push_back(day + "/" + std::to_string(m + 1) + "/2010");
    c.push_back(day + "-" + std::to_string(m + 1) + "-1999");
  }
  for (const std::string d : {"1990s", "2000s", "1st january", "december 25th", "may 5"}) c.push_back(d);
  for (const std::string tm : {"10:30", "10:00", "0:00", "07:05", "7:5", "23:59", "5 baje", "5baje"}) c.push_back(tm);
  for (const std::string o : {"1st", "2nd", "3rd", "4th", "10th", "11th", "21st", "100th", "5vaan"}) c.push_back(o);
  std::mt19937 rng(2024);
  std::uniform_int_distribution<std::uint64_t> value(0, 999999999999ULL);
  // The shift varies the length: by 0 a value keeps up to twelve digits, by 35 at most 29 is left.
  // Another seed would drop random inputs that the list of differences may name.
  for (int i = 0; i < 40; ++i) c.push_back(std::to_string(value(rng) >> (i % 36)));
  // Leading zeros, both comma groupings, and values on either side of 9223372036854775807, the
  // largest signed 64-bit number.
  for (const std::string n :
       {"0", "007", "-5", "-0", "60", "100", "105", "1000", "1234", "100000", "1,00,000", "100,000", "12,34,56,789",
        "1234567", "10000000", "1000000000", "100000000000", "123400000000000", "9223372036854775807",
        "1000000000000", "99990000000000", "100500000000000", "120000000000000", "999999999999999", "1000000000000000", "1000500000000000",
        "100000000000000000", "1000000000000000000", "1234567890123456789", "9223372036854775806",
        "9223372036854775808", "9999999999999999999", "12345678901234567890", "-9223372036854775807",
        "₹1000000000000000000", "5000000000000000000th", "1,00,00,00,00,00,00,00,000"}) {
    c.push_back(n);
  }
  for (const std::string n : {"1.5", "0.05", ".5", "-2.75", "2.5crore", "3.2 hazaar", "1,234.5"}) c.push_back(n);
  for (const std::string p : {"+91 98765 43210", "011-2345-6789", "(011) 2345 6789", "123-4567"}) c.push_back(p);
  for (const std::string e : {"ab.cd@ef.in", "www.abc.in", "https://x.in/a_b", "HTTP://AB.IN", "a1@b2.co.in",
                              "www.abc.in/", "a@b@c.in", "abc.in", "a.@b.in", "-a@b.in", "http://"}) {
    c.push_back(e);
  }
  for (const auto& w : t::whitelist) c.push_back(std::string(w.written));
  return c;
}

TEST(FstHiCrossCheck, EveryDifferenceIsListedWithItsReason) {
  std::map<std::string, std::string> listed;
  for (auto& [input, reason] : fst_tests::read_rows("hi_fst_differences.txt")) {
    // A second row for the same input would otherwise vanish silently in the map.
    EXPECT_TRUE(listed.emplace(input, reason).second) << "listed twice: " << input;
  }
  std::set<std::string> seen;
  // Differences are gathered here and compared once at the end, so one run shows them all.
  std::ostringstream unlisted;
  for (const auto& input : corpus()) {
    if (!seen.insert(input).second) continue;
    const std::string h = tn_hi(input);
    const std::string f = romanised(hi(input));
    const bool listed_here = listed.count(input) != 0;
    if (h != f && !listed_here) unlisted << input << "\t" << h << "\t" << f << "\n";
    // The list may not go stale either: a row whose two sides now agree is reported so that it
    // gets removed.
    if (h == f && listed_here) unlisted << input << "\tlisted, but both say\t" << h << "\n";
  }
  EXPECT_EQ(unlisted.str(), "") << "input, hand-written, FST read back";
  // A listed input that corpus no longer produces would never be compared, so it fails as well.
  for (const auto& [input, reason] : listed) EXPECT_TRUE(seen.count(input)) << "not in the corpus: " << input;
}

}  // namespace
}  // namespace textnorm
