// The Chinese written-to-spoken classes, one case table per class.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "textnorm/src/tn/zh/mod.h"

namespace textnorm::tn::zh {
namespace {

using grammar = std::optional<std::string> (*)(std::string_view);

// One row: the text handed to a class and the reading wanted. The literals outlive the tables, so
// plain pointers are enough.
struct cls_case {
  // Never null, since it is converted to a string_view; an empty literal is allowed and is used to
  // test empty input.
  const char* token;
  const char* spoken;  // nullptr: the class declines
};

// Feeds each token straight to the given class, so the expectations hold for that class alone and
// do not depend on which class a chain would ask first.
void check(grammar g, const std::vector<cls_case>& cases) {
  for (const auto& c : cases) {
    const auto r = g(c.token);
    // This branch keeps a null pointer away from the string comparison below, which would read
    // through it.
    if (c.spoken == nullptr) {
      EXPECT_FALSE(r.has_value()) << "'" << c.token << "' gave '" << r.value_or("") << "'";
    } else {
      // Stops the table here, because the following line may only dereference an optional that
      // holds a value.
      ASSERT_TRUE(r.has_value()) << "'" << c.token << "' declined";
      EXPECT_EQ(*r, c.spoken) << "'" << c.token << "'";
    }
  }
}

// Covers zh_number_to_words by itself; the class tables below repeat its patterns with signs,
// units and grouping around them.
TEST(TnZhNumberWords, GroupsPlacesAndZeros) {
  // Numbers split into groups of four digits, named wan, yi, zhao and jing from the second group
  // up. Skipped places inside a group give a single ling, as in 1001. Ten is bare shi at the head
  // of its group, as in 10 or 100000, but "yi shi" after a higher digit, as in 110. In these rows
  // ling bridges a gap before the last group, 10001 being "yi wan ling yi", but not before a
  // higher one: 100050000 is "yi yi wu wan". The smallest int64 has a magnitude one above the
  // largest, so its words must end in 8 where the largest ends in 7, which negating in 64 bits
  // could not give.
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "ling"},
      {10, "shi"},
      {11, "shi yi"},
      {15, "shi wu"},
      {20, "er shi"},
      {100, "yi bai"},
      {101, "yi bai ling yi"},
      {105, "yi bai ling wu"},
      {110, "yi bai yi shi"},
      {115, "yi bai yi shi wu"},
      {200, "er bai"},
      {1000, "yi qian"},
      {1001, "yi qian ling yi"},
      {1005, "yi qian ling wu"},
      {1010, "yi qian ling yi shi"},
      {1015, "yi qian ling yi shi wu"},
      {1050, "yi qian ling wu shi"},
      {2022, "er qian ling er shi er"},
      {10000, "yi wan"},
      {10001, "yi wan ling yi"},
      {10010, "yi wan ling shi"},
      {10100, "yi wan ling yi bai"},
      {11000, "yi wan yi qian"},
      {20000, "er wan"},
      {100000, "shi wan"},
      {110000, "shi yi wan"},
      {1000000, "yi bai wan"},
      {1000010, "yi bai wan ling shi"},
      {100000000, "yi yi"},
      {100000001, "yi yi ling yi"},
      {100050000, "yi yi wu wan"},
      {100010000, "yi yi yi wan"},
      {123456789, "yi yi er qian san bai si shi wu wan liu qian qi bai ba shi jiu"},
      {std::numeric_limits<std::int64_t>::max(),
       "jiu bai er shi er jing san qian san bai qi shi er zhao san bai liu shi "
       "ba yi wu qian si bai qi shi qi wan "
       "wu qian ba bai ling qi"},
      {-5, "fu wu"},
      {std::numeric_limits<std::int64_t>::min(),
       "fu jiu bai er shi er jing san qian san bai qi shi er zhao san bai liu "
       "shi ba yi wu qian si bai qi shi qi wan "
       "wu qian ba bai ling ba"},
  };
  for (const auto& [n, words] : cases) EXPECT_EQ(zh_number_to_words(n), words) << n;
}

TEST(TnZhClass, Cardinal) {
  // Commas and spaces group only in threes: "1 234" is read, while "12 34", "1,,2" and "1,"
  // decline. Spaces around the token are ignored. The minus comes from the text, so "-0" is "fu
  // ling", and leading zeros add no words. 1,000,010 is 100 wan and 10, hence "yi bai wan ling
  // shi". One past the largest signed 64-bit value declines.
  check(tn_zh_cardinal, {{"1,234", "yi qian er bai san shi si"},
                         {"1,000,010", "yi bai wan ling shi"},
                         {"-12", "fu shi er"},
                         {"0", "ling"},
                         {"-0", "fu ling"},
                         {"007", "qi"},
                         {"1 234", "yi qian er bai san shi si"},
                         {" 5 ", "wu"},
                         {"9223372036854775807",
                          "jiu bai er shi er jing san qian san bai qi shi "
                          "er zhao san bai liu shi ba yi wu qian si "
                          "bai qi shi qi wan wu qian ba bai ling qi"},
                         {"9223372036854775808", nullptr},
                         // A point is never dropped: the decimal class reads it or nothing does.
                         {"1,234.5", nullptr},
                         {"1.2.3", nullptr},
                         {"12 34", nullptr},
                         {"1,,2", nullptr},
                         {"1,", nullptr},
                         {"+5", nullptr},
                         {"-", nullptr},
                         {"", nullptr},
                         {"5a", nullptr}});
}

TEST(TnZhClass, Ordinal) {
  // The prefix may be followed by a space, but the number must be written in digits, so "第三"
  // declines. A bare "3" declines too, since nothing marks it as an ordinal. The English suffix is
  // lower case and is not checked against the number.
  check(tn_zh_ordinal, {{"第3", "di san"},
                        {"第 3", "di san"},
                        {"3rd", "di san"},
                        {"3th", "di san"},
                        {"3st", "di san"},
                        {"第12", "di shi er"},
                        {"第0", nullptr},
                        {"0th", nullptr},
                        {"3RD", nullptr},
                        {"th", nullptr},
                        {"第三", nullptr},
                        {"第", nullptr},
                        {"3", nullptr}});
}

TEST(TnZhClass, Decimal) {
  // Only a period is a decimal point here, so "1,5" declines, and commas in the integer part must
  // form proper groups, which rules out "12,34.5". The fraction is read digit by digit with its
  // trailing zeros. "-0.5" keeps its fu although its integer part is zero, and that part must fit
  // a signed 64-bit integer. The scales wan and yi are accepted only after a number with a point,
  // so "15wan" declines.
  check(tn_zh_decimal, {{"3.14", "san dian yi si"},
                        {".5", "ling dian wu"},
                        {"-.5", "fu ling dian wu"},
                        {"-0.5", "fu ling dian wu"},
                        {"12.50", "shi er dian wu ling"},
                        {"1.5wan", "yi dian wu wan"},
                        {"1.5 wan", "yi dian wu wan"},
                        {"2.5yi", "er dian wu yi"},
                        // The integer part may be grouped; the point is kept.
                        {"1,234.5", "yi qian er bai san shi si dian wu"},
                        {"5.", nullptr},
                        {"1,5", nullptr},
                        {"1.2.3", nullptr},
                        {"12,34.5", nullptr},
                        {"wan", nullptr},
                        {"yi", nullptr},
                        {"15wan", nullptr},
                        {"9223372036854775808.5", nullptr}});
}

// Yuan amounts are split into smaller units, while dollars, euros and pounds are read as one
// decimal number followed by the currency.
TEST(TnZhClass, Money) {
  // For yuan the first decimal is jiao and the second fen, and a zero place is skipped: 1.25 is
  // "yi yuan er jiao wu fen", 1.05 is "yi yuan wu fen". For the other currencies the fraction is
  // brought to two digits, $1.5 becoming "yi dian wu ling", and a zero fraction is not spoken.
  // Extra digits are cut, never rounded, so $1.999 ends in "jiu jiu". The form with the unit
  // character behind takes no grouping commas and no currency sign in front.
  check(tn_zh_money, {{"¥12", "shi er yuan"},
                      {"¥1.5", "yi yuan wu jiao"},
                      {"¥1.05", "yi yuan wu fen"},
                      {"¥0.05", "wu fen"},
                      {"¥0.00", "ling yuan"},
                      {"¥1.234", "yi yuan er jiao san fen"},
                      {"¥1,234", "yi qian er bai san shi si yuan"},
                      {"$5", "wu meiyuan"},
                      {"$1.05", "yi dian ling wu meiyuan"},
                      {"$1.5", "yi dian wu ling meiyuan"},
                      {"$0.99", "ling dian jiu jiu meiyuan"},
                      {"$0.0", "ling meiyuan"},
                      {"$0.5", "ling dian wu ling meiyuan"},
                      {"$1.999", "yi dian jiu jiu meiyuan"},
                      {"$1,000.50", "yi qian dian wu ling meiyuan"},
                      {"€2.50", "er dian wu ling ouyuan"},
                      {"£5", "wu yingbang"},
                      {"$ 5", "wu meiyuan"},
                      {"$5wan", "wu wan meiyuan"},
                      {"$1.5wan", "yi dian wu wan meiyuan"},
                      {"¥5yi", "wu yi yuan"},
                      {"$1.2.3wan", "yi bai er shi san meiyuan"},
                      {"$.5wan", nullptr},
                      {"$1,000.5wan", nullptr},
                      {"5元", "wu yuan"},
                      {"12.5元", "shi er yuan wu jiao"},
                      {"1.25元", "yi yuan er jiao wu fen"},
                      {"1,000元", nullptr},
                      {"¥5元", nullptr},
                      {"元", nullptr},
                      {"$", nullptr},
                      {"$1.x", nullptr},
                      {"5", nullptr}});
}

// A percentage turns the order round: "bai fen zhi" comes before the number, with the minus before
// both, while other units follow their number.
TEST(TnZhClass, Measure) {
  // A number that touches its unit must be plain, so ".5%" and "1,000km" decline, while before a
  // space ".5 kg" and "1 000 km" are read. The single letters m, s and L are not read when they
  // touch the number, yet "10m/s" and "5min" are, because there the whole unit is matched and not
  // its first letter.
  check(tn_zh_measure, {{"50%", "bai fen zhi wu shi"},
                        {"-5%", "fu bai fen zhi wu"},
                        {"12.5%", "bai fen zhi shi er dian wu"},
                        {"0.5%", "bai fen zhi ling dian wu"},
                        {".5%", nullptr},
                        {"1,000%", nullptr},
                        {"5km", "wu gongli"},
                        {"5mm", "wu haomi"},
                        {"1.5kg", "yi dian wu gongjin"},
                        {"100°C", "yi bai sheshidu"},
                        {"3 km/h", "san gongli mei xiaoshi"},
                        {"60mph", "liu shi yingli mei xiaoshi"},
                        {"10m/s", "shi mi mei miao"},
                        {"5min", "wu fenzhong"},
                        {"1kHz", "yi qianhezi"},
                        {"2TB", "er taizi jie"},
                        {"-5 km", "fu wu gongli"},
                        {".5 kg", "ling dian wu gongjin"},
                        {"1 000 km", "yi qian gongli"},
                        {"5 m", "wu mi"},
                        {"5 s", "wu miao"},
                        {"5m", nullptr},
                        {"5s", nullptr},
                        {"5L", nullptr},
                        {"1,000km", nullptr},
                        {"1,000.5 km", nullptr},
                        {"km", nullptr},
                        {"5 kb", nullptr}});
}

// Years are spoken digit by digit, 2024 being "er ling er si", while months and days are read as
// numbers. The output runs year, month, day whatever the written order.
TEST(TnZhClass, Date) {
  // A year or a month may stand alone with its mark, but a day may not. After an English month and
  // day, a two-digit year needs the comma: "june 1st, 24" is read and "may 5 24" declines. Slashed
  // dates take the year first or the day first, never the month first, so 06/05/2024 is the sixth
  // of May and 12/25/2024 declines for its month of 25. Two fields, or dots as separators, are not
  // a date.
  check(tn_zh_date, {{"1990s", "yi jiu jiu ling nian dai"},
                     {"2000s", "er ling ling ling nian dai"},
                     {"1995s", nullptr},
                     {"1990S", nullptr},
                     {"2024年5月5日", "er ling er si nian wu yue wu ri"},
                     {"2024年12月31号", "er ling er si nian shi er yue san shi yi ri"},
                     {"5月5号", "wu yue wu ri"},
                     {"12月", "shi er yue"},
                     {"2024年", "er ling er si nian"},
                     {"2024年5月5", "er ling er si nian wu yue wu ri"},
                     // Nothing written is left unsaid: these decline.
                     {"2024年5月5日星期日", nullptr},
                     {"2024年五月", nullptr},
                     {"2024年5月40", nullptr},
                     {"2024年13月", nullptr},
                     {"2024年5月32日", nullptr},
                     {"公元2024年", nullptr},
                     {"5日", nullptr},
                     {"January 5, 2024", "er ling er si nian yi yue wu ri"},
                     {"may 5th", "wu yue wu ri"},
                     {"MAY 5 2024", "er ling er si nian wu yue wu ri"},
                     {"june 1st, 24", "er si nian liu yue yi ri"},
                     {"june 1st, next year", nullptr},
                     {"may 5 24", nullptr},
                     {"may 2024", nullptr},
                     {"may", nullptr},
                     {"Sept 5", nullptr},
                     {"2024/05/06", "er ling er si nian wu yue liu ri"},
                     {"2024-5-6", "er ling er si nian wu yue liu ri"},
                     {"06/05/2024", "er ling er si nian wu yue liu ri"},
                     {"31/02/2024", "er ling er si nian er yue san shi yi ri"},
                     {"12/25/2024", nullptr},
                     {"2024-05", nullptr},
                     {"2024.05.06", nullptr}});
}

TEST(TnZhClass, Time) {
  // A zero minute is spoken as zheng, and minutes 1 to 9 take ling, so 9:05 is "jiu dian ling wu
  // fen". Spaces around the colon are accepted, a third field is not. In the character form the
  // minute mark is optional and either hour mark gives dian. Hours stop at 23 in both forms.
  check(tn_zh_time, {{"14:30", "shi si dian san shi fen"},
                     {"9:05", "jiu dian ling wu fen"},
                     {"0:00", "ling dian zheng"},
                     {"9 : 05", "jiu dian ling wu fen"},
                     {"24:00", nullptr},
                     {"12:60", nullptr},
                     {"14:30:00", nullptr},
                     {"3点", "san dian zheng"},
                     {"3点15", "san dian shi wu fen"},
                     {"3点15分", "san dian shi wu fen"},
                     {"15时30分", "shi wu dian san shi fen"},
                     {"3点5", "san dian ling wu fen"},
                     {"3点半", nullptr},
                     {"25点", nullptr}});
}

TEST(TnZhClass, Whitelist) {
  // Spaces around the token are ignored, but case has to match exactly: "dr." and "DR." both
  // decline.
  check(tn_zh_whitelist, {{"Dr.", "boshi"},
                          {"Dr", "boshi"},
                          {"Ltd.", "youxian gongsi"},
                          {"etc.", "deng deng"},
                          {" Mr. ", "xiansheng"},
                          {"dr.", nullptr},
                          {"DR.", nullptr}});
}

TEST(TnZhClass, Electronic) {
  check(tn_zh_electronic, {{"www.x-1.y2", "w w w dian x gang yi dian y er"},
                           {"https://x1.y2/a_b",
                            "h t t p s mao hao xie gang xie gang x yi dian "
                            "y er xie gang a xia hua xian b"},
                           {"HTTP://AB.YZ", "h t t p mao hao xie gang xie gang a b dian y z"},
                           {"http://", "h t t p mao hao xie gang xie gang"},
                           {"a.1@b.yz", "a dian yi at b dian y z"},
                           {"a+b@c.yz", "a b at c dian y z"},
                           {"a..b@c.yz", "a dian  dian b at c dian y z"},
                           {"ab.yz", nullptr},
                           {"a@b@c", nullptr},
                           {"@b.yz", nullptr},
                           {"a@", nullptr},
                           // Several words are no address.
                           {"www.a.yz und mehr", nullptr},
                           {"a b@c.yz", nullptr}});
}

TEST(TnZhClass, Telephone) {
  // Each digit is spoken alone, and the groups follow the written separators, with commas between
  // them in the result. Dots separate as well, which is why "3.141592", with seven digits in two
  // groups, is accepted. Six digits are too few, and an unbroken run of eleven declines. A
  // trailing dash or letter also declines, so nothing written goes unspoken.
  check(tn_zh_telephone, {{"+86 138 0013 8000", "jia ba liu, yi san ba, ling ling yi san, ba ling ling ling"},
                          {"(010) 1234-5678", "ling yi ling, yi er san si, wu liu qi ba"},
                          {"138-0013-8000", "yi san ba, ling ling yi san, ba ling ling ling"},
                          {"3.141592", "san, yi si yi wu jiu er"},
                          {"13800138000", nullptr},
                          {"123-456", nullptr},
                          {"123-4567x", nullptr},
                          {"1,234,567", nullptr},
                          {"123-4567-", nullptr}});
}

}  // namespace
}  // namespace textnorm::tn::zh
