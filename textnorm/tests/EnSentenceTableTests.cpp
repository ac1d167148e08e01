// English sentences through every entry of the C interface: written text
// through the one-expression chain, the sentence chain, the FST normaliser
// and its span entry; spoken text through the one-expression entry and the
// sentence entry. Money, dates, times, measures, ordinals, decimals,
// telephone numbers, street, e-mail and web addresses inside longer
// sentences, with the expected output of each entry.

#include "textnorm/src/lib/textnorm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace textnorm::sentence_table {
namespace {

// Holds the C interface to two tables of English sentences, one from written to spoken text and
// one back. Each row goes through several entry points, which must agree on the sentence result;
// rows that are a single expression also go through the one-expression entries. Returned strings
// pass through take, which copies and frees them, while span results are read in place and freed
// whole. The sentence text names the row when a check fails.
std::string take(char* s) {
  // A null result becomes a visible marker, because building a std::string from a null pointer is
  // undefined. A failing entry then shows up as an ordinary mismatch against the expected text.
  std::string out = s == nullptr ? "<null>" : s;
  // The copy above must come first, since the C string is gone after this call. Each result is
  // freed exactly once here, so callers must not keep or free the pointer they passed in.
  textnorm_free_string(s);
  return out;
}

// One row of the written table. The pointers refer to string literals, so rows own nothing and can
// be copied freely.
struct written_case {
  const char* written;
  const char* one_expression;  // nullptr: a sentence, not one expression
  const char* spoken;          // the sentence chain and the FST alike
};

TEST(EnSentenceTable, WrittenThroughEveryEntry) {
  // Rows sit close to each other on purpose of contrast: 10:30 reads "ten thirty", but 2:05:37
  // reads as hours, minutes and seconds. 1,250 takes an "and" before fifty, while 12,345.6 has
  // none. 1,000.50 keeps its last zero as "five zero", yet with a dollar sign the same digits
  // become fifty cents. The closing rows are bare expressions and fill the second column. The
  // degree literal is split before F because a hex escape would otherwise take F as a further
  // digit.
  const std::vector<written_case> cases = {
      {"The ticket costs $45.99 and the tax is $3.50.",
       nullptr,
       "The ticket costs forty five dollars ninety nine cents and the tax is three dollars fifty cents."},
      {"Pay $4.50 on 5 May 2024 at 10:30 am.",
       nullptr,
       "Pay four dollars fifty cents on the fifth of may twenty twenty four at ten thirty AM."},
      {"We moved here on January 5, 2024 after 12 years abroad.",
       nullptr,
       "We moved here on january fifth, twenty twenty four after twelve years abroad."},
      {"The meeting is at 3:30 pm EST on 12/25/2024.",
       nullptr,
       "The meeting is at three thirty PM EST on december twenty fifth twenty twenty four."},
      {"The race lasted 2:05:37 and she finished 1st.",
       nullptr,
       "The race lasted two hours five minutes and thirty seven seconds and she finished first."},
      {"It weighs 2.5 kg and is 30 cm long.",
       nullptr,
       "It weighs two point five kilograms and is thirty centimeters long."},
      {"The temperature reached 98.6 \xC2\xB0" "F yesterday.",
       nullptr,
       "The temperature reached ninety eight point six degrees Fahrenheit yesterday."},
      {"She came 3rd out of 1,250 runners.",
       nullptr,
       "She came third out of one thousand two hundred and fifty runners."},
      {"It costs 1,000.50 euros in total.",
       nullptr,
       "It costs one thousand point five zero euros in total."},
      {"Growth was 12,345.6 units, up from 9,876.5 last year.",
       nullptr,
       "Growth was twelve thousand three hundred forty five point six units, up from nine thousand eight "
       "hundred seventy six point five last year."},
      {"Call 555-123-4567 before 5 pm.",
       nullptr,
       "Call five five five, one two three, four five six seven before five PM."},
      {"For flowers, call 1-800-FLOWERS today.",
       nullptr,
       "For flowers, call one, eight hundred, FLOWERS today."},
      {"Send the forms to 42 Oak Ter, Salem, OR 97301.",
       nullptr,
       "Send the forms to forty two Oak Terrace, Salem, Oregon nine seven three zero one."},
      {"Our office is at 123 Main St, Springfield, IL 62701.",
       nullptr,
       "Our office is at one twenty three Main Street, Springfield, Illinois six two seven zero one."},
      {"Email john.doe@example.com for details.",
       nullptr,
       "Email john dot doe at example dot com for details."},
      {"Visit https://www.example.com/about for more.",
       nullptr,
       "Visit HTTPS colon slash slash WWW dot example dot com slash about for more."},
      {"Mix 1 1/2 cups of flour with 3/4 cup of sugar.",
       nullptr,
       "Mix one and a half cups of flour with three quarters cup of sugar."},
      {"The project ran from 1999 to 2005.",
       nullptr,
       "The project ran from nineteen ninety nine to two thousand five."},
      {"In the 1990s, 3.14 was close enough.",
       nullptr,
       "In the nineteen nineties, three point one four was close enough."},
      {"The ceremony starts at 12:30:45 pm sharp.",
       nullptr,
       "The ceremony starts at twelve hours thirty minutes and forty five seconds PM sharp."},
      {"Prices rose 2.5% in the third quarter.",
       nullptr,
       "Prices rose two point five percent in the third quarter."},
      {"Flight 370 leaves at 07:45 from gate 12.",
       nullptr,
       "Flight three hundred and seventy leaves at seven forty five from gate twelve."},
      {"The 21st century began on 1 January 2001.",
       nullptr,
       "The twenty first century began on the first of january two thousand one."},
      {"He paid $1,000.50 for 3 tickets.",
       nullptr,
       "He paid one thousand dollars fifty cents for three tickets."},
      {"Write to support@example.co.uk or call +44 20 7946 0958.",
       nullptr,
       "Write to support at example dot co dot UK or call plus four four, two zero, seven nine four six, zero "
       "nine five eight."},
      {"Dr. Smith lives at 7 W 42nd St, New York, NY 10036.",
       nullptr,
       "doctor Smith lives at seven West forty second Street, New York, New York one zero zero three six."},
      {"The file is at www.example.org/files/report.pdf now.",
       nullptr,
       "The file is at WWW dot example dot org slash files slash report dot pdf now."},
      {"She ran 5 km in 25 minutes.",
       nullptr,
       "She ran five kilometers in twenty five minutes."},
      {"Her score was -3.5 on the 2nd try.",
       nullptr,
       "Her score was minus three point five on the second try."},
      {"1,000.50",
       "one thousand point five zero",
       "one thousand point five zero"},
      {"12,345.6",
       "twelve thousand three hundred forty five point six",
       "twelve thousand three hundred forty five point six"},
      {"12:30:45",
       "twelve hours thirty minutes and forty five seconds",
       "twelve hours thirty minutes and forty five seconds"},
      {"1-800-FLOWERS",
       "one, eight hundred, FLOWERS",
       "one, eight hundred, FLOWERS"},
      {"$1,000.50",
       "one thousand dollars fifty cents",
       "one thousand dollars fifty cents"},
      {"January 5, 2024",
       "january fifth, twenty twenty four",
       "january fifth, twenty twenty four"},
  };
  // The checks in this loop are mostly EXPECT, so one wrong entry does not hide the results of the
  // others for the same row or of the rows after it.
  for (const auto& c : cases) {
    // This call leaves the language out and the next one names "en"; both must give the same text,
    // which pins English as the behaviour without a code.
    EXPECT_EQ(take(textnorm_normalize_sentence(c.written)), c.spoken) << c.written;
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.written, "en")), c.spoken) << c.written;
    // With a span limit of 16 the output must not change for these rows. A row whose result
    // depends on the limit would fail here and in the next check, but pass the two above.
    EXPECT_EQ(take(textnorm_normalize_sentence_max_span(c.written, 16)), c.spoken) << c.written;
    EXPECT_EQ(take(textnorm_normalize_sentence_lang_max_span(c.written, "en", 16)), c.spoken) << c.written;
    // Zero for both option arguments must behave like the entry without options.
    EXPECT_EQ(take(textnorm_normalize_sentence_lang_opts(c.written, "en", 0, 0)), c.spoken) << c.written;
    // From here the row goes to the FST side, which has to reach the same words as the sentence
    // chain. A change to the wording on one side therefore needs the same change on the other, or
    // the shared column no longer fits both.
    EXPECT_EQ(take(textnorm_fst_normalize(c.written, "en")), c.spoken) << c.written;
    EXPECT_EQ(take(textnorm_fst_normalize_opts(c.written, "en", 0)), c.spoken) << c.written;
    // Full sentences have no expected value in this column, so what the one-expression entries
    // return for them is left open.
    if (c.one_expression != nullptr) {
      EXPECT_EQ(take(textnorm_normalize(c.written)), c.one_expression) << c.written;
      EXPECT_EQ(take(textnorm_normalize_lang(c.written, "en")), c.one_expression) << c.written;
    }
    // The result is one structure holding the whole spoken text and an array of spans over the
    // written text. It stays owned by this loop until the free at the end.
    TextNormSpans* spans = textnorm_fst_normalize_spans(c.written, "en");
    // A fatal check, because the lines below read through the pointer.
    ASSERT_NE(spans, nullptr) << c.written;
    // The text belongs to the structure and is compared in place; passing it to take would free it
    // separately.
    EXPECT_STREQ(spans->text, c.spoken) << c.written;
    // The spans lie in order inside the text, each on its own bytes.
    const std::string text = c.written;
    // Starts at 0 so that the first span is held to the same rule as the rest. Offsets are byte
    // positions in the written text, so the two-byte degree sign moves later spans by two.
    std::uint64_t previous_end = 0;
    for (std::uint64_t i = 0; i < spans->count; ++i) {
      const TextNormSpan& s = spans->spans[i];
      // Equality is allowed: a span may begin right where the one before it ended, but not
      // earlier.
      EXPECT_LE(previous_end, s.start) << c.written;
      // Needed besides the comparison below, because substr silently shortens a count that runs
      // past the end; a span with too large an end could still match its written text.
      ASSERT_LE(s.end, text.size()) << c.written;
      EXPECT_EQ(text.substr(s.start, s.end - s.start), s.written) << c.written;
      previous_end = s.end;
    }
    // Comes after the last read, since the text and the span strings are not to be touched once
    // the structure is released.
    textnorm_free_spans(spans);
  }
}

// One row of the opposite direction, with separate columns because the two kinds of entry often
// differ on the same input.
struct spoken_case {
  const char* spoken;
  // nullptr: an address in running text, which the one-expression entry
  // reads whole as one address.
  const char* one_expression;
  // Expected from the sentence entries, which replace expressions inside the running text and
  // leave the other words alone.
  const char* sentence;
};

TEST(EnSentenceTable, SpokenThroughEveryEntry) {
  // Most sentences come back unchanged from the one-expression entry, since they are not one
  // expression as a whole. The doctor row shows a partial case: the title is shortened, but "ten
  // to five" becomes 04:50, ten minutes before five, only in the sentence column. Seven spoken
  // digits differ too: alone they are grouped as 555-1234, in a sentence they stay 5551234. Clock
  // times get two-digit hours, so "five thirty" gives 05:30. Rows such as "a hundred" give 100 in
  // both columns.
  const std::vector<spoken_case> cases = {
      {"i paid twenty five dollars for it",
       "i paid twenty five dollars for it",
       "i paid $25 for it"},
      {"the ticket costs forty five dollars and ninety nine cents",
       "the ticket costs forty five dollars and ninety nine cents",
       "the ticket costs $45.99"},
      {"we met on the twenty first of march nineteen ninety nine",
       "we met on the twenty first of march nineteen ninety nine",
       "we met on 21 march 1999"},
      {"the meeting is at three thirty p m",
       "the meeting is at three thirty p m",
       "the meeting is at 03:30 p.m."},
      {"it weighs two point five kilograms",
       "it weighs two point five kilograms",
       "it weighs 2.5 kg"},
      {"she finished in third place",
       "she finished in third place",
       "she finished in 3rd place"},
      {"write to alpha at gamma dot delta for twenty dollars",
       "write to alpha at gamma dot delta for twenty dollars",
       "write to alpha@gamma.delta for $20"},
      {"email john at example dot com",
       nullptr,
       "email john@example.com"},
      {"visit w w w dot example dot com today",
       nullptr,
       "visit www.example.com today"},
      {"go to h t t p s colon slash slash example dot com slash docs now",
       "go to h t t p s colon slash slash example dot com slash docs now",
       "go to https://example.com/docs now"},
      {"my number is five five five one two three four",
       "my number is five five five one two three four",
       "my number is 5551234"},
      {"call me at five five five one two three four tomorrow",
       "call me at five five five one two three four tomorrow",
       "call me at 5551234 tomorrow"},
      {"i have two cats",
       "i have two cats",
       "i have 2 cats"},
      {"twenty twenty four was a good year",
       "twenty twenty four was a good year",
       "2024 was a good year"},
      {"at five thirty",
       "at five thirty",
       "at 05:30"},
      {"add one and a half cups of flour",
       "add one and a half cups of flour",
       "add 1 1/2 cups of flour"},
      {"it took two and a quarter hours",
       "it took two and a quarter hours",
       "it took 2 1/4 hours"},
      {"a hundred people came",
       "a hundred people came",
       "100 people came"},
      {"a thousand and one nights",
       "a thousand and one nights",
       "1001 nights"},
      {"the temperature is minus five degrees",
       "the temperature is minus five degrees",
       "the temperature is -5 degrees"},
      {"pi is about three point one four",
       "pi is about three point one four",
       "pi is about 3.14"},
      {"he ran twenty one miles on june fifth",
       "he ran twenty one miles on june fifth",
       "he ran 21 mi on june 5"},
      {"the doctor will see you at ten to five",
       "the dr. will see you at ten to five",
       "the dr. will see you at 04:50"},
      {"send it to j o h n at example dot com please",
       "send it to j o h n at example dot com please",
       "send it to j0hn@example.com please"},
      {"mail alpha dot beta at gamma dot delta by the first of may",
       nullptr,
       "mail alpha.beta@gamma.delta by 1 may"},
      {"the flight leaves at seven forty five a m from gate twelve",
       "the flight leaves at seven forty five a m from gate twelve",
       "the flight leaves at 07:45 a.m. from gate 12"},
      {"it costs one thousand two hundred dollars",
       "it costs one thousand two hundred dollars",
       "it costs $1200"},
      {"we drove sixty kilometers per hour",
       "we drove sixty kilometers per hour",
       "we drove 60 km/h"},
      {"the twenty first century began in two thousand one",
       "the twenty first century began in two thousand one",
       "the 21st century began in 2001"},
      {"my email is bob at example dot org",
       "my email is bob at example dot org",
       "my email is bob@example.org"},
      {"one and a half",
       "1 1/2",
       "1 1/2"},
      {"a hundred",
       "100",
       "100"},
      {"a hundred and five",
       "105",
       "105"},
      {"a thousand and one",
       "1001",
       "1001"},
      {"five five five one two three four",
       "555-1234",
       "5551234"},
      {"plus four four two zero seven nine four six zero nine five eight",
       "+44 207-946-0958",
       "+ 442079460958"},
      {"bob at example dot com",
       "bob@example.com",
       "bob@example.com"},
  };
  for (const auto& c : cases) {
    // The four sentence calls differ only in whether the language is named and whether options are
    // passed. All must give the same text, with the options at zero standing for the plain
    // behaviour.
    EXPECT_EQ(take(textnorm_inverse_normalize_sentence(c.spoken)), c.sentence) << c.spoken;
    EXPECT_EQ(take(textnorm_inverse_normalize_sentence_lang(c.spoken, "en")), c.sentence) << c.spoken;
    EXPECT_EQ(take(textnorm_inverse_normalize_sentence_opts(c.spoken, 0, 0, 0)), c.sentence) << c.spoken;
    EXPECT_EQ(take(textnorm_inverse_normalize_sentence_lang_opts(c.spoken, "en", 0, 0, 0, 0)), c.sentence) << c.spoken;
    // Rows with a null column are skipped here, so their whole-address reading is not pinned by
    // this table.
    if (c.one_expression != nullptr) {
      EXPECT_EQ(take(textnorm_inverse_normalize(c.spoken)), c.one_expression) << c.spoken;
      // Zero options must match the plain one-expression call, as with the sentence entries.
      EXPECT_EQ(take(textnorm_inverse_normalize_opts(c.spoken, 0, 0)), c.one_expression) << c.spoken;
    }
  }
}

}  // namespace
}  // namespace textnorm::sentence_table
