/*
 * Checks that tone rules rewrite syllable tones in place, first from the syllables alone and then
 * with word ranges and part-of-speech tags. Two helpers turn a compact string into syllables and
 * back, so a case reads as text before and after. Broken word input must raise
 * std::invalid_argument and leave the list as it was.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinToneSandhi.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinToneSandhiPOS.h"

namespace dezerezizi {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;
using Range = MandarinToneSandhiPOS::Range;

// "bu4 shi4" as syllables; the tone is the last character.
std::vector<Syllable> syllables(const std::string& text) {
  std::vector<Syllable> out;
  std::istringstream stream(text);
  // The last character is taken as the tone without a check, so "hao3" becomes base "hao" and tone
  // 3. Stream extraction yields no empty item, so back() has a character to read.
  for (std::string item; stream >> item;) out.push_back(Syllable{item.substr(0, item.size() - 1), item.back() - '0'});
  return out;
}

std::string written(const std::vector<Syllable>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : " ") + s.base + std::to_string(s.tone);
  return out;
}

// In "yi1 bu4 shi4" yi looks at its neighbour's tone before that tone changes: bu still has 4 and
// gives yi2, while bu2 would have given yi4, as in "yi1 nian2". The last of a run of third tones
// keeps its tone, and the capitalised "Bu4" and "Yi1" match no rule.
TEST(MandarinToneSandhiTest, PlainRules) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"bu4", "bu4"},
      {"bu4 shi4", "bu2 shi4"},
      {"bu4 hao3", "bu4 hao3"},
      {"yi1 ge4", "yi2 ge4"},
      {"yi1 tian1", "yi4 tian1"},
      {"yi1 nian2", "yi4 nian2"},
      {"yi1 qi3", "yi4 qi3"},
      {"yi1 ge5", "yi1 ge5"},
      {"kan4 yi1", "kan4 yi1"},
      {"yi1 yi1", "yi4 yi1"},
      {"yi1 bu4 shi4", "yi2 bu2 shi4"},
      {"shi4 bu4 shi4", "shi4 bu2 shi4"},
      {"ni3 hao3", "ni2 hao3"},
      {"wo3 ye3 hen3 hao3", "wo2 ye2 hen2 hao3"},
      {"xiao3 lao3 hu3", "xiao2 lao2 hu3"},
      {"hao3 ma5 ni3 hao3", "hao3 ma5 ni2 hao3"},
      {"Bu4 shi4", "Bu4 shi4"},
      {"Yi1 ge4", "Yi1 ge4"},
  };
  for (const Case& c : cases) {
    auto list = syllables(c.in);
    MandarinToneSandhi::apply(list);
    EXPECT_EQ(written(list), c.out) << c.in;
  }
}

TEST(MandarinToneSandhiTest, OnlyTonesChange) {
  std::vector<Syllable> list{{"ni", 3, true, false}, {"er", 3, false, true}};
  MandarinToneSandhi::apply(list);
  EXPECT_EQ(list, (std::vector<Syllable>{{"ni", 2, true, false}, {"er", 3, false, true}}));
}

// Ranges are half open and pair with one tag apiece. Inside a word the change comes first: with
// words {0, 1} and {1, 3}, lao turns to tone 2, so xiao no longer stands before a third tone and
// stays 3.
TEST(MandarinToneSandhiPOSTest, WordAwareRules) {
  struct Case {
    const char* in;
    std::vector<Range> words;
    std::vector<std::string> tags;
    const char* out;
  };
  const Case cases[] = {
      {"shi4 bu4 shi4", {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, "shi4 bu4 shi4"},
      {"bu4 shi4", {{0, 1}, {1, 2}}, {"d", "v"}, "bu2 shi4"},
      {"yi1 ge4", {{0, 1}, {1, 2}}, {"m", "q"}, "yi1 ge4"},
      {"yi1 ge4", {{0, 2}}, {"m"}, "yi2 ge4"},
      {"yi1 ge4", {{0, 1}, {1, 2}}, {"n", "q"}, "yi2 ge4"},
      {"xiao3 lao3 hu3", {{0, 1}, {1, 3}}, {"a", "n"}, "xiao3 lao2 hu3"},
      {"lao3 hu3 xiao3", {{0, 2}, {2, 3}}, {"n", "a"}, "lao2 hu2 xiao3"},
      {"zhan3 lan3 guan3", {{0, 3}}, {"n"}, "zhan2 lan2 guan3"},
      {"ni3 hao3", {{0, 1}, {1, 2}}, {"r", "a"}, "ni2 hao3"},
      {"ni3 hao3", {{0, 1}, {1, 1}, {1, 2}}, {"r", "x", "a"}, "ni3 hao3"},  // an empty word breaks the join
      {"hao3", {}, {}, "hao3"},
  };
  for (const Case& c : cases) {
    auto list = syllables(c.in);
    MandarinToneSandhiPOS::apply(list, c.words, c.tags);
    EXPECT_EQ(written(list), c.out) << c.in;
  }
}

// Valid words would turn "ni3 hao3" into "ni2 hao3", so the unchanged list shows that the
// arguments are checked before a tone is written.
TEST(MandarinToneSandhiPOSTest, BrokenObligationsAreRejectedUntouched) {
  struct Case {
    const char* name;
    std::vector<Range> words;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"tag count", {{0, 1}, {1, 2}}, {"n"}},
      {"no words", {}, {}},
      {"backward range", {{2, 1}}, {"n"}},
      {"past the syllables", {{0, 3}}, {"n"}},
  };
  for (const Case& c : cases) {
    auto list = syllables("ni3 hao3");
    EXPECT_THROW(MandarinToneSandhiPOS::apply(list, c.words, c.tags), std::invalid_argument) << c.name;
    EXPECT_EQ(written(list), "ni3 hao3") << c.name;
  }
}

}  // namespace
}  // namespace dezerezizi
