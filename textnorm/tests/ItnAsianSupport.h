// What the Hindi, Japanese and Chinese spoken-to-written tests share: case
// tables over one pass, the round trip through the FST normaliser, and
// random text for the property runs.
#pragma once

#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/lib/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::asian_support {

struct pass_case {
  const char* spoken;
  const char* written;
};

inline void check(std::string (*pass)(std::string_view), const std::vector<pass_case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(pass(c.spoken), c.written) << c.spoken;
}

struct trip {
  const char* written;
  const char* expected;  // the written form or its listed normal form
};

inline void round_trip(const char* lang, const std::vector<trip>& trips) {
  for (const auto& t : trips) {
    char* said = textnorm_fst_normalize(t.written, lang);
    ASSERT_NE(said, nullptr) << t.written;
    char* back = textnorm_inverse_normalize_sentence_lang(said, lang);
    ASSERT_NE(back, nullptr) << said;
    EXPECT_EQ(std::string(back), t.expected) << t.written << " → " << said;
    textnorm_free_string(said);
    textnorm_free_string(back);
  }
}

// Up to 30 pieces: words of the salad, any scalar value, or a character of
// the block around `script` (the languages' own letters, marks and digits).
inline std::string random_utf8(std::mt19937& rng, const std::vector<std::string>& salad, char32_t script) {
  std::string out;
  const int n = static_cast<int>(rng() % 30);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 3) {
      case 0: out += salad[rng() % salad.size()]; break;
      case 1: utf8::append(out, script + rng() % 0x80); break;
      default: {
        char32_t c = static_cast<char32_t>(1 + rng() % 0x10FFFF);
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        utf8::append(out, c);
      }
    }
  }
  return out;
}

}  // namespace textnorm::asian_support
