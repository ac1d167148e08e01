// Japanese number words and the Spanish digit-word list.

#include "textnorm/src/lib/shared_words.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace textnorm {
namespace {

// Pins the exact words of the Japanese number and digit readers, and checks that the Spanish digit
// list is one object for callers on several threads.
TEST(JapaneseNumberWords, Table) {
  // One is dropped before juu and sen but kept before man and oku: 1000 is sen, 10000 ichi man.
  // INT64_MIN has its own row because its magnitude does not fit a positive int64.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "zero"}, {7, "nana"}, {10, "juu"}, {11, "juu ichi"}, {15, "juu go"}, {20, "ni juu"}, {25, "ni juu go"},
      {40, "yon juu"}, {300, "sanbyaku"}, {600, "roppyaku"}, {800, "happyaku"}, {1000, "sen"}, {2000, "ni sen"},
      {3000, "sanzen"}, {8000, "hassen"}, {1990, "sen kyuu hyaku kyuu juu"}, {2024, "ni sen ni juu yon"},
      {10000, "ichi man"}, {12345, "ichi man ni sen sanbyaku yon juu go"}, {100000000, "ichi oku"},
      {100000005, "ichi oku go"}, {-5, "mainasu go"},
      {INT64_MAX, "kyuu hyaku ni juu ni kei sanzen sanbyaku nana juu ni chou sanbyaku roku juu hachi oku "
                  "go sen yon hyaku nana juu nana man go sen happyaku nana"},
      {INT64_MIN, "mainasu kyuu hyaku ni juu ni kei sanzen sanbyaku nana juu ni chou sanbyaku roku juu hachi "
                  "oku go sen yon hyaku nana juu nana man go sen happyaku hachi"}};
  for (const auto& [n, words] : cases) EXPECT_EQ(ja_number_to_words(n), words) << n;
}

TEST(JapaneseNumberWords, DigitsOnly) {
  EXPECT_EQ(ja_digits_to_words("1.05"), "ichi zero go");
  // The literal is split because a hex escape would otherwise take in the digits 4 and 7.
  EXPECT_EQ(ja_digits_to_words("\xC2\xA5" "47"), "yon nana");
  EXPECT_EQ(ja_digits_to_words("none"), "");
}

TEST(SpanishDigitWords, OneSharedList) {
  const std::vector<std::string> expected = {"cero", "uno", "una", "dos", "tres", "cuatro",
                                             "cinco", "seis", "siete", "ocho", "nueve"};
  // One slot per thread, so the writes need no lock.
  std::vector<const std::vector<std::string>*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &itn::es_digit_words(); });
  for (auto& t : threads) t.join();
  // Addresses are compared, not text: an equal copy would fail.
  for (const auto* list : seen) EXPECT_EQ(list, &itn::es_digit_words());
  EXPECT_EQ(itn::es_digit_words(), expected);
}

}  // namespace
}  // namespace textnorm
