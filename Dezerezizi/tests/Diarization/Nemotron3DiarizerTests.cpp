/*
 * Runs the diarizer on scripted models and synthetic or fixture audio and checks its
 * probabilities, segments, counters and warnings. Audio goes through either diarize(), which takes
 * a whole recording, or addAudio(), process() and finish(), which stream it; several tests require
 * both paths to give exactly equal probabilities. A finished stream takes no more audio until
 * reset(). Probabilities are laid out frame by frame with eight speakers per 10 ms frame, and
 * speakers are numbered by order of arrival. The helpers at the top feed audio in pieces and
 * compare the result with a shared list of turns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationDER.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Diarizer.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Error.h"
#include "Dezerezizi/tests/Diarization/Nemotron3TestSupport.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/Diarization/SortformerTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace nemotron3_diarizer_tests {

using testing::Turn;

// Tones in the three pitch bands, no overlap, each band back once; 30 s so
// that the streaming sizes compress their cache.
const std::vector<Turn> kTurns{{"low", 0.5, 5.5, 110},   {"high", 6.2, 11.8, 320},  {"mid", 12.5, 17.4, 200},
                               {"low", 18.0, 22.6, 110}, {"high", 23.3, 26.0, 320}, {"mid", 26.8, 29.5, 200}};
// The static local is built on first use and then shared, so the 30 s of audio is synthesised
// once; the tests only read it.
const std::vector<float>& turnAudio() {
  static const auto audio = testing::harmonicTurns(kTurns, 30.0);
  return audio;
}

// Feeds the audio in pieces, calling process() after each and finish() at the end, and joins the
// chunk probabilities in order. piece must be above zero or the loop never advances. The caller
// resets the diarizer first if it was used before.
std::vector<float> streamed(Nemotron3Diarizer& diarizer, const std::vector<float>& audio, std::size_t piece,
                            std::int64_t* results = nullptr) {
  std::vector<float> out;
  std::int64_t count = 0;
  const auto take = [&](const std::vector<Nemotron3ChunkResult>& chunks) {
    for (const auto& c : chunks) {
      // An EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
      // function that returns a vector.
      EXPECT_EQ(c.probabilities.size(), static_cast<std::size_t>(c.frameCount * c.numSpeakers));
      out.insert(out.end(), c.probabilities.begin(), c.probabilities.end());
      ++count;
    }
  };
  for (std::size_t at = 0; at < audio.size(); at += piece) {
    // The last piece is cut to what is left, since subspan must not reach past the end of the
    // audio.
    diarizer.addAudio(std::span(audio).subspan(at, std::min(piece, audio.size() - at)));
    take(diarizer.process());
  }
  // finish() hands over the chunks that process() was still holding back for lack of following
  // audio; without it the end of the recording would be missing.
  take(diarizer.finish());
  if (results) *results = count;
  return out;
}

// Each 10 ms frame more than 2 frames from a turn edge: its band's arrival
// slot above 0.5 and no other; silence: none.
void expectArrivalSlots(const std::vector<float>& probabilities, std::int64_t frames) {
  std::map<std::string, int> slots;
  // emplace leaves an existing key alone, so a returning band keeps its first number: low 0, high
  // 1, mid 2, and the second low turn is still 0.
  for (const auto& t : kTurns) slots.emplace(t.speaker, static_cast<int>(slots.size()));
  for (std::int64_t i = 0; i < frames; ++i) {
    const double start = static_cast<double>(i) * 0.01, end = start + 0.01;
    // Stays -1 in silence, which matches no k below, so all eight speakers must then be at or
    // below 0.5. Frame 580 starts at 5.80 s, between the low and high turns, and is such a frame.
    int expected = -1;
    bool nearEdge = false;
    for (const auto& t : kTurns) {
      if (start >= t.start && end <= t.end) expected = slots[t.speaker];
      // Both ends of the frame are measured against both ends of each turn, because the on or off
      // decision may fall a little to either side of an edge.
      nearEdge = nearEdge || std::abs(start - t.start) < 0.03 || std::abs(end - t.start) < 0.03 ||
                 std::abs(start - t.end) < 0.03 || std::abs(end - t.end) < 0.03;
    }
    if (nearEdge) continue;
    for (int k = 0; k < 8; ++k) {
      const float p = probabilities[static_cast<std::size_t>(i * 8 + k)];
      // ASSERT stops this helper at the first wrong frame instead of reporting thousands, but it
      // returns only from the helper; the calling test goes on.
      ASSERT_EQ(p > 0.5f, k == expected) << "frame " << i << " speaker " << k << " p " << p;
    }
  }
}

double toneDER(const std::vector<float>& probabilities, std::int64_t frames) {
  return DiarizationDER::compute(testing::reference(kTurns), testing::nemotron3Hypothesis(probabilities, frames), 0.01,
                                 0.25)
      .der;
}

TEST(Nemotron3Diarizer, EdgeCasesOfTheWholeRecording) {
  auto diarizer = testing::scriptedNemotron3();
  const auto empty = diarizer.diarize({});
  EXPECT_TRUE(empty.probabilities.empty());
  EXPECT_EQ(empty.frameCount, 0);
  EXPECT_EQ(diarizer.lastProfile().chunkCount, 0);

  const auto second = testing::harmonicTurns({{"a", 0.1, 0.9, 110}}, 1.0);
  const auto one = diarizer.diarize(second);
  // One second is 16000 samples at a hop of 160, giving 100 frames plus one from the centred
  // framing; 101 * 8 speakers = 808 values.
  EXPECT_EQ(one.frameCount, 101);
  EXPECT_EQ(one.probabilities.size(), 808u);
  EXPECT_EQ(diarizer.lastProfile().chunkCount, 1);
  EXPECT_EQ(diarizer.lastProfile().skippedChunks, 0);
  EXPECT_GT(diarizer.lastProfile().totalSeconds, 0);
  // Total time includes the time spent in the model, so it can never be the smaller of the two.
  EXPECT_GE(diarizer.lastProfile().totalSeconds, diarizer.lastProfile().inferenceSeconds);

  // An all-false mask runs no chunk; a mask shorter than the recording
  // skips the chunks past its end.
  const auto& audio = turnAudio();
  // 3001 mel frames need two chunks of 340 * 8 = 2720 frames, the second holding the last 281.
  // Both are counted as skipped, yet the result keeps its full length, filled with zeros.
  const auto none = diarizer.diarize(audio, std::vector<bool>(3001, false));
  EXPECT_EQ(none.frameCount, 3001);
  EXPECT_TRUE(std::all_of(none.probabilities.begin(), none.probabilities.end(), [](float v) { return v == 0; }));
  EXPECT_EQ(diarizer.lastProfile().skippedChunks, 2);
  EXPECT_EQ(diarizer.lastProfile().chunkCount, 0);
  const auto full = diarizer.diarize(audio);
  // The 100 true entries all lie in the first chunk, which is enough to run it whole. The second
  // starts at frame 2720, beyond the mask, and counts as masked out.
  const auto shortMask = diarizer.diarize(audio, std::vector<bool>(100, true));
  EXPECT_EQ(diarizer.lastProfile().chunkCount, 1);
  EXPECT_EQ(diarizer.lastProfile().skippedChunks, 1);
  // The equality below reads shortMask at full's offsets, so the lengths must agree first.
  ASSERT_EQ(shortMask.frameCount, full.frameCount);
  EXPECT_TRUE(
      std::equal(full.probabilities.begin(), full.probabilities.begin() + 2720 * 8, shortMask.probabilities.begin()));
  // A skipped chunk leaves zeros in its place, so later frames would not shift.
  EXPECT_TRUE(std::all_of(shortMask.probabilities.begin() + 2720 * 8, shortMask.probabilities.end(),
                          [](float v) { return v == 0; }));
}

TEST(Nemotron3Diarizer, StreamingAShortRecording) {
  auto diarizer = testing::scriptedNemotron3();
  const auto audio = testing::harmonicTurns({{"a", 0.1, 0.9, 110}}, 1.0);
  diarizer.addAudio(audio);
  // One second is far less than a 27.2 s chunk, so nothing is ready until finish() closes the
  // stream and runs the partial chunk.
  EXPECT_TRUE(diarizer.process().empty());
  const auto results = diarizer.finish();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].frameCount, 101);
  EXPECT_EQ(results[0].probabilities.size(), 808u);
  EXPECT_EQ(diarizer.streamedFrameCount(), 101);
  EXPECT_EQ(results[0].probabilities, diarizer.diarize(audio).probabilities);
  // The tail is given out once; a second finish() has nothing left, even with a diarize() call in
  // between.
  EXPECT_TRUE(diarizer.finish().empty());
}

class Nemotron3DiarizerLog : public testing::LogCapture {};

TEST_F(Nemotron3DiarizerLog, AudioAfterFinishIsIgnoredWithOneWarning) {
  auto diarizer = testing::scriptedNemotron3(Nemotron3Config::low);
  const auto audio = testing::harmonicTurns({{"a", 0.1, 1.9, 110}}, 2.0);
  diarizer.addAudio(audio);
  diarizer.process();
  diarizer.finish();
  // This local hides the streamed() helper within the test.
  const auto streamed = diarizer.streamedFrameCount();
  diarizer.addAudio(audio);
  // Added twice on purpose: the warning must appear once per finished stream and not once per
  // call.
  diarizer.addAudio(audio);
  EXPECT_TRUE(diarizer.process().empty());
  EXPECT_TRUE(diarizer.finish().empty());
  EXPECT_EQ(diarizer.streamedFrameCount(), streamed);
  const auto messages = loggedMessages();
  const auto warnings =
      std::count(messages.begin(), messages.end(),
                 std::string("Audio added after finish() is ignored; call reset() to start a new stream"));
  EXPECT_EQ(warnings, 1);
  // reset() reopens the stream, after which the same audio yields results again.
  diarizer.reset();
  diarizer.addAudio(audio);
  diarizer.process();
  EXPECT_FALSE(diarizer.finish().empty());
}

TEST(Nemotron3Diarizer, Segments) {
  const std::vector<float> one{0.6f, 0.7f, 0.2f, 0.9f};
  // Arguments are the values, frame count, speaker count, threshold, frame length and shortest
  // duration. Frames 0 and 1 exceed 0.5 and give 0 to 0.02 s, which just meets the minimum; frame
  // 3 alone lasts 0.01 s and is dropped.
  EXPECT_EQ(Nemotron3Diarizer::segments(one, 4, 1, 0.5f, 0.01f, 0.02f),
            (std::vector<Nemotron3Segment>{{0, 0.0f, 0.02f}}));
  // With the minimum at 0.01 s the single frame stays, and a run still open at the last frame is
  // closed at the end of the list.
  EXPECT_EQ(Nemotron3Diarizer::segments(one, 4, 1, 0.5f, 0.01f, 0.01f),
            (std::vector<Nemotron3Segment>{{0, 0.0f, 0.02f}, {0, 0.03f, 0.04f}}));
  // Equal starts: the lower speaker first; then by start.
  const std::vector<float> two{0.1f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f};
  // Values go frame by frame, so speaker 1 is active in frames 0 to 2 and speaker 0 in frames 1 to
  // 3. Order by start puts speaker 1 first.
  EXPECT_EQ(Nemotron3Diarizer::segments(two, 4, 2, 0.5f, 0.01f, 0.0f),
            (std::vector<Nemotron3Segment>{{1, 0.0f, 0.03f}, {0, 0.01f, 0.04f}}));
  const std::vector<float> same{0.9f, 0.9f, 0.9f, 0.9f};
  EXPECT_EQ(Nemotron3Diarizer::segments(same, 2, 2, 0.5f, 0.01f, 0.0f),
            (std::vector<Nemotron3Segment>{{0, 0.0f, 0.02f}, {1, 0.0f, 0.02f}}));
  // A list shorter than its counts ends where its values do.
  EXPECT_EQ(Nemotron3Diarizer::segments(one, 10, 1, 0.5f, 0.01f, 0.0f).size(), 2u);
}

TEST(Nemotron3Scripted, EveryFrameTakesItsBandsArrivalSlot) {
  const auto& audio = turnAudio();
  // The sizes differ widely in how often the state is carried over: 3001 mel frames make 2 offline
  // chunks, 3 of fast128 and 42 of low.
  for (const auto* config : {&Nemotron3Config::offline, &Nemotron3Config::low, &Nemotron3Config::fast128}) {
    SCOPED_TRACE(config->modelFileName);
    auto diarizer = testing::scriptedNemotron3(*config);
    const auto result = diarizer.diarize(audio);
    ASSERT_EQ(result.frameCount, 3001);
    expectArrivalSlots(result.probabilities, result.frameCount);
    EXPECT_LE(toneDER(result.probabilities, result.frameCount), 0.03);
  }
}

TEST(Nemotron3Scripted, StreamingInPiecesGivesTheWholeRecordingsProbabilities) {
  const auto& audio = turnAudio();
  for (const auto* config : {&Nemotron3Config::low, &Nemotron3Config::ultra, &Nemotron3Config::offline}) {
    SCOPED_TRACE(config->modelFileName);
    auto diarizer = testing::scriptedNemotron3(*config);
    const auto whole = diarizer.diarize(audio);
    diarizer.reset();
    std::int64_t results = 0;
    // 320 samples are 20 ms, so chunk borders fall between many small calls. The comparison is
    // exact: how the audio is cut must not change a single value.
    const auto pieces = streamed(diarizer, audio, 320, &results);
    EXPECT_EQ(pieces, whole.probabilities);
    EXPECT_EQ(diarizer.streamedFrameCount(), whole.frameCount);
    // Guards against a vacuous pass in which finish() delivers everything as one chunk; even the
    // offline size yields two here.
    EXPECT_GT(results, 1);
  }
}

TEST(Nemotron3Scripted, SplitGraphsEqualFusedGraphsOfTheirSize) {
  const auto& audio = turnAudio();
  const std::pair<const char*, const Nemotron3Config*> cases[] = {{"fast32-split", &Nemotron3Config::fast32},
                                                                  {"c128-split", &Nemotron3Config::fast128}};
  for (const auto& [variant, fusedConfig] : cases) {
    SCOPED_TRACE(variant);
    const auto splitConfig = *Nemotron3Config::forVariant(variant);
    auto split = testing::scriptedNemotron3(splitConfig);
    auto fused = testing::scriptedNemotron3(*fusedConfig);
    const auto a = split.diarize(audio);
    const auto b = fused.diarize(audio);
    EXPECT_EQ(a.probabilities, b.probabilities);
    // Equal probabilities could hide a different cache or FIFO, which would matter only in later
    // chunks, so the final states are compared too.
    EXPECT_EQ(split.state(), fused.state());
    expectArrivalSlots(a.probabilities, a.frameCount);
    // Streamed alike.
    split.reset();
    EXPECT_EQ(streamed(split, audio, 16000), a.probabilities);
  }
}

TEST(Nemotron3Scripted, ProcessChunkRunsOneCallersChunk) {
  auto diarizer = testing::scriptedNemotron3(Nemotron3Config::low);
  const auto& audio = turnAudio();
  AudioMelSpectrogram mel(Nemotron3FeatureLoader::melConfiguration(0.97f));
  auto flat = mel.computeFlat(std::span(audio).first(16000), AudioMelSpectrogram::PaddingMode::center);
  // The loader cuts the features into chunks with their contexts, the form processChunk() expects
  // from a caller.
  Nemotron3FeatureLoader loader(Nemotron3Config::low, flat.features, flat.frameCount, flat.frameCount);
  const auto chunk = loader.next();
  ASSERT_TRUE(chunk);
  const auto result = diarizer.processChunk(chunk->features, chunk->length, chunk->leftContext, chunk->rightContext);
  // Only the 9 chunk frames are reported, 9 * 8 = 72 mel frames; the right context is input, not
  // output. The same 9 frames enter the FIFO.
  EXPECT_EQ(result.frameCount, 72);
  EXPECT_EQ(result.numSpeakers, 8);
  // Chunks a caller supplies do not advance the stream's frame count, although they do update the
  // state.
  EXPECT_EQ(diarizer.streamedFrameCount(), 0);
  EXPECT_EQ(diarizer.state().fifoLength, 9);
  // A chunk shorter than the chunk array is padded, not read past.
  const auto shortResult = diarizer.processChunk(std::span(chunk->features).first(13 * 128), 13, 0, 0);
  // 13 mel frames round up to 2 model frames, which come back as 2 * 8 = 16 frames.
  EXPECT_EQ(shortResult.frameCount, 16);
}

TEST(Nemotron3Scripted, HeldVoicesFifteenPercentApartAreTold) {
  for (const auto& c : testing::closePitchCases()) {
    SCOPED_TRACE(c.name);
    const auto turns = testing::pitchTurns(c);
    // A new diarizer for each case, so no speaker cache carries over from the case before.
    auto diarizer = testing::scriptedNemotron3();
    const auto result = diarizer.diarize(testing::harmonicTurns(turns, testing::pitchTurnsSeconds(turns)));
    EXPECT_LE(DiarizationDER::compute(testing::reference(turns),
                                      testing::nemotron3Hypothesis(result.probabilities, result.frameCount), 0.01, 0.25)
                  .der,
              0.05);
  }
}

TEST(Nemotron3Scripted, VoicesAgainstTheirTurnsAndTheOfflineDiarizer) {
  for (const std::string name : {"voices-two", "voices-three"}) {
    SCOPED_TRACE(name);
    const auto audio = testing::fixtureAudio(name);
    auto diarizer = testing::scriptedNemotron3();
    const auto result = diarizer.diarize(audio);
    const auto hypothesis = testing::nemotron3Hypothesis(result.probabilities, result.frameCount);
    // Scored twice: against the fixture's known turns, and against the segments the offline
    // diarizer finds in the same audio, which shows whether the two systems agree.
    EXPECT_LE(DiarizationDER::compute(testing::fixtureTurns(name), hypothesis, 0.01, 0.25).der, 0.12);
    EXPECT_LE(DiarizationDER::compute(testing::offlineSegments(audio), hypothesis, 0.01, 0.25).der, 0.10);
  }
  const auto tones = testing::fixtureAudio("tones");
  auto diarizer = testing::scriptedNemotron3();
  const auto result = diarizer.diarize(tones);
  // Pure tones get a much tighter bound than the voice recordings above.
  EXPECT_LE(DiarizationDER::compute(testing::fixtureTurns("tones"),
                                    testing::nemotron3Hypothesis(result.probabilities, result.frameCount), 0.01, 0.25)
                .der,
            0.03);
}

}  // namespace nemotron3_diarizer_tests
}  // namespace dezerezizi
