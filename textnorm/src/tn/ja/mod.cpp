/*
 * Builds the day, month and clock readings that the date and time classes use: fixed readings come
 * from the tables, and the other values are a number plus its counter word.
 */
#include "textnorm/src/tn/ja/mod.h"

#include "textnorm/src/tn/ja/common.h"

namespace textnorm::tn::ja {

using namespace detail;

std::string ja_day_words(std::uint32_t day) {
  for (const auto& r : tables::days) {
    if (r.value == day) return std::string(r.spoken);
  }
  return ja_number_to_words(day) + " nichi";
}

std::string ja_month_words(std::uint32_t month) { return ja_number_to_words(month) + " gatsu"; }

std::string ja_time_words(std::uint32_t hour, std::uint32_t minute) {
  std::string out;
  for (const auto& r : tables::hours) {
    if (r.value == hour) out = r.spoken;
  }
  if (out.empty()) out = ja_number_to_words(hour) + " ji";
  if (minute == 0) return out;
  out.push_back(' ');
  // The minute must be below 60, since the tables are indexed without a check.
  if (minute <= 10) return out + std::string(tables::minutes[minute - 1]);
  // 30 gives index 1, "san juppun".
  if (minute % 10 == 0) return out + std::string(tables::minute_tens[minute / 10 - 2]);
  // 45 is said as 4, "juu", "go fun"; 11 to 19 start at "juu" with no digit before it.
  if (minute > 20) out += ja_number_to_words(minute / 10) + " ";
  return out + "juu " + std::string(tables::minutes[minute % 10 - 1]);
}

}  // namespace textnorm::tn::ja
