// Candidate matching of the word-centric pass (linear scan and BK-tree
// lookup) and the BK-tree against a linear scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Vocabulary/BKTree.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "Dezerezizi/tests/Vocabulary/RescorerTestSupport.h"
#include "platform/foundation/Text/Unicode.h"
#include "Dezerezizi/Foundation/NumberText.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using R = VocabularyRescorer;

namespace {

// Writes each match as term, similarity to three places and span length, for example "notebook
// 0.889 2". Comparing the resulting vectors checks the ranking as well as the values.
std::vector<std::string> describe(const std::vector<R::CandidateMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) {
    out.push_back(m.term.text() + " " + diarization::fixedText(m.similarity, 3) + " " + std::to_string(m.spanLength));
  }
  return out;
}

// Switches the same rescorer between its two lookups. The flag and the tree are set together, and
// the tree is built from the very terms the rescorer got, so any difference in the results comes
// from the lookup.
R rescorerOf(std::vector<CustomVocabularyTerm> terms, bool tree) {
  R rescorer = plantedRescorer(terms);
  rescorer.useBKTree = tree;
  if (tree) rescorer.bkTree = BKTree(terms);
  return rescorer;
}

// The two lookups are not expected to agree: the tree also tries spaced phrases against
// single-word terms, so it often finds more. Each case therefore has a list for either, best
// similarity first.
TEST(RescorerCandidates, LinearScanAndTreeLookup) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* name;
    // When this is empty there are no candidates at all, even if a following word, like "york" in
    // the third case, equals a term.
    std::string word;
    std::vector<std::string> following;
    std::vector<CustomVocabularyTerm> terms;
    float minSimilarity;
    // Concatenations are scaled by the square root of the length ratio. "zorvexzorvex" against
    // "zorvexzorv" is 2 edits in 12, or 0.833, times the root of 10/12, or 0.913, which gives
    // 0.761. The spaced phrase "zorvex zorvex" is not scaled: 3 edits in 13 give 0.769, and so it
    // ranks first in the tree's list.
    Lines linear;
    Lines tree;
  } cases[] = {
      {"two words run together",
       "note",
       {"book"},
       {CustomVocabularyTerm("notebook", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.8f)},
       0.5f,
       {"notebook 1.000 2"},
       // The tree tries the phrase "note book" against every term as well.
       {"notebook 1.000 2", "notebook 0.889 2"}},
      {"a multi-word term against phrases",
       "new",
       {"york", "city"},
       {CustomVocabularyTerm("New York City")},
       0.6f,
       {"New York City 1.000 3", "New York City 0.615 2"},
       {"New York City 1.000 3", "New York City 0.778 3"}},
      {"an empty word", "", {"york"}, {CustomVocabularyTerm("York")}, 0.1f, {}, {}},
      {"an empty first following word stops the concatenations",
       "cor",
       {"", "vino"},
       {CustomVocabularyTerm("Corvino"), CustomVocabularyTerm("Cor Vino Club")},
       0.1f,
       {"Cor Vino Club 0.538 3", "Corvino 0.429 1", "Cor Vino Club 0.308 2"},
       {"Corvino 0.778 3"}},
      {"a short three-word concatenation is not tried",
       "a",
       {"b", "c"},
       {CustomVocabularyTerm("abc")},
       0.2f,
       {"abc 0.544 2", "abc 0.333 1"},
       {"abc 0.600 3", "abc 0.544 2", "abc 0.333 2", "abc 0.333 1"}},
      {"concatenations are weighed by their length ratio",
       "zorvex",
       {"zorvex"},
       {CustomVocabularyTerm("zorvexzorv")},
       0.1f,
       {"zorvexzorv 0.761 2", "zorvexzorv 0.600 1"},
       {"zorvexzorv 0.769 2", "zorvexzorv 0.761 2"}},
      {"equal similarity: the longer span first",
       "abcd",
       {"x"},
       {CustomVocabularyTerm("abcd"), CustomVocabularyTerm("abcd x")},
       0.1f,
       {"abcd x 1.000 2", "abcd 1.000 1", "abcd 0.716 2"},
       {"abcd x 1.000 2", "abcd 1.000 1", "abcd x 0.761 2", "abcd 0.716 2", "abcd 0.667 2", "abcd x 0.667 1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(rescorerOf(c.terms, false).findCandidates(c.word, c.following, std::nullopt, c.minSimilarity)),
              c.linear)
        << c.name;
    EXPECT_EQ(describe(rescorerOf(c.terms, true).findCandidates(c.word, c.following, std::nullopt, c.minSimilarity)),
              c.tree)
        << c.name;
  }
}

TEST(BKTree, EmptyAndExactSearches) {
  // A tree without a root must answer a search with nothing, however wide the radius.
  const BKTree empty({});
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.count(), 0u);
  EXPECT_TRUE(empty.search("x", 5).empty());

  // The first two terms are equal once lowercased, yet both are kept and counted. The alias adds
  // nothing to the count of 3.
  const BKTree tree({CustomVocabularyTerm("Corvino"), CustomVocabularyTerm("corvino"),
                     CustomVocabularyTerm("Zorvex", std::nullopt, std::vector<std::string>{"Corvinos"})});
  EXPECT_FALSE(tree.isEmpty());
  EXPECT_EQ(tree.count(), 3u);
  // The query is lowercased before the search, so capitals cost no distance.
  const auto exact = tree.search("CORVINO", 0);
  ASSERT_EQ(exact.size(), 2u);  // both duplicates
  for (const auto& hit : exact) {
    EXPECT_EQ(hit.normalizedText, "corvino");
    EXPECT_EQ(hit.distance, 0);
  }
  // A negative radius matches nothing, not even an equal text at distance 0.
  EXPECT_TRUE(tree.search("corvino", -1).empty());
  // Aliases are not indexed.
  EXPECT_TRUE(tree.search("corvinos", 0).empty());
}

// Compares the tree with a brute-force scan over random vocabularies, to catch a branch that the
// tree prunes wrongly.
TEST(BKTree, FindsExactlyTheLinearScansTerms) {
  // The fixed seed gives the same sequence on every run with a given standard library, so a
  // failing round can be repeated.
  std::mt19937 random(20261217);
  const std::string letters = "abcdeo\u00E9";
  // Lengths count letters, not bytes, and may be 0, so empty queries occur too. Seven letters keep
  // the texts close enough for small radii to hit.
  const auto randomText = [&](int maxLength) {
    std::uniform_int_distribution<int> length(0, maxLength);
    std::uniform_int_distribution<int> letter(0, 6);
    std::string text;
    const int n = length(random);
    for (int i = 0; i < n; ++i) {
      const int l = letter(random);
      // The accented letter takes two bytes in UTF-8. Indexing the string at 6 would pick half of
      // it, so that case appends the whole letter.
      text += l == 6 ? std::string("\u00E9") : std::string(1, letters[static_cast<std::size_t>(l)]);
    }
    return text;
  };
  for (int round = 0; round < 60; ++round) {
    std::vector<CustomVocabularyTerm> terms;
    // Grows from 1 term in the first round to 296 in the last.
    const int count = 1 + round * 5;
    for (int i = 0; i < count; ++i) {
      std::string text = randomText(7);
      if (i % 3 == 0) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text.empty() ? 'a' : text[0])));
      terms.emplace_back(text.empty() ? "A" : text);
    }
    const BKTree tree(terms);
    for (int q = 0; q < 10; ++q) {
      const std::string query = randomText(8);
      // Gives a radius from -1 to 3. The cast comes before the subtraction, so a remainder of 0
      // becomes -1 and not a huge unsigned number.
      const int radius = static_cast<int>(random() % 5) - 1;
      // A multiset, because terms that are equal in lower case must be found as often as they were
      // added, while the order of the hits is left open.
      std::multiset<std::string> expected;
      for (const auto& term : terms) {
        if (radius >= 0 && static_cast<int>(StringUtils::levenshteinDistance(platform::unicode::toLower(query),
                                                                             term.textLowercased())) <= radius) {
          expected.insert(term.textLowercased());
        }
      }
      std::multiset<std::string> found;
      for (const auto& hit : tree.search(query, radius)) {
        found.insert(hit.normalizedText);
        // The reported distance is worked out again on its own, so a hit with the right text but
        // the wrong distance fails as well.
        EXPECT_EQ(hit.distance, static_cast<int>(StringUtils::levenshteinDistance(platform::unicode::toLower(query),
                                                                                 hit.normalizedText)));
      }
      EXPECT_EQ(found, expected) << "round " << round << " query '" << query << "' radius " << radius;
    }
  }
}

TEST(BKTree, AChainOfDuplicatesIsFoundWhole) {
  // Each duplicate hangs under key 0 of the one before: a tree as deep as
  // the list, built and searched without recursion.
  std::vector<CustomVocabularyTerm> terms(3000, CustomVocabularyTerm("same"));
  // One substitution away from "same": outside radius 0, which gives 3000 hits, and inside radius
  // 1, which gives 3001.
  terms.emplace_back("sane");
  const BKTree tree(terms);
  EXPECT_EQ(tree.search("SAME", 0).size(), 3000u);
  EXPECT_EQ(tree.search("same", 1).size(), 3001u);
}

}  // namespace
