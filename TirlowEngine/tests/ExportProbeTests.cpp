// The probe of an MP3 export's loudness search: pieces of the cached render
// encoded side by side must measure what the whole render measures once
// decoded, and the search that starts from it must land with fewer
// encodings of the whole render and nothing left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "SyntheticRender.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Export/Chain.h"
#include "TirlowEngine/Export/ExportJob.h"
#include "TirlowEngine/Export/ExportSearch.h"
#include "TirlowEngine/Export/Exporter.h"
#include "TirlowEngine/Export/LameEncoder.h"
#include "TirlowEngine/SoundChain/LoudnessMeter.h"
#include "TirlowEngine/SoundChain/TruePeak.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace tirlow {
namespace {

using testing::SyntheticRender;
using testing::SyntheticTrack;

constexpr double rate = 48000;

// Forty seconds of two tracks: loud enough at a podcast target for the
// limiter to hold peaks and the encoder to push some past the ceiling.
std::shared_ptr<SyntheticRender> speech(double seconds = 40) {
  return std::make_shared<SyntheticRender>(
      rate, std::int64_t(rate * seconds),
      std::vector<SyntheticTrack>{{SyntheticTrack::Kind::speech, 1, 0.1, 1}, {SyntheticTrack::Kind::speech, 2, 0.05, 2}});
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExportProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lame = LameLibrary::defaultPath();
    ASSERT_TRUE(lame) << "the MP3 library is not installed";
  }

  ExportOptions options(ExportFormat format) const {
    ExportOptions o;
    o.format = format;
    o.loudness = LoudnessTarget::podcastStereo();
    o.folder = folder.path();
    o.baseName = "Talk";
    return o;
  }

  // The whole render at this gain and trim through an output chain into one
  // MP3 file, decoded again: what an encoding render of the export measures.
  std::pair<double, double> wholeRender(const ExportRenderSource& graph, double gain, double trim) const {
    EncoderRequest request;
    request.format = ExportFormat::mp3;
    request.url = folder.path() / "whole.mp3";
    request.name = "whole.mp3";
    request.sampleRate = rate;
    request.channels = 2;
    request.lame = LameLibrary::load(*lame);
    Chain chain(gain, trim, 2, ExportSearch::lossyCeiling, rate, std::make_shared<LameEncoder>(request.lame, request));
    auto stream = graph.render(0, Exporter::renderBlockFrames, true);
    while (auto block = stream->next({})) chain.process(block->channels);
    chain.finish();
    const auto source = AudioSource::open(request.url);
    LoudnessMeter meter(2, rate);
    TruePeakMeter peak(2, rate);
    auto blocks = source->blocks(0, Exporter::decodeBlockFrames, rate);
    while (auto block = blocks.next({})) {
      meter.add(block->channels);
      peak.add(block->channels);
    }
    std::filesystem::remove(request.url);
    return {meter.integratedLoudness(), peak.dbtp};
  }

  std::optional<std::filesystem::path> lame;
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("export-probe-");
};

// Pieces of at least 15 seconds, at most eight, that cover the render end
// to end and start on MP3 frames; a render too short for two gets none.
TEST(ExportProbePieces, CoverTheRenderOnMp3Frames) {
  struct Case {
    double seconds;
    double rate;
    std::size_t pieces;
  };
  for (const Case& c : {Case{29.9, 48000, 0}, Case{30, 48000, 2}, Case{61, 44100, 4}, Case{292, 48000, 8},
                        Case{3600, 48000, 8}, Case{45, 16000, 3}}) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s at " + std::to_string(c.rate));
    const auto frames = std::int64_t(c.seconds * c.rate);
    const auto pieces = ExportJob::probePieces(frames, c.rate);
    ASSERT_EQ(pieces.size(), c.pieces);
    std::int64_t at = 0;
    for (const auto& [from, to] : pieces) {
      EXPECT_EQ(from, at);
      EXPECT_EQ(from % ExportJob::probeAlignment, 0);
      EXPECT_GE(double(to - from), 0.99 * ExportJob::probePieceSeconds * c.rate);
      at = to;
    }
    if (!pieces.empty()) {
      EXPECT_EQ(at, frames);
    }
  }
}

// At a plain gain, at a gain the limiter must hold hard (where the decoded
// peaks pass the ceiling) and with a trim, the probe measures what the whole
// render does once decoded: its loudness, and its true peak within the
// margin the search adds to a probe's.
TEST_F(ExportProbeTest, MeasuresWhatTheWholeRenderMeasures) {
  const auto graph = speech();
  Exporter exporter(graph, {}, lame);
  const auto o = options(ExportFormat::mp3);
  ExportJob job(exporter, o, exporter.outputs(o), {}, {});
  job.prepare();
  const auto measured = job.measure();
  ASSERT_TRUE(job.cached());
  const double plain = o.loudness.lufs() - measured[0];
  struct Case {
    double gain;
    double trim;
  };
  bool overCeiling = false;
  for (const Case& c : {Case{plain, 0}, Case{plain + 8, 0}, Case{plain + 4, -0.8}}) {
    SCOPED_TRACE(std::to_string(c.gain) + " dB, trim " + std::to_string(c.trim));
    const auto probed = job.probe(0, c.gain, c.trim, ExportSearch::lossyCeiling);
    ASSERT_TRUE(probed);
    const auto [loudness, peak] = wholeRender(*graph, c.gain, c.trim);
    EXPECT_NEAR(probed->first, loudness, 0.02);
    EXPECT_NEAR(probed->second, peak, ExportJob::probePeakMargin);
    overCeiling = overCeiling || peak > ExportSearch::referenceCeiling;
  }
  EXPECT_TRUE(overCeiling) << "no case made the encoder pass the ceiling";
  job.finishCache();
  EXPECT_TRUE(entries(folder.path()).empty());
}

// Started from a probe of its first gain, the search lands as the whole
// renders would have: the export encodes the whole render once where it
// took two without the probe, reaches the target under the ceiling, and
// leaves only its file.
TEST_F(ExportProbeTest, TheSearchStartsWhereTheProbesLanded) {
  const auto graph = speech();
  Exporter exporter(graph, {}, lame);
  exporter.probesMP3Search = false;
  const auto without = exporter.exportFiles(options(ExportFormat::mp3), {}, {});
  ASSERT_EQ(without.files.size(), 1u);
  std::filesystem::remove(without.files[0].url);
  ASSERT_GE(without.files[0].renders, 2);
  ASSERT_EQ(without.files[0].outcome, LoudnessFit::Outcome::reached);

  exporter.probesMP3Search = true;
  const auto with = exporter.exportFiles(options(ExportFormat::mp3), {}, {});
  ASSERT_EQ(with.files.size(), 1u);
  const auto& file = with.files[0];
  EXPECT_EQ(file.renders, 1);
  EXPECT_EQ(file.outcome, LoudnessFit::Outcome::reached);
  EXPECT_NEAR(file.loudness, options(ExportFormat::mp3).loudness.lufs(), ExportSearch::aim);
  EXPECT_LE(file.truePeak, ExportSearch::referenceCeiling);
  EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"Talk.mp3"});
}

// Probes serve MP3 alone: the other formats' files are the same bytes
// whether the exporter probes or not.
TEST_F(ExportProbeTest, OtherFormatsAreUntouched) {
  const auto graph = speech(31);
  for (const auto format : {ExportFormat::wav, ExportFormat::flac, ExportFormat::m4a}) {
    SCOPED_TRACE(std::string(rawValue(format)));
    Exporter exporter(graph, {}, lame);
    std::vector<std::string> files;
    for (const bool probes : {false, true}) {
      exporter.probesMP3Search = probes;
      const auto result = exporter.exportFiles(options(format), {}, {});
      ASSERT_EQ(result.files.size(), 1u);
      files.push_back(bytes(result.files[0].url));
      std::filesystem::remove(result.files[0].url);
    }
    EXPECT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]);
  }
}

// Stopped while the probes encode, the export ends cancelled and leaves
// neither a probe's piece nor anything else.
TEST_F(ExportProbeTest, CancellingDuringTheProbesLeavesNothing) {
  const auto graph = speech();
  Exporter exporter(graph, {}, lame);
  std::stop_source stop;
  int made = 0;
  exporter.makeEncoder = [&](const EncoderRequest& request) {
    // The first is the job's probe of the folder; the pieces follow the
    // measuring render.
    if (++made == 2) stop.request_stop();
    return Exporter::defaultEncoder(request);
  };
  try {
    exporter.exportFiles(options(ExportFormat::mp3), {}, stop.get_token());
    ADD_FAILURE() << "the export was not cancelled";
  } catch (const AudioError& error) {
    EXPECT_EQ(error, AudioError::cancelled());
  }
  EXPECT_GT(made, 2);
  EXPECT_TRUE(entries(folder.path()).empty());
}

}  // namespace
}  // namespace tirlow
