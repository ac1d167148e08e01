// The shipped speaker pack on natural and espeak-ng voices, the diarizer
// alone (no transcript): the true words, spread over each turn by their
// letters, are given the speakers of the labeller's turns and scored under
// the best one-to-one mapping of found to true speakers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/SpeakerLabeler.h"
#include "TirlowEngine/tests/NaturalVoices.h"

namespace {

namespace fs = std::filesystem;
using namespace tirlow::voices;
namespace SpeakerLabeler = tirlow::SpeakerLabeler;

// $TIRLOW_SPEAKER_PACK measures another build of the pack on the same sets.
const fs::path pack = std::getenv("TIRLOW_SPEAKER_PACK") ? fs::path(std::getenv("TIRLOW_SPEAKER_PACK")) : fs::path(TIRLOW_VOICE_DIARIZER);

// Words that touch an overlap are left out of the score.
Score labelAndScore(const Conversation& c, const std::string& name) {
  const auto turns = SpeakerLabeler::label(c.samples, pack);
  const auto words = SpeakerLabeler::assignSpeakers(turns, outsideOverlaps(c, trueWords(c)));
  const Score s = score(c, words);
  std::cout << name << ": " << s << (c.overlaps.empty() ? "" : " outside " + std::to_string(c.overlaps.size()) + " overlaps")
            << "\n";
  return s;
}

struct SharedCase {
  const char* name;
  double words;  // least share of words right
};

class SharedRecordings : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedRecordings, FindsEverySpeakerAndGivesTheWordsToThem) {
  const auto folder = sharedSpeechFolder();
  if (!folder) GTEST_SKIP() << "the natural-voice recordings are not beside the project (TIRLOW_SHARED_SPEECH)";
  const Conversation c = readShared(*folder, GetParam().name);
  const Score s = labelAndScore(c, GetParam().name);
  EXPECT_EQ(s.found, s.truth) << s;
  EXPECT_GE(s.words, GetParam().words) << s;
}

INSTANTIATE_TEST_SUITE_P(Natural, SharedRecordings,
                         ::testing::Values(SharedCase{"orchard-three", 0.95}, SharedCase{"orchard-paused", 0.97},
                                           SharedCase{"orchard-tight", 0.95}, SharedCase{"workshop-fillers", 0.95}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

struct NoisyCase {
  const char* name;
  Noise noise;
  double snrDb;
  double words;
};

class NoisySharedRecordings : public ::testing::TestWithParam<NoisyCase> {};

// A room's noise over the whole recording, pauses too: the speakers are
// still told apart.
TEST_P(NoisySharedRecordings, FindsEverySpeakerAndGivesTheWordsToThem) {
  const auto folder = sharedSpeechFolder();
  if (!folder) GTEST_SKIP() << "the natural-voice recordings are not beside the project (TIRLOW_SHARED_SPEECH)";
  const NoisyCase& n = GetParam();
  const Conversation c = withNoise(readShared(*folder, n.name), n.noise, n.snrDb);
  const Score s = labelAndScore(c, std::string(n.name) + " with " + noiseName(n.noise) + " at " +
                                       std::to_string(static_cast<int>(n.snrDb)) + " dB");
  EXPECT_EQ(s.found, s.truth) << s;
  EXPECT_GE(s.words, n.words) << s;
}

INSTANTIATE_TEST_SUITE_P(Natural, NoisySharedRecordings,
                         ::testing::Values(NoisyCase{"orchard-three", Noise::pink, 15, 0.95},
                                           NoisyCase{"orchard-three", Noise::pink, 10, 0.95},
                                           NoisyCase{"orchard-three", Noise::brown, 10, 0.95},
                                           NoisyCase{"orchard-three", Noise::pinkAndHum, 15, 0.95},
                                           NoisyCase{"orchard-three", Noise::pinkAndHum, 10, 0.95},
                                           NoisyCase{"workshop-fillers", Noise::pink, 10, 0.95},
                                           NoisyCase{"orchard-paused", Noise::brown, 10, 0.95},
                                           NoisyCase{"orchard-paused", Noise::pink, 10, 0.95},
                                           NoisyCase{"orchard-tight", Noise::pinkAndHum, 15, 0.95},
                                           NoisyCase{"orchard-tight", Noise::pink, 10, 0.95}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.name) + "_" + noiseName(info.param.noise) + "_" +
                                           std::to_string(static_cast<int>(info.param.snrDb));
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

struct OverlapCase {
  const char* name;
  double words;  // least share of the words outside the overlaps right
};

class OverlappingTurns : public ::testing::TestWithParam<OverlapCase> {};

// Every third change of speaker is an overlap of 1-2 s: the words on
// either side of it keep their speakers.
TEST_P(OverlappingTurns, GivesTheWordsOutsideTheOverlapsToTheirSpeakers) {
  const auto folder = sharedSpeechFolder();
  if (!folder) GTEST_SKIP() << "the natural-voice recordings are not beside the project (TIRLOW_SHARED_SPEECH)";
  const Conversation c = withOverlaps(readShared(*folder, GetParam().name));
  ASSERT_GE(c.overlaps.size(), 6u);
  for (const auto& [from, to] : c.overlaps) EXPECT_TRUE(to - from > 0.5 && to - from <= 2.0) << from << "-" << to;
  const Score s = labelAndScore(c, std::string(GetParam().name) + " overlapped");
  EXPECT_EQ(s.found, s.truth) << s;
  EXPECT_GE(s.words, GetParam().words) << s;
}

INSTANTIATE_TEST_SUITE_P(Natural, OverlappingTurns, ::testing::Values(OverlapCase{"orchard-three", 0.95}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

struct MadeCase {
  const char* name;
  std::vector<Voice> voices;
  std::vector<double> pauses;
  double seconds;
  double words;
  // A room's noise over it at this ratio; none when infinite.
  double snrDb = std::numeric_limits<double>::infinity();
  Noise noise = Noise::pink;
  // Every third change of speaker an overlap of 1-2 s (the words touching
  // one left out of the score).
  bool overlapping = false;
};

class MadeConversations : public ::testing::TestWithParam<MadeCase> {};

// The cases that lay noise or overlaps over the same conversation share one
// making of it (espeak-ng and sox give the same samples every time).
const Conversation& made(const MadeCase& m) {
  static std::map<std::string, Conversation> kept;
  std::ostringstream key;
  for (const Voice& v : m.voices) {
    key << v.name << '|' << v.espeak << '|';
    for (const std::string& effect : v.turnEffects) key << effect << ',';
    key << ';';
  }
  for (double pause : m.pauses) key << pause << ',';
  key << m.seconds;
  auto [at, fresh] = kept.try_emplace(key.str());
  if (fresh) at->second = makeConversation(m.voices, m.pauses, m.seconds);
  return at->second;
}

TEST_P(MadeConversations, FindsEverySpeakerAndGivesTheWordsToThem) {
  const MadeCase& m = GetParam();
  Conversation c = made(m);
  if (m.overlapping) c = withOverlaps(c);
  if (std::isfinite(m.snrDb)) c = withNoise(std::move(c), m.noise, m.snrDb);
  const Score s = labelAndScore(c, m.name);
  EXPECT_EQ(s.found, s.truth) << s;
  EXPECT_GE(s.words, m.words) << s;
}

const std::vector<double> paused{0.5, 0.9, 1.3, 0.7, 1.1};
const std::vector<double> tight{0.1, 0.25, 0.35, 0.15, 0.3};

INSTANTIATE_TEST_SUITE_P(
    Espeak, MadeConversations,
    ::testing::Values(
        // Two women and a man.
        MadeCase{"two_women_a_man", {{"f3", "en-us+f3"}, {"f4", "en+f4"}, {"m3", "en-us+m3"}}, paused, 150, 0.95},
        // The same with a third of the changes of speaker overlapping: the
        // mixture of a man's and a woman's voice is no third woman.
        MadeCase{"two_women_a_man_overlapping",
                 {{"f3", "en-us+f3"}, {"f4", "en+f4"}, {"m3", "en-us+m3"}},
                 paused,
                 150,
                 0.95,
                 std::numeric_limits<double>::infinity(),
                 Noise::pink,
                 true},
        // Two men and two women.
        MadeCase{"two_couples",
                 {{"m3", "en-us+m3"}, {"f3", "en-us+f3"}, {"m6", "en+m6"}, {"f4", "en+f4"}},
                 paused,
                 180,
                 0.90},
        // Two women and a man under pink noise at 10 dB.
        MadeCase{"two_women_a_man_pink_10", {{"f3", "en-us+f3"}, {"f4", "en+f4"}, {"m3", "en-us+m3"}}, paused, 150, 0.95, 10},
        // Two women alone under pink noise at 12 dB: one's turns, their
        // words' sounds swaying, are not broken into runs the other's join.
        MadeCase{"two_women_pink_12", {{"f3", "en-us+f3"}, {"f4", "en+f4"}}, paused, 120, 0.95, 12},
        // Two men and two women under pink noise at 10 dB.
        MadeCase{"two_couples_pink_10",
                 {{"m3", "en-us+m3"}, {"f3", "en-us+f3"}, {"m6", "en+m6"}, {"f4", "en+f4"}},
                 paused,
                 180,
                 0.95,
                 10},
        // The two couples under brown noise at 10 dB.
        MadeCase{"two_couples_brown_10",
                 {{"m3", "en-us+m3"}, {"f3", "en-us+f3"}, {"m6", "en+m6"}, {"f4", "en+f4"}},
                 paused,
                 180,
                 0.95,
                 10,
                 Noise::brown},
        // Two women and two men for twenty minutes.
        MadeCase{"twenty_minutes",
                 {{"f3", "en-us+f3"}, {"m3", "en-us+m3"}, {"f4", "en+f4"}, {"m6", "en+m6"}},
                 paused,
                 1200,
                 0.90},
        // Two men and a woman, turns changing after short pauses.
        MadeCase{"short_pauses", {{"m3", "en-us+m3"}, {"m6", "en+m6"}, {"f3", "en-us+f3"}}, tight, 150, 0.90},
        // The short pauses under pink noise and mains hum at 15 dB.
        MadeCase{"short_pauses_hum_15", {{"m3", "en-us+m3"}, {"m6", "en+m6"}, {"f3", "en-us+f3"}}, tight, 150, 0.90, 15,
                 Noise::pinkAndHum},
        // One man whose turns are now slower and louder, now quicker, now
        // quieter: still one speaker.
        MadeCase{"one_voice_pace_and_level",
                 {{"m3", "en-us+m3", {"", "tempo 0.8 vol 5dB", "tempo 1.2", "vol -5dB"}}},
                 paused,
                 120,
                 0.95},
        // One man reading some turns at a higher and some at a lower pitch.
        MadeCase{"one_voice_pitch_moving",
                 {{"m3", "en-us+m3"}, {"m3", "en-us+m3 -p 65"}, {"m3", "en-us+m3 -p 35"}},
                 paused,
                 120,
                 0.95},
        // The same for a woman, whose harmonics lie farther apart: her
        // higher turns are no second woman.
        MadeCase{"one_woman_pitch_moving",
                 {{"f3", "en-us+f3"}, {"f3", "en-us+f3 -p 65"}, {"f3", "en-us+f3 -p 35"}},
                 paused,
                 120,
                 0.95},
        // A woman whose turns sox moves up and down by one and two
        // semitones, formants and all: still one speaker.
        MadeCase{"one_woman_pitch_shifted",
                 {{"f3", "en-us+f3", {"", "pitch 100", "pitch -200", "pitch 200", "pitch -100"}}},
                 paused,
                 120,
                 0.95},
        // A woman and a copy of her voice moved 250 cents down, formants
        // and all, speaking in turn: two speakers.
        MadeCase{"a_woman_and_her_copy_250_cents_down",
                 {{"f3", "en-us+f3"}, {"f3-250", "en-us+f3", {"pitch -250"}}},
                 paused,
                 120,
                 0.95}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
