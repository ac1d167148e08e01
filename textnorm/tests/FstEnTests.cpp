// The English FST grammars: worked sentences, and the cross-check of the
// hand-written chain against them over a corpus generated from the tables.

#include "textnorm/src/fst/driver/driver.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/sentence.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/en/tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace textnorm {
namespace {

// A failed normalization becomes the visible text "(none)", so it shows up as an ordinary mismatch
// in the comparisons below instead of an access to an empty optional.
std::string fst_en(const std::string& text) { return fst_normalize(text, "en").value_or("(none)"); }

TEST(FstEnSentence, WorkedSentences) {
  struct io {
    const char* in;
    const char* out;
  };
  // The rows mix classes within a sentence, so they also test where one token ends and the next
  // begins. For example, 1999 is read in pairs but 2000 as a whole number, and 0012 after "No." is
  // read digit by digit so that its zeros survive.
  for (const io& c : std::vector<io>{
           {"I have 23 apples.", "I have twenty three apples."},
           {"It costs $5.50 on January 5, 2024 at 3:30 pm EST for 5 km.",
            "It costs five dollars fifty cents on january fifth, twenty twenty four at three thirty PM EST for five "
            "kilometers."},
           {"Dr. Smith (23) said: 1st, 2nd and 3rd!", "doctor Smith (twenty three) said: first, second and third!"},
           {"We met in 1999, not 2000.", "We met in nineteen ninety nine, not two thousand."},
           {"Call +1 (555) 123-4567 now", "Call plus one, five five five, one two three, four five six seven now"},
           {"Mix 1 1/2 cups at 98.6 \xC2\xB0" "F", "Mix one and a half cups at ninety eight point six degrees Fahrenheit"},
           {"-1/2 is a half", "minus one half is a half"},
           {"No. 0012 of the U.S.A", "number zero zero one two of the USA"},
           {"nothing to say", "nothing to say"},
           // A line break or tab beside a mark parts the words like a space.
           {"3 apples,\n4 pears", "three apples, four pears"},
           {"Our agenda:\ni. first", "Our agenda: i. first"},
           {"a.\tb", "a. b"},
           {"Write to john_doe+news@example.co.uk or me@localhost.",
            "Write to john underscore doe plus news at example dot co dot UK or me at LOCALHOST."},
           {"See https://www.example.com/index.html today",
            "See HTTPS colon slash slash WWW dot example dot com slash index dot HTML today"},
           {"Visit example.de, www.example.com/about/us or 192.168.0.1",
            "Visit example dot DE, WWW dot example dot com slash about slash US or one nine two dot one six eight dot "
            "zero dot one"},
       }) {
    EXPECT_EQ(fst_en(c.in), c.out) << c.in;
  }
  // Goes through the C interface, with 1 as the option argument, under which the bracketed roman
  // numerals are read as numbers.
  char* p = textnorm_fst_normalize_opts("(i) apples (ii) pears", "en", 1);
  // Building a std::string from a null pointer is undefined, so the test has to stop here on null.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p), "(one) apples (two) pears");
  // The caller owns the returned buffer and hands it back to the library. The EXPECT above does
  // not leave the test on a mismatch, so this line is still reached.
  textnorm_free_string(p);
}

TEST(FstEnSentence, SpansNameTheClasses) {
  const auto r = fst_normalize_spans("Pay $5 on 12/25/2024.", "en");
  ASSERT_TRUE(r);
  std::vector<std::string> classes;
  for (const auto& s : r->spans) {
    // token_class is a variant of a named class or a plain string. std::get throws when asked for
    // the alternative that is not held, so the held one is tested first and both are brought to
    // text.
    classes.emplace_back(std::holds_alternative<named_class>(s.token_class)
                             ? std::string(class_name(std::get<named_class>(s.token_class)))
                             : std::get<std::string>(s.token_class));
  }
  EXPECT_EQ(classes, (std::vector<std::string>{"word", "money", "word", "date", "punctuation"}));
  // Spans 1 and 3 are indexed below, and the EXPECT on the classes would not stop a shorter
  // result.
  ASSERT_EQ(r->spans.size(), 5u);
  EXPECT_EQ(r->spans[1].written, "$5");
  EXPECT_EQ(r->spans[1].spoken, "five dollars");
  EXPECT_EQ(r->spans[3].written, "12/25/2024");
  // The date is read month first. No comma is spoken before the year because none was written,
  // unlike "January 5, 2024" in the worked sentences.
  EXPECT_EQ(r->text, "Pay five dollars on december twenty fifth twenty twenty four.");
}

// Street addresses: only the sentence chain reads them, so the FST is held
// against it.
TEST(FstEnCrossCheck, StreetAddressesAsTheSentenceChainSaysThem) {
  namespace t = tn::en::tables;
  // Chosen for shapes that can be taken for something else: 1905 and 2010 look like years, the E
  // in "100 E St" can be a direction or the street's own name, and "9 Elm Ave, Salem" has a city
  // but no state.
  std::vector<std::string> addresses = {
      "123 Main St", "100 N 5th Ave", "100 E St", "305 Elm Dr", "1905 Oak Ln", "2005 Pine Rd", "1600 Park Way",
      "12 Main ST", "12345 Elm Ct", "10000 Oak Blvd", "2010 Lake Ter", "1 A B C D St", "7 W 42nd St",
      "42 Oak Ter, Salem, OR 97301", "123 Main St, Springfield, IL 62701", "9 Elm Ave, Salem", "0 Bay Rd"};
  // One address is built from each row of the three tables, so a new street type, direction or
  // state is compared without a change here.
  for (const auto& r : t::street_types) addresses.push_back("221 Baker " + std::string(r.written));
  for (const auto& r : t::directions) addresses.push_back("5 " + std::string(r.written) + " Main Rd");
  for (const auto& r : t::states) addresses.push_back("10 Elm St, Springfield, " + std::string(r.written) + " 12345");
  // The expected text is computed by the sentence chain, not written down, so a change to that
  // chain moves what the grammar is held to.
  for (const auto& a : addresses) EXPECT_EQ(fst_en(a), normalize_en_sentence(a)) << a;
  // In running text the address ends where its shape ends.
  EXPECT_EQ(fst_en("Send it to 42 Oak Ter, Salem, OR 97301."),
            "Send it to forty two Oak Terrace, Salem, Oregon nine seven three zero one.");
  // The comma after "St" is not followed by a city and state, so the rest of the sentence passes
  // through unchanged.
  EXPECT_EQ(fst_en("We live at 5 Main St, and we like it."), "We live at five Main Street, and we like it.");
}

// Random mixes of table words and random characters: the FST path never
// fails, gives valid UTF-8 and says something for every text with a word.
TEST(FstEnProperty, RandomMixesOfTableWords) {
  namespace t = tn::en::tables;
  // Some pieces have more than one reading: "am" is a word or a time marker, and a period can end
  // a sentence, split a decimal or belong to "St.".
  std::vector<std::string> words = {"1", "23", "2024", "1,000", "0.5", "-", "/", ".", ",", ":", "@", "(", ")", " ",
                                    "\"", "x", "am", "St.", "\xC2\xA0", "\xF0\x9F\x98\x80", "www.", ".com", "+"};
  for (const auto& r : t::units) words.emplace_back(r.symbol);
  for (const auto& r : t::currencies) words.emplace_back(r.sign);
  for (const auto& r : t::month_abbreviations) words.emplace_back(r.written);
  for (const auto& r : t::whitelist) words.emplace_back(r.written);
  std::mt19937 rng(7);
  // Both ends of this range are included, hence the minus one. It has to come after the loops that
  // add the table rows, or those rows would not be picked.
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // With a space after pieces 0, 3 and 6 the text falls into runs of one, three, three and one
    // pieces, before any spaces the pieces bring themselves.
    for (int i = 0; i < 8; ++i) text += words[pick(rng)] + (i % 3 == 0 ? " " : "");
    const auto r = fst_normalize(text, "en");
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_TRUE(utf8::is_valid(*r)) << text;
    // A text that trims to nothing has nothing to say, so an empty result is accepted for it.
    if (!itn::trim_white_space(text).empty()) {
      ASSERT_FALSE(r->empty()) << text;
    }
  }
}

// ---- cross-check ----

std::vector<std::string> corpus() {
  namespace t = tn::en::tables;
  std::vector<std::string> c;
  // Nothing is drawn until the loop over random values below, so adding units or dates before it
  // leaves those values as they are.
  std::mt19937 rng(2024);
  for (const auto& u : t::units) {
    for (const std::string n : {"1", "5", "2.5", "1,500", "125"}) c.push_back(n + " " + std::string(u.symbol));
  }
  for (const auto& cur : t::currencies) {
    // Covers amounts of cents alone, singular dollar and cent together in 1.01, and scales written
    // as a word or as a letter.
    for (const std::string n : {"1", "5", "2,550", "1,005", "0.99", "5.50", "1.01", "5 million", "250k"}) {
      c.push_back(std::string(cur.sign) + n);
    }
  }
  for (const auto& r : t::rate_units) c.push_back("$15/" + std::string(r.written));
  for (std::size_t m = 0; m < t::months.size(); ++m) {
    std::string name(t::months[m]);
    // Capitalises by ASCII offset, 'j' (106) to 'J' (74), which relies on the table's names
    // starting with a lower-case letter.
    name[0] = static_cast<char>(name[0] - 32);
    const std::string day = std::to_string(1 + (m * 7) % 28);
    c.push_back(name + " " + day + ", 2024");
    c.push_back(name + " " + day + " 1999");
    c.push_back(day + " " + name + " 2010");
    c.push_back(name + " " + day);
    const std::string mm = std::to_string(m + 1);
    c.push_back(mm + "/" + day + "/2024");
    // The month is padded and the day is not, so February gives 2024-02-8.
    c.push_back("2024-" + (m < 9 ? "0" + mm : mm) + "-" + day);
    // Day 25 cannot be a month, so this shape can only be read day first.
    c.push_back("25." + mm + ".2005");
  }
  for (const auto& a : t::month_abbreviations) {
    std::string name(a.written);
    name[0] = static_cast<char>(name[0] - 32);
    c.push_back(name + ". 5th");
  }
  // 01/02/24 fits both day-first and month-first order, while 25/12/2024 fits only the first.
  for (const std::string y : {"1066", "1905", "1999", "2005", "2010", "2024", "1990s", "1900s", "'90s", "2000s",
                              "44 BC", "500 BC", "1066 AD", "44 B.C.", "1Q2024", "3q 24", "the 5 January 2024",
                              "Jan/05/2024", "5-Jan-2024", "01/02/24", "25/12/2024"}) {
    c.push_back(y);
  }
  // 13pm, 24:00:00 and 12:60:00 lie outside the usual clock ranges and show what both paths do
  // with a time that is not one.
  for (const std::string tm : {"3:30pm", "15:00", "9:05 a.m. EST", "12:00", "0:30", "23:59", "3 P.M.", "3pmEST",
                               "13pm", "3:00pm", "3:05 am", "3.30pm", "15:30 UTC", "12 am", "7:45 p.m. PST",
                               "12:30:45", "1:05:07", "0:00:01", "23:59:59 UTC", "12:30:45 pm", "07:01:00 a.m.",
                               "24:00:00", "12:60:00"}) {
    c.push_back(tm);
  }
  for (int n : {1, 2, 3, 4, 11, 12, 13, 21, 22, 23, 100, 101, 111, 1000, 1000000}) {
    const int h = n % 100, d = n % 10;
    // The last two digits are tested before the last one, because 11 to 13 take "th" in any
    // hundred: 111 has h = 11 and gives 111th, while 101 has h = 1 and d = 1 and gives 101st.
    const char* suffix = (h >= 11 && h <= 13) ? "th" : d == 1 ? "st" : d == 2 ? "nd" : d == 3 ? "rd" : "th";
    c.push_back(std::to_string(n) + suffix);
  }
  std::uniform_int_distribution<std::uint64_t> value(0, 999999999999ULL);
  for (int i = 0; i < 40; ++i) {
    // v is kept as a number because its last three digits also serve as a fraction below. That
    // fraction loses leading zeros: 5007 becomes 5,007.7.
    const std::uint64_t v = value(rng) >> (i % 36);
    const std::string digits = std::to_string(v);
    c.push_back(digits);
    std::string grouped;
    for (std::size_t k = 0; k < digits.size(); ++k) {
      // Counts from the right: 12345 gets its comma at k = 2, where three digits are left, giving
      // 12,345.
      if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ',';
      grouped += digits[k];
    }
    c.push_back(grouped);
    // The same digits as a decimal with a grouped whole part.
    c.push_back(grouped + "." + std::to_string(v % 1000));
  }
  // 1,00.5 has a group of two digits, so it is not a well-formed grouped number.
  for (const std::string n : {"3.14", "0.5", "-0.5", ".5", "1.50", "1.5 million", "2 billion", "-3 thousand",
                              "1.5 K", "-12", "-12,345", "0", "007", "1,000.50", "12,345.6", "-1,000.5",
                              "1,000,000.25", "1,000.5 million", "1,00.5"}) {
    c.push_back(n);
  }
  for (const std::string f : {"1/2", "3/4", "2/3", "5/8", "1/10", "3/100", "1 1/2", "2 3/4", "-1/2", "0/5", "5/1"}) {
    c.push_back(f);
  }
  // The same vanity number appears in capitals and in mixed case, next to codes such as AB-12-CD
  // that share the hyphens but are no telephone numbers.
  for (const std::string p : {"555-123-4567", "(555) 123-4567", "555.123.4567", "+1 (555) 123-4567",
                              "1 800 555 0100", "+44 20 7946 0958", "555-1234", "1-800-FLOWERS", "1-800-FLOWERS-2",
                              "AB-12-CD", "007-AB-0", "1-800-Flowers"}) {
    c.push_back(p);
  }
  // photo.jpg has the shape of a domain name without being one.
  for (const std::string e : {"user@example.com", "john_doe+news@example.co.uk", "example.com", "example.de",
                              "https://www.example.com/index.html", "ftp://files.example.org", "www.example.org",
                              "192.168.0.1", "photo.jpg"}) {
    c.push_back(e);
  }
  for (const auto& w : t::whitelist) c.push_back(std::string(w.written));
  for (const std::string w : {"No. 7", "No. 0012", "U.S.A", "St. Louis"}) c.push_back(w);
  return c;
}

// Reads the accepted differences, one per line as input, tab, reason. Blank lines and lines
// starting with # are skipped, so an input starting with # cannot be listed. If the file does not
// open, the map stays empty and each real difference is reported as unlisted.
std::map<std::string, std::string> listed_differences() {
  std::ifstream in(std::string(TEXTNORM_TEST_DATA) + "/en_fst_differences.txt");
  std::map<std::string, std::string> listed;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    // npos is tested by itself because npos + 1 wraps to 0 and would pass the size check. The
    // second test catches a tab with nothing after it. ADD_FAILURE fails the test but lets the
    // loop go on, so all bad lines show in one run.
    if (tab == std::string::npos || tab + 1 >= line.size()) {
      ADD_FAILURE() << "a listed difference without its reason: " << line;
      continue;
    }
    // The first tab splits the line, so later tabs stay in the reason. If an input is listed
    // twice, the last reason wins.
    listed[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return listed;
}

// Holds the list to the exact set of differences: an unlisted difference fails, a listed input on
// which both now agree fails, and so does a listed input the corpus does not produce.
TEST(FstEnCrossCheck, EveryDifferenceIsListedWithItsReason) {
  const auto listed = listed_differences();
  std::set<std::string> seen;
  std::ostringstream unlisted;
  for (const auto& input : corpus()) {
    // The corpus can repeat a text, since a number under four digits is the same with and without
    // grouping. Each text is compared once.
    if (!seen.insert(input).second) continue;
    const std::string hand = tn_en(input);
    const std::string fst = fst_en(input);
    const bool listed_here = listed.count(input) != 0;
    if (hand != fst && !listed_here) unlisted << input << "\t" << hand << "\t" << fst << "\n";
    if (hand == fst && listed_here) unlisted << input << "\tlisted, but both say\t" << hand << "\n";
  }
  // All rows are gathered first and shown by this one check, so a single run gives the complete
  // set.
  EXPECT_EQ(unlisted.str(), "") << "input, hand-written, FST";
  // Needs the complete seen set, so it has to follow the loop. It catches entries left behind when
  // the corpus changes.
  for (const auto& [input, reason] : listed) EXPECT_TRUE(seen.count(input)) << "not in the corpus: " << input;
}

}  // namespace
}  // namespace textnorm
