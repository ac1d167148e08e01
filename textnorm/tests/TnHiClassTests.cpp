// The Hindi written-to-spoken classes, one case table per class.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "textnorm/src/tn/hi/mod.h"

namespace textnorm::tn::hi {
namespace {

using grammar = std::optional<std::string> (*)(std::string_view);

// One row for check: a token and either its exact reading or a null pointer.
struct cls_case {
  const char* token;
  const char* spoken;  // nullptr: the class declines
};

// Calls a single class with no chain around it, so a token that another class would read must
// still be declined here if this class does not own it. Both outcomes are checked: an unexpected
// reading fails as surely as a missing one.
void check(grammar g, const std::vector<cls_case>& cases) {
  for (const auto& c : cases) {
    const auto r = g(c.token);
    if (c.spoken == nullptr) {
      EXPECT_FALSE(r.has_value()) << "'" << c.token << "' gave '" << r.value_or("") << "'";
    } else {
      // This must be an ASSERT because the next line dereferences r. On failure it returns from
      // check, which skips the remaining rows of that table; the EXPECT lines let the loop go on.
      ASSERT_TRUE(r.has_value()) << "'" << c.token << "' declined";
      EXPECT_EQ(*r, c.spoken) << "'" << c.token << "'";
    }
  }
}

// After the hundreds the scales rise in steps of a hundred: hazaar, lakh, crore, arab, kharab. So
// 1234567 splits as 12 lakh, 34 hazaar, 5 sau and 67. Kharab is the top scale, and whatever lies
// above it becomes a larger multiplier of kharab.
TEST(TnHiNumberWords, IndianScalesAndTheirMultipliers) {
  // A multiplier over 99 is spoken in pairs of digits joined by "sau", with no hazaar:
  // 123400000000000 is 1234 kharab, read as 12 sau 34. For the largest int64 the multiplier is
  // 92233720, read 92 sau 23 sau 37 sau 20, and the rest is 36 arab, 85 crore, 47 lakh, 75 hazaar
  // and 807.
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "shunya"},
      {7, "saat"},
      {60, "saath"},
      {99, "ninyaanbe"},
      {100, "ek sau"},
      {105, "ek sau paanch"},
      {1000, "ek hazaar"},
      {1234, "ek hazaar do sau chautees"},
      {100000, "ek lakh"},
      {100005, "ek lakh paanch"},
      {1234567, "baarah lakh chautees hazaar paanch sau sarsath"},
      {10000000, "ek crore"},
      {1000000000, "ek arab"},
      {100000000000, "ek kharab"},
      {123400000000000, "baarah sau chautees kharab"},
      {-42, "rhin bayaalees"},
      {std::numeric_limits<std::int64_t>::max(),
       "baanbe sau teis sau saintees sau bees kharab chhattees arab pachaasi crore saintaalees lakh pachahattar "
       "hazaar aath sau saat"},
  };
  for (const auto& [n, words] : cases) EXPECT_EQ(hi_number_to_words(n), words) << n;
  // An odd number of digits leaves a single digit in front: 184467440 is paired from the right as
  // 1, 84, 46, 74, 40.
  EXPECT_EQ(hi_multiplier_to_words(184467440), "ek sau chauraasi sau chhiyaalees sau chauhattar sau chaalis");
  // The unsigned builder gives an empty string for zero, while hi_number_to_words gives "shunya".
  // A caller that can pass zero has to supply the word itself.
  EXPECT_EQ(hi_unsigned_to_words(0), "");
}

// Commas between digits are dropped without checking group sizes, so "1,5" is fifteen here
// although the measure class reads "1,5 km" as one point five. A comma with no digit after it, a
// space inside the number, a plus sign or a Devanagari digit makes the class decline. The limit is
// INT64_MAX, so 9223372036854775808 is declined, and "-0" keeps its sign word.
TEST(TnHiClass, Cardinal) {
  check(tn_hi_cardinal, {{"1,00,000", "ek lakh"},
                         {"100,000", "ek lakh"},
                         {"12,34,56,789", "baarah crore chautees lakh chhappan hazaar saat sau navaasi"},
                         {"1,5", "pandrah"},
                         {"-0", "rhin shunya"},
                         {"9223372036854775808", nullptr},
                         // A point is never dropped.
                         {"1,234.5", nullptr},
                         {"5 00", nullptr},
                         {"5,", nullptr},
                         {"+5", nullptr},
                         {"५", nullptr},
                         {"-", nullptr}});
}

// The suffix is not matched against the number: "1th" and "1veen" give the same word as "1st". The
// first four numbers have words of their own, and the later ones shown join "vaan" to the last
// word of the cardinal, so 100 becomes "ek sauvaan". Zero, a sign, a comma, an uppercase suffix
// and a suffix without a number are all declined.
TEST(TnHiClass, Ordinal) {
  check(tn_hi_ordinal, {{"1st", "pehla"},
                        {"2nd", "doosra"},
                        {"3rd", "teesra"},
                        {"4th", "chautha"},
                        {"10th", "dasvaan"},
                        {"11th", "gyaarahvaan"},
                        {"21st", "ikkeesvaan"},
                        {"100th", "ek sauvaan"},
                        {"5vaan", "paanchvaan"},
                        {"1veen", "pehla"},
                        {"1th", "pehla"},
                        {"0th", nullptr},
                        {"th", nullptr},
                        {"vaan", nullptr},
                        {"1ST", nullptr},
                        {"1,000th", nullptr},
                        {"-1st", nullptr}});
}

// Digits after the point are spoken one at a time, so 2.75 ends in "saat paanch" and the zero in
// 0.05 is heard. An empty integer part is read as "shunya", but an empty fraction is declined. A
// scale word may follow with or without a space, in lowercase. Commas must form proper groups
// here: "12,3.5" is declined, where the cardinal class would simply drop a comma.
TEST(TnHiClass, Decimal) {
  check(tn_hi_decimal, {{"1.5", "ek dashmlav paanch"},
                        {"0.05", "shunya dashmlav shunya paanch"},
                        {".5", "shunya dashmlav paanch"},
                        {"-2.75", "rhin do dashmlav saat paanch"},
                        {"2.5crore", "do dashmlav paanch crore"},
                        {"3.2 hazaar", "teen dashmlav do hazaar"},
                        {"1.5 lakh", "ek dashmlav paanch lakh"},
                        // The integer part may be grouped; the point is kept.
                        {"1,234.5", "ek hazaar do sau chautees dashmlav paanch"},
                        {"1,00,000.5", "ek lakh dashmlav paanch"},
                        {"5.", nullptr},
                        {"1.2.3", nullptr},
                        {"lakh", nullptr},
                        {"1.5 Lakh", nullptr},
                        {"12,3.5", nullptr}});
}

// The fraction becomes a two-digit count of the smaller unit: "5.5" is padded to 50 paise, and
// "5.567" is cut to 56, not rounded. A zero whole part is left out when there are paise, yet "₹0"
// still says "shunya rupaye". One takes the singular in each unit, as in "ek rupaya aur ek paisa".
// With a scale word the fraction is read as a decimal instead, and the currency stays plural even
// for "₹1 lakh".
TEST(TnHiClass, Money) {
  // The currency may stand before or after a plain amount, but codes are matched with their case
  // and not every code is known: "500 INR" is read, "5 inr" and "5 USD" are not. A sign on either
  // side of the symbol declines the token, and so does a symbol placed after a scale word. "₹5."
  // is accepted, although the decimal class declines "5.".
  check(tn_hi_money, {{"₹1", "ek rupaya"},
                      {"₹5", "paanch rupaye"},
                      {"₹1.01", "ek rupaya aur ek paisa"},
                      {"₹2.50", "do rupaye aur pachaas paise"},
                      {"₹5.5", "paanch rupaye aur pachaas paise"},
                      {"₹5.567", "paanch rupaye aur chhappan paise"},
                      {"₹0.50", "pachaas paise"},
                      {"₹0", "shunya rupaye"},
                      {"₹1,234.50", "ek hazaar do sau chautees rupaye aur pachaas paise"},
                      {"Rs. 1,000", "ek hazaar rupaye"},
                      {"Rs1000", "ek hazaar rupaye"},
                      {"Rs 1,00,000", "ek lakh rupaye"},
                      {"500 INR", "paanch sau rupaye"},
                      {"500₹", "paanch sau rupaye"},
                      {"10 EUR", "das euro"},
                      {"10€", "das euro"},
                      {"$0.99", "ninyaanbe cents"},
                      {"$2.01", "do dollar aur ek cent"},
                      {"£3.20", "teen pound aur bees pence"},
                      {"£1.01", "ek pound aur ek penny"},
                      {"¥100", "ek sau yen"},
                      {"₹5.", "paanch rupaye"},
                      {"₹5 lakh", "paanch lakh rupaye"},
                      {"₹1 lakh", "ek lakh rupaye"},
                      {"₹1,50 lakh", "ek sau pachaas lakh rupaye"},
                      {"₹2.5 crore", "do dashmlav paanch crore rupaye"},
                      {"$3 hazaar", "teen hazaar dollar"},
                      {"₹.5 lakh", nullptr},
                      {"₹", nullptr},
                      {"$", nullptr},
                      {"Rs", nullptr},
                      {"₹abc", nullptr},
                      {"5 USD", nullptr},
                      {"5 inr", nullptr},
                      {"-₹5", nullptr},
                      {"₹-5", nullptr},
                      {"5 lakh ₹", nullptr}});
}

// When two kinds of mark appear, the last is the decimal mark, so "1.000,5 km" is 1000.5. Spaces
// may group too, as in "1 000 km". The singular "ghanta" needs a value of exactly one, whatever
// its sign: "-1 h" keeps it and "1.5 h" does not. The space before a unit is usually optional, but
// "5m" without it is declined while "5km" is read.
TEST(TnHiClass, Measure) {
  check(tn_hi_measure, {{"5 km", "paanch kilometre"},
                        {"5km", "paanch kilometre"},
                        {"1 kg", "ek kilogram"},
                        {"100 km/h", "ek sau kilometre prati ghanta"},
                        {"1 h", "ek ghanta"},
                        {"2 hr", "do ghante"},
                        {"-1 h", "rhin ek ghanta"},
                        {"1.5 h", "ek dashmlav paanch ghante"},
                        {"25°C", "pachchees digri selsiyas"},
                        {"-5 °C", "rhin paanch digri selsiyas"},
                        {"50%", "pachaas pratishat"},
                        {"10 MHz", "das megahertz"},
                        {"5 min", "paanch minat"},
                        {"5 ml", "paanch millilitre"},
                        {"1 000 km", "ek hazaar kilometre"},
                        {"1,5 km", "ek dashmlav paanch kilometre"},
                        // The comma groups before three digits, and in 2-2-3 runs.
                        {"1,000 km", "ek hazaar kilometre"},
                        {"1,00,000 km", "ek lakh kilometre"},
                        {"1.000,5 km", "ek hazaar dashmlav paanch kilometre"},
                        {"5 m", "paanch metre"},
                        {"5m", nullptr},
                        {"5 L", "paanch litre"},
                        {"km", nullptr},
                        {"5 furlong", nullptr},
                        {"abc km", nullptr},
                        {"५ km", nullptr}});
}

// Numeric dates are day, month, year: "07-08-1990" is 7 August, and "12/25/2024" is declined
// because 25 is no month. The day is checked against fixed bounds and not against the month, so
// "31/02/2024" is read while day 0 and day 32 are declined. A point as separator or a leading year
// is declined as well.
TEST(TnHiClass, Date) {
  // A decade needs four digits with a non-zero first digit and a final zero before the "s". Month
  // names match in any case but must be whole, so "dec" is declined. A two-digit year is accepted
  // in numeric dates and after the comma of "december 25, 24", but neither without that comma nor
  // in the day-first worded form.
  check(tn_hi_date, {{"1990s", "ek hazaar nau sau nabbe ka dashak"},
                     {"2000s", "do hazaar ka dashak"},
                     {"1995s", nullptr},
                     {"0990s", nullptr},
                     {"990s", nullptr},
                     {"25 December 2024", "pachchees disambar do hazaar chaubees"},
                     {"25th december, 2024", "pachchees disambar do hazaar chaubees"},
                     {"1st january", "ek janvari"},
                     // A third word that is no year is not dropped.
                     {"25 december 24", nullptr},
                     {"25 december 2024 hai", nullptr},
                     {"25 dec 2024", nullptr},
                     {"32 december", nullptr},
                     {"December 25, 2024", "pachchees disambar do hazaar chaubees"},
                     {"december 25 2024", "pachchees disambar do hazaar chaubees"},
                     {"december 25, 24", "pachchees disambar chaubees"},
                     {"december 25, agle saal", nullptr},
                     {"may 5", "paanch mai"},
                     {"december 25th", "pachchees disambar"},
                     {"december", nullptr},
                     {"december 25 24", nullptr},
                     {"25/12/2024", "pachchees disambar do hazaar chaubees"},
                     {"1-1-2000", "ek janvari do hazaar"},
                     {"07-08-1990", "saat agast ek hazaar nau sau nabbe"},
                     {"31/02/2024", "ikattees farvari do hazaar chaubees"},
                     {"25/12/24", "pachchees disambar chaubees"},
                     {"2024-12-25", nullptr},
                     {"12/25/2024", nullptr},
                     {"0/1/2000", nullptr},
                     {"25/12", nullptr},
                     {"1-2-3-4", nullptr},
                     {"25.12.2024", nullptr}});
}

// Hours stop at 23 and minutes at 59 in both notations. Zero minutes are not spoken and the ending
// changes to "baje", so "10:00" is "das baje", whereas "10:30" uses "baj kar" and "minat". The
// worded form ignores case, and its minute word may be absent, but a number must follow "baj kar".
TEST(TnHiClass, Time) {
  check(tn_hi_time, {{"10:30", "das baj kar tees minat"},
                     {"10:00", "das baje"},
                     {"0:00", "shunya baje"},
                     {"07:05", "saat baj kar paanch minat"},
                     {"7:5", "saat baj kar paanch minat"},
                     {"10 : 30", "das baj kar tees minat"},
                     {"24:00", nullptr},
                     {"12:60", nullptr},
                     {"12:30:45", nullptr},
                     {"10:30 am", nullptr},
                     {"5 baje", "paanch baje"},
                     {"5baje", "paanch baje"},
                     {"5 Baj Kar 30 Minute", "paanch baj kar tees minat"},
                     {"5 baj kar 30 minat", "paanch baj kar tees minat"},
                     {"5 baj kar 30", "paanch baj kar tees minat"},
                     // Only a whole time is read.
                     {"5 baj kar 75", nullptr},
                     {"5 baje hum milenge", nullptr},
                     {"5 baj kar", nullptr},
                     {"25 baje", nullptr},
                     {"baje", nullptr}});
}

// Keys are matched whole, with their case and their point: "Smt." is known and "Smt" is not, while
// "Dr" is known both ways. Outer blanks are trimmed first, as "Mr. " shows.
TEST(TnHiClass, Whitelist) {
  check(tn_hi_whitelist, {{"Dr.", "daaktor"},
                          {"Dr", "daaktor"},
                          {"Smt.", "shreemati"},
                          {"Rs", "rupaye"},
                          {"Mr. ", "shri"},
                          {"Smt", nullptr},
                          {"DR.", nullptr}});
}

TEST(TnHiClass, Electronic) {
  check(tn_hi_electronic, {{"ab.cd@ef.in", "a b dot c d at e f dot i n"},
                           {"a+b@x.in", "a b at x dot i n"},
                           {"ab_1@cd.in", "a b underscore ek at c d dot i n"},
                           {"www.abc.in", "w w w dot a b c dot i n"},
                           {"HTTPS://Ab.IN/c-d", "h t t p s colon slash slash a b dot i n slash c dash d"},
                           {"http://x.in/", "h t t p colon slash slash x dot i n slash"},
                           {"http://", "h t t p colon slash slash"},
                           {"www.a..in", "w w w dot a dot  dot i n"},
                           {"@ab.in", nullptr},
                           {"ab@", nullptr},
                           {"ab @x.in", nullptr},
                           {"ab@x.in.", nullptr},
                           {"abc.in", nullptr},
                           {"ftp://abc.in", nullptr},
                           {"www.abc.in.", nullptr}});
}

// The class wants digit groups with separators: "9876543210" has none and is declined, leaving it
// to the cardinal class. Each separator becomes a comma in the speech, and brackets are silent. A
// point separates too, which is why "3.14159265" is read in groups, but a comma does not. Seven
// digits in "123-4567" are enough, while the six in "123-456" are not.
TEST(TnHiClass, Telephone) {
  check(tn_hi_telephone, {{"+91 98765 43210", "plus nau ek, nau aath saat chhah paanch, chaar teen do ek shunya"},
                          {"011-2345-6789", "shunya ek ek, do teen chaar paanch, chhah saat aath nau"},
                          {"(011) 2345 6789", "shunya ek ek, do teen chaar paanch, chhah saat aath nau"},
                          {"3.14159265", "teen, ek chaar ek paanch nau do chhah paanch"},
                          {"123-4567", "ek do teen, chaar paanch chhah saat"},
                          {"123-456", nullptr},
                          {"9876543210", nullptr},
                          {"98765 43210x", nullptr},
                          {"1,234,567", nullptr}});
}

}  // namespace
}  // namespace textnorm::tn::hi
