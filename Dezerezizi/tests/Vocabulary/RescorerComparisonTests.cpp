// The CTC-vs-CTC comparison on planted log-probabilities: the frame window
// and its anchors, the boost and its two clamps, ties, the boundary-less
// encoding, quoted phrases and missing evidence.
#include <gtest/gtest.h>

#include <cmath>

#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/RescorerTestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using R = VocabularyRescorer;

namespace {

// Turns planted words, given in frames, into timings in seconds, with one token per word: word 0
// gets tokens 0 to 1, word 1 gets 1 to 2. The default confidence of 0.9 lies below the 0.99 at
// which the gate test sees the boost withheld.
std::vector<R::WordTiming> timed(const std::vector<PlantedWord>& words, std::optional<float> confidence = 0.9f) {
  std::vector<R::WordTiming> out;
  std::int64_t token = 0;
  for (const auto& w : words) {
    out.push_back({w.text, static_cast<double>(w.startFrame) * plantedFrameDuration,
                   static_cast<double>(w.endFrame) * plantedFrameDuration, R::Range{token, token + 1}, confidence});
    ++token;
  }
  return out;
}

// Builds a candidate by hand, so a test can set the similarity freely instead of having it
// computed. The span must hold at least one index, in ascending order, since its first and last
// entries give the start and end times.
R::CTCMatchCandidate candidateFor(const std::vector<R::WordTiming>& words, std::vector<int> span,
                                  const std::string& term, float similarity) {
  R::CTCMatchCandidate c;
  c.origin = R::CandidateOrigin::termCentricSingleWord;
  std::string phrase;
  // Joins the recognised words with single spaces and no leading one.
  for (const int i : span) phrase += (phrase.empty() ? "" : " ") + words[static_cast<std::size_t>(i)].word;
  c.originalPhrase = phrase;
  c.vocabTerm = term;
  // The term's tokens travel with the candidate, so they are there even when the rescorer itself
  // has no tokenizer.
  c.vocabTokens = toneTokenizer().encode(term);
  c.similarity = similarity;
  c.spanLength = static_cast<int>(span.size());
  c.spanStartTime = words[static_cast<std::size_t>(span.front())].startTime;
  c.spanEndTime = words[static_cast<std::size_t>(span.back())].endTime;
  // Moved last, because the size and the first and last index are read from span above.
  c.spanIndices = std::move(span);
  return c;
}

class RescorerComparison : public LogCapture {};

TEST_F(RescorerComparison, TheAudioDecidesForTheTerm) {
  const std::vector<PlantedWord> words = {{"we", 0, 9}, {"carvano", 10, 34}, {"now", 35, 47}};
  // The transcript says "carvano" while the planted audio has "corvino" in that place, so the
  // sound contradicts the recognised word.
  const auto speech = speakWords(50, words, {{1, "corvino"}});
  const auto timings = timed(words);
  const R rescorer = plantedRescorer({plantedTerm("Corvino")});
  const auto c = candidateFor(timings, {1}, "Corvino", 0.57f);
  const auto result = rescorer.compareConstrainedCTC(c, timings, {}, speech.rows, plantedFrameDuration, 4.5f, 0.5);
  EXPECT_TRUE(result.comparisonWasPerformed);
  EXPECT_TRUE(result.shouldReplace);
  // Planted pieces have log-probability 0, so a term that was really spoken scores 0, and the word
  // that was not falls far below.
  EXPECT_FLOAT_EQ(*result.rawVocabularyCTCScore, 0.0f);
  EXPECT_LT(*result.rawOriginalCTCScore, -10.0f);
  // Six pieces (the mark, c, o, r, vi, no): 4.5 x 1.3.
  ASSERT_EQ(toneTokenizer().encode("Corvino").size(), 6u);
  // The boost grows with the length of the term: 4.5 x 1.3 = 5.85. Added to the raw score of 0, it
  // gives the "5." that the reason starts with.
  EXPECT_NEAR(*result.effectiveBoost, 4.5f * 1.3f, 1e-5);
  EXPECT_EQ(result.replacement, "Corvino");
  // This range is the word's own timing turned back into frames. The acoustic range is where the
  // term was found in the audio, and for this clip it must lie inside the word.
  EXPECT_EQ(result.sourceFrameRange, (R::Range{10, 34}));
  ASSERT_TRUE(result.acousticFrameRange);
  EXPECT_GE(result.acousticFrameRange->lower, 10);
  EXPECT_LE(result.acousticFrameRange->upper, 34);
  EXPECT_EQ(result.reason.substr(0, 24), "CTC-vs-CTC: 'Corvino'=5.");
}

TEST_F(RescorerComparison, AnEqualScoreKeepsTheRecognisedWords) {
  const std::vector<PlantedWord> words = {{"corvino", 0, 24}};
  const auto speech = speakWords(30, words);
  const auto timings = timed(words);
  const R rescorer = plantedRescorer({plantedTerm("Corvino")});
  // Without a boost both sides score 0.00. The term has to be strictly better to replace anything,
  // so a tie keeps the text as it is.
  const auto result = rescorer.compareConstrainedCTC(candidateFor(timings, {0}, "Corvino", 1.0f), timings, {},
                                                     speech.rows, plantedFrameDuration, 0.0f, 0.5);
  EXPECT_TRUE(result.comparisonWasPerformed);
  EXPECT_FALSE(result.shouldReplace);
  EXPECT_EQ(result.reason, "CTC-vs-CTC: 'Corvino'=0.00 <= 'corvino'=0.00");
}

TEST_F(RescorerComparison, ConfidentWordsGateTheBoostOfAWeakMatch) {
  const std::vector<PlantedWord> words = {{"carvano", 0, 24}};
  PlantedSpeech speech(30);
  speech.say(0, "carvano");
  const R gated = plantedRescorer({plantedTerm("Corvino")});
  R::Config open;
  // The sole difference between the two rescorers, so the last row isolates what the gate does.
  open.confidentWordBiasGate = false;
  const R ungated = plantedRescorer({plantedTerm("Corvino")}, open);
  // The boost is withheld if the word is confident and the match is weak. 0.99 with similarity 0.7
  // loses it; raising the similarity to 0.85 or lowering the confidence to 0.98 brings it back. A
  // word without a confidence is treated as not confident.
  const struct {
    const char* name;
    const R* rescorer;
    std::optional<float> confidence;
    float similarity;
    bool boosted;
  } cases[] = {
      {"confident, weak match", &gated, 0.99f, 0.7f, false},
      {"confident, strong match", &gated, 0.99f, 0.85f, true},
      {"not confident", &gated, 0.98f, 0.7f, true},
      {"no confidence", &gated, std::nullopt, 0.7f, true},
      {"gate off", &ungated, 0.99f, 0.7f, true},
  };
  for (const auto& c : cases) {
    const auto timings = timed(words, c.confidence);
    const auto result = c.rescorer->compareConstrainedCTC(candidateFor(timings, {0}, "Corvino", c.similarity),
                                                          timings, {}, speech.rows, plantedFrameDuration, 4.5f, 0.5);
    // An assertion that ends the test, because the next line dereferences the optional.
    ASSERT_TRUE(result.effectiveBoost) << c.name;
    EXPECT_EQ(*result.effectiveBoost > 0, c.boosted) << c.name;
  }
}

TEST_F(RescorerComparison, AnExactOccurrenceBesideTheSpanEndsTheWindowAndClampsTheBoost) {
  // The term "Zorvex Ltd" is proposed for the first word alone, although "ltd" is already written
  // right after it. Replacing that word would double the ending.
  const std::vector<PlantedWord> words = {{"zorvecks", 0, 15}, {"ltd", 16, 28}};
  const auto speech = speakWords(40, words, {{0, "zorvex"}});
  const auto timings = timed(words);
  const R rescorer = plantedRescorer({plantedTerm("Zorvex Ltd"), plantedTerm("Ltd")});
  // Finds where vocabulary terms already stand in the text; here "ltd" matches the second term.
  const auto occurrences = R::findExactTermOccurrences(timings, rescorer.vocabulary.terms);
  const auto c = candidateFor(timings, {0}, "Zorvex Ltd", 0.6f);
  const auto window = R::candidateFrameWindow(c, timings, occurrences, 40, plantedFrameDuration, 0.5);
  // The window stops at frame 16, where "ltd" begins, instead of running on by the margin. The
  // flag records that a neighbouring occurrence ended it.
  EXPECT_EQ(window, (R::FrameWindow{0, 16, true}));
  const auto result = rescorer.compareConstrainedCTC(c, timings, occurrences, speech.rows, plantedFrameDuration, 4.5f,
                                                     0.5);
  // A window ended in this way takes the whole boost of 4.5 away, so the term would have to win on
  // the audio alone.
  EXPECT_EQ(result.effectiveBoost, 0.0f);

  // Near-exact: the boost stays.
  auto near = candidateFor(timings, {0}, "Zorvecks Ltd", 0.6f);
  // Set by hand, as the one-word span would have given "zorvecks"; the phrase now equals the term
  // apart from case.
  near.originalPhrase = "zorvecks ltd";
  EXPECT_TRUE(R::isNearExactMatch(near));
}

TEST_F(RescorerComparison, TheTermAlreadyWrittenThereIsNotCompared) {
  const std::vector<PlantedWord> words = {{"corvino", 0, 24}};
  const auto speech = speakWords(30, words);
  const auto timings = timed(words);
  const R rescorer = plantedRescorer({plantedTerm("Corvino")});
  const auto occurrences = R::findExactTermOccurrences(timings, rescorer.vocabulary.terms);
  const auto c = candidateFor(timings, {0}, "Corvino", 1.0f);
  // An empty window, from 0 to 0, stands for "nothing to compare": the occurrence covers the
  // candidate's own span.
  EXPECT_EQ(R::candidateFrameWindow(c, timings, occurrences, 30, plantedFrameDuration, 0.5), (R::FrameWindow{0, 0, false}));
  const auto result = rescorer.compareConstrainedCTC(c, timings, occurrences, speech.rows, plantedFrameDuration, 4.5f,
                                                     0.5);
  EXPECT_FALSE(result.shouldReplace);
  // With no frames to score, the boosted score stays infinite and the raw score is not set at all,
  // so callers must test before they read it.
  EXPECT_TRUE(std::isinf(result.boostedVocabScore));
  EXPECT_FALSE(result.rawVocabularyCTCScore);
}

TEST_F(RescorerComparison, TheBoundaryLessEncodingWinsWhereTheMarkIsNotSpoken) {
  const std::vector<PlantedWord> words = {{"carvano", 0, 24}};
  PlantedSpeech speech(30);
  // c o r v i n o without the mark.
  std::int64_t frame = 0;
  // Each piece fills two frames and is followed by one left as it was, so three frames a piece fit
  // well within the 30.
  for (const std::int64_t piece : toneTokenizer().encodeWithoutLeadingSpace("corvino")) {
    for (int i = 0; i < 2; ++i) {
      auto& row = speech.rows[static_cast<std::size_t>(frame++)];
      // Every other class is pushed down to offClass first, so that the piece set next is the
      // clear winner in its frame.
      std::fill(row.begin(), row.end(), offClass);
      row[static_cast<std::size_t>(piece)] = 0.0f;
    }
    ++frame;
  }
  const auto timings = timed(words);
  R rescorer = plantedRescorer({plantedTerm("Corvino")});
  // Switched on for the log line searched for below, which tells which encoding won.
  rescorer.debugMode = true;
  const auto result = rescorer.compareConstrainedCTC(candidateFor(timings, {0}, "Corvino", 0.57f), timings, {},
                                                     speech.rows, plantedFrameDuration, 4.5f, 0.5);
  // A score of 0 is reachable only without the mark, since the mark was not planted in these
  // frames.
  EXPECT_FLOAT_EQ(*result.rawVocabularyCTCScore, 0.0f);
  EXPECT_TRUE(result.shouldReplace);
  bool logged = false;
  for (const auto& line : loggedMessages()) logged = logged || line.find("[no-boundary]") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(RescorerComparison, AQuotedPhraseIsAlsoScoredWithoutItsQuotes) {
  // The quotes belong to the written word but are not in the audio, which holds plain "corvino".
  const std::vector<PlantedWord> words = {{"\"corvino\"", 0, 24}};
  PlantedSpeech speech(30);
  speech.say(0, "corvino");
  const auto timings = timed(words);
  const R rescorer = plantedRescorer({plantedTerm("Corvino")});
  auto c = candidateFor(timings, {0}, "Corvino", 0.9f);
  const auto result = rescorer.compareConstrainedCTC(c, timings, {}, speech.rows, plantedFrameDuration, 0.0f, 0.5);
  // Scored with its quotes the phrase would lose; the better of the two forms counts and reaches
  // 0. With the boost at 0 that is a tie, so the quoted word stays.
  EXPECT_FLOAT_EQ(result.originalScore, 0.0f);
  EXPECT_FALSE(result.shouldReplace);
}

TEST_F(RescorerComparison, MissingTokensOrTokenizerAreNoComparison) {
  const std::vector<PlantedWord> words = {{"carvano", 0, 24}};
  // The audio favours the term, so a comparison that went ahead would have something to replace.
  const auto speech = speakWords(30, words, {{0, "corvino"}});
  const auto timings = timed(words);
  const auto c = candidateFor(timings, {0}, "Corvino", 0.57f);

  // The last argument leaves the rescorer without a tokenizer. The term can still be scored from
  // the tokens the candidate carries, but the recognised phrase cannot be encoded, so one raw
  // score is set and the other is missing.
  const R without = plantedRescorer({plantedTerm("Corvino")}, {}, false);
  const auto none = without.compareConstrainedCTC(c, timings, {}, speech.rows, plantedFrameDuration, 4.5f, 0.5);
  EXPECT_FALSE(none.comparisonWasPerformed);
  EXPECT_FALSE(none.shouldReplace);
  EXPECT_EQ(none.reason, "No tokenizer available");
  EXPECT_TRUE(std::isinf(none.originalScore));
  EXPECT_FLOAT_EQ(*none.rawVocabularyCTCScore, 0.0f);
  EXPECT_FALSE(none.rawOriginalCTCScore);
  EXPECT_FALSE(none.acousticFrameRange);
}

TEST(RescorerComparisonReasons, MissingEvidence) {
  // A reason that contains no scores passes through unchanged.
  EXPECT_EQ(R::comparisonReasonForMissingEvidence("No tokenizer available", false, false), "No tokenizer available");
  EXPECT_EQ(R::comparisonReasonForMissingEvidence("CTC-vs-CTC: 'a'=1.00 > 'b'=nan", false, false),
            "CTC comparison unavailable: required finite score evidence was missing");
  // When scores are not finite, the numbers in the reason are replaced by a plain sentence. The
  // first flag says whether a comparison took place, the second whether the term was accepted:
  // false gives "unavailable", true with false "rejected", true with true "passed".
  EXPECT_EQ(R::comparisonReasonForMissingEvidence("CTC-vs-CTC: 'a'=-inf <= 'b'=1.00", true, false),
            "CTC comparison rejected: one or more finite diagnostic scores were unavailable");
  EXPECT_EQ(R::comparisonReasonForMissingEvidence("x > y", true, true),
            "CTC comparison passed: one or more finite diagnostic scores were unavailable");
}

TEST(RescorerComparisonPredicates, StrongAndNearExactMatches) {
  R::CTCMatchCandidate c;
  c.originalPhrase = "Corvino's";
  c.vocabTerm = "Corvinos";
  c.similarity = 0.5f;
  EXPECT_TRUE(R::isNearExactMatch(c));  // one edit
  EXPECT_TRUE(R::isStrongLexicalMatch(c));  // corvino against corvinos
  c.originalPhrase = "carvano";
  c.vocabTerm = "Corvino";
  // Two substitutions, a for o and a for i, are too many for near-exact, and the similarity of 0.5
  // does not help.
  EXPECT_FALSE(R::isNearExactMatch(c));
  EXPECT_FALSE(R::isStrongLexicalMatch(c));
  // The alias counts as much as the term itself: it equals the phrase apart from case, which turns
  // both answers to true.
  c.matchedAlias = "Carvano";
  EXPECT_TRUE(R::isNearExactMatch(c));
  EXPECT_TRUE(R::isStrongLexicalMatch(c));
  c.matchedAlias.reset();
  // With the alias gone the texts are two edits apart again, so the similarity of 1.0 is what
  // makes the match near-exact.
  c.similarity = 1.0f;
  EXPECT_TRUE(R::isNearExactMatch(c));
}

TEST(RescorerFrameWindow, SaturatesTimesThatCannotBeFrames) {
  R::CTCMatchCandidate c;
  // Converting such a value straight to an integer is undefined in C++, so the window has to clamp
  // it first: infinities end up at the limits, 0 and 100.
  c.spanStartTime = -INFINITY;
  c.spanEndTime = INFINITY;
  EXPECT_EQ(R::candidateFrameWindow(c, {}, {}, 100, 0.08, 0.5), (R::FrameWindow{0, 100, false}));
  c.spanStartTime = NAN;
  c.spanEndTime = NAN;
  // Not-a-number counts as time 0. The margin then sets the end: 0.5 s at 0.08 s a frame is 6.25,
  // which gives frame 6.
  EXPECT_EQ(R::candidateFrameWindow(c, {}, {}, 100, 0.08, 0.5), (R::FrameWindow{0, 6, false}));
  c.spanStartTime = 1e300;
  c.spanEndTime = 1e300;
  const auto far = R::candidateFrameWindow(c, {}, {}, 100, 0.08, 0.5);
  // For a span far beyond the audio only emptiness is required; where the empty window lies is
  // left open.
  EXPECT_EQ(far.end, far.start);
}

}  // namespace
