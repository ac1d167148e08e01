#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/BoundaryRefiner.h"
#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/Analysis/Transcriber.h"
#include "TirlowEngine/Preparing/EngineSteps.h"
#include "TirlowEngine/Preparing/ProgressReporter.h"
#include "TirlowEngine/tests/PreparingSupport.h"
#include "TirlowEngine/tests/PreparingEndToEnd.h"

using namespace tirlow;
namespace fs = std::filesystem;
using tirlow::testing::Scratch;

namespace {

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

MixFile writeMix(const fs::path& folder, const std::vector<float>& samples) {
  MixWriter writer(folder / std::string(kMixFileName));
  writer.append(samples);
  return writer.finish();
}

std::vector<float> bursts(std::size_t n, double rate) {
  std::vector<float> out(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    if (std::fmod(t, 1.0) > 0.3 && std::fmod(t, 1.0) < 0.7) out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 300 * t));
  }
  return out;
}

}  // namespace

TEST(TranscribingStep, ModelIsTheInstalledVersion) {
  const EngineSteps::Transcribing installed{tirlow::testing::scriptedModelsRoot()};
  EXPECT_EQ(installed.model(), tirlow::testing::scriptedVersion(tirlow::PackKinds::recogniserID));
  Scratch scratch;
  EXPECT_EQ(EngineSteps::Transcribing{scratch.path("models")}.model(), std::nullopt);
  write(scratch.path("models/asr-parakeet-v3/.installed"), "{}");
  EXPECT_EQ(EngineSteps::Transcribing{scratch.path("models")}.model(), std::nullopt);
  write(scratch.path("models/asr-parakeet-v3/.installed"), R"({"version":"7"})");
  EXPECT_EQ(EngineSteps::Transcribing{scratch.path("models")}.model(), "7");
}

TEST(TranscribingStep, TranscribesTheMixAndFailsWithoutThePack) {
  Scratch scratch;
  const EngineSteps::Transcribing step{tirlow::testing::scriptedModelsRoot()};
  // Below 0.3 s nothing is heard; the progress sink is never asked.
  bool reported = false;
  EXPECT_TRUE(step.transcribe(writeMix(scratch.path("short"), std::vector<float>(4799, 0.2f)),
                              [&](double) { reported = true; }, {})
                  .empty());
  EXPECT_FALSE(reported);
  // The step's words are the transcriber's on the same samples.
  const auto samples = tirlow::testing::conversationMix();
  const auto mix = writeMix(scratch.path("conversation"), samples);
  const auto words = step.transcribe(mix, {}, {});
  EXPECT_FALSE(words.empty());
  EXPECT_EQ(words, Transcriber(tirlow::testing::scriptedModelsRoot()).transcribe(samples));
  try {
    (void)EngineSteps::Transcribing{scratch.path("none")}.transcribe(mix, {}, {});
    FAIL() << "transcribed without a pack";
  } catch (const TranscriberError& error) {
    EXPECT_EQ(error, TranscriberError::modelsNotInstalled(scratch.path("none")));
  }
  EXPECT_EQ(step.detectLanguage("the boats came back before dawn"), "en");
  EXPECT_EQ(step.detectLanguage("two words"), std::nullopt);
}

// The windows and the probes' stretches go in rounds of the workers: the
// share done counts whole rounds, a short last round as a full one.
TEST(TranscribingStep, WorkGoesInRoundsOfTheWorkers) {
  struct Case {
    double done, count;
    std::int64_t perRound;
    double shared;
  };
  for (const auto& c : {Case{8, 22, 8, 1.0 / 3}, Case{16, 22, 8, 2.0 / 3}, Case{21, 22, 8, 2.0 / 3},
                        Case{22, 22, 8, 1}, Case{8, 14, 8, 0.5}, Case{3, 4, 8, 0}, Case{4, 4, 8, 1},
                        Case{5, 10, 1, 0.5}, Case{2, 0, 8, 1}, Case{1, 3, 0, 1.0 / 3}}) {
    EXPECT_DOUBLE_EQ(EngineSteps::Transcribing::sharedInRounds(c.done, c.count, c.perRound), c.shared)
        << c.done << " of " << c.count << " by " << c.perRound;
  }
  struct Rounds {
    double decodes;
    std::int64_t perRound;
    double rounds;
  };
  for (const auto& c : {Rounds{14, 8, 2}, Rounds{16, 8, 2}, Rounds{16.0000001, 8, 2}, Rounds{16.5, 8, 3},
                        Rounds{0.2, 8, 1}, Rounds{0, 8, 0}, Rounds{-1, 8, 0}, Rounds{std::nan(""), 8, 0},
                        Rounds{3, 1, 3}}) {
    EXPECT_DOUBLE_EQ(EngineSteps::Transcribing::roundsOf(c.decodes, c.perRound), c.rounds)
        << c.decodes << " by " << c.perRound;
  }
}

// The first round's windows all start together and its last ends well
// after a typical window's time; later rounds start staggered. The share
// done is the time so far against the time the windows will take at their
// mean time, not a count of rounds at the first round's length.
TEST(TranscribingStep, TheWindowsShareDoneIsTheirTimeAtTheirMeanPace) {
  struct Case {
    const char* name;
    std::int64_t perRound, count;
    std::vector<double> endings;  // seconds, after the first started at 0
    double shared;                // at the last ending
  };
  const std::vector<Case> cases = {
      // Windows of 3.5 s on average; the four in flight end by 6.5 and 8.5
      // s, the last four by 12: 5 of 12 s, where a count of rounds says 1/3.
      {"a first round ending over a spread", 4, 12, {3, 3, 3, 5}, 5.0 / 12},
      {"a round ending together", 2, 4, {2, 2}, 0.5},
      // The last window started at 2 s and ends 1.98 s later.
      {"the last round ends with its last window", 4, 6, {2, 2, 2, 2, 3.9}, 3.9 / (2 + 9.9 / 5)},
      // The two others started at 0 and are past the mean of 2 s: half of it
      // from now.
      {"fewer windows than workers", 8, 3, {2}, 2.0 / 3},
      // The third took 4 s: windows of 2 s on average. The fourth (started
      // at 1) is past it, half of it from now: 6 s; the fifth started at 5
      // and ends at 7; the sixth follows the fourth: 5 of 8 s.
      {"a window running long", 2, 6, {1, 1, 5}, 5.0 / 8},
      {"all ended", 2, 3, {1, 1, 2}, 1},
      {"no count yet", 2, 0, {1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSteps::Transcribing::WindowRounds rounds(c.perRound, 0);
    double shared = -1;
    for (const double at : c.endings) {
      const double before = shared;
      shared = rounds.heard(c.count, at);
      EXPECT_GE(shared, before);
      EXPECT_LE(shared, 1);
    }
    EXPECT_NEAR(shared, c.shared, 1e-9);
  }
  // Left decodes go to the workers in the order they free.
  struct Ending {
    std::vector<double> free;
    std::int64_t jobs;
    double each, ended;
  };
  for (const auto& c : {Ending{{1, 2, 3}, 4, 2, 5}, Ending{{1, 2}, 0, 2, 2}, Ending{{3, 1}, 1, 1, 3},
                        Ending{{0, 0}, 5, 1, 3}, Ending{{}, 3, 1, 0}}) {
    EXPECT_DOUBLE_EQ(EngineSteps::Transcribing::allEnded(c.free, c.jobs, c.each), c.ended)
        << c.jobs << " on " << c.free.size();
  }
}

// The gaps the probes re-decode cluster: the first rounds of stretches
// searched may hold twice the recording's rate. What they found counts as
// found, the rest at their rate only as it settles over three rounds.
TEST(TranscribingStep, TheProbesForeseenWorkSettlesOverThreeRounds) {
  struct Case {
    const char* name;
    double worth, searched, count;
    std::int64_t perRound;
    double settled;
  };
  const Case cases[] = {
      // 7 decodes in the first 7 of 24 stretches: 7 found, the 17 left at
      // 7/24 of their rate (about 5) rather than 17 more.
      {"the first of three rounds", 1, 7, 24, 8, 7.0 / 24 + 17.0 / 24 * 7.0 / 24},
      {"the second of three", 0.5, 15, 24, 8, 0.5 * (15.0 / 24 + 9.0 / 24 * 15.0 / 24)},
      {"all searched", 0.58, 24, 24, 8, 0.58},
      {"three rounds of a long recording: settled", 0.6, 24, 96, 8, 0.6},
      {"two rounds of a long recording", 0.6, 16, 96, 8, 0.6 * (1.0 / 6 + 5.0 / 6 * 2.0 / 3)},
      {"nothing foreseen", 0, 8, 24, 8, 0},
      {"no count yet: as it came", 0.5, 1, 0, 8, 0.5},
      {"one worker", 1, 1, 10, 1, 0.1 + 0.9 / 3},
      {"NaN: nothing", std::nan(""), 8, 24, 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(EngineSteps::Transcribing::settledProbeWork(c.worth, c.searched, c.count, c.perRound), c.settled,
                1e-12);
  }
  // In rounds of the workers, as the windows hand it on, with a tenth more
  // decodes for those decoded again. While stretches are still unsearched
  // their count is uncertain by more than a round: their expected share of
  // rounds, so that one over-count near a round's edge does not add a whole
  // round. Once all are searched, whole rounds.
  constexpr double again = EngineSteps::Transcribing::kProbeRetries;
  struct Share {
    const char* name;
    double worth, before, count;
    std::int64_t perRound;
    double share;
  };
  const double firstRound = 7 + 17.0 * 7 / 24;  // stretches foreseen after the first round
  for (const auto& c : {
           Share{"after the first round", 1, 7, 24, 8, firstRound / 8 * (1 + again) / 3},
           // 16.7 stretches: a hair over two rounds, not three.
           Share{"over a round's edge, unsearched", 0.7, 22, 24, 8, 0.7 * (22 + 2 * 22.0 / 24) / 8 * (1 + again) / 3},
           Share{"all searched: whole rounds", 0.58, 23, 24, 8, (2 + again * 13.92 / 8) / 3},
           Share{"all searched, over a round's edge", 0.7, 23, 24, 8, (3 + again * 16.8 / 8) / 3},
           Share{"a long recording, all searched", 0.69, 95, 96, 8, (9 + again * 66.24 / 8) / 12},
           Share{"nothing foreseen", 0, 7, 24, 8, 0},
       }) {
    EXPECT_NEAR(EngineSteps::Transcribing::probesShare(c.worth, c.before, c.count, c.perRound), c.share, 1e-12)
        << c.name;
  }
}

// The probes' stretches take their times unevenly: a stretch decoded again
// holds its worker, and once a retry has failed too the retries left follow
// it; the stretches not started take the workers as they free, at the
// stretches' mean time; a next pass foreseen adds a round at the mean time
// of a stretch decoded once. The share done is the time so far against the time all that
// will take.
// One of the seam probes' events as the recogniser tells them.
struct ProbeEvent {
  double at;  // seconds
  char what;  // 'p' a pass planned (value: stretches in all so far), 's' started,
              // 'r' decoded again (value: retries after it), 'e' ended, 'f' next pass foreseen
  std::int64_t stretch = 0, value = 0;
};

TEST(TranscribingStep, TheProbesShareCountsEachStretchsDecodes) {
  using Step = ProbeEvent;
  struct Case {
    const char* name;
    std::int64_t perRound;
    std::vector<Step> steps;
    double shared;  // at the last count heard
  };
  const std::vector<Case> cases = {
      // Both decodes took 2 s: the third runs to 4 s, the fourth follows it
      // on the worker freed at 2 s.
      {"the next stretches at the pace so far", 2,
       {{0, 'p', 0, 4}, {0, 's', 0}, {0, 's', 1}, {2, 'e', 0}, {2, 's', 2}, {2, 'e', 1}}, 2.0 / 4},
      // The first stretch's decode again started at 1.5 s: it ends at 3.5,
      // not 2; the two stretches left end at 4 and 5.5 s.
      {"a stretch decoded again holds its worker", 2,
       {{0, 'p', 0, 4}, {0, 's', 0}, {0, 's', 1}, {1.5, 'r', 0, 4}, {2, 'e', 1}}, 2 / 5.5},
      // Its first retry failed as well: the three retries after the second
      // follow it, a second each, to 5 s.
      {"a retry failing: the retries left follow", 2,
       {{0, 'p', 0, 3}, {0, 's', 0}, {0, 's', 1}, {0.5, 'r', 0, 4}, {1, 'r', 0, 3}, {1, 'e', 1}}, 1.0 / 5},
      // 5 s over three decodes, 2.5 s a stretch: the third stretch (started
      // at 2 s) ends at 3.67, the fourth on the worker free at 3 s at 5.5.
      {"decodes again in the stretches' mean", 2,
       {{0, 'p', 0, 4}, {0, 's', 0}, {0, 's', 1}, {1, 'r', 0, 4}, {2, 'e', 0}, {2, 's', 2}, {3, 'e', 1}},
       3 / 5.5},
      // Past its decode's time a stretch runs on for half a decode.
      {"a stretch past its time", 2,
       {{0, 'p', 0, 3}, {0, 's', 0}, {0, 's', 1}, {1, 'e', 0}, {1, 's', 2}, {2, 'e', 2}}, 2 / 2.5},
      // The pass has ended at 3 s; the next one's round takes as long as a
      // stretch of this one, 2.5 s: alone, a decode is no quicker.
      {"a next pass foreseen", 2,
       {{0, 'p', 0, 2}, {0, 's', 0}, {0, 's', 1}, {1, 'f', 0, 1}, {2, 'e', 0}, {3, 'e', 1}}, 3 / 5.5},
      // A stretch decoded twice in 4 s says nothing of a round: the next
      // pass's takes the 3 s of the stretch decoded once.
      {"a next pass after a stretch decoded again", 2,
       {{0, 'p', 0, 2}, {0, 's', 0}, {0, 's', 1}, {0.5, 'r', 0, 4}, {1, 'f', 0, 1}, {3, 'e', 1}, {4, 'e', 0}},
       4.0 / 7},
      {"the pass foreseen, planned and ended", 2,
       {{0, 'p', 0, 2}, {0, 's', 0}, {0, 's', 1}, {1, 'f', 0, 1}, {2, 'e', 0}, {3, 'e', 1}, {3, 'p', 0, 3},
        {3, 's', 2}, {4, 'e', 2}},
       1},
      // A pass nobody foresaw cannot take back what was shown.
      {"a pass not foreseen", 2,
       {{0, 'p', 0, 2}, {0, 's', 0}, {0, 's', 1}, {1, 'e', 0}, {1, 'e', 1}, {1, 'p', 0, 4}}, 1},
      {"nothing ended yet: no pace", 2, {{0, 'p', 0, 2}, {0, 's', 0}, {0, 's', 1}, {1, 'p', 0, 2}}, 0},
      // One worker: the second stretch waits for the first.
      {"one worker", 1, {{0, 'p', 0, 2}, {0, 's', 0}, {1, 'e', 0}}, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSteps::Transcribing::ProbeStretches stretches(c.perRound);
    std::int64_t done = 0, planned = 0;
    double shared = 0;
    for (const auto& step : c.steps) {
      const double before = shared;
      switch (step.what) {
        case 'p':
          planned = step.value;
          shared = stretches.heard(done, planned, step.at);
          break;
        case 's': stretches.started(step.stretch, step.at); break;
        case 'r': stretches.decodingAgain(step.stretch, step.value, step.at); break;
        case 'f': stretches.foreseeNextPass(step.value); break;
        case 'e':
          stretches.ended(step.stretch, step.at);
          shared = stretches.heard(++done, planned, step.at);
          break;
      }
      EXPECT_GE(shared, before) << step.at;
      EXPECT_LE(shared, 1) << step.at;
    }
    EXPECT_NEAR(shared, c.shared, 1e-9);
  }
}

// The time left over the whole step as the run shows it, on the pieces'
// recorded times: the windows' ends with the probes' work foreseen at each
// (in decodes per window, as the recogniser counts it from the stretches it
// has searched), then the probes' stretches. The windows' share done comes
// from WindowRounds and the probes' work ahead from probesShare into the
// windows' part of the step, the probes' share from ProbeStretches into
// theirs. Every report after the first tenth of the step, with a second or
// more left, lies within 30 % of the time the step then really took: on
// five minutes, whose first windows hold twice the gaps of the rest, as on
// twenty, whose stretches are decoded again up to six times and whose
// probes' words leave gaps for a second pass.
TEST(TranscribingStep, TheTimeLeftHoldsOverTheWindowsAndTheProbes) {
  struct Window {
    double ended, worth;  // seconds after the windows began; the probes' work foreseen before it
  };
  using Stretch = ProbeEvent;
  struct Case {
    const char* name;
    std::int64_t perRound;
    std::vector<Window> windows;
    std::vector<Stretch> probes;
    double ended;  // the step's end
  };
  // Recorded on five workers.
  const std::vector<Case> cases = {
      {"five minutes: the first windows hold twice the talk's gaps",
       5,
       {{1.456, 0}, {1.531, 0}, {1.551, 0}, {1.554, 1.5}, {1.561, 1.5}, {2.79, 1.2}, {2.978, 1.2}, {3.016, 1.2},
        {3.15, 1}, {3.388, 0.778}, {4.122, 0.7}, {4.398, 0.727}, {4.463, 0.667}, {4.553, 0.615}, {5.061, 0.571},
        {5.444, 0.533}, {5.827, 0.562}, {5.89, 0.529}, {5.938, 0.556}, {6.511, 0.684}, {6.769, 0.65}, {7.23, 0.619},
        {7.322, 0.636}, {7.38, 0.583}},
       {{7.393, 'p', 0, 14}, {7.393, 's', 0}, {7.393, 's', 1}, {7.393, 's', 2}, {7.393, 's', 3}, {7.393, 's', 4},
        {8.684, 'r', 2, 4}, {8.694, 'e', 1}, {8.694, 's', 5}, {8.762, 'e', 3}, {8.762, 's', 6}, {8.796, 'e', 4},
        {8.796, 's', 7}, {8.801, 'e', 0}, {8.802, 's', 8}, {9.926, 'e', 5}, {9.926, 's', 9}, {9.981, 'e', 2},
        {9.981, 's', 10}, {10.151, 'e', 8}, {10.151, 's', 11}, {10.173, 'e', 6}, {10.173, 's', 12}, {10.198, 'e', 7},
        {10.198, 's', 13}, {11.192, 'e', 9}, {11.372, 'e', 10}, {11.527, 'e', 13}, {11.577, 'e', 11},
        {11.592, 'e', 12}},
       11.597},
      {"twenty minutes: stretches decoded again and a second pass",
       5,
       {{1.486, 0}, {1.497, 0}, {1.504, 0}, {1.507, 0}, {1.549, 1.5}, {2.918, 1.5}, {2.922, 1.5}, {2.928, 1},
        {2.975, 0.875}, {3.045, 0.778}, {4.376, 0.778}, {4.417, 0.778}, {4.457, 0.667}, {4.477, 0.615}, {4.56, 0.571},
        {5.803, 0.533}, {5.9, 0.533}, {5.913, 0.562}, {5.916, 0.556}, {6.096, 0.684}, {7.255, 0.65}, {7.354, 0.65},
        {7.383, 0.65}, {7.384, 0.609}, {7.653, 0.708}, {8.705, 0.68}, {8.833, 0.68}, {8.865, 0.654}, {8.87, 0.714},
        {9.075, 0.69}, {10.131, 0.767}, {10.291, 0.742}, {10.321, 0.719}, {10.337, 0.697}, {10.483, 0.676},
        {11.539, 0.657}, {11.748, 0.75}, {11.796, 0.73}, {11.815, 0.711}, {11.888, 0.769}, {12.958, 0.75},
        {13.222, 0.756}, {13.277, 0.756}, {13.328, 0.721}, {13.34, 0.727}, {14.37, 0.778}, {14.667, 0.761},
        {14.794, 0.745}, {14.816, 0.729}, {14.834, 0.735}, {15.801, 0.72}, {16.125, 0.706}, {16.329, 0.692},
        {16.353, 0.698}, {16.353, 0.685}, {17.242, 0.673}, {17.545, 0.661}, {17.801, 0.649}, {17.813, 0.649},
        {17.889, 0.644}, {18.676, 0.65}, {18.919, 0.639}, {19.272, 0.629}, {19.305, 0.619}, {19.348, 0.625},
        {20.082, 0.615}, {20.385, 0.652}, {20.741, 0.642}, {20.77, 0.662}, {20.791, 0.696}, {21.5, 0.686},
        {21.894, 0.676}, {22.21, 0.708}, {22.225, 0.708}, {22.231, 0.689}, {22.893, 0.68}, {23.27, 0.671},
        {23.644, 0.671}, {23.67, 0.662}, {23.684, 0.696}, {24.28, 0.688}, {24.651, 0.716}, {25.068, 0.707},
        {25.084, 0.707}, {25.132, 0.702}, {25.677, 0.694}, {26.05, 0.686}, {26.523, 0.713}, {26.541, 0.705},
        {26.559, 0.697}, {27.044, 0.689}, {27.408, 0.692}, {27.883, 0.71}},
       {{27.923, 'p', 0, 66}, {27.923, 's', 0}, {27.923, 's', 1}, {27.923, 's', 2}, {27.923, 's', 3}, {27.923, 's', 4},
        {29.354, 'e', 3}, {29.354, 's', 5}, {29.357, 'e', 4}, {29.357, 's', 6}, {29.442, 'e', 0}, {29.442, 's', 7},
        {30.444, 'r', 2, 4}, {30.551, 'e', 1}, {30.551, 's', 8}, {30.728, 'e', 5}, {30.728, 's', 9}, {30.751, 'e', 6},
        {30.751, 's', 10}, {30.84, 'e', 7}, {30.84, 's', 11}, {32.105, 'e', 9}, {32.105, 's', 12}, {32.224, 'e', 10},
        {32.225, 's', 13}, {32.337, 'e', 11}, {32.337, 's', 14}, {32.805, 'e', 2}, {32.805, 's', 15}, {33.037, 'e', 8},
        {33.037, 's', 16}, {33.522, 'e', 12}, {33.522, 's', 17}, {33.608, 'e', 13}, {33.608, 's', 18},
        {33.877, 'e', 14}, {33.877, 's', 19}, {34.993, 'e', 17}, {34.993, 's', 20}, {35.053, 'e', 18},
        {35.053, 's', 21}, {35.294, 'e', 19}, {35.294, 's', 22}, {35.371, 'e', 15}, {35.371, 's', 23},
        {35.509, 'e', 16}, {35.509, 's', 24}, {36.462, 'e', 20}, {36.462, 's', 25}, {36.521, 'e', 21},
        {36.521, 's', 26}, {36.679, 'r', 22, 4}, {37.879, 'e', 23}, {37.879, 's', 27}, {37.912, 'e', 26},
        {37.913, 's', 28}, {37.926, 'e', 25}, {37.926, 's', 29}, {37.984, 'r', 22, 3}, {38.106, 'e', 24},
        {38.107, 's', 30}, {39.303, 'e', 29}, {39.303, 's', 31}, {39.383, 'r', 22, 2}, {39.439, 'e', 27},
        {39.44, 's', 32}, {40.482, 'e', 28}, {40.483, 's', 33}, {40.503, 'e', 30}, {40.503, 's', 34},
        {40.676, 'r', 31, 4}, {40.755, 'r', 22, 1}, {40.864, 'e', 32}, {40.864, 's', 35}, {41.913, 'e', 34},
        {41.913, 's', 36}, {41.974, 'r', 31, 3}, {42.035, 'e', 33}, {42.035, 's', 37}, {42.073, 'r', 22, 0},
        {42.237, 'e', 35}, {42.237, 's', 38}, {43.305, 'e', 36}, {43.305, 's', 39}, {43.344, 'r', 31, 2},
        {43.46, 'e', 37}, {43.46, 's', 40}, {43.487, 'e', 22}, {43.487, 's', 41}, {43.639, 'e', 38}, {43.639, 's', 42},
        {44.709, 'e', 39}, {44.709, 's', 43}, {44.723, 'r', 31, 1}, {44.889, 'e', 40}, {44.889, 's', 44},
        {44.897, 'e', 41}, {44.897, 's', 45}, {45.009, 'e', 42}, {45.009, 's', 46}, {46.096, 'e', 43},
        {46.096, 's', 47}, {46.11, 'r', 31, 0}, {46.314, 'r', 44, 4}, {46.402, 'e', 45}, {46.403, 'f', 0, 3},
        {46.403, 's', 48}, {46.478, 'e', 46}, {46.478, 's', 49}, {47.478, 'e', 47}, {47.478, 's', 50},
        {47.512, 'e', 31}, {47.512, 's', 51}, {47.67, 'e', 44}, {47.67, 's', 52}, {47.852, 'e', 48}, {47.852, 's', 53},
        {47.955, 'e', 49}, {47.955, 's', 54}, {48.902, 'r', 50, 4}, {48.94, 'e', 51}, {48.94, 's', 55},
        {49.076, 'e', 52}, {49.076, 's', 56}, {49.302, 'e', 53}, {49.302, 's', 57}, {49.347, 'e', 54},
        {49.347, 's', 58}, {50.222, 'e', 50}, {50.222, 's', 59}, {50.402, 'e', 55}, {50.403, 's', 60},
        {50.484, 'e', 56}, {50.484, 's', 61}, {50.738, 'e', 57}, {50.738, 's', 62}, {50.814, 'e', 58},
        {50.814, 's', 63}, {51.624, 'e', 59}, {51.624, 's', 64}, {51.838, 'e', 61}, {51.838, 's', 65},
        {51.849, 'e', 60}, {52.134, 'e', 62}, {52.293, 'e', 63}, {53.073, 'e', 64}, {53.236, 'e', 65},
        {53.239, 'p', 0, 69}, {53.239, 's', 66}, {53.239, 's', 67}, {53.239, 's', 68}, {54.627, 'e', 67},
        {54.643, 'e', 66}, {54.728, 'e', 68}},
       54.732},
  };
  constexpr double share = kTranscriptionWindowsShare;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double now = -2;  // the models load first
    std::vector<std::pair<double, PrepareProgress>> events;
    auto reporter = ProgressReporter::make([&](const PrepareProgress& p) { events.emplace_back(now, p); },
                                           [&] { return std::chrono::nanoseconds(std::llround((now + 10) * 1e9)); });
    reporter->begin(PrepareStep::transcribing);
    // As the run hands the step's fraction on: the windows and the probes
    // as two parts of their own pace.
    const auto progress = [&](double f) {
      if (f < share) {
        reporter->reportWithin(PrepareStep::transcribing, f / share, 0, share);
      } else if (f == share) {
        reporter->reportWithin(PrepareStep::transcribing, 1, 0, share);
        reporter->reportWithin(PrepareStep::transcribing, 0, share, 1);
      } else
        reporter->reportShareOfTime(PrepareStep::transcribing, (f - share) / (1 - share), share, 1);
    };
    now = 0;
    progress(0);
    const auto count = static_cast<std::int64_t>(c.windows.size());
    EngineSteps::Transcribing::WindowRounds rounds(c.perRound, 0);
    for (std::int64_t k = 0; k < count; ++k) {
      const auto& window = c.windows[static_cast<std::size_t>(k)];
      now = window.ended;
      // The count is known from the first window's report on.
      const auto before = static_cast<double>(k);
      reporter->foreseeAfterPart(
          PrepareStep::transcribing,
          k == 0 ? window.worth
                 : EngineSteps::Transcribing::probesShare(window.worth, before, static_cast<double>(count), c.perRound));
      const double shared = rounds.heard(count, now);
      if (k + 1 == count || (k + 1) % c.perRound == 0) progress(share * shared);
    }
    EngineSteps::Transcribing::ProbeStretches stretches(c.perRound);
    std::int64_t done = 0, planned = 0;
    const auto heard = [&] {
      const double shared = stretches.heard(done, planned, now);
      if (done > 0 && (done % c.perRound == 0 || done >= planned)) progress(share + (1 - share) * shared);
    };
    for (const auto& step : c.probes) {
      now = step.at;
      switch (step.what) {
        case 'p':
          planned = step.value;
          heard();
          break;
        case 's': stretches.started(step.stretch, now); break;
        case 'r': stretches.decodingAgain(step.stretch, step.value, now); break;
        case 'f': stretches.foreseeNextPass(step.value); break;
        case 'e':
          stretches.ended(step.stretch, now);
          ++done;
          heard();
          break;
      }
    }
    std::size_t judged = 0;
    for (const auto& [at, e] : events) {
      if (e.fraction < 0.1 || c.ended - at < 1) continue;
      ASSERT_TRUE(e.secondsLeft) << "at " << at;
      const double ratio = *e.secondsLeft / (c.ended - at);
      EXPECT_GE(ratio, 0.7) << "at " << at << " s, " << e.fraction;
      EXPECT_LE(ratio, 1.3) << "at " << at << " s, " << e.fraction;
      ++judged;
    }
    EXPECT_GT(judged, 5u);
  }
}

// The aligner's fraction counts answered jobs only: a long job running
// beside short ones that end counts for the time it has run, at the pace of
// the jobs answered so far.
TEST(AligningStep, TheJobsInFlightCountForTheirTime) {
  struct Report {
    double at, answered;
  };
  struct Case {
    const char* name;
    std::vector<double> work;
    std::int64_t workers;
    std::vector<Report> reports;  // after the first jobs started at 0 s
    double shared;                // at the last report
    double eachJob = 0;           // what a job costs besides its work
  };
  const std::vector<Case> cases = {
      // Jobs of 1 take 1 s: by 3 s the job of 10 has run 3 of its 10 s, and
      // the fifth has just started.
      {"a long job beside short ones", {10, 1, 1, 1, 1}, 2, {{1, 1.0 / 14}, {2, 2.0 / 14}, {3, 3.0 / 14}}, 6.0 / 14},
      // Nine tenths at most: a job past its time may run on.
      {"a job past its time", {10, 1, 1}, 2, {{1, 1.0 / 12}, {2, 2.0 / 12}, {20, 2.0 / 12}}, (2 + 9) / 12.0},
      // Two ends reported out of order: the later one counts both, the
      // earlier one changes nothing.
      {"reports out of order", {2, 2, 4, 4}, 2, {{2, 1.0 / 3}, {2, 1.0 / 6}}, 1.0 / 3},
      {"one worker", {1, 2, 1}, 1, {{1, 0.25}, {2, 0.25}}, (1 + 1) / 4.0},
      {"nothing ended yet: no pace", {5, 5}, 2, {{3, 0}}, 0},
      {"the last job", {1, 1}, 2, {{1, 0.5}, {1.5, 1}}, 1},
      {"no work", {0, 0}, 2, {{1, 0.5}}, 0.5},
      // The second job has run its 1 s: nine tenths of it.
      {"a NaN changes nothing", {1, 1, 1}, 2, {{1, 1.0 / 3}, {1.5, std::nan("")}}, (1 + 0.9) / 3},
      // Jobs of 1 cost 2 and take 2 s: by 4 s the job of 10 has run 4 of
      // its 11 s, two short ones have ended and the fourth has just started.
      {"each job's own cost", {10, 1, 1, 1, 1}, 2, {{2, 1.0 / 14}, {4, 2.0 / 14}}, (2 * 2 + 4) / 19.0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSteps::Aligning::JobsInFlight jobs(c.work, c.workers, 0, c.eachJob);
    double shared = -1;
    for (const auto& r : c.reports) {
      const double before = shared;
      shared = jobs.heard(r.answered, r.at);
      EXPECT_GE(shared, before);
      EXPECT_LE(shared, 1);
    }
    EXPECT_NEAR(shared, c.shared, 1e-9);
  }
}

// The time left while the aligner's jobs run two at a time, as the run
// shows it: the jobs' share done through JobsInFlight into the alignment's
// part of its step. Every report after the first tenth of the step, with a
// second or more left, lies within 30 % of the time the step then really
// took, whether short runs of speech come first (each job's model run costs
// as much again as a couple of seconds of its audio) or a stretch of jobs
// whose speech takes longer a second (the pace of the latest half of the
// time would rest on those few).
TEST(AligningStep, TheTimeLeftHoldsOverJobsOfUnequalPace) {
  struct Job {
    double audio, run;  // seconds of audio, seconds the job took
  };
  // `count` jobs of `audio` seconds, each taking 0.1 s and `perSecond` a second.
  const auto jobs = [](int count, double audio, double perSecond) {
    return std::vector<Job>(static_cast<std::size_t>(count), Job{audio, 0.1 + perSecond * audio});
  };
  const auto joined = [](std::initializer_list<std::vector<Job>> parts) {
    std::vector<Job> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<Job> jobs;
  };
  const std::vector<Case> cases = {
      {"short runs of speech first", joined({jobs(12, 1.5, 0.045), jobs(12, 20, 0.045)})},
      {"slower speech for a stretch", joined({jobs(8, 12, 0.045), jobs(6, 12, 0.07), jobs(12, 12, 0.045)})},
      // Five minutes of a conversation as the real aligner took them here.
      {"a recorded conversation",
       {{14.72, 0.641}, {2.40, 0.393}, {3.20, 0.285}, {10.40, 0.466}, {2.24, 0.231}, {2.08, 0.246}, {2.80, 0.217},
        {6.24, 0.422},  {13.20, 0.810}, {11.92, 0.743}, {13.44, 1.049}, {25.60, 1.553}, {4.88, 0.305}, {20.24, 1.053},
        {6.80, 0.372},  {12.72, 0.553}, {4.88, 0.350},  {15.04, 0.716}, {4.32, 0.280},  {14.96, 0.704}, {0.96, 0.114},
        {16.48, 0.780}, {13.12, 0.585}, {1.12, 0.132},  {5.92, 0.294},  {5.44, 0.514},  {25.68, 1.305}, {2.80, 0.260},
        {13.76, 0.722}, {4.64, 0.408},  {16.64, 0.578}}},
  };
  constexpr double refine = 0.3;  // the word edges after the alignment
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two workers, each taking the next job as it ends one.
    std::vector<double> work;
    double total = 0;
    for (const auto& job : c.jobs) total += work.emplace_back(job.audio * 16000);
    std::vector<std::pair<double, std::size_t>> ends;  // when, which
    double free[2] = {0, 0};
    for (std::size_t j = 0; j < c.jobs.size(); ++j) {
      double& worker = free[free[1] < free[0] ? 1 : 0];
      worker += c.jobs[j].run;
      ends.emplace_back(worker, j);
    }
    std::sort(ends.begin(), ends.end());
    const double stepEnd = ends.back().first + refine;

    double now = 0;
    std::vector<std::pair<double, PrepareProgress>> events;
    auto reporter = ProgressReporter::make([&](const PrepareProgress& p) { events.emplace_back(now, p); },
                                           [&] { return std::chrono::nanoseconds(std::llround((now + 10) * 1e9)); });
    reporter->begin(PrepareStep::aligning);
    const auto report = [&](double f) {
      reporter->reportWithin(PrepareStep::aligning, f, 0, 0.8, refine, ProgressReporter::Pace::sinceStart);
    };
    report(0);  // the model is loaded
    EngineSteps::Aligning::JobsInFlight inFlight(work, 2, 0, EngineSteps::Aligning::kAlignerJobSamples);
    double answered = 0;
    for (std::size_t k = 0; k < ends.size(); ++k) {
      now = ends[k].first;
      answered += work[ends[k].second];
      report(inFlight.heard(k + 1 == ends.size() ? 1 : answered / total, now));
    }
    std::size_t judged = 0;
    for (const auto& [at, e] : events) {
      if (e.fraction < 0.1 || stepEnd - at < 1) continue;
      ASSERT_TRUE(e.secondsLeft) << "at " << at;
      const double ratio = *e.secondsLeft / (stepEnd - at);
      EXPECT_GE(ratio, 0.7) << "at " << at << " s, " << e.fraction;
      EXPECT_LE(ratio, 1.3) << "at " << at << " s, " << e.fraction;
      ++judged;
    }
    EXPECT_GT(judged, 5u);
  }
}

TEST(AligningStep, ModelOfTheLanguagesPack) {
  const EngineSteps::Aligning installed{tirlow::testing::scriptedModelsRoot()};
  EXPECT_EQ(installed.model("en"), tirlow::testing::scriptedVersion("align-en"));
  EXPECT_EQ(installed.model("EN_us"), tirlow::testing::scriptedVersion("align-en"));
  EXPECT_EQ(installed.model("de"), std::nullopt);
  EXPECT_EQ(installed.model("../en"), std::nullopt);

  Scratch scratch;
  const auto root = scratch.path("models");
  fs::create_directories(root);
  fs::copy(tirlow::testing::scriptedModelsRoot() / "align-en", root / "align-en", fs::copy_options::recursive);
  write(root / "align-en/.installed", "{not json");
  EXPECT_EQ(EngineSteps::Aligning{root}.model("en"), std::nullopt);
  // An installed pack with two versions is malformed: that is an error.
  write(root / "align-en/.installed", R"({"version":"1.0"})");
  const fs::path version = root / "align-en" / PackRecipe::find(PackRecipe::builtIn(), "align-en")->outPath;
  fs::copy(version, version.parent_path() / "2.0", fs::copy_options::recursive);
  try {
    (void)EngineSteps::Aligning{root}.model("en");
    FAIL() << "a malformed pack gave a version";
  } catch (const CTCAlignerError& error) {
    EXPECT_EQ(error.errorCase(), CTCAlignerError::Case::invalidPack);
  }
}

TEST(AligningStep, MarksFillersAndAlignsWithThePack) {
  Scratch scratch;
  const std::vector<Word> words{{"Mmmm,", 0.1, 0.4, 0.9f, false, 0}, {"mm-hmm", 0.5, 0.8, 0.9f, true, 0},
                                {"m", 0.9, 1.0, 0.9f, false, 0},     {"um", 1.1, 1.3, 0.9f, false, 0},
                                {"boat", 1.4, 1.9, 0.9f, true, 0}};
  const auto mix = writeMix(scratch.path("mix"), bursts(32000, 16000));
  const EngineSteps::Aligning step{tirlow::testing::scriptedModelsRoot()};
  auto flags = [](const std::vector<Word>& marked) {
    std::vector<bool> out;
    for (const auto& word : marked) out.push_back(word.isFillerWord);
    return out;
  };
  // The lexicon alone decides, also against a flag set before.
  EXPECT_EQ(flags(step.align(words, mix, "EN_us", false, {}, {})),
            (std::vector<bool>{true, false, false, true, false}));
  EXPECT_EQ(flags(step.align(words, mix, "", false, {}, {})), std::vector<bool>(5, false));
  const auto unaligned = step.align(words, mix, "en", false, {}, {});
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(unaligned[i].start, words[i].start);

  // Aligned: the pack's aligner over the marked words and the mix samples.
  std::vector<double> reports;
  const auto aligned = step.align(words, mix, "en", true, [&](double f) { reports.push_back(f); }, {});
  const auto aligner = CTCAligner::load(CTCAligner::locatePack("en", tirlow::testing::scriptedModelsRoot()));
  EXPECT_EQ(aligned, aligner.align(unaligned, mix.read()));
  try {
    (void)step.align(words, mix, "de", true, {}, {});
    FAIL() << "aligned without a pack";
  } catch (const CTCAlignerError& error) {
    EXPECT_EQ(error.errorCase(), CTCAlignerError::Case::packNotInstalled);
  }
}

TEST(AligningStep, RefinesOnLevelsAtTheHighestRate) {
  Scratch scratch;
  const std::vector<Word> words{{"one", 0.25, 0.75, 0.9f, false, 0}, {"two", 1.2, 1.8, 0.9f, false, 0}};
  const EngineSteps::Aligning step{scratch.path("models")};

  // 44.1 kHz silence beside a 48 kHz track: levels at 48 kHz, 240 samples.
  const auto loud = bursts(96000, 48000);
  tirlow::testing::writeWav(scratch.path("a.wav"), {std::vector<float>(88200, 0.0f)}, 44100);
  tirlow::testing::writeWav(scratch.path("b.wav"), {loud}, 48000);
  const AudioSources both{AudioSource::open(scratch.path("a.wav")), AudioSource::open(scratch.path("b.wav"))};
  std::vector<double> reports;
  const auto refined = step.refine(words, both, [&](double f) { reports.push_back(f); }, {});
  EXPECT_EQ(refined,
            BoundaryRefiner::refine(words, BoundaryRefiner::smooth(BoundaryRefiner::presence(loud, 240, 48000)), 0.005));
  EXPECT_NE(refined, words);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_DOUBLE_EQ(reports.back(), 1.0);
  // Its start, then the sound read over the adding's share: working out
  // the levels from it takes the rest.
  EXPECT_DOUBLE_EQ(reports.front(), 0.0);
  EXPECT_DOUBLE_EQ(reports[reports.size() - 2], BoundaryRefiner::PresenceMeter::addedShare(400));
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));

  // Foreseen before it runs: the reading again and the meter over every
  // frame, the levels besides, as its reports share the part out.
  for (const double reading : {0.0, 2.0}) {
    SCOPED_TRACE(reading);
    const double foreseen = step.foreseenRefineSeconds(both, reading);
    EXPECT_TRUE(std::isfinite(foreseen));
    EXPECT_GT(foreseen, reading / BoundaryRefiner::PresenceMeter::addedShare(400));
    EXPECT_LT(foreseen, reading / BoundaryRefiner::PresenceMeter::addedShare(400) + 1.0);
  }

  // One 8 kHz source: 40-sample frames.
  const auto low = bursts(16000, 8000);
  tirlow::testing::writeWav(scratch.path("c.wav"), {low}, 8000);
  const AudioSources one{AudioSource::open(scratch.path("c.wav"))};
  EXPECT_EQ(step.refine(words, one, {}, {}),
            BoundaryRefiner::refine(words, BoundaryRefiner::smooth(BoundaryRefiner::presence(low, 40, 8000)), 0.005));

  // Without words the sources are not read: a vanished file does no harm.
  fs::remove(scratch.path("c.wav"));
  reports.clear();
  EXPECT_TRUE(step.refine({}, one, [&](double f) { reports.push_back(f); }, {}).empty());
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(step.refine(words, {}, {}, {}), words);
}
