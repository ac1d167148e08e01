// The whole-recording Sortformer diarizer: its configuration, the speaker
// alignment, the window geometry on a probe model whose output numbers
// its frames, and the scripted model end to end on tones and voices whose
// turns straddle the window starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "Dezerezizi/Diarization/Offline/OfflineDiarizerManager.h"
#include "Dezerezizi/Diarization/Sortformer/OfflineSortformerDiarizer.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerFeatureLoader.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/Diarization/SortformerTestSupport.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi {
namespace {
namespace offline {

namespace fs = std::filesystem;
using Precision = ModelNames::Sortformer::ModelPrecision;
using Kind = SortformerError::Kind;
using testing::offlineSegments;
using testing::Turn;

// The precision is the name of a folder in the path, so it must be spelled as on disk: "fp16" by
// default, "palettized" for the other model. The file name is the same in both.
fs::path offlineModel(const std::string& precision = "fp16") {
  return testing::sortformerModels() / "scripted" / "hub" / "v3" / precision / "SortformerOffline_v2.1.mlmodelc";
}
// The name picks the kind of damage. The file name stays that of the intact model, so the folder
// alone tells the two apart.
fs::path brokenOffline(const std::string& name) {
  return testing::sortformerModels() / "broken" / "offline" / name / "SortformerOffline_v2.1.mlmodelc";
}

// Each call loads the model into a new diarizer, so two recordings compared in one test share no
// diarizer state.
std::unique_ptr<OfflineSortformerDiarizer> scripted(
    const OfflineSortformerConfig& config = OfflineSortformerConfig::defaults()) {
  auto diarizer = std::make_unique<OfflineSortformerDiarizer>(config);
  diarizer->initialize(offlineModel());
  return diarizer;
}

// The step arguments 0.01 and 0.25 are also used where the offline diarizer's segments serve as
// the reference, so the limits in this file are on one scale.
double der(const std::vector<DERSpeakerSegment>& reference, const DiarizerTimeline& timeline) {
  return DiarizationDER::compute(reference, testing::hypothesis(timeline), 0.01, 0.25).der;
}

// Every reference speaker is found in one column alone, and no two
// speakers share one.
void expectOneColumnPerSpeaker(const std::vector<DERSpeakerSegment>& turns, const DiarizerTimeline& timeline) {
  // A set per speaker collapses repeated answers: three turns all heard in column 0 give {0},
  // while one turn heard in column 2 gives {0, 2} and fails the size check. slotDuring marks a
  // turn without a column by -1.
  std::map<std::string, std::set<std::int64_t>> columns;
  for (const auto& t : turns) columns[t.speaker].insert(testing::slotDuring(timeline, t.start, t.end));
  std::set<std::int64_t> used;
  for (const auto& [speaker, found] : columns) {
    EXPECT_EQ(found.size(), 1u) << speaker << " moved between columns";
    EXPECT_FALSE(found.contains(-1)) << speaker << " was not heard";
    // Dereferencing begin() is valid because a speaker enters the map only together with a first
    // column. A speaker that moved adds just its lowest column here, having already failed above.
    used.insert(*found.begin());
  }
  // Two speakers both found in {0} leave one used column for two map entries, so the sizes differ.
  EXPECT_EQ(used.size(), columns.size()) << "two speakers share a column";
}

// ---- configuration ----

TEST(OfflineSortformerConfig, DefaultsAndDerivedValues) {
  const auto& config = OfflineSortformerConfig::defaults();
  EXPECT_EQ(config.precision, Precision::fp16);
  EXPECT_EQ(config.overlapOutputFrames, 100);
  // One output frame covers 8 mel frames of 10 ms, hence 0.08 s. A window of 3072 mel frames is
  // therefore 384 output frames, or 30.72 s.
  EXPECT_EQ(config.frameDurationSeconds(), 0.08f);
  EXPECT_EQ(config.windowMelFrames(), 3072);
  EXPECT_EQ(OfflineSortformerConfig(), config);

  // The expected value is a copy of the defaults with two fields changed, so a constructor that
  // altered some other compared field would break the equality.
  const OfflineSortformerConfig chosen(Precision::palettized, 0);
  OfflineSortformerConfig expected = config;
  expected.precision = Precision::palettized;
  expected.overlapOutputFrames = 0;
  EXPECT_EQ(chosen, expected) << "only the two chosen fields differ";
  EXPECT_NE(chosen, config);
  // The constructor keeps values outside the window as given. The limit applies only when a
  // recording is cut into windows, which OverlapIsClampedToTheWindow checks.
  EXPECT_EQ(OfflineSortformerConfig(Precision::fp16, -5).overlapOutputFrames, -5) << "stored unclamped";
  EXPECT_EQ(OfflineSortformerConfig(Precision::fp16, 900).overlapOutputFrames, 900);
}

TEST(OfflineSortformerConfig, TimelineConfiguration) {
  const OfflineSortformerDiarizer plain;
  EXPECT_EQ(plain.timelineConfig(), DiarizerTimelineConfig(4, 0.08f));
  EXPECT_FALSE(plain.isAvailable());
  // Three speakers do not fit the model's four columns, yet construction accepts them. The
  // mismatch surfaces only in diarize, as AnotherSpeakerCountIsRefused shows.
  DiarizerTimelineConfig given(3, 0.02f);
  given.onsetThreshold = 0.7f;
  const OfflineSortformerDiarizer configured(OfflineSortformerConfig::defaults(), given);
  EXPECT_EQ(configured.timelineConfig(), given) << "a given configuration is kept, speaker count included";
}

// ---- speaker alignment ----

std::vector<std::int64_t> bruteForce(const std::vector<float>& previous, const std::vector<float>& current,
                                     std::int64_t c) {
  // The search order of the diarizer: unchanged first, then each later
  // position swapped in, recursively.
  std::vector<std::array<std::int64_t, 4>> order;
  // p[j] is the window column tried for merged column j.
  std::array<std::int64_t, 4> p{0, 1, 2, 3};
  // The walk fixes position d and recurses on the rest. It is a std::function captured by
  // reference because the lambda has to call itself.
  std::function<void(std::size_t)> walk = [&](std::size_t d) {
    if (d == 4) {
      order.push_back(p);
      return;
    }
    // Recursing before any swap makes the identity the first candidate. The order then runs 0123,
    // 0132, 0213, 0231, 0321, 0312 and so on, which is not lexicographic, so std::next_permutation
    // would settle ties differently.
    walk(d + 1);
    for (std::size_t i = d + 1; i < 4; ++i) {
      std::swap(p[d], p[i]);
      walk(d + 1);
      // Swapping back restores p before the next i. Without it the later swaps would start from a
      // changed arrangement, and the walk would repeat some permutations and miss others.
      std::swap(p[d], p[i]);
    }
  };
  walk(0);
  EXPECT_EQ(order.size(), 24u);
  // Starting below any finite total lets the first candidate win even when all scores are 0, so
  // silence gives the identity.
  float best = -std::numeric_limits<float>::infinity();
  std::array<std::int64_t, 4> chosen{};
  for (const auto& candidate : order) {
    // Each column is summed on its own before it joins the total. Float addition depends on its
    // order, so regrouping these sums could tip a near tie.
    float total = 0;
    for (std::int64_t j = 0; j < 4; ++j) {
      float score = 0;
      for (std::int64_t i = 0; i < c; ++i) score += previous[i * 4 + j] * current[i * 4 + candidate[j]];
      total += score;
    }
    // The strict comparison keeps the earliest of equal candidates, which is why the search order
    // matters.
    if (total > best) {
      best = total;
      chosen = candidate;
    }
  }
  std::vector<std::int64_t> q(4);
  // The search yields a window column for each merged column, while the result is indexed by
  // window column, so it is inverted. For example, chosen {1, 2, 0, 3} gives q = {2, 0, 1, 3}:
  // window column 0 belongs in merged column 2.
  for (std::int64_t j = 0; j < 4; ++j) q[chosen[j]] = j;
  return q;
}

TEST(OfflineSortformerAlignment, EqualsTheBruteForceMaximum) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  std::uniform_int_distribution<int> coarse(0, 1);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // The frame count runs from 1 to 12. As 12 is even, the odd rounds with 0/1 values have even
    // counts and the continuous rounds odd ones.
    const std::int64_t c = 1 + round % 12;
    std::vector<float> previous(c * 4), current(c * 4);
    // Every other round in 0/1 values, where ties are common.
    for (auto& v : previous) v = round % 2 ? static_cast<float>(coarse(random)) : value(random);
    for (auto& v : current) v = round % 2 ? static_cast<float>(coarse(random)) : value(random);
    // The comparison is of whole permutations, not of their scores, so among tied candidates the
    // diarizer has to pick the same one as the reference search.
    EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(previous, current, c, 4),
              bruteForce(previous, current, c));
  }
}

TEST(OfflineSortformerAlignment, ASwappedWindowIsMappedBack) {
  // Merged columns 0 then 1 speak; the window numbered them (1, 0, 2, 3).
  std::vector<float> previous, current;
  for (int i = 0; i < 10; ++i) {
    const bool first = i < 5;
    const std::array<float, 4> merged{first ? 0.9f : 0.01f, first ? 0.01f : 0.9f, 0.01f, 0.01f};
    // The window carries the same activity with its first two columns exchanged. The exchange
    // scores about 8.1 over the ten frames (5 × 0.81 for each voice), the identity only about
    // 0.18.
    const std::array<float, 4> window{merged[1], merged[0], merged[2], merged[3]};
    previous.insert(previous.end(), merged.begin(), merged.end());
    current.insert(current.end(), window.begin(), window.end());
  }
  // An exchange of two columns is its own inverse, so this case looks the same in either mapping
  // direction. The direction is settled by the comparison with bruteForce, whose candidates
  // include three-column cycles.
  EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(previous, current, 10, 4),
            (std::vector<std::int64_t>{1, 0, 2, 3}));
  // A window compared with itself has nothing to move.
  EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(previous, previous, 10, 4),
            (std::vector<std::int64_t>{0, 1, 2, 3}));
}

TEST(OfflineSortformerAlignment, IdentityWithoutEnoughFrames) {
  const std::vector<float> previous{0, 1, 0, 0, 0, 1, 0, 0};
  const std::vector<float> current{1, 0, 0, 0, 1, 0, 0, 0};
  const std::vector<std::int64_t> identity{0, 1, 2, 3};
  // This is the control: with both frames counted, window column 0 maps to merged column 1. The
  // identities below therefore come from the frame count or list length, not from the values.
  EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(previous, current, 2, 4),
            (std::vector<std::int64_t>{1, 0, 2, 3}));
  EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(previous, current, 0, 4), identity);
  EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(previous, current, -3, 4), identity);
  // Three frames of four speakers need 12 values and the lists hold 8, so the function falls back
  // to the identity instead of reading past the end.
  EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(previous, current, 3, 4), identity) << "short lists";
  // Here only the previous list is short, 4 values where 8 are needed, so a length check on the
  // current list alone would not be enough.
  EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(std::span(previous).first(4), current, 2, 4), identity);
  EXPECT_TRUE(OfflineSortformerDiarizer::bestSpeakerPermutation(previous, current, 2, 0).empty());
}

// ---- window geometry on a probe model ----

// Output frame i of every window is (i + 1, 0, 0, 0): the merged value of a
// frame tells which windows covered it and at which positions.
class OfflineSortformerGeometry : public testing::LogCapture {
 protected:
  void SetUp() override {
    // The base set-up comes first because the tests read the captured log through logged and
    // sink_.
    LogCapture::SetUp();
    platform::onnxrt::test::ModelBuilder b;
    b.input("mel", platform::onnxrt::DataType::float32, {1, 128, 3072});
    b.input("mel_length", platform::onnxrt::DataType::int32, {1});
    std::vector<float> frames(384 * 4, 0.0f);
    // Only column 0 is filled, with a one-based position, so a value of 0 cannot be mistaken for
    // the first frame of a window.
    for (int i = 0; i < 384; ++i) frames[static_cast<std::size_t>(i * 4)] = static_cast<float>(i + 1);
    b.initializer("frames", platform::onnxrt::Tensor::of<float>({1, 384, 4}, std::span<const float>(frames)));
    b.initializer("zero", platform::onnxrt::Tensor::of<float>({1}, std::vector<float>{0.0f}));
    // With no axes given, the mean runs over the whole mel input, and keepdims leaves the shape
    // {1, 1, 1}, which broadcasts over the 384 × 4 frames in the Add below.
    b.node("ReduceMean", {"mel"}, {"level"}, {{"keepdims", std::int64_t{1}}});
    // Multiplying by zero ties the output to the mel input without letting the audio change it.
    // mel_length feeds no node at all.
    b.node("Mul", {"level", "zero"}, {"nothing"});
    b.node("Add", {"frames", "nothing"}, {"speaker_preds"});
    b.output("speaker_preds", platform::onnxrt::DataType::float32, {1, 384, 4});
    probe_ = platform::ml::test::writeModelFolder(temp_.path(), "Probe", b.bytes());
  }

  // Builds a fresh diarizer for the given overlap and a recording of exactly the wanted mel
  // length. For 6000 mel frames that is 5999 × 160 = 959840 samples; their constant value does not
  // matter, as the probe cancels it.
  std::shared_ptr<DiarizerTimeline> run(std::int64_t overlap, std::int64_t melFrames) {
    OfflineSortformerDiarizer diarizer(OfflineSortformerConfig(Precision::fp16, overlap));
    diarizer.initialize(probe_);
    // Centre-padded framing: n samples give n / 160 + 1 mel frames.
    return diarizer.diarize(std::vector<float>(static_cast<std::size_t>((melFrames - 1) * 160), 0.01f));
  }
  // The whole message has to match, so the window and frame counts in it are checked exactly.
  bool logged(const std::string& message) const {
    const auto messages = loggedMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }
  static float column0(const DiarizerTimeline& timeline, std::int64_t frame) {
    return timeline.finalizedPrediction(0, frame);
  }

  // The folder holds the probe model and is a member, so it outlives each diarizer that run loads
  // from it.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("offline-probe-");
  fs::path probe_;
};

TEST_F(OfflineSortformerGeometry, DefaultWindowsAre284FramesApart) {
  // The hop is 384 − 100 = 284 frames. The second window ends at frame 668, short of 750, so a
  // third is needed; it covers the rest with 182 frames.
  const auto timeline = run(100, 6000);  // 750 output frames: windows at 0, 284 and 568
  EXPECT_EQ(timeline->numFinalizedFrames(), 750);
  EXPECT_EQ(column0(*timeline, 0), 1.0f);
  EXPECT_EQ(column0(*timeline, 283), 284.0f);
  // Frame 284 is position 285 of the first window and position 1 of the second, and two covering
  // windows are averaged: 143.
  EXPECT_EQ(column0(*timeline, 284), (285.0f + 1.0f) * 0.5f);
  EXPECT_EQ(column0(*timeline, 383), (384.0f + 100.0f) * 0.5f);
  // The first window ended at frame 383, so from here the second stands alone, at position 384 −
  // 284 + 1 = 101.
  EXPECT_EQ(column0(*timeline, 384), 101.0f);
  EXPECT_EQ(column0(*timeline, 600), (317.0f + 33.0f) * 0.5f);
  EXPECT_EQ(column0(*timeline, 749), 182.0f);
  // The other columns are zero in each window, so this would show column 0 being mapped elsewhere
  // during alignment.
  EXPECT_EQ(timeline->finalizedPrediction(1, 300), 0.0f);
  EXPECT_TRUE(logged("Offline diarization: 3 window(s), 750 frames"));
}

TEST_F(OfflineSortformerGeometry, AFrameInThreeWindowsIsAveragedInTurn) {
  // Overlap 200: windows start at frames 0, 184 and 368.
  const auto timeline = run(200, 6000);
  // The positions are 370 − 0 + 1, 370 − 184 + 1 and 370 − 368 + 1.
  const float a = 371, b = 187, c = 3;  // frame 370 in each window
  // Each later window is averaged with the merged value so far: (371 + 187) / 2 = 279, then (279 +
  // 3) / 2 = 141. The last window thus weighs one half and the first two a quarter each.
  EXPECT_EQ(column0(*timeline, 370), ((a + b) * 0.5f + c) * 0.5f);
  // The plain mean would be 187, so the two rules cannot be confused on this frame.
  EXPECT_NE(column0(*timeline, 370), (a + b + c) / 3.0f);
}

TEST_F(OfflineSortformerGeometry, OverlapIsClampedToTheWindow) {
  struct Case {
    std::int64_t overlap;
    const char* log;
  };
  // 3089 mel frames, 387 output frames. Overlap 0 or less: abutting
  // windows at 0 and 384; T or more counts as T − 1 (a hop of one frame:
  // windows at mel frames 0, 8, 16 and 24).
  const Case cases[] = {
      {0, "Offline diarization: 2 window(s), 387 frames"},    {-20, "Offline diarization: 2 window(s), 387 frames"},
      {383, "Offline diarization: 4 window(s), 387 frames"},  {384, "Offline diarization: 4 window(s), 387 frames"},
      {5000, "Offline diarization: 4 window(s), 387 frames"}, {382, "Offline diarization: 3 window(s), 387 frames"}};
  // The recording is 17 mel frames longer than one window. With a hop of 8 mel frames the window
  // at 16 ends at 3088, one frame short, so a fourth at 24 is needed; with overlap 382 the hop is
  // 16, and the third window at 32 reaches the end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overlap);
    // Several cases expect the same message, so one left over from the case before would let a
    // wrong count pass.
    sink_->clear();
    const auto timeline = run(c.overlap, 3089);
    EXPECT_TRUE(logged(c.log));
    if (c.overlap <= 0) {
      EXPECT_EQ(column0(*timeline, 383), 384.0f);
      EXPECT_EQ(column0(*timeline, 384), 1.0f) << "no averaging across abutting windows";
    }
  }
}

TEST_F(OfflineSortformerGeometry, AShortRecordingRunsOneZeroPaddedWindow) {
  OfflineSortformerDiarizer diarizer;
  auto models = OfflineSortformerModels::load(diarizer.config(), probe_);
  // The copy has to be taken before the models are moved into the diarizer. It then shows what was
  // written to the input arrays during the run.
  const OfflineSortformerModels view = models;  // shares the input arrays
  diarizer.initializeWithModels(std::move(models));
  const auto audio = testing::harmonicTurns({{"low", 0.2, 1.8, 110}}, 2.0);
  const auto timeline = diarizer.diarize(audio);
  // Two seconds are 32000 samples and so 201 mel frames. 201 / 8 is 25.125, and the partial frame
  // counts, giving 26.
  EXPECT_EQ(timeline->numFinalizedFrames(), 26);
  EXPECT_TRUE(logged("Offline diarization: 1 window(s), 26 frames"));

  AudioMelSpectrogram mel(SortformerFeatureLoader::melConfiguration());
  const auto features = mel.computeFlat(audio);
  ASSERT_EQ(features.frameCount, 201);
  // The length input holds the real frame count, not the padded 3072.
  EXPECT_EQ(view.melLengthArray.data<std::int32_t>()[0], 201);
  const float* window = view.melArray.data<float>();
  bool same = true, tailZero = true;
  for (std::int64_t j = 0; j < 128; ++j) {
    // The features lie frame by frame and the model input band by band, so the copy transposes:
    // band 2 of frame 5 moves from index 5 × 128 + 2 = 642 to 2 × 3072 + 5 = 6149.
    for (std::int64_t i = 0; i < 201; ++i) same = same && window[j * 3072 + i] == features.features[i * 128 + j];
    for (std::int64_t i = 201; i < 3072; ++i) tailZero = tailZero && window[j * 3072 + i] == 0.0f;
  }
  EXPECT_TRUE(same) << "band j of frame i at j × 3072 + i";
  EXPECT_TRUE(tailZero);
}

TEST_F(OfflineSortformerGeometry, EmptyInputRunsNoModel) {
  OfflineSortformerDiarizer diarizer;
  auto models = OfflineSortformerModels::load(diarizer.config(), probe_);
  const OfflineSortformerModels view = models;
  // A run writes the frame count here, as the short recording test shows, so a value no count can
  // take reveals whether one happened. It is written through the copy, into the shared array.
  view.melLengthArray.data<std::int32_t>()[0] = -7;
  diarizer.initializeWithModels(std::move(models));
  const auto timeline = diarizer.diarize({});
  EXPECT_EQ(timeline->numFrames(), 0);
  EXPECT_TRUE(timeline->speakers().empty());
  EXPECT_EQ(view.melLengthArray.data<std::int32_t>()[0], -7) << "the model did not run";
  EXPECT_FALSE(logged("Offline diarization: 1 window(s), 0 frames"));
}

TEST_F(OfflineSortformerGeometry, AnotherSpeakerCountIsRefused) {
  // 12 output frames × 4 values divide by 3 as well; the columns would be
  // read as the wrong speakers.
  OfflineSortformerDiarizer diarizer(OfflineSortformerConfig::defaults(), DiarizerTimelineConfig(3, 0.08f));
  // Loading succeeds; the speaker count is checked only against the model's output. The 95 × 160
  // samples below give 96 mel frames, and the resulting 48 values would also pass as 16 frames of
  // 3 speakers, so a divisibility check alone would let them through.
  diarizer.initialize(probe_);
  try {
    (void)diarizer.diarize(std::vector<float>(95 * 160, 0.01f));
    // ADD_FAILURE records and does not throw, so the handler below is entered only by the
    // diarizer's own error.
    ADD_FAILURE() << "no DiarizerTimelineError";
  } catch (const DiarizerTimelineError& e) {
    EXPECT_EQ(e.kind(), DiarizerTimelineError::Kind::misalignedFinalizedPredictions);
    EXPECT_EQ(e.numSpeakers(), 3);
  }
}

TEST(OfflineSortformerDiarizer, NotInitializedAndCancelled) {
  OfflineSortformerDiarizer diarizer;
  EXPECT_EQ(testing::sortformerErrorOf([&] { (void)diarizer.diarize(std::vector<float>(1600, 0.1f)); }).kind(),
            Kind::notInitialized);
  // Empty audio gives an empty timeline once a model is loaded, but without one it is still an
  // error: the check for a model comes before the one for input.
  EXPECT_EQ(testing::sortformerErrorOf([&] { (void)diarizer.diarize({}); }).kind(), Kind::notInitialized);
  diarizer.initialize(offlineModel());
  EXPECT_TRUE(diarizer.isAvailable());
  std::stop_source stop;
  // Stopping before the call keeps the test free of timing. The 1600 samples make 11 mel frames
  // and a single window, so the stop must be noticed without a second window to come.
  stop.request_stop();
  EXPECT_THROW((void)diarizer.diarize(std::vector<float>(1600, 0.1f), std::nullopt, stop.get_token()),
               platform::Cancelled);
}

// ---- scripted end to end ----

// Windows begin at 22.72 s inside the high voice's turn and at 45.44 s
// inside the mid voice's, so each window numbers the voices differently.
const std::vector<Turn> kToneTurns{{"low", 0.5, 10, 110}, {"mid", 11, 20, 200}, {"high", 21, 28, 320},
                                   {"low", 29, 40, 110},  {"mid", 41, 50, 200}, {"high", 51, 60, 320},
                                   {"low", 61, 70, 110}};

TEST(OfflineSortformerScripted, TonesKeepTheirColumnsAcrossWindows) {
  const auto audio = testing::harmonicTurns(kToneTurns, 72);
  const auto timeline = scripted()->diarize(audio);
  const auto reference = testing::reference(kToneTurns);
  expectOneColumnPerSpeaker(reference, *timeline);
  // The first window reaches 30.72 s and hears low, mid and high in that order, which gives them
  // columns 0, 1 and 2. The later windows have to be mapped onto this numbering.
  EXPECT_EQ(testing::slotDuring(*timeline, 0.5, 10), 0);
  EXPECT_EQ(testing::slotDuring(*timeline, 11, 20), 1);
  EXPECT_EQ(testing::slotDuring(*timeline, 21, 28), 2);
  EXPECT_LE(der(reference, *timeline), 0.03);
  // A whole recording leaves nothing provisional behind.
  EXPECT_EQ(timeline->numTentativeFrames(), 0);
}

TEST(OfflineSortformerScripted, OnlyTheAlignmentKeepsAVoicesColumn) {
  // The high turn spans both the start of the second default window
  // (22.72 s) and that of the second abutting one (30.72 s).
  const std::vector<Turn> turns{
      {"low", 0.5, 10, 110}, {"mid", 11, 20, 200}, {"high", 21, 34, 320}, {"low", 35, 45, 110}, {"mid", 46, 55, 200}};
  const auto audio = testing::harmonicTurns(turns, 57);
  const auto aligned = scripted()->diarize(audio);
  // The first two windows share 22.72 s to 30.72 s, and only the high voice speaks then. The
  // second window hears it first and numbers it 0, so that one turn has to carry it back to merged
  // column 2.
  expectOneColumnPerSpeaker(testing::reference(turns), *aligned);
  EXPECT_LE(der(testing::reference(turns), *aligned), 0.03);
  // Abutting windows are not aligned: the second one numbers high first.
  const auto abutting = scripted(OfflineSortformerConfig(Precision::fp16, 0))->diarize(audio);
  // The range ends before the window boundary at 30.72 s and the next one starts after it, so each
  // looks at one window only.
  EXPECT_EQ(testing::slotDuring(*abutting, 21, 30.5), 2);
  EXPECT_EQ(testing::slotDuring(*abutting, 31, 34), 0);
  // Low is the second voice the new window hears, so it lands in column 1 instead of the 0 it had
  // before.
  EXPECT_EQ(testing::slotDuring(*abutting, 35, 45), 1);
}

// A recording of the fixture's own turns, cut out and laid end to end in
// the given order, with 0.6 s of faint noise between them.
struct Assembled {
  std::vector<float> audio;
  // Times count from the start of the assembled audio, not of the fixture, so they can serve as
  // the reference directly.
  std::vector<DERSpeakerSegment> turns;
};
// The order lists indices into the fixture's turns and may repeat them, so a short fixture can
// fill a recording of several windows.
Assembled assemble(const std::string& fixture, const std::vector<int>& order) {
  const auto source = testing::fixtureAudio(fixture);
  const auto turns = testing::fixtureTurns(fixture);
  Assembled out;
  // The fixed seed repeats the same noise for each call, while the generator runs on from pause to
  // pause, so the pauses within a recording differ.
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.001f);
  const auto pause = [&](double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 16000); ++i) out.audio.push_back(noise(random));
  };
  pause(0.5);
  for (const int index : order) {
    const auto& turn = turns.at(static_cast<std::size_t>(index));
    const auto from = static_cast<std::size_t>(turn.start * 16000);
    // A turn marked as ending after the last sample is cut there, which keeps the copied range
    // inside the source.
    const auto to = std::min(source.size(), static_cast<std::size_t>(turn.end * 16000));
    // The start is read from the samples already laid down, not from added durations, so cutting
    // to whole samples cannot build up a drift. The first turn starts after 8000 samples, at 0.5
    // s.
    const double start = static_cast<double>(out.audio.size()) / 16000.0;
    out.audio.insert(out.audio.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                     source.begin() + static_cast<std::ptrdiff_t>(to));
    out.turns.push_back({turn.speaker, start, static_cast<double>(out.audio.size()) / 16000.0});
    pause(0.6);
  }
  return out;
}

// Turns are half open: one from 0.5 to 3 s holds 0.5 but not 3. A time in a pause gives an empty
// string, which the caller uses to tell that a window start misses the turns.
std::string speakerAt(const std::vector<DERSpeakerSegment>& turns, double time) {
  for (const auto& t : turns)
    if (t.start <= time && time < t.end) return t.speaker;
  return "";
}

TEST(OfflineSortformerScripted, HeldVoicesFifteenPercentApartAreTold) {
  for (const auto& c : testing::closePitchCases()) {
    SCOPED_TRACE(c.name);
    const auto turns = testing::pitchTurns(c);
    // The recording's length is derived from the turns, so cases of different length need no
    // number of their own.
    const auto timeline = scripted()->diarize(testing::harmonicTurns(turns, testing::pitchTurnsSeconds(turns)));
    expectOneColumnPerSpeaker(testing::reference(turns), *timeline);
    EXPECT_LE(der(testing::reference(turns), *timeline), 0.05);
  }
}

TEST(OfflineSortformerScripted, VoicesAgainstTheirTurnsAndTheOfflineDiarizer) {
  struct Case {
    std::string fixture;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"voices-two", {0, 1, 2, 3, 1, 3, 2, 1, 0, 0, 2, 2, 3, 2, 1, 3, 2, 3, 1, 3, 0, 2, 0, 3}},
      {"voices-three", {0, 1, 2, 3, 4, 2, 1, 0, 4, 3, 1, 4, 0, 2, 3, 3, 0, 4, 1, 2, 4, 2, 3, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto recording = assemble(c.fixture, c.order);
    // The arrangement itself: the windows after the first begin inside
    // turns of different voices.
    const std::string second = speakerAt(recording.turns, 22.72), third = speakerAt(recording.turns, 45.44);
    // These are assertions because the checks after them mean little if a window starts in a
    // pause. They fail the test at once should the fixture's turns or the order change.
    ASSERT_FALSE(second.empty());
    ASSERT_FALSE(third.empty());
    ASSERT_NE(second, third);
    // The second window must not open with the voice that opened the first, or both could number
    // it alike and the alignment would go untested.
    ASSERT_NE(second, recording.turns.front().speaker);

    const auto timeline = scripted()->diarize(recording.audio);
    expectOneColumnPerSpeaker(recording.turns, *timeline);
    EXPECT_LE(der(recording.turns, *timeline), 0.12);
    // Here the other diarizer's segments take the place of the reference, so this limits how far
    // the two results differ, apart from how well each fits the true turns.
    EXPECT_LE(DiarizationDER::compute(offlineSegments(recording.audio), testing::hypothesis(*timeline), 0.01, 0.25).der,
              0.10);
  }
}

TEST(OfflineSortformerScripted, AFileEqualsItsConvertedSamples) {
  platform::PrivateTempFolder temp = platform::PrivateTempFolder::create("offline-file-");
  const fs::path file = temp.path() / "tones-44k.wav";
  const std::vector<Turn> turns{{"low", 0.5, 12, 110}, {"high", 13, 26, 320}, {"mid", 27, 38, 200}};
  const auto audio = testing::harmonicTurns(turns, 40);  // written at 44.1 kHz below
  const AudioConverter up(44100, AudioConverter::ResamplerQuality::balanced, false);
  const auto high = up.resample(audio, 16000, 1048576);
  // Samples are written as 32-bit floats, so storing them adds no integer rounding to the
  // resampled signal.
  testing::writeWav(file, {.sampleRate = 44100, .bits = 32, .isFloat = true}, static_cast<std::int64_t>(high.size()),
                    [&](int, std::int64_t i) { return high[static_cast<std::size_t>(i)]; });
  auto diarizer = scripted();
  const auto fromFile = diarizer->diarizeFile(file);
  const AudioConverter down(16000, AudioConverter::ResamplerQuality::balanced, false);
  // The file is converted by hand with the same quality setting, so the predictions must match
  // exactly and not just closely. As one diarizer serves both calls, the first must leave nothing
  // behind that alters the second.
  const auto fromSamples = diarizer->diarize(down.resampleAudioFile(file));
  EXPECT_EQ(fromFile->finalizedPredictions(), fromSamples->finalizedPredictions());
  EXPECT_LE(der(testing::reference(turns), *fromFile), 0.03);
  // The source rate given with the samples takes the same conversion.
  const auto converted = diarizer->diarize(high, 44100.0);
  // This road is held only to the error limit against the turns, not to equality with the file's
  // predictions.
  EXPECT_LE(der(testing::reference(turns), *converted), 0.03);
}

TEST(OfflineSortformerScripted, ThePalettizedModelLoadsAlike) {
  const auto audio = testing::harmonicTurns({{"low", 0.5, 4, 110}, {"high", 5, 9, 320}}, 10);
  OfflineSortformerDiarizer palettized(OfflineSortformerConfig(Precision::palettized, 100));
  palettized.initialize(offlineModel("palettized"), platform::ml::ComputeUnits::cpuOnly);
  // The two scripted models are expected to agree to the last bit, so the comparison has no
  // tolerance.
  EXPECT_EQ(palettized.diarize(audio)->finalizedPredictions(), scripted()->diarize(audio)->finalizedPredictions());
}

// ---- broken models ----

TEST(OfflineSortformerBroken, EachGivesItsTypedError) {
  // An output of the wrong element type is reported like an absent one. The 400 values of the
  // short output make 100 frames, while a full window needs 384 × 4 = 1536.
  const std::pair<std::string, std::string> cases[] = {
      {"predictions-missing", "Inference failed: Missing speaker_preds"},
      {"predictions-int32", "Inference failed: Missing speaker_preds"},
      {"predictions-short", "Inference failed: speaker_preds too short: 400 values for 384 frames of 4 speakers"},
  };
  const auto audio = testing::harmonicTurns({{"low", 0.5, 30, 110}}, 40);
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    OfflineSortformerDiarizer diarizer;
    // These models load without error; the fault in their output shows only when a window is run.
    diarizer.initialize(brokenOffline(name));
    const auto error = testing::sortformerErrorOf([&] { (void)diarizer.diarize(audio); });
    EXPECT_EQ(error.kind(), Kind::inferenceFailed);
    EXPECT_EQ(error.errorDescription(), text);
  }
  // A short output is enough for a short window.
  OfflineSortformerDiarizer shortOutput;
  shortOutput.initialize(brokenOffline("predictions-short"));
  // Six seconds give 601 mel frames and 76 output frames. Those need 304 values, which the 400
  // available cover.
  EXPECT_EQ(shortOutput.diarize(testing::harmonicTurns({{"low", 0.5, 5, 110}}, 6))->numFinalizedFrames(), 76);

  OfflineSortformerDiarizer damaged;
  EXPECT_THROW(damaged.initialize(brokenOffline("damaged")), platform::ml::ModelError);
  // The failed load must not leave the diarizer claiming to be ready.
  EXPECT_FALSE(damaged.isAvailable());
}

// ---- the hub road ----

class OfflineSortformerHub : public testing::HubFixture {
 protected:
  const std::string repo = std::string(Repo(Repo::sortformer).remotePath());
  const std::string revision = std::string(Repo(Repo::sortformer).defaultRevision());
  // The repository's folder below the test's root, which is passed to loadFromHub. Tests that need
  // a damaged copy place it here first.
  fs::path cache() const { return root_ / "sortformer"; }
  void publish() { publishFolder(repo, revision, testing::sortformerModels() / "scripted" / "hub"); }
};

TEST_F(OfflineSortformerHub, LoadsThePrecisionsModel) {
  publish();
  for (const auto precision : {Precision::fp16, Precision::palettized}) {
    const OfflineSortformerConfig config(precision, 100);
    const std::string file = ModelNames::Sortformer::offlineModelPath(precision);
    SCOPED_TRACE(file);
    auto models = OfflineSortformerModels::loadFromHub(config, root_);
    // The path returned for the precision is relative to the cache folder, so it names both the
    // downloaded model here and the model in the log message below.
    EXPECT_TRUE(fs::exists(cache() / file));
    EXPECT_TRUE(logged("Downloading offline Sortformer model: " + file + "..."));
    EXPECT_EQ(models.melArray.shape(), (platform::ml::Shape{1, 128, 3072}));
    EXPECT_EQ(models.melLengthArray.shape(), (platform::ml::Shape{1}));
    EXPECT_EQ(models.config, config);
    OfflineSortformerDiarizer diarizer(config);
    diarizer.initializeWithModels(std::move(models));
    const auto timeline = diarizer.diarize(testing::harmonicTurns({{"low", 0.5, 4, 110}}, 5));
    EXPECT_EQ(testing::slotDuring(*timeline, 0.5, 4), 0);
  }
  // Only the start of the message is compared, as the text after it is not fixed. One matching
  // message is enough, though the loop loads two models.
  const auto messages = loggedMessages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("Offline Sortformer model loaded from HuggingFace in ");
  }));
}

TEST_F(OfflineSortformerHub, TheDiarizerLoadsIntoThePackagesModelsFolder) {
  publish();
  platform::PrivateTempFolder data = platform::PrivateTempFolder::create("offline-data-");
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  const std::optional<std::string> savedValue = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  OfflineSortformerDiarizer diarizer(OfflineSortformerConfig(Precision::palettized, 100));
  // No folder is passed here, so the data directory from the environment decides where the model
  // goes.
  diarizer.initializeFromHub(platform::ml::ComputeUnits::cpuOnly);
  // The variable is restored before the checks, since it holds for the whole process. Having been
  // unset is kept apart from having been empty.
  if (savedValue) {
    ::setenv("XDG_DATA_HOME", savedValue->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_TRUE(diarizer.isAvailable());
  EXPECT_TRUE(fs::exists(data.path() / "Dezerezizi/Models/sortformer/v3/palettized/SortformerOffline_v2.1.mlmodelc"));
}

TEST_F(OfflineSortformerHub, ADamagedModelIsDeletedAndDownloadedOnce) {
  publish();
  // The damaged model is in place before the load, and the marker below names the published
  // revision, so the cache already looks filled for it.
  copyFolder(testing::sortformerModels() / "broken" / "offline" / "damaged", cache() / "v3" / "fp16");
  ModelHub::writeRevisionMarker(cache(), revision);
  auto models = OfflineSortformerModels::loadFromHub(OfflineSortformerConfig::defaults(), root_);
  // The message proves the damaged copy was met and replaced, and not simply passed over.
  EXPECT_TRUE(logged("Deleting v3/fp16/SortformerOffline_v2.1.mlmodelc and re-downloading\u2026"));
  OfflineSortformerDiarizer diarizer;
  diarizer.initializeWithModels(std::move(models));
  EXPECT_TRUE(diarizer.isAvailable());
}

TEST_F(OfflineSortformerHub, OfflineModeNeitherRetriesNorDeletes) {
  copyFolder(testing::sortformerModels() / "broken" / "offline" / "damaged", cache() / "v3" / "fp16");
  ModelHub::writeRevisionMarker(cache(), revision);
  // Offline mode is set for the whole process. EXPECT_ANY_THROW catches the error, so the line
  // that resets the mode is still reached and later tests can download.
  ModelHub::setOfflineMode(true);
  EXPECT_ANY_THROW((void)OfflineSortformerModels::loadFromHub(OfflineSortformerConfig::defaults(), root_));
  ModelHub::setOfflineMode(false);
  // With no way to fetch a replacement, even a damaged model stays where it is.
  EXPECT_TRUE(fs::exists(cache() / "v3/fp16/SortformerOffline_v2.1.mlmodelc"));
  EXPECT_TRUE(fileRequests().empty());
}

TEST_F(OfflineSortformerHub, AModelAbsentFromTheHubFails) {
  // The three paths belong to the fp16 model, the one the default configuration asks for.
  publishFolder(
      repo, revision, testing::sortformerModels() / "scripted" / "hub",
      {"v3/fp16/SortformerOffline_v2.1.mlmodelc/coremldata.bin", "v3/fp16/SortformerOffline_v2.1.mlmodelc/model.mil",
       "v3/fp16/SortformerOffline_v2.1.mlmodelc/weights/main.onnx"});
  // The kind of error is left open; what matters is that the load fails and that no weights file
  // appears in the cache.
  EXPECT_ANY_THROW((void)OfflineSortformerModels::loadFromHub(OfflineSortformerConfig::defaults(), root_));
  EXPECT_FALSE(fs::exists(cache() / "v3/fp16/SortformerOffline_v2.1.mlmodelc/weights/main.onnx"));
}

}  // namespace offline
}  // namespace
}  // namespace dezerezizi
