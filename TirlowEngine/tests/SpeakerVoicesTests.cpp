// The shipped speaker pack on natural and espeak-ng voices, the diarizer
// alone (no transcript): the true words, spread over each turn by their
// letters, are given the speakers of the labeller's turns and scored under
// the best one-to-one mapping of found to true speakers.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/SpeakerLabeler.h"
#include "TirlowEngine/tests/NaturalVoices.h"

namespace {

namespace fs = std::filesystem;
using namespace tirlow::voices;
namespace SpeakerLabeler = tirlow::SpeakerLabeler;

const fs::path pack = TIRLOW_VOICE_DIARIZER;

Score labelAndScore(const Conversation& c, const std::string& name) {
  const auto turns = SpeakerLabeler::label(c.samples, pack);
  const auto words = SpeakerLabeler::assignSpeakers(turns, trueWords(c));
  const Score s = score(c, words);
  std::cout << name << ": " << s << "\n";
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
                         ::testing::Values(SharedCase{"orchard-three", 0.90}, SharedCase{"orchard-paused", 0.97},
                                           SharedCase{"orchard-tight", 0.95}),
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
};

class MadeConversations : public ::testing::TestWithParam<MadeCase> {};

TEST_P(MadeConversations, FindsEverySpeakerAndGivesTheWordsToThem) {
  const MadeCase& m = GetParam();
  const Conversation c = makeConversation(m.voices, m.pauses, m.seconds);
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
        MadeCase{"two_women_a_man", {{"f3", "en-us+f3"}, {"f4", "en+f4"}, {"m3", "en-us+m3"}}, paused, 150, 0.90},
        // Two men and two women.
        MadeCase{"two_couples",
                 {{"m3", "en-us+m3"}, {"f3", "en-us+f3"}, {"m6", "en+m6"}, {"f4", "en+f4"}},
                 paused,
                 180,
                 0.90},
        // Two women and two men for twenty minutes.
        MadeCase{"twenty_minutes",
                 {{"f3", "en-us+f3"}, {"m3", "en-us+m3"}, {"f4", "en+f4"}, {"m6", "en+m6"}},
                 paused,
                 1200,
                 0.90},
        // Two men and a woman, turns changing after short pauses.
        MadeCase{"short_pauses", {{"m3", "en-us+m3"}, {"m6", "en+m6"}, {"f3", "en-us+f3"}}, tight, 150, 0.80}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
