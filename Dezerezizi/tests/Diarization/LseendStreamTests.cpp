// The LS-EEND stream: the chunk queue and the normalised feature stream.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Dezerezizi/Diarization/LSEEND/LSEENDFeatureProvider.h"
#include "Dezerezizi/Diarization/LSEEND/StreamingChunkQueue.h"
#include "Dezerezizi/tests/Diarization/LseendTestSupport.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"

namespace dezerezizi {
namespace {

std::vector<float> iota(std::size_t n, float from = 1) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
  return v;
}

// ---- queue ----

TEST(LseendChunkQueue, ChunksOverlapByTheirContext) {
  // The queue starts with its left context as zeros, 2 frames of 2 floats, so 4 are available at
  // once. A padded chunk needs 8 + 6 = 14.
  StreamingChunkQueue q(4, 2, 1, 2);  // 4 frames a chunk, 2 + 1 context, 2 floats a frame
  EXPECT_EQ(q.contextFloats, 6);
  EXPECT_EQ(q.chunkFloats, 8);
  EXPECT_EQ(q.paddedChunkFloats, 14);
  EXPECT_EQ(q.available(), 4);
  EXPECT_FALSE(q.isEmpty());
  EXPECT_FALSE(q.hasChunk());
  EXPECT_FALSE(q.popChunk());
  EXPECT_GE(q.buffer.capacity(), 28u);

  q.append(iota(9));
  EXPECT_EQ(q.available(), 13);
  EXPECT_EQ(q.readyChunkCount(), 0);
  EXPECT_FALSE(q.popAllChunks());
  q.append(10.0f, 1);
  EXPECT_TRUE(q.hasChunk());
  EXPECT_EQ(q.readyChunkCount(), 1);
  const auto first = q.popChunk();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::vector<float>(first->begin(), first->end()),
            (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // A pop moves head by the 8 chunk floats, not by the 14 returned, so 5 to 10 stay available as
  // the next chunk's context.
  EXPECT_EQ(q.head, 8);
  // The next chunk starts the context before the end of this one.
  q.append(iota(16, 11));
  // 6 floats kept and 16 new ones make 22: the context once and two chunks of 8. popAllChunks
  // returns one run, so its size is 22 and not 2 * 14.
  EXPECT_EQ(q.readyChunkCount(), 2);
  const auto both = q.popAllChunks();
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 22u);
  EXPECT_EQ(both->front(), 5);
  EXPECT_EQ(both->back(), 26);
  EXPECT_EQ(q.available(), 6);
}

TEST(LseendChunkQueue, ConsumedFloatsGoOnlyWhenTheCapacityIsReached) {
  StreamingChunkQueue q(2, 1, 0, 1);
  const auto capacity = q.buffer.capacity();
  q.append(iota(2));
  ASSERT_TRUE(q.popChunk());
  EXPECT_EQ(q.head, 2);
  q.append(iota(capacity - 3, 3));  // fills the capacity exactly
  EXPECT_EQ(q.head, 2) << "consumed floats stay while the capacity suffices";
  EXPECT_EQ(q.buffer.size(), capacity);
  // One float more than fits. The queue drops the 2 consumed floats before head and sets head to
  // 0, so an index into the buffer may not hold after an append.
  q.append(99.0f, 1);
  EXPECT_EQ(q.head, 0);
  EXPECT_EQ(q.buffer.front(), 2) << "the last context float is kept";
  EXPECT_EQ(q.buffer.back(), 99);
  q.reset();
  EXPECT_EQ(q.head, 0);
  EXPECT_EQ(q.buffer, std::vector<float>{0});
}

// ---- feature stream ----

std::vector<float> speechLike(std::size_t n, std::uint64_t seed = 3) {
  return testing::harmonicTurns({{"a", 0.1, 0.9, 110}, {"b", 1.3, 2.6, 320}}, static_cast<double>(n) / 16000, seed);
}

// Every mel frame the stream has cut so far (after the left-context zeros).
std::vector<float> melFrames(const LSEENDFeatureProvider& provider) {
  // Reads from the front of the buffer, not from head. That is sure to give the full run of frames
  // only while nothing has been popped from the mel queue, so call it before nextInput. The result
  // is flat, 128 floats a frame.
  const auto q = provider.melQueue();
  return {q.buffer.begin() + q.leftContextFloats, q.buffer.end()};
}

TEST(LseendFeatureStream, AudioChunkGeometry) {
  LSEENDFeatureProvider provider(testing::lseendMetadata());
  auto audio = provider.audioQueue();
  EXPECT_EQ(audio.available(), 256) << "N / 2 zeros";
  EXPECT_EQ(audio.chunkFloats, 16000);
  // The last of 100 windows starts at 99 * 160 = 15840 and is 512 samples long, so it ends at
  // 16352, 352 past the chunk.
  EXPECT_EQ(audio.contextFloats, 256 + 96);
  // One chunk beyond the zeros: chunk + N / 2 - hop samples.
  provider.addAudio(std::vector<float>(16000 + 256 - 160 - 1, 0.1f), std::nullopt, true);
  EXPECT_TRUE(melFrames(provider).empty());
  // 256 zeros and 16096 samples fill the 16352 of a padded chunk. With 16095 nothing was cut; this
  // sample releases 100 frames at once.
  provider.addAudio(std::vector<float>(1, 0.1f), std::nullopt, true);
  EXPECT_EQ(melFrames(provider).size(), 100u * 128);
  EXPECT_EQ(provider.cmnCount(), 100);
  EXPECT_EQ(provider.flushSampleCount(), 160 * (12 + 2 * 10) + 256);
}

TEST(LseendFeatureStream, TheFirstFrameAndConstantInputNormaliseToZero) {
  LSEENDFeatureProvider provider(testing::lseendMetadata());
  provider.addAudio(speechLike(40000), std::nullopt, true);
  const auto frames = melFrames(provider);
  ASSERT_GE(frames.size(), 128u);
  for (int b = 0; b < 128; ++b) EXPECT_EQ(frames[static_cast<std::size_t>(b)], 0.0f);
  // The reset must clear the mean and its count, or the speech before would keep silent frames
  // from coming out as 0.
  provider.reset();
  provider.addAudio(std::vector<float>(40000, 0.0f), std::nullopt, true);
  for (float v : melFrames(provider)) EXPECT_EQ(v, 0.0f);
}

TEST(LseendFeatureStream, PiecesOfAnySizeGiveTheSameFrames) {
  const auto audio = speechLike(3 * 16000 + 777);
  std::vector<float> reference;
  // One second, half a hop and a single sample. Frames are cut from whole chunks of the audio
  // queue, so call sizes don't move the chunk edges and the floats must match without a tolerance.
  for (const std::size_t piece : {std::size_t{16000}, std::size_t{80}, std::size_t{1}}) {
    SCOPED_TRACE(piece);
    LSEENDFeatureProvider provider(testing::lseendMetadata());
    for (std::size_t at = 0; at < audio.size(); at += piece)
      provider.addAudio(std::span<const float>(audio).subspan(at, std::min(piece, audio.size() - at)), std::nullopt,
                        true);
    const auto frames = melFrames(provider);
    if (reference.empty()) {
      reference = frames;
      EXPECT_EQ(reference.size(), 300u * 128);
    } else {
      EXPECT_EQ(frames, reference);
    }
  }
}

TEST(LseendFeatureStream, BeforeNormalisationTheFramesAreAWholeRecordingMel) {
  const auto audio = speechLike(2 * 16000 + 500);
  LSEENDFeatureProvider provider(testing::lseendMetadata());
  provider.addAudio(audio, std::nullopt, true);
  const auto frames = melFrames(provider);
  const std::size_t count = frames.size() / 128;
  ASSERT_EQ(count, 200u);
  AudioMelSpectrogram::Configuration c;
  c.sampleRate = 16000;
  c.nMels = 128;
  c.nFFT = 512;
  c.hopLength = 160;
  c.winLength = 400;
  c.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped;
  c.windowPeriodic = true;
  c.preemph = 0;
  c.logFloor = 1e-10f;
  AudioMelSpectrogram mel(c);
  const auto whole = mel.computeFlat(audio, AudioMelSpectrogram::PaddingMode::center);
  std::vector<float> mean(128, 0.0f);
  for (std::size_t f = 0; f < count; ++f) {
    // Repeats the stream's cumulative mean: frame f has the weight 1 / (f + 1), and the mean is
    // updated before it is subtracted. Values of 2 and then 4 give means of 2 and 3, and outputs
    // of 0 and 1.
    const float a = 1.0f / static_cast<float>(f + 1);
    for (std::size_t b = 0; b < 128; ++b) {
      const float x = whole.features[f * 128 + b] * LSEENDFeatureProvider::log10Scale;
      mean[b] += a * (x - mean[b]);
      ASSERT_NEAR(frames[f * 128 + b], x - mean[b], 1e-4f) << f << " " << b;
    }
  }
}

TEST(LseendFeatureStream, MasksAndWarmups) {
  struct Case {
    std::int64_t convDelay;
    std::vector<std::int64_t> zeros;  // leading mask zeros of chunks 1, 2, 3
  };
  // The delay is spread over chunks of 10 frames. With a convDelay of 12 the first chunk is masked
  // whole, and the second has 12 - 10 = 2 zeros left.
  for (const auto& c : std::vector<Case>{{2, {2, 0, 0}}, {12, {10, 2, 0}}, {0, {0, 0, 0}}}) {
    SCOPED_TRACE(c.convDelay);
    LSEENDFeatureProvider provider(testing::lseendMetadata(c.convDelay));
    // 72000 samples fill four audio chunks and give 400 mel frames. Once drained they make three
    // model chunks of 100, since the fourth still waits for its right context.
    provider.addAudio(std::vector<float>(9 * 8000, 0.01f), std::nullopt, false);
    EXPECT_EQ(provider.readyChunkCount(), 0) << "undrained audio counts nothing";
    provider.addAudio({}, std::nullopt, true);
    EXPECT_EQ(provider.readyChunkCount(), 3);
    for (std::size_t k = 0; k < 3; ++k) {
      const auto input = provider.nextInput();
      ASSERT_TRUE(input);
      EXPECT_EQ(input->warmupFrames(), c.zeros[k]);
      for (std::int64_t i = 0; i < 10; ++i) EXPECT_EQ(input->decoderMask()[i], i < c.zeros[k] ? 0 : 1) << k << " " << i;
    }
    EXPECT_FALSE(provider.nextInput());
  }
}

// The flush ends on a whole audio chunk and goes on until the model chunk
// that emits the last frame holding audio is ready (frame f comes out of
// chunk (f + convDelay) / 10, which needs 3 mel frames of right context).
TEST(LseendFeatureStream, FlushPushesTheLastFrameThrough) {
  const LSEENDMetadata m = testing::lseendMetadata();
  // The lengths lie on both sides of a chunk edge: 12800 samples end in frame 7, and (7 + 2) / 10
  // + 1 is 1 chunk; 14400 end in frame 8, and (8 + 2) / 10 + 1 is 2.
  for (const std::int64_t audio : {std::int64_t{1}, std::int64_t{5000}, std::int64_t{10720}, std::int64_t{12800},
                                   std::int64_t{14400}, std::int64_t{30000}, std::int64_t{47999}}) {
    SCOPED_TRACE(audio);
    LSEENDFeatureProvider provider(m);
    provider.addAudio(std::vector<float>(static_cast<std::size_t>(audio), 0.1f), std::nullopt, false);
    const auto before = provider.audioQueue().available();
    provider.flush(true);
    const auto q = provider.audioQueue();
    // Draining takes 160 samples out of the queue for each mel frame. They are added back here to
    // get the silence that flush appended.
    const std::int64_t added = q.available() - before + (provider.cmnCount() * 160);
    EXPECT_GE(added, provider.flushSampleCount());
    EXPECT_EQ((provider.samplesAppended() + 256 - q.contextFloats) % q.chunkFloats, 0);
    const std::int64_t lastFrame = (audio + 1599) / 1600 - 1;
    const std::int64_t chunksNeeded = (lastFrame + m.convDelay) / m.chunkSize + 1;
    EXPECT_GE(provider.readyChunkCount(), chunksNeeded);
    EXPECT_LE(provider.readyChunkCount(), chunksNeeded + 1) << "no more silence than that";
  }
  // Nothing to push through: only the fixed silence and the rounding.
  LSEENDFeatureProvider empty(m);
  empty.flush(true);
  // The fixed 5376 samples don't fill a chunk, so the flush rounds up to the first whole one:
  // 16352 - 256 = 16096.
  EXPECT_EQ(empty.samplesAppended(), 16000 + 96);
}

TEST(LseendFeatureStream, SnapshotAndRestore) {
  const auto model = testing::scriptedLseend();
  LSEENDFeatureProvider provider(model->metadata());
  const auto audio = speechLike(3 * 16000);
  provider.addAudio(std::span(audio).first(20000), std::nullopt, true);
  while (const auto input = provider.nextInput()) (void)model->predict(*input);
  // The snapshot needs arrays of its own. The model calls below change the provider's state, and
  // restore could not bring the old scale back if both shared them.
  const LSEENDSessionSnapshot snapshot = provider.snapshot();
  const auto mel = provider.melQueue();
  const auto audioQueue = provider.audioQueue();
  const auto mean = provider.cmnMean();
  const double scale = provider.input()->state().encRetScale[0];

  provider.addAudio(std::span(audio).subspan(20000), std::nullopt, true);
  while (const auto input = provider.nextInput()) (void)model->predict(*input);
  ASSERT_NE(provider.input()->state().encRetScale[0], scale);

  provider.restore(snapshot, false);
  EXPECT_EQ(provider.melQueue(), mel);
  EXPECT_EQ(provider.audioQueue(), audioQueue);
  EXPECT_EQ(provider.cmnMean(), mean);
  EXPECT_EQ(provider.input()->state().encRetScale[0], scale);
  // restore takes over the snapshot's arrays without copying them. From then on model calls write
  // through the snapshot, so a second restore from it would not go back to the same state.
  EXPECT_TRUE(provider.input()->state().decRetKv.isSameArray(snapshot.state.decRetKv)) << "the snapshot is live";
  provider.addAudio(std::span(audio).subspan(20000), std::nullopt, true);
  while (const auto input = provider.nextInput()) (void)model->predict(*input);
  EXPECT_NE(snapshot.state.encRetScale[0], scale) << "later calls change the adopted arrays";

  // Keeping the model state restores only the stream.
  const LSEENDSessionSnapshot again = provider.snapshot();
  // Read before the reset and required to be non-zero, so that the 0 after restore shows the model
  // state was left as the reset made it.
  const double now = provider.input()->state().encRetScale[0];
  provider.reset();
  provider.restore(again, true);
  EXPECT_EQ(provider.input()->state().encRetScale[0], 0);
  EXPECT_NE(now, 0);
  EXPECT_EQ(provider.cmnCount(), again.cmnCount);
}

TEST(LseendFeatureStream, ResamplesOtherRates) {
  LSEENDFeatureProvider provider(testing::lseendMetadata());
  // 8000 samples at 8 kHz become 16000 at the model's 16 kHz, but the last of them come out only
  // when finishConversion ends the resampling.
  provider.addAudio(std::vector<float>(8000, 0.1f), 8000.0, false);
  EXPECT_LT(provider.audioQueue().available() - 256, 16000) << "the resampler holds its tail";
  provider.finishConversion();
  EXPECT_EQ(provider.audioQueue().available() - 256, 16000);
  provider.reset();
  provider.addAudio(std::vector<float>(300, 0.1f), 16000.0, false);
  EXPECT_EQ(provider.audioQueue().available(), 556);
  provider.addAudio({}, 8000.0, false);
  EXPECT_EQ(provider.audioQueue().available(), 556);
}

}  // namespace
}  // namespace dezerezizi
