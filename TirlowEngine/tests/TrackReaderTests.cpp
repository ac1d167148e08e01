#include <gtest/gtest.h>

#include <cmath>

#include "AudioTestSupport.h"
#include "SignalFixtures.h"
#include "SoundChainSupport.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/SoundChain/CleanedTrackReader.h"
#include "TirlowEngine/SoundChain/FileTrackReader.h"

using namespace tirlow;
using tirlow::testing::NoiseModel;
using tirlow::testing::Samples;
using tirlow::testing::TrackFolder;

namespace {

std::vector<float> slice(const std::vector<float>& x, std::int64_t from, std::int64_t to) {
  std::vector<float> out;
  for (std::int64_t i = from; i < to; ++i) out.push_back(i >= 0 && i < std::int64_t(x.size()) ? x[std::size_t(i)] : 0.0f);
  return out;
}

std::vector<float> zeros(std::size_t n) { return std::vector<float>(n, 0.0f); }

// Whether two runs of samples agree to within `tolerance` everywhere.
::testing::AssertionResult near(const std::vector<float>& got, const std::vector<float>& expected, double tolerance) {
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure() << got.size() << " samples, not " << expected.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!(std::abs(double(got[i]) - double(expected[i])) <= tolerance)) {
      return ::testing::AssertionFailure() << "sample " << i << ": " << got[i] << ", not " << expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

double levelDB(const std::vector<float>& x) {
  double sum = 0;
  for (const float v : x) sum += double(v) * v;
  return 10 * std::log10(sum / double(x.size()));
}

std::optional<LevelChoice> flatLevel(float gainDB) {
  auto plan = std::make_shared<LevelPlan>();
  plan->curves.resize(1);
  plan->curves[0].append(0, gainDB);
  return LevelChoice{plan, 0};
}

}  // namespace

class FileTrackReaderTest : public ::testing::Test {
 protected:
  FileTrackReaderTest() : signal(tirlow::testing::noise(5000, 0.2, 1)), source(folder.track("t.wav", {signal}, 48000)) {}

  TrackFolder folder;
  std::vector<float> signal;
  std::shared_ptr<const AudioSource> source;
};

TEST_F(FileTrackReaderTest, FramesOutsideTheTrackAreZeros) {
  FileTrackReader reader(source, 48000, 1024, std::nullopt);
  EXPECT_EQ(reader.channelCount(), 1);
  EXPECT_EQ(reader.read(-100, 200, {})[0], slice(signal, -100, 100));
  reader.beginPiece(std::nullopt);
  EXPECT_EQ(reader.read(4900, 300, {})[0], slice(signal, 4900, 5200));
  EXPECT_EQ(reader.read(5200, 10, {})[0], zeros(10));
  EXPECT_EQ(reader.read(5300, 0, {}), Samples(1));
}

TEST_F(FileTrackReaderTest, OnlyAPieceStartReadsBack) {
  FileTrackReader reader(source, 48000, 1024, std::nullopt);
  EXPECT_EQ(reader.read(0, 1000, {})[0], slice(signal, 0, 1000));
  const auto again = reader.read(900, 200, {})[0];
  EXPECT_EQ(std::vector<float>(again.begin(), again.begin() + 100), zeros(100));
  EXPECT_EQ(std::vector<float>(again.begin() + 100, again.end()), slice(signal, 1000, 1100));
  reader.beginPiece(1234);  // the argument means nothing to this reader
  EXPECT_EQ(reader.read(900, 200, {})[0], slice(signal, 900, 1100));
  // A jump forward within a piece reads on.
  EXPECT_EQ(reader.read(3000, 50, {})[0], slice(signal, 3000, 3050));
}

TEST_F(FileTrackReaderTest, LevelChoiceAppliesTheTracksCurve) {
  FileTrackReader unchanged(source, 48000, 1024, flatLevel(0));
  EXPECT_EQ(unchanged.read(10, 500, {})[0], slice(signal, 10, 510));
  FileTrackReader lowered(source, 48000, 1024, flatLevel(-6));
  const auto out = lowered.read(10, 500, {})[0];
  const float factor = std::pow(10.0f, -6.0f / 20);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], signal[10 + i] * factor, 1e-6) << i;
}

TEST_F(FileTrackReaderTest, ResampledReadsMatchTheBlockPipeline) {
  FileTrackReader reader(source, 44100, 777, std::nullopt);
  BlockPipeline pipeline(source, 1000, 300, 44100);
  EXPECT_EQ(reader.read(300, 1000, {})[0], pipeline.next()->channels[0]);
}

// The identity model passes the sound through, so a cleaned frame is its
// source frame to within the library's rounding (1e-5 at 48 kHz, where
// nothing is converted).
class CleanedTrackReaderTest : public ::testing::Test {
 protected:
  CleanedTrackReaderTest()
      : signal(tirlow::testing::noise(300000, 0.1, 2)), source(folder.track("t.wav", {signal}, 48000)) {}

  std::unique_ptr<CleanedTrackReader> reader(bool fromTheStart, std::optional<LevelChoice> level = std::nullopt) {
    auto reducer = std::make_unique<NoiseReducer>(model.archive(), std::vector<TimeRange>{}, 0.25, 48000);
    return std::make_unique<CleanedTrackReader>(source, 48000, std::move(reducer), 8192, std::move(level), fromTheStart);
  }

  NoiseModel model{NoiseModel::identity};
  TrackFolder folder;
  std::vector<float> signal;
  std::shared_ptr<const AudioSource> source;
};

TEST_F(CleanedTrackReaderTest, InputStartsTwoSecondsBeforeTheFirstFrameNeeded) {
  const struct {
    bool fromTheStart;
    std::optional<std::int64_t> later;
    std::int64_t first;
    std::int64_t inputStart;
  } cases[] = {
      {true, std::nullopt, 200000, 0},  {false, std::nullopt, 96000, 0}, {false, std::nullopt, 200000, 104000},
      {false, 150000, 200000, 54000},   {false, 250000, 200000, 104000},
  };
  for (const auto& c : cases) {
    auto cleaned = reader(c.fromTheStart);
    if (c.later) cleaned->beginPiece(c.later);
    const auto out = cleaned->read(c.first, 1000, {})[0];
    EXPECT_EQ(cleaned->inputStart(), c.inputStart) << c.first;
    EXPECT_TRUE(near(out, slice(signal, c.first, c.first + 1000), 1e-5)) << c.first;
  }
}

TEST_F(CleanedTrackReaderTest, ThePreRollLetsTheGateSettleBeforeTheFirstFrame) {
  // Steady noise through the shipped estimator and through the earlier
  // level gate: a reader whose first frame lies 4 s in hands out the
  // settled, lowered sound at once, as a reader from the start does there.
  // The level gate needs a second of signal to learn the floor, so through
  // it a reducer without pre-roll still lets the noise through.
  for (const char* archive : {NoiseModel::gate, NoiseModel::levelGate}) {
    SCOPED_TRACE(archive);
    NoiseModel gate(archive);
    const std::int64_t first = 4 * 48000;
    const auto cleaned = [&](bool fromTheStart) {
      auto reducer = std::make_unique<NoiseReducer>(gate.archive(), std::vector<TimeRange>{}, 1.0, 48000);
      CleanedTrackReader r(source, 48000, std::move(reducer), 8192, std::nullopt, fromTheStart);
      return r.read(first, 9600, {})[0];
    };
    const auto fromTheStart = cleaned(true);
    const auto afterASeek = cleaned(false);
    EXPECT_TRUE(near(afterASeek, fromTheStart, 1e-5));
    const double input = levelDB(slice(signal, first, first + 9600));
    EXPECT_LT(levelDB(afterASeek), input - 15);
    if (std::string(archive) != NoiseModel::levelGate) continue;

    NoiseReducer cold(gate.archive(), {}, 1.0, 48000);
    auto unsettled = cold.process(first, {slice(signal, first, first + 48000)});
    const auto rest = cold.finish();
    unsettled.channels[0].insert(unsettled.channels[0].end(), rest.channels[0].begin(), rest.channels[0].end());
    unsettled.channels[0].resize(9600);
    EXPECT_GT(levelDB(unsettled.channels[0]), input - 3);
  }
}

TEST_F(CleanedTrackReaderTest, KeepsWhatALaterPieceWillRead) {
  auto cleaned = reader(false);
  cleaned->beginPiece(5000);
  EXPECT_TRUE(near(cleaned->read(6000, 1000, {})[0], slice(signal, 6000, 7000), 1e-5));
  EXPECT_EQ(cleaned->heldFrom(), 5000);
  EXPECT_TRUE(near(cleaned->read(5000, 500, {})[0], slice(signal, 5000, 5500), 1e-5));
  // Without a later read announced, frames behind the last read are gone.
  cleaned->beginPiece(std::nullopt);
  EXPECT_TRUE(near(cleaned->read(7000, 100, {})[0], slice(signal, 7000, 7100), 1e-5));
  EXPECT_EQ(cleaned->read(6900, 100, {})[0], zeros(100));
  // It holds little more than one block.
  EXPECT_LE(cleaned->peakHeldFrames(), 8192 + 7000);
}

TEST_F(CleanedTrackReaderTest, ReadsToTheEndAndServesFromItsBufferAfterwards) {
  auto cleaned = reader(true, flatLevel(-6.0206f));
  const auto tail = cleaned->read(299000, 2000, {})[0];
  EXPECT_TRUE(cleaned->inputDone());
  EXPECT_EQ(cleaned->produced(), 300000);
  std::vector<float> halved = slice(signal, 299000, 300000);
  for (float& v : halved) v *= 0.5f;
  EXPECT_TRUE(near(std::vector<float>(tail.begin(), tail.begin() + 1000), halved, 1e-5));
  EXPECT_EQ(std::vector<float>(tail.begin() + 1000, tail.end()), zeros(1000));
}

TEST_F(CleanedTrackReaderTest, CancelledBetweenInputBlocks) {
  auto cleaned = reader(true);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(tirlow::testing::audioErrorOf([&] { cleaned->read(0, 100, stop.get_token()); }), AudioError::cancelled());
}
