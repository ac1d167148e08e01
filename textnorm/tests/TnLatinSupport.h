// What the German, Spanish and French written-to-spoken tests share: the
// C entries' strings taken over, the spoken-text property, random input
// from table words, and the first calls of every class from sixteen
// threads at once.
#pragma once

#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/lib/utf8.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace textnorm::latin_tests {

using grammar = std::optional<std::string> (*)(std::string_view);
using named_grammar = std::pair<const char*, grammar>;

inline std::string take(char* s) {
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return {};
  std::string out(s);
  textnorm_free_string(s);
  return out;
}

// A spoken result: lower-case ASCII letters, spaces and the marks of
// `extra`, never empty, no space at either end.
inline void check_spoken(const char* name, const std::string& input, const std::optional<std::string>& r,
                         std::string_view extra) {
  if (!r) return;
  ASSERT_FALSE(r->empty()) << name << " on '" << input << "'";
  ASSERT_NE(r->front(), ' ') << name << " on '" << input << "' gave '" << *r << "'";
  ASSERT_NE(r->back(), ' ') << name << " on '" << input << "' gave '" << *r << "'";
  for (const char c : *r) {
    const bool ok = (c >= 'a' && c <= 'z') || c == ' ' || extra.find(c) != std::string_view::npos;
    ASSERT_TRUE(ok) << name << " on '" << input << "' gave '" << *r << "'";
  }
}

// Rounds of random input: half built from `words`, half random bytes made
// valid UTF-8; every class's result keeps the spoken-text property.
inline void random_input_keeps_the_property(const std::vector<named_grammar>& classes,
                                            std::vector<std::string> words, std::string_view extra,
                                            unsigned seed) {
  for (const char* w : {"1", "5", "12", "2024", "1.000", "1,5", "0,5", "-", "/", ".", ",", ":", "@", "(", ")", "+",
                        "x", "=", "'", "s", " ", "  ", "\xC2\xA0", "\xE2\x80\xAF", "\xF0\x9F\x98\x80", "\xC3\xA9",
                        "http", "://", "www.", "\t", "\n", "h", "er", "e", "o", "a", "de", "\xC2\xBA"}) {
    words.emplace_back(w);
  }
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::uniform_int_distribution<int> count(1, 6);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 4000; ++round) {
    std::string input;
    if (round % 2 == 0) {
      const int n = count(rng);
      for (int i = 0; i < n; ++i) input += words[pick(rng)];
    } else {
      const int n = count(rng) * 3;
      for (int i = 0; i < n; ++i) input.push_back(static_cast<char>(byte(rng)));
      input = utf8::repair(input);
    }
    for (const auto& [name, g] : classes) check_spoken(name, input, g(input), extra);
  }
}

// Run alone in its process (one test per process), so these are the first
// calls of every table; the sanitizer build checks the handover.
inline std::vector<std::string> first_calls_from_sixteen_threads(const std::vector<named_grammar>& classes,
                                                                 const std::vector<std::string>& inputs) {
  std::atomic<int> ready{0};
  std::vector<std::vector<std::string>> results(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < 16) {
      }
      for (const auto& in : inputs) {
        for (const auto& [name, g] : classes) results[static_cast<std::size_t>(t)].push_back(g(in).value_or("-"));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 1; t < 16; ++t) EXPECT_EQ(results[t], results[0]);
  return results[0];
}

}  // namespace textnorm::latin_tests
