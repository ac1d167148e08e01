/*
 * Runs SayAsInterpreter::interpret over tables that pair an input text with the words expected for
 * it, with each test fixing one or two interpret-as values. Most tables go through expectReadings,
 * which makes one call per row and compares the whole string. Dates have their own loop because
 * the format changes from row to row. Many rows pin the fallback: text that cannot be read under
 * its key usually comes back as it was given, and the exceptions are rows of their own.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/TtsFrontEnd/SayAsInterpreter.h"

namespace dezerezizi {
namespace {

struct Reading {
  std::string text;
  std::string words;
};

// The format, when given, holds for the whole table, so rows that need different formats cannot
// share one call.
void expectReadings(std::string_view interpretAs, const std::vector<Reading>& readings,
                    std::optional<std::string_view> format = std::nullopt) {
  for (const auto& r : readings) {
    // EXPECT_EQ carries on after a mismatch, so one run reports every wrong row. The streamed key
    // and text are needed because the assertion itself would print only the expression r.text, not
    // which row failed.
    EXPECT_EQ(SayAsInterpreter::interpret(r.text, interpretAs, format), r.words)
        << interpretAs << " of '" << r.text << "'" << (format ? " as " + std::string(*format) : "");
  }
}

TEST(SayAsInterpreter, Cardinals) {
  // A sign and grouping commas are accepted, but a text that gives no integer is returned as is.
  // The row of twenty nines is one such case: it is beyond the range of a 64-bit integer, signed
  // or unsigned, and must not wrap or saturate.
  expectReadings("cardinal", {
                                 {"42", "forty-two"},
                                 {"1,234", "one thousand two hundred thirty-four"},
                                 {"-5", "minus five"},
                                 {"1.5", "fifteen"},  // the point is dropped
                                 {"1-2", "1-2"},      // no parse
                                 {"  7\t", "seven"},
                                 {"", ""},
                                 {"\u00b2", "\u00b2"},  // a number that never parses
                                 {"99999999999999999999", "99999999999999999999"},
                             });
  expectReadings("number", {{"1000000", "one million"}});
}

TEST(SayAsInterpreter, Ordinals) {
  // Only the last word takes the ordinal form: 101 is "one hundred first" and 45 is "forty-fifth".
  // The rows 111 to 113 repeat the teens behind a hundred, where an ending picked from the last
  // digit alone would give "first", "second" and "third".
  expectReadings("ordinal", {
                                {"1", "first"},         {"2", "second"},       {"3", "third"},
                                {"4", "fourth"},        {"5", "fifth"},        {"6", "sixth"},
                                {"7", "seventh"},       {"8", "eighth"},       {"9", "ninth"},
                                {"10", "tenth"},        {"11", "eleventh"},    {"12", "twelfth"},
                                {"13", "thirteenth"},   {"14", "fourteenth"},  {"15", "fifteenth"},
                                {"16", "sixteenth"},    {"17", "seventeenth"}, {"18", "eighteenth"},
                                {"19", "nineteenth"},   {"20", "twentieth"},
                                {"21", "twenty-first"}, {"22", "twenty-second"}, {"23", "twenty-third"},
                                {"30", "thirtieth"},    {"100", "one hundredth"}, {"101", "one hundred first"},
                                {"111", "one hundred eleventh"}, {"112", "one hundred twelfth"},
                                {"113", "one hundred thirteenth"}, {"0", "zeroth"},
                                {"45", "forty-fifth"},  {"1000", "one thousandth"},
                                {"the 3rd", "third"},   // only the number characters are read
                                {"", ""},               {"x", "x"},
                            });
}

TEST(SayAsInterpreter, Years) {
  // Four digits are read as two pairs, so 1984 splits into 19 and 84. A second pair below ten gets
  // "oh" (1905) and 00 gives "hundred" (1900, and also 3000). 2000 and 2005 are read as plain
  // numbers instead, while 2010 is back to pairs. 999 and 10000 do not have four digits and are
  // read as plain numbers too.
  expectReadings("year", {
                             {"1999", "nineteen ninety-nine"},
                             {"2000", "two thousand"},
                             {"2005", "two thousand five"},
                             {"2010", "twenty ten"},
                             {"1905", "nineteen oh five"},
                             {"1900", "nineteen hundred"},
                             {"3000", "thirty hundred"},
                             {"999", "nine hundred ninety-nine"},
                             {"1984", "nineteen eighty-four"},
                             {"2024", "twenty twenty-four"},
                             {"10000", "ten thousand"},
                             {" AD 1066 ", "ten sixty-six"},
                             {" no year ", " no year "},  // untrimmed when nothing is read
                         });
}

TEST(SayAsInterpreter, DigitsAndTelephone) {
  // Characters other than ASCII digits are dropped without a word, and leading zeros are all
  // spoken. With no digit left the answer is an empty string, not the input, unlike a cardinal
  // that fails to parse.
  expectReadings("digits", {{"2a7", "two seven"}, {"abc", ""}, {"007", "zero zero seven"}, {"\u0663", ""}});
  // Brackets, blanks, the hyphen and the plus sign leave no trace, not even a pause between the
  // groups.
  expectReadings("telephone", {{"(555) 123-4567", "five five five one two three four five six seven"},
                               {"+1 800", "one eight zero zero"}});
}

TEST(SayAsInterpreter, Dates) {
  struct DateCase {
    std::string text;
    // An empty optional passes no format at all, which is a different call from passing an unknown
    // one; the table has a row for each.
    std::optional<std::string> format;
    std::string words;
  };
  // The letters of the format say which number is which and also the order in which the parts are
  // spoken, so dmy gives the day before the month. A missing or unknown format reads like mdy. In
  // 1/2/3/4 the third number is the year 3, spoken "three", and the 4 is dropped. The row without
  // digits comes back trimmed, whereas the year table expects the blanks to stay.
  const std::vector<DateCase> cases = {
      {"12/25/2024", std::nullopt, "December twenty-fifth twenty twenty-four"},
      {"12/25/2024", "mdy", "December twenty-fifth twenty twenty-four"},
      {"25/12/2024", "dmy", "twenty-fifth December twenty twenty-four"},
      {"2024-12-25", "ymd", "twenty twenty-four December twenty-fifth"},
      {"2024-12-25", "YMD", "twenty twenty-four December twenty-fifth"},
      {"12/25/2024", "unknown", "December twenty-fifth twenty twenty-four"},
      {"13/01/2024", "mdy", "13/01/2024"},  // no thirteenth month
      {"12/25", "mdy", "12/25"},            // too few numbers
      {"12/25", "md", "December twenty-fifth"},
      {"25.12", "dm", "twenty-fifth December"},
      {"1999", "y", "nineteen ninety-nine"},
      {"7", "m", "July"},
      {"31", "d", "thirty-first"},
      {"1/2/3/4", "mdy", "January second three"},  // extra numbers ignored
      {" no digits ", std::nullopt, "no digits"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SayAsInterpreter::interpret(c.text, "date", c.format), c.words)
        << c.text << " " << c.format.value_or("(none)");
  }
}

TEST(SayAsInterpreter, ClockTimesAndDurations) {
  // Minutes of 00 become "o'clock", and minutes below ten get "oh". Seconds after a second colon
  // are not spoken, and hours and minutes are not range-checked, as 25:61 shows. The marks ' and "
  // switch to a duration, where a part equal to zero is left out; with both parts zero nothing
  // remains to say, so the input comes back.
  expectReadings("time", {
                             {"10:30", "ten thirty"},
                             {"9:05", "nine oh five"},
                             {"12:00", "twelve o'clock"},
                             {"10:30:15", "ten thirty"},
                             {"25:61", "twenty-five sixty-one"},
                             {"10:30 PM", "10:30 PM"},  // the minutes no longer parse
                             {"10 : 30", "ten thirty"},
                             {"10:", "10:"},
                             {"5'30\"", "five minutes thirty seconds"},
                             {"1'", "one minute"},
                             {"1\"", "one second"},
                             {"0'0\"", "0'0\""},
                             {"2'", "two minutes"},
                             {"noon", "noon"},
                         });
}

TEST(SayAsInterpreter, Fractions) {
  // The denominators 2 and 4 have their own words; the others in the table use the ordinal, with a
  // plural s once the numerator is above one: 5/8 is "five eighths". A blank or a plus sign before
  // the numerator splits off a whole number, but blanks around the slash do not, so " 1 / 2 " is
  // still "one half".
  expectReadings("fraction", {
                                 {"1/2", "one half"},
                                 {"3/2", "three halves"},
                                 {"1/4", "one quarter"},
                                 {"3/4", "three quarters"},
                                 {"2/3", "two thirds"},
                                 {"1/3", "one third"},
                                 {"5/8", "five eighths"},
                                 {"2 1/2", "two and one half"},
                                 {"2+3/4", "two and three quarters"},
                                 {"1/0", "1/0"},
                                 {"7", "7"},
                                 {" 1 / 2 ", "one half"},
                             });
}

TEST(SayAsInterpreter, CharactersAreGraphemeClustersJoinedBySpaces) {
  // A blank is a character like the others: "a b" is three clusters, and joining them with spaces
  // leaves three spaces between the letters. The e with its combining accent stays one cluster and
  // is not torn apart.
  expectReadings("characters", {{"abc", "a b c"}, {"a b", "a   b"}, {"", ""}, {"e\u0301x", "e\u0301 x"}});
  expectReadings("spell-out", {{"US", "U S"}});
}

TEST(SayAsInterpreter, InterpretAsValuesAreLowerCasedAndTrimmed) {
  EXPECT_EQ(SayAsInterpreter::interpret("42", "  CARDINAL \t"), "forty-two");
  EXPECT_EQ(SayAsInterpreter::interpret("3", " Ordinal"), "third");
  // Only the key is trimmed. Under an unknown or empty key the text itself keeps its outer blanks.
  EXPECT_EQ(SayAsInterpreter::interpret("  42  ", "unknown"), "  42  ");
  EXPECT_EQ(SayAsInterpreter::interpret(" x ", ""), " x ");
  // A line break is no whitespace here: the key stays unknown.
  EXPECT_EQ(SayAsInterpreter::interpret("42", "cardinal\n"), "42");
}

}  // namespace
}  // namespace dezerezizi
