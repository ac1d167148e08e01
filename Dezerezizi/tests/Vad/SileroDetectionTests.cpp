// The converted Silero network as the detector runs it: equal to the
// original file stepped 512 samples at a time, speech told from silence and
// noise, and speech edges found where sox put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/AudioStream.h"
#include "Dezerezizi/tests/Vad/VadTestSupport.h"
#include "Dezerezizi/tests/support/PieceSweep.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using platform::ml::Model;

namespace {

// Both networks are loaded once for the whole suite and shared through a static pointer; a test
// makes its own VadManager over the converted one, so detector settings do not pass from test to
// test.
class SileroDetection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new Shared();
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  struct Shared {
    // Must stay the first member: members are initialised in order, and the original model is made
    // from this folder's path. Destruction runs the other way, so the folder outlives both models.
    platform::PrivateTempFolder temp = platform::PrivateTempFolder::create("silero-original-");
    Model converted = Model::load(convertedSilero());
    Model original = originalSilero(temp.path());
  };
  static Shared* shared_;

  VadManager manager(float threshold = 0.85f) {
    VadConfig config;
    config.defaultThreshold = threshold;
    return VadManager(config, shared_->converted);
  }

  // The speech is made at the first call and kept for the rest of the run. The reference stays
  // valid, so begin() and end() taken from two calls with the same index belong to one vector. Any
  // index but 0 or 1 throws from at().
  static const std::vector<float>& sentence(int which) {
    static const std::vector<std::vector<float>> sentences = {
        trimmedSpeech("The quick brown fox jumps over the lazy dog near the river bank."),
        trimmedSpeech("Please remember to bring your notebook and a pencil to the meeting tomorrow."),
    };
    return sentences.at(static_cast<std::size_t>(which));
  }
};

SileroDetection::Shared* SileroDetection::shared_ = nullptr;

TEST_F(SileroDetection, OneCallIsEightStepsOfTheOriginalNetwork) {
  // A fixed seed, so a failing trial comes back with the same numbers on the next run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> audio(-0.5f, 0.5f), state(-1.0f, 1.0f);
  for (int trial = 0; trial < 3; ++trial) {
    // 4160 samples are 64 of context followed by one chunk of 4096; runModel takes the two parts
    // as separate spans.
    std::vector<float> input(4160), hidden(128), cell(128);
    for (float& s : input) s = audio(random);
    for (float& s : hidden) s = state(random);
    for (float& s : cell) s = state(random);

    VadManager vad = manager();
    const auto output = vad.runModel(std::span(input).subspan(64), hidden, cell, std::span(input).first(64),
                                     shared_->converted);

    // The original network takes one state of 256 values, hidden first and cell after it, so the
    // cell values are read back below from index 128 on.
    std::vector<float> direct(hidden);
    direct.insert(direct.end(), cell.begin(), cell.end());
    double sum = 0;
    for (int k = 0; k < 8; ++k) {
      // The buffer opens with the context, so step k starts 64 samples before its own 512 new
      // ones. Step 0 starts at 0 with new samples from 64; step 7 starts at 3584 and its new
      // samples end at 4160, the end of the buffer.
      const DirectStep step = directStep(shared_->original, input.data() + 512 * k, direct);
      sum += step.probability;
      // Each step goes on from the state the last one left; only the final state is compared with
      // the converted network's.
      direct = step.state;
    }
    // One call of the converted network gives a single probability, the mean of the eight steps.
    EXPECT_NEAR(output.probability, sum / 8, 1e-5);
    for (int i = 0; i < 128; ++i) {
      EXPECT_NEAR(output.hiddenState[static_cast<std::size_t>(i)], direct[static_cast<std::size_t>(i)], 1e-5);
      EXPECT_NEAR(output.cellState[static_cast<std::size_t>(i)], direct[static_cast<std::size_t>(128 + i)], 1e-5);
    }
  }
}

TEST_F(SileroDetection, WholeAudioEqualsTheNetworksOwnStream) {
  // About 20 s of speech in whole chunks.
  std::vector<float> audio;
  while (audio.size() < 20 * 16000) {
    append(audio, sentence(0));
    append(audio, silence(4096 * 3));
    append(audio, sentence(1));
  }
  // The loop may run past 20 s. 320000 samples hold 78 whole chunks, so 319488 are kept and no
  // chunk needs padding, which would make the two streams differ in their input.
  audio.resize(20 * 16000 / 4096 * 4096);
  VadManager vad = manager();
  const auto results = vad.processAllChunks(audio);
  const auto direct = directChunkProbabilities(shared_->original, audio);
  // Stops here on a different count, since the loop indexes both lists.
  ASSERT_EQ(results.size(), direct.size());
  for (std::size_t i = 0; i < direct.size(); ++i) EXPECT_NEAR(results[i].probability, direct[i], 1e-5) << "chunk " << i;
}

// Known stretches of speech in a fixture, in samples.
struct Stretch {
  std::int64_t start;
  // One past the last sample of speech.
  std::int64_t end;
};

struct Fixture {
  std::vector<float> audio;
  std::vector<Stretch> speech;

  void add(const std::vector<float>& samples, bool isSpeech) {
    // Taken before the append, so it is the index of the first new sample.
    const auto start = static_cast<std::int64_t>(audio.size());
    append(audio, samples);
    if (isSpeech) speech.push_back({start, static_cast<std::int64_t>(audio.size())});
  }
  // Chunks wholly inside speech, and chunks at least one chunk away from
  // any speech.
  bool inSpeech(std::int64_t chunk) const {
    // For speech starting at 24576, chunk 6 begins exactly there and may count as inside, while
    // chunk 5 ends there and does not.
    const std::int64_t a = chunk * 4096, b = a + 4096;
    return std::any_of(speech.begin(), speech.end(), [&](const Stretch& s) { return a >= s.start && b <= s.end; });
  }
  // For speech starting at 24576, chunk 4 ends at 20480, a full chunk before it, and is far; chunk
  // 5 is neither far nor inside. Such chunks between the two groups are not judged at all, because
  // speech may fill only part of them or lie right beside them.
  bool farFromSpeech(std::int64_t chunk) const {
    const std::int64_t a = chunk * 4096, b = a + 4096;
    return std::none_of(speech.begin(), speech.end(),
                        [&](const Stretch& s) { return b > s.start - 4096 && a < s.end + 4096; });
  }
};

// Sorts its own copy. With an even count it takes the upper of the two middle values, so 1, 2, 3,
// 4 gives 3; an empty list gives 0.
float median(std::vector<float> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0f : values[values.size() / 2];
}

std::vector<float> onFloor(std::vector<float> samples, const std::vector<float>& floor) {
  // The floor is repeated from its start when it is shorter than the samples. It must not be
  // empty, as the remainder is taken by its size.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += floor[i % floor.size()];
  return samples;
}

// Chunks far from speech are each held below 0.15, but speech is judged by its median, so a few
// weak chunks within a sentence do not fail the test.
void expectDetection(const Fixture& fixture, const std::vector<VadResult>& results) {
  std::vector<float> speech;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto chunk = static_cast<std::int64_t>(i);
    if (fixture.inSpeech(chunk)) speech.push_back(results[i].probability);
    if (fixture.farFromSpeech(chunk)) {
      EXPECT_LT(results[i].probability, 0.15f) << "chunk " << i;
    }
  }
  ASSERT_FALSE(speech.empty());
  EXPECT_GE(median(speech), 0.85f);
}

TEST_F(SileroDetection, SpeechIsLikelyAndSilenceOrNoiseAwayFromItIsNot) {
  Fixture fixture;
  fixture.add(silence(4096 * 6), false);
  fixture.add(sentence(0), true);
  fixture.add(silence(4096 * 6), false);
  // Ten chunks written as seconds: 40960 / 16000 is 2.56 s.
  fixture.add(noise("whitenoise", 4096 * 10 / 16000.0, -35), false);
  fixture.add(sentence(1), true);
  fixture.add(noise("pinknoise", 4096 * 10 / 16000.0, -35), false);
  fixture.add(silence(4096 * 4), false);
  VadManager vad = manager();
  expectDetection(fixture, vad.processAllChunks(fixture.audio));
}

TEST_F(SileroDetection, SpeechOverANoiseFloorIsStillFound) {
  Fixture fixture;
  fixture.add(silence(4096 * 6), false);
  fixture.add(sentence(1), true);
  fixture.add(silence(4096 * 8), false);
  fixture.add(sentence(0), true);
  fixture.add(silence(4096 * 6), false);
  // Added after the layout is complete. The length does not change, so the recorded stretches
  // still point at the speech, and the chunks far from speech now hold noise instead of zeros.
  fixture.audio = onFloor(fixture.audio, noise("whitenoise", 7.0, -45));
  VadManager vad = manager();
  expectDetection(fixture, vad.processAllChunks(fixture.audio));
}

TEST_F(SileroDetection, NoiseAloneGivesNoSegmentAndNoEvent) {
  for (const std::string kind : {"whitenoise", "pinknoise"}) {
    SCOPED_TRACE(kind);
    const std::vector<float> audio = noise(kind, 10.0, -35);
    // Guards against an empty recording, which would pass every check below without testing
    // anything; ten seconds should be 160000 samples.
    ASSERT_GT(audio.size(), 100000u);
    VadManager vad = manager();
    const auto config = VadSegmentationConfig::detectorDefaults();
    EXPECT_TRUE(vad.segmentSpeech(audio, config).empty());
    VadStreamState state = VadManager::makeStreamState();
    for (std::size_t start = 0; start < audio.size(); start += 4096) {
      // The last piece may be shorter than a chunk, hence the minimum.
      const auto chunk = std::span(audio).subspan(start, std::min<std::size_t>(4096, audio.size() - start));
      const auto result = vad.processStreamingChunk(chunk, state, config);
      EXPECT_FALSE(result.event) << "at " << start;
      // The state comes back by value and has to be handed to the next call; otherwise each chunk
      // would be judged as the first of a stream.
      state = result.state;
    }
  }
}

// A live detector at a device's rate: platform buffers of any size through
// the audio stream's live resampler, cut into the detector's chunks, give
// the probabilities and events of the whole recording converted at once.
TEST_F(SileroDetection, LiveChunksAtADeviceRateEqualTheWholeConversion) {
  // 6000 is not a multiple of 4096, so the sentence starts inside a chunk.
  std::vector<float> speech(6000, 0.0f);
  speech.insert(speech.end(), sentence(0).begin(), sentence(0).end());
  speech.resize(speech.size() + 6000, 0.0f);
  const auto config = VadSegmentationConfig::detectorDefaults();
  for (const double rate : sweepRates()) {
    // The 16 kHz sentence is first brought to the device's rate; the line after converts it back
    // in one go, which gives the reference for the live runs.
    const auto audio = AudioConverter(rate, AudioConverter::ResamplerQuality::balanced).resample(speech, 16000);
    const auto whole = AudioConverter().resampleBuffer(AudioPCMBuffer::fromChannels(rate, {audio}));
    VadManager vad = manager();
    std::vector<float> expected;
    std::int64_t expectedEvents = 0;
    VadStreamState state = VadManager::makeStreamState();
    // Only whole chunks are taken. The lists of probabilities are compared complete, so the live
    // run must deliver exactly as many.
    for (std::size_t start = 0; start + 4096 <= whole.size(); start += 4096) {
      const auto result = vad.processStreamingChunk(std::span(whole).subspan(start, 4096), state, config);
      expected.push_back(result.probability);
      expectedEvents += result.event ? 1 : 0;
      state = result.state;
    }
    // Without an event here, the comparison of event counts could hold as zero against zero.
    ASSERT_GE(expectedEvents, 1) << "the sentence starts";
    for (const auto& cut : pieceCuts()) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, pieces of " + cut.name);
      // The chunk length is given in seconds: 4096 / 16000 is 0.256 s.
      AudioStream stream(16000, 4096.0 / 16000, std::nullopt, 1.0);
      std::vector<float> got;
      std::int64_t events = 0;
      VadStreamState live = VadManager::makeStreamState();
      stream.bind([&](std::vector<float> chunk, double) {
        const auto result = vad.processStreamingChunk(chunk, live, config);
        got.push_back(result.probability);
        events += result.event ? 1 : 0;
        // The live state moves on inside the callback, so the result depends on chunks arriving in
        // order.
        live = result.state;
      });
      forEachPiece(audio, cut, [&](std::span<const float> piece) {
        stream.write(AudioPCMBuffer::fromChannels(rate, {std::vector<float>(piece.begin(), piece.end())}));
      });
      // Needed before the comparison, so that the end of the recording is not left waiting in the
      // stream.
      stream.flush();
      // Exact equality, without a tolerance: the size of the pieces must not change a single bit.
      EXPECT_EQ(got, expected);
      EXPECT_EQ(events, expectedEvents);
    }
  }
}

struct Edges {
  std::vector<VadSegment> segments;
  std::vector<VadStreamEvent> events;
};

// Runs the same audio and settings through whole-buffer segmentation and through streaming, so
// that expectEdges can hold both to the same edges.
Edges edgesOf(VadManager& vad, const std::vector<float>& audio, double padding) {
  VadSegmentationConfig config = VadSegmentationConfig::detectorDefaults();
  config.speechPadding = padding;
  Edges edges{vad.segmentSpeech(audio, config), {}};
  VadStreamState state = VadManager::makeStreamState();
  for (std::size_t start = 0; start < audio.size(); start += 4096) {
    const auto chunk = std::span(audio).subspan(start, std::min<std::size_t>(4096, audio.size() - start));
    const auto result = vad.processStreamingChunk(chunk, state, config, true, 3);
    if (result.event) edges.events.push_back(*result.event);
    state = result.state;
  }
  return edges;
}

void expectEdges(const Edges& edges, const std::vector<Stretch>& speech, std::int64_t tolerance) {
  ASSERT_EQ(edges.segments.size(), speech.size());
  // Events have to alternate: stretch i has its start at 2i and its end at 2i + 1. The audio must
  // therefore go on with silence after the last stretch, long enough for its end to be reported.
  ASSERT_EQ(edges.events.size(), 2 * speech.size());
  for (std::size_t i = 0; i < speech.size(); ++i) {
    EXPECT_NEAR(edges.segments[i].startSample(), speech[i].start, tolerance) << "segment " << i;
    EXPECT_NEAR(edges.segments[i].endSample(), speech[i].end, tolerance) << "segment " << i;
    const auto& start = edges.events[2 * i];
    const auto& end = edges.events[2 * i + 1];
    EXPECT_TRUE(start.isStart());
    EXPECT_TRUE(end.isEnd());
    EXPECT_NEAR(start.sampleIndex, speech[i].start, tolerance) << "stretch " << i;
    EXPECT_NEAR(end.sampleIndex, speech[i].end, tolerance) << "stretch " << i;
  }
}

TEST_F(SileroDetection, EdgesOnTheChunkGridAreFoundWithinATenthOfASecond) {
  Fixture fixture;
  // Eight whole chunks put the start of the first sentence at sample 32768, on a chunk boundary.
  fixture.add(silence(4096 * 8), false);
  fixture.add(sentence(0), true);
  fixture.add(silence(4096 * 12), false);
  fixture.add(sentence(1), true);
  fixture.add(silence(4096 * 8), false);
  VadManager vad = manager(0.5f);
  const Edges bare = edgesOf(vad, fixture.audio, 0);
  // 1600 samples are a tenth of a second at 16 kHz.
  expectEdges(bare, fixture.speech, 1600);

  // The default padding moves every edge out by exactly 1600 samples.
  const Edges padded = edgesOf(vad, fixture.audio, 0.1);
  ASSERT_EQ(padded.segments.size(), bare.segments.size());
  ASSERT_EQ(padded.events.size(), bare.events.size());
  // The shift is exact only while the padding has room. The pause of 49152 samples is far wider
  // than the 3200 that two paddings take; in a narrower one they would have to share the gap.
  for (std::size_t i = 0; i < bare.segments.size(); ++i) {
    EXPECT_EQ(padded.segments[i].startSample(), bare.segments[i].startSample() - 1600);
    EXPECT_EQ(padded.segments[i].endSample(), bare.segments[i].endSample() + 1600);
  }
  for (std::size_t i = 0; i < bare.events.size(); ++i) {
    EXPECT_EQ(padded.events[i].kind, bare.events[i].kind);
    const std::int64_t out = bare.events[i].isStart() ? -1600 : 1600;
    EXPECT_EQ(padded.events[i].sampleIndex, bare.events[i].sampleIndex + out);
  }
}

TEST_F(SileroDetection, EdgesOffTheGridLandWithinAChunkAndATenth) {
  Fixture fixture;
  // 33000 samples are eight chunks and 232 samples, so speech begins a little after a chunk
  // boundary.
  fixture.add(silence(32000 + 1000), false);
  fixture.add(sentence(1), true);
  fixture.add(silence(4096 * 12 + 2500), false);
  fixture.add(sentence(0), true);
  fixture.add(silence(4096 * 8 + 700), false);
  VadManager vad = manager(0.5f);
  // 5696 is one chunk of 4096 plus the tenth of a second, 1600.
  expectEdges(edgesOf(vad, fixture.audio, 0), fixture.speech, 5696);
}

}  // namespace
