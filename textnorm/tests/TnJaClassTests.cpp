// The Japanese written-to-spoken classes, one case table per class.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "textnorm/src/tn/ja/mod.h"

namespace textnorm::tn::ja {
namespace {

using grammar = std::optional<std::string> (*)(std::string_view);

// One row of a case table. Both pointers refer to string literals, so a row owns nothing and can
// be copied freely.
struct cls_case {
  // Must not be null: the call through the grammar pointer turns it into a string_view, which
  // scans for the terminating zero.
  const char* token;
  const char* spoken;  // nullptr: the class declines
};

// Runs one class directly on each token, with no chain in between, so a nullptr row says that this
// class declines, not that the library leaves the token unread. The function has to return void
// because ASSERT_TRUE leaves it with a plain return.
void check(grammar g, const std::vector<cls_case>& cases) {
  for (const auto& c : cases) {
    const auto r = g(c.token);
    // The null check comes first because comparing a std::string with a null pointer further down
    // would be undefined.
    if (c.spoken == nullptr) {
      EXPECT_FALSE(r.has_value()) << "'" << c.token << "' gave '" << r.value_or("") << "'";
    } else {
      // Fatal, since the next line dereferences the optional. An unexpected decline therefore ends
      // this table at once, while a wrong reading is reported and the loop goes on.
      ASSERT_TRUE(r.has_value()) << "'" << c.token << "' declined";
      EXPECT_EQ(*r, c.spoken) << "'" << c.token << "'";
    }
  }
}

// Calls the word helpers with plain numbers, so a failure here points at the readings and not at
// the parsing done by the date and time classes.
TEST(TnJaWords, DaysHoursAndMinutesKeepTheirIrregularReadings) {
  // Days 1 to 10 and 20 have words of their own. Days ending in 4 keep yokka after the tens, as in
  // 24, "ni juu yokka", while 11, 17, 25 and 31 take the plain number and nichi.
  const std::vector<std::pair<std::uint32_t, const char*>> days = {{1, "tsuitachi"},
                                                                   {2, "futsuka"},
                                                                   {3, "mikka"},
                                                                   {4, "yokka"},
                                                                   {5, "itsuka"},
                                                                   {6, "muika"},
                                                                   {7, "nanoka"},
                                                                   {8, "youka"},
                                                                   {9, "kokonoka"},
                                                                   {10, "tooka"},
                                                                   {11, "juu ichi nichi"},
                                                                   {14, "juu yokka"},
                                                                   {17, "juu nana nichi"},
                                                                   {20, "hatsuka"},
                                                                   {24, "ni juu yokka"},
                                                                   {25, "ni juu go nichi"},
                                                                   {31, "san juu ichi nichi"}};
  for (const auto& [d, w] : days) EXPECT_EQ(ja_day_words(d), w) << d;
  // Months use the ordinary number word: 4 is yon before gatsu, but yo before ji in the hour table
  // below.
  EXPECT_EQ(ja_month_words(4), "yon gatsu");
  EXPECT_EQ(ja_month_words(12), "juu ni gatsu");
  // The last spoken digit picks the minute's ending: 1 ippun, 3 sanpun, 4 yonpun, 6 roppun, 8
  // happun, full tens juppun, and 2, 5 and 9 plain fun. So 44 is "yon juu yonpun" and 20 is "ni
  // juppun". Hours ending in 4, 7 and 9 use yo, shichi and ku, also after juu, and a zero minute
  // is not spoken.
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, const char*>> times = {
      {10, 30, "juu ji san juppun"},
      {10, 0, "juu ji"},
      {0, 5, "zero ji go fun"},
      {4, 1, "yo ji ippun"},
      {7, 3, "shichi ji sanpun"},
      {9, 6, "ku ji roppun"},
      {14, 10, "juu yo ji juppun"},
      {17, 20, "juu shichi ji ni juppun"},
      {19, 44, "juu ku ji yon juu yonpun"},
      {23, 59, "ni juu san ji go juu kyuu fun"},
      {12, 8, "juu ni ji happun"},
      {1, 11, "ichi ji juu ippun"},
      {1, 12, "ichi ji juu ni fun"},
      {1, 19, "ichi ji juu kyuu fun"},
      {1, 23, "ichi ji ni juu sanpun"},
      {1, 50, "ichi ji go juppun"}};
  for (const auto& [h, m, w] : times) EXPECT_EQ(ja_time_words(h, m), w) << h << ":" << m;
}

TEST(TnJaClass, Cardinal) {
  // The sign is read from the text and not from the value, so "-0" keeps its mainasu. Digits group
  // by ten thousands: 1,234,567 is 123 man and 4567. The value must fit a signed 64-bit integer;
  // 9223372036854775808 is one past the largest, so the class declines instead of wrapping.
  check(tn_ja_cardinal, {{"1,234", "sen ni hyaku san juu yon"},
                         {"-12", "mainasu juu ni"},
                         {"0", "zero"},
                         {"-0", "mainasu zero"},
                         {"007", "nana"},
                         {"1,234,567", "hyaku ni juu san man yon sen go hyaku roku juu nana"},
                         {"9223372036854775808", nullptr},
                         // A point is never dropped.
                         {"1,234.5", nullptr},
                         {"+5", nullptr},
                         {"-", nullptr},
                         {"12 34", nullptr}});
}

TEST(TnJaClass, Ordinal) {
  // The English suffix is matched in lower case only and need not agree with the number, so "3th"
  // and "3st" read like "3rd". Zero has no ordinal in either form, and a space after the prefix
  // makes the class decline.
  check(tn_ja_ordinal, {{"第3", "dai san"},
                        {"3rd", "dai san"},
                        {"3th", "dai san"},
                        {"3st", "dai san"},
                        {"第 3", nullptr},
                        {"第0", nullptr},
                        {"0th", nullptr},
                        {"3RD", nullptr},
                        {"第", nullptr}});
}

TEST(TnJaClass, Decimal) {
  // The comma has two roles: in "2,5" it is the decimal point, while "1,234" is a grouped integer
  // and so not a decimal at all. Fraction digits are read one by one with trailing zeros kept,
  // 12.50 giving "go zero", and a missing integer part is spoken as zero. The scale words man and
  // oku need a number with a point before them, so "15man" declines.
  check(tn_ja_decimal, {{"3.14", "san ten ichi yon"},
                        {"2,5", "ni ten go"},
                        {".5", "zero ten go"},
                        {"-0.5", "mainasu zero ten go"},
                        {"-.5", "mainasu zero ten go"},
                        {"12.50", "juu ni ten go zero"},
                        {"1.5man", "ichi ten go man"},
                        {"1.5 man", "ichi ten go man"},
                        {"2.5oku", "ni ten go oku"},
                        // A comma before three digits groups.
                        {"1,234.5", "sen ni hyaku san juu yon ten go"},
                        {"1,234", nullptr},
                        {"1,234,567", nullptr},
                        {"5.", nullptr},
                        {"man", nullptr},
                        {"oku", nullptr},
                        {"15man", nullptr},
                        {"1.2.3", nullptr}});
}

// An amount is split into a main and a minor unit. Yen has no minor unit here, so ¥1.5 speaks only
// its whole part.
TEST(TnJaClass, Money) {
  // The minor unit is made from exactly two digits: one digit is padded, $1.5 giving 50 sento, and
  // further digits are cut without rounding, $1.999 giving 99. A zero main unit is left out when
  // cents follow, but $0.00 still says "zero doru". Before man or oku the fraction is read as a
  // decimal instead, so $1.5man is "ichi ten go man doru" with no sento.
  check(tn_ja_money, {{"¥1000", "sen en"},
                      {"1000円", "sen en"},
                      {"¥0", "zero en"},
                      {"¥1.5", "ichi en"},
                      {"1,000円", "sen en"},
                      {"x5円", nullptr},
                      {"$5", "go doru"},
                      {"$5.50", "go doru go juu sento"},
                      {"$1.5", "ichi doru go juu sento"},
                      {"$1.05", "ichi doru go sento"},
                      {"$0.99", "kyuu juu kyuu sento"},
                      {"$0.00", "zero doru"},
                      {"$1.999", "ichi doru kyuu juu kyuu sento"},
                      {"$1,000", "sen doru"},
                      {"$1,000.50", "sen doru go juu sento"},
                      {"€2,50", "ni yuuro go juu sento"},
                      {"£3.20", "san pondo ni juu pensu"},
                      {"$1.-5", nullptr},
                      {"$1.2.3", nullptr},
                      {"$", nullptr},
                      {"5$", nullptr},
                      {"$5man", "go man doru"},
                      {"$1.5man", "ichi ten go man doru"},
                      {"¥3oku", "san oku en"},
                      {"$.5man", nullptr},
                      {"$1.2.3man", nullptr}});
}

TEST(TnJaClass, Measure) {
  // The unit m is read only after a space, while km, kg and GB may touch the number. A comma
  // follows the decimal class's rule: "1,5 kg" is one and a half, "1,000 km" is a thousand. The
  // unit is spoken after the number, percent included, and a unit with no number before it
  // declines.
  check(tn_ja_measure, {{"5km", "go kiromeetoru"},
                        {"5 m", "go meetoru"},
                        {"5m", nullptr},
                        {"1.5kg", "ichi ten go kiroguramu"},
                        {"1,5 kg", "ichi ten go kiroguramu"},
                        {"1,000 km", "sen kiromeetoru"},
                        {"-5 °C", "mainasu go do"},
                        {"50%", "go juu paasento"},
                        {"12.5%", "juu ni ten go paasento"},
                        {"100 km/h", "hyaku kiromeetoru mai ji"},
                        {"2GB", "ni gigabaito"},
                        {"km", nullptr},
                        {"abc km", nullptr}});
}

TEST(TnJaClass, Whitelist) {
  // Tokens match exactly, case included, so "dr." declines although "Dr." is read.
  check(tn_ja_whitelist,
        {{"Dr.", "dokutaa"}, {"Inc.", "kabushiki gaisha"}, {"etc.", "nado"}, {"vs", "tai"}, {"dr.", nullptr}});
}

// Years are read as whole numbers, 2024 being "ni sen ni juu yon", and the output order is year,
// month, day whatever the written order.
TEST(TnJaClass, Date) {
  // A decade has to end in zero, so "1995s" declines. Month names match in either case, and the
  // year after them is optional. The closing day mark may be missing, as in the row for April 14.
  // All-number dates need three fields with the year first, so "25/12/2024" and "2024/12" decline.
  check(tn_ja_date, {{"1990s", "sen kyuu hyaku kyuu juu nen dai"},
                     {"2000s", "ni sen nen dai"},
                     {"1995s", nullptr},
                     {"2024年12月25日", "ni sen ni juu yon nen juu ni gatsu ni juu go nichi"},
                     {"2024年1月1日", "ni sen ni juu yon nen ichi gatsu tsuitachi"},
                     {"2024年4月14", "ni sen ni juu yon nen yon gatsu juu yokka"},
                     // Text after the day's mark is not dropped: the class declines.
                     {"2024年12月25日(水)", nullptr},
                     {"2024年13月1日", nullptr},
                     {"2024年1月32日", nullptr},
                     {"年1月1日", nullptr},
                     {"December 25, 2024", "ni sen ni juu yon nen juu ni gatsu ni juu go nichi"},
                     {"december 25 2024", "ni sen ni juu yon nen juu ni gatsu ni juu go nichi"},
                     {"may 5", "go gatsu itsuka"},
                     {"July 7th", "nana gatsu nanoka"},
                     {"december 25th", "juu ni gatsu ni juu go nichi"},
                     {"december 25, next", nullptr},
                     {"december", nullptr},
                     {"2024/12/25", "ni sen ni juu yon nen juu ni gatsu ni juu go nichi"},
                     {"2024-12-25", "ni sen ni juu yon nen juu ni gatsu ni juu go nichi"},
                     {"2024-02-20", "ni sen ni juu yon nen ni gatsu hatsuka"},
                     {"25/12/2024", nullptr},
                     {"2024/12", nullptr},
                     {"2024/13/01", nullptr},
                     {"1-2-3-4", nullptr}});
}

TEST(TnJaClass, Time) {
  // Hours run from 0 to 23 and minutes from 0 to 59, and the colon form takes exactly two fields.
  // With the hour mark, the minute mark may be missing, as in "8時 5", or stand without digits, as
  // in "8時分", which reads as the hour alone. Anything after the minute mark makes the class
  // decline.
  check(tn_ja_time, {{"10:30", "juu ji san juppun"},
                     {"10:00", "juu ji"},
                     {"0:05", "zero ji go fun"},
                     {"19:44", "juu ku ji yon juu yonpun"},
                     {"24:00", nullptr},
                     {"12:60", nullptr},
                     {"12:30:45", nullptr},
                     {"10:30 pm", nullptr},
                     {"10時30分", "juu ji san juppun"},
                     {"8時", "hachi ji"},
                     {"8時分", "hachi ji"},
                     {"8時 5", "hachi ji go fun"},
                     {"10時30分頃", nullptr},
                     {"24時", nullptr},
                     {"時30分", nullptr},
                     {"10時半", nullptr}});
}

TEST(TnJaClass, Electronic) {
  check(tn_ja_electronic, {{"ab.cd@ef.jp", "a b dotto c d atto e f dotto j p"},
                           {"ab_1@cd.jp", "a b anda baa ichi atto c d dotto j p"},
                           {"www.abc.jp", "w w w dotto a b c dotto j p"},
                           {"HTTPS://Ab.JP/c-d", "h t t p s koron surasshu surasshu a b dotto j p surasshu c haifen d"},
                           {"http://x.jp/~y", "h t t p koron surasshu surasshu x dotto j p surasshu chiruda y"},
                           {"http://", "h t t p koron surasshu surasshu"},
                           // A final period is the sentence's, not the address's.
                           {"www.x.jp.", nullptr},
                           {"@ab.jp", nullptr},
                           {"ab@", nullptr},
                           {"a b@c.jp", nullptr},
                           {"abc.jp", nullptr},
                           {"ftp://abc.jp", nullptr},
                           {"www", nullptr}});
}

TEST(TnJaClass, Telephone) {
  // Digits are spoken singly, and each written group ends in a comma, which keeps the grouping
  // audible. Seven digits are enough and six are not, and at least one separator is required, so
  // "0312345678" declines. A comma is no separator here, which leaves grouped numbers such as
  // 1,234,567 to the cardinal class.
  check(tn_ja_telephone, {{"+81 3-1234-5678", "purasu hachi ichi, san, ichi ni san yon, go roku nana hachi"},
                          {"03-1234-5678", "zero san, ichi ni san yon, go roku nana hachi"},
                          {"(03) 1234 5678", "zero san, ichi ni san yon, go roku nana hachi"},
                          {"123-4567", "ichi ni san, yon go roku nana"},
                          {"0312345678", nullptr},
                          {"123-456", nullptr},
                          {"03-1234-567x", nullptr},
                          {"03,1234,5678", nullptr}});
}

}  // namespace
}  // namespace textnorm::tn::ja
