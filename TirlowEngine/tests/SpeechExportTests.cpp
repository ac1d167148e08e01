// Exports of real speech with room noise in the pauses: two espeak-ng
// voices taking turns on stereo tracks of their own, made at run time by
// scripts/make-fixtures. Raising such a recording to a loud target lifts the
// noise in the pauses until the loudness gate lets it in, so loudness stops
// rising with gain, and lossy encoders move the peaks the limiter held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ExportFixtures.h"
#include "RecordedRender.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Export/ExportSearch.h"
#include "TirlowEngine/Export/Exporter.h"
#include "TirlowEngine/SoundChain/LoudnessFit.h"
#include "TirlowEngine/SoundChain/LoudnessMeter.h"
#include "platform/audio/File/AudioFileReader.h"

namespace tirlow {
namespace {

using testing::RecordedRender;

constexpr double rate = 48000;

struct Recording {
  std::shared_ptr<RecordedRender> speech;       // both speakers
  std::shared_ptr<RecordedRender> noisierRoom;  // the second one in more noise
};

// The recordings, made once per test program.
const Recording& recording() {
  static const Recording made = [] {
    testing::ToolFolder tools;
    const auto folder = tools.path("fixture");
    tools.run(testing::quotedPath(std::filesystem::path(TIRLOW_SOURCE_DIR) / "scripts/make-fixtures") +
              " speech-room-noise " + testing::quotedPath(folder));
    const auto a = tools.soxConvert(folder / "speaker-a.wav", rate, 2);
    return Recording{
        std::make_shared<RecordedRender>(rate, std::vector{a, tools.soxConvert(folder / "speaker-b.wav", rate, 2)}),
        std::make_shared<RecordedRender>(rate,
                                         std::vector{a, tools.soxConvert(folder / "speaker-b-noisier.wav", rate, 2)})};
  }();
  return made;
}

ExportOptions options(ExportFormat format, double target, bool perSpeaker, const std::filesystem::path& folder) {
  ExportOptions o;
  o.format = format;
  o.loudness = LoudnessTarget::custom(target);
  o.perSpeaker = perSpeaker;
  o.folder = folder;
  o.baseName = "Room";
  return o;
}

// A file within 0.5 LU of the target by what the export reported, by our
// meter and by libebur128 on ffmpeg's decode, with a decoded true peak at or
// under −1.5 dBTP and its exact length.
void expectReached(const ExportedFile& file, ExportFormat format, double target, std::int64_t frames) {
  SCOPED_TRACE(file.url.filename().string());
  EXPECT_EQ(file.outcome, LoudnessFit::Outcome::reached);
  EXPECT_NEAR(file.loudness, target, 0.5);
  EXPECT_LE(file.truePeak, -1.5);
  EXPECT_FALSE(file.peakOverCeiling);

  EXPECT_EQ(AudioSource::open(file.url)->info().frames, frames);
  // Every file of these recordings is stereo.
  auto decoded = testing::decodeSamplesWithFfmpeg(file.url, 2);
  if (format == ExportFormat::m4a) {
    EXPECT_EQ(testing::mpeg4EditList(file.url).duration, frames);
  } else {
    EXPECT_EQ(std::int64_t(decoded[0].size()), frames);
  }
  for (auto& channel : decoded) channel.resize(std::size_t(frames));
  const auto reference = testing::referenceLevels(decoded, rate);
  EXPECT_NEAR(reference.loudness, target, 0.5);
  EXPECT_LE(reference.truePeak, -1.5);
  LoudnessMeter meter(2, rate);
  meter.add(decoded);
  EXPECT_NEAR(meter.integratedLoudness(), target, 0.5);
}

class SpeechExport : public ::testing::TestWithParam<ExportFormat> {
 protected:
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("speech-export-");
};

TEST_P(SpeechExport, EveryFileReachesItsTarget) {
  const auto format = GetParam();
  const auto& graph = recording().speech;
  Exporter exporter(graph, {"Ann", "Bo"}, LameLibrary::defaultPath());
  ASSERT_TRUE(exporter.lame) << "the MP3 library did not load";
  for (const double target : {-16.0, -23.0}) {
    for (const bool perSpeaker : {false, true}) {
      SCOPED_TRACE(std::to_string(target) + (perSpeaker ? " LUFS per speaker" : " LUFS mixed"));
      const auto result = exporter.exportFiles(options(format, target, perSpeaker, folder.path()), {}, {});
      ASSERT_EQ(result.files.size(), perSpeaker ? 2u : 1u);
      for (const auto& file : result.files) expectReached(file, format, target, graph->totalFrames());
      for (const auto& file : result.files) std::filesystem::remove(file.url);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, SpeechExport,
                         ::testing::Values(ExportFormat::wav, ExportFormat::flac, ExportFormat::m4a, ExportFormat::mp3),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

// In the noisier room the second speaker's loudness falls past about
// +17 dB: the search's third render lands there, and the export keeps the
// second, which was within reach.
TEST(SpeechExportInANoisyRoom, TheRenderClosestToTheTargetIsKept) {
  const auto& graph = recording().noisierRoom;
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("speech-export-");
  Exporter exporter(graph, {"Ann", "Bo"});
  const auto result = exporter.exportFiles(options(ExportFormat::wav, -16, true, folder.path()), {}, {});
  ASSERT_EQ(result.files.size(), 2u);
  for (const auto& file : result.files) expectReached(file, ExportFormat::wav, -16, graph->totalFrames());
  EXPECT_EQ(result.files[1].renders, 3);
}

// Too much limiting is the verdict only where no gain the search may use
// comes near the target: a sweep of those gains through the same limiter
// never gets within 0.5 LU of −10 LUFS.
TEST(SpeechExportOutOfReach, TooMuchLimitingOnlyWhereNoGainReaches) {
  const auto& graph = recording().speech;
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("speech-export-");
  Exporter exporter(graph, {});
  const auto result = exporter.exportFiles(options(ExportFormat::wav, -10, false, folder.path()), {}, {});
  const auto& file = result.files.at(0);
  EXPECT_EQ(file.outcome, LoudnessFit::Outcome::needsTooMuchLimiting);
  EXPECT_LT(file.loudness, -10.5);
  EXPECT_LE(file.truePeak, -1.5);

  const auto audio = graph->whole(true);
  LoudnessMeter plainMeter(2, rate);
  plainMeter.add(audio);
  const double plain = -10 - plainMeter.integratedLoudness();
  double loudest = -std::numeric_limits<double>::infinity();
  for (double gain = plain; gain <= plain + GainSearch::builtInMakeUpDB + 1e-9; gain += 0.25) {
    LimitedLoudnessMeter meter(gain, 2, ExportSearch::losslessCeiling, rate);
    meter.add(audio);
    loudest = std::max(loudest, meter.finish());
  }
  EXPECT_LT(loudest, -10.5);
  EXPECT_NEAR(file.loudness, loudest, 0.1);
}

// Without noise substitution an M4A export reads back the same from any
// position as from the start.
TEST(SpeechExportM4a, ReadsTheSameFromAnyPosition) {
  const auto& graph = recording().speech;
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("speech-export-");
  Exporter exporter(graph, {});
  const auto result = exporter.exportFiles(options(ExportFormat::m4a, -16, false, folder.path()), {}, {});
  const auto url = result.files.at(0).url;
  auto reader = platform::audio::AudioFileReader::open(url);
  const std::int64_t frames = reader->length();
  ASSERT_EQ(frames, graph->totalFrames());
  std::vector<std::vector<float>> all(2, std::vector<float>(std::size_t(frames)));
  std::vector<float*> pointers = {all[0].data(), all[1].data()};
  ASSERT_EQ(reader->read(pointers, frames), frames);
  std::vector<std::vector<float>> part(2, std::vector<float>(5000));
  pointers = {part[0].data(), part[1].data()};
  for (const std::int64_t start : {frames / 2, std::int64_t(48000), frames - 6000, std::int64_t(12345), frames / 3}) {
    SCOPED_TRACE(start);
    reader->setPosition(start);
    ASSERT_EQ(reader->read(pointers, 5000), 5000);
    float worst = 0;
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::size_t i = 0; i < 5000; ++i) {
        worst = std::max(worst, std::fabs(part[c][i] - all[c][std::size_t(start) + i]));
      }
    }
    EXPECT_EQ(worst, 0.0f);
  }
}

}  // namespace
}  // namespace tirlow
