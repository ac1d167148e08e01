// The Japanese FST grammars: worked sentences, spans, random mixes, and the
// cross-check of the hand-written chain against them over a corpus
// generated from the Japanese tables, the FST's kanji numbers read back
// through ja_number_to_words and the date and counter readings, its kana
// by the same tables.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/shared_words.h"
#include "textnorm/src/tn/ja/mod.h"
#include "textnorm/src/tn/ja/tables.h"
#include "textnorm/tests/FstLatinSupport.h"

namespace textnorm {
namespace {

namespace t = tn::ja::tables;
using fst_tests::fst;

// Runs Japanese text through the FST normaliser and checks it against fixed strings, spans, random
// mixes and the hand-written chain. The comparison goes from corpus through ja to romaji, which
// parses the kanji output back into numbers and words, and then to tn_ja, whose romaji must match
// exactly. Inputs where the two differ are kept in ja_fst_differences.txt, which must hold those
// and no others. Since Japanese is written without spaces, romaji has to find the word borders
// itself.
std::string ja(const std::string& text) { return fst(text, "ja"); }

// A date takes its 日 even when other text follows it at once.
TEST(FstJaSentence, ADateKeepsItsDayMark) {
  // The literals are split before a digit because a hex escape swallows every hex digit after it:
  // "\x88" followed directly by 15 would be read as one escape. The three rows end the date before
  // a full stop, before more text and at the end of the input.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"3\xE6\x9C\x88" "15\xE6\x97\xA5\xE3\x80\x82", "\xE4\xB8\x89\xE6\x9C\x88\xE5\x8D\x81\xE4\xBA\x94\xE6\x97\xA5\xE3\x80\x82"},
           {"\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF" "2024\xE5\xB9\xB4" "3\xE6\x9C\x88" "15\xE6\x97\xA5\xE3\x81\xA0\xE3\x80\x82", "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF\xE4\xBA\x8C\xE5\x8D\x83\xE4\xBA\x8C\xE5\x8D\x81\xE5\x9B\x9B\xE5\xB9\xB4\xE4\xB8\x89\xE6\x9C\x88\xE5\x8D\x81\xE4\xBA\x94\xE6\x97\xA5\xE3\x81\xA0\xE3\x80\x82"},
           {"3\xE6\x9C\x88" "15\xE6\x97\xA5", "\xE4\xB8\x89\xE6\x9C\x88\xE5\x8D\x81\xE4\xBA\x94\xE6\x97\xA5"},
       }) {
    EXPECT_EQ(fst(in, "ja"), out) << in;
  }
}

TEST(FstJaSentence, WorkedSentences) {
  struct io {
    const char* in;
    const char* out;
  };
  // Numbers are found inside unspaced text, as in 私は23個. A phone number is read digit by digit
  // with 、 between its groups, and a lone 0 is 〇.
  for (const io& c : std::vector<io>{
           {"2024-02-20", "二千二十四年二月二十日"},
           {"私は23個持っています", "私は二十三個持っています"},
           {"$1,000.50", "千ドル五十セント"},
           {"19:44に", "十九時四十四分に"},
           {"0", "〇"},
           {"300円", "三百円"},
           {"5km走った", "五キロメートル走った"},
           {"第3位", "第三位"},
           {"+81 3-1234-5678", "プラス八一、三、一二三四、五六七八"},
           {"こんにちは", "こんにちは"},
       }) {
    EXPECT_EQ(ja(c.in), c.out) << c.in;
  }
}

// Every digit place of a group, a one before 千, 百 and 十 left unwritten,
// and zero groups between nonzero ones.
TEST(FstJaNumbers, EveryPlaceOfAGroupAndOfTheGroupsAbove) {
  struct io {
    const char* in;
    const char* out;
  };
  // The one is dropped before 千, 百 and 十 but kept before 万 and 億: 1000 is 千, 10000 is 一万. 11000000
  // is 1100 times 万, hence 千百万, and 100010001 is 一億, 一万 and 一 with the zeros between them unsaid.
  for (const io& c : std::vector<io>{
           {"7", "七"},
           {"10", "十"},
           {"11", "十一"},
           {"305", "三百五"},
           {"1000", "千"},
           {"1111", "千百十一"},
           {"2024", "二千二十四"},
           {"9999", "九千九百九十九"},
           {"10000", "一万"},
           {"11000000", "千百万"},
           {"100010001", "一億一万一"},
           {"123456789", "一億二千三百四十五万六千七百八十九"},
           {"第110位", "第百十位"},
       }) {
    EXPECT_EQ(ja(c.in), c.out) << c.in;
  }
}

// Addresses spelled word by word, also straight after other text; what
// the class declines stays as written.
TEST(FstJaSentence, AddressesInsideRuns) {
  struct io {
    const char* in;
    const char* out;
  };
  // Letters come out in lower case, so Ab.JP gives a b ドット j p, and text touching the address
  // stays attached to it. The last four rows must come back unchanged, among them ftp, unlike http
  // and https.
  for (const io& c : std::vector<io>{
           {"詳しくはwww.abc.jpへ", "詳しくはw w w ドット a b c ドット j pへ"},
           {"ab_1@cd.jpまで", "a b アンダーバー 一 アット c d ドット j pまで"},
           {"HTTPS://Ab.JP/c-d", "h t t p s コロン スラッシュ スラッシュ a b ドット j p スラッシュ c ハイフン d"},
           {"http://x.jp/~y", "h t t p コロン スラッシュ スラッシュ x ドット j p スラッシュ チルダ y"},
           {"a@b@c.jp", "a アット b c ドット j p"},
           {"abc.jp", "abc.jp"},
           {"ftp://x.jp", "ftp://x.jp"},
           {"www", "www"},
           {"@x.jp", "@x.jp"},
       }) {
    EXPECT_EQ(ja(c.in), c.out) << c.in;
  }
}

TEST(FstJaSentence, SpansAreTheRunsBetweenExpressions) {
  const auto r = fst_normalize_spans("会議は10:30です", "ja");
  ASSERT_TRUE(r);
  EXPECT_EQ(fst_tests::span_classes(*r), (std::vector<std::string>{"word", "time", "word"}));
  // Guards the indexing of the middle span below.
  ASSERT_EQ(r->spans.size(), 3u);
  EXPECT_EQ(r->spans[1].written, "10:30");
  EXPECT_EQ(r->spans[1].spoken, "十時三十分");
  // The spoken spans join with nothing between them, as the input had no spaces.
  EXPECT_EQ(r->text, "会議は十時三十分です");
}

TEST(FstJaProperty, RandomMixesOfTableWords) {
  std::vector<std::string> words = {"1", "23", "2024", "1,000", "0.5", "-",  "/",  ".",  ",",   ":",   "@", "(", ")",
                                    " ", "年", "月",   "日",    "時",  "分", "第", "円", "man", "oku", "%", "+", "私"};
  for (const auto& r : t::units) words.emplace_back(r.written);
  for (const auto& r : t::currencies) words.emplace_back(r.sign);
  for (const auto& r : t::whitelist) words.emplace_back(r.written);
  std::mt19937 rng(81);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // No space is added between pieces, so counters, marks and digits touch as they do in running
    // Japanese.
    for (int i = 0; i < 8; ++i) text += words[pick(rng)];
    const auto r = fst_normalize(text, "ja");
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_TRUE(utf8::is_valid(*r)) << text;
    if (!itn::trim_white_space(text).empty()) {
      ASSERT_FALSE(r->empty()) << text;
    }
  }
}

// ---- cross-check ----

// The FST's output read back as romaji: kanji numbers by their value
// through ja_number_to_words, or by the reading of the mark after them
// (年 月 日 時 分); digits after 点 and in runs without places one by one;
// kana and kanji words by the rows both sides are built from.
std::string romaji(const std::string& native) {
  // Built once, on the first call. Here assignment lets a later row replace an earlier one with
  // the same native word, so the order of the loops matters.
  static const std::map<std::string, std::string> words = [] {
    std::map<std::string, std::string> m;
    for (const auto& u : t::units) m[std::string(u.native)] = u.spoken;
    for (const auto& c : t::currencies) {
      m[std::string(c.major.native)] = c.major.spoken;
      // Skipped for a currency without a minor unit, which would otherwise add an empty key.
      if (!c.minor.native.empty()) m[std::string(c.minor.native)] = c.minor.spoken;
    }
    for (const auto& w : t::whitelist) m[std::string(w.native)] = w.spoken;
    for (const auto& r : {t::minus_word, t::point_word, t::ordinal_prefix, t::phone_plus}) {
      m[std::string(r.native)] = r.spoken;
    }
    for (const auto& g : t::groups) m[std::string(g.word.native)] = g.word.spoken;
    for (const auto& s : t::address_symbols) m[std::string(s.words.native)] = s.words.spoken;
    m[std::string(t::address_dot.native)] = t::address_dot.spoken;
    m[std::string(t::address_at.native)] = t::address_at.spoken;
    return m;
  }();
  // The index in native_digits is the digit's value; -1 means the character is no digit.
  const auto digit_of = [](std::string_view c) -> int {
    for (std::size_t d = 0; d < 10; ++d) {
      if (t::native_digits[d] == c) return static_cast<int>(d);
    }
    return -1;
  };
  const auto place_of = [](std::string_view c) -> std::uint64_t {
    if (c == "十") return 10;
    if (c == "百") return 100;
    if (c == "千") return 1000;
    return 0;
  };
  // Gives ten to the power of the row's exponent, 10000 for an exponent of 4, and 0 for a
  // character that is no group word.
  const auto group_of = [](std::string_view c) -> std::uint64_t {
    for (const auto& g : t::groups) {
      if (g.word.native == c) {
        std::uint64_t v = 1;
        for (int i = 0; i < g.exponent; ++i) v *= 10;
        return v;
      }
    }
    return 0;
  };
  std::vector<std::string> out;
  std::size_t pos = 0;
  // True just after the decimal point has been read, when the next digits are to be said one by
  // one.
  bool after_point = false;
  // Returns the whole UTF-8 character at p as a view into native, so it can be compared with the
  // table strings.
  const auto char_at = [&](std::size_t p) {
    std::size_t next = p;
    utf8::next(native, next);
    return std::string_view(native).substr(p, next - p);
  };
  // Each round takes at least one byte: a space, a run of numerals, a 、, a table word or, failing
  // these, one character.
  while (pos < native.size()) {
    // Spaces part the words of a spelled address.
    if (native[pos] == ' ') {
      ++pos;
      continue;
    }
    // A run of numerals.
    std::size_t end = pos;
    bool places = false;
    std::string digits;
    while (end < native.size()) {
      const auto c = char_at(end);
      const int d = digit_of(c);
      // A group word such as 万 counts only after another numeral and not after a point. In 一点五万
      // the run after the point is just 五, and 万 is then read as a word of its own.
      const bool placed = place_of(c) != 0 || (!after_point && group_of(c) != 0 && end > pos);
      if (d < 0 && !placed) break;
      if (after_point && d < 0) break;
      // Remembers whether the run uses place words; without them several digits in a row are a
      // plain digit string.
      places = places || placed;
      if (d >= 0) digits.push_back(static_cast<char>('0' + d));
      end += c.size();
    }
    if (end > pos) {
      const std::string_view rest = std::string_view(native).substr(end);
      // 八一 from +81 has two digits and no place word, so it is said as eight, one. A single digit
      // goes by its value below, where a mark after it can change the reading.
      if (after_point || (!places && digits.size() > 1)) {
        out.push_back(ja_digits_to_words(digits));
      } else {
        // For 二千二十四, 二 sets current to 2, 千 makes section 2000, 二 and 十 make it 2020, and 四 stays
        // in current, so the sum is 2024.
        std::uint64_t total = 0, section = 0, current = 0;
        for (std::size_t p = pos; p < end;) {
          const auto c = char_at(p);
          p += c.size();
          if (const int d = digit_of(c); d >= 0) {
            current = static_cast<std::uint64_t>(d);
          } else if (const auto pl = place_of(c); pl != 0) {
            // A place word with no digit before it counts once, so 千 alone is 1000.
            section += (current == 0 ? 1 : current) * pl;
            current = 0;
          } else {
            // Closes a group: in 十一万 section is 10 and current 1, which gives 11 times 10000. Both
            // restart for the lower digits.
            total += (section + current) * group_of(c);
            section = current = 0;
          }
        }
        // The narrow copy is used only for the month, day and clock readings; whole numbers use
        // the 64-bit value.
        const auto n = static_cast<std::uint32_t>(total + section + current);
        const auto value = static_cast<std::int64_t>(total + section + current);
        std::size_t taken = 0;
        // Longer marks are tested before those they begin with, 年代 before 年 and 時間 before 時, or
        // the shorter one would win.
        if (rest.rfind("年代", 0) == 0) {
          out.push_back(ja_number_to_words(value) + " nen dai");
          taken = std::string_view("年代").size();
        } else if (rest.rfind("時間", 0) == 0) {
          // Nothing is taken here, so 時間 itself is read in a later round.
          out.push_back(ja_number_to_words(value));
        } else if (rest.rfind("年", 0) == 0) {
          out.push_back(ja_number_to_words(value) + " nen");
          // One kanji is three bytes in UTF-8.
          taken = 3;
        } else if (rest.rfind("月", 0) == 0) {
          out.push_back(tn::ja::ja_month_words(n));
          taken = 3;
        } else if (rest.rfind("日", 0) == 0) {
          out.push_back(tn::ja::ja_day_words(n));
          taken = 3;
        } else if (rest.rfind("時", 0) == 0) {
          out.push_back(tn::ja::ja_time_words(n, 0));
          taken = 3;
        } else if (rest.rfind("分", 0) == 0) {
          // Minutes of a clock time; a longer span is a measure in "fun".
          out.push_back(value >= 1 && value <= 59 ? tn::ja::ja_time_words(0, n).substr(std::string("zero ji ").size())
                                                  : ja_number_to_words(value) + " fun");
          taken = 3;
        } else {
          out.push_back(ja_number_to_words(value));
        }
        // Steps over the mark when its reading has been included above.
        end += taken;
      }
      // The point governs one run only; the next number is read by value again.
      after_point = false;
      pos = end;
      continue;
    }
    // The Japanese comma becomes a Latin one on the word before it, and is dropped when no word
    // precedes it.
    if (native.compare(pos, 3, "、") == 0) {
      if (!out.empty()) out.back() += ",";
      pos += 3;
      continue;
    }
    std::size_t best = 0;
    std::string said;
    for (const auto& [n, p] : words) {
      // The longest matching entry wins, so a word is not cut short by another that is its
      // beginning.
      if (n.size() > best && native.compare(pos, n.size(), n) == 0) {
        best = n.size();
        said = p;
      }
    }
    // An unknown character is passed on as a word of its own. Text the FST left unchanged
    // therefore comes out with spaces between its characters.
    if (best == 0) {
      said = std::string(char_at(pos));
      best = said.size();
    }
    // Tested on the reading rather than on the native character; any other word clears the flag.
    after_point = said == "ten";
    out.push_back(said);
    pos += best;
  }
  return itn::join_words(out, " ");
}

std::vector<std::string> corpus() {
  std::vector<std::string> c;
  for (const auto& u : t::units) {
    // The number 1 and larger, decimal, negative and comma-grouped values go with every unit.
    for (const std::string n : {"1", "5", "21", "101", "2.5", "-3", "1,000"})
      c.push_back(n + " " + std::string(u.written));
  }
  for (const std::string u : {"5km", "50%", "5kg", "10mm", "12.5%", "1,5 kg"}) c.push_back(u);
  for (const auto& cur : t::currencies) {
    for (const std::string n : {"1", "5", "21", "101", "2.50", "1.05", "0.99", "1,000", "1,000.50", "2,50", "5man",
                                "1.5man", "3oku", "0.00", "0"}) {
      c.push_back(std::string(cur.sign) + n);
    }
  }
  for (const std::string n : {"1000円", "1,000円", "5円"}) c.push_back(n);
  for (unsigned m = 1; m <= 12; ++m) {
    // The days are 8, 15, 22 and 1 in turn, which every month has.
    const std::string day = std::to_string(1 + (m * 7) % 28), month = std::to_string(m);
    c.push_back("2024年" + month + "月" + day + "日");
    c.push_back("2024/" + month + "/" + day);
    c.push_back("1999-" + month + "-" + day);
  }
  // Adds dates the loop does not reach, such as the 14th without its 日, the 20th and the 24th, and
  // English month names.
  for (const std::string d : {"1990s", "2000s", "2024年1月1日", "2024年4月14", "2024-02-20", "may 5", "July 7th",
                              "December 25, 2024", "december 25 2024", "2024年12月20日", "2024年12月24日"}) {
    c.push_back(d);
  }
  // Hours and minutes are varied because Japanese readings change with the number before the
  // counter; 8時分 has no minute number at all.
  for (const std::string tm : {"10:30", "10:00", "0:05", "4:01", "7:03", "9:06", "14:10", "17:20", "19:44", "23:59",
                               "12:08", "10時30分", "8時", "8時分", "8時 5"}) {
    c.push_back(tm);
  }
  for (const std::string o : {"第1", "第3", "第10", "第21", "第100", "1st", "3rd", "11th"}) c.push_back(o);
  std::mt19937 rng(2024);
  std::uniform_int_distribution<std::uint64_t> value(0, 999999999999ULL);
  // Shifting by 0 to 35 bits spreads the values from twelve digits down to one or two.
  for (int i = 0; i < 40; ++i) c.push_back(std::to_string(value(rng) >> (i % 36)));
  // 300, 3000 and 8000 are here for their sound changes: sanbyaku, sanzen, hassen.
  for (const std::string n : {"0", "007", "-5", "-0", "10", "100", "300", "1000", "3000", "8000", "10000", "12345",
                              "100000000", "1,234", "1,234,567", "9223372036854775807"}) {
    c.push_back(n);
  }
  for (const std::string n : {"3.14", "2,5", "-0.5", ".5", "12.50", "1.5man", "2.5oku", "1,234.5"}) c.push_back(n);
  for (const std::string p : {"+81 3-1234-5678", "03-1234-5678", "(03) 1234 5678", "123-4567"}) c.push_back(p);
  for (const std::string e : {"ab.cd@ef.jp", "www.abc.jp", "ab_1@cd.jp", "HTTPS://Ab.JP/c-d", "http://x.jp/~y",
                              "http://", "a@b@c.jp"}) {
    c.push_back(e);
  }
  for (const auto& w : t::whitelist) c.push_back(std::string(w.written));
  return c;
}

TEST(FstJaCrossCheck, EveryDifferenceIsListedWithItsReason) {
  std::map<std::string, std::string> listed;
  for (auto& [input, reason] : fst_tests::read_rows("ja_fst_differences.txt")) {
    // emplace fails for an input already present, which exposes a repeated row.
    EXPECT_TRUE(listed.emplace(input, reason).second) << "listed twice: " << input;
  }
  std::set<std::string> seen;
  std::ostringstream unlisted;
  for (const auto& input : corpus()) {
    // The corpus may name an input twice; comparing it once keeps the report short.
    if (!seen.insert(input).second) continue;
    const std::string h = tn_ja(input);
    const std::string f = romaji(ja(input));
    const bool listed_here = listed.count(input) != 0;
    // Printed as input, hand-written reading and FST reading, separated by tabs, so a new
    // difference can be judged from the failure text alone.
    if (h != f && !listed_here) unlisted << input << "\t" << h << "\t" << f << "\n";
    if (h == f && listed_here) unlisted << input << "\tlisted, but both say\t" << h << "\n";
  }
  EXPECT_EQ(unlisted.str(), "") << "input, hand-written, FST read back";
  // Catches rows left behind when an input is taken out of the corpus.
  for (const auto& [input, reason] : listed) EXPECT_TRUE(seen.count(input)) << "not in the corpus: " << input;
}

}  // namespace
}  // namespace textnorm
