/*
 * Exercises the streaming state of a speaker diarizer, the compression of its speaker cache, the
 * mel front end and feature loader that cut audio into chunks, and the half-to-float conversion.
 * Most checks work by numbering: fake embeddings, predictions and features carry their own frame
 * or index as a value, so an assertion can read back which input row ended up where. Where
 * numbering is not enough, a slower reference gives the expected result: the compression stages
 * called one at a time, the mel of the whole recording in one pass, or a half decoded by
 * arithmetic. Every test builds its own state, updater, front end or loader, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Error.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3FeatureLoader.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3StateUpdater.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3StreamingFrontend.h"
#include "Dezerezizi/Foundation/HalfToFloat.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"

namespace dezerezizi {
namespace nemotron3_state_tests {

// Speakers per prediction row, floats per embedding, and 10 ms rows per position. One position
// therefore owns U * S = 64 fine-grained values.
constexpr std::int64_t S = 8, D = 512, U = 8;
// The numbers fakeOutput writes start at 0 or above in these tests, so a -1 in the cache can only
// be a silence slot.
const std::vector<float> kSilence(D, -1.0f);

// A model output over `positions` packed rows: embeddings of chunk frame i
// hold `firstFrame` + i everywhere; probabilities as `speakerOf` says.
struct FakeOutput {
  std::vector<float> embeddings, predictions, hires;
};
// Rows for which `speakerOf` returns a negative number keep 0.01 for everybody, and with no
// function given all rows do. `positions` spans the packed model input, while `chunkFrames` covers
// just the new chunk, so the two sizes differ.
FakeOutput fakeOutput(std::int64_t positions, std::int64_t chunkFrames, float firstFrame,
                      const std::function<int(std::int64_t)>& speakerOf = {}) {
  FakeOutput o;
  o.embeddings.resize(static_cast<std::size_t>(chunkFrames * D));
  for (std::int64_t i = 0; i < chunkFrames; ++i)
    std::fill_n(o.embeddings.begin() + i * D, D, firstFrame + static_cast<float>(i));
  o.predictions.assign(static_cast<std::size_t>(positions * S), 0.01f);
  for (std::int64_t r = 0; r < positions && speakerOf; ++r) {
    const int k = speakerOf(r);
    if (k >= 0) o.predictions[static_cast<std::size_t>(r * S + k)] = 0.9f;
  }
  o.hires.resize(static_cast<std::size_t>(positions * U * S));
  // Each value is its own index, which a float holds exactly up to 2^24. The first probability
  // handed back thus tells where the updater cut: position p begins at p * 64.
  for (std::size_t i = 0; i < o.hires.size(); ++i) o.hires[i] = static_cast<float>(i);
  return o;
}

TEST(Nemotron3State, FreshStateHoldsFullZeroLists) {
  const Nemotron3StreamingState state(Nemotron3Config::offline);
  // 264 slots of 512 embedding values, then 264 of 8 predictions. The buffers have their full size
  // from the start, so the length fields, not size(), tell how many rows count.
  EXPECT_EQ(state.spkcache.size(), 135168u);
  EXPECT_EQ(state.spkcachePreds.size(), 2112u);
  EXPECT_EQ(state.fifo.size(), 40u * 512);
  EXPECT_EQ(state.fifoPreds.size(), 40u * 8);
  EXPECT_EQ(state.spkcacheLength, 0);
  EXPECT_EQ(state.fifoLength, 0);
  EXPECT_FALSE(state.spkcacheCompressed);
  EXPECT_TRUE(std::all_of(state.spkcache.begin(), state.spkcache.end(), [](float v) { return v == 0; }));
}

TEST(Nemotron3State, LowChunksFillTheFifoThenMoveAnUpdatePeriod) {
  const auto& config = Nemotron3Config::low;
  const Nemotron3StateUpdater updater(config, kSilence);
  Nemotron3StreamingState state(config);
  const std::int64_t T = config.totalSequenceFrames();
  for (int chunk = 0; chunk < 30; ++chunk) {
    // Each chunk has 9 core frames and 4 of right context. Advancing by 9 gives the context frames
    // of one chunk the same numbers as the first core frames of the next: frame 9 of chunk 0 is
    // frame 0 of chunk 1.
    const auto out = fakeOutput(T, 13, static_cast<float>(chunk * 9));
    // Must be read before the update, which changes both lengths. The packed rows run cache, FIFO,
    // chunk, so the core starts behind the first two: after two chunks coreStart is 18 and the
    // first returned value 18 * 64 = 1152.
    const std::int64_t coreStart = state.spkcacheLength + state.fifoLength;
    const auto result = updater.streamingUpdate(state, out.embeddings, 13, out.predictions, out.hires, 0, 4);
    ASSERT_EQ(result.frameCount, 72);
    ASSERT_EQ(result.numSpeakers, 8);
    // The core's 10 ms rows of the output.
    ASSERT_EQ(result.probabilities.size(), 72u * 8);
    EXPECT_EQ(result.probabilities.front(), static_cast<float>(coreStart * U * S));
    if (chunk < 29) {
      ASSERT_EQ(state.fifoLength, 9 * (chunk + 1));
      ASSERT_EQ(state.spkcacheLength, 0);
    }
  }
  // The 30th: 270 > 264, so max(222, 6) frames go on and 48 stay.
  EXPECT_EQ(state.fifoLength, 48);
  EXPECT_EQ(state.spkcacheLength, 222);
  EXPECT_FALSE(state.spkcacheCompressed);
  // The oldest frames leave the FIFO first and the rest close up to its front. Cache row r holds
  // frame r, and FIFO row r holds frame 222 + r, up to 269 in row 47.
  for (std::int64_t r = 0; r < 222; ++r) ASSERT_EQ(state.spkcache[static_cast<std::size_t>(r * D)], r);
  for (std::int64_t r = 0; r < 48; ++r) ASSERT_EQ(state.fifo[static_cast<std::size_t>(r * D + 7)], 222 + r);
  // Rows past the valid lengths are zero.
  EXPECT_EQ(state.fifo[static_cast<std::size_t>(48 * D)], 0.0f);
  EXPECT_EQ(state.spkcache[static_cast<std::size_t>(222 * D)], 0.0f);
}

TEST(Nemotron3State, TheFifoTakesTheModelsLatestPredictions) {
  const auto& config = Nemotron3Config::fast;
  const Nemotron3StateUpdater updater(config, kSilence);
  Nemotron3StreamingState state(config);
  const std::int64_t T = config.totalSequenceFrames();
  // Cache and FIFO are still empty, so the core sits at positions 0 to 8 and exactly those rows
  // are marked as speaker 2.
  auto first = fakeOutput(T, 13, 0, [](std::int64_t r) { return r < 9 ? 2 : -1; });
  updater.streamingUpdate(state, first.embeddings, 13, first.predictions, first.hires, 0, 4);
  EXPECT_EQ(state.fifoPreds[2], 0.9f);
  // The next run predicts the FIFO's frames as speaker 5: the FIFO keeps
  // that, the new core follows.
  auto second = fakeOutput(T, 13, 9, [](std::int64_t r) { return r < 9 ? 5 : (r < 18 ? 1 : -1); });
  updater.streamingUpdate(state, second.embeddings, 13, second.predictions, second.hires, 0, 4);
  ASSERT_EQ(state.fifoLength, 18);
  // The stored row is replaced, not merged: speaker 2 had 0.9 here after the first chunk and falls
  // back to the 0.01 of the second run.
  EXPECT_EQ(state.fifoPreds[2], 0.01f);
  EXPECT_EQ(state.fifoPreds[5], 0.9f);
  EXPECT_EQ(state.fifoPreds[9 * S + 1], 0.9f);
}

TEST(Nemotron3State, TheOfflineFirstChunkIsCompressedAtOnce) {
  const auto& config = Nemotron3Config::offline;
  const Nemotron3StateUpdater updater(config, kSilence);
  Nemotron3StreamingState state(config);
  // Frames 0-149 are speaker 0, 150-339 speaker 1.
  const auto out = fakeOutput(config.totalSequenceFrames(), 380, 0, [](std::int64_t r) { return r < 150 ? 0 : 1; });
  // 380 frames less 40 of right context leave a core of 340. The FIFO keeps the newest 40, frames
  // 300 to 339, and the other 300 exceed the cache's 264 slots, which forces the compression.
  const auto result = updater.streamingUpdate(state, out.embeddings, 380, out.predictions, out.hires, 0, 40);
  EXPECT_EQ(result.frameCount, 340 * 8);
  EXPECT_EQ(state.fifoLength, 40);
  EXPECT_EQ(state.fifo[0], 300.0f);
  EXPECT_EQ(state.spkcacheLength, 264);
  EXPECT_TRUE(state.spkcacheCompressed);
  // Speaker by speaker, frames in time order, each block closed by a
  // silence slot; the six unheard speakers leave only theirs. Speaker 1's
  // newest frames (past the cache's capacity) and the boosted ones win
  // its ties against the rest.
  std::vector<float> expected;
  for (int r = 0; r < 150; ++r) expected.push_back(static_cast<float>(r));
  expected.push_back(-1);
  for (int r = 150; r < 220; ++r) expected.push_back(static_cast<float>(r));
  for (int r = 264; r < 300; ++r) expected.push_back(static_cast<float>(r));
  // Speaker 1's closing slot and one for each of the six unheard speakers. In all 150 + 1 + 70 +
  // 36 + 7 = 264: eight slots go to silence, speaker 0 takes 150 of the remaining 256, and speaker
  // 1 gets the other 106.
  for (int k = 0; k < 7; ++k) expected.push_back(-1);
  ASSERT_EQ(expected.size(), 264u);
  for (std::size_t slot = 0; slot < 264; ++slot) {
    SCOPED_TRACE(slot);
    ASSERT_EQ(state.spkcache[slot * D + 3], expected[slot]);
    const float* p = state.spkcachePreds.data() + slot * S;
    // A silence slot holds the silence embedding but zero probabilities, so it speaks for nobody.
    if (expected[slot] < 0) {
      ASSERT_TRUE(std::all_of(p, p + S, [](float v) { return v == 0; }));
    } else {
      ASSERT_EQ(p[expected[slot] < 150 ? 0 : 1], 0.9f);
    }
  }
}

TEST(Nemotron3State, ACoreOfNothingMovesTheWholeFifo) {
  const auto& config = Nemotron3Config::fast;
  const Nemotron3StateUpdater updater(config, kSilence);
  Nemotron3StreamingState state(config);
  const std::int64_t T = config.totalSequenceFrames();
  const auto first = fakeOutput(T, 13, 0);
  updater.streamingUpdate(state, first.embeddings, 13, first.predictions, first.hires, 0, 4);
  ASSERT_EQ(state.fifoLength, 9);
  const auto second = fakeOutput(T, 13, 100);
  // No chunk frames and no context make an empty core. The embeddings passed along are numbered
  // from 100, so any of them slipping into the cache would show.
  const auto result = updater.streamingUpdate(state, second.embeddings, 0, second.predictions, second.hires, 0, 0);
  EXPECT_EQ(result.frameCount, 0);
  EXPECT_TRUE(result.probabilities.empty());
  EXPECT_EQ(state.fifoLength, 0);
  EXPECT_EQ(state.spkcacheLength, 9);
  EXPECT_EQ(state.spkcache[8 * D], 8.0f);
}

TEST(Nemotron3State, ShortListsAreTypedErrorsAndChangeNothing) {
  const auto& config = Nemotron3Config::fast;
  const Nemotron3StateUpdater updater(config, kSilence);
  Nemotron3StreamingState state(config);
  const auto out = fakeOutput(config.totalSequenceFrames(), 13, 0);
  const auto before = state;
  struct Case {
    std::size_t predictions, hires, embeddings;
    std::string message;
  };
  // Only what the core needs is demanded, although the chunk has 13 frames: with cache and FIFO
  // empty that is 9 * 8 = 72 predictions, 72 * 8 = 576 fine ones and 9 * 512 = 4608 embedding
  // values. Each case cuts one list and leaves the other two whole.
  const Case cases[] = {
      {71, out.hires.size(), out.embeddings.size(), "speaker_preds holds 71 values, 72 needed"},
      {out.predictions.size(), 575, out.embeddings.size(), "speaker_preds_10ms holds 575 values, 576 needed"},
      {out.predictions.size(), out.hires.size(), 9 * D - 1, "chunk_pre_encode_embs holds 4607 values, 4608 needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      updater.streamingUpdate(state, std::span(out.embeddings).first(c.embeddings), 13,
                              std::span(out.predictions).first(c.predictions), std::span(out.hires).first(c.hires), 0,
                              4);
      // Reached only when the call returns normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Nemotron3Error& error) {
      EXPECT_EQ(error.kind(), Nemotron3Error::Kind::inferenceFailed);
      EXPECT_EQ(error.message(), c.message);
    }
    // All cases share one state, so the sizes must be checked before the first write. A partial
    // update would fail here and also change the counts the next case expects.
    EXPECT_EQ(state, before);
  }
}

TEST(Nemotron3State, CompressionScoresAndSelection) {
  const auto& config = Nemotron3Config::offline;
  const Nemotron3StateUpdater updater(config, kSilence);
  // ln(max(p, .25)) − ln(max(1 − p, .25)) + Σ ln(max(1 − p, .25)) + ln 2.
  const std::vector<float> row = {0.9f, 0.6f, 0.1f, 0, 0, 0, 0, 0};
  const auto scores = updater.logPredictionScores(row, 1);
  // 1 − 0.9 is lifted to the floor of 0.25, the next two entries give 0.4 and 0.9, and the zeros
  // add ln 1 = 0. The sum is about −2.408, which makes scores[0] about −0.434.
  const double sum = std::log(0.25) + std::log(0.4) + std::log(0.9);
  EXPECT_NEAR(scores[0], std::log(0.9) - std::log(0.25) + sum + std::log(2.0), 1e-5);
  EXPECT_NEAR(scores[1], std::log(0.6) - std::log(0.4) + sum + std::log(2.0), 1e-5);
  EXPECT_NEAR(scores[3], std::log(0.25) - 0 + sum + std::log(2.0), 1e-5);
  // Not speech is never kept, nor a NaN probability; the rest of its row
  // scores as if it were no speech.
  std::vector<float> q = {0.9f, 0.4f, 0, 0, 0, 0, 0, 0, 0.9f, 0.9f, std::numeric_limits<float>::quiet_NaN(),
                          0,    0,    0, 0, 0};
  auto s = updater.logPredictionScores(q, 2);
  updater.disableLowScores(q, s, 2, 16);
  EXPECT_TRUE(std::isfinite(s[0]));
  EXPECT_EQ(s[1], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(s[S + 2], -std::numeric_limits<float>::infinity());
  // Both 0.9 entries hit the floor and the NaN counts as ln 1. The score comes to about −0.80 and
  // is still finite: a negative score alone does not disable a speech entry here, where two rows
  // cannot reach the 16 passed above.
  const double rowTwo = 2 * std::log(0.25) + 6 * std::log(1.0);
  EXPECT_NEAR(s[S], std::log(0.9) - std::log(0.25) + rowTwo + std::log(2.0), 1e-5);
  // Equal scores: the earlier row is boosted first.
  std::vector<float> equal(3 * S, 1.0f);
  // The two best rows of each speaker gain 1 * ln 2, so 1 becomes 1.6931; the third row is left as
  // it was.
  updater.boostTopKScores(equal, 3, 2, 1);
  EXPECT_NEAR(equal[0], 1.6931472f, 1e-6);
  EXPECT_NEAR(equal[S], 1.6931472f, 1e-6);
  EXPECT_EQ(equal[2 * S], 1.0f);
  // Fewer finite scores than slots: the appended rows (+inf) and every
  // unfilled slot are disabled; the one frame sits in its speaker's block.
  std::vector<float> few(3 * S, -std::numeric_limits<float>::infinity());
  // Row 0 of speaker 3. In speaker order the chosen entries are the silence rows of speakers 0, 1
  // and 2, then this frame, then the silence rows of speakers 3 to 7, which puts the frame in slot
  // 3.
  few[3] = 2;
  std::fill(few.begin() + 2 * S, few.end(), std::numeric_limits<float>::infinity());
  const auto selection = updater.topKIndices(few, 3);
  for (std::size_t slot = 0; slot < 264; ++slot) {
    EXPECT_EQ(selection.disabled[slot], slot != 3) << slot;
    // Disabled slots report index 0, and the one real frame is row 0 as well, so only the
    // `disabled` flag tells them apart.
    EXPECT_EQ(selection.indices[slot], 0) << slot;
  }
}

// The compression step by step through the public stages, as the cache
// update defines it.
Nemotron3StateUpdater::Compressed compressedByStages(const Nemotron3StateUpdater& updater,
                                                     const std::vector<float>& embeddings,
                                                     const std::vector<float>& predictions, std::int64_t n) {
  const auto& c = updater.config();
  const std::int64_t speakers = c.numSpeakers, width = c.preEncoderDims, slots = c.spkcacheLen;
  const std::int64_t silRows = std::max<std::int64_t>(c.spkcacheSilFramesPerSpk, 0);
  // Slots each speaker can fill with frames. With 264 slots, 8 speakers and one silence row this
  // is 33 − 1 = 32; with four speakers it is 66 − 1 = 65.
  const std::int64_t budget = slots / speakers - c.spkcacheSilFramesPerSpk;
  // Cut toward zero: a rate of 0.25 on a budget of 32 gives 8. The product stays in float because
  // a double product could be cut to a different count, and the results are compared bit for bit.
  const auto share = [&](float rate) { return static_cast<std::int64_t>(static_cast<float>(budget) * rate); };
  auto scores = updater.logPredictionScores(predictions, n);
  updater.disableLowScores(predictions, scores, n, share(c.minPosScoresRate));
  // Rows beyond the cache's capacity are the newest ones. They are raised before the top-k boosts
  // so that the raise can influence which entries those pick. With n <= slots nothing happens.
  for (std::int64_t r = slots; r < n; ++r)
    for (std::int64_t s = 0; s < speakers; ++s)
      if (scores[r * speakers + s] != -std::numeric_limits<float>::infinity())
        scores[r * speakers + s] += c.scoresBoostLatest;
  // The last argument scales ln 2. Entries raised here keep their lead when the next call ranks
  // again, so a speaker's best entries get both boosts, 3 ln 2 or about 2.079 in total, as long as
  // both counts cover them.
  updater.boostTopKScores(scores, n, share(c.strongBoostRate), 2);
  updater.boostTopKScores(scores, n, share(c.weakBoostRate), 1);
  // Silence rows come after the boosts, since their +inf would otherwise use up top-k places. In
  // the selection that same +inf puts them ahead of all frames, which secures each speaker its
  // silence slots.
  scores.resize(static_cast<std::size_t>((n + silRows) * speakers), std::numeric_limits<float>::infinity());
  const auto selection = updater.topKIndices(scores, n + silRows);
  Nemotron3StateUpdater::Compressed out;
  out.embeddings.assign(static_cast<std::size_t>(slots * width), 0.0f);
  out.predictions.assign(static_cast<std::size_t>(slots * speakers), 0.0f);
  for (std::int64_t slot = 0; slot < slots; ++slot) {
    // Covers the appended silence rows as well as places no frame could fill. The predictions of
    // such a slot stay at the zeros assigned above.
    if (selection.disabled[slot]) {
      std::copy_n(updater.silenceEmbedding().begin(), width, out.embeddings.begin() + slot * width);
      continue;
    }
    const std::int64_t row = selection.indices[slot];
    std::copy_n(embeddings.begin() + row * width, width, out.embeddings.begin() + slot * width);
    std::copy_n(predictions.begin() + row * speakers, speakers, out.predictions.begin() + slot * speakers);
  }
  return out;
}

// Comparing bytes lets a NaN equal the same NaN, which == would refuse, and tells 0.0 from -0.0.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Nemotron3State, CompressionMatchesItsStagesOnAnyProbabilities) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string name;
    std::int64_t rows;
    std::function<float(std::mt19937&, std::int64_t, std::int64_t)> probability;
    // An empty function leaves the offline configuration as it is, apart from the embedding width
    // that every case shortens.
    std::function<void(Nemotron3Config&)> adjust;
  };
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const auto uniform = [&](std::mt19937& g, std::int64_t, std::int64_t) { return unit(g); };
  const Case cases[] = {
      {"uniform", 564, uniform, {}},
      {"one speaker at a time",
       564,
       [&](std::mt19937& g, std::int64_t r, std::int64_t s) {
         // Speakers 0 to 3 take turns of 40 rows: row 85 belongs to 85 / 40 = 2. Speakers 4 to 7
         // stay at 0.2 or below throughout.
         return s == (r / 40) % 4 ? 0.6f + 0.39f * unit(g) : 0.2f * unit(g);
       },
       {}},
      {"ties everywhere", 564, [](std::mt19937&, std::int64_t r, std::int64_t) { return r % 3 ? 0.9f : 0.7f; }, {}},
      {"few speech entries",
       400,
       [&](std::mt19937& g, std::int64_t, std::int64_t) { return unit(g) < 0.03f ? 0.8f : 0.1f; },
       {}},
      {"fewer rows than slots", 100, uniform, {}},
      {"no rows", 0, uniform, {}},
      {"NaN, infinite, negative and above one",
       564,
       [&](std::mt19937& g, std::int64_t, std::int64_t) {
         // The first draw chooses the kind of value, five special kinds at about 5% each; the rest
         // take a second draw as an ordinary probability.
         const float pick = unit(g);
         return pick < 0.05f   ? nan
                : pick < 0.1f  ? inf
                : pick < 0.15f ? -inf
                : pick < 0.2f  ? 1.5f
                : pick < 0.25f ? -0.5f
                               : unit(g);
       },
       {}},
      {"a zero threshold: certain speech scores minus infinity", 564,
       [&](std::mt19937& g, std::int64_t, std::int64_t) { return unit(g) < 0.3f ? 1.0f : unit(g); },
       [](Nemotron3Config& c) { c.predScoreThreshold = 0; }},
      {"a weak boost narrower than the strong one", 564, uniform, [](Nemotron3Config& c) { c.weakBoostRate = 0.25f; }},
      {"four speakers", 564, uniform, [](Nemotron3Config& c) { c.numSpeakers = 4; }},
      {"four speakers, one at a time", 564,
       [&](std::mt19937& g, std::int64_t r, std::int64_t s) { return s == (r / 30) % 4 ? 0.9f : 0.3f * unit(g); },
       [](Nemotron3Config& c) { c.numSpeakers = 4; }},
      {"no boosts, no silence rows", 564, uniform,
       [](Nemotron3Config& c) {
         // Without silence rows the budget is the full 33, both boost counts are 0, and nothing is
         // appended to the scores.
         c.strongBoostRate = 0;
         c.weakBoostRate = 0;
         c.scoresBoostLatest = 0;
         c.spkcacheSilFramesPerSpk = 0;
       }},
      {"three silence rows, positions past the unfilled mark", 2000, uniform,
       [](Nemotron3Config& c) {
         // The budget drops to 33 − 3 = 30. Rows run up to 1999, so a maxIndex of 700 lies among
         // real positions and must not be confused with one.
         c.spkcacheSilFramesPerSpk = 3;
         c.maxIndex = 700;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Nemotron3Config config = Nemotron3Config::offline;
    // Three floats per embedding are enough, because the numbering below gives row r the values
    // 3r, 3r + 1 and 3r + 2. A slot filled from the wrong row cannot match.
    config.preEncoderDims = 3;
    if (c.adjust) c.adjust(config);
    const Nemotron3StateUpdater updater(config, {-1.0f, -2.0f, -3.0f});
    // A fixed seed, started anew for each case, so a failure comes back with the same values on
    // the next run.
    std::mt19937 random(11);
    const std::int64_t speakers = config.numSpeakers;
    std::vector<float> predictions(static_cast<std::size_t>(c.rows * speakers)), embeddings(c.rows * 3);
    for (std::int64_t r = 0; r < c.rows; ++r)
      for (std::int64_t s = 0; s < speakers; ++s) predictions[r * speakers + s] = c.probability(random, r, s);
    std::iota(embeddings.begin(), embeddings.end(), 0.0f);
    const auto expected = compressedByStages(updater, embeddings, predictions, c.rows);
    // Twice: the second call reuses what the first left behind.
    for (int call = 0; call < 2; ++call) {
      const auto compressed = updater.compressSpeakerCache(embeddings, predictions, c.rows);
      EXPECT_TRUE(sameBits(compressed.embeddings, expected.embeddings));
      for (std::size_t i = 0; i < compressed.embeddings.size(); i += 3)
        if (compressed.embeddings[i] != expected.embeddings[i]) {
          // The first value of row r is 3r, so dividing by 3 names the row each side chose; a
          // silence slot prints as −1/3.
          ADD_FAILURE() << "DBG slot " << i / 3 << " " << compressed.embeddings[i] / 3 << " vs "
                        << expected.embeddings[i] / 3;
          break;
        }
      EXPECT_TRUE(sameBits(compressed.predictions, expected.predictions));
    }
  }
}

// ---- front end and feature loader ----

std::vector<float> wholeRecordingMel(const std::vector<float>& samples) {
  AudioMelSpectrogram mel(Nemotron3FeatureLoader::melConfiguration(0.97f));
  auto flat = mel.computeFlat(samples, AudioMelSpectrogram::PaddingMode::center, std::nullopt, 0.0f);
  // Keeps exactly frameCount rows of 128 bins, so comparing whole vectors checks the number of
  // frames too.
  flat.features.resize(static_cast<std::size_t>(flat.frameCount * 128));
  return flat.features;
}

std::vector<float> toneSeconds(double seconds) {
  return testing::harmonicTurns({{"a", 0.2, seconds - 0.2, 110}}, seconds);
}

TEST(Nemotron3Frontend, FramesAsTheyArriveAndAtTheEndMatchTheWholeRecording) {
  const auto samples = toneSeconds(1.0);
  Nemotron3StreamingFrontend frontend(Nemotron3Config::offline);
  frontend.append(samples);
  frontend.computeNewMelFrames(false);
  // Frame t is centred on sample 160 t and waits for the 256 samples after it: (16000 − 256) / 160
  // = 98.4, so frames 0 to 98 are ready. The last two appear only once the end is announced.
  EXPECT_EQ(frontend.melFramesComputed, 99);
  frontend.computeNewMelFrames(true);
  EXPECT_EQ(frontend.melFramesComputed, 101);
  // The cache still starts at frame 0 because nextChunk, which moves the stream on, was not
  // called.
  EXPECT_EQ(frontend.melCache, wholeRecordingMel(samples));
}

TEST(Nemotron3Frontend, ShortStreams) {
  // Sample counts and the frames expected at the end. They follow 1 + (n + 112) / 160 in whole
  // numbers, so 100 gives 2 and 255 gives 3, except that an empty stream has no frame at all.
  // Before the end even 255 samples are one short of the first frame.
  const std::pair<std::size_t, std::int64_t> cases[] = {{0, 0}, {40, 1}, {100, 2}, {255, 3}};
  for (const auto& [n, frames] : cases) {
    SCOPED_TRACE(n);
    Nemotron3StreamingFrontend frontend(Nemotron3Config::low);
    const auto samples = toneSeconds(0.5);
    frontend.append(std::span(samples).first(n));
    EXPECT_FALSE(frontend.nextChunk(false));
    const auto chunk = frontend.nextChunk(true);
    EXPECT_EQ(frontend.melFramesComputed, frames);
    ASSERT_EQ(chunk.has_value(), frames > 0);
    if (chunk) {
      EXPECT_EQ(chunk->length, frames);
      // The features are padded to the full 104 frames however short the stream is; `length` tells
      // how many are real.
      EXPECT_EQ(chunk->features.size(), 104u * 128);
    }
  }
}

TEST(Nemotron3Frontend, LowWaitsForItsRightContextAndEndsWithTheTail) {
  const auto samples = toneSeconds(1.3);  // 20800 samples
  Nemotron3StreamingFrontend frontend(Nemotron3Config::low);
  // The first chunk needs 72 core frames and 32 of right context. Frame 103, the last of them,
  // ends at sample 103 * 160 + 256 = 16736, so one sample less must hold the chunk back.
  frontend.append(std::span(samples).first(16735));  // 103 frames
  EXPECT_FALSE(frontend.nextChunk(false));
  frontend.append(std::span(samples).subspan(16735, 1));  // 104
  const auto first = frontend.nextChunk(false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->length, 104);
  EXPECT_EQ(first->leftContext, 0);
  EXPECT_EQ(first->rightContext, 32);
  EXPECT_EQ(frontend.nextCoreMel, 72);
  frontend.append(std::span(samples).subspan(16736, 19248 - 16736));  // 122 frames at the end
  EXPECT_FALSE(frontend.nextChunk(false));
  // At the end the missing context is no longer waited for. The tail starts at the next core
  // frame, 72, and takes all that is left: 122 − 72 = 50.
  const auto tail = frontend.nextChunk(true);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->length, 50);
  EXPECT_EQ(tail->rightContext, 0);
  const auto whole = wholeRecordingMel({samples.begin(), samples.begin() + 19248});
  EXPECT_TRUE(std::equal(tail->features.begin(), tail->features.begin() + 50 * 128, whole.begin() + 72 * 128));
  EXPECT_TRUE(std::all_of(tail->features.begin() + 50 * 128, tail->features.end(), [](float v) { return v == 0; }));
  EXPECT_FALSE(frontend.nextChunk(true));
}

TEST(Nemotron3Frontend, PiecesOfAnyLengthGiveTheSameChunks) {
  const auto samples = toneSeconds(3.0);
  const auto chunksOf = [&](std::size_t piece) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::low);
    std::vector<Nemotron3Chunk> out;
    std::size_t keptAudio = 0, keptMel = 0;
    for (std::size_t at = 0; at < samples.size(); at += piece) {
      frontend.append(std::span(samples).subspan(at, std::min(piece, samples.size() - at)));
      while (auto chunk = frontend.nextChunk(false)) out.push_back(*chunk);
      // Measured after the ready chunks were taken, so this is what the front end holds between
      // calls, not its peak within one.
      keptAudio = std::max(keptAudio, frontend.audio.size());
      keptMel = std::max(keptMel, frontend.melCache.size());
    }
    while (auto chunk = frontend.nextChunk(true)) out.push_back(*chunk);
    // Memory stays bounded: a frame span and the piece, the frames of one
    // chunk and what arrived since.
    EXPECT_LE(keptAudio, 512 + piece);
    EXPECT_LE(keptMel, (104 + piece / 160 + 2) * 128);
    return out;
  };
  const auto single = chunksOf(samples.size());
  // Three chunks are ready before the end, since the fourth would need 72 * 3 + 104 = 320 frames.
  // The last two come from the closing loop, with 85 and 13 frames.
  ASSERT_EQ(single.size(), 5u);  // 301 frames: 72 × 4 + 13
  // One sample at a time, exactly one frame step, and a whole second, which can hold more than one
  // core.
  for (const std::size_t piece : {1u, 160u, 16000u}) {
    SCOPED_TRACE(piece);
    const auto pieces = chunksOf(piece);
    ASSERT_EQ(pieces.size(), single.size());
    for (std::size_t i = 0; i < single.size(); ++i) {
      EXPECT_EQ(pieces[i].features, single[i].features);
      EXPECT_EQ(pieces[i].length, single[i].length);
      EXPECT_EQ(pieces[i].rightContext, single[i].rightContext);
    }
  }
}

TEST(Nemotron3Frontend, ResetStartsAFreshStream) {
  const auto samples = toneSeconds(1.2);
  Nemotron3StreamingFrontend frontend(Nemotron3Config::low);
  frontend.append(samples);
  // Taking a chunk first moves the stream on, so that reset has positions and cached data to
  // clear.
  ASSERT_TRUE(frontend.nextChunk(false));
  frontend.reset();
  EXPECT_EQ(frontend.samplesReceived, 0);
  EXPECT_EQ(frontend.melFramesComputed, 0);
  EXPECT_EQ(frontend.nextCoreMel, 0);
  EXPECT_TRUE(frontend.audio.empty());
  frontend.append(samples);
  frontend.computeNewMelFrames(true);
  const auto whole = wholeRecordingMel(samples);
  ASSERT_EQ(frontend.melCache.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(frontend.melCache[i], whole[i]) << i;
}

TEST(Nemotron3FeatureLoader, AWholeRecordingIsCutIntoCoresWithTheirContext) {
  std::vector<float> features(3000 * 128);
  // Every bin of a frame holds the frame's number, so the first bin of a row tells where the chunk
  // was cut.
  for (std::size_t i = 0; i < features.size(); ++i) features[i] = static_cast<float>(i / 128);
  Nemotron3FeatureLoader loader(Nemotron3Config::offline, features, 3000, 3000);
  const auto first = loader.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->length, 3000);
  EXPECT_EQ(first->leftContext, 0);
  // The core is 340 * 8 = 2720 frames and the full context 320, but the recording ends 280 frames
  // after the core. Those 280 then form the core of the second chunk.
  EXPECT_EQ(first->rightContext, 280);
  EXPECT_EQ(first->features.size(), 3040u * 128);
  EXPECT_EQ(first->features[2999 * 128], 2999.0f);
  EXPECT_EQ(first->features[3000 * 128], 0.0f);
  const auto second = loader.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->length, 280);
  EXPECT_EQ(second->rightContext, 0);
  EXPECT_EQ(second->features[0], 2720.0f);
  EXPECT_EQ(second->features.size(), 3040u * 128);
  EXPECT_FALSE(loader.next());
}

// ---- float16 ----

float referenceHalf(std::uint16_t h) {
  const int sign = h >> 15, exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
  double value;
  if (exponent == 0) {
    // Zero and the subnormals: the mantissa counts steps of 2^-24, with no implicit leading bit.
    value = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    value = mantissa ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
  } else {
    // The leading bit adds 1024 to the mantissa. For 0x3c00 the exponent is 15 and this gives 1024
    // * 2^-10 = 1. Every half fits a float exactly, so the cast below does not round.
    value = std::ldexp(1024 + mantissa, exponent - 25);
  }
  return static_cast<float>(sign ? -value : value);
}

TEST(Nemotron3HalfToFloat, EveryHalfWidensExactly) {
  std::vector<std::uint16_t> halves(65536);
  std::iota(halves.begin(), halves.end(), std::uint16_t{0});
  // Filled with 7 so that an element the conversion skips does not look like a converted zero.
  std::vector<float> floats(65536, 7.0f);
  halfToFloat(floats.data(), halves.data(), 65536);
  // The counter is wider than the 16-bit values because 65536 does not fit in them; a 16-bit one
  // would wrap to 0 and the loop would not end.
  for (std::uint32_t h = 0; h < 65536; ++h) {
    const float expected = referenceHalf(static_cast<std::uint16_t>(h));
    if (std::isnan(expected)) {
      ASSERT_TRUE(std::isnan(floats[h])) << h;
      // For a NaN only its kind and sign are compared, so its payload bits may differ.
      ASSERT_EQ(std::signbit(floats[h]), (h >> 15) != 0) << h;
    } else {
      // Compared as bits, since 0.0 == -0.0 would hide a lost sign.
      std::uint32_t a, b;
      std::memcpy(&a, &floats[h], 4);
      std::memcpy(&b, &expected, 4);
      ASSERT_EQ(a, b) << h;
    }
  }
  EXPECT_THROW(halfToFloat(nullptr, halves.data(), 1), std::invalid_argument);
  // With a count of zero the null pointers must be accepted; the same null target with one element
  // to write throws above.
  halfToFloat(nullptr, nullptr, 0);
}

}  // namespace nemotron3_state_tests
}  // namespace dezerezizi
