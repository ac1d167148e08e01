// The encoder's planner on its own, and the encoder over the scripted
// model: a row per 8 new frames naming the block's tone symbol (or quiet),
// its last value the number of calls since the state was zero.
#include <gtest/gtest.h>

#include "Dezerezizi/LFM3Audio/LFM3AudioCoreMLEncoder.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/tests/LFM3Audio/LFM3AudioTestSupport.h"
#include "platform/onnxrt/Core/DataType.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::ml::Model;
using platform::onnxrt::halfToFloat;

namespace {

// Checks how mel frames are cut into encoder calls and what rows come back. A planner buffers
// pushed frames and turns them into calls carrying the mel, the validity masks and the attention
// mask; the encoder runs such calls on the function of the matching size and appends their rows.
// Live use pairs the two by hand, after a reset, while a whole recording goes through one encode
// call. Since the scripted model writes its call count into every row, the tests can see which
// call made a row and whether state was kept.
constexpr std::int64_t encoderTestRow = 2048;
constexpr float encoderQuiet = -10.0f;

// Keyed by the rows a call yields: n12 takes 96 new frames, n96 takes 768 and n375 takes 3000.
std::map<std::int64_t, Model> encoderFunctions(std::vector<std::int64_t> sizes = {12, 96, 375}) {
  std::map<std::int64_t, Model> models;
  const fs::path folder = lfm3ModelsDir() / "scripted" / "encoder" / "coreml" / "AudioEncoder-fp16.mlmodelc";
  for (const auto n : sizes) models.emplace(n, Model::load(folder, {.functionName = "n" + std::to_string(n)}));
  return models;
}

// 128 x frames of quiet, with band 52 + 3s loud over block j for each
// (j, s) given: symbol s + 1 of the tone script.
std::vector<float> encoderMel(std::int64_t frames, const std::map<std::int64_t, int>& tones = {}) {
  // Laid out band by band, all frames of band 0 first, so frame t of band b is at b * frames + t.
  std::vector<float> mel(static_cast<std::size_t>(128 * frames), encoderQuiet);
  for (const auto& [block, symbol] : tones) {
    const int band = 52 + 3 * symbol;
    // The second bound clips a tone on a partly filled last block, which would otherwise spill
    // into the next band.
    for (std::int64_t t = 8 * block; t < 8 * block + 8 && t < frames; ++t) mel[band * frames + t] = 0.0f;
  }
  return mel;
}

float encoderValue(const std::vector<std::uint16_t>& rows, std::int64_t row, std::int64_t column) {
  return halfToFloat(rows[static_cast<std::size_t>(row * encoderTestRow + column)]);
}

// The calls each row came from, by its last value.
std::vector<float> encoderCallsOfRows(const std::vector<std::uint16_t>& rows) {
  std::vector<float> calls;
  // One entry per row, so the result's length also tells how many rows were produced.
  for (std::size_t r = 0; r * encoderTestRow < rows.size(); ++r) calls.push_back(encoderValue(rows, r, 2047));
  return calls;
}

}  // namespace

TEST(LFM3AudioEncoderPlanner, OfflineRecordingsTakeTheSmallestFunctionThatHoldsThem) {
  struct Case {
    std::int64_t frames;
    std::vector<float> callsOfRows;  // by row: 1 for the first call, 2 for the second
  };
  LFM3AudioCoreMLEncoder encoder(encoderFunctions());
  // 1000 frames need 125 rows, too many for n96, so n375 runs once. 3001 frames need 376 rows, and
  // the last one comes from a second call.
  for (const auto& c : std::vector<Case>{
           {1000, std::vector<float>(125, 1.0f)}, {3000, std::vector<float>(375, 1.0f)}, {3001, [] {
                                                                                            std::vector<float> v(375,
                                                                                                                 1.0f);
                                                                                            v.push_back(2.0f);
                                                                                            return v;
                                                                                          }()}}) {
    const auto rows = encoder.encode(encoderMel(c.frames), c.frames);
    ASSERT_EQ(rows.size(), c.callsOfRows.size() * encoderTestRow) << c.frames;
    EXPECT_EQ(encoderCallsOfRows(rows), c.callsOfRows) << c.frames;
  }
  LFM3AudioEncoderPlanner whole(375, 31, 32);
  const auto exact = whole.push(encoderMel(3000), 3000, true);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].outputRows, 375);
  LFM3AudioEncoderPlanner over(375, 31, 32);
  const auto two = over.push(encoderMel(3001), 3001, true);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].outputRows, 375);
  EXPECT_EQ(two[1].outputRows, 1);
  // A final push ends the stream: frames pushed after it yield no calls.
  EXPECT_TRUE(over.push(encoderMel(8), 8, true).empty());
}

TEST(LFM3AudioEncoderPlanner, LivePushesMakeACallPerNinetySixFramesAndTheFinalPushTheRest) {
  LFM3AudioEncoderPlanner planner(12, 31, 32);
  std::vector<std::size_t> counts;
  for (int i = 0; i < 4; ++i) counts.push_back(planner.push(encoderMel(50), 50, false).size());
  // The second push reaches 100 frames, makes a call and leaves 4; the fourth reaches 104 and
  // leaves 8.
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 0, 1}));
  EXPECT_EQ(planner.pending.frames, 8);
  EXPECT_TRUE(planner.push(encoderMel(22), 22, false).empty());
  const auto last = planner.push({}, 0, true);
  ASSERT_EQ(last.size(), 1u);
  // A partly filled block still counts as a row: 30 / 8 rounds up to 4, though the call itself
  // keeps its full size.
  EXPECT_EQ(last[0].outputRows, 4);  // 30 frames pending
  EXPECT_EQ(planner.tokens, 24 + 4);
  EXPECT_TRUE(planner.finished);

  LFM3AudioEncoderPlanner nothing(12, 31, 32);
  const auto empty = nothing.push({}, 0, true);
  // A final push makes a call even when no frame ever came; its zero output rows tell the encoder
  // to append nothing.
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].outputRows, 0);
}

TEST(LFM3AudioEncoderPlanner, ValidityMasksStartAfterTheMissingLookBackOnlyOnTheFirstCall) {
  LFM3AudioEncoderPlanner planner(12, 31, 32);
  const auto calls = planner.push(encoderMel(192), 192, false);
  ASSERT_EQ(calls.size(), 2u);
  auto ones = [](const std::vector<float>& mask) {
    std::vector<std::int64_t> at;
    for (std::size_t i = 0; i < mask.size(); ++i) {
      if (mask[i] == 1.0f) at.push_back(static_cast<std::int64_t>(i));
    }
    return at;
  };
  // Each call sees 8 look-back frames before its 96 new ones. The first mask works at half the
  // frame rate and the second at a quarter, so the missing look-back covers 4 of 52 and 2 of 26
  // entries.
  EXPECT_EQ(ones(calls[0].m1), lfm3Range(4, 51));
  EXPECT_EQ(ones(calls[0].m2), lfm3Range(2, 25));
  EXPECT_EQ(ones(calls[1].m1), lfm3Range(0, 51));
  EXPECT_EQ(ones(calls[1].m2), lfm3Range(0, 25));
  // The second call's look-back is the last 8 frames of the first.
  std::vector<float> mel = encoderMel(192);
  for (std::int64_t t = 0; t < 192; ++t) mel[t] = static_cast<float>(t);  // band 0 counts frames
  LFM3AudioEncoderPlanner counted(12, 31, 32);
  // The ramp shows which frames a call received. The first call's missing look-back is filled with
  // zeros, not with the quiet level.
  const auto again = counted.push(mel, 192, false);
  EXPECT_EQ(std::vector<float>(again[1].mel.begin(), again[1].mel.begin() + 10),
            (std::vector<float>{88, 89, 90, 91, 92, 93, 94, 95, 96, 97}));
  EXPECT_EQ(std::vector<float>(again[0].mel.begin(), again[0].mel.begin() + 10),
            (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(LFM3AudioEncoderPlanner, TheAttentionMaskHidesTheEmptyCacheAndLaterLimitsEachRowToItsWindow) {
  LFM3AudioEncoderPlanner first(12, 31, 32);
  const auto fresh = first.push(encoderMel(96), 96, false);
  ASSERT_EQ(fresh.size(), 1u);
  const auto freshCell = [&](std::int64_t i) { return fresh[0].mask[static_cast<std::size_t>(i)]; };
  for (std::int64_t j = 0; j < 12; ++j)
    EXPECT_EQ(lfm3VisibleColumns(12 + 31, j, freshCell), lfm3Range(31, 31 + j)) << j;

  LFM3AudioEncoderPlanner later(12, 31, 32);
  // Puts the planner in mid-stream by hand: 40 rows done is more than the 31 the cache keeps, so
  // all of it is in use.
  later.tokens = 40;
  later.context = std::vector<float>(128 * 8, 0.0f);
  const auto warm = later.push(encoderMel(96), 96, false);
  ASSERT_EQ(warm.size(), 1u);
  // The last 31 kept rows and the row itself: 32 positions.
  const auto warmCell = [&](std::int64_t i) { return warm[0].mask[static_cast<std::size_t>(i)]; };
  // Each later row gives up one more of the oldest cached rows: row 0 sees columns 0 to 31, row 11
  // sees 11 to 42.
  for (std::int64_t j = 0; j < 12; ++j) EXPECT_EQ(lfm3VisibleColumns(12 + 31, j, warmCell), lfm3Range(j, 31 + j)) << j;
}

TEST(LFM3AudioEncoder, ScriptedToneBlocksGiveTheirSymbolsAndQuietBlocksQuietRows) {
  LFM3AudioCoreMLEncoder encoder(encoderFunctions());
  const std::map<std::int64_t, int> tones{{0, 0}, {2, 23}, {3, 11}, {9, 5}};
  const auto rows = encoder.encode(encoderMel(80, tones), 80);
  ASSERT_EQ(rows.size(), 10u * encoderTestRow);
  for (std::int64_t r = 0; r < 10; ++r) {
    const auto tone = tones.find(r);
    // Column 0 means quiet, so tones are shifted by one: the tone 23 in block 2 sets band 121 and
    // lights column 24.
    const std::int64_t hot = tone == tones.end() ? 0 : tone->second + 1;
    for (std::int64_t c = 0; c < 26; ++c) EXPECT_EQ(encoderValue(rows, r, c), c == hot ? 1.0f : 0.0f) << r << " " << c;
  }
}

TEST(LFM3AudioEncoder, LiveCallsCarryTheirStateUntilAReset) {
  LFM3AudioCoreMLEncoder encoder(encoderFunctions());
  // Running planned calls does not clear the state, so a live stream has to begin with a reset.
  encoder.reset();
  LFM3AudioEncoderPlanner planner(12, 31, 32);
  std::vector<std::uint16_t> rows;
  // Only the second and fourth pushes yield a call; the other two hand over an empty list, which
  // leaves rows alone.
  for (int i = 0; i < 4; ++i) encoder.run(planner.push(encoderMel(50), 50, false), 12, rows);
  encoder.run(planner.push({}, 0, true), 12, rows);
  std::vector<float> expected(12, 1.0f);
  expected.insert(expected.end(), 12, 2.0f);
  expected.push_back(3.0f);  // 8 frames pending at the end
  EXPECT_EQ(encoderCallsOfRows(rows), expected);

  encoder.reset();
  LFM3AudioEncoderPlanner silent(12, 31, 32);
  std::vector<std::uint16_t> none;
  encoder.run(silent.push({}, 0, true), 12, none);  // runs once, appends nothing
  EXPECT_TRUE(none.empty());
  LFM3AudioEncoderPlanner next(12, 31, 32);
  encoder.run(next.push(encoderMel(96), 96, false), 12, none);
  // The rows read 2 because the empty call before them also advanced the model's state.
  EXPECT_EQ(encoderCallsOfRows(none), std::vector<float>(12, 2.0f));
  // A whole recording starts a fresh stream.
  EXPECT_EQ(encoderCallsOfRows(encoder.encode(encoderMel(16), 16)), std::vector<float>(2, 1.0f));
}

TEST(LFM3AudioEncoder, WithOnlyTheLiveFunctionRecordingsUseIt) {
  LFM3AudioCoreMLEncoder encoder(encoderFunctions({12}));
  const auto rows = encoder.encode(encoderMel(100), 100);
  // 100 frames make 13 rows, so n12 runs twice within one stream and the last row comes from the
  // second call.
  std::vector<float> expected(12, 1.0f);
  expected.push_back(2.0f);
  EXPECT_EQ(encoderCallsOfRows(rows), expected);
}

TEST(LFM3AudioEncoder, MissingFunctionsTensorsAndSizesAreReported) {
  EXPECT_EQ(lfm3FailureOf([] { LFM3AudioCoreMLEncoder({}); }), LFM3AudioError::modelNotFound("AudioEncoder functions"));
  const fs::path broken = lfm3ModelsDir() / "broken" / "encoder";
  EXPECT_EQ(lfm3FailureOf([&] {
              LFM3AudioCoreMLEncoder({{12, Model::load(broken / "AudioEncoder-no-conv.mlmodelc")}});
            }),
            LFM3AudioError::invalidModel("missing tensor conv"));
  LFM3AudioCoreMLEncoder noEmb({{12, Model::load(broken / "AudioEncoder-no-emb.mlmodelc")}});
  // Unlike conv, a missing emb does not stop construction and only surfaces once a call has run.
  EXPECT_EQ(lfm3FailureOf([&] { noEmb.encode(encoderMel(96), 96); }),
            LFM3AudioError::invalidModel("missing tensor emb"));

  LFM3AudioCoreMLEncoder encoder(encoderFunctions());
  std::vector<std::uint16_t> rows;
  LFM3AudioEncoderPlanner planner(12, 31, 32);
  const auto calls = planner.push(encoderMel(96), 96, false);
  // The size must be a key of the function map; run does not fall back to a larger function.
  EXPECT_EQ(lfm3FailureOf([&] { encoder.run(calls, 7, rows); }),
            LFM3AudioError::modelNotFound("AudioEncoder function n7"));
  // Calls planned for 12 rows do not fit the function of 96.
  EXPECT_EQ(lfm3FailureOf([&] { encoder.run(calls, 96, rows); }),
            LFM3AudioError::processingFailed("encoder input size 13312 != 99328"));
  // Neither failed run left partial rows in the caller's buffer.
  EXPECT_TRUE(rows.empty());
}
