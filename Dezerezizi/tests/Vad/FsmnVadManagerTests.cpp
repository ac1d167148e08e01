// The FSMN detector: segments from frame scores, long audio in passes that
// overlap by two frames, the scripted pair on sox tone bursts, and each
// broken model's typed error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Vad/FsmnVadManager.h"
#include "Dezerezizi/tests/Vad/FsmnVadTestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Errors/ModelError.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;

namespace {

// Runs of (count, score), in order.
std::vector<float> scoreRuns(std::initializer_list<std::pair<int, float>> runs) {
  std::vector<float> scores;
  // Runs of {30, 0.9} and {100, 0.1} give 130 scores. Counts must not be negative, since the cast
  // to an unsigned size would turn them into huge ones.
  for (const auto& [count, score] : runs) scores.insert(scores.end(), static_cast<std::size_t>(count), score);
  return scores;
}

// Runs the call and returns the message of the ASRError it throws, for comparison with an exact
// text. Any other exception escapes and fails the calling test.
std::string processingMessage(const std::function<void()>& run) {
  try {
    run();
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
    // Checked here so that each caller also covers the prefix that the description puts before the
    // message.
    EXPECT_EQ(error.description(), "ASR processing failed: " + error.message());
    return error.message();
  }
  // Reached only when nothing was thrown. The empty string returned next keeps the caller's
  // comparison going after the failure is recorded.
  ADD_FAILURE() << "no ASRError";
  return {};
}

struct SegmentCase {
  std::string name;
  // One score stands for 10 ms, while the expected segments are in milliseconds: 6000 frames reach
  // the 60000 ms cut. Segments may overlap, as after that cut, where the next one starts 340 ms
  // earlier.
  std::vector<float> scores;
  std::vector<FsmnVadSegment> expected;
};

TEST(FsmnVadSegments, FromFrameScores) {
  std::vector<float> fourteenInEveryWindow;
  // The pattern repeats every 20 frames, so any 20 neighbouring frames hold exactly 14 marked
  // ones, one short of the 15 that open a segment.
  for (int i = 0; i < 400; ++i) fourteenInEveryWindow.push_back(i % 20 < 14 ? 0.1f : 0.9f);
  // A comparison with NaN is false, so a test for at most 0.2 leaves the frame unmarked. Turning
  // it round into "not above 0.2" would mark such frames as speech.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<SegmentCase> cases{
      {"none", {}, {}},
      {"cut at the maximum length, the next looking back over the cut",
       scoreRuns({{7000, 0.1f}}),
       {{0, 60000}, {59660, 70000}}},
      {"opened at frame 44 from 9, closed by the 80th silent frame 213",
       scoreRuns({{30, 0.9f}, {100, 0.1f}, {100, 0.9f}}),
       {{90, 1430}}},
      {"a score of exactly 0.2 marks", scoreRuns({{30, 0.9f}, {100, 0.2f}, {100, 0.9f}}), {{90, 1430}}},
      {"just above 0.2 does not", scoreRuns({{30, 0.9f}, {100, 0.20001f}, {100, 0.9f}}), {}},
      {"fourteen marked in every window", fourteenInEveryWindow, {}},
      // Fifteen keep no frame voiced after a voiced one, but open the next
      // silent one again: the run starts at frame 59, the last with 15.
      {"fifteen in a row open a segment", scoreRuns({{40, 0.9f}, {15, 0.1f}, {200, 0.9f}}), {{190, 680}}},
      {"open at the end runs to the last frame", scoreRuns({{10, 0.9f}, {50, 0.1f}}), {{0, 600}}},
      {"not-a-number marks nothing", scoreRuns({{100, nan}}), {}},
      {"two segments with a long pause",
       scoreRuns({{100, 0.1f}, {200, 0.9f}, {100, 0.1f}, {100, 0.9f}}),
       {{0, 1130}, {2790, 4130}}},
  };
  for (const auto& c : cases) {
    // In these cases a start lies 210 ms before the first marked frame, or at 0 if that is
    // negative, and a closed end 130 ms after the last. Speech in frames 30 to 129 thus gives 300
    // - 210 = 90 and 1300 + 130 = 1430.
    EXPECT_EQ(FsmnVadManager::buildSegments(c.scores), c.expected) << c.name;
  }
}

// Scores each frame with its first sample, and records the passes, so that
// the collected scores show which frames came through.
class PassRecorder : public FsmnVadManager {
 public:
  using FsmnVadManager::FsmnVadManager;
  std::vector<float> scoreChunk(std::span<const float> samples) override {
    // Recorded before the empty-pass check, so the pass that returns nothing is counted too.
    passes.push_back(samples.size());
    std::vector<float> scores;
    if (passes.size() == emptyPass) return scores;
    // One score per whole 160 samples; a shorter tail gives none. A pass of 321 samples gives two.
    for (std::size_t t = 0; t + 160 <= samples.size(); t += 160) scores.push_back(samples[t]);
    return scores;
  }
  std::vector<std::size_t> passes;
  // Counted from 1. The default 0 never matches, because the list already holds the current pass
  // when it is compared.
  std::size_t emptyPass = 0;
};

FsmnVadModels scriptedFsmnModels() { return FsmnVadModels::load(scriptedFsmn()); }

// Sample i holds its frame index.
std::vector<float> frameIndexSignal(std::size_t count) {
  std::vector<float> samples(count);
  // Integer division gives samples 0 to 159 the value 0, the next 160 the value 1, and so on.
  // These small whole numbers are exact as floats, so the scores can be compared for equality.
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i / 160);
  return samples;
}

// The expected scores when each frame came through once and in order; a lost, repeated or swapped
// frame breaks the sequence.
std::vector<float> countingUpTo(std::size_t frames) {
  std::vector<float> values(frames);
  for (std::size_t t = 0; t < frames; ++t) values[t] = static_cast<float>(t);
  return values;
}

TEST(FsmnVadPasses, EveryFrameOnceInOrder) {
  struct Case {
    std::size_t samples;
    std::vector<std::size_t> passes;
    std::size_t frames;
  };
  const std::vector<Case> cases{
      {0, {}, 0},
      {1600, {1600}, 10},
      {488'319, {488'319}, 3051},
      {488'320, {488'320}, 3052},
      // The second pass starts two frames back; its two frames are dropped
      // and nothing new is left.
      {488'321, {488'320, 321}, 3052},
      {488'320 + 16'000, {488'320, 16'320}, 3152},
      {3 * 488'320, {488'320, 488'320, 488'320, 960}, 9156},
  };
  // A full pass is 3052 frames, and the next starts 3050 frames, or 488000 samples, after it. For
  // three times 488320 samples the fourth pass starts at 1464000 and has 960 left: 3052 + 3050 +
  // 3050 + 4 = 9156 frames.
  for (const auto& c : cases) {
    PassRecorder vad(scriptedFsmnModels());
    const auto samples = frameIndexSignal(c.samples);
    EXPECT_EQ(vad.computeScores(samples), countingUpTo(c.frames)) << c.samples;
    EXPECT_EQ(vad.passes, c.passes) << c.samples;
  }
}

TEST(FsmnVadPasses, APassWithoutFramesEndsTheScoring) {
  PassRecorder vad(scriptedFsmnModels());
  vad.emptyPass = 2;
  const auto samples = frameIndexSignal(3 * 488'320);
  EXPECT_EQ(vad.computeScores(samples), countingUpTo(3052));
  // The audio would allow more passes, but none is asked for after the empty one, and the scores
  // gathered before it are kept.
  EXPECT_EQ(vad.passes, (std::vector<std::size_t>{488'320, 488'320}));

  PassRecorder first(scriptedFsmnModels());
  first.emptyPass = 1;
  EXPECT_TRUE(first.computeScores(samples).empty());
  EXPECT_EQ(first.passes.size(), 1u);
}

// A model that gives a few frames for a whole pass.
class FewFrames : public FsmnVadManager {
 public:
  using FsmnVadManager::FsmnVadManager;
  std::vector<float> scoreChunk(std::span<const float> samples) override {
    ++calls;
    // Gives at most the set number of scores, and never more than the pass has whole frames.
    return std::vector<float>(std::min<std::size_t>(frames, samples.size() / 160), 0.1f);
  }
  std::size_t frames = 1;
  int calls = 0;
};

TEST(FsmnVadPasses, TooFewFramesForAPassEndTheScoringInsteadOfGoingBack) {
  // With two frames of overlap, a pass of one or two frames gives nothing to advance by, and one
  // of three advances by a single frame at best. Stepping on from such a pass could repeat forever
  // or go backwards.
  for (const std::size_t frames : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{2000}}) {
    FewFrames vad(scriptedFsmnModels());
    vad.frames = frames;
    const auto scores = vad.computeScores(std::vector<float>(2 * 488'320, 0.0f));
    EXPECT_FALSE(scores.empty()) << frames;
    EXPECT_LE(scores.size(), 2 * 3052u) << frames;
    // One call per frame of audio, 6104 here, is the upper limit that proves the loop ended by
    // itself.
    EXPECT_LE(vad.calls, 2 * 3052) << frames;
  }
}

TEST(FsmnVadPasses, ACancelledScoringStopsBeforeTheNextPass) {
  PassRecorder vad(scriptedFsmnModels());
  std::stop_source stop;
  stop.request_stop();
  // The stop is requested before the call, so scoring must throw instead of returning partial
  // scores. The empty pass list then shows that the token is checked before the model is run.
  EXPECT_THROW((void)vad.computeScores(frameIndexSignal(3200), stop.get_token()), platform::Cancelled);
  EXPECT_TRUE(vad.passes.empty());
}

TEST(FsmnVadScripted, ATwoSecondBurstInSilence) {
  FsmnVadManager vad(scriptedFsmnModels());
  const auto samples = toneBurst(1000, 2, 1, 2);
  ASSERT_EQ(samples.size(), 80'000u);
  const auto scores = vad.computeScores(samples);
  ASSERT_EQ(scores.size(), 500u);
  // The two pairs of neighbours pin both edges of the burst, frames 100 to 299, to the exact
  // frame.
  EXPECT_EQ(scores[99], 0.9f);
  EXPECT_EQ(scores[100], 0.05f);
  EXPECT_EQ(scores[299], 0.05f);
  EXPECT_EQ(scores[300], 0.9f);
  EXPECT_EQ(vad.segmentSamples(samples), (std::vector<FsmnVadSegment>{{790, 3130}}));
}

TEST(FsmnVadScripted, ABurstAcrossThePassBoundaryGivesTheOnePassSegment) {
  FsmnVadManager vad(scriptedFsmnModels());
  // From 29.5 s to 31.5 s; the first pass ends at 30.52 s.
  const auto samples = toneBurst(1000, 2, 29.5, 8.5);
  ASSERT_EQ(samples.size(), 640'000u);
  const auto scores = vad.computeScores(samples);
  ASSERT_EQ(scores.size(), 4000u);
  // The expectation is built directly instead of being scored, with the burst in frames 2950 to
  // 3149. The first pass covers frames 0 to 3051, so a wrong join would show inside the burst.
  std::vector<float> onePass(4000, 0.9f);
  std::fill(onePass.begin() + 2950, onePass.begin() + 3150, 0.05f);
  EXPECT_EQ(scores, onePass);
  EXPECT_EQ(vad.segmentSamples(samples), (std::vector<FsmnVadSegment>{{29290, 31630}}));
}

TEST(FsmnVadScripted, AFileIsConvertedToSixteenKilohertzFirst) {
  auto folder = platform::PrivateTempFolder::create("fsmn-file-");
  const fs::path wav = folder.path() / "burst.wav";
  // Stereo at 44.1 kHz makes both the mix to one channel and the resampling necessary.
  const std::string command =
      "sox -R -D -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 2 sine 1000 gain -6 pad 1 2 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  FsmnVadManager vad(scriptedFsmnModels());
  const auto segments = vad.segmentFile(wav);
  // The file route must give just what converting by hand and then segmenting the samples gives.
  EXPECT_EQ(segments, vad.segmentSamples(AudioConverter().resampleAudioFile(wav)));
  // The resampler may smear the onset and the end by a frame.
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR(static_cast<double>(segments[0].startMs), 790, 10);
  EXPECT_NEAR(static_cast<double>(segments[0].endMs), 3130, 10);
  EXPECT_ANY_THROW((void)vad.segmentFile(folder.path() / "missing.wav"));
}

TEST(FsmnVadScripted, AudioShorterThanAFrameHasNoScores) {
  FsmnVadManager vad(scriptedFsmnModels());
  const std::vector<float> short_(159, 0.5f);
  EXPECT_TRUE(vad.scoreChunk(short_).empty());
  EXPECT_TRUE(vad.segmentSamples(short_).empty());
  EXPECT_TRUE(vad.segmentSamples({}).empty());
}

TEST(FsmnVadScripted, CallsFromSeveralThreadsTakeTurns) {
  FsmnVadManager vad(scriptedFsmnModels());
  const std::vector<std::vector<float>> bursts{toneBurst(1000, 2, 1, 2), toneBurst(700, 1, 0.5, 1),
                                               toneBurst(1500, 3, 2, 1)};
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never reallocates under them.
  std::vector<std::vector<FsmnVadSegment>> alone, together(bursts.size());
  for (const auto& burst : bursts) alone.push_back(vad.segmentSamples(burst));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    // The index is captured by value because it changes while the threads run. The rest is
    // captured by reference and outlives them, since they are joined below.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) together[i] = vad.segmentSamples(bursts[i]);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(together, alone);
  EXPECT_EQ(alone[1], (std::vector<FsmnVadSegment>{{290, 1630}}));
}

TEST(FsmnVadBroken, EachFailureIsATypedError) {
  struct Case {
    std::string failure;
    std::size_t samples;
    std::string message;
  };
  const std::vector<Case> cases{
      {"no-features", 1600, "FSMN-VAD preprocessor produced no `features`"},
      {"no-scores", 1600, "FSMN-VAD scorer produced no `scores`"},
      {"width-80", 1600, "FSMN-VAD preprocessor features: expected [1, T, 400], got [1, 10, 80]"},
      {"frames-6104", 488'320, "FSMN-VAD preprocessor gave 6104 frames in one pass; the scorer takes at most 3072"},
      {"rows-100", 32'000, "FSMN-VAD scorer scores: expected [1, at least 200, K > 0], got [1, 100, 2]"},
      {"width-0", 1600, "FSMN-VAD scorer scores: expected [1, at least 10, K > 0], got [1, 512, 0]"},
  };
  for (const auto& c : cases) {
    // Each folder holds a pair with one defect, and the sample count sets the frames named in the
    // message: 1600 samples make 10 frames, 32000 make 200. That is why the scorer with 100 rows
    // fails only on the longer input.
    FsmnVadManager vad(FsmnVadModels::load(brokenFsmn(c.failure)));
    const std::vector<float> samples(c.samples, 0.25f);
    EXPECT_EQ(processingMessage([&] { (void)vad.segmentSamples(samples); }), c.message) << c.failure;
  }
  // Within its rows the short scorer still works.
  FsmnVadManager rows(FsmnVadModels::load(brokenFsmn("rows-100")));
  // 16000 samples are exactly 100 frames, the most this scorer can take in a pass.
  EXPECT_EQ(rows.computeScores(std::vector<float>(16'000, 0.25f)).size(), 100u);
}

TEST(FsmnVadLoading, CompiledFoldersPackagesAndMissingModels) {
  const auto models = FsmnVadModels::load(scriptedFsmn());
  EXPECT_EQ(models.preprocessor.configuration().computeUnits, platform::ml::ComputeUnits::cpuOnly);
  EXPECT_EQ(models.scorer.configuration().computeUnits, platform::ml::ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(FsmnVadModels::modelsExist(scriptedFsmn()));

  // Packages are compiled; the compiler's folder does not outlive the load.
  FsmnVadManager compiled(FsmnVadModels::load(fsmnPackages()));
  // The loaded models must not need their files any more, which the segmentation on the next line
  // confirms.
  EXPECT_FALSE(fs::exists(compiled.models().scorer.folder()));
  EXPECT_EQ(compiled.segmentSamples(toneBurst(1000, 2, 1, 2)), (std::vector<FsmnVadSegment>{{790, 3130}}));
  // Only compiled folders count as existing, although packages can be loaded.
  EXPECT_FALSE(FsmnVadModels::modelsExist(fsmnPackages()));

  auto folder = platform::PrivateTempFolder::create("fsmn-load-");
  // The preprocessor is looked for first, so an empty folder names it. Once it is copied in, the
  // same call names the scorer.
  EXPECT_EQ(processingMessage([&] { (void)FsmnVadModels::load(folder.path()); }),
            "FSMN-VAD model not found: FsmnVadPreprocessor");
  fs::copy(scriptedFsmn() / "FsmnVadPreprocessor.mlmodelc", folder.path() / "FsmnVadPreprocessor.mlmodelc",
           fs::copy_options::recursive);
  EXPECT_FALSE(FsmnVadModels::modelsExist(folder.path()));
  EXPECT_EQ(processingMessage([&] { (void)FsmnVadModels::load(folder.path()); }), "FSMN-VAD model not found: FsmnVad");
  // A damaged folder is the model layer's error.
  fs::create_directories(folder.path() / "FsmnVad.mlmodelc");
  // An empty folder with the right name is enough for the existence check, so a true result does
  // not promise that loading succeeds.
  EXPECT_TRUE(FsmnVadModels::modelsExist(folder.path()));
  EXPECT_THROW((void)FsmnVadModels::load(folder.path()), platform::ml::ModelError);
}

}  // namespace
