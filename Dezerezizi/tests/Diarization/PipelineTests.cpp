#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "Dezerezizi/Diarization/DiarizationDER.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerManager.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Logging/Log.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using testing::Turn;

std::vector<DERSpeakerSegment> hypothesis(const DiarizationResult& result) {
  std::vector<DERSpeakerSegment> out;
  for (const auto& s : result.segments) out.push_back({s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds()});
  return out;
}

std::set<std::string> speakers(const DiarizationResult& result) {
  std::set<std::string> out;
  for (const auto& s : result.segments) out.insert(s.speakerId());
  return out;
}

class Pipeline : public testing::LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    manager_.initialize(testing::loadModelSet(testing::diarizerModels()));
  }
  OfflineDiarizerManager manager_;
};

TEST_F(Pipeline, ToneSpeakersInMemoryScoreNearlyPerfectly) {
  const std::vector<Turn> turns = {{"low", 0.5, 4.0, 110}, {"mid", 4.5, 8.0, 200}, {"high", 8.5, 12.0, 320},
                                   {"low", 12.5, 16.0, 110}, {"high", 16.5, 20.0, 320}, {"mid", 20.5, 24.0, 200}};
  const auto result = manager_.process(testing::harmonicTurns(turns, 25.0));
  const auto der = DiarizationDER::compute(testing::reference(turns), hypothesis(result), 0.01, 0.25);
  EXPECT_LE(der.der, 0.02) << "miss " << der.miss << " fa " << der.falseAlarm << " conf " << der.confusion;
  EXPECT_EQ(result.speakerDatabase->size(), 3u);
  ASSERT_TRUE(result.timings);
  EXPECT_EQ(result.timings->audioLoadingSeconds, 0.0);
  EXPECT_GE(result.timings->postProcessingSeconds, 0.0);
  EXPECT_DOUBLE_EQ(result.timings->modelCompilationSeconds, 0.25);
  EXPECT_FALSE(result.chunkEmbeddings);
}

// A voice heard for 1.2 s among long turns of another has too little
// clean speech in any window to shape a cluster: it is embedded all the
// same, left out of the clustering, and given the cluster of the same voice
// heard at length elsewhere.
TEST(ShortSpeakers, AreEmbeddedAndGivenTheirNearestCluster) {
  // No window holding the short turn reaches the long one.
  const std::vector<Turn> turns = {{"low", 0.5, 6.0, 110}, {"high", 6.3, 7.5, 320}, {"low", 7.8, 19.0, 110},
                                   {"high", 19.5, 27.0, 320}, {"low", 27.5, 34.0, 110}};
  OfflineDiarizerConfig config;
  config.embedding.embedShortSpeakers = true;
  OfflineDiarizerManager manager{config};
  manager.initialize(testing::loadModelSet(testing::diarizerModels()));
  const auto prepared = manager.prepare(testing::harmonicTurns(turns, 35.0));
  bool shortOne = false;
  for (const auto& e : prepared.timedEmbeddings) {
    // Mid local speaker frames of the short turn only: none clustered.
    if (e.startTime >= 6.0 && e.endTime <= 8.0) {
      EXPECT_FALSE(e.clustered) << e.startTime << "–" << e.endTime;
      shortOne = true;
    }
  }
  EXPECT_TRUE(shortOne);
  const auto result = manager.cluster(prepared);
  EXPECT_EQ(speakers(result).size(), 2u);
  std::string high, atShort;
  for (const auto& s : result.segments) {
    if (s.startTimeSeconds() <= 20.0f && s.endTimeSeconds() >= 26.0f) high = s.speakerId();
    if (s.startTimeSeconds() <= 6.6f && s.endTimeSeconds() >= 7.2f) atShort = s.speakerId();
  }
  EXPECT_FALSE(high.empty());
  EXPECT_EQ(atShort, high);
  const auto der = DiarizationDER::compute(testing::reference(turns), hypothesis(result), 0.01, 0.25);
  EXPECT_LE(der.der, 0.03) << "miss " << der.miss << " fa " << der.falseAlarm << " conf " << der.confusion;
}

// A long local speaker is embedded in pieces too, and a piece plainly of
// another voice takes its own frames: here the pieces over 8-14 s of the
// low voice's long turn are given the high voice's embedding, as a turn the
// segmentation joined to its neighbour would have.
TEST(SpeakerPieces, APieceOfAnotherVoiceTakesItsFramesFromItsLocalSpeaker) {
  const std::vector<Turn> turns = {{"low", 0.5, 20.0, 110}, {"high", 20.5, 34.0, 320}};
  OfflineDiarizerConfig config;
  config.embedding.embedShortSpeakers = true;
  config.embedding.pieceSeconds = 2.0;
  config.exposeChunkEmbeddings = true;
  OfflineDiarizerManager manager{config};
  manager.initialize(testing::loadModelSet(testing::diarizerModels()));
  auto prepared = manager.prepare(testing::harmonicTurns(turns, 35.0));
  std::vector<float> high;
  std::size_t pieces = 0;
  for (const auto& e : prepared.timedEmbeddings) {
    if (!e.piece && e.startTime >= 20.5) high = e.embedding256;
    pieces += e.piece ? 1 : 0;
  }
  ASSERT_FALSE(high.empty());
  ASSERT_GT(pieces, 0u);
  const auto speakerAt = [](const DiarizationResult& result, float seconds) {
    std::set<std::string> found;
    for (const auto& s : result.segments)
      if (s.startTimeSeconds() <= seconds && s.endTimeSeconds() >= seconds) found.insert(s.speakerId());
    return found;
  };
  // As it is: one voice over the whole long turn.
  const auto plain = manager.cluster(prepared);
  EXPECT_EQ(speakerAt(plain, 11.0f), speakerAt(plain, 4.0f));
  for (auto& e : prepared.timedEmbeddings)
    if (e.piece && e.startTime >= 8.0 && e.endTime <= 14.0) e.embedding256 = high;
  const auto result = manager.cluster(prepared);
  EXPECT_EQ(speakers(result).size(), 2u);
  EXPECT_EQ(speakerAt(result, 11.0f), speakerAt(result, 28.0f));
  EXPECT_EQ(speakerAt(result, 4.0f).size(), 1u);
  EXPECT_NE(speakerAt(result, 4.0f), speakerAt(result, 28.0f));
  EXPECT_EQ(speakerAt(result, 17.0f), speakerAt(result, 4.0f));
  // The chunk embeddings are the local speakers', one each, as without pieces.
  ASSERT_TRUE(result.chunkEmbeddings);
  EXPECT_EQ(result.chunkEmbeddings->size(), prepared.timedEmbeddings.size() - pieces);
}

// A cluster made of runs joining two voices is dropped, but never below
// the count of speakers the caller asked for: here the high voice's pieces
// from 22 s on are given the low voice's embedding, so that nearly every
// local speaker of the high voice holds a piece of the low one.
TEST(SpeakerPieces, AJoinedClusterIsDroppedUnlessTheCallerFixedTheCount) {
  const std::vector<Turn> turns = {{"low", 0.5, 20.0, 110}, {"high", 20.5, 34.0, 320}};
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "two speakers asked for" : "no count asked for");
    OfflineDiarizerConfig config;
    config.embedding.embedShortSpeakers = true;
    config.embedding.pieceSeconds = 2.0;
    if (fixed) config.clustering.minSpeakers = 2;
    OfflineDiarizerManager manager{config};
    manager.initialize(testing::loadModelSet(testing::diarizerModels()));
    auto prepared = manager.prepare(testing::harmonicTurns(turns, 35.0));
    std::vector<float> low;
    for (const auto& e : prepared.timedEmbeddings)
      if (!e.piece && e.endTime <= 20.0) low = e.embedding256;
    ASSERT_FALSE(low.empty());
    EXPECT_EQ(speakers(manager.cluster(prepared)).size(), 2u);
    for (auto& e : prepared.timedEmbeddings)
      if (e.piece && e.startTime >= 22.0) e.embedding256 = low;
    EXPECT_EQ(speakers(manager.cluster(prepared)).size(), fixed ? 2u : 1u);
  }
}

// An embedding model that takes the masks of several windows per call
// gives the embeddings of one call per mask: the same masks in the same
// order, the same skips, embeddings equal to float rounding, the same
// speakers.
TEST(EmbeddingWindowsPerCall, SameEmbeddingsAsOneCallPerMask) {
  const auto plain = testing::loadModelSet(testing::diarizerModels());
  auto windows = plain;
  windows.embeddingModel = platform::ml::Model::load(testing::diarizerModels() / "windows-per-call" / "Embedding.mlmodelc");
  // Overlapping turns: windows with two and three local speakers.
  const std::vector<Turn> turns = {{"low", 0.5, 9.0, 110}, {"mid", 6.0, 14.0, 200}, {"high", 12.0, 20.0, 320},
                                   {"low", 18.0, 30.0, 110}, {"mid", 24.0, 33.0, 200}};
  const auto audio = testing::harmonicTurns(turns, 34.0);
  for (const auto& [batch, skip] :
       std::vector<std::pair<std::int64_t, OfflineDiarizerConfig::EmbeddingSkipStrategy>>{
           {32, OfflineDiarizerConfig::EmbeddingSkipStrategy::none()},
           {3, OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f)},
           {7, OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.0f)}}) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    OfflineDiarizerConfig config;
    config.embedding.batchSize = batch;
    config.embedding.skipStrategy = skip;
    OfflineDiarizerManager one(config), several(config);
    one.initialize(plain);
    several.initialize(windows);
    testing::FdCapture err(STDERR_FILENO);
    const auto a = one.prepare(audio);
    const auto b = several.prepare(audio);
    err.finish();
    ASSERT_EQ(a.timedEmbeddings.size(), b.timedEmbeddings.size());
    ASSERT_GT(a.timedEmbeddings.size(), a.segmentation.numChunks);
    for (std::size_t i = 0; i < a.timedEmbeddings.size(); ++i) {
      const auto& x = a.timedEmbeddings[i];
      const auto& y = b.timedEmbeddings[i];
      EXPECT_EQ(x.chunkIndex, y.chunkIndex);
      EXPECT_EQ(x.speakerIndex, y.speakerIndex);
      EXPECT_EQ(x.startFrame, y.startFrame);
      EXPECT_EQ(x.endFrame, y.endFrame);
      ASSERT_EQ(x.embedding256.size(), y.embedding256.size());
      for (std::size_t k = 0; k < x.embedding256.size(); ++k) EXPECT_NEAR(x.embedding256[k], y.embedding256[k], 1e-5);
    }
    EXPECT_EQ(speakers(one.cluster(a)), speakers(several.cluster(b)));
  }
}

struct FixtureCase {
  const char* name;
  std::size_t speakers;
  double maximumDer;
  double maximumConfusionShare;
};

// Tones and voices alike: the right number of speakers, hardly any speech
// given to the wrong one, and the error-rate goals.
TEST_F(Pipeline, FixturesWithKnownTurns) {
  const FixtureCase cases[] = {
      {"tones", 3, 0.02, 0.0}, {"tones-pair", 2, 0.02, 0.0}, {"voices-two", 2, 0.10, 0.01}, {"voices-three", 3, 0.10, 0.01}};
  for (const auto& c : cases) {
    const auto result = manager_.process(testing::diarizationFixture(std::string(c.name) + ".wav"));
    const auto der = DiarizationDER::compute(testing::fixtureTurns(c.name), hypothesis(result), 0.01, 0.25);
    EXPECT_LE(der.der, c.maximumDer) << c.name << ": miss " << der.miss << " fa " << der.falseAlarm << " conf "
                                     << der.confusion << " of " << der.totalRefSpeech;
    EXPECT_LE(der.confusion, c.maximumConfusionShare * der.totalRefSpeech + 1e-9) << c.name;
    EXPECT_EQ(speakers(result).size(), c.speakers) << c.name;
  }
}

TEST_F(Pipeline, SilenceIsNoSpeech) {
  try {
    manager_.process(testing::diarizationFixture("silence.wav"));
    ADD_FAILURE() << "silence diarized";
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
  }
}

TEST_F(Pipeline, ConvertedFilesLeaveNoTemporaryBehindEitherWay) {
  auto temp = platform::PrivateTempFolder::create("diarizer-tmp-");
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved ? saved : "";
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  const auto leftovers = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(temp.path())) n += entry.is_regular_file() ? 1 : 0;
    return n;
  };
  const auto result = manager_.process(testing::diarizationFixture("tones.flac"));
  EXPECT_EQ(speakers(result).size(), 3u);
  EXPECT_GT(result.timings->audioLoadingSeconds, 0.0);
  EXPECT_EQ(leftovers(), 0u);
  EXPECT_THROW(manager_.process(testing::diarizationFixture("silence.flac")), OfflineDiarizationError);
  EXPECT_EQ(leftovers(), 0u);
  if (saved) ::setenv("TMPDIR", previous.c_str(), 1); else ::unsetenv("TMPDIR");
}

TEST_F(Pipeline, ProgressCountsChunksInOrderWithOneTotal) {
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  const std::vector<Turn> turns = {{"low", 0.5, 4.0, 110}, {"high", 4.5, 8.0, 320}};
  manager_.prepare(testing::harmonicTurns(turns, 9.0), [&](std::int64_t done, std::int64_t total) {
    std::lock_guard lock(mutex);
    calls.emplace_back(done, total);
  });
  // 144000 samples in steps of 32000: 5 windows.
  ASSERT_EQ(calls.size(), 5u);
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], std::make_pair(std::int64_t(i + 1), std::int64_t{5}));
}

// Requests a stop as soon as a log line begins with `prefix`: the test
// cancels at a known point of the run, never after a time.
class StopOnLog final : public platform::log::Sink {
 public:
  StopOnLog(std::string prefix, std::stop_source source) : prefix_(std::move(prefix)), source_(std::move(source)) {}
  void write(const platform::log::Entry& entry) override {
    if (entry.message.starts_with(prefix_)) source_.request_stop();
  }

 private:
  std::string prefix_;
  std::stop_source source_;
};

const std::vector<Turn> kThreeSpeakers = {{"low", 0.5, 4.0, 110},   {"mid", 4.5, 8.0, 200},
                                          {"high", 8.5, 12.0, 320}, {"low", 12.5, 16.0, 110},
                                          {"high", 16.5, 20.0, 320}, {"mid", 20.5, 24.0, 200}};

// A stop after the segmentation has sent its last window ends the
// preparation in the embedding worker: nothing waits for the rest.
TEST_F(Pipeline, AStopAfterTheLastWindowEndsThePreparation) {
  const auto audio = testing::harmonicTurns(kThreeSpeakers, 25.0);
  std::stop_source stop;
  std::int64_t windows = 0;
  EXPECT_THROW(manager_.prepare(
                   audio,
                   [&](std::int64_t done, std::int64_t total) {
                     windows = done;
                     if (done == total) stop.request_stop();
                   },
                   stop.get_token()),
               platform::Cancelled);
  EXPECT_GT(windows, 0);
  // Stopped before it begins: nothing is run.
  windows = 0;
  EXPECT_THROW(manager_.process(audio, [&](std::int64_t, std::int64_t) { ++windows; }, stop.get_token()),
               platform::Cancelled);
  EXPECT_EQ(windows, 0);
}

// A stop during the clustering stage ends it at the next pass: the
// agglomerative core, VBx, the k-means that forces the speaker count and
// the clustering stage's own checks all poll it.
TEST_F(Pipeline, AStopDuringClusteringEndsItAtTheNextPass) {
  const auto audio = testing::harmonicTurns(kThreeSpeakers, 25.0);
  struct Case {
    const char* logged;  // the stop comes as this line is logged
    std::optional<std::int64_t> speakers;
  };
  const Case cases[] = {
      {"Clustering will use ", std::nullopt},    // just before the agglomerative core
      {"VBx warm start clusters: ", std::nullopt},  // just before VBx iterates
      {"Speaker count ", 2},                       // just before k-means re-clusters
      {"Clustering completed in ", std::nullopt},  // before the reconstruction
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    OfflineDiarizerConfig config;
    config.clustering.numSpeakers = c.speakers;
    OfflineDiarizerManager manager(config);
    manager.initialize(testing::loadModelSet(testing::diarizerModels()));
    const auto prepared = manager.prepare(audio);
    std::stop_source stop;
    platform::log::setSinks({sink_, std::make_shared<StopOnLog>(c.logged, stop)});
    EXPECT_THROW(manager.cluster(prepared, stop.get_token()), platform::Cancelled);
    EXPECT_TRUE(stop.stop_requested());
    // The same stage unstopped gives the speakers.
    platform::log::setSinks({sink_});
    EXPECT_EQ(speakers(manager.cluster(prepared)).size(), c.speakers ? 2u : 3u);
  }
}

}  // namespace
}  // namespace dezerezizi
