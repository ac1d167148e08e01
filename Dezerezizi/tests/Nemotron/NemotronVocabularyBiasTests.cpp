/*
 * Checks the vocabulary bias from custom terms to the boosts offered for the next token. Terms
 * pass through weight rules, surface forms and normalised piece forms; the bias then offers pieces
 * that start a form or continue it from the observed tail. The stateful tests alternate observe()
 * and candidates(), since what is offered depends on the tokens seen since the start or the last
 * reset().
 */
#include <gtest/gtest.h>

#include "Dezerezizi/Nemotron/NemotronVocabularyBias.h"

namespace dezerezizi {
namespace {

using Bias = NemotronVocabularyBias;

const std::unordered_map<std::int64_t, std::string> pieces{
    {1, "\u2581n"},    {2, "\u2581ne"},  {3, "\u2581new"}, {4, "\u2581y"}, {5, "\u2581york"},
    {6, "\u2581"},     {7, "\u2581NEW"}, {8, "<en>"},      {9, "or"},      {10, "\u2581caf\u00e9"},
    {11, "\u2581the"}, {12, "k"},        {13, "\u6771"},   {14, "\u4eac"}, {15, "\u2581yo"}};

// Makes the comparison independent of the list's order; if an id were listed twice, the later
// boost would win here.
std::map<std::int64_t, float> asMap(const std::vector<Bias::Candidate>& list) {
  std::map<std::int64_t, float> m;
  for (const auto& c : list) m[c.tokenId] = c.boost;
  return m;
}

TEST(NemotronVocabularyBias, BoostsFollowTheWeightRules) {
  const struct {
    std::optional<float> weight;
    std::optional<float> boost;  // none: the term is dropped
  } cases[] = {{10.0f, 4.5f},
               {6.0f, 6.0f},
               {0.0f, std::nullopt},
               {-1.0f, std::nullopt},
               {std::nullopt, 4.5f},
               {2.0f, 2.0f},
               {std::numeric_limits<float>::quiet_NaN(), 4.5f}};
  // A weight of 6 is kept although it exceeds the default of 4.5, so the 4.5 for a weight of 10 is
  // the default taking over and not a cap at that value. NaN is treated like an absent weight.
  for (const auto& c : cases) {
    const auto bias = Bias::make({CustomVocabularyTerm("New York", c.weight)}, pieces, 4.5f);
    ASSERT_EQ(bias.has_value(), c.boost.has_value()) << c.weight.value_or(-99);
    if (bias) {
      EXPECT_EQ(bias->entries().at(0).boost, *c.boost);
    }
  }
}

TEST(NemotronVocabularyBias, ShortFormsAreDroppedAndCjkFormsNeedTwoCharacters) {
  const struct {
    std::string text;
    std::vector<std::string> aliases;
    std::vector<std::string> forms;
  } cases[] = {{"ab", {"abc"}, {"abc"}}, {"a b", {}, {}},          {"\u6771\u4eac", {}, {"\u6771\u4eac"}},
               {"\u6771", {}, {}},       {"a  bc", {}, {"a  bc"}}, {"e\u0301te", {}, {"e\u0301te"}}};
  // Spaces do not count towards the length: "a b" has two letters and is dropped, while "a  bc"
  // has three and keeps both its spaces. Forms are returned as written, so the combining accent is
  // not composed at this stage.
  for (const auto& c : cases) {
    EXPECT_EQ(Bias::surfaceForms(CustomVocabularyTerm(c.text, std::nullopt, c.aliases), 4.5f), c.forms) << c.text;
  }
  // "ab" has no usable form and "xyz" has weight zero, so nothing is left to bias and make()
  // returns no object.
  EXPECT_FALSE(Bias::make({CustomVocabularyTerm("ab"), CustomVocabularyTerm("xyz", 0.0f)}, pieces, 4.5f).has_value());
}

TEST(NemotronVocabularyBias, PieceFormsMarkWordsUnlessTheFormStartsWithCjk) {
  EXPECT_EQ(Bias::pieceForm("New  York"), U"\u2581new\u2581york");
  // With a CJK start the inner space vanishes too, instead of turning into a marker.
  EXPECT_EQ(Bias::pieceForm("\u6771\u4eac Tower"), U"\u6771\u4eactower");
  EXPECT_EQ(Bias::pieceForm("Cafe\u0301"), U"\u2581caf\u00e9");
  EXPECT_TRUE(Bias::containsCJK("a\uac00"));
  EXPECT_FALSE(Bias::containsCJK("abc"));
}

TEST(NemotronVocabularyBias, NewYorkCandidatesStartAndContinueTheTerm) {
  auto bias = Bias::make({CustomVocabularyTerm("New York")}, pieces, 4.5f);
  ASSERT_TRUE(bias.has_value());
  auto m = asMap(bias->candidates());
  // ‘▁ne’, ‘▁new’ (and ‘▁NEW’, which normalises to it), never ‘▁n’ or a lone
  // ‘▁’.
  EXPECT_EQ(m, (std::map<std::int64_t, float>{{2, 4.5f}, {3, 4.5f}, {7, 4.5f}}));
  // The tail is now ‘▁new’, which leaves ‘▁york’ to match, so ‘▁y’, ‘▁yo’ and ‘▁york’ all continue
  // the term. Observing text must drop the cached list, or the old starts alone would still be
  // offered.
  bias->observe(3);
  EXPECT_FALSE(bias->hasCachedCandidates());
  m = asMap(bias->candidates());
  EXPECT_TRUE(m.count(4));
  EXPECT_TRUE(m.count(5));
  EXPECT_TRUE(m.count(15));
  EXPECT_FALSE(m.count(6));
  EXPECT_FALSE(m.count(1));
  EXPECT_TRUE(m.count(3));  // a fresh start stays offered
  // A tag changes nothing and keeps the cache.
  bias->observe(8);
  EXPECT_TRUE(bias->hasCachedCandidates());
  EXPECT_EQ(bias->tail(), U"\u2581new");
  // Mid-word continuation: ‘▁y’ then ‘or’ then ‘k’.
  bias->observe(4);
  EXPECT_TRUE(asMap(bias->candidates()).count(9));
  bias->observe(9);
  EXPECT_TRUE(asMap(bias->candidates()).count(12));
  bias->reset();
  EXPECT_EQ(bias->tail(), U"");
  EXPECT_EQ(asMap(bias->candidates()), (std::map<std::int64_t, float>{{2, 4.5f}, {3, 4.5f}, {7, 4.5f}}));
}

TEST(NemotronVocabularyBias, ASharedTokenKeepsTheLargerBoostAndTheTailIsCapped) {
  auto bias = Bias::make({CustomVocabularyTerm("New York", 2.0f), CustomVocabularyTerm("Newark", 5.0f),
                          CustomVocabularyTerm("Caf\u00e9 Noir", std::nullopt, std::vector<std::string>{"e\u0301te"})},
                         pieces, 4.5f);
  ASSERT_TRUE(bias.has_value());
  const auto m = asMap(bias->candidates());
  // ‘▁new’ starts both "New York" at 2 and "Newark" at 5.
  EXPECT_EQ(m.at(3), 5.0f);
  // The decomposed term matches the precomposed piece.
  EXPECT_EQ(m.at(10), 4.5f);
  EXPECT_EQ(bias->tailCap(), 10u);                // ‘▁café▁noir’
  for (int i = 0; i < 4; ++i) bias->observe(11);  // ‘▁the’ × 4
  // Four times four characters make 16, of which the cap keeps ten.
  EXPECT_EQ(bias->tail().size(), 10u);
  // ‘▁new’ at the start of a long tail falls off: no continuation.
  auto other = Bias::make({CustomVocabularyTerm("New York")}, pieces, 4.5f);
  other->observe(3);
  other->observe(11);
  other->observe(11);
  other->observe(11);
  EXPECT_FALSE(asMap(other->candidates()).count(4));
}

TEST(NemotronVocabularyBias, CjkTermsAreMatchedWithoutMarkers) {
  auto bias = Bias::make({CustomVocabularyTerm("\u6771\u4eac")}, pieces, 4.5f);
  ASSERT_TRUE(bias.has_value());
  // A single CJK character is enough to start a term, unlike the lone letter in ‘▁n’.
  EXPECT_EQ(asMap(bias->candidates()), (std::map<std::int64_t, float>{{13, 4.5f}}));
  bias->observe(13);
  EXPECT_TRUE(asMap(bias->candidates()).count(14));
}

}  // namespace
}  // namespace dezerezizi
