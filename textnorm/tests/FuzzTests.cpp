// A deterministic fuzz run of all 23 entries: texts of every plane,
// malformed sequences, control characters and sizes up to 64 KiB, with
// rules changing from four threads meanwhile.

#include "textnorm/fuzz/fuzz_entries.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/lib/utf8.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace {


std::string random_input(std::mt19937& rng, std::size_t length, bool allow_malformed) {
  std::string out;
  out.push_back(static_cast<char>(rng()));
  out.push_back(static_cast<char>(rng()));
  static const char* const malformed[] = {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                          "\xE2\x82", "\xFF", "\x80"};
  static const char* const pieces[] = {" ", "  ", "\t", ",", ".", "(", ")", "\"", "``", "'", "!", "?", "\xE2\x80\x93",
                                       "\xC2\xA0", "\xE3\x80\x80", "23", "second", "five", "\xE0\xA5\x98"};
  while (out.size() < length + 2) {
    switch (rng() % 8) {
      case 0: textnorm::utf8::append(out, static_cast<char32_t>(1 + rng() % 0x1F)); break;  // controls
      case 1: {
        char32_t c = static_cast<char32_t>(rng() % 0x110000);
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) c = 'x';
        textnorm::utf8::append(out, c);
        break;
      }
      case 2: out += pieces[rng() % (sizeof pieces / sizeof pieces[0])]; break;
      case 3:
        if (allow_malformed && rng() % 16 == 0) {
          out += malformed[rng() % (sizeof malformed / sizeof malformed[0])];
          break;
        }
        [[fallthrough]];
      default: out.push_back(static_cast<char>('a' + rng() % 26)); break;
    }
  }
  return out;
}

TEST(Fuzz, AllEntriesKeepTheirPromises) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> changers;
  for (int t = 0; t < 4; ++t) {
    changers.emplace_back([t, &stop] {
      std::mt19937 rng(100 + t);
      // Each thread changes forms of its own, so no rule the fuzz input
      // adds is touched by them.
      while (!stop) {
        const std::string spoken = "w" + std::to_string(t) + std::to_string(rng() % 8) + " x";
        textnorm_add_rule(spoken.c_str(), "W");
        textnorm_remove_rule(spoken.c_str());
        (void)textnorm_rule_count();
      }
    });
  }
  std::mt19937 rng(20261216);
  std::string fault;
  int failed_input = -1;
  for (int i = 0; i < 120 && fault.empty(); ++i) {
    // Two texts of 64 KiB: one well-formed, one with a malformed tail.
    const bool large = i == 60 || i == 119;
    const std::size_t length = large ? 65536 : rng() % 200;
    std::string input = random_input(rng, length, !large && i % 3 != 0);
    if (i == 119) input += "\xE2\x82";
    fault = textnorm::fuzz::exercise_entries(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    failed_input = i;
  }
  stop = true;
  for (auto& th : changers) th.join();
  EXPECT_EQ(fault, "") << "input " << failed_input;
  textnorm_clear_rules();
}

}  // namespace
