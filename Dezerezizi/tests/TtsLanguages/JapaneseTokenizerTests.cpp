// The Japanese lattice tokenizer: white space, unknown-word candidates and
// their flags, ties, unreachable ends, and the cheapest path against an
// exhaustive search over small random dictionaries.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "Dezerezizi/TtsLanguages/Japanese/JapaneseTokenizer.h"
#include "Dezerezizi/tests/support/MorphDictionaryWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
using Word = JapaneseTokenizer::Word;

// Categories 0 DEFAULT, 1 SPACE, 2 KANJI, 3 HIRAGANA, 4 LATIN (no unknown
// entry); 猫 and 犬 are words.
MorphDictionary tokenizerDictionary() {
  MorphDictionary d;
  d.system.leftSize = d.system.rightSize = 3;
  d.system.words = {{"猫", 1, 1, 100, "名詞,ネコ,ねこ"}, {"犬", 2, 2, 100, "名詞,イヌ,いぬ"}};
  d.unknown.leftSize = d.unknown.rightSize = 3;
  d.unknown.words = {{"DEFAULT", 1, 1, 900, "d"}, {"KANJI", 1, 1, 5000, "k"}, {"HIRAGANA", 2, 2, 300, "h"}};
  d.chars.categories = {{"DEFAULT", false, false, 1},
                        {"SPACE", false, true, 0},
                        {"KANJI", false, false, 1},
                        {"HIRAGANA", false, true, 0},
                        {"LATIN", false, true, 0}};
  d.chars.ranges = {
      {0x20, 0x20, {1}}, {0x3000, 0x3000, {1}}, {0x4E00, 0x9FFF, {2}}, {0x3041, 0x309F, {3}}, {0x61, 0x7A, {4}}};
  d.matrix = {3, 3, std::vector<std::int16_t>(9, 0)};
  // The index is right context + 3 × left context, so this is the cost of going from 猫 (1) to 犬
  // (2). 猫犬 then costs 100 + 50 + 100 = 250, the sum the tie test relies on.
  d.matrix.costs[1 + 3 * 2] = 50;
  return d;
}

class JapaneseTokenizerTest : public ::testing::Test {
 protected:
  JapaneseTokenizer tokenizer(const MorphDictionary& d) {
    // The folder is rewritten on each call, so a test can change its dictionary and ask for
    // another tokenizer.
    writeMorphDictionary(scratch_.path(), d);
    return JapaneseTokenizer(std::make_shared<const JapaneseMorphDictionary>(scratch_.path()));
  }
  std::vector<std::string> surfaces(const std::vector<Word>& words) {
    std::vector<std::string> out;
    for (const auto& word : words) out.push_back(word.surface);
    return out;
  }
  platform::PrivateTempFolder scratch_ = platform::PrivateTempFolder::create("dezerezizi-tokenizer-");
};

TEST_F(JapaneseTokenizerTest, EmptyAndWhiteSpaceTextGiveNoWords) {
  const auto t = tokenizer(tokenizerDictionary());
  for (const char* text : {"", " ", "\u3000", "\n", "\r\n\t", " \u3000\n\u2028 "}) {
    EXPECT_TRUE(t.tokenize(text).empty()) << text;
  }
}

TEST_F(JapaneseTokenizerTest, SpacesLeaveNoTrace) {
  const auto t = tokenizer(tokenizerDictionary());
  const auto joined = t.tokenize("猫犬");
  ASSERT_EQ(joined, (std::vector<Word>{{"猫", "ネコ", "ねこ", 2, false}, {"犬", "イヌ", "いぬ", 2, false}}));
  // Equality covers readings, category and flag as well as surfaces, so spaces at the start,
  // middle or end must not alter any field.
  for (const char* text : {"猫 犬", " 猫\u3000\n犬 ", "猫\t \u3000犬"}) EXPECT_EQ(t.tokenize(text), joined) << text;
}

TEST_F(JapaneseTokenizerTest, InvokeAddsUnknownWordsBesideDictionaryMatches) {
  // Without invoke a dictionary match shuts out unknown words altogether, so 猫 wins at cost 100
  // although the unknown entry costs 10. With invoke both compete and the cheaper unknown word is
  // taken.
  for (const bool invoke : {false, true}) {
    MorphDictionary d = tokenizerDictionary();
    d.chars.categories[2].invoke = invoke;
    d.unknown.words[1].cost = 10;  // cheaper than the word 猫
    const auto words = tokenizer(d).tokenize("猫");
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], (invoke ? Word{"猫", "", "", 2, true} : Word{"猫", "ネコ", "ねこ", 2, false}));
  }
}

TEST_F(JapaneseTokenizerTest, GroupAndLengthChooseTheUnknownLengths) {
  const struct {
    bool group;
    std::uint8_t length;
    bool belongs;  // the characters carry their default category's bit
    std::vector<std::string> expected;
  } cases[] = {
      {true, 0, true, {"あいうえお"}},
      {false, 0, true, {"あ", "い", "う", "え", "お"}},
      {true, 0, false, {"あ", "い", "う", "え", "お"}},
      // Lengths 1 and 2 beside the whole run: the run is the one candidate
      // that reaches the end in one step.
      {true, 2, true, {"あいうえお"}},
      // Three words at best, in three ways: えお, registered first at the
      // end, over いう, registered first where it ends.
      {false, 2, true, {"あ", "いう", "えお"}},
  };
  for (const auto& c : cases) {
    MorphDictionary d = tokenizerDictionary();
    d.chars.categories[3].group = c.group;
    d.chars.categories[3].length = c.length;
    // Not belonging: the default category is 3, but the mask holds only 4.
    if (!c.belongs) d.chars.ranges.push_back({0x3041, 0x309F, {3}, 1u << 4});
    const auto t = tokenizer(d);
    const auto words = t.tokenize("あいうえお");
    EXPECT_EQ(surfaces(words), c.expected) << c.group << " " << int(c.length) << " " << c.belongs;
    for (const auto& word : words) {
      EXPECT_TRUE(word.isUnknown);
      // The type is still 3 in the row where the mask lacks that category: it comes from the
      // default category, not from the mask.
      EXPECT_EQ(word.charType, 3);
      EXPECT_EQ(word.pron, "");
      EXPECT_EQ(word.kana, "");
    }
  }
}

TEST_F(JapaneseTokenizerTest, ADefaultTypeBeyondTheNamesIsLookedUpAsDefault) {
  MorphDictionary d = tokenizerDictionary();
  // Five categories are named, 0 to 4, so type 9 has no name. The unknown entry is found under
  // DEFAULT, yet the word still reports 9.
  d.chars.ranges.push_back({U'Ω', U'Ω', {9}});
  const auto words = tokenizer(d).tokenize("Ω猫");
  EXPECT_EQ(words, (std::vector<Word>{{"Ω", "", "", 9, true}, {"猫", "ネコ", "ねこ", 2, false}}));
}

TEST_F(JapaneseTokenizerTest, ScalarsFromFFFFUpTakeTheInformationOfU0000) {
  MorphDictionary d = tokenizerDictionary();
  d.chars.ranges.push_back({0, 0, {3}});  // U+0000 reads as hiragana, in one group
  // All three leading scalars share the entry of U+0000 and join into one group. 猫 has only the
  // KANJI bit and ends it.
  const auto words = tokenizer(d).tokenize("\U0002000B\U0002000B\uFFFF猫");
  EXPECT_EQ(words,
            (std::vector<Word>{{"\U0002000B\U0002000B\uFFFF", "", "", 3, true}, {"猫", "ネコ", "ねこ", 2, false}}));
}

TEST_F(JapaneseTokenizerTest, APositionWithoutCandidatesLeavesTheEndUnreachable) {
  const auto t = tokenizer(tokenizerDictionary());
  // No candidate starts at a, so no path reaches the end and the result is empty; the 猫 before it
  // is not returned as a partial answer.
  EXPECT_TRUE(t.tokenize("猫abc").empty());
  EXPECT_TRUE(t.tokenize("a").empty());
  EXPECT_EQ(surfaces(t.tokenize("猫犬")), (std::vector<std::string>{"猫", "犬"}));
}

TEST_F(JapaneseTokenizerTest, TiesGoToTheFirstRegistered) {
  MorphDictionary d = tokenizerDictionary();
  // Two tokens of one surface and an unknown word, all of one cost.
  d.system.words.push_back({"猫", 1, 1, 100, "名詞,ビョウ,びょう"});
  // Invoke is needed here, or the unknown word would not take part in the tie.
  d.chars.categories[2].invoke = true;
  d.unknown.words[1].cost = 100;
  EXPECT_EQ(tokenizer(d).tokenize("猫"), (std::vector<Word>{{"猫", "ネコ", "ねこ", 2, false}}));

  // Two paths of equal cost over 猫犬 (100 + 50 + 100): the whole word,
  // registered at the end before 犬, wins; one more and it loses.
  d = tokenizerDictionary();
  d.system.words.push_back({"猫犬", 1, 1, 250, "名詞,ネコイヌ,*"});
  EXPECT_EQ(tokenizer(d).tokenize("猫犬"), (std::vector<Word>{{"猫犬", "ネコイヌ", "", 2, false}}));
  // At 251 against 250 the two-word path is strictly cheaper, and registration order no longer
  // matters.
  d.system.words.back().cost = 251;
  EXPECT_EQ(surfaces(tokenizer(d).tokenize("猫犬")), (std::vector<std::string>{"猫", "犬"}));
}

// The exhaustive search: every path over the candidates the rules give,
// the cheapest kept, ties to the path whose nodes, from the last back,
// were registered first.
struct PathCandidate {
  std::size_t start = 0;
  std::size_t end = 0;
  int kind = 0;  // 0 dictionary, 1 unknown
  // For a dictionary word this is its place among the sorted tokens, for an unknown word its place
  // among the entries of its category.
  std::size_t index = 0;
  std::int64_t left = 0, right = 0, cost = 0;
  Word word;
};

// First collects the candidates that start at each character, then walks all chains of them from
// the first byte to the last. The info words run parallel to the characters. The work grows
// exponentially with the text, so the caller keeps texts short.
std::vector<Word> exhaustiveSegmentation(const MorphDictionary& d, const std::vector<std::string>& chars,
                                         const std::vector<std::uint32_t>& info) {
  std::string text;
  std::vector<std::size_t> offsets;
  for (const auto& c : chars) {
    offsets.push_back(text.size());
    text += c;
  }
  // The extra last offset is the text length, so a candidate ending after the last character can
  // look up its end like the others.
  offsets.push_back(text.size());
  const auto conn = [&](std::int64_t r, std::int64_t l) -> std::int64_t {
    // A context outside the matrix costs 0, matching connectionCost; the random dictionaries do
    // produce such contexts.
    if (r >= d.matrix.leftSize || l >= d.matrix.rightSize) return 0;
    return d.matrix.costs[static_cast<std::size_t>(r + d.matrix.leftSize * l)];
  };
  // Tokens in file order: by surface, then as given.
  std::vector<MorphWord> tokens = d.system.words;
  // The sort must be stable: tokens with one surface keep their given order, and that order
  // settles ties between them.
  std::stable_sort(tokens.begin(), tokens.end(), [](const auto& a, const auto& b) { return a.surface < b.surface; });
  std::vector<std::vector<PathCandidate>> at(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const std::uint32_t w = info[i];
    // The packed word has the category mask in bits 0 to 17, the default type in 18 to 25, the
    // length in 26 to 29, group in bit 30 and invoke in bit 31.
    const std::uint32_t defaultType = (w >> 18) & 0xFF;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      // Near the end of the text compare takes only the bytes that are left, so a longer surface
      // is unequal and nothing is read past the end.
      if (text.compare(offsets[i], tokens[k].surface.size(), tokens[k].surface) != 0) continue;
      const std::size_t end = offsets[i] + tokens[k].surface.size();
      const auto fields = [&] {
        std::array<std::string, 3> f;
        std::size_t from = 0;
        for (auto& field : f) {
          const std::size_t comma = tokens[k].feature.find(',', from);
          field = tokens[k].feature.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
          // An asterisk stands for no value and must come out empty, as it does from the lexicon's
          // feature reader.
          if (field == "*") field.clear();
          if (comma == std::string::npos) break;
          from = comma + 1;
        }
        return f;
      }();
      at[i].push_back({offsets[i], end, 0, k, tokens[k].leftID, tokens[k].rightID, tokens[k].cost,
                       Word{tokens[k].surface, fields[1], fields[2], static_cast<int>(defaultType), false}});
    }
    // Unknown words are added only when no token matched here or the category has invoke set.
    if (!at[i].empty() && (w >> 31) == 0) continue;
    // The mask has 18 bits. A default type past them gets no bit, so nothing belongs to it, and a
    // shift by more than the word's width is avoided.
    const std::uint32_t bit = defaultType < 18 ? 1u << defaultType : 0;
    const auto belongs = [&](std::size_t j) { return (info[j] & bit) != 0; };
    // A set, because the grouped run and one of the fixed lengths can end at the same place and
    // must give one candidate, not two.
    std::set<std::size_t> ends;
    if ((w >> 30) & 1) {
      std::size_t j = i;
      while (j < chars.size() && belongs(j)) ++j;
      if (j > i) ends.insert(j);
    }
    for (std::size_t k = 1; k <= ((w >> 26) & 0xF); ++k) {
      // The lengths stop at the first character outside the category or at the end of the text, so
      // length 3 over a run of two gives 1 and 2.
      if (i + k - 1 >= chars.size() || !belongs(i + k - 1)) break;
      ends.insert(i + k);
    }
    // One character is the fallback. A position stays without candidates only if its category has
    // no unknown entry.
    if (ends.empty()) ends.insert(i + 1);
    const std::string name = defaultType < d.chars.categories.size() ? d.chars.categories[defaultType].name : "DEFAULT";
    std::size_t index = 0;
    for (const auto& entry : d.unknown.words) {
      if (entry.surface != name) continue;
      for (const std::size_t j : ends) {
        at[i].push_back(
            {offsets[i], offsets[j], 1, index, entry.leftID, entry.rightID, entry.cost,
             Word{text.substr(offsets[i], offsets[j] - offsets[i]), "", "", static_cast<int>(defaultType), true}});
      }
      ++index;
    }
  }
  // The end is left out because compared nodes share it: both paths finish at the end of the text,
  // and equal keys mean equal starts, which are the ends of the nodes before. An earlier start
  // comes first, then dictionary before unknown words, then entry order.
  const auto key = [](const PathCandidate& c) { return std::tuple(c.start, c.kind, c.index); };
  std::optional<std::int64_t> bestCost;
  // These point into the candidate lists, which no longer change once the walk starts, so the
  // pointers stay valid.
  std::vector<const PathCandidate*> best;
  std::vector<const PathCandidate*> path;
  std::function<void(std::size_t, std::int64_t, std::int64_t)> walk = [&](std::size_t byte, std::int64_t right,
                                                                          std::int64_t cost) {
    if (byte == text.size()) {
      // The end of the text counts as context 0, so the last word pays for one more connection,
      // just as the first pays for one from context 0.
      const std::int64_t total = cost + conn(right, 0);
      bool better = !bestCost || total < *bestCost;
      if (!better && total == *bestCost) {
        // Compare from the last node back by registration order.
        for (std::size_t k = 0;; ++k) {
          if (k == path.size() || k == best.size()) break;
          const auto a = key(*path[path.size() - 1 - k]);
          const auto b = key(*best[best.size() - 1 - k]);
          if (a != b) {
            better = a < b;
            break;
          }
        }
      }
      if (better) {
        bestCost = total;
        best = path;
      }
      return;
    }
    // The end of a candidate is a character boundary, so the search finds its offset. With no
    // candidates there the branch dies without a total.
    const std::size_t i = std::find(offsets.begin(), offsets.end(), byte) - offsets.begin();
    for (const auto& c : at[i]) {
      path.push_back(&c);
      walk(c.end, c.right, cost + c.cost + conn(right, c.left));
      // Undoes the push, so the next candidate starts from the same prefix.
      path.pop_back();
    }
  };
  walk(0, 0, 0);
  std::vector<Word> out;
  // If no chain reached the end, best is still empty and so is the result, which is what the
  // tokenizer returns in that case.
  for (const PathCandidate* c : best) out.push_back(c->word);
  return out;
}

TEST_F(JapaneseTokenizerTest, TheCheapestPathMatchesAnExhaustiveSearch) {
  const std::vector<std::string> alphabet = {"あ", "い", "猫", "犬", "Ω"};
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    MorphDictionary d;
    const auto contexts = static_cast<std::uint16_t>(pick(1, 3));
    // Lexicons and matrix must declare the same number of contexts, or the dictionary would not
    // load.
    d.system.leftSize = d.system.rightSize = d.unknown.leftSize = d.unknown.rightSize = contexts;
    d.matrix = {contexts, contexts, {}};
    // Costs come from a few multiples of ten, so paths with equal totals turn up often and the tie
    // rule is really exercised.
    for (int k = 0; k < contexts * contexts; ++k) d.matrix.costs.push_back(static_cast<std::int16_t>(pick(0, 3) * 10));
    const auto id = [&] { return static_cast<std::uint16_t>(pick(0, contexts)); };  // sometimes outside the matrix
    const int words = pick(1, 12);
    for (int k = 0; k < words; ++k) {
      std::string surface;
      for (int n = pick(1, 3); n > 0; --n) surface += alphabet[pick(0, 4)];
      // The reading carries the word's number, so choosing the wrong one of two tokens with the
      // same surface shows up in the comparison.
      d.system.words.push_back({surface, id(), id(), static_cast<std::int16_t>(pick(0, 4) * 10),
                                "w,p" + std::to_string(k) + ",k" + std::to_string(k)});
    }
    d.chars.categories = {{"DEFAULT"}, {"A"}, {"B"}};
    for (auto& category : d.chars.categories) {
      category.invoke = pick(0, 1) == 1;
      category.group = pick(0, 1) == 1;
      category.length = static_cast<std::uint8_t>(pick(0, 3));
    }
    for (const char* name : {"DEFAULT", "A", "B"}) {
      // A category may end up with no entry, which produces texts whose end cannot be reached.
      for (int n = pick(0, 2); n > 0; --n)
        d.unknown.words.push_back({name, id(), id(), static_cast<std::int16_t>(pick(0, 4) * 10), "u"});
    }
    // Keeps the unknown lexicon from being empty, which the reader rejects. The name matches no
    // category, so the entry is not used.
    if (d.unknown.words.empty()) d.unknown.words.push_back({"none", 0, 0, 0, "u"});
    // Each letter gets a random category set; its first is the default,
    // and Ω's default may lie past the names.
    for (const char32_t letter : {U'あ', U'い', U'猫', U'犬', U'Ω'}) {
      // Only categories 0 to 2 have names, so a 3 or 4 for Ω tests the fallback to DEFAULT.
      std::vector<std::uint32_t> set{static_cast<std::uint32_t>(pick(0, letter == U'Ω' ? 4 : 2))};
      for (std::uint32_t k = 0; k < 3; ++k) {
        if (pick(0, 2) == 0) set.push_back(k);
      }
      d.chars.ranges.push_back({letter, letter, set});
    }
    const auto t = tokenizer(d);
    for (int trial = 0; trial < 5; ++trial) {
      // Same order as the alphabet: one index picks both the text and the scalar.
      const std::vector<char32_t> scalars = {U'あ', U'い', U'猫', U'犬', U'Ω'};
      std::vector<std::string> chars;
      std::vector<std::uint32_t> info;
      std::string text;
      for (int n = pick(1, 7); n > 0; --n) {
        const int k = pick(0, 4);
        chars.push_back(alphabet[k]);
        // Packs the information in the layout that the exhaustive search unpacks, so both sides
        // work from the same category data.
        info.push_back(morphCharInfoWord(d.chars, scalars[k]));
        text += alphabet[k];
      }
      ASSERT_EQ(t.tokenize(text), exhaustiveSegmentation(d, chars, info)) << text;
    }
  }
}

}  // namespace
}  // namespace dezerezizi::testing
