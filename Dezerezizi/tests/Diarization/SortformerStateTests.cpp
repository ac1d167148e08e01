// The speaker-cache update fed with prediction blocks directly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Dezerezizi/Diarization/Sortformer/SortformerError.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerStateUpdater.h"
#include "Dezerezizi/tests/Diarization/SortformerTestSupport.h"

namespace dezerezizi {
namespace {

// Probabilities per prediction row, one for each speaker; row f of a flat prediction array starts
// at f * S.
constexpr int S = 4;
constexpr int D = 512;

// Frames whose first coordinate numbers them, from `first` on.
std::vector<float> numberedEmbeddings(std::int64_t frames, float first) {
  std::vector<float> e(static_cast<std::size_t>(frames * D), 0.0f);
  // Small whole numbers are exact in a float, so a test can tell which frame landed in a slot by
  // comparing its first coordinate with ==.
  for (std::int64_t f = 0; f < frames; ++f) e[f * D] = first + static_cast<float>(f);
  return e;
}

// `frames` rows of the same four probabilities.
std::vector<float> rows(std::int64_t frames, std::vector<float> row) {
  std::vector<float> out;
  for (std::int64_t f = 0; f < frames; ++f) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// One chunk of the default geometry (left 1, core 6, right 7) for a state:
// predictions of speaker 0 for the cache, FIFO and chunk frames.
struct Chunk {
  std::vector<float> embeddings;
  std::vector<float> predictions;
};
// The state must already hold its cache and FIFO lengths, because the prediction rows are counted
// from them: an empty cache, 40 FIFO frames and a core of 6 give 40 + 14 = 54 rows. The embeddings
// cover just the 14 chunk frames.
Chunk chunkFor(const SortformerStreamingState& state, std::int64_t core, float first, std::vector<float> row) {
  const std::int64_t T = 1 + core + 7;
  return {numberedEmbeddings(T, first), rows(state.spkcacheLength + state.fifoLength + T, std::move(row))};
}

// From an empty state, rows 0 to 13 split into left context 0, core 1 to 6 and right context 7 to
// 13. The core is confirmed and enters the FIFO; the right context comes back as tentative.
TEST(SortformerStateUpdate, TheFirstUpdateFillsTheFifo) {
  const SortformerStateUpdater updater(SortformerConfig::defaults());
  SortformerStreamingState state(SortformerConfig::defaults());
  ASSERT_EQ(state.meanSilenceEmbedding.size(), static_cast<std::size_t>(D));
  auto chunk = chunkFor(state, 6, 0, {0.9f, 0.01f, 0.01f, 0.01f});
  // Makes each value different, so a slice taken one row or one speaker off would not compare
  // equal.
  for (std::size_t i = 0; i < chunk.predictions.size(); ++i) chunk.predictions[i] += static_cast<float>(i) * 1e-4f;
  const auto result = updater.streamingUpdate(state, chunk.embeddings, chunk.predictions, 1, 7);
  EXPECT_EQ(state.fifoLength, 6);
  EXPECT_EQ(state.spkcacheLength, 0);
  EXPECT_FALSE(state.spkcachePreds.has_value());
  ASSERT_EQ(result.confirmedFrameCount(), 6);
  EXPECT_EQ(result.tentativeFrameCount(), 7);
  // The core is frames 1 to 6: the left context's predictions are dropped.
  EXPECT_EQ(std::vector<float>(chunk.predictions.begin() + S, chunk.predictions.begin() + 7 * S), result.confirmed);
  EXPECT_EQ(std::vector<float>(chunk.predictions.begin() + 7 * S, chunk.predictions.end()), result.tentative);
  EXPECT_EQ(state.fifoPreds, result.confirmed);
  EXPECT_EQ(state.fifo[0], 1.0f);
  EXPECT_EQ(state.fifo[5 * D], 6.0f);
}

// When a new core overfills the FIFO, its oldest frames move to the speaker cache. The default
// case reaches 40 + 6 = 46 frames, pops 31 and keeps 15; the balanced case reaches 194, pops 144
// and keeps 50.
TEST(SortformerStateUpdate, PopOutSizes) {
  struct Case {
    const char* name;
    SortformerConfig config;
    std::int64_t fifoBefore, core, popped;
  };
  const Case cases[] = {
      {"default: a FIFO of 46 pops the update period", SortformerConfig::defaults(), 40, 6, 31},
      {"balanced: a FIFO of 194 pops 144", SortformerConfig::balancedV2, 188, 6, 144},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SortformerStateUpdater updater(c.config);
    SortformerStreamingState state(c.config);
    // FIFO frames count from 100 and chunk frames from 0, so the first coordinate tells where a
    // frame came from and how far the pop reached.
    state.fifo = numberedEmbeddings(c.fifoBefore, 100);
    state.fifoLength = c.fifoBefore;
    state.fifoPreds = rows(c.fifoBefore, {0.9f, 0, 0, 0});
    const auto chunk = chunkFor(state, c.core, 0, {0.9f, 0, 0, 0});
    (void)updater.streamingUpdate(state, chunk.embeddings, chunk.predictions, 1, 7);
    EXPECT_EQ(state.spkcacheLength, c.popped);
    EXPECT_EQ(state.fifoLength, c.fifoBefore + c.core - c.popped);
    EXPECT_EQ(state.spkcache[0], 100.0f);
    EXPECT_EQ(state.fifo[0], 100.0f + static_cast<float>(c.popped));
    EXPECT_FALSE(state.spkcachePreds.has_value()) << "the cache has not overflowed";
    EXPECT_EQ(state.fifoPreds->size(), static_cast<std::size_t>(state.fifoLength * S));
  }
}

// The silence test is a strict comparison: a frame whose probabilities sum to 0.2 is not silent,
// one at 0.19 is. Both sit at the front of the FIFO and so belong to the 31 frames popped by this
// update.
TEST(SortformerStateUpdate, SilentFramesBelowTheThresholdOnly) {
  const auto config = SortformerConfig::defaults();
  const SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  state.fifo = numberedEmbeddings(40, 10);
  state.fifoLength = 40;
  // Frame 0 sums to exactly 0.2, frame 1 to 0.19, the rest is speech.
  std::vector<float> fifoPreds = rows(40, {0.9f, 0, 0, 0});
  const float at0[S] = {0.05f, 0.05f, 0.05f, 0.05f};
  const float at1[S] = {0.1f, 0.09f, 0, 0};
  std::copy(at0, at0 + S, fifoPreds.begin());
  std::copy(at1, at1 + S, fifoPreds.begin() + S);
  // Guards the boundary case itself: if float rounding put the sum beside 0.2f, frame 0 would no
  // longer test equality with the threshold.
  ASSERT_EQ(at0[0] + at0[1] + at0[2] + at0[3], 0.2f);
  auto chunk = chunkFor(state, 6, 0, {0.9f, 0, 0, 0});
  // With the cache empty, the first 40 rows of the prediction block belong to the FIFO, so the two
  // quiet rows have to be written there.
  std::copy(fifoPreds.begin(), fifoPreds.end(), chunk.predictions.begin());  // the FIFO's refresh
  (void)updater.streamingUpdate(state, chunk.embeddings, chunk.predictions, 1, 7);
  EXPECT_EQ(state.silenceFrameCount, 1);
  // FIFO numbering starts at 10, so 11 is frame 1; a mean that included frame 0 would be 10.5.
  EXPECT_EQ(state.meanSilenceEmbedding[0], 11.0f) << "the first silent frame is the mean";
}

// The state has no cache predictions yet when 31 popped frames arrive for 16 slots. Afterwards the
// length, the embeddings and the predictions must agree on 16 frames.
TEST(SortformerStateUpdate, TheFirstOverflowWithAnEmptyCacheTakesThePoppedPredictions) {
  // A cache of 16 frames is smaller than one pop-out of 31.
  const SortformerConfig config(std::nullopt, ModelNames::Sortformer::ModelPrecision::fp16, 6, 1, 7, 40, 16, 31);
  const SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  state.fifo = numberedEmbeddings(40, 0);
  state.fifoLength = 40;
  state.fifoPreds = rows(40, {0.9f, 0.01f, 0.01f, 0.01f});
  const auto chunk = chunkFor(state, 6, 40, {0.9f, 0.01f, 0.01f, 0.01f});
  (void)updater.streamingUpdate(state, chunk.embeddings, chunk.predictions, 1, 7);
  EXPECT_EQ(state.spkcacheLength, 16);
  ASSERT_TRUE(state.spkcachePreds.has_value());
  EXPECT_EQ(state.spkcachePreds->size(), static_cast<std::size_t>(16 * S));
  EXPECT_EQ(state.spkcache.size(), static_cast<std::size_t>(16 * D));
}

// The FIFO keeps nothing of a 340-frame core, and the cache is cut to 188 in both rounds. The
// first round starts without cache predictions; the second compresses an already full cache
// together with new frames.
TEST(SortformerStateUpdate, HighContextChunksPassStraightIntoTheCache) {
  const auto config = SortformerConfig::highContextV2;
  const SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  for (int chunkIndex = 0; chunkIndex < 2; ++chunkIndex) {
    const std::int64_t T = 1 + 340 + 40;
    const auto embeddings = numberedEmbeddings(T, static_cast<float>(chunkIndex * 1000));
    // Sized from the state inside the loop: 381 rows in the first round, 188 + 381 = 569 in the
    // second, once the cache is full.
    const auto predictions = rows(state.spkcacheLength + state.fifoLength + T, {0.9f, 0.01f, 0.01f, 0.01f});
    const auto result = updater.streamingUpdate(state, embeddings, predictions, 1, 40);
    EXPECT_EQ(result.confirmedFrameCount(), 340);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 188);
    ASSERT_TRUE(state.spkcachePreds.has_value());
    EXPECT_EQ(state.spkcachePreds->size(), static_cast<std::size_t>(188 * S));
  }
}

// The messages report needed > given. At 4 values per row, the FIFO needs 3 × 4 = 12, the FIFO
// with left context and core 12 + 7 × 4 = 40, and the whole block 68. The contexts of 1 + 7 frames
// need 8 × 512 = 4096 embedding values, while 5 frames give 2560.
TEST(SortformerStateUpdate, ShortInputsRaiseTheirOwnTexts) {
  const auto config = SortformerConfig::defaults();
  const SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  state.fifo = numberedEmbeddings(3, 0);
  state.fifoLength = 3;
  state.fifoPreds = rows(3, {0.9f, 0, 0, 0});
  const auto chunk = chunkFor(state, 6, 0, {0.9f, 0, 0, 0});
  const auto full = static_cast<std::int64_t>(chunk.predictions.size());  // 4 × (3 + 14)
  struct Case {
    const char* name;
    std::int64_t predictions;
    std::int64_t embeddingFrames;
    SortformerError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"FIFO", 11, 14, SortformerError::Kind::insufficientPredsLength,
       "Insufficient preds length: Not enough predictions for FIFO in streaming update: 12 > 11"},
      {"chunk", 39, 14, SortformerError::Kind::insufficientPredsLength,
       "Insufficient preds length: Not enough predictions for chunk in streaming update: 40 > 39"},
      {"one value short of the right context", full - 1, 14, SortformerError::Kind::insufficientPredsLength,
       "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 68 > 67"},
      {"embeddings shorter than the contexts", full, 5, SortformerError::Kind::insufficientChunkLength,
       "Insufficient chunk length: Not enough chunk embeddings for streaming update: 4096 > 2560"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy per case, so the checks below compare against an untouched state: short input
    // must be refused before the FIFO changes.
    SortformerStreamingState copy = state;
    const auto error = testing::sortformerErrorOf([&] {
      (void)updater.streamingUpdate(copy,
                                    std::span(chunk.embeddings).first(static_cast<std::size_t>(c.embeddingFrames * D)),
                                    std::span(chunk.predictions).first(static_cast<std::size_t>(c.predictions)), 1, 7);
    });
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.errorDescription(), c.text);
    EXPECT_EQ(copy.fifoLength, 3) << "no frame joins the FIFO";
    EXPECT_EQ(copy.fifo, state.fifo);
  }
}

// ---- compression ----

SortformerStreamingState cacheOf(const std::vector<float>& preds) {
  // The cache is filled directly, without streaming, and may be longer than the 188 slots of the
  // default configuration; compression brings it down.
  SortformerStreamingState state(SortformerConfig::defaults());
  const auto L = static_cast<std::int64_t>(preds.size()) / S;
  state.spkcache = numberedEmbeddings(L, 0);
  state.spkcacheLength = L;
  state.spkcachePreds = preds;
  // Frame numbers start at 0, so a first coordinate of -1 can come only from the silence mean and
  // marks a padded slot.
  for (int j = 0; j < D; ++j) state.meanSilenceEmbedding[j] = -1.0f;
  return state;
}

// 219 frames are a full cache of 188 plus one pop of 31. Of the 188 slots, 4 speakers × 3 are
// silence pads, which leaves 176 for speaker 0, the one speaker with clear speech.
TEST(SortformerCompression, OneSpeakerKeepsItsBestFramesAndSilenceSlots) {
  const SortformerStateUpdater updater(SortformerConfig::defaults());
  auto state = cacheOf(rows(219, {0.9f, 0.01f, 0.01f, 0.01f}));
  updater.compressSpkcache(state);
  ASSERT_EQ(state.spkcacheLength, 188);
  ASSERT_EQ(state.spkcache.size(), static_cast<std::size_t>(188 * D));
  float previous = -1;
  for (int j = 0; j < 176; ++j) {
    const float frame = state.spkcache[j * D];
    EXPECT_GT(frame, previous) << "speaker 0's frames in time order";
    previous = frame;
    EXPECT_EQ((*state.spkcachePreds)[j * S], 0.9f);
  }
  // The latest 31 frames were boosted and all kept.
  EXPECT_EQ(state.spkcache[175 * D], 218.0f);
  // Kept entries are ordered by speaker, then by frame, with a speaker's pads after its frames.
  // Speakers 1 to 3 keep no frames here, so the 12 pads form one run at the end.
  for (int j = 176; j < 188; ++j) {
    EXPECT_EQ(state.spkcache[j * D], -1.0f) << "slot " << j << " holds the mean silence";
    for (int s = 0; s < S; ++s) EXPECT_EQ((*state.spkcachePreds)[j * S + s], 0.0f);
  }
}

// Of the 176 speech places, speaker 0 gets its 106 frames from 188 on and speaker 1 gets 66 + 4 =
// 70, the last being frame 327.
TEST(SortformerCompression, TiesGoToTheEarlierFrameAndTheLowerSpeaker) {
  // Speakers 0 and 1 alternate with equal, clear frames; far more than fit.
  std::vector<float> preds;
  for (int f = 0; f < 400; ++f) {
    const std::vector<float> row =
        f % 2 == 0 ? std::vector<float>{0.9f, 0.01f, 0.01f, 0.01f} : std::vector<float>{0.01f, 0.9f, 0.01f, 0.01f};
    preds.insert(preds.end(), row.begin(), row.end());
  }
  const SortformerStateUpdater updater(SortformerConfig::defaults());
  auto state = cacheOf(preds);
  updater.compressSpkcache(state);
  // Every speech frame scores alike; frames 188 on get the latest boost,
  // the earliest 33 of those the strong boost and the next 33 the weak one
  // (equal scores: earlier frame first). 176 entries after the 12 pads:
  // 66 + 66 boosted, then 44 of the latest-boosted rest, where speaker 0's
  // 40 have the lower flat indices and speaker 1 gets its 4 earliest.
  std::vector<float> frames0, frames1;
  for (int j = 0; j < 188; ++j) {
    if ((*state.spkcachePreds)[j * S] == 0.9f) frames0.push_back(state.spkcache[j * D]);
    if ((*state.spkcachePreds)[j * S + 1] == 0.9f) frames1.push_back(state.spkcache[j * D]);
  }
  std::vector<float> expected0, expected1;
  for (int f = 188; f < 400; f += 2) expected0.push_back(static_cast<float>(f));
  for (int f = 189; f <= 327; f += 2) expected1.push_back(static_cast<float>(f));
  EXPECT_EQ(frames0, expected0);
  EXPECT_EQ(frames1, expected1);
}

TEST(SortformerCompression, ABudgetOfNoneSkipsTheBoosts) {
  // 16 slots for 4 speakers with 3 silence frames each: B = 16 / 4 − 3 = 1;
  // with 4 silence frames on a hand-filled configuration B = 0.
  SortformerConfig config = SortformerConfig::defaults();
  config.spkcacheLen = 16;
  config.spkcacheSilFramesPerSpk = 4;
  const SortformerStateUpdater updater(config);
  // Speaker 0 clear (positive scores), speaker 1 shared with speaker 2
  // (speech with non-positive scores).
  std::vector<float> preds = rows(10, {0.9f, 0.01f, 0.01f, 0.01f});
  const auto shared = rows(10, {0.01f, 0.9f, 0.9f, 0.01f});
  preds.insert(preds.end(), shared.begin(), shared.end());
  // cacheOf builds its state from the default configuration; the target of 16 comes from the
  // updater's own.
  auto state = cacheOf(preds);
  updater.compressSpkcache(state);
  ASSERT_EQ(state.spkcacheLength, 16);
  // All 16 slots go to the 16 silence pads (+∞): nothing else fits, and
  // the shared frames' non-positive scores are disabled.
  for (int j = 0; j < 16; ++j) EXPECT_EQ(state.spkcache[j * D], -1.0f);
}

// 200 frames exceed the 188 slots, yet 100 speech entries and 12 pads fill just 112 of them. The
// other 76 slots must be filled with silence, not with leftover frames.
TEST(SortformerCompression, ASpeakerWithoutSpeechGetsOnlyItsSilenceSlots) {
  const SortformerStateUpdater updater(SortformerConfig::defaults());
  // 100 frames of speaker 2, nothing else: fewer finite entries than slots.
  auto state = cacheOf(rows(200, {0.01f, 0.01f, 0.01f, 0.01f}));
  for (int f = 0; f < 100; ++f) (*state.spkcachePreds)[f * S + 2] = 0.9f;
  updater.compressSpkcache(state);
  int speech = 0;
  for (int j = 0; j < 188; ++j) speech += (*state.spkcachePreds)[j * S + 2] == 0.9f;
  EXPECT_EQ(speech, 100);
  // Speakers 0 and 1 (3 pads each) come first, speaker 2's frames after.
  for (int j = 0; j < 6; ++j) EXPECT_EQ(state.spkcache[j * D], -1.0f);
  EXPECT_EQ(state.spkcache[6 * D], 0.0f);
  // The empty slots come last, with the mean silence and no predictions.
  for (int j = 6 + 100 + 3 + 3; j < 188; ++j) {
    EXPECT_EQ(state.spkcache[j * D], -1.0f);
    EXPECT_EQ((*state.spkcachePreds)[j * S + 2], 0.0f);
  }
}

}  // namespace
}  // namespace dezerezizi
