// The English spoken-to-written chains with the real grammars: the span
// tagger's ranks and options, the one-expression chain, the sentence
// driver's date check, and the C entries with custom rules.

#include "textnorm/src/custom_rules/custom_rules.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/sentence.h"
#include "textnorm/src/lib/textnorm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace textnorm {
namespace {

// Takes ownership of a string returned by a C entry. It copies first and frees afterwards, so the
// result outlives the buffer. Null becomes "<null>", which makes the comparison fail readably,
// where building a std::string from a null pointer would be undefined.
std::string take(char* s) {
  std::string out = s == nullptr ? "<null>" : s;
  textnorm_free_string(s);
  return out;
}

// Custom rules are shared by the whole process, so a rule left behind, such as "twenty one" to
// "XXI", would change the results of other tests. Clearing on both sides keeps each test
// independent of the order they run in.
class ItnEnChain : public ::testing::Test {
 protected:
  void SetUp() override { custom_rules::clear_rules(); }
  // Runs even when a fatal assertion leaves the test body early, so rules added before that point
  // are removed too.
  void TearDown() override { custom_rules::clear_rules(); }
};

// One expected span reading. With text null the rank is not compared, and the 0 in those rows is
// only a filler.
struct rank_case {
  const char* span;
  const char* text;  // nullptr: none
  int rank;
};

TEST_F(ItnEnChain, SpanTaggerRanks) {
  // The rank says how strong a reading is, and the higher one wins where readings compete. The
  // rows run from the whitelist phrase at 100 through money at 95, measures at 90 and dates at 88
  // down to the plain cardinal at 70. Changing a rank can therefore change whole sentences, not
  // just this table.
  const std::vector<rank_case> cases = {
      {"doctor", "dr.", 100}, {"question mark", "?", 98}, {"five dollars", "$5", 95},
      {"five kilometers", "5 km", 90}, {"june fifth", "june 5", 88}, {"nineteen eighty four", "1984", 88},
      {"seven thirty p m", "07:30 p.m.", 85}, {"gamma dot delta", "gamma.delta", 82},
      {"three point one four", "3.14", 80}, {"three quarters", "3/4", 78}, {"twenty first", "21st", 75},
      {"twenty one", "21", 70}, {"hello", nullptr, 0}, {"", nullptr, 0},
      // The span tagger has no letter-number or telephone grammar.
      {"b twelve", nullptr, 0}, {"five five five one two one two", "5551212", 70},
  };
  for (const auto& c : cases) {
    const auto r = itn_en_span(c.span, false, false, false);
    if (c.text == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.span << " gave " << (r ? r->text : "");
      // Leaves the row here, since an empty result has no text or rank to look at.
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.span;
    EXPECT_EQ(r->text, c.text) << c.span;
    // The text alone would not show which grammar answered: "twenty twenty" gives "2020" both as a
    // date and as a lenient cardinal, and only the rank tells them apart.
    EXPECT_EQ(r->class_rank, c.rank) << c.span;
  }
}

// The three flags are, in order, lenient_cardinal_first, second_not_ordinal and
// keep_small_number_words. They are bare bools, so a swapped pair compiles without complaint.
TEST_F(ItnEnChain, SpanTaggerOptions) {
  // Small number words keep no cardinal, in any case and before a mark.
  EXPECT_FALSE(itn_en_span("Two.", false, false, true).has_value());
  // The lenient reading does not get around the rule for small words: "twelve" is still kept.
  EXPECT_FALSE(itn_en_span("twelve", true, false, true).has_value());
  EXPECT_EQ(itn_en_span("two", false, false, false)->text, "2");
  // The boundary of small words lies between twelve, which stays a word, and thirteen, which is
  // written.
  EXPECT_EQ(itn_en_span("thirteen", false, false, true)->text, "13");
  // The lenient cardinal comes before dates, ranked above them.
  const auto lenient = itn_en_span("twenty twenty", true, false, false);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->text, "2020");
  // One above the date reading of the same span, which is just enough to win over it while money
  // and measures stay stronger.
  EXPECT_EQ(lenient->class_rank, 89);
  EXPECT_EQ(itn_en_span("twenty twenty", false, false, false)->class_rank, date_rank);
  EXPECT_EQ(itn_en_span("nine ninety nine", true, false, false)->text, "999");
  // The strict reader will not put 9 and 99 side by side, and no other span grammar takes the
  // phrase.
  EXPECT_FALSE(itn_en_span("nine ninety nine", false, false, false).has_value());
  // "second" alone keeps its word under second_not_ordinal; a phrase does not.
  EXPECT_FALSE(itn_en_span("Second", false, true, false).has_value());
  EXPECT_EQ(itn_en_span("second", false, false, false)->text, "2nd");
  EXPECT_EQ(itn_en_span("twenty second", false, true, false)->text, "22nd");
  // "ten to five" is a time only with keep_small_number_words off.
  EXPECT_EQ(itn_en_span("ten to five", false, false, false)->text, "04:50");
  EXPECT_FALSE(itn_en_span("ten to five", false, false, true).has_value());
}

// There is no decline here: the chain always returns text, and "hello there" comes back unchanged.
struct chain_case {
  const char* spoken;
  const char* written;
};

TEST_F(ItnEnChain, OneExpression) {
  // This chain also has the telephone and letter-number grammars that the span tagger lacks, so "b
  // twelve" gives "b12". A mark after a number is set apart, "21 ?", where the sentence driver
  // writes "21?". In the row for won the literal is cut in two because a hex escape takes in every
  // hex digit that follows and would swallow the 5.
  const std::vector<chain_case> cases = {
      {"nineteen hundred and eighty four", "1984"}, {"two million three hundred thousand four", "2300004"},
      {"Twelve", "Twelve"}, {"twelve", "12"}, {"twenty twenty", "2020"}, {"one hundred twenty second", "122nd"},
      {"twenty eleventh", "twenty eleventh"}, {"two and three quarters", "2 3/4"},
      {"one point two five billion dollars", "$1.25 billion"}, {"five dollars fifty", "$5.50"},
      {"five million won", "\xE2\x82\xA9" "5 million"},
      {"ten kilograms force per square centimeter", "10 kgf/cm\xC2\xB2"},
      {"seven thirty p m E S T", "07:30 p.m. EST"},
      {"the twenty first of March nineteen ninety nine", "21 March 1999"},
      {"plus four four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
      {"my SSN one two three four five six seven eight nine", "my SSN is 123-45-6789"},
      {"Doctor visits and doctor notes", "Dr. visits and doctor notes"}, {"twenty one?", "21 ?"},
      {"v o d thirty eighty", "VOD 3080"}, {"b twelve", "b12"}, {"as for example said", "as e.g. said"},
      {"  five  ", "5"}, {"hello there", "hello there"}, {"one point twenty five", "1.25"},
      {"two million five hundred thousand", "2500000"}, {"point five million", ".5 million"},
      {"forty four b c", "44BC"}, {"nineteen ninety nine b c", "1999BC"}, {"second", "2nd"},
      {"ten to five", "04:50"}, {"alpha at gamma dot delta", "alpha@gamma.delta"},
      {"twelve and three quarters", "12 3/4"}, {"one thousand one hundredth", "1100th"},
  };
  for (const auto& c : cases) EXPECT_EQ(itn_en(c.spoken, false), c.written) << c.spoken;
  // The second argument keeps "second" as a word, which suits the unit of time as well as the
  // ordinal.
  EXPECT_EQ(itn_en("second", true), "second");
  NormalizeOptions lenient;
  // With the option on, the parts of a number are joined as digits: 9 and 99 give "999". Money
  // still reads as before, as the "$5" below shows.
  lenient.lenient_cardinal_first = true;
  EXPECT_EQ(inverse_normalize_en_with_options("twenty twenty", lenient), "2020");
  EXPECT_EQ(inverse_normalize_en_with_options("nine ninety nine", lenient), "999");
  // Without the option "one twenty three" is a clock time.
  EXPECT_EQ(inverse_normalize_en_with_options("one twenty three", NormalizeOptions{}), "01:23");
  EXPECT_EQ(inverse_normalize_en_with_options("five dollars", lenient), "$5");
  // The same object is extended, so both options are on for the next call and must not disturb
  // each other.
  lenient.second_not_ordinal = true;
  EXPECT_EQ(inverse_normalize_en_with_options("second", lenient), "second");
}

TEST_F(ItnEnChain, Sentences) {
  // Each span that reads is replaced and the words between stay as they are; one sentence may hold
  // several, such as a date and a time. Punctuation limits a span: the bracket in "(twenty five)
  // kilometers" keeps number and unit apart, so no "25 km" is formed. Empty input gives empty
  // output.
  const std::vector<chain_case> cases = {
      {"I paid twenty five dollars for it", "I paid $25 for it"},
      {"the doctor saw twenty patients", "the dr. saw 20 patients"},
      {"we met on the twenty first of March nineteen ninety nine at seven thirty p m",
       "we met on 21 March 1999 at 07:30 p.m."},
      {"it weighs five kilograms", "it weighs 5 kg"},
      {"he ran twenty one miles", "he ran 21 mi"},
      {"call me at ten to five p m", "call me at 04:50 p.m."},
      {"about three quarters of them", "about 3/4 of them"},
      {"pi is three point one four", "pi is 3.14"},
      {"she came in twenty first", "she came in 21st"},
      {"write to alpha at gamma dot delta for news", "write to alpha@gamma.delta for news"},
      {"twenty one?", "21?"},
      // The period after a conversion ending in "." is dropped; an ellipsis stays.
      {"see you at seven p m.", "see you at 07:00 p.m."}, {"see you at seven p m...", "see you at 07:00 p.m...."},
      {"it cost five dollars.", "it cost $5."}, {"(twenty five) kilometers", "(25) kilometers"},
      {"", ""},
  };
  // The 16 is the largest span in tokens, followed by the same three flags that the span tagger
  // takes.
  for (const auto& c : cases) EXPECT_EQ(inverse_normalize_en_sentence(c.spoken, 16, false, false, false), c.written)
      << c.spoken;
}

// Each flag is tried alone and in combination, because one sentence can hold words that different
// flags protect.
TEST_F(ItnEnChain, SentenceOptions) {
  EXPECT_EQ(inverse_normalize_en_sentence("I have two dogs", 16, false, false, true), "I have two dogs");
  EXPECT_EQ(inverse_normalize_en_sentence("I have two dogs", 16, false, false, false), "I have 2 dogs");
  // Only "second" is protected here, so "one" still becomes 1.
  EXPECT_EQ(inverse_normalize_en_sentence("the second one", 16, false, true, false), "the second 1");
  EXPECT_EQ(inverse_normalize_en_sentence("the second one", 16, false, true, true), "the second one");
  // keep_small_number_words guards cardinals only; the ordinal "second" is still written as "2nd".
  EXPECT_EQ(inverse_normalize_en_sentence("the second one", 16, false, false, true), "the 2nd one");
  // Lenient reading makes one number of the three words. In the strict call below, "nine" and
  // "ninety nine" are converted as two separate spans.
  EXPECT_EQ(inverse_normalize_en_sentence("code nine ninety nine now", 16, true, false, false), "code 999 now");
  EXPECT_EQ(inverse_normalize_en_sentence("code nine ninety nine now", 16, false, false, false),
            "code 9 99 now");
}

TEST_F(ItnEnChain, DateGivesUpItsLastWordToStrongerReadings) {
  // "june five" alone is a date; before "dollars" the money reading wins.
  EXPECT_EQ(inverse_normalize_en_sentence("on june five", 16, false, false, false), "on june 5");
  // The date of rank 88 covers "june five", but "five dollars" has rank 95, so the date is given
  // up: "june" stays a plain word and the money reading takes "five".
  EXPECT_EQ(inverse_normalize_en_sentence("on june five dollars", 16, false, false, false), "on june $5");
  // The measure wins in the same way, with rank 90 against 88.
  EXPECT_EQ(inverse_normalize_en_sentence("by june five kilometers", 16, false, false, false), "by june 5 km");
  // A weaker reading after the date's last word leaves the date whole.
  EXPECT_EQ(inverse_normalize_en_sentence("on june five twenty", 16, false, false, false), "on june 5 20");
  // With a span of one token there is nothing to check.
  EXPECT_EQ(inverse_normalize_en_sentence("nineteen eighty four dollars", 1, false, false, false),
            "19 80 4 dollars");
}

TEST_F(ItnEnChain, CEntriesAndRules) {
  EXPECT_EQ(take(textnorm_inverse_normalize("meet me at ten to five p m")), "meet me at 04:50 p.m.");
  EXPECT_EQ(take(textnorm_inverse_normalize("five dollars fifty")), "$5.50");
  // The rule is entered with capitals and matches "hello world" in the next line, so letter case
  // does not matter when rules are looked up.
  textnorm_add_rule("Hello World", "HW");
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence("say hello world now")), "say HW now");
  // A rule beats every grammar for its phrase.
  textnorm_add_rule("twenty one", "XXI");
  textnorm_add_rule("doctor", "Doc");
  // Both entries, the one for a single expression and the one for sentences, consult the same
  // rules.
  EXPECT_EQ(take(textnorm_inverse_normalize("twenty one")), "XXI");
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence("doctor twenty one")), "Doc XXI");
  // A rule applies to its whole phrase: sharing the word "twenty" with a rule does not stop the
  // normal cardinal.
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence("twenty two")), "22");
  textnorm_clear_rules();
  // After clearing, the phrase is ordinary text again, so no result of the earlier call has been
  // kept.
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence("say hello world now")), "say hello world now");
}

}  // namespace
}  // namespace textnorm
