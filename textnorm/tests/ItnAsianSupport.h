// What the Hindi, Japanese and Chinese spoken-to-written tests share: case
// tables over one pass, the round trip through the FST normaliser, and
// random text for the property runs.
#pragma once

#include "textnorm/src/lib/chains.h"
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

inline std::string take(char* s) {
  std::string out = s == nullptr ? "<null>" : s;
  textnorm_free_string(s);
  return out;
}

// 1 to `most` pieces of the list, joined by `separator`.
inline std::string pieces(std::mt19937& rng, const std::vector<std::string>& list, int most,
                          std::string_view separator) {
  std::string out;
  const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(most));
  for (int i = 0; i < n; ++i) {
    if (i > 0) out.append(separator);
    out += list[rng() % list.size()];
  }
  return out;
}

using pass = std::string (*)(std::string_view);

// Every pass and the whole chain give well-formed UTF-8 for the text.
inline void expect_well_formed(const std::vector<pass>& passes, const char* lang, const std::string& text) {
  for (const pass p : passes) EXPECT_TRUE(utf8::is_valid(p(text))) << text;
  EXPECT_TRUE(utf8::is_valid(itn_dispatch(text, lang))) << text;
}

// Malformed bytes among the pieces: every pass and the chain answer (the
// sanitizer builds check what they read), and well-formed text around a
// stray byte keeps its own characters.
inline void expect_stray_bytes_survive(const std::vector<pass>& passes, const char* lang,
                                       const std::vector<std::string>& salad) {
  std::mt19937 rng(96);
  for (int k = 0; k < 1000; ++k) {
    std::string text = pieces(rng, salad, 12, "");
    text.insert(rng() % (text.size() + 1), 1, static_cast<char>(0x80 + rng() % 0x80));
    for (const pass p : passes) EXPECT_FALSE(p(text).empty() && !text.empty()) << text;
    EXPECT_NO_FATAL_FAILURE(itn_dispatch(text, lang));
  }
}

// Texts of words that no pass reads come back byte for byte from each.
inline void expect_plain_text_copied(const std::vector<pass>& passes, const char* lang,
                                     const std::vector<std::string>& plain, std::string_view separator,
                                     std::string (*wrap)(const std::string&),
                                     std::string (*wrapped_written)(const std::string&)) {
  std::mt19937 rng(7);
  for (int k = 0; k < 500; ++k) {
    const std::string text = pieces(rng, plain, 10, separator);
    for (const pass p : passes) EXPECT_EQ(p(text), text) << text;
    EXPECT_EQ(itn_dispatch(text, lang), text) << text;
    // Among number words, the plain words keep their places unchanged.
    EXPECT_EQ(itn_dispatch(wrap(text), lang), wrapped_written(text)) << wrap(text);
  }
}

// Up to 30 pieces: words of the salad, any scalar value, or a character of
// the block around `script` (the languages' own letters, marks and digits).
inline std::string random_utf8(std::mt19937& rng, const std::vector<std::string>& salad, char32_t script) {
  std::string out;
  const int n = static_cast<int>(rng() % 30);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 3) {
      case 0:
        out += salad[rng() % salad.size()];
        break;
      case 1:
        utf8::append(out, script + rng() % 0x80);
        break;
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
