/*
 * Checks which neighbouring words are merged into one spoken group, given their characters and
 * tones. A helper builds a word from UTF-8 text and a tone list, and one table compares the
 * resulting flags.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinWordBoundaries.h"

namespace dezerezizi {
namespace {

using Word = MandarinWordBoundaries::Word;

// The text is split into characters, but the tones are taken as given and need not match them in
// number; the "no tones" case relies on that.
Word word(const char* text, std::vector<int> tones) {
  Word w;
  for (auto c : mandarin::characters(text)) w.text.emplace_back(c);
  w.tones = std::move(tones);
  return w;
}

// An expected flag is true where a boundary stands before that word, so the first is false and a
// joined word is false too. 很好你 merges whole, while 很好你好 breaks before 你 and gives two pairs.
TEST(MandarinWordBoundariesTest, MergesByTheSixPasses) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    std::vector<bool> expected;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one word", {word("好", {3})}, {false}},
      {"看一看", {word("看", {4}), word("一", {1}), word("看", {4})}, {false, false, false}},
      {"不是", {word("不", {4}), word("是", {4})}, {false, false}},
      {"是不", {word("是", {4}), word("不", {4})}, {false, true}},
      {"不不是", {word("不", {4}), word("不", {4}), word("是", {4})}, {false, true, false}},
      {"一个人", {word("一", {1}), word("个", {4}), word("人", {2})}, {false, false, true}},
      {"你好", {word("你", {3}), word("好", {3})}, {false, false}},
      {"很好你好", {word("很", {3}), word("好", {3}), word("你", {3}), word("好", {3})}, {false, false, true, false}},
      {"很好你", {word("很", {3}), word("好", {3}), word("你", {3})}, {false, false, false}},
      {"奶奶好", {word("奶奶", {3, 3}), word("好", {3})}, {false, true}},
      {"展览馆", {word("展览", {3, 3}), word("馆", {3})}, {false, false}},
      {"展览馆长", {word("展览", {3, 3}), word("馆长", {3, 3})}, {false, true}},
      {"花儿", {word("花", {1}), word("儿", {2})}, {false, false}},
      {"花兒", {word("花", {1}), word("兒", {2})}, {false, false}},
      {"儿 first", {word("儿", {2}), word("花", {1})}, {false, true}},
      {"看 看", {word("看", {4}), word("看", {4})}, {false, false}},
      {"看看 看", {word("看看", {4, 4}), word("看", {4})}, {false, true}},
      {"no tones", {word("他", {}), word("们", {})}, {false, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(MandarinWordBoundaries::boundaries(c.words), c.expected) << c.name;
}

}  // namespace
}  // namespace dezerezizi
