/*
 * Checks two halves of the tag handling: scoring tags from logits, and cleaning decoded output.
 * makeCandidates sorts the <|...|> pieces of a vocabulary into language, emotion and event lists;
 * score turns one row of logits into a softmax over one such list, and scorePrompt does this for
 * the first frames of an utterance. The SenseVoiceDecoding tests take the output side: collapse
 * works on ids, splitTags on the raw text, and topEmotion and topEvent read the front of the score
 * lists, which therefore have to be sorted best first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Dezerezizi/SenseVoice/SenseVoiceManager.h"
#include "Dezerezizi/SenseVoice/SenseVoiceTagScoring.h"
#include "Dezerezizi/tests/SenseVoice/OneUtteranceTestSupport.h"

namespace dezerezizi {
namespace {

using Candidate = SenseVoiceTagScoring::Candidate;

TEST(SenseVoiceTags, CandidatesComeFromTagPiecesOfEachKind) {
  const TokenVocabulary vocabulary{{9, "<|ja|>"},          {2, "<|en|>"},    {3, "<||>"},      {4, "<|a|>"},
                                   {5, "<|withitn|>"},     {6, "<|woitn|>"}, {7, "<|HAPPY|>"}, {8, "<|Speech|>"},
                                   {1, "<|EMO_UNKNOWN|>"}, {10, "hello"},    {11, "<|SAD|>"},  {12, "<|nospeech|>"}};
  const auto candidates = SenseVoiceTagScoring::makeCandidates(vocabulary);
  // Languages come in ascending id order although 9 is given first. The pieces withitn and woitn,
  // the empty <||> and the plain word hello land in no list, while a single letter is enough for a
  // language.
  EXPECT_EQ(candidates.language, (std::vector<Candidate>{{2, "en"}, {4, "a"}, {9, "ja"}, {12, "nospeech"}}));
  // This list does not follow the ids: EMO_UNKNOWN has id 1 and still comes last. The order
  // matters, because score keeps it when logits tie.
  EXPECT_EQ(candidates.emotion, (std::vector<Candidate>{{7, "HAPPY"}, {11, "SAD"}, {1, "EMO_UNKNOWN"}}));
  EXPECT_EQ(candidates.event, (std::vector<Candidate>{{8, "Speech"}}));
}

TEST(SenseVoiceTags, AVocabularyWithoutTagsHasNoCandidates) {
  const auto candidates = SenseVoiceTagScoring::makeCandidates({{0, "<unk>"}, {1, "<|"}, {2, "|>"}, {3, "\u2581a"}});
  EXPECT_TRUE(candidates.language.empty());
  EXPECT_TRUE(candidates.emotion.empty());
  EXPECT_TRUE(candidates.event.empty());
  // Four frames are enough to be scored, so the empty result here comes from the empty candidate
  // lists and not from a short input.
  const auto logits = testing::logitsArray({{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}});
  EXPECT_EQ(SenseVoiceTagScoring::scorePrompt(logits, candidates), SenseVoiceTagScores::empty());
}

TEST(SenseVoiceTags, ScoresAreASoftmaxOverTheCandidatesBestFirst) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> row;
    std::vector<Candidate> candidates;
    std::vector<SenseVoiceTagScore> expected;
  };
  // In the first case e^0 = 1 and e^(ln 3) = 3, so the shares are 1/4 and 3/4. The 50 at id 2
  // belongs to no candidate; were it part of the sum, it would take nearly all the probability.
  const std::vector<Case> cases = {
      {"0 and ln 3", {0, std::log(3.0f), 50}, {{0, "a"}, {1, "b"}}, {{"b", 0.75f}, {"a", 0.25f}}},
      {"equal logits keep candidate order",
       {2, 2, 2},
       {{2, "c"}, {0, "a"}, {1, "b"}},
       {{"c", 1 / 3.0f}, {"a", 1 / 3.0f}, {"b", 1 / 3.0f}}},
      {"beyond the row", {0, 0}, {{0, "a"}, {5, "far"}, {1, "b"}}, {{"a", 0.5f}, {"b", 0.5f}}},
      {"non-finite left out", {0, nan, inf, 0}, {{0, "a"}, {1, "n"}, {2, "i"}, {3, "b"}}, {{"a", 0.5f}, {"b", 0.5f}}},
      {"all non-finite", {nan, -inf}, {{0, "a"}, {1, "b"}}, {}},
      {"no candidates", {1, 2}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A candidate whose id lies past the row, or whose logit is not finite, drops out before the
    // sum, so the others still add up to 1: of {0, nan, inf, 0} ids 0 and 3 remain with 0.5 each.
    // One NaN in the sum would spoil every share.
    const auto scores = SenseVoiceTagScoring::score(c.row, c.candidates);
    ASSERT_EQ(scores.size(), c.expected.size());
    for (std::size_t i = 0; i < scores.size(); ++i) {
      EXPECT_EQ(scores[i].tag, c.expected[i].tag);
      EXPECT_NEAR(scores[i].probability, c.expected[i].probability, 1e-6);
    }
  }
}

TEST(SenseVoiceTags, FewerThanThreeFramesGiveEmptyScores) {
  const SenseVoiceTagScoring::Candidates candidates{{{0, "en"}}, {{1, "HAPPY"}}, {{2, "Speech"}}};
  EXPECT_EQ(SenseVoiceTagScoring::scorePrompt(testing::logitsArray({{1, 2, 3}, {1, 2, 3}}), candidates),
            SenseVoiceTagScores::empty());
  // Each list holds one candidate, so its share is 1 whatever the logit; the test only tells
  // scored from not scored.
  const auto three =
      SenseVoiceTagScoring::scorePrompt(testing::logitsArray({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}), candidates);
  EXPECT_EQ(three.language, (std::vector<SenseVoiceTagScore>{{"en", 1.0f}}));
  EXPECT_EQ(three.event, (std::vector<SenseVoiceTagScore>{{"Speech", 1.0f}}));
}

TEST(SenseVoiceDecoding, CollapseDropsBlanksAndAdjacentRepeats) {
  // Repeats are judged against the id just before, blanks included, so the 0 between the fives
  // keeps both: 0 5 5 0 5 7 7 gives 5 5 7.
  EXPECT_EQ(SenseVoiceManager::collapse({0, 5, 5, 0, 5, 7, 7}), (std::vector<std::int64_t>{5, 5, 7}));
  EXPECT_EQ(SenseVoiceManager::collapse({}), (std::vector<std::int64_t>{}));
  EXPECT_EQ(SenseVoiceManager::collapse({0, 0}), (std::vector<std::int64_t>{}));
  EXPECT_EQ(SenseVoiceManager::collapse({3, 3, 3}), (std::vector<std::int64_t>{3}));
}

TEST(SenseVoiceDecoding, TagsAreTakenOutOfTheRawText) {
  struct Case {
    std::string raw;
    std::vector<std::string> tags;
    std::optional<std::string> language;
    std::string text;
  };
  // The language need not be the first tag: ja wins over HAPPY and BGM, but with only those two
  // the first one stands in. Removal is a single pass, so <|ab|>, formed once zh is cut out, stays
  // as text. Outer spaces and tabs are trimmed, a newline is not.
  const std::vector<Case> cases = {
      {"<|en|><|NEUTRAL|><|Speech|><|woitn|>hello", {"en", "NEUTRAL", "Speech", "woitn"}, "en", "hello"},
      {"<|HAPPY|><|BGM|><|ja|> \u3053\u3093 ", {"HAPPY", "BGM", "ja"}, "ja", "\u3053\u3093"},
      {"<|HAPPY|><|BGM|>word", {"HAPPY", "BGM"}, "HAPPY", "word"},
      {" plain words\t", {}, std::nullopt, "plain words"},
      {"<|a<|zh|>b|>", {"zh"}, "zh", "<|ab|>"},
      {"<||>x", {""}, "", "x"},
      {"line\n<|en|>", {"en"}, "en", "line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto result = SenseVoiceManager::splitTags(c.raw);
    EXPECT_EQ(result.tags, c.tags);
    EXPECT_EQ(result.language, c.language);
    EXPECT_EQ(result.text, c.text);
  }
}

TEST(SenseVoiceDecoding, TopEmotionAndEventAreTheFirstScores) {
  SenseVoiceTranscription transcription;
  EXPECT_FALSE(transcription.topEmotion());
  EXPECT_FALSE(transcription.topEvent());
  transcription.scores.emotion = {{"SAD", 0.7f}, {"HAPPY", 0.3f}};
  transcription.scores.event = {{"BGM", 1.0f}};
  EXPECT_EQ(transcription.topEmotion(), (SenseVoiceTagScore{"SAD", 0.7f}));
  EXPECT_EQ(transcription.topEvent(), (SenseVoiceTagScore{"BGM", 1.0f}));
}

}  // namespace
}  // namespace dezerezizi
