/*
 * Drives a stream that buffers incoming samples and hands out chunks of fixed length at a fixed
 * step, each with the time of its first sample. Chunks leave either through a bound callback
 * during write, or by pulling them with nextChunk or readChunk when none is bound. The tests cover
 * start-up, large writes, timestamps, failing callbacks, threads and live conversion of platform
 * buffers. Input is often a ramp whose values are sample positions, so a chunk's content shows
 * which stretch it came from. Sizes follow from seconds times rate, for example 0.5 s at 16 kHz is
 * 8000 samples.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <list>
#include <numeric>
#include <thread>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/AudioStream.h"
#include "Dezerezizi/tests/support/PieceSweep.h"

using dezerezizi::AudioStream;
using dezerezizi::AudioStreamError;
using Chunking = dezerezizi::AudioStreamChunkingStrategy;
using Startup = dezerezizi::AudioStreamStartupStrategy;

namespace {
// Samples that carry their own index, so chunks show where they came from.
std::vector<float> ramp(std::size_t count, float first = 0) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), first);
  return values;
}

struct Recorder {
  std::vector<AudioStream::Chunk> chunks;
  // The callback keeps a pointer to this recorder, so the recorder must stay where it is for as
  // long as the stream may still call it.
  void attach(AudioStream& stream) {
    stream.bind([this](std::vector<float> samples, double start) { chunks.push_back({std::move(samples), start}); });
  }
};

// Without a buffer duration the capacity is one chunk plus one step, 16000 + 8000 = 24000 samples.
// The default start time of 10 s shows whether chunk times are counted from it.
std::unique_ptr<AudioStream> oneSecondHalfStep(Startup startup, Chunking chunking = Chunking::useFixedSkip,
                                               double start = 10.0) {
  return std::make_unique<AudioStream>(16000, 1.0, 0.5, std::nullopt, start, chunking, startup);
}
}  // namespace

TEST(AudioStream, WaitForFullChunkThenEveryStep) {
  auto stream = oneSecondHalfStep(Startup::waitForFullChunk);
  EXPECT_EQ(stream->capacity(), 24000);
  EXPECT_EQ(stream->chunkSize(), 16000);
  EXPECT_EQ(stream->skipSize(), 8000);
  EXPECT_EQ(stream->overlapSize(), 8000);
  EXPECT_DOUBLE_EQ(stream->overlapDuration(), 0.5);
  Recorder recorder;
  recorder.attach(*stream);
  // One sample short of a chunk delivers nothing; the next single sample completes positions 0 to
  // 15999. After that 8000 more are enough, because the second half of the first chunk is used
  // again.
  stream->write(ramp(15999));
  EXPECT_TRUE(recorder.chunks.empty());
  stream->write(ramp(1, 15999));
  stream->write(ramp(8000, 16000));
  ASSERT_EQ(recorder.chunks.size(), 2u);
  EXPECT_EQ(recorder.chunks[0].samples, ramp(16000));
  EXPECT_DOUBLE_EQ(recorder.chunks[0].startTime, 10.0);
  EXPECT_EQ(recorder.chunks[1].samples, ramp(16000, 8000));
  EXPECT_DOUBLE_EQ(recorder.chunks[1].startTime, 10.5);
  EXPECT_FALSE(stream->hasNewChunk());
}

TEST(AudioStream, StartSilentBeginsWithAnOverlapOfSilence) {
  auto stream = oneSecondHalfStep(Startup::startSilent);
  Recorder recorder;
  recorder.attach(*stream);
  stream->write(ramp(8000, 1));
  ASSERT_EQ(recorder.chunks.size(), 1u);
  // The stream acts as if 8000 zeros had come before the first sample, so half a chunk of input
  // completes the first one. Its time is therefore 10.0 - 0.5 = 9.5.
  std::vector<float> expected(8000, 0.0f);
  const auto first = ramp(8000, 1);
  expected.insert(expected.end(), first.begin(), first.end());
  EXPECT_EQ(recorder.chunks[0].samples, expected);
  EXPECT_DOUBLE_EQ(recorder.chunks[0].startTime, 9.5);
  stream->write(ramp(8000, 8001));
  ASSERT_EQ(recorder.chunks.size(), 2u);
  EXPECT_EQ(recorder.chunks[1].samples, ramp(16000, 1));
  EXPECT_DOUBLE_EQ(recorder.chunks[1].startTime, 10.0);
}

TEST(AudioStream, RampUpGrowsChunksUntilFull) {
  auto stream = oneSecondHalfStep(Startup::rampUpChunkSize);
  Recorder recorder;
  recorder.attach(*stream);
  // The first write gives a half-length chunk and the second a full one. Both begin at sample 0
  // and so share the time 10.0; only from the third on does the start move by 0.5 s.
  for (int i = 0; i < 4; ++i) stream->write(ramp(8000, 8000.0f * i));
  ASSERT_EQ(recorder.chunks.size(), 4u);
  EXPECT_EQ(recorder.chunks[0].samples, ramp(8000));
  EXPECT_DOUBLE_EQ(recorder.chunks[0].startTime, 10.0);
  EXPECT_EQ(recorder.chunks[1].samples, ramp(16000));
  EXPECT_DOUBLE_EQ(recorder.chunks[1].startTime, 10.0);
  EXPECT_EQ(recorder.chunks[2].samples, ramp(16000, 8000));
  EXPECT_DOUBLE_EQ(recorder.chunks[2].startTime, 10.5);
  EXPECT_EQ(recorder.chunks[3].samples, ramp(16000, 16000));
  EXPECT_DOUBLE_EQ(recorder.chunks[3].startTime, 11.0);
}

TEST(AudioStream, WithoutStepChunksFollowEachOther) {
  // A missing step equals the chunk length, so there is no overlap and the buffer holds two chunks
  // of 4000.
  AudioStream stream(8000, 0.5, std::nullopt, std::nullopt, 0);
  EXPECT_EQ(stream.skipSize(), 4000);
  EXPECT_EQ(stream.overlapSize(), 0);
  EXPECT_EQ(stream.capacity(), 8000);
  Recorder recorder;
  recorder.attach(stream);
  stream.write(ramp(8000));
  ASSERT_EQ(recorder.chunks.size(), 2u);
  EXPECT_EQ(recorder.chunks[0].samples, ramp(4000));
  EXPECT_EQ(recorder.chunks[1].samples, ramp(4000, 4000));
  EXPECT_DOUBLE_EQ(recorder.chunks[1].startTime, 0.5);
  // Without a callback the next chunk waits in the buffer to be pulled.
  stream.unbind();
  stream.write(ramp(4000, 8000));
  // readChunk builds the requested container and passes it on with its time, and its result is
  // wrapped in an optional. The chunk begins at sample 8000, which is 1.0 s at 8 kHz.
  auto pulled = stream.readChunk<std::deque<float>>([](std::deque<float> chunk, double start) {
    return std::make_pair(chunk.front(), start);
  });
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->first, 8000.0f);
  EXPECT_DOUBLE_EQ(pulled->second, 1.0);
  EXPECT_FALSE(stream.hasNewChunk());
}

TEST(AudioStream, RefusesUnusableSizes) {
  // The factory is a template parameter because each lambda has its own type. Only
  // AudioStreamError is caught, so another exception fails the test.
  const auto refusal = [](auto make) -> std::optional<AudioStreamError::Case> {
    try {
      make();
    } catch (const AudioStreamError& error) {
      return error.which();
    }
    return std::nullopt;
  };
  using Case = AudioStreamError::Case;
  // 0.00001 s at 16 kHz is 0.16 samples and rounds to none. The step two lines below falls to zero
  // in the same way.
  EXPECT_EQ(refusal([] { AudioStream(16000, 0.00001); }), Case::invalidChunkDuration);
  EXPECT_EQ(refusal([] { AudioStream(16000, 1.0, 1.5); }), Case::invalidChunkSkip);
  EXPECT_EQ(refusal([] { AudioStream(16000, 1.0, 0.00001); }), Case::invalidChunkSkip);
  EXPECT_EQ(refusal([] { AudioStream(16000, 1.0, 0.5, 0.9); }), Case::bufferTooSmall);
  EXPECT_EQ(refusal([] { AudioStream(std::nan(""), 1.0); }), Case::invalidSampleRate);
  // The product of these two negatives is a valid 16000 samples, so the rate must be checked by
  // itself and before the duration.
  EXPECT_EQ(refusal([] { AudioStream(-16000, -1.0); }), Case::invalidSampleRate);
  EXPECT_EQ(refusal([] { AudioStream(16000, INFINITY); }), Case::invalidChunkDuration);
  // Both values are finite but their product overflows to infinity, so the sample count has to be
  // checked as well.
  EXPECT_EQ(refusal([] { AudioStream(1e300, 1e300); }), Case::invalidChunkDuration);
  EXPECT_EQ(refusal([] { AudioStream(16000, 1.0, std::nan("")); }), Case::invalidChunkSkip);
  EXPECT_EQ(refusal([] { AudioStream(16000, 1.0, 0.5, INFINITY); }), Case::bufferTooSmall);
  EXPECT_EQ(refusal([] { AudioStream(16000, 1.0, 0.5, std::nullopt, std::nan("")); }), Case::invalidTimestamp);
  // Halves round away from zero: 0.5 s at 3 Hz is 2 samples.
  EXPECT_EQ(AudioStream(3, 0.5).chunkSize(), 2);

  AudioStream stream(16000, 1.0);
  EXPECT_EQ(refusal([&] { stream.write(ramp(10), INFINITY); }), Case::invalidTimestamp);
  // A finite timestamp is refused too when it is too large to use. The refused write must leave no
  // chunk behind.
  EXPECT_EQ(refusal([&] { stream.write(ramp(10), 1e300); }), Case::invalidTimestamp);
  EXPECT_FALSE(stream.hasNewChunk());
}

TEST(AudioStream, OneLargeWriteKeepsWhatTheBufferHolds) {
  {
    auto stream = oneSecondHalfStep(Startup::waitForFullChunk, Chunking::useFixedSkip, 0);
    Recorder recorder;
    recorder.attach(*stream);
    // Only the newest 24000 of the 40000 samples fit, so positions 0 to 15999 are lost. The first
    // chunk then starts at 16000 / 16000 = 1.0 s, and the start time has to move with the loss.
    stream->write(ramp(40000));
    ASSERT_EQ(recorder.chunks.size(), 2u);
    EXPECT_EQ(recorder.chunks[0].samples, ramp(16000, 16000));
    EXPECT_DOUBLE_EQ(recorder.chunks[0].startTime, 1.0);
    EXPECT_EQ(recorder.chunks[1].samples, ramp(16000, 24000));
    EXPECT_DOUBLE_EQ(recorder.chunks[1].startTime, 1.5);
  }
  {
    auto stream = oneSecondHalfStep(Startup::waitForFullChunk, Chunking::useMostRecent, 0);
    Recorder recorder;
    recorder.attach(*stream);
    // Of the two windows that fit, only the newest is delivered, positions 24000 to 39999.
    stream->write(ramp(40000));
    ASSERT_EQ(recorder.chunks.size(), 1u);
    EXPECT_EQ(recorder.chunks[0].samples, ramp(16000, 24000));
    EXPECT_DOUBLE_EQ(recorder.chunks[0].startTime, 1.5);
    // The newest overlap stays: one more step gives the next window.
    stream->write(ramp(8000, 40000));
    ASSERT_EQ(recorder.chunks.size(), 2u);
    EXPECT_EQ(recorder.chunks[1].samples, ramp(16000, 32000));
    EXPECT_DOUBLE_EQ(recorder.chunks[1].startTime, 2.0);
  }
}

TEST(AudioStream, MostRecentHandsOutOnlyTheNewestWindow) {
  auto stream = oneSecondHalfStep(Startup::waitForFullChunk, Chunking::useMostRecent, 0);
  stream->write(ramp(20000));
  // 23000 samples are held and none is lost. The newest window starts at 23000 - 16000 = 7000, the
  // earlier samples are skipped, and the 8000 of overlap that remain are too few for a second
  // chunk.
  stream->write(ramp(3000, 20000));
  auto chunk = stream->nextChunk();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->samples, ramp(16000, 7000));
  EXPECT_DOUBLE_EQ(chunk->startTime, 7000.0 / 16000);
  EXPECT_FALSE(stream->nextChunk());
}

TEST(AudioStream, TimestampsFillGapsAndOverwriteOverlaps) {
  {
    auto stream = oneSecondHalfStep(Startup::waitForFullChunk, Chunking::useFixedSkip, 0);
    stream->write(std::vector<float>(4000, 1));
    // Expected end 0.5 s; this block ends 0.25 s later.
    stream->write(std::vector<float>(4000, 2), 0.75);
    stream->write(std::vector<float>(4000, 3));
    auto chunk = stream->nextChunk();
    ASSERT_TRUE(chunk);
    std::vector<float> expected(4000, 1);
    expected.insert(expected.end(), 4000, 0);
    expected.insert(expected.end(), 4000, 2);
    expected.insert(expected.end(), 4000, 3);
    EXPECT_EQ(chunk->samples, expected);
    EXPECT_DOUBLE_EQ(chunk->startTime, 0);
  }
  {
    auto stream = oneSecondHalfStep(Startup::waitForFullChunk, Chunking::useFixedSkip, 0);
    stream->write(std::vector<float>(8000, 1));
    // Expected end 0.7 s; this block ends 0.1 s earlier.
    stream->write(std::vector<float>(3200, 2), 0.6);
    stream->write(std::vector<float>(6400, 3));
    auto chunk = stream->nextChunk();
    ASSERT_TRUE(chunk);
    std::vector<float> expected(6400, 1);
    expected.insert(expected.end(), 3200, 2);
    expected.insert(expected.end(), 6400, 3);
    EXPECT_EQ(chunk->samples, expected);
  }
  {
    // A block that ends before the buffer starts moves the start back.
    AudioStream stream(100, 1.0, std::nullopt, std::nullopt, 5.0);
    stream.write(ramp(50));
    // The 50 samples held begin at 5.0 s, but this block lasts 1 s and ends there, so it begins at
    // 4.0 s. The chunk is then exactly the new block.
    stream.write(ramp(100, 50), 5.0);
    auto chunk = stream.nextChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, ramp(100, 50));
    EXPECT_DOUBLE_EQ(chunk->startTime, 4.0);
  }
  {
    // A gap longer than the buffer leaves only silence before the block,
    // and the start time follows the timestamp.
    auto stream = oneSecondHalfStep(Startup::waitForFullChunk, Chunking::useFixedSkip, 0);
    stream->write(std::vector<float>(1000, 1));
    stream->write(std::vector<float>(1000, 2), 100.0);
    auto chunk = stream->nextChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, std::vector<float>(16000, 0.0f));
    // The buffer spans 1.5 s and ends at 100.0 s, so its first sample is at 98.5 s. The 1000
    // samples written first have been pushed out.
    EXPECT_DOUBLE_EQ(chunk->startTime, 98.5);
    chunk = stream->nextChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples.back(), 2.0f);
    // The block lasts 1000 / 16000 = 0.0625 s and so fills just the end of the window from 99.0 s
    // to 100.0 s.
    EXPECT_EQ(std::count(chunk->samples.begin(), chunk->samples.end(), 2.0f), 1000);
    EXPECT_DOUBLE_EQ(chunk->startTime, 99.0);
  }
}

TEST(AudioStream, EmptyBlockDeliversNothing) {
  auto stream = oneSecondHalfStep(Startup::waitForFullChunk);
  // The chunk is complete before a callback is bound. Neither binding nor an empty write delivers
  // it; the next write with a sample does.
  stream->write(ramp(16000));
  Recorder recorder;
  recorder.attach(*stream);
  stream->write(std::vector<float>{});
  EXPECT_TRUE(recorder.chunks.empty());
  EXPECT_TRUE(stream->hasNewChunk());
  stream->write(ramp(1, 16000));
  EXPECT_EQ(recorder.chunks.size(), 1u);
}

TEST(AudioStream, FailingCallbackFailsTheWriteAndLeavesTheRestReady) {
  // The buffer of 3 s holds 300 samples, so the 250 written below fit whole and make four chunks,
  // at 0.0, 0.5, 1.0 and 1.5 s.
  AudioStream stream(100, 1.0, 0.5, 3.0, 0);
  int calls = 0;
  std::vector<double> starts;
  stream.bind([&](std::vector<float>, double start) {
    if (++calls == 1) throw std::runtime_error("receiver failed");
    starts.push_back(start);
  });
  // Without an executor the callback runs inside write, so its exception reaches the writer. The
  // three later chunks stay in the buffer and go out with the next write.
  EXPECT_THROW(stream.write(ramp(250)), std::runtime_error);
  EXPECT_TRUE(stream.hasNewChunk());
  stream.write(ramp(1, 250));
  // The failed chunk (0.0) is not offered again.
  EXPECT_EQ(starts, (std::vector<double>{0.5, 1.0, 1.5}));
}

TEST(AudioStream, CallbackMayUnbindItselfAndOtherFormsWork) {
  AudioStream stream(100, 1.0, 0.5, 3.0, 0);
  int calls = 0;
  stream.bind<std::list<float>>(std::function<void(std::list<float>, double)>([&](std::list<float> chunk, double) {
    ++calls;
    EXPECT_EQ(chunk.size(), 100u);
    // Unbinding from inside the call must stop delivery at once: 300 samples make five chunks, and
    // the other four stay for a later reader.
    stream.unbind();
  }));
  stream.write(ramp(300));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(stream.hasNewChunk());

  auto executor = std::make_shared<platform::ManualExecutor>();
  std::vector<double> starts;
  // With an executor the chunks become tasks, so an exception thrown here does not reach write.
  stream.bind([&](std::vector<float>, double start) {
    starts.push_back(start);
    throw std::runtime_error("ignored");
  }, executor);
  // Another container with another sample type is accepted too. These three samples complete no
  // chunk of their own, but the write hands over the four that were waiting.
  const std::list<double> doubles = {1, 2, 3};
  stream.write(doubles);
  EXPECT_TRUE(starts.empty());  // write does not wait for the tasks
  EXPECT_EQ(executor->runPending(), 4u);
  EXPECT_EQ(starts, (std::vector<double>{0.5, 1.0, 1.5, 2.0}));
}

TEST(AudioStream, ConcurrentWritersBindersAndPullers) {
  AudioStream stream(16000, 0.01, 0.005, 0.1, 0, Chunking::useFixedSkip, Startup::rampUpChunkSize);
  std::atomic<long> delivered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    // w is captured by value because the loop changes it while the threads start. The others are
    // captured by reference, so the threads must be joined before those go out of scope.
    threads.emplace_back([&, w] {
      const auto block = ramp(37 + w * 11);
      // Each fifth write carries a time that does not follow the sample count, which mixes gap
      // filling and overwriting into the race.
      for (int i = 0; i < 400; ++i) stream.write(block, i % 5 == 0 ? std::optional<double>(i * 0.002) : std::nullopt);
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      // The callback runs on a writer's thread while the puller counts on its own, so the counter
      // has to be atomic.
      stream.bind([&](std::vector<float> chunk, double) { delivered += static_cast<long>(chunk.size() > 0); });
      std::this_thread::yield();
      stream.unbind();
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      if (auto chunk = stream.nextChunk()) delivered += static_cast<long>(!chunk->samples.empty());
      (void)stream.hasNewChunk();
    }
  });
  // Threads 0 to 2 are the writers and end by themselves. The two readers loop until stop is set,
  // so they are joined after it.
  for (int w = 0; w < 3; ++w) threads[w].join();
  // On a loaded machine the readers may not have run yet; what the writers
  // left is still there for them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (delivered.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  stop = true;
  for (std::size_t t = 3; t < threads.size(); ++t) threads[t].join();
  EXPECT_GT(delivered.load(), 0);
}

// Platform buffers at a device's rate, cut into pieces of any size, with or
// without their end times, give the chunks of the whole recording
// converted at once.
TEST(AudioStream, PlatformBuffersAtADeviceRateGiveTheWholeConversion) {
  namespace t = dezerezizi::testing;
  for (const double rate : t::sweepRates()) {
    const auto audio = t::sweepSignal(rate, 0.25);
    const auto whole =
        dezerezizi::AudioConverter().resampleBuffer(dezerezizi::AudioPCMBuffer::fromChannels(rate, {audio}));
    // 0.05 s at 16 kHz is 800 samples. An incomplete chunk at the end is not delivered, so the
    // expected signal is cut to whole chunks: 3999 samples would leave 3200.
    const std::size_t chunk = 800;
    const std::vector<float> expected(whole.begin(),
                                      whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / chunk * chunk));
    for (const bool timed : {false, true}) {
      for (const auto& cut : t::pieceCuts()) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, pieces of " + cut.name + (timed ? ", timed" : ""));
        // Room for a second: the resampler may hand its output over in bursts.
        AudioStream stream(16000, 0.05, std::nullopt, 1.0);
        Recorder recorder;
        recorder.attach(stream);
        std::size_t at = 0;
        t::forEachPiece(audio, cut, [&](std::span<const float> piece) {
          // Counted before the write, because a timestamp names the end of the piece. It is
          // divided by the device's rate, not by the stream's 16 kHz.
          at += piece.size();
          const auto buffer =
              dezerezizi::AudioPCMBuffer::fromChannels(rate, {std::vector<float>(piece.begin(), piece.end())});
          if (timed) {
            stream.write(buffer, static_cast<double>(at) / rate);
          } else {
            stream.write(buffer);
          }
        });
        // The live conversion may still hold output back, so the chunks are complete only after
        // the flush.
        stream.flush();
        std::vector<float> got;
        for (std::size_t k = 0; k < recorder.chunks.size(); ++k) {
          EXPECT_NEAR(recorder.chunks[k].startTime, 0.05 * static_cast<double>(k), 1e-9) << k;
          got.insert(got.end(), recorder.chunks[k].samples.begin(), recorder.chunks[k].samples.end());
        }
        ASSERT_EQ(got.size(), expected.size());
        // Exact equality: neither the cutting into pieces nor the timestamps may change a
        // converted sample.
        EXPECT_EQ(got, expected);
      }
    }
  }
}

// With the default buffer (one chunk and one step) the live resampler's
// output, which may come in bursts larger than the buffer's free room, still
// reaches the chunks whole: every sample of the recording converted at once,
// at every device rate and piece size, with or without overlap and end times.
TEST(AudioStream, DefaultBufferKeepsEveryConvertedSample) {
  namespace t = dezerezizi::testing;
  const std::vector<std::int64_t> pieceSizes{1, 2, 3, 4, 160, 441, 4800};
  for (const double rate : t::sweepRates()) {
    const auto audio = t::sweepSignal(rate, 0.25);
    const auto whole =
        dezerezizi::AudioConverter().resampleBuffer(dezerezizi::AudioPCMBuffer::fromChannels(rate, {audio}));
    for (const std::optional<double> step : {std::optional<double>(), std::optional<double>(0.025)}) {
      const std::size_t chunk = 800;
      // These are the sample counts of the two steps: 0.025 s is 400, and no step means a full
      // chunk of 800. The capacity is then 1200 or 1600.
      const std::size_t skip = step ? 400 : 800;
      for (const bool timed : {false, true}) {
        for (const std::int64_t size : pieceSizes) {
          SCOPED_TRACE(std::to_string(rate) + " Hz, pieces of " + std::to_string(size) + ", step " +
                       std::to_string(skip) + (timed ? ", timed" : ""));
          AudioStream stream(16000, 0.05, step);
          ASSERT_EQ(stream.capacity(), static_cast<std::int64_t>(chunk + skip));
          Recorder recorder;
          recorder.attach(stream);
          std::size_t at = 0;
          // Each piece has the given size, down to a single sample, so the stream must cope with
          // input that yields less than one output sample.
          t::forEachPiece(audio, {"", {size}}, [&](std::span<const float> piece) {
            at += piece.size();
            const auto buffer =
                dezerezizi::AudioPCMBuffer::fromChannels(rate, {std::vector<float>(piece.begin(), piece.end())});
            if (timed) {
              stream.write(buffer, static_cast<double>(at) / rate);
            } else {
              stream.write(buffer);
            }
          });
          stream.flush();
          // The first chunk needs 800 samples and each further one a step more: 4000 samples give
          // 5 chunks without overlap and 9 with a step of 400. The test for a short signal comes
          // first because the unsigned subtraction would wrap around.
          const std::size_t expectedChunks = whole.size() < chunk ? 0 : (whole.size() - chunk) / skip + 1;
          ASSERT_EQ(recorder.chunks.size(), expectedChunks);
          for (std::size_t k = 0; k < recorder.chunks.size(); ++k) {
            EXPECT_NEAR(recorder.chunks[k].startTime, static_cast<double>(k * skip) / 16000, 1e-9) << k;
            const auto first = whole.begin() + static_cast<std::ptrdiff_t>(k * skip);
            // The form with four iterators also compares lengths, so a chunk that is too short or
            // too long fails.
            EXPECT_TRUE(std::equal(first, first + static_cast<std::ptrdiff_t>(chunk), recorder.chunks[k].samples.begin(),
                                   recorder.chunks[k].samples.end()))
                << "chunk " << k;
          }
          // Nothing complete may remain in the buffer once the callback has had its chunks.
          EXPECT_FALSE(stream.hasNewChunk());
        }
      }
    }
  }
}

// A timed platform buffer that leaves a gap longer than the buffer: the
// samples already held still reach a chunk, followed by silence, and the
// chunk after the gap starts where the timestamp says.
TEST(AudioStream, GapAfterPlatformBuffersKeepsTheHeldSamples) {
  AudioStream stream(16000, 0.05);
  Recorder recorder;
  recorder.attach(stream);
  // The ramp starts at 1 and the later block is negative, so values above 0 are exactly the first
  // samples and zeros can only be silence.
  const auto first = ramp(1000, 1);
  // These 1000 samples fill one chunk of 800 and leave 200 in the buffer, which the gap must not
  // drop.
  stream.write(dezerezizi::AudioPCMBuffer::fromChannels(16000, {first}));
  stream.write(dezerezizi::AudioPCMBuffer::fromChannels(16000, {std::vector<float>(800, -1.0f)}), 10.0);
  stream.flush();
  std::vector<float> real;
  for (const auto& chunk : recorder.chunks) {
    for (const float value : chunk.samples)
      if (value > 0) real.push_back(value);
  }
  EXPECT_EQ(real, first);
  ASSERT_FALSE(recorder.chunks.empty());
  EXPECT_EQ(recorder.chunks.back().samples, std::vector<float>(800, -1.0f));
  // The last block has 800 samples, 0.05 s, and ends at 10.0 s, so its chunk starts at 9.95 s.
  EXPECT_NEAR(recorder.chunks.back().startTime, 9.95, 1e-9);
}
