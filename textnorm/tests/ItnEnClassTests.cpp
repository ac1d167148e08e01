// The English spoken-to-written grammars, one case table per grammar.

#include "textnorm/src/itn/en/mod.h"
#include "textnorm/src/itn/text_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace textnorm::itn::en {
namespace {

using grammar = std::function<std::optional<std::string>(std::string_view)>;

// The expected result of one phrase. nullptr means that no reading is allowed, which is a
// different demand from returning the input unchanged, as "Twelve" does in the cardinal table.
struct itn_case {
  const char* spoken;
  const char* written;  // nullptr: the grammar declines
};

// Mismatches and unwanted readings are collected row by row, but a missing reading leaves the
// function at once, because there would be no text to compare. Rows after such a failure have not
// been tested.
void check(const grammar& g, const std::vector<itn_case>& cases) {
  for (const auto& c : cases) {
    const auto r = g(c.spoken);
    if (c.written == nullptr) {
      EXPECT_FALSE(r.has_value()) << "'" << c.spoken << "' gave '" << r.value_or("") << "'";
    } else {
      ASSERT_TRUE(r.has_value()) << "'" << c.spoken << "' declined";
      EXPECT_EQ(*r, c.written) << "'" << c.spoken << "'";
    }
  }
}

// Gives 128-bit results as decimal text, so that they can be compared with values beyond the reach
// of an integer literal; no value stays no value.
std::optional<std::string> number_text(std::optional<int128_t> v) {
  if (!v) return std::nullopt;
  return int128_to_decimal(*v);
}

// The cardinal grammar takes its number reader as a parameter. Binding it here gives both variants
// the plain signature that check expects, and the same sign and letter-case rules are tested with
// either reader.
const grammar strict_cardinal = [](std::string_view s) { return itn_en_cardinal(s, en_words_to_number); };
const grammar lenient_cardinal = [](std::string_view s) { return itn_en_cardinal(s, en_words_to_number_lenient); };

TEST(ItnEnCardinal, Cases) {
  // Scales are summed in any order: "one thousand two million" is 2001000. Digit words in a row
  // form one number, so a leading "oh" disappears and "oh" alone declines. "and" is accepted after
  // a scale word only, and "a" only at the start, before a scale. "twelve" is written but "Twelve"
  // and "TWELVE" are returned as said, and so is "zero" in any case. Two tens in a row, as in
  // "twenty twenty", decline.
  check(strict_cardinal, {
      {"twenty-one", "21"}, {"Twenty One", "21"}, {"one hundred and five", "105"}, {"a hundred", "100"},
      {"a thousand and one", "1001"}, {"and five", nullptr}, {"five and", nullptr}, {"twenty and five", nullptr},
      {"one a hundred", nullptr}, {"a", nullptr}, {"", nullptr}, {"nineteen hundred", "1900"},
      {"nineteen hundred and eighty four", "1984"}, {"nineteen hundred eighty four", "1984"},
      {"ten hundred", "1000"}, {"twenty one hundred", "2100"}, {"one two three", "123"}, {"oh seven", "7"},
      {"oh", nullptr}, {"two million three hundred thousand four", "2300004"}, {"five lakh", "500000"},
      {"two crore", "20000000"}, {"one thousand two million", "2001000"}, {"hundred", "100"},
      {"thousand", "1000"}, {"minus five", "-5"}, {"negative twenty", "-20"}, {"minus", nullptr},
      {"minus zero", "-0"}, {"zero", "zero"}, {"Zero", "Zero"}, {"Twelve", "Twelve"}, {"TWELVE", "TWELVE"},
      {"twelve", "12"}, {"Eleven", "11"}, {"twenty twenty", nullptr}, {"nineteen ninety nine", nullptr},
      {"five apples", nullptr}, {"one hundred hundred", nullptr}, {"twenty thirty", nullptr},
      {"five six seven eight nine", "56789"}, {"  forty two  ", "42"}, {"25", nullptr},
  });
  // The lenient reader puts neighbouring parts side by side as digits: 7 and 11 give "711", and
  // 20, 0 and 5 give "2005". "oh" is no such part. Phrases with a scale keep their sum, so "two
  // million five" is 2000005 and not 20000005.
  check(lenient_cardinal, {
      {"twenty twenty", "2020"}, {"one twenty three", "123"}, {"nineteen ninety nine", "1999"},
      {"seven eleven", "711"}, {"twenty zero five", "2005"}, {"nineteen oh five", nullptr},
      {"two million five", "2000005"}, {"twenty one", "21"}, {"five", "5"}, {"Twelve", "Twelve"},
  });
}

TEST(ItnEnCardinal, SignedOneHundredTwentyEightBitsAtTheEdges) {
  // The largest scale word times a four-digit group fits easily...
  EXPECT_EQ(number_text(en_words_to_number("nine hundred ninety nine sextillion nine thousand")),
            "999000000000000000009000");
  // ...39 digit words reach the signed 128-bit limit and one more fails.
  const std::string max = "170141183460469231731687303715884105727";
  // Spells a decimal string as digit words. The character minus '0' is the index into names, so
  // the input may hold digits only; the space is left out before the first word.
  const auto spell = [](const std::string& digits) {
    static const char* const names[] = {"zero", "one", "two", "three", "four",
                                        "five", "six", "seven", "eight", "nine"};
    std::string out;
    for (const char c : digits) out += std::string(out.empty() ? "" : " ") + names[c - '0'];
    return out;
  };
  EXPECT_EQ(number_text(en_words_to_number(spell(max))), max);
  // Has as many digits as the limit but is larger by one, so counting digits would not catch it.
  EXPECT_EQ(en_words_to_number(spell("170141183460469231731687303715884105728")), std::nullopt);
  // Here it is a fortieth digit that goes too far; the value would be ten times the limit.
  EXPECT_EQ(en_words_to_number(spell(max + "0")), std::nullopt);
  // Hundreds before a rest at the limit overflow and decline, never wrap.
  EXPECT_EQ(number_text(en_words_to_number("twenty hundred " + spell("1701411834604692317316873037158841"))),
            "1701411834604692317316873037160841");
  // The rest alone still fits, as shown above; adding the 2000 in front is the step that
  // overflows.
  EXPECT_EQ(en_words_to_number("twenty hundred " + spell(max)), std::nullopt);
  std::string chunks;
  for (int i = 0; i < 25; ++i) chunks += "ninety nine ";
  EXPECT_EQ(en_words_to_number_lenient(chunks), std::nullopt);  // 50 digits
  // Three parts of two digits each, joined and not added: the sum would be 60.
  EXPECT_EQ(en_words_to_number_lenient("twenty twenty twenty"), 202020);
}

TEST(ItnEnCardinal, HundredsBeforeARestThatOpensTheSameWay) {
  // Each "nineteen hundred" adds 1900 to whatever follows it: 1900 + 1900 + 5 = 3805.
  EXPECT_EQ(en_words_to_number("nineteen hundred nineteen hundred five"), 3805);
  EXPECT_EQ(en_words_to_number("twenty hundred nineteen hundred"), 3900);
  // The rest is read by itself as the digits 1 and 2, which make 12, and then added: 1900 + 12.
  EXPECT_EQ(en_words_to_number("nineteen hundred one two"), 1912);
  // Thousands of levels nest no calls: each adds its 1900.
  std::string long_chain;
  // A reader that called itself once per level could exhaust the stack on 20000 levels. The
  // expected sum is 20000 x 1900 + 5 = 38000005.
  for (int i = 0; i < 20000; ++i) long_chain += "nineteen hundred ";
  EXPECT_EQ(en_words_to_number(long_chain + "five"), 38000005);
  // The last word shows only at the end that the chain is no number. The decline has to come back
  // from that depth as well, with nothing of the sum returned.
  EXPECT_EQ(itn_en_cardinal(long_chain + "apples", en_words_to_number), std::nullopt);
}

TEST(ItnEnCardinal, DigitWordsAndThePlacementOfA) {
  // The result is a character, '0' to '9', and not a number, so it can be appended to digit text
  // directly. Only lower-case words are known, and "ten" is not a single digit.
  EXPECT_EQ(en_digit_word_value("o"), '0');
  EXPECT_EQ(en_digit_word_value("oh"), '0');
  EXPECT_EQ(en_digit_word_value("nine"), '9');
  EXPECT_EQ(en_digit_word_value("ten"), std::nullopt);
  EXPECT_EQ(en_digit_word_value("One"), std::nullopt);
  // The views point into the text that was passed in, which therefore has to outlive them; a
  // literal does.
  EXPECT_EQ(split_words_skipping_a_and("a hundred and five"), (std::vector<std::string_view>{"hundred", "five"}));
  // No words at all count as valid; emptiness is left to the readers to refuse. Otherwise "a" must
  // come first and stand directly before a scale word such as "crore".
  EXPECT_TRUE(en_a_placement_is_valid({}));
  EXPECT_FALSE(en_a_placement_is_valid({"a"}));
  EXPECT_TRUE(en_a_placement_is_valid({"a", "crore"}));
  EXPECT_FALSE(en_a_placement_is_valid({"a", "five"}));
  EXPECT_FALSE(en_a_placement_is_valid({"one", "a", "hundred"}));
}

TEST(ItnEnOrdinal, Cases) {
  // The suffix follows the last two digits: 11, 12 and 13 take "th" also in "111th", while 21 and
  // 122 take "st" and "nd". A scale ordinal multiplies the count before it: "five hundred
  // thousandth" is 500 x 1000. In "one thousand one hundredth" the parts add up to 1000 + 100.
  // Unlike in the cardinal, "and" is not accepted, and a teen after a ten declines.
  check(itn_en_ordinal, {
      {"first", "1st"}, {"second", "2nd"}, {"third", "3rd"}, {"fourth", "4th"}, {"eleventh", "11th"},
      {"twelfth", "12th"}, {"thirteenth", "13th"}, {"one hundred eleventh", "111th"}, {"twenty first", "21st"},
      {"twenty-first", "21st"}, {"one hundred twenty second", "122nd"}, {"hundredth", "100th"},
      {"millionth", "1000000th"}, {"zeroth", "0th"}, {"Twenty Third", "23rd"}, {"two thousandth", "2000th"},
      {"one hundred twelfth", "112th"}, {"nineteen hundred fiftieth", "1950th"}, {"twenty eleventh", nullptr},
      {"twenty twentieth", nullptr}, {"twenty one first", nullptr}, {"one hundred and first", nullptr},
      {"twenty", nullptr}, {"", nullptr}, {"trillionth", nullptr}, {"one hundred thirteenth", "113th"},
      {"ninety second", "92nd"}, {"one thousand one hundredth", "1100th"},
      {"eight hundred sixty six million three hundred forty two thousand seven hundredth", "866342700th"},
      {"five hundred thousandth", "500000th"}, {"nineteen hundredth", "1900th"},
      // N x V beyond 64 bits declines.
      {"ten quintillion thousandth", nullptr}, {"nine quintillion nine hundred quadrillion billionth", nullptr},
  });
}

TEST(ItnEnDecimal, Cases) {
  // After "point", single digits and tens are both allowed: "twenty five" gives "25", "oh five"
  // gives "05" and "twenty" keeps its zero, "1.20". Without a whole part the number starts with
  // the point; no 0 is added. A final scale word stays as it was said, including its capital, but
  // a number with further words after the scale declines and belongs to the cardinal.
  check(itn_en_decimal, {
      {"three point one four", "3.14"}, {"zero point five", "0.5"}, {"point five", ".5"},
      {"minus point five", "-.5"}, {"negative two point five", "-2.5"}, {"minus two point five", "-2.5"},
      {"one point oh five", "1.05"}, {"one point twenty five", "1.25"}, {"one point twenty", "1.20"},
      {"five point", nullptr}, {"point", nullptr}, {"five", nullptr}, {"one point five million", "1.5 million"},
      {"twenty thousand", "20 thousand"}, {"five Million", "5 Million"}, {"million", nullptr},
      {"a million", nullptr}, {"two million five hundred thousand", nullptr}, {"point five million", ".5 million"},
      {"three point two billion", "3.2 billion"}, {"seven trillion", "7 trillion"},
      {"one point five apples", nullptr},
  });
}

TEST(ItnEnFraction, Cases) {
  // A numerator above one needs a plural denominator, so "two third" declines, while "one thirds"
  // is still read. "one hundredth" and "one second" have other meanings and decline. Before a
  // fraction, "and" separates the whole number, and in that position alone "a" or "an" stands for
  // one.
  check(itn_en_fraction, {
      {"three quarters", "3/4"}, {"one half", "1/2"}, {"one quarter", "1/4"}, {"five eighths", "5/8"},
      {"three hundredths", "3/100"}, {"two thirds", "2/3"}, {"two third", nullptr}, {"one thirds", "1/3"},
      {"zero halves", nullptr}, {"half", nullptr}, {"two and three quarters", "2 3/4"},
      {"one and one half", "1 1/2"}, {"one and half", nullptr},
      // An article before a singular denominator is its numerator one: the
      // whole number is never left half-read beside "and a half".
      {"two and a half", "2 1/2"}, {"one and a quarter", "1 1/4"}, {"three and an eighth", "3 1/8"},
      {"twenty and a half", "20 1/2"}, {"two and a thirds", nullptr}, {"a half", nullptr},
      {"one hundredth", nullptr}, {"one second", nullptr}, {"three halves", "3/2"},
      {"twenty-one fortieths", "21/40"}, {"seven millionths", "7/1000000"},
  });
}

TEST(ItnEnMoney, Cases) {
  // Number and noun have to agree: "one dollars" and "two cent" decline. Cents are padded, so five
  // cents after five dollars give "$5.05", while decimals stay as said, "$1.5". A large scale
  // remains a word with its own capital. Won needs such a scale to be read, and yuan is written
  // with its name after the amount. Parts without a scale are joined: 5 and 20 give "$520".
  check(itn_en_money, {
      {"one dollars", nullptr}, {"one dollar", "$1"}, {"one cent", "$0.01"}, {"two cent", nullptr},
      {"five million won", "\xE2\x82\xA9" "5 million"}, {"two billion yen", "\xC2\xA5" "2 billion"},
      {"three point five million yuan", "3.5 million yuan"}, {"seven trillion yuan", "7 trillion yuan"},
      {"five hundred won", nullptr}, {"Five Million Dollars", "$5 Million"},
      {"one point two five billion dollars", "$1.25 billion"}, {"one point five dollars", "$1.5"},
      {"twenty point oh five dollars", "$20.05"}, {"point five dollars", "$.5"},
      {"five dollars and five cents", "$5.05"}, {"one dollar and one cent", "$1.01"},
      {"twenty united states dollars and fifty cents", "$20.50"}, {"five dollars fifty cents", "$5.50"},
      {"five dollars fifty", "$5.50"}, {"five dollars zero", nullptr}, {"fifteen hundred dollars", "$1500"},
      {"five twenty dollars", "$520"}, {"twenty five dollars", "$25"}, {"five cents", "$0.05"},
      {"fifty cents", "$0.50"}, {"  Five Dollars  ", "$5"}, {"twenty five hundred dollars", "$2500"},
      {"nine ninety nine dollars", "$999"},
      {"one dollar twenty five cents", "$1.25"}, {"one dollar one cent", "$1.01"}, {"five dollars one cent", "$5.01"},
      {"one dollar fifty", "$1.50"}, {"dollars", nullptr}, {"five apples", nullptr},
  });
  // The amount reader sets its parts side by side: 5 and 20 become 520, not 25, and two fives
  // become 55.
  EXPECT_EQ(en_money_amount_to_number("five twenty"), 520);
  EXPECT_EQ(en_money_amount_to_number("five five"), 55);
  EXPECT_EQ(en_money_amount_to_number("twenty"), 20);
  // The result is text, so the leading zero survives, which a number would lose. That matters for
  // decimals such as "20.05".
  EXPECT_EQ(en_digit_words_to_digits("oh five zero"), "050");
  // Empty input is an empty run of digits, not a failure; only a word that is no digit gives no
  // value.
  EXPECT_EQ(en_digit_words_to_digits(""), "");
  EXPECT_EQ(en_digit_words_to_digits("five ten"), std::nullopt);
}

TEST(ItnEnMeasure, Cases) {
  // Some combinations have a symbol of their own: miles per hour become "mph" and square feet "sq
  // ft", while metres use a raised figure. A bare "per" works before an area or a volume but not
  // in "five per second". "gigawatt" in the singular declines after five. The degree literal is
  // cut before its C, because C is a hex digit and would be drawn into the escape.
  check(itn_en_measure, {
      {"five kilometers", "5 km"}, {"minus five degrees celsius", "-5 \xC2\xB0" "C"}, {"fifty percent", "50 %"},
      {"five kilo watt hours", "5 kWh"}, {"five watt hours", "5 Wh"}, {"five square meters", "5 m\xC2\xB2"},
      {"five square feet", "5 sq ft"}, {"two cubic meters", "2 m\xC2\xB3"},
      {"five cubic decimeters", "5 dm\xC2\xB3"}, {"five miles per hour", "5 mph"},
      {"five kilometers per hour", "5 km/h"}, {"five meters per second", "5 m/s"},
      {"sixty kilometers per hour", "60 km/h"},
      {"ten kilograms force per square centimeter", "10 kgf/cm\xC2\xB2"},
      {"five per square meter", "5 /m\xC2\xB2"}, {"five per cubic meter", "5 /m\xC2\xB3"},
      {"one point five kilometers", "1.5 km"}, {"one point five miles per hour", "1.5 mph"},
      {"  Five Kilometers ", "5 km"}, {"twenty gigabits per second", "20 gbps"},
      {"five gigawatt", nullptr}, {"five per second", nullptr}, {"kilometers", nullptr},
      {"five megawatts", "5 MW"}, {"two mega siemens", "2 MS"}, {"three giga watt hours", "3 GWh"},
      {"four gigawatts", "4 GW"}, {"five kilowatts", "5 kW"}, {"two square miles", "2 sq mi"},
      {"three micrometers", "3 \xCE\xBCm"}, {"five apples", nullptr},
  });
  EXPECT_EQ(en_unit_symbol("hour"), "h");
  // Outer spaces are trimmed before the lookup, and singular and plural forms are both known.
  EXPECT_EQ(en_unit_symbol(" meter "), "m");
  EXPECT_EQ(en_unit_symbol("minutes"), "min");
  EXPECT_EQ(en_unit_symbol("parsec"), std::nullopt);
}

// The flag is the time grammar's share of keep_small_number_words. With it set, a bare "ten to
// five" is left alone, since it may just as well be a range.
const grammar time_plain = [](std::string_view s) { return itn_en_time(s, false); };
const grammar time_keep = [](std::string_view s) { return itn_en_time(s, true); };

TEST(ItnEnTime, Cases) {
  // Minutes before an hour are taken from the hour before it, and that hour wraps on a twelve-hour
  // clock: "quarter to one" is "12:45". Parts of the day become a.m. or p.m., and the letters keep
  // the case they were said in. "ten thirty" declines by itself but reads once "p m" follows.
  // Words before a "to" phrase are kept, as in "meet me at".
  check(time_plain, {
      {"seven", nullptr}, {"seven p m", "07:00 p.m."}, {"seven thirty", "07:30"}, {"seven thirty a m", "07:30 a.m."},
      {"Seven Thirty A M", "07:30 A.M."}, {"seven thirty PM", "07:30 P.M."}, {"half past seven", "07:30"},
      {"half past seven p m", "07:30 p.m."}, {"quarter past eleven", "11:15"}, {"seven o'clock", "07:00"},
      {"seven oclock in the evening", "07:00 p.m."}, {"seven in the morning", "07:00 a.m."},
      {"three in the afternoon", "03:00 p.m."}, {"quarter to twelve", "11:45"}, {"quarter to one", "12:45"},
      {"ten to five", "04:50"}, {"ten to five p m", "04:50 p.m."}, {"ten to five in the evening", "04:50 p.m."},
      {"twenty minutes to one", "12:40"}, {"ten thirty", nullptr}, {"ten twenty five", nullptr},
      {"ten thirty p m", "10:30 p.m."}, {"ten oh five", "10:05"}, {"twelve fifteen g m t", "12:15 gmt"},
      {"seven thirty p m E S T", "07:30 p.m. EST"}, {"seven a m g m t", "07:00 a.m. gmt"},
      {"seven sixty", nullptr}, {"thirteen thirty", nullptr}, {"seven past five", nullptr},
      {"seven twenty five", "07:25"}, {"seven oh five", "07:05"}, {"twenty five o'clock", "25:00"},
      {"meet me at ten to five p m", "meet me at 04:50 p.m."}, {"", nullptr}, {"seven p m EST", "07:00 p.m. EST"},
  });
  // Only the bare form of number, "to" and number is lost. A following "p m" or the word "quarter"
  // makes the meaning clear, so those still read.
  check(time_keep, {
      {"ten to five", nullptr}, {"ten to five p m", "04:50 p.m."}, {"quarter to twelve", "11:45"},
      {"seven thirty", "07:30"},
  });
  // Hour and minute are padded to two digits, and an empty period or zone adds no space of its
  // own.
  EXPECT_EQ(format_en_clock_time(7, 5, "", ""), "07:05");
  EXPECT_EQ(format_en_clock_time(10, 30, "p.m.", ""), "10:30 p.m.");
  EXPECT_EQ(format_en_clock_time(7, 0, "a.m.", "gmt"), "07:00 a.m. gmt");
}

TEST(ItnEnDate, Cases) {
  // Years are built from pairs: 19 and 84 give 1984. A decade works alike, so "twenty one
  // twenties" is 21 and 20s, "2120s". "twenty one" alone is no year. Month names are written as
  // spoken, with their capital, and "jan" is not known as one. Era letters follow the year without
  // a space, and words such as "it" after "quarter of" make the phrase decline.
  check(itn_en_date, {
      {"first quarter of twenty twenty", "Q1 2020"}, {"third quarter of two thousand and nine", "Q3 2009"},
      {"second quarter of nineteen ninety nine", "Q2 1999"}, {"first quarter of it", nullptr},
      {"five hundred b c", "500BC"}, {"one thousand a d", "1000AD"}, {"nineteen ninety nine b c", "1999BC"},
      {"forty four b c", "44BC"}, {"twenty twenty a d", "2020AD"}, {"nineties", "90s"},
      {"nineteen nineties", "1990s"}, {"twenty one twenties", "2120s"}, {"eighties", "80s"},
      {"twenty twenties", "2020s"}, {"the nineties", nullptr}, {"the fifth of june", "5 june"},
      {"the twenty first of March nineteen ninety nine", "21 March 1999"},
      {"the first of May twenty twenty", "1 May 2020"}, {"the fifth of junk", nullptr},
      {"june nineteen ninety nine", "june 1999"}, {"June nineteen ninety nine", "June 1999"},
      {"June fifth", "June 5"}, {"june five", "june 5"}, {"june thirty two", nullptr}, {"jan fifth", nullptr},
      {"june twenty first nineteen ninety nine", "june 21 1999"}, {"june fortieth", "june 40"},
      {"nineteen eighty four", "1984"}, {"twenty twenty", "2020"}, {"two thousand", "2000"},
      {"twenty one", nullptr}, {"nineteen oh five", "1905"}, {"nineteen hundred", nullptr},
      {"two thousand and five", "2005"}, {"nineteen ninety", "1990"}, {"twelve thirty", "1230"},
      {"nineteen hundred and eighty four", "1984"}, {"march five nineteen ninety", "march 5 1990"},
  });
  // "o" fills the tens place: 19 x 100 + 5.
  EXPECT_EQ(en_year_words_to_number("nineteen o five"), 1905);
  EXPECT_EQ(en_year_words_to_number("twenty twenty one"), 2021);
  // Fits the pattern of "two thousand and five" but is not accepted as a year, nor is a plain
  // "fifty"; both remain cardinals.
  EXPECT_EQ(en_year_words_to_number("one thousand and one"), std::nullopt);
  EXPECT_EQ(en_year_words_to_number("fifty"), std::nullopt);
  EXPECT_EQ(en_month_name("may"), "may");
  // The lookup knows lower-case names only, so a word has to be lower-cased before it is passed
  // in.
  EXPECT_EQ(en_month_name("May"), std::nullopt);
}

TEST(ItnEnTelephone, Cases) {
  // Seven digits split 3-4 and ten split 3-3-4; after "plus", the first two digits are the country
  // code. "double" and "triple" repeat what follows and need something to repeat. Nine digits
  // after "ssn" split 3-2-4, with "is" added if it was not said. Letters join each other and
  // sometimes the number: "a b five" is "ab 5", "room twenty one b" is "room 21b". Scale words,
  // "and" and commas make it decline.
  check(itn_en_telephone, {
      {"five five five one two one two", "555-1212"}, {"nine one one", "911"},
      {"five five five one two", nullptr}, {"five double five one two three four", "555-1234"},
      {"triple nine", "999"}, {"double five", nullptr}, {"one eight hundred five five five", nullptr},
      {"plus four four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
      {"plus ninety one nine eight seven six five four three two one zero", "+91 987-654-3210"},
      {"plus one two three four five six seven", "+12 345-67"}, {"one two dot three four dot five", "12.34.5"},
      {"twenty five dot one", "25.1"}, {"alpha dot beta", nullptr},
      {"ssn is one two three four five six seven eight nine", "ssn is 123-45-6789"},
      {"my SSN one two three four five six seven eight nine", "my SSN is 123-45-6789"},
      {"ssn one two three", nullptr}, {"v o d thirty eighty", "VOD 3080"}, {"u s b three", "USB 3"},
      {"one two three a b c", "123abc"}, {"flight b a two one five", "flight ba 215"}, {"three, four", nullptr},
      {"three point four", nullptr}, {"one eight zero zero five five five one two three four", "1 800-555-1234"},
      {"five five five one two three four five six seven", "555-123-4567"},
      {"one two three four five six seven eight nine zero one two", "123 4567 8 9012"},
      {"double twenty one two three four five", "202-012345"},
      {"twelve and three quarters", nullptr}, {"five five five and one two one two", nullptr}, {"hello world", nullptr},
      // Running text is no telephone number: its words would be lost or glued.
      {"at five thirty", nullptr}, {"my number is five five five one two three four", nullptr},
      {"i have two cats", nullptr}, {"twenty twenty four was a good year", nullptr},
      {"a hundred and five", nullptr}, {"one and a half", nullptr}, {"a b five", "ab 5"},
      {"room twenty one b", "room 21b"}, {"the meeting is at three thirty p m", nullptr},
      {"leaves at seven forty five a m from gate twelve", nullptr}, {"gate b forty two", "gate b 42"},
  });
  // "double" repeats the written digits of the next word, not its value: 20 becomes "2020", not
  // 40.
  EXPECT_EQ(en_phone_words_to_digits("double twenty"), "2020");
  EXPECT_EQ(en_phone_words_to_digits("twenty one"), "21");
  EXPECT_EQ(en_phone_words_to_digits("hello"), std::nullopt);
  // Indian scales such as lakh count as well. A phone number has no scales, so their presence
  // marks an ordinary number.
  EXPECT_TRUE(en_has_scale_word("one lakh"));
  EXPECT_TRUE(en_is_tech_acronym("hdmi"));
}

TEST(ItnEnElectronic, Cases) {
  // Words before "at" are glued into one name, but words after the address are kept with their
  // spaces. "at" makes an address only if a "dot" follows in the domain, so "alpha at home"
  // declines. Spelled letters are joined, "c o m" to "com", digit words become digits, and
  // capitals are kept.
  check(itn_en_electronic, {
      {"alpha dot beta at gamma dot delta", "alpha.beta@gamma.delta"},
      {"Alpha Dot Beta at Gamma dot delta", "Alpha.Beta@Gamma.delta"},
      {"alpha one two three at gamma dot delta", "alpha123@gamma.delta"},
      {"alpha underscore beta at gamma dot delta", "alpha_beta@gamma.delta"},
      {"alpha beta at gamma dot delta", "alphabeta@gamma.delta"},
      {"alpha at gamma dot delta is mine", "alpha@gamma.delta is mine"}, {"alpha at home", nullptr},
      {"write to alpha at gamma dot delta", nullptr},
      {"h t t p s colon slash slash w w w dot gamma dot delta", "https://www.gamma.delta"},
      {"http colon slash slash gamma dot delta slash docs", "http://gamma.delta/docs"},
      {"w w w dot gamma dot delta", "www.gamma.delta"}, {"gamma dot delta", "gamma.delta"},
      {"x ray dot delta", "xray.delta"}, {"hello world", nullptr}, {"x dot y is here", "x.y is here"},
      {"gamma dot delta dot c o m", "gamma.delta.com"}, {"alpha dot com", "alpha.com"},
  });
  // Conversion ends where the address does: the words behind it, including a number already in
  // figures, keep their spaces.
  EXPECT_EQ(en_address_words_to_text("gamma dot delta 42 more"), "gamma.delta 42 more");
  // The span tagger's form: the address runs from the span's first word to
  // its last, with no spoken head or tail.
  check(itn_en_electronic_span, {
      {"alpha at gamma dot delta", "alpha@gamma.delta"},
      {"alpha dot beta at gamma dot delta", "alpha.beta@gamma.delta"},
      {"j o h n at example dot com", "j0hn@example.com"},
      {"alpha one two three at gamma dot delta", "alpha123@gamma.delta"},
      {"alpha 2 at gamma dot delta", "alpha2@gamma.delta"}, {"w w w dot example dot com", "www.example.com"},
      {"x ray dot delta", "xray.delta"},
      {"h t t p s colon slash slash example dot com slash docs", "https://example.com/docs"},
      {"alpha at gamma dot delta for twenty dollars", nullptr}, {"alpha at gamma dot delta is mine", nullptr},
      {"email john at example dot com", nullptr}, {"alpha beta at gamma dot delta", nullptr},
      {"visit w w w dot example dot com", nullptr}, {"w w w dot example dot com today", nullptr},
      {"visit example dot com", nullptr}, {"example dot com please", nullptr}, {"a ray dot delta", nullptr},
  });
  // With nothing to convert, the text comes back as it was, and so does empty text. The function
  // has no way to decline, so callers must judge the result themselves.
  EXPECT_EQ(en_address_words_to_text("the end"), "the end");
  EXPECT_EQ(en_address_words_to_text(""), "");
}

TEST(ItnEnWhitelist, Cases) {
  // Capitals carry over: "Doctor" gives "Dr." and "doctor" gives "dr.". A match must begin at a
  // word start but may end inside the word, so "doctors" becomes "dr.s" while "dismisses" is
  // untouched. Ordinary phrases are found anywhere in the text, but the spelled "v o d" is refused
  // inside "an v o d card". Words after a product name are kept, as in "LGA 1150 socket".
  check(itn_en_whitelist, {
      {"for example", "e.g."}, {"For example", "E.g."}, {"as for example said", "as e.g. said"},
      {"Doctor visits and doctor notes", "Dr. visits and doctor notes"}, {"doctors", "dr.s"},
      {"dismisses", nullptr}, {"s and p five hundred index", "S&P 500 index"}, {"seven eleven", "7-eleven"},
      {"v o d", "VOD"}, {"an v o d card", nullptr}, {"c u d n n", "cuDNN"}, {"cat five e", "CAT5e"},
      {"p c i e x eight", "PCIe x8"}, {"l g a eleven fifty socket", "LGA 1150 socket"},
      {"Mister Smith and misses Smith", "Mr. Smith and mrs. Smith"}, {"saint louis", "st. louis"},
      {"hello", nullptr},
  });
  // The phrase has to fill the span, so that surrounding words stay free for other readings:
  // "twenty patients" must not vanish into a span of rank 100.
  check(itn_en_whitelist_span, {
      {"doctor", "dr."}, {"Doctor", "Dr."}, {"doctors", "dr.s"}, {"for example", "e.g."},
      {"the doctor saw twenty patients", nullptr}, {"doctor saw", nullptr}, {"as for example said", nullptr},
      {"v o d", "VOD"}, {"s and p five hundred", "S&P 500"},
  });
}

TEST(ItnEnPunctuation, Cases) {
  // The complete name is required, in any letter case and with outer spaces ignored. Part of a
  // name or a mark that is already written declines.
  check(itn_en_punctuation, {
      {"question mark", "?"}, {"Question Mark", "?"}, {"back slash", "\\"}, {"ellipsis", "..."},
      {"exclamation point", "!"}, {"double quote", "\""}, {"pipe", "|"}, {" comma ", ","},
      {"question", nullptr}, {"?", nullptr},
  });
}

TEST(ItnEnWord, Cases) {
  // Letters are glued to a single number word, so "b twelve" reads and "b twenty one" does not. A
  // final mark is split off and set after a space, but only behind a number: "hello!" declines.
  // This is the grammar whose "21 ?" appears in the one-expression chain.
  check(itn_en_word, {
      {"b twelve", "b12"}, {"A B five", "AB5"}, {"b twenty one", nullptr}, {"twenty one?", "21 ?"},
      {"?", nullptr}, {"five.", "5 ."}, {"hello!", nullptr}, {"b hello", nullptr},
      // "a" and "i" before a scale word are words, not letters.
      {"a hundred", nullptr}, {"a thousand", nullptr}, {"I million", nullptr}, {"a five", "a5"},
  });
}

}  // namespace
}  // namespace textnorm::itn::en
