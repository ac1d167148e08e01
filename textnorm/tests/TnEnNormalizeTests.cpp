// English written-to-spoken through the library's entries: the worked
// examples, sentence goldens, random input and concurrent first calls.

#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/en/mod.h"
#include "textnorm/src/tn/en/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace textnorm::tn::en {
namespace {

// Takes ownership of a string returned by the library. The text is copied before
// textnorm_free_string releases the buffer, so the result outlives it. A null result is recorded
// as a failure and returned as empty text, which keeps the caller's loop going.
std::string take(char* s) {
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return {};
  std::string out(s);
  textnorm_free_string(s);
  return out;
}

// There is no null meaning here, unlike in the class tables: the entries return text even when no
// class reads the input, as "hello" shows.
struct io {
  const char* in;
  const char* out;
};

// Each row goes through both the default entry and the one with a language, which must agree for
// "en". Blanks around the input are dropped, so "   " gives an empty string, but the reading
// itself is not trimmed: "example.com/" keeps its final blank.
TEST(TnEnNormalize, WorkedExamplesThroughTheOneExpressionEntry) {
  for (const io& c : std::vector<io>{
           {"105", "one hundred and five"},
           {"12345", "one two three four five"},
           {"12,345", "twelve thousand three hundred and forty five"},
           {"1.5million", "one point five million"},
           {"1 1/2", "one and a half"},
           {"$2,550", "two thousand five hundred and fifty dollars"},
           {"$2.50/d", "two dollars fifty cents per day"},
           {"98.6 \xC2\xB0" "F", "ninety eight point six degrees Fahrenheit"},
           {"44 B.C.", "forty four BC"},
           {"3pmEST", "three PM EST"},
           {"1990-95", "nineteen ninety to ninety five"},
           {"https://www.example.com/index.html",
            "HTTPS colon slash slash WWW dot example dot com slash index dot HTML"},
           {"+1 (555) 123-4567", "plus one, five five five, one two three, four five six seven"},
           {"No. 0012", "number zero zero one two"},
           {"Orlan VIII", "Orlan eighth"},
           {"  2+2=4  ", "two plus two equals four"},
           {"1/4th", "one quarter"},
           {"January 5, 2024", "january fifth, twenty twenty four"},
           {"5 km", "five kilometers"},
           {"example.com/", "example dot com slash "},
           {"hello", "hello"},
           {"   ", ""},
       }) {
    EXPECT_EQ(take(textnorm_normalize(c.in)), c.out) << c.in;
    EXPECT_EQ(take(textnorm_normalize_lang(c.in, "en")), c.out) << c.in;
  }
}

// Each input here has a shape that several classes could claim, so a change in the order of the
// chain shows up as a different reading.
TEST(TnEnNormalize, ChainOrderDecidesSharedShapes) {
  // Money before measures and dates; dates before the cardinal; the range
  // before the telephone class; the whitelist before everything.
  EXPECT_EQ(take(textnorm_normalize("$5")), "five dollars");
  // The date class declines this bare year, so it reaches the cardinal class. 1999 below is taken
  // as a year before it gets that far.
  EXPECT_EQ(take(textnorm_normalize("2000")), "two thousand");
  EXPECT_EQ(take(textnorm_normalize("1999")), "nineteen ninety nine");
  // The telephone class would read this as single digits; the range class gets to it first.
  EXPECT_EQ(take(textnorm_normalize("555-1234")),
            "five hundred and fifty five - one thousand two hundred and thirty four");
  EXPECT_EQ(take(textnorm_normalize("12/25/2024")), "december twenty fifth twenty twenty four");
  EXPECT_EQ(take(textnorm_normalize("lbs.")), "pounds");
  // Sentence-mode classes stay out of the one-expression chain.
  EXPECT_EQ(take(textnorm_normalize("COVID-19")), "COVID-19");
}

// These go through the sentence entry even though each is a single expression. "COVID-19", which
// the one-expression entry returns unchanged, is read here.
TEST(TnEnNormalize, SentenceChainReadsTheSpanOnlyClasses) {
  EXPECT_EQ(take(textnorm_normalize_sentence("COVID-19")), "COVID-nineteen");
  EXPECT_EQ(take(textnorm_normalize_sentence("123 Main St, Springfield, IL 62701")),
            "one twenty three Main Street, Springfield, Illinois six two seven zero one");
  EXPECT_EQ(take(textnorm_normalize_sentence("X++")), "X plus plus");
  // The symbol class alone would say "five zero percent", so this also checks that another class
  // wins.
  EXPECT_EQ(take(textnorm_normalize_sentence("50%")), "fifty percent");
}

// Several spans are replaced in one text, and the words and marks between them must come through
// untouched. In the row with "EST," the zone belongs to the time and the comma does not.
TEST(TnEnNormalize, SentenceGoldens) {
  for (const io& c : std::vector<io>{
           {"I have 23 apples.", "I have twenty three apples."},
           // The longest span: the whole date, not its number words.
           {"Born on January 5, 2024 in town.", "Born on january fifth, twenty twenty four in town."},
           {"It costs $5.", "It costs five dollars."},
           {"Meet at 3:30 pm EST, then leave.", "Meet at three thirty PM EST, then leave."},
           {"Drive 60 km/h for 5 km.", "Drive sixty kilometers per hour for five kilometers."},
           {"Dr. Smith paid $2.50 on 12/25/2024 at 9am for 2 kg.",
            "doctor Smith paid two dollars fifty cents on december twenty fifth twenty twenty four at nine AM for "
            "two kilograms."},
           {"Write to user@example.com now.", "Write to user at example dot com now."},
           {"Call +1 (555) 123-4567 today", "Call plus one, five five five, one two three, four five six seven today"},
           {"See Chapter IV.", "See Chapter four."},
       }) {
    EXPECT_EQ(take(textnorm_normalize_sentence(c.in)), c.out) << c.in;
  }
}

// These rows fix who owns the punctuation at the end of a match, so that a mark is neither spoken
// twice nor lost.
TEST(TnEnNormalize, SpanEndMarkAndPeriodRule) {
  // "$5" "." : the mark is split off because "$5" alone reads the same.
  EXPECT_EQ(take(textnorm_normalize_sentence("Pay $5.")), "Pay five dollars.");
  // "5th," keeps its comma out of the ordinal's words.
  EXPECT_EQ(take(textnorm_normalize_sentence("On the 5th, we left")), "On the fifth, we left");
  // A match ending in "." swallows the period right after it...
  EXPECT_EQ(take(textnorm_normalize_sentence_max_span("1 Main St, Springfield..", 6)),
            "one Main Street, Springfield.");
  // ...but not an ellipsis.
  EXPECT_EQ(take(textnorm_normalize_sentence_max_span("1 Main St, Springfield...", 6)),
            "one Main Street, Springfield...");
}

// In the first row the whitelist class reads "U.S" without its last period, so "US." keeps the
// period as text and 1990 is still read as a year. In the second, "St." is not followed by a
// capitalised word and stays as it is.
TEST(TnEnNormalize, ALonePeriodBeforeAUnitWordIsNoNumber) {
  // An abbreviation's last "." before "in" is text, not a number of inches;
  // the sentence chain keeps it as the FST path does.
  for (const io& c : std::vector<io>{
           {"The U.S. in 1990 was different.", "The US. in nineteen ninety was different."},
           {"Main St. in Boston", "Main St. in Boston"},
       }) {
    // Both paths are held to the same expected text, so a rule changed in one of them has to be
    // changed in the other too.
    EXPECT_EQ(take(textnorm_normalize_sentence(c.in)), c.out) << c.in;
    EXPECT_EQ(take(textnorm_fst_normalize(c.in, "en")), c.out) << c.in;
  }
}

// Both paths of running text: "in" after a number is a unit only before a
// mark or the end of the text, and a one-letter symbol not before a
// capitalised word; the one-expression entries keep "5 in".
TEST(TnEnNormalize, RunningTextMarksUnitSymbolsThatAreWords) {
  // "1990 in Paris" and "5 in the group" continue with a word, so "in" stays a preposition; "5
  // in." and "5 in," meet a mark and become inches. "5 m Smith" keeps its letter because of the
  // capital, while "5 m wide" is read as meters.
  for (const io& c : std::vector<io>{
           {"I was born in 1990 in Paris.", "I was born in nineteen ninety in Paris."},
           {"We were 5 in the group.", "We were five in the group."},
           {"The pipe is 5 in.", "The pipe is five inches."},
           {"The pipe is 5 in, not 6 in.", "The pipe is five inches, not six inches."},
           {"We saw 5 m Smith there.", "We saw five m Smith there."},
           {"It is 5 m wide.", "It is five meters wide."},
           {"It took 2 h.", "It took two hours."},
       }) {
    EXPECT_EQ(take(textnorm_normalize_sentence(c.in)), c.out) << c.in;
    EXPECT_EQ(take(textnorm_fst_normalize(c.in, "en")), c.out) << c.in;
  }
  // With nothing after the unit, the end of the text counts like a mark, so all three entries
  // agree on inches.
  EXPECT_EQ(take(textnorm_normalize("5 in")), "five inches");
  EXPECT_EQ(take(textnorm_normalize_sentence("5 in")), "five inches");
  EXPECT_EQ(take(textnorm_fst_normalize("5 in", "en")), "five inches");
}

// The last argument switches the pre-pass on. An empty language behaves like "en" here, a zero
// leaves the markers as they are, and with "de" the switch has no effect on them.
TEST(TnEnNormalize, RomanPrepassThroughTheOptions) {
  EXPECT_EQ(take(textnorm_normalize_sentence_lang_opts("(i) apples (ii) pears", "en", 0, 1)),
            "(one) apples (two) pears");
  EXPECT_EQ(take(textnorm_normalize_sentence_lang_opts("(i) apples (ii) pears", "", 0, 1)),
            "(one) apples (two) pears");
  EXPECT_EQ(take(textnorm_normalize_sentence_lang_opts("(i) apples (ii) pears", "en", 0, 0)),
            "(i) apples (ii) pears");
  EXPECT_EQ(take(textnorm_normalize_sentence_lang_opts("(ii) apples", "de", 0, 1)), "(ii) apples");
}

// Random input for every class and the pre-pass: a result is valid UTF-8,
// never empty, and has no white space at its ends (except the listed
// electronic endings: a domain followed by "/").
using grammar = std::optional<std::string> (*)(std::string_view);
// The list is a local static, so it is built on first use and C++ makes that safe when several
// threads arrive together. The names are not just labels: check_result compares against
// "electronic" to allow its special ending.
const std::vector<std::pair<const char*, grammar>>& all_classes() {
  static const std::vector<std::pair<const char*, grammar>> classes = {
      {"cardinal", tn_en_cardinal}, {"ordinal", tn_en_ordinal},         {"decimal", tn_en_decimal},
      {"fraction", tn_en_fraction}, {"math", tn_en_math},               {"roman", tn_en_roman},
      {"whitelist", tn_en_whitelist}, {"symbol", tn_en_symbol},         {"money", tn_en_money},
      {"measure", tn_en_measure},   {"date", tn_en_date},               {"time", tn_en_time},
      {"range", tn_en_range},       {"electronic", tn_en_electronic},   {"telephone", tn_en_telephone},
      {"address", tn_en_address},   {"alphanumeric", tn_en_alphanumeric},
  };
  return classes;
}

// Collects fragments to glue together at random. Taking them from the library's own tables makes
// inputs that come close to real expressions far more often than random letters would, and new
// table rows join in without a change here.
std::vector<std::string> table_words() {
  std::vector<std::string> w = {"1", "5", "12", "2024", "1,000", "0.5", "-", "/", ".", ",", ":", "@", "(", ")",
                                "+", "x", "=", "'", "s", " ", "  ", "th", "st", "am", "pm", "Q", "\xC2\xA0",
                                "\xE2\x80\xAF", "\xF0\x9F\x98\x80", "\xC3\xA9", "IV", "ii", "Chapter", "http",
                                "://", "www.", ".com", "\t", "\n"};
  for (const auto& r : tables::whitelist) w.emplace_back(r.written);
  for (const auto& r : tables::units) w.emplace_back(r.symbol);
  for (const auto& r : tables::currencies) w.emplace_back(r.sign);
  for (const auto& r : tables::month_abbreviations) w.emplace_back(r.written);
  for (const auto& r : tables::time_zones) w.emplace_back(r.written);
  for (const auto& r : tables::street_types) w.emplace_back(r.written);
  for (const auto& r : tables::states) w.emplace_back(r.written);
  for (const auto& r : tables::directions) w.emplace_back(r.written);
  for (const auto& r : tables::symbol_words) w.emplace_back(r.written);
  for (const auto& r : tables::rate_units) w.emplace_back(r.written);
  for (const auto v : tables::country_codes) w.emplace_back(v);
  for (const auto v : tables::segmentation_words) w.emplace_back(v);
  return w;
}

// Looks at both ends of the string, not only the last character. It decodes whole characters,
// since white space may take several bytes. The input must be valid UTF-8, which check_result
// asserts before calling it.
bool ends_in_white_space(const std::string& s) {
  if (s.empty()) return false;
  std::size_t pos = 0;
  const char32_t c0 = utf8::next(s, pos);
  // The last character: walk back over continuation bytes.
  std::size_t last = s.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
  // A byte of the form 10xxxxxx continues a character, so the walk back stops at its first byte:
  // for the bytes C3 A9 it moves from A9 to C3. The copy is needed because utf8::next moves the
  // position it is given.
  std::size_t p = last;
  const char32_t c1 = utf8::next(s, p);
  return utf8::is_white_space(c0) || utf8::is_white_space(c1);
}

// A decline is a valid answer and needs no check. The order of the asserts matters: validity comes
// before the characters are decoded. A failed assert leaves this function only, and the random
// loop goes on.
void check_result(const char* name, const std::string& input, const std::optional<std::string>& r) {
  if (!r) return;
  ASSERT_TRUE(utf8::is_valid(*r)) << name << " on '" << input << "'";
  ASSERT_FALSE(r->empty()) << name << " on '" << input << "'";
  if (ends_in_white_space(*r)) {
    // Only an electronic reading ending in "slash" may end with its space.
    const bool listed = std::string(name) == "electronic" && r->size() > 6 && r->substr(r->size() - 7) == " slash ";
    ASSERT_TRUE(listed) << name << " on '" << input << "' gave '" << *r << "'";
  }
}

// The fixed seed gives the same inputs on every run of a build, so a failure can be repeated. Even
// rounds glue one to six table fragments together; odd rounds use 3 to 18 random bytes.
TEST(TnEnProperty, RandomInputNeverBreaksAClass) {
  std::mt19937 rng(31);
  const auto words = table_words();
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::uniform_int_distribution<int> count(1, 6);
  // The distribution is over int because the standard does not allow character types there; the
  // value is cast to char when it is used.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 4000; ++round) {
    std::string input;
    if (round % 2 == 0) {
      const int n = count(rng);
      for (int i = 0; i < n; ++i) input += words[pick(rng)];
    } else {
      const int n = count(rng) * 3;
      for (int i = 0; i < n; ++i) input.push_back(static_cast<char>(byte(rng)));
      // The raw bytes are repaired before a class sees them, so the check on the result's encoding
      // is about what the class did.
      input = utf8::repair(input);
    }
    for (const auto& [name, g] : all_classes()) check_result(name, input, g(input));
    const std::string pre = tn_en_roman_prepass(input);
    // Only the encoding is checked, because the pre-pass returns its text even when that is empty
    // or ends in white space.
    ASSERT_TRUE(utf8::is_valid(pre)) << input;
  }
}

TEST(TnEnProperty, SixteenThreadsMakeEveryFirstCallAtOnce) {
  // Run alone in its process (one test per process), so these are the
  // first calls of every table; the sanitizer build checks the handover.
  const std::vector<std::string> inputs = {"Dr.",       "5 km",         "$5",        "January 5, 2024", "3pm",
                                           "1st",       "example.com",  "12th",      "Orlan VIII",      "1/2",
                                           "X++",       "#1",           "1 Main St, Springfield, IL 62701",
                                           "(ii) a (iv) b", "1.5 million", "mid-1990s", "1-800-FLOWERS"};
  std::atomic<int> ready{0};
  // All sixteen lists exist before a thread starts, and each thread appends to its own, so no lock
  // is needed.
  std::vector<std::vector<std::string>> results(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // The index is captured by value because the loop changes it while threads run. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      ++ready;
      // A simple barrier: each thread counts itself and spins until all sixteen have arrived, so
      // the first calls fall close together. The number must match the count of threads started,
      // or the loop never ends.
      while (ready.load() < 16) {
      }
      for (const auto& in : inputs) {
        // A decline is stored as "-" so that the lists stay aligned: 17 inputs with 17 classes and
        // the pre-pass give 306 entries per thread.
        for (const auto& [name, g] : all_classes()) results[static_cast<std::size_t>(t)].push_back(g(in).value_or("-"));
        results[static_cast<std::size_t>(t)].push_back(tn_en_roman_prepass(in));
      }
    });
  }
  // Joining comes before any list is read, and a thread that is still joinable when destroyed
  // would end the program.
  for (auto& th : threads) th.join();
  for (std::size_t t = 1; t < 16; ++t) EXPECT_EQ(results[t], results[0]);
  // Equal lists could also mean that every thread failed in the same way, so two known readings
  // must be among the results.
  EXPECT_NE(std::find(results[0].begin(), results[0].end(), "doctor"), results[0].end());
  EXPECT_NE(std::find(results[0].begin(), results[0].end(), "Orlan eighth"), results[0].end());
}

}  // namespace
}  // namespace textnorm::tn::en
