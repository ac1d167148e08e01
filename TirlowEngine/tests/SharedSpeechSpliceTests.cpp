// Splices in the natural-voice recordings beside the project: an edit that
// cuts a piece out of the middle of every turn and shortens every long
// pause with room tone. At every splice the sound's high-frequency energy
// stays within 3 dB of what the recording holds at the same cut points
// without the edit: no splice clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/SoundChain/RenderGraph.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace {

namespace fs = std::filesystem;
using namespace tirlow;

std::optional<fs::path> sharedSpeech() {
  if (const char* folder = std::getenv("TIRLOW_SHARED_SPEECH"); folder && *folder) return fs::path(folder);
  if (fs::is_directory(TIRLOW_SHARED_SPEECH_DIR)) return fs::path(TIRLOW_SHARED_SPEECH_DIR);
  return std::nullopt;
}

std::vector<TimeRange> turnsOf(const fs::path& json) {
  std::ifstream in(json);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<TimeRange> turns;
  const auto document = platform::json::parse(text.str());
  for (const auto& t : document.at("turns")) {
    turns.emplace_back(t.at("start").get<double>(), t.at("end").get<double>());
  }
  return turns;
}

// Energy of the first difference (the top of the spectrum) over ±5 ms.
double highFrequencyDB(const std::vector<float>& x, std::int64_t at, std::int64_t half) {
  double sum = 0;
  std::int64_t count = 0;
  for (std::int64_t i = std::max<std::int64_t>(1, at - half); i < std::min<std::int64_t>(std::int64_t(x.size()), at + half);
       ++i) {
    const double d = double(x[std::size_t(i)]) - double(x[std::size_t(i - 1)]);
    sum += d * d;
    ++count;
  }
  return 10 * std::log10(sum / double(std::max<std::int64_t>(count, 1)) + 1e-14);
}

class SharedSpeechSplices : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(SharedSpeechSplices, NoSpliceIsLouderAtTheTopThanTheCutPointsItJoins) {
  const auto folder = sharedSpeech();
  if (!folder) GTEST_SKIP() << "the natural-voice recordings are not beside the project (TIRLOW_SHARED_SPEECH)";
  const std::string name = GetParam();
  const auto track = AudioSource::open(*folder / (name + ".flac"));
  const auto turns = turnsOf(*folder / (name + ".json"));
  ASSERT_GT(turns.size(), 10u);

  // A piece out of the middle of every turn; the middle of every pause over
  // 0.6 s cut to 0.2 s of room tone.
  std::vector<TimeRange> cuts;
  std::vector<double> room;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const double middle = (turns[i].start + turns[i].end) / 2;
    cuts.emplace_back(middle - 0.15, middle + 0.15);
    room.push_back(0);
    if (i + 1 < turns.size() && turns[i + 1].start - turns[i].end > 0.6) {
      const double gap = (turns[i].end + turns[i + 1].start) / 2;
      cuts.emplace_back(gap - 0.2, gap + 0.2);
      room.push_back(0.2);
    }
  }
  EditPlan plan;
  double at = 0;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    plan.kept.push_back({TimeRange(at, cuts[k].start), room[k]});
    at = cuts[k].end;
  }
  plan.kept.push_back({TimeRange(at, double(track->info().frames) / track->info().sampleRate), 0});

  Analysis analysis;
  for (const auto& turn : turns) analysis.transcript.words.emplace_back("w", turn.start, turn.end, 1.0f, false, 0);
  const double rate = track->info().sampleRate;
  const auto graph = RenderGraph::make({track}, plan, analysis, RenderSettings(false, 0.25, false, true, 0.75),
                                       RenderMode::original, {}, std::nullopt, rate, std::nullopt);
  std::vector<float> edited;
  auto stream = graph->blocks(0, 8192, true);
  while (auto block = stream.next()) edited.insert(edited.end(), block->channels[0].begin(), block->channels[0].end());
  const auto source = track->readMono16k();
  ASSERT_EQ(rate, 16000);

  const std::int64_t half = std::llround(rate * 0.005);
  const auto& pieces = graph->pieces();
  int splices = 0;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const SplicePiece& before = pieces[i - 1];
    const SplicePiece& after = pieces[i];
    // The cut points in the source: where the earlier piece's sound ends and
    // the later one's begins; room tone has none of its own.
    double reference = -300;
    if (before.content.isTrack()) {
      reference = std::max(reference, highFrequencyDB(source, before.content.sourceFrame + before.length, half));
    }
    if (after.content.isTrack()) reference = std::max(reference, highFrequencyDB(source, after.content.sourceFrame, half));
    const double heard = highFrequencyDB(edited, after.outputStart, half);
    EXPECT_LE(heard, reference + 3.0) << name << ": splice " << i << " at " << double(after.outputStart) / rate << " s";
    ++splices;
  }
  EXPECT_GE(splices, int(cuts.size()));  // every cut is a splice
}

INSTANTIATE_TEST_SUITE_P(Natural, SharedSpeechSplices,
                         ::testing::Values("orchard-paused", "orchard-tight", "orchard-three", "workshop-fillers"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });
