#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "TirlowEngine/Model/EditPlanner.h"
#include "TirlowEngine/Model/Sensitivity.h"
#include "TirlowEngine/Model/SuggestionBuilder.h"
#include "TirlowEngine/Model/TimeMap.h"

using namespace tirlow;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

Word spoken(double start, double end, std::int64_t speaker = 0) { return Word("so", start, end, 1.0f, false, speaker); }

// Filler probabilities of 1 on frames [from, to) of a recording of `count` frames.
std::vector<float> ones(std::size_t count, std::size_t from, std::size_t to) {
  std::vector<float> probabilities(count, 0.0f);
  for (std::size_t i = from; i < to; ++i) probabilities[i] = 1.0f;
  return probabilities;
}

Analysis analysisWith(std::vector<Word> words) {
  Analysis analysis;
  analysis.transcript = Transcript("en", std::move(words), {});
  analysis.duration = 10;
  analysis.trackCount = 1;
  return analysis;
}

std::vector<Suggestion> build(const Analysis& analysis, double pauseLimit = 0.5) {
  return SuggestionBuilder::build(analysis, 0.5f, pauseLimit);
}

void expectRange(const TimeRange& range, double start, double end) {
  EXPECT_NEAR(range.start, start, 1e-9);
  EXPECT_NEAR(range.end, end, 1e-9);
}

// No suggestion where no filler is meant; else one, a filler over the range.
void expectFillerOrNone(const std::vector<Suggestion>& suggestions, bool filler, double start, double end) {
  if (!filler) {
    EXPECT_TRUE(suggestions.empty());
    return;
  }
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].kind, SuggestionKind::filler);
  expectRange(suggestions[0].range, start, end);
}

}  // namespace

TEST(UncoveredPieces, KeepsWholeRangesAndLongLeftovers) {
  const std::vector<TimeRange> ranges = {TimeRange(0, 0.1), TimeRange(1, 2), TimeRange(3, 4), TimeRange(5, 5),
                                         TimeRange(notANumber, 6)};
  const std::vector<TimeRange> cuts = {TimeRange(1.2, 1.8), TimeRange(3.5, 3.6), TimeRange(3.55, 3.8),
                                       TimeRange(2, 1), TimeRange(notANumber, 9)};
  const auto pieces = uncoveredPieces(ranges, cuts);
  // 1-1.2 and 1.8-2 are too short; 3-3.5 stays, 3.8-4 does not; 0-0.1 is untouched.
  ASSERT_EQ(pieces.size(), 2u);
  expectRange(pieces[0], 0, 0.1);
  expectRange(pieces[1], 3, 3.5);
}

TEST(UncoveredPieces, TouchingCutDoesNotOverlap) {
  const auto pieces = uncoveredPieces(std::vector{TimeRange(1, 1.2)}, std::vector{TimeRange(0, 1), TimeRange(1.2, 2)});
  ASSERT_EQ(pieces.size(), 1u);
  expectRange(pieces[0], 1, 1.2);
}

TEST(UncoveredPieces, AShortCutLeavesBothLongSidesSorted) {
  const auto pieces =
      uncoveredPieces(std::vector{TimeRange(5, 6), TimeRange(0, 1)}, std::vector{TimeRange(0.4, 0.6), TimeRange(5.1, 5.2)});
  ASSERT_EQ(pieces.size(), 3u);
  expectRange(pieces[0], 0, 0.4);
  expectRange(pieces[1], 0.6, 1);
  expectRange(pieces[2], 5.2, 6);
}

TEST(SuggestionBuilder, SoundSplitsALongGap) {
  Analysis analysis = analysisWith({spoken(1.0, 1.5, 0), spoken(2.8, 3.2, 1)});
  analysis.sounds = {TimeRange(1.8, 2.2)};  // heard 1.9 - 2.1, padded by 0.1 s
  auto suggestions = build(analysis);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].id, "pause-2100");
  EXPECT_EQ(suggestions[0].kind, SuggestionKind::pause);
  expectRange(suggestions[0].range, 2.1, 2.8);
  EXPECT_EQ(suggestions[0].speaker, 0);

  analysis.sounds.clear();
  suggestions = build(analysis);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].id, "pause-1500");
  expectRange(suggestions[0].range, 1.5, 2.8);
}

TEST(SuggestionBuilder, SoundUnderAFillerDoesNotSplitUnlessALongPieceIsLeft) {
  Analysis analysis = analysisWith({spoken(1.0, 1.5), spoken(3.0, 3.5)});
  analysis.hesitations = {TimeRange(1.8, 2.2)};
  analysis.sounds = {TimeRange(1.9, 2.1)};
  auto suggestions = build(analysis);
  ASSERT_EQ(suggestions.size(), 2u);
  EXPECT_EQ(suggestions[0].id, "pause-1500");
  expectRange(suggestions[0].range, 1.5, 3.0);
  EXPECT_EQ(suggestions[1].id, "filler-1800");

  // A sound heard from 2.0 to 3.3 runs on into the next word: the filler
  // grows to 0.02 s before it, and 2.98 - 3.3 is left over and ends the pause.
  analysis.sounds = {TimeRange(1.9, 3.4)};
  suggestions = build(analysis);
  ASSERT_EQ(suggestions.size(), 2u);
  EXPECT_EQ(suggestions[0].id, "pause-1500");
  expectRange(suggestions[0].range, 1.5, 2.98);
  EXPECT_EQ(suggestions[1].id, "filler-1800");
  expectRange(suggestions[1].range, 1.8, 2.98);
}

TEST(SuggestionBuilder, PauseLimitEdges) {
  const Analysis analysis = analysisWith({spoken(0, 1), spoken(1.5, 2), spoken(2.0000005, 3)});
  EXPECT_TRUE(build(analysis, 0.5).empty());  // a gap equal to the limit is no pause
  EXPECT_EQ(build(analysis, 0.4999).size(), 1u);
  EXPECT_TRUE(build(analysis, notANumber).empty());
  // A negative limit acts as 0: only gaps longer than 1e-6 s count.
  const auto all = build(analysis, -1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, "pause-1000");
  const auto withTinyGap = build(analysisWith({spoken(0, 1), spoken(1.000002, 2)}), -1);
  EXPECT_EQ(withTinyGap.size(), 1u);
}

TEST(SuggestionBuilder, NoPauseBeforeTheFirstWordOrAfterTheLast) {
  Analysis analysis = analysisWith({spoken(3, 4), spoken(4.1, 5)});
  analysis.sounds = {TimeRange(0, 1), TimeRange(7, 8)};
  EXPECT_TRUE(build(analysis).empty());
}

TEST(SuggestionBuilder, MusicAndCrossTalkBlockButTouchingDoesNot) {
  Analysis analysis = analysisWith({spoken(1, 1.5), spoken(3, 3.5), spoken(5, 5.5)});
  analysis.music = {TimeRange(2, 2.5)};     // inside the first gap
  analysis.crossTalk = {TimeRange(3, 3.5)};  // touches the second gap
  const auto suggestions = build(analysis);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].id, "pause-3500");

  Analysis withRegion = analysisWith({});
  withRegion.fillerProbabilities = ones(500, 100, 150);
  EXPECT_EQ(build(withRegion).size(), 1u);
  withRegion.crossTalk = {TimeRange(1.4, 2)};
  EXPECT_TRUE(build(withRegion).empty());
  withRegion.crossTalk = {TimeRange(1.5, 2)};
  EXPECT_EQ(build(withRegion).size(), 1u);
}

TEST(SuggestionBuilder, WithoutWordsFillersStillAppearWithSpeakerZero) {
  Analysis analysis = analysisWith({});
  analysis.fillerProbabilities = ones(500, 100, 150);
  analysis.hesitations = {TimeRange(3, 3.4)};
  const auto suggestions = build(analysis);
  ASSERT_EQ(suggestions.size(), 2u);
  EXPECT_EQ(suggestions[0].id, "filler-1040");
  expectRange(suggestions[0].range, 1.0, 1.5);
  EXPECT_EQ(suggestions[1].id, "filler-3000");
  for (const auto& suggestion : suggestions) {
    EXPECT_EQ(suggestion.kind, SuggestionKind::filler);
    EXPECT_EQ(suggestion.speaker, 0);
  }
}

TEST(SuggestionBuilder, StrictTrimClearsTheWordsAround) {
  Analysis analysis = analysisWith({spoken(0.5, 1.0), spoken(1.3, 1.8)});
  analysis.hesitations = {TimeRange(0.9, 1.4)};
  const auto suggestions = build(analysis, 10);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].id, "filler-1020");  // named after the trimmed start
  expectRange(suggestions[0].range, 1.02, 1.28);
}

TEST(SuggestionBuilder, LenientTrimForTheFrameNetwork) {
  // The detector region 0.9 - 1.4 overlaps each word by 0.1 s, under 40 % of it.
  Analysis analysis = analysisWith({spoken(0.5, 1.0), spoken(1.3, 1.8)});
  analysis.fillerProbabilities = ones(300, 90, 140);
  analysis.fillerModel = "ruuk-v1";
  auto suggestions = build(analysis, 10);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].id, "filler-940");
  expectRange(suggestions[0].range, 0.9, 1.4);
  // Any other model gets the strict trim, and keeps the anchor's name.
  analysis.fillerModel = "trees";
  suggestions = build(analysis, 10);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].id, "filler-940");
  expectRange(suggestions[0].range, 1.02, 1.28);
}

TEST(SuggestionBuilder, LenientTrimEatsIntoAWordItMostlyCovers) {
  Analysis analysis = analysisWith({spoken(1.1, 1.3)});
  analysis.fillerProbabilities = ones(300, 100, 140);
  analysis.fillerModel = "ruuk-v1";
  auto suggestions = build(analysis, 10);
  ASSERT_EQ(suggestions.size(), 1u);
  expectRange(suggestions[0].range, 1.0, 1.16);
  analysis.fillerModel.reset();
  suggestions = build(analysis, 10);
  ASSERT_EQ(suggestions.size(), 1u);
  expectRange(suggestions[0].range, 1.0, 1.4);  // the word lies wholly inside
}

TEST(SuggestionBuilder, ShortRegionsAreNotTrimmedButTrimmedOnesMayVanish) {
  // A 0.14 s hesitation over a word stays as it is; a 0.3 s one that the
  // words leave no room in disappears.
  Analysis analysis = analysisWith({spoken(1.0, 1.1), spoken(1.2, 1.4)});
  analysis.hesitations = {TimeRange(1.05, 1.19)};
  auto suggestions = build(analysis, 10);
  ASSERT_EQ(suggestions.size(), 1u);
  expectRange(suggestions[0].range, 1.05, 1.19);
  analysis.hesitations = {TimeRange(1.05, 1.35)};
  EXPECT_TRUE(build(analysis, 10).empty());
}

TEST(SuggestionBuilder, HesitationWidensTheFillerItOverlaps) {
  Analysis analysis = analysisWith({spoken(0.2, 0.5), spoken(2.5, 3)});
  analysis.fillerProbabilities = ones(300, 100, 150);  // region 1.0 - 1.5, anchor 1.04
  analysis.hesitations = {TimeRange(1.4, 1.9), TimeRange(1.85, 2.2), TimeRange(0.6, 0.8)};
  const auto suggestions = build(analysis, 10);
  ASSERT_EQ(suggestions.size(), 2u);
  EXPECT_EQ(suggestions[0].id, "filler-600");
  EXPECT_EQ(suggestions[1].id, "filler-1040");
  expectRange(suggestions[1].range, 1.0, 2.2);  // widened twice
}

// A word standing alone (half a second of no word either side) that the
// detector hears as a filler, if only for a moment, is a filler the
// recogniser wrote as a word: at both ends of the slider. Among other
// words the same moment is speech.
TEST(SuggestionBuilder, AWordStandingAloneThatSoundsLikeAFillerIsOne) {
  for (const float threshold : {0.7f, 0.3f}) {
    Analysis analysis = analysisWith({spoken(0.2, 1.0), spoken(2.0, 2.4), spoken(3.4, 4.0)});
    analysis.fillerProbabilities = ones(500, 210, 218);  // 0.08 s, far under a region's shortest
    const auto suggestions = SuggestionBuilder::build(analysis, threshold, 10);
    ASSERT_EQ(suggestions.size(), 1u) << threshold;
    EXPECT_EQ(suggestions[0].kind, SuggestionKind::filler);
    expectRange(suggestions[0].range, 2.0, 2.4);

    Analysis among = analysisWith({spoken(0.2, 1.8), spoken(2.0, 2.4), spoken(2.6, 4.0)});
    among.fillerProbabilities = ones(500, 210, 218);
    EXPECT_TRUE(SuggestionBuilder::build(among, threshold, 10).empty()) << threshold;
  }
}

// A held vowel is a loud voiced sound: a vowel spelling standing alone that
// the sound finder heard no sound in, where it heard sounds elsewhere, is a
// word said on its own ("Oh," before a sentence), however much the
// detector hears a filler in it. Any other word may be a quiet hum under
// the sound finder's level, and an analysis without sounds (made before
// they were found) tells nothing.
TEST(SuggestionBuilder, AVowelStandingAloneIsAFillerOnlyWhereItIsHeardAsASound) {
  const std::vector<TimeRange> elsewhere = {TimeRange(0.1, 1.1), TimeRange(3.3, 4.1)};
  struct Case {
    const char* name;
    const char* text;  // at 2.0 - 2.4
    std::vector<TimeRange> sounds;  // with the sound finder's 0.1 s padding
    bool filler;
  };
  const Case cases[] = {
      {"an ah, no sounds found at all", "Ah", {}, true},
      {"an ah heard in its last moment", "Ah", {TimeRange(0.1, 1.1), TimeRange(2.3, 2.45), TimeRange(3.3, 4.1)}, true},
      {"an ah, sounds only in the other words", "Ah", elsewhere, false},
      {"an oh, sounds only in the other words", "Oh", elsewhere, false},
      {"a word for a hum, sounds only in the other words", "so", elsewhere, true},
  };
  for (const float threshold : {0.7f, 0.3f}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(threshold));
      Analysis analysis = analysisWith({spoken(0.2, 1.0), Word(c.text, 2.0, 2.4, 1.0f, false, 0), spoken(3.4, 4.0)});
      analysis.fillerProbabilities = ones(500, 210, 218);  // 0.08 s, far under a region's shortest
      analysis.sounds = c.sounds;
      std::vector<Suggestion> fillers;
      for (const auto& suggestion : SuggestionBuilder::build(analysis, threshold, 10))
        if (suggestion.kind == SuggestionKind::filler) fillers.push_back(suggestion);
      if (!c.filler) {
        EXPECT_TRUE(fillers.empty());
        continue;
      }
      ASSERT_EQ(fillers.size(), 1u);
      expectRange(fillers[0].range, 2.0, 2.4);
    }
  }
}

// A suggestion covers the whole filler as heard: the detector's stretch and
// the filler word together, grown over the held sound around them and its
// fading (the sound finder's padding) up to 0.02 s before a neighbouring
// word, never into it.
TEST(SuggestionBuilder, AFillerSuggestionCoversTheWholeFillerAsHeard) {
  struct Case {
    const char* name;
    bool fillerWord;              // "um" written at 2.0 - 2.6
    std::size_t from, to;         // frames of probability 1
    std::vector<TimeRange> sounds;  // padded by 0.1 s, as the sound finder gives them
    double start, end;
  };
  const Case cases[] = {
      {"the word is longer than the detector's stretch", true, 215, 240, {}, 2.0, 2.6},
      {"the detector's stretch is longer than the word", true, 190, 275, {}, 1.9, 2.75},
      {"the word alone", true, 0, 0, {}, 2.0, 2.6},
      {"a held sound around the word", true, 215, 240, {TimeRange(1.8, 2.9)}, 1.8, 2.9},
      {"a held sound around the stretch", false, 215, 240, {TimeRange(1.8, 2.9)}, 1.8, 2.9},
      {"a sound that runs on into both words", true, 215, 240, {TimeRange(0.9, 3.6)}, 1.52, 2.98},
      {"a sound elsewhere", true, 215, 240, {TimeRange(0.4, 0.8)}, 2.0, 2.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Word> words = {spoken(1.0, 1.5), spoken(3.0, 3.5)};
    if (c.fillerWord) words.insert(words.begin() + 1, Word("um", 2.0, 2.6, 1.0f, true, 0));
    Analysis analysis = analysisWith(words);
    analysis.fillerProbabilities = ones(500, c.from, c.to);
    analysis.sounds = c.sounds;
    const auto suggestions = build(analysis, 10);
    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_EQ(suggestions[0].kind, SuggestionKind::filler);
    expectRange(suggestions[0].range, c.start, c.end);
  }
}

// Gaps are measured between audible edges: a sound's padding does not
// shorten the pause, so a silence just over the limit is suggested.
TEST(SuggestionBuilder, PausesRunBetweenTheAudibleEdges) {
  struct Case {
    const char* name;
    std::vector<TimeRange> sounds;
    std::size_t pauses;
    double start, end;
  };
  const Case cases[] = {
      // The next line's voice begins at 2.30 with its word; its sound is padded back to 2.20.
      {"sound padded before the next word", {TimeRange(2.2, 2.9)}, 1, 1.5, 2.3},
      // A sound heard 1.6 - 1.7 leaves a gap of 0.6 s, under the limit.
      {"a short sound inside the gap", {TimeRange(1.5, 1.8)}, 0, 0, 0},
      {"the first line's tail padded past its word", {TimeRange(0.9, 1.6)}, 1, 1.5, 2.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis analysis = analysisWith({spoken(1.0, 1.5), spoken(2.3, 2.8)});
    analysis.sounds = c.sounds;
    const auto suggestions = build(analysis, 0.75);
    ASSERT_EQ(suggestions.size(), c.pauses);
    if (c.pauses == 0) continue;
    EXPECT_EQ(suggestions[0].kind, SuggestionKind::pause);
    expectRange(suggestions[0].range, c.start, c.end);
  }
}

// A recogniser writes a held "uh" as "ah" and a hum as "ma": a vowel so
// spelt held for 0.3 s or more ("ah", the "uh" of running speech, from
// 0.2 s) is a filler unless it closes a sentence others began, a hum held
// for 0.15 s is one wherever it falls, and only in a language that spells
// so. A vowel is held as long as it is heard, not as its edges were aligned
// out into the quiet, and not at all where sounds were heard but none in
// it; a quiet hum needs no sound.
TEST(SuggestionBuilder, AHeldHesitationSpellingIsAFiller) {
  struct Case {
    const char* name;
    const char* language;
    const char* text;
    double end;  // the word starts at 2.0
    const char* before;
    bool filler;
    std::vector<TimeRange> sounds = {};  // with the sound finder's 0.1 s padding
  };
  const Case cases[] = {
      {"a held ah", "en", "Ah", 2.4, "so", true},
      {"a held ah heard throughout", "en", "Ah", 2.4, "so", true, {TimeRange(2.0, 2.4)}},
      {"a short oh aligned on into the quiet", "en", "Oh", 2.4, "so", false, {TimeRange(1.9, 2.25)}},
      {"a short ah aligned from the quiet before it", "en", "Ah", 2.3, "so", false, {TimeRange(2.15, 2.4)}},
      {"a held ah no sound is heard in", "en", "Ah", 2.4, "so", false, {TimeRange(0.9, 1.6), TimeRange(2.9, 3.5)}},
      {"a held oh no sound is heard in", "en", "Oh", 2.5, "so", false, {TimeRange(0.9, 1.6), TimeRange(2.9, 3.5)}},
      {"a hum no sound is heard in", "en", "Ma", 2.2, "so", true, {TimeRange(0.9, 1.6), TimeRange(2.9, 3.5)}},
      {"a held ah with a comma", "en-GB", "ah,", 2.5, "so", true},
      {"a hum written ma", "en", "Ma", 2.2, "so", true},
      {"a hum written hmer closing a sentence", "en", "Hmer.", 2.4, "so", true},
      {"a hum too short to be held", "en", "ma", 2.1, "so", false},
      {"an ah of running speech", "en", "ah", 2.22, "so", true},
      {"a short ah", "en", "Ah", 2.15, "so", false},
      {"a short oh", "en", "Oh", 2.25, "so", false},
      {"an ah closing the sentence", "en", "ah.", 2.4, "so", false},
      {"an ah after a sentence", "en", "Ah.", 2.4, "so.", true},
      {"a word that is not a hesitation", "en", "all", 2.6, "so", false},
      {"another language", "de", "Ah", 2.4, "so", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis analysis = analysisWith({Word(c.before, 1.0, 1.5, 1.0f, false, 0), Word(c.text, 2.0, c.end, 1.0f, false, 0),
                                      Word("then", 3.0, 3.4, 1.0f, false, 0)});
    analysis.transcript.language = c.language;
    analysis.sounds = c.sounds;
    expectFillerOrNone(build(analysis, 10), c.filler, 2.0, c.end);
  }
}

// The aligner may give a hum less time than it is heard for: a short hum
// spelling is a filler when the voiced sound it is heard in holds no other
// word and lasts as long as a held hum; the suggestion covers the sound.
TEST(SuggestionBuilder, AShortHumHeldInItsSoundIsAFiller) {
  struct Case {
    const char* name;
    TimeRange sound;  // with the sound finder's 0.1 s padding
    bool filler;
    double start = 0, end = 0;
  };
  const Case cases[] = {
      {"a hum heard on after its word", TimeRange(1.9, 2.6), true, 1.9, 2.6},
      {"a hum whose sound is short", TimeRange(1.9, 2.2), false},
      {"a hum whose sound holds the next word", TimeRange(1.9, 3.2), false},
      {"a hum before the sound", TimeRange(2.08, 2.5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis analysis = analysisWith({Word("so", 1.0, 1.5, 1.0f, false, 0), Word("Hum", 2.0, 2.1, 0.6f, false, 0),
                                      Word("then", 2.9, 3.4, 1.0f, false, 0)});
    analysis.sounds = {c.sound};
    const auto suggestions = build(analysis, 10);
    std::vector<Suggestion> fillers;
    for (const auto& suggestion : suggestions)
      if (suggestion.kind == SuggestionKind::filler) fillers.push_back(suggestion);
    if (!c.filler) {
      EXPECT_TRUE(fillers.empty());
      continue;
    }
    ASSERT_EQ(fillers.size(), 1u);
    expectRange(fillers[0].range, c.start, c.end);
  }
}

// A filler the recogniser folded into a real word it doubted ("Thumb" for
// "Um", "all" for a held "uh") is a filler: the detector hears one over
// much of the word, or the word is held far longer than its letters need
// within one voiced sound. A confident word, a word closing a sentence and
// another language's words keep their text.
TEST(SuggestionBuilder, ADoubtedWordHoldingAFillerIsAFiller) {
  struct Case {
    const char* name;
    const char* text;
    float confidence;
    std::size_t heardFrom, heardTo;  // detector frames of probability 1
    std::vector<TimeRange> sounds;
    const char* language;
    bool filler;
    double start = 0, end = 0;
  };
  const Case cases[] = {
      {"a doubted word the detector hears", "Thumb", 0.5f, 205, 255, {}, "en", true, 2.0, 2.6},
      {"a doubted word held in a sound", "all", 0.3f, 0, 0, {TimeRange(1.95, 2.59)}, "en", true, 1.95, 2.6},
      {"a confident word the detector hears", "Thumb", 0.95f, 205, 255, {}, "en", false},
      {"a doubted word the detector hears briefly", "Thumb", 0.5f, 200, 215, {}, "en", false},
      {"a doubted word said at its length", "halfway", 0.3f, 0, 0, {TimeRange(1.95, 2.65)}, "en", false},
      {"a doubted word held half outside a sound", "all", 0.3f, 0, 0, {TimeRange(1.9, 2.3)}, "en", false},
      {"a doubted word closing a sentence", "all.", 0.3f, 205, 255, {TimeRange(1.95, 2.65)}, "en", false},
      {"another language", "all", 0.3f, 0, 0, {TimeRange(1.95, 2.65)}, "de", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis analysis = analysisWith({Word("so", 1.0, 1.5, 1.0f, false, 0), Word(c.text, 2.0, 2.6, c.confidence, false, 0),
                                      Word("then", 3.0, 3.4, 1.0f, false, 0)});
    analysis.transcript.language = c.language;
    analysis.fillerProbabilities = ones(500, c.heardFrom, c.heardTo);
    analysis.sounds = c.sounds;
    expectFillerOrNone(build(analysis, 10), c.filler, c.start, c.end);
  }
}

// A voiced sound that no word accounts for, as long as a hesitation and
// clear of the words, is a hum or held vowel the recogniser left out; so
// is the part of a sound before or after the words it runs into.
TEST(SuggestionBuilder, AVoicedSoundNoWordAccountsForIsAFiller) {
  struct Case {
    const char* name;
    TimeRange heard;  // the sound as heard; the analysis pads it by 0.1 s
    bool filler;
    double start = 0, end = 0;  // the suggestion: the sound with its padding, clear of the words
  };
  const Case cases[] = {
      {"a hum between two lines", TimeRange(2.0, 2.6), true, 1.9, 2.7},
      {"a long hum", TimeRange(1.8, 3.2), true, 1.7, 3.3},
      {"a click", TimeRange(2.0, 2.2), false},
      {"a sound longer than any hesitation", TimeRange(1.6, 3.3), false},
      {"a word's tail", TimeRange(1.53, 2.1), false},
      {"a sound before the next word", TimeRange(3.2, 3.97), false},
      {"a hum that runs on into the next word", TimeRange(3.4, 4.3), true, 3.3, 3.98},
      {"a word that runs on into a hum", TimeRange(1.2, 2.0), true, 1.52, 2.1},
      {"a word's voice a little past its end", TimeRange(1.2, 1.7), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis analysis = analysisWith({spoken(0.5, 1.5), spoken(4.0, 4.5)});
    analysis.sounds = {TimeRange(c.heard.start - 0.1, c.heard.end + 0.1)};
    expectFillerOrNone(build(analysis, 10), c.filler, c.start, c.end);
  }
}

// However much it sounds like a filler, a word said at its length that
// ends a sentence other words began is not one; a word that is a sentence
// of its own may be.
TEST(SuggestionBuilder, ASentenceFinalWordIsNeverAFiller) {
  for (const auto& [before, text, filler] : {std::tuple{"it", "though.", false}, std::tuple{"Right.", "So.", true},
                                             std::tuple{"it", "so", true}}) {
    SCOPED_TRACE(text);
    Analysis analysis = analysisWith({Word(before, 0.2, 1.0, 1.0f, false, 0), Word(text, 2.0, 2.4, 1.0f, false, 0),
                                      Word("Then", 3.4, 4.0, 1.0f, false, 0)});
    analysis.fillerProbabilities = ones(500, 210, 218);
    const auto suggestions = build(analysis, 10);
    EXPECT_EQ(suggestions.size(), filler ? 1u : 0u);
  }
}

// A held "uh" the recogniser wrote as a word closing a sentence ("Good
// owl.") is a filler: the detector hears one over most of it and it is
// held far longer than its letters need. A word so closing said at its
// length, or heard as a filler only in part, stays.
TEST(SuggestionBuilder, AHeldFillerSpeltAsAClosingWordIsAFiller) {
  struct Case {
    const char* name;
    const char* text;
    double end;  // the word starts at 2.0
    std::size_t heardFrom, heardTo;  // detector frames of probability 1
    const char* language;
    bool filler;
  };
  const Case cases[] = {
      {"a held uh written owl", "owl.", 2.82, 205, 277, "en", true},
      {"heard as a filler over most of it", "owl.", 2.82, 212, 272, "en", true},
      {"heard as a filler over half of it", "owl.", 2.82, 215, 256, "en", false},
      {"a closing word as long as its letters need", "tomorrow.", 2.9, 205, 285, "en", false},
      {"a short closing word", "though.", 2.45, 205, 240, "en", false},
      {"another language", "owl.", 2.82, 205, 277, "de", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis analysis = analysisWith({Word("Good", 1.2, 1.95, 1.0f, false, 0), Word(c.text, 2.0, c.end, 0.7f, false, 0),
                                      Word("Then", 3.4, 4.0, 1.0f, false, 0)});
    analysis.transcript.language = c.language;
    analysis.fillerProbabilities = ones(500, c.heardFrom, c.heardTo);
    expectFillerOrNone(build(analysis, 10), c.filler, 2.0, c.end);
  }
}

// A hum the recogniser folded into the start of the word said after a
// pause ("hmm, wait" written "wait") makes the word far longer than its
// letters need: the time before what they need is a filler, from where the
// word's sound begins, and the rest of the word stays. Pauses and lengths
// are taken as heard, not from edges aligned out into the quiet.
TEST(SuggestionBuilder, AHumFoldedIntoAWordAfterAPauseIsAFiller) {
  struct Case {
    const char* name;
    const char* text;
    double before;  // the end of the word before; the word is said from 2.0
    double end;
    std::vector<TimeRange> sounds;
    const char* language;
    bool filler;
    double start = 0, cut = 0;
  };
  const Case cases[] = {
      {"a hum folded into wait", "wait", 1.5, 2.67, {}, "en", true, 2.0, 2.27},
      {"from where its sound begins", "wait", 1.5, 2.67, {TimeRange(1.9, 2.75)}, "en", true, 1.9, 2.27},
      {"not before the word before", "Then", 1.5, 2.7, {TimeRange(1.2, 2.75)}, "en", true, 1.52, 2.3},
      {"a short word drawn out", "all", 1.5, 2.67, {}, "en", false},
      {"a word said at its length", "wait", 1.5, 2.4, {}, "en", false},
      {"a long word", "understanding", 1.5, 2.9, {}, "en", false},
      {"a word with no pause before it", "wait", 1.9, 2.67, {}, "en", false},
      {"the word before aligned on into the quiet", "wait", 1.9, 2.67, {TimeRange(0.9, 1.6), TimeRange(1.95, 2.75)},
       "en", true, 1.95, 2.27},
      {"the word before heard up to the word", "wait", 1.9, 2.67, {TimeRange(0.9, 1.9), TimeRange(1.95, 2.75)}, "en",
       false},
      {"from its sound, begun after the word's aligned start", "wait", 1.5, 2.9, {TimeRange(2.1, 3.0)}, "en", true, 2.1,
       2.5},
      {"a word aligned from the quiet before its sound", "wait", 1.5, 2.67, {TimeRange(2.25, 3.0)}, "en", false},
      {"a word aligned on into the quiet after its sound", "wait", 1.5, 2.67, {TimeRange(1.9, 2.4)}, "en", false},
      {"a word closing a sentence", "wait.", 1.5, 2.67, {}, "en", false},
      {"another language", "wait", 1.5, 2.67, {}, "de", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Word before("and", 1.0, c.before, 1.0f, false, 0);
    Analysis analysis = analysisWith({before, Word(c.text, 2.0, c.end, 1.0f, false, 0),
                                      Word("until", 3.3, 3.6, 1.0f, false, 0)});
    analysis.transcript.language = c.language;
    analysis.sounds = c.sounds;
    expectFillerOrNone(build(analysis, 10), c.filler, c.start, c.cut);
  }
}

TEST(SuggestionBuilder, RepeatedIdentifiersGetACount) {
  // Three gaps that start within the same millisecond.
  Analysis many = analysisWith({spoken(0, 4), spoken(4.0001, 4.0002), spoken(4.0003, 4.0004), spoken(4.0005, 5)});
  const auto suggestions = build(many, -1);
  ASSERT_EQ(suggestions.size(), 3u);
  EXPECT_EQ(suggestions[0].id, "pause-4000");
  EXPECT_EQ(suggestions[1].id, "pause-4000-2");
  EXPECT_EQ(suggestions[2].id, "pause-4000-3");
}

TEST(SuggestionBuilder, EqualRangesPutTheFillerFirst) {
  Analysis analysis = analysisWith({spoken(1, 1.5), spoken(2.5, 3)});
  analysis.hesitations = {TimeRange(1.5, 2.5)};
  const auto suggestions = build(analysis);
  ASSERT_EQ(suggestions.size(), 2u);
  EXPECT_EQ(suggestions[0].id, "filler-1500");
  EXPECT_EQ(suggestions[1].id, "pause-1500");
  EXPECT_EQ(suggestions[0].range, suggestions[1].range);
}

TEST(SuggestionBuilder, SpeakersComeFromTheWords) {
  Analysis analysis = analysisWith({spoken(0, 1, 2), spoken(1.2, 1.6, 1), spoken(1.6, 1.7, 2), spoken(3, 4, 3),
                                    spoken(6, 7, 4)});
  analysis.hesitations = {TimeRange(0.9, 1.75), TimeRange(4.1, 4.5), TimeRange(5.2, 5.8)};
  analysis.fillerModel = "ruuk-x";
  const auto suggestions = build(analysis, 0.5);
  std::map<std::string, std::int64_t> speakers;
  for (const auto& suggestion : suggestions) speakers[suggestion.id] = suggestion.speaker;
  // Mostly speaker 1's word; nearest words otherwise.
  EXPECT_EQ(speakers.at("filler-1020"), 1);
  EXPECT_EQ(speakers.at("filler-4100"), 3);
  EXPECT_EQ(speakers.at("filler-5200"), 4);
  // Pauses belong to whoever spoke last.
  EXPECT_EQ(speakers.at("pause-1700"), 2);
  EXPECT_EQ(speakers.at("pause-4000"), 3);
}

TEST(SuggestionBuilder, UnsortedAndUntimedWordsAreHandled) {
  Analysis analysis = analysisWith({spoken(2.8, 3.2, 1), spoken(notANumber, 2, 5), spoken(1.0, 1.5, 0)});
  const auto suggestions = build(analysis);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].id, "pause-1500");
  EXPECT_EQ(suggestions[0].speaker, 0);
}

TEST(SuggestionBuilder, HigherSensitivityFindsMore) {
  Analysis analysis = analysisWith({});
  analysis.fillerProbabilities.assign(1000, 0.0f);
  for (std::size_t i = 100; i < 200; ++i) analysis.fillerProbabilities[i] = 0.45f;
  for (std::size_t i = 500; i < 600; ++i) analysis.fillerProbabilities[i] = 0.65f;
  EXPECT_EQ(SuggestionBuilder::build(analysis, Sensitivity::threshold(0), 0.75).size(), 0u);
  EXPECT_EQ(SuggestionBuilder::build(analysis, Sensitivity::threshold(0.5), 0.75).size(), 1u);
  EXPECT_EQ(SuggestionBuilder::build(analysis, Sensitivity::threshold(1), 0.75).size(), 2u);
}

TEST(SuggestionBuilder, HostileRangesNeitherCrashNorLoop) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double odd[] = {notANumber, inf, -inf, -1.0, 0.0, 0.5, 1.0, 2.0, 1e300};
  std::mt19937 random(7);
  const auto pick = [&] { return odd[random() % std::size(odd)]; };
  for (int round = 0; round < 50; ++round) {
    Analysis analysis = analysisWith({});
    for (int i = 0; i < 6; ++i) {
      analysis.transcript.words.push_back(Word("w", pick(), pick(), 1.0f, random() % 3 == 0, random() % 2));
      analysis.music.emplace_back(pick(), pick());
      analysis.crossTalk.emplace_back(pick(), pick());
      analysis.sounds.emplace_back(pick(), pick());
      analysis.hesitations.emplace_back(pick(), pick());
    }
    analysis.fillerProbabilities.assign(300, 0.9f);
    analysis.fillerProbabilities[random() % 300] = std::numeric_limits<float>::quiet_NaN();
    analysis.fillerProbabilities[random() % 300] = std::numeric_limits<float>::infinity();
    analysis.fillerModel = round % 2 == 0 ? "ruuk-1" : "trees";
    const auto suggestions = SuggestionBuilder::build(analysis, 0.5f, round % 3 == 0 ? notANumber : 0.1);
    std::set<std::string> ids;
    for (const auto& suggestion : suggestions) EXPECT_TRUE(ids.insert(suggestion.id).second) << suggestion.id;

    Decisions decisions;
    for (const auto& suggestion : suggestions) decisions[suggestion.id] = Decision::remove;
    std::vector<TimeRange> deleted = {TimeRange(pick(), pick()), TimeRange(pick(), pick())};
    const EditPlan plan = EditPlanner::plan(analysis.transcript.words, suggestions, decisions, deleted,
                                            analysis.sounds, pick(), pick(), round % 4 == 0 ? pick() : 3.0);
    for (std::size_t i = 1; i < plan.kept.size(); ++i) {
      EXPECT_GT(plan.kept[i].source.start, plan.kept[i - 1].source.end);
    }
    const TimeMap map(plan);
    for (double t : odd) {
      EXPECT_FALSE(std::isnan(map.editedTime(t)));
      EXPECT_FALSE(std::isnan(map.sourceTime(t)));
    }
    for (const auto& word : analysis.transcript.words) plan.removesWord(word);
  }
}
