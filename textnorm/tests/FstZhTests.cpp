// The Chinese FST grammars: worked sentences, spans, random mixes, and the
// cross-check of the hand-written chain against them over a corpus
// generated from the Chinese tables, the FST's characters read back as
// pinyin by the same tables.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/tn/digit_tables.h"
#include "textnorm/src/tn/zh/tables.h"
#include "textnorm/tests/FstLatinSupport.h"

namespace textnorm {
namespace {

namespace t = tn::zh::tables;
using fst_tests::fst;

// A text the normaliser gives no value for comes back as "(none)", so a failed comparison shows it
// as text.
std::string zh(const std::string& text) { return fst(text, "zh"); }

// A date takes its 日 even when other text follows it at once.
TEST(FstZhSentence, ADateKeepsItsDayMark) {
  // The literals are split before digits because a hex escape takes in every hex digit that
  // follows: without the split, "\x88" and "15" would be read as one escape. The last row has no
  // day mark in its input and still gets one in the output.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"3\xE6\x9C\x88" "15\xE6\x97\xA5\xE3\x80\x82", "\xE4\xB8\x89\xE6\x9C\x88\xE5\x8D\x81\xE4\xBA\x94\xE6\x97\xA5\xE3\x80\x82"},
           {"\xE4\xBB\x8A\xE5\xA4\xA9\xE6\x98\xAF" "2024\xE5\xB9\xB4" "3\xE6\x9C\x88" "15\xE6\x97\xA5\xE3\x80\x82", "\xE4\xBB\x8A\xE5\xA4\xA9\xE6\x98\xAF\xE4\xBA\x8C\xE9\x9B\xB6\xE4\xBA\x8C\xE5\x9B\x9B\xE5\xB9\xB4\xE4\xB8\x89\xE6\x9C\x88\xE5\x8D\x81\xE4\xBA\x94\xE6\x97\xA5\xE3\x80\x82"},
           {"\xE6\x98\xAF" "3\xE6\x9C\x88" "15\xE5\x8F\xB7\xE3\x80\x82", "\xE6\x98\xAF\xE4\xB8\x89\xE6\x9C\x88\xE5\x8D\x81\xE4\xBA\x94\xE6\x97\xA5\xE3\x80\x82"},
           {"3\xE6\x9C\x88" "15", "\xE4\xB8\x89\xE6\x9C\x88\xE5\x8D\x81\xE4\xBA\x94\xE6\x97\xA5"},
       }) {
    EXPECT_EQ(fst(in, "zh"), out) << in;
  }
}

TEST(FstZhSentence, WorkedSentences) {
  struct io {
    const char* in;
    const char* out;
  };
  // Some rows pin less obvious readings. An amount of 1.234 is read to two decimal places, so the
  // 4 is not spoken. The hyphens of a telephone number become full-width commas, which pinyin()
  // below relies on.
  for (const io& c : std::vector<io>{
           {"2024年12月31号", "二零二四年十二月三十一日"},
           {"我有23个苹果", "我有二十三个苹果"},
           {"1,000,010", "一百万零十"},
           {"¥1.234", "一元二角三分"},
           {"价格是¥12.50，重5km。", "价格是十二元五角，重五公里。"},
           {"14:30开会", "十四点三十分开会"},
           {"第3名", "第三名"},
           {"增长50%", "增长百分之五十"},
           {"100000005", "一亿零五"},
           {"电话138-0013-8000", "电话一三八，零零一三，八零零零"},
           {"Dr. 王", "博士王"},
           {"你好", "你好"},
       }) {
    EXPECT_EQ(zh(c.in), c.out) << c.in;
  }
}

// Every digit place of a group, the zeros inside and between groups, and
// ten to nineteen leading a group or not.
TEST(FstZhNumbers, EveryPlaceOfAGroupAndOfTheGroupsAbove) {
  struct io {
    const char* in;
    const char* out;
  };
  // Digits are read in groups of four from the right: 123456789 is 1, 2345 and 6789. A run of
  // zeros inside the number is said once, as in 1001 or 10100, and trailing zeros are silent. Ten
  // to nineteen lose their leading 一 only when they open a group: 150000 is 15 and 0000, giving
  // 十五万, while 1100000 is 110 and 0000, giving 一百一十万.
  for (const io& c : std::vector<io>{
           {"7", "七"},
           {"10", "十"},
           {"15", "十五"},
           {"20", "二十"},
           {"101", "一百零一"},
           {"110", "一百一十"},
           {"999", "九百九十九"},
           {"1000", "一千"},
           {"1001", "一千零一"},
           {"1010", "一千零一十"},
           {"1011", "一千零一十一"},
           {"1100", "一千一百"},
           {"2005", "二千零五"},
           {"9999", "九千九百九十九"},
           {"10100", "一万零一百"},
           {"100000", "十万"},
           {"150000", "十五万"},
           {"1100000", "一百一十万"},
           {"10010000", "一千零一万"},
           {"100010001", "一亿零一万零一"},
           {"123456789", "一亿二千三百四十五万六千七百八十九"},
           {"1000000000", "十亿"},
           {"第110名", "第一百一十名"},
       }) {
    EXPECT_EQ(zh(c.in), c.out) << c.in;
  }
}

// Addresses spelled word by word, also straight after other text; what
// the class declines stays as written.
TEST(FstZhSentence, AddressesInsideRuns) {
  struct io {
    const char* in;
    const char* out;
  };
  for (const io& c : std::vector<io>{
           {"访问www.abc.cn。", "访问w w w 点 a b c 点 c n。"},
           {"邮件a.1@b.yz谢谢", "邮件a 点 一 at b 点 y z谢谢"},
           {"https://x1.y2/a_b", "h t t p s 冒号 斜杠 斜杠 x 一 点 y 二 斜杠 a 下划线 b"},
           {"HTTP://AB.YZ", "h t t p 冒号 斜杠 斜杠 a b 点 y z"},
           {"见www.a.cn2024年", "见w w w 点 a 点 c n二零二四年"},
           {"ab.yz", "ab.yz"},
           {"a@@b.yz", "a@@b.yz"},
           {"a.@b.yz", "a.@b.yz"},
           {"@b.yz", "@b.yz"},
           {"www.", "www."},
       }) {
    EXPECT_EQ(zh(c.in), c.out) << c.in;
  }
}

TEST(FstZhSentence, SpansAreTheRunsBetweenExpressions) {
  const auto r = fst_normalize_spans("我有23个苹果", "zh");
  ASSERT_TRUE(r);
  // The input has no spaces, so the class changes alone split it into three spans.
  EXPECT_EQ(fst_tests::span_classes(*r), (std::vector<std::string>{"word", "cardinal", "word"}));
  ASSERT_EQ(r->spans.size(), 3u);
  EXPECT_EQ(r->spans[0].written, "我有");
  EXPECT_EQ(r->spans[1].written, "23");
  EXPECT_EQ(r->spans[1].spoken, "二十三");
  EXPECT_EQ(r->text, "我有二十三个苹果");
}

TEST(FstZhProperty, RandomMixesOfTableWords) {
  // Separators, signs and date marks stand beside numbers so that random neighbours form broken
  // dates, amounts and addresses as well as whole ones.
  std::vector<std::string> words = {"1",  "23", "2024", "1,000", "0.5", "-",  "/",  ".",  ",",  ":",
                                    "@",  "(",  ")",    " ",     "年",  "月", "日", "号", "点", "时",
                                    "分", "第", "元",   "wan",   "yi",  "%",  "+",  "我"};
  for (const auto& r : t::units) words.emplace_back(r.written);
  for (const auto& r : t::currencies) words.emplace_back(r.sign);
  for (const auto& r : t::whitelist) words.emplace_back(r.written);
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937 rng(86);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0; i < 8; ++i) text += words[pick(rng)];
    const auto r = fst_normalize(text, "zh");
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_TRUE(utf8::is_valid(*r)) << text;
    // Eight draws can all be white space, and then an empty result is allowed. Any other text must
    // leave something behind.
    if (!itn::trim_white_space(text).empty()) {
      ASSERT_FALSE(r->empty()) << text;
    }
  }
}

// ---- cross-check ----

// The FST's characters read back as the hand-written classes' pinyin, by
// the rows both sides are built from, longest first.
std::string pinyin(const std::string& native) {
  // Built once, on the first call. Rows are assigned and not inserted, so where two tables share a
  // native word the later one decides the reading; moving a loop can change the result.
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> m;
    for (std::size_t d = 0; d < 10; ++d) m[std::string(t::native_digits[d])] = tn::tables::zh_digits[d];
    for (const auto& p : t::places) m[std::string(p.native)] = p.spoken;
    for (const auto& g : t::groups) m[std::string(g.word.native)] = g.word.spoken;
    for (const auto& r :
         {t::minus_word, t::point_word, t::ordinal_prefix, t::percent_words, t::year_word, t::month_word, t::day_word,
          t::decade_words, t::hour_word, t::minute_word, t::on_the_hour, t::phone_plus}) {
      m[std::string(r.native)] = r.spoken;
    }
    for (const auto& c : t::currencies) {
      for (const auto& w : {c.major, c.minor, c.sub_minor}) {
        // A currency may lack a smaller unit. An empty key must stay out, because the lookup after
        // a space searches for an empty word when two spaces meet or the text ends in one.
        if (!w.native.empty()) m[std::string(w.native)] = w.spoken;
      }
    }
    for (const auto& u : t::units) m[std::string(u.native)] = u.spoken;
    for (const auto& w : t::whitelist) m[std::string(w.native)] = w.spoken;
    for (const auto& s : t::address_symbols) m[std::string(s.words.native)] = s.words.spoken;
    m[std::string(t::address_dot.native)] = t::address_dot.spoken;
    m[std::string(t::address_at.native)] = t::address_at.spoken;
    return m;
  }();
  std::string out;
  std::size_t pos = 0;
  while (pos < native.size()) {
    // Spaces part the words of a spelled address: each word is read alone,
    // so the letters "a" "t" are not the at word.
    if (native[pos] == ' ') {
      // The word runs up to the next space or the end of the text. If the table has it, the space
      // and the word are both consumed. If not, only the space is skipped, and the longest-match
      // step below reads the word piece by piece.
      const std::size_t end = native.find(' ', pos + 1);
      const std::string w = native.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
      if (const auto it = table.find(w); it != table.end()) {
        out += " " + it->second;
        pos += 1 + w.size();
        continue;
      }
      ++pos;
      continue;
    }
    // The full-width comma is three bytes in UTF-8. It is written without a space before it, and
    // the next word adds its own, so two groups read as "x, y".
    if (native.compare(pos, 3, "，") == 0) {
      out += ",";
      pos += 3;
      continue;
    }
    std::size_t best = 0;
    std::string said;
    // Each key is tried and a strictly longer match replaces a shorter one, so a word of two
    // characters wins over its own first character, whatever the map's order.
    for (const auto& [n, p] : table) {
      if (n.size() > best && native.compare(pos, n.size(), n) == 0) {
        best = n.size();
        said = p;
      }
    }
    // No row fits, so one whole code point is copied. Stepping by code point keeps UTF-8 sequences
    // together, and best must end above zero or the loop would never move on.
    if (best == 0) {
      std::size_t next = pos;
      utf8::next(native, next);
      said = native.substr(pos, next - pos);
      best = next - pos;
    }
    if (!out.empty()) out += " ";
    out += said;
    pos += best;
  }
  return out;
}

// Entries may repeat, since the cross-check skips an input it has already seen. Removing or
// changing an entry that is in the list of differences makes that test fail.
std::vector<std::string> corpus() {
  std::vector<std::string> c;
  for (const auto& u : t::units) {
    for (const std::string n : {"1", "5", "21", "101", "2.5", "-3"}) c.push_back(n + " " + std::string(u.written));
  }
  for (const std::string u : {"5km", "50%", "5kg", "10mm", "12.5%", "-5%"}) c.push_back(u);
  for (const auto& cur : t::currencies) {
    // The amounts cover the edges of the smaller units: 1.05 has a zero in the first decimal
    // place, 0.05 has no major amount, and 0.00 has no amount at all.
    for (const std::string n : {"1", "5", "21", "101", "2.50", "1.05", "0.99", "0.05", "1,234.56", "1000000", "5wan",
                                "1.5wan", "2yi", "0.00"}) {
      c.push_back(std::string(cur.sign) + n);
    }
  }
  for (const std::string n : {"5元", "12.5元", "1.25元", "0.5元"}) c.push_back(n);
  for (unsigned m = 1; m <= 12; ++m) {
    // The day runs through 8, 15, 22 and 1 as the month grows (month 4 gives 1 + 28 % 28 = 1), so
    // it exists in every month.
    const std::string day = std::to_string(1 + (m * 7) % 28), month = std::to_string(m);
    c.push_back("2024年" + month + "月" + day + "日");
    c.push_back(month + "月" + day + "号");
    c.push_back("2024/" + month + "/" + day);
    c.push_back("1999-" + month + "-" + day);
    // Day first here, so 8/1/2010 could be read either way round, while 15/2/2010 could not.
    c.push_back(day + "/" + month + "/2010");
  }
  for (const std::string d : {"1990s", "2000s", "2024年", "12月", "2024年5月5", "may 5th", "January 5, 2024"}) {
    c.push_back(d);
  }
  for (const std::string tm :
       {"14:30", "9:05", "0:00", "23:59", "12:00", "3点", "3点15", "3点15分", "15时30分", "3点5"}) {
    c.push_back(tm);
  }
  for (const std::string o : {"第1", "第3", "第10", "第21", "第100", "1st", "2nd", "3rd", "11th", "101st"}) {
    c.push_back(o);
  }
  std::mt19937 rng(2024);
  std::uniform_int_distribution<std::uint64_t> value(0, 999999999999ULL);
  // The shift spreads the lengths: with none a value has up to twelve digits, and with 35 it is at
  // most 29. A new seed, range or shift replaces these numbers, and with them any that are listed.
  for (int i = 0; i < 40; ++i) c.push_back(std::to_string(value(rng) >> (i % 36)));
  // The zeros sit in different places within and across the groups of four; the last value is the
  // largest signed 64-bit integer.
  for (const std::string n : {"0",         "007",
                              "-5",        "-0",
                              "10",        "15",
                              "20",        "101",
                              "110",       "1001",
                              "1010",      "10000",
                              "10010",     "100000",
                              "110000",    "1000000",
                              "1,000,010", "100000000",
                              "100050000", "100010000",
                              "1,234",     "9223372036854775807"}) {
    c.push_back(n);
  }
  for (const std::string n : {"3.14", "-0.5", ".5", "12.50", "1.5wan", "2.5yi", "1,234.5"}) c.push_back(n);
  for (const std::string p : {"+86 138 0013 8000", "(010) 1234-5678", "138-0013-8000", "010 1234 5678"}) c.push_back(p);
  for (const std::string e : {"a.1@b.yz", "www.abc.cn", "www.x-1.y2", "https://x1.y2/a_b", "HTTP://AB.YZ", "http://",
                              "a+b@c.cn", "user~1@mail.example.com"}) {
    c.push_back(e);
  }
  for (const auto& w : t::whitelist) c.push_back(std::string(w.written));
  return c;
}

TEST(FstZhCrossCheck, EveryDifferenceIsListedWithItsReason) {
  std::map<std::string, std::string> listed;
  // The check works both ways: a difference needs a listed reason, and a listed reason needs a
  // difference that still exists.
  for (auto& [input, reason] : fst_tests::read_rows("zh_fst_differences.txt")) {
    EXPECT_TRUE(listed.emplace(input, reason).second) << "listed twice: " << input;
  }
  std::set<std::string> seen;
  std::ostringstream unlisted;
  for (const auto& input : corpus()) {
    if (!seen.insert(input).second) continue;
    // The hand-written chain already gives pinyin, while the FST gives characters, so only the
    // second side is read back.
    const std::string h = tn_zh(input);
    const std::string f = pinyin(zh(input));
    const bool listed_here = listed.count(input) != 0;
    // Differences are gathered in one stream and compared once at the end, so a single run reports
    // them all.
    if (h != f && !listed_here) unlisted << input << "\t" << h << "\t" << f << "\n";
    if (h == f && listed_here) unlisted << input << "\tlisted, but both say\t" << h << "\n";
  }
  EXPECT_EQ(unlisted.str(), "") << "input, hand-written, FST read back";
  for (const auto& [input, reason] : listed) EXPECT_TRUE(seen.count(input)) << "not in the corpus: " << input;
}

}  // namespace
}  // namespace textnorm
