// The codec over the scripted decoder and head: a frame's codebook-0 code c
// sounds as a sine of 75 (c mod 128 + 1) Hz at amplitude 0.5.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <thread>

#include "Dezerezizi/LFM3Audio/LFM3AudioCodec.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/tests/LFM3Audio/LFM3AudioTestSupport.h"
#include "platform/onnxrt/Core/DataType.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::ml::Model;
using platform::onnxrt::halfToFloat;

namespace {

fs::path codecHeadFile() { return lfm3ModelsDir() / "scripted" / "codec" / "assets" / "codec_head.f32.bin"; }

// The key is the number of frames a function takes per call, and the function in the model is
// named after it, "f4" for 4. Leaving sizes out lets a test see how the worker manages without
// them.
std::map<std::int64_t, Model> codecFunctions(std::vector<std::int64_t> sizes = {1, 4, 25}) {
  std::map<std::int64_t, Model> models;
  const fs::path folder = lfm3ModelsDir() / "scripted" / "codec" / "coreml" / "CodecDecoder-fp16.mlmodelc";
  for (const auto n : sizes) models.emplace(n, Model::load(folder, {.functionName = "f" + std::to_string(n)}));
  return models;
}

LFM3AudioFrame codecFrame(std::int32_t first, std::int32_t rest = 3) {
  LFM3AudioFrame frame{};
  // The fill comes first, since it writes all codes; done second it would overwrite codebook 0,
  // the one that sets the tone.
  frame.fill(rest);
  frame[0] = first;
  return frame;
}

std::vector<LFM3AudioFrame> codecFrames(std::size_t count, std::int32_t first = 10) {
  return std::vector<LFM3AudioFrame>(count, codecFrame(first));
}

// Records the size of every call.
class CountingWorker : public LFM3AudioCodecWorker {
 public:
  using LFM3AudioCodecWorker::LFM3AudioCodecWorker;
  std::vector<std::size_t> calls;
  std::vector<float> decodeChunk(std::span<const LFM3AudioFrame> frames, bool final) override {
    // The size is noted before the real decoding runs, so a call that throws is counted as well.
    calls.push_back(frames.size());
    return LFM3AudioCodecWorker::decodeChunk(frames, final);
  }
};

}  // namespace

TEST(LFM3AudioCodec, FramesGiveTheirSamplesAsTheyFinish) {
  LFM3AudioCodecWorker worker(codecFunctions(), LFM3AudioCodecHead::load(codecHeadFile()));
  // The newest 480 samples are held back, since the next frame's rows still overlap them: 1920 -
  // 480 = 1440. The second frame releases those and holds back its own, and the final call hands
  // out the last 480.
  EXPECT_EQ(worker.decode(codecFrames(1), false).size(), 1440u);
  EXPECT_EQ(worker.decode(codecFrames(1), false).size(), 1920u);
  EXPECT_EQ(worker.decode({}, true).size(), 480u);
  // The final call has ended the stream, so there is nothing left to flush or to continue.
  EXPECT_TRUE(worker.decode({}, true).empty());  // after a final call
  EXPECT_TRUE(worker.decode({}, false).empty());
  worker.reset();
  // With no frames decoded there is no held-back tail either, so even a final call gives nothing.
  EXPECT_TRUE(worker.decode({}, true).empty());  // right after a reset
  // A whole stream of F frames is 1920 F samples.
  EXPECT_EQ(worker.decode(codecFrames(30), false).size() + worker.decode({}, true).size(), 30u * 1920);
  worker.reset();
  // Frames and the final mark may come in one call, which then returns the whole stream without a
  // separate flush.
  EXPECT_EQ(worker.decode(codecFrames(7), true).size(), 7u * 1920);
}

TEST(LFM3AudioCodec, CallsTakeTwentyFiveThenFourThenOneFrames) {
  struct Case {
    std::size_t frames;
    std::vector<std::size_t> calls;
  };
  // The largest size that still fits is taken each time: 30 is 25 + 4 + 1, while 3 is below 4 and
  // runs as three single frames.
  for (const auto& c : std::vector<Case>{{26, {25, 1}}, {3, {1, 1, 1}}, {30, {25, 4, 1}}, {8, {4, 4}}}) {
    CountingWorker worker(codecFunctions(), LFM3AudioCodecHead::load(codecHeadFile()));
    worker.decode(codecFrames(c.frames), false);
    EXPECT_EQ(worker.calls, c.calls) << c.frames;
  }
  // Without the 25 function, 26 frames become six calls of 4 and two of 1.
  CountingWorker small(codecFunctions({1, 4}), LFM3AudioCodecHead::load(codecHeadFile()));
  small.decode(codecFrames(26), false);
  EXPECT_EQ(small.calls, (std::vector<std::size_t>{4, 4, 4, 4, 4, 4, 1, 1}));
  // A frame makes 6 rows, so the largest call gives 4 * 6 = 24 rows here and 25 * 6 = 150 with all
  // the functions.
  EXPECT_EQ(small.maxRows(), 24);
  LFM3AudioCodecWorker all(codecFunctions(), LFM3AudioCodecHead::load(codecHeadFile()));
  EXPECT_EQ(all.maxRows(), 150);
}

TEST(LFM3AudioCodec, TheMaskShowsEachRowItselfAndUpToTwentyNineEarlierRows) {
  LFM3AudioCodecWorker worker(codecFunctions(), LFM3AudioCodecHead::load(codecHeadFile()));
  worker.decode(codecFrames(1), false);
  // The worker keeps the input arrays of each function, and this is the mask of the last one-frame
  // call. It is checked before the next decode, which fills the inputs anew.
  const auto& fresh = worker.inputsOf(1).at("mask");
  const auto freshCell = [&](std::int64_t i) { return fresh.value(i); };
  // The 35 columns are 29 earlier rows followed by the call's own 6. On a fresh stream the first
  // 29 are hidden, so row 2 sees columns 29 to 31.
  for (std::int64_t r = 0; r < 6; ++r) EXPECT_EQ(lfm3VisibleColumns(6 + 29, r, freshCell), lfm3Range(29, 29 + r)) << r;
  for (int i = 0; i < 4; ++i) worker.decode(codecFrames(1), false);  // 30 rows decoded
  // This is the first call to find its history full, since 30 rows have been decoded and 29 fit.
  worker.decode(codecFrames(1), false);
  const auto& steady = worker.inputsOf(1).at("mask");
  for (std::int64_t r = 0; r < 6; ++r) {
    // Row r loses its r oldest history columns, which keeps the total at 30: row 5 sees columns 5
    // to 28, which is 24, and 29 to 34, which is 6.
    auto expected = lfm3Range(r, 28);
    for (const auto c : lfm3Range(29, 29 + r)) expected.push_back(c);
    EXPECT_EQ(lfm3VisibleColumns(6 + 29, r, [&](std::int64_t i) { return steady.value(i); }), expected) << r;
  }
  // The latents are the frame's FSQ values.
  const auto fsq = lfm3FsqTable();
  // The 48 latents are 12 codes of 4 values each. The frame has code 10 first and 3 in the rest,
  // and its values arrive rounded to half precision.
  const auto& lat48 = worker.inputsOf(1).at("lat48");
  for (int k = 0; k < 12; ++k) {
    const int code = k == 0 ? 10 : 3;
    for (int d = 0; d < 4; ++d) {
      EXPECT_EQ(static_cast<float>(lat48.value(k * 4 + d)), platform::onnxrt::roundToHalf(fsq[code * 4 + d]));
    }
  }
}

TEST(LFM3AudioCodec, TheFsqTableAndTheBasisEqualDoublePrecisionReferences) {
  const auto fsq = lfm3FsqTable();
  ASSERT_EQ(fsq.size(), 2016u * 4);
  // A code is a number with digits of base 8, 7, 6 and 6, which gives 2016 codes. The codes picked
  // lie on both sides of the places where a digit carries, such as 7 and 8 or 335 and 336.
  for (int c : {0, 7, 8, 55, 56, 335, 336, 1000, 2015}) {
    // The reference divides in double and rounds once to float, and the table must match it
    // exactly.
    EXPECT_EQ(fsq[c * 4 + 0], static_cast<float>(((c % 8) - 4) / 4.0)) << c;
    EXPECT_EQ(fsq[c * 4 + 1], static_cast<float>((((c / 8) % 7) - 3) / 3.0)) << c;
    EXPECT_EQ(fsq[c * 4 + 2], static_cast<float>((((c / 56) % 6) - 3) / 3.0)) << c;
    EXPECT_EQ(fsq[c * 4 + 3], static_cast<float>(((c / 336) - 3) / 3.0)) << c;
  }
  // The last code has the top digit in each place: (7 - 4) / 4 = 0.75 and (5 - 3) / 3 = 2/3.
  EXPECT_EQ(fsq[2015 * 4 + 0], 0.75f);
  EXPECT_EQ(fsq[2015 * 4 + 3], 2.0f / 3.0f);
  const auto head = LFM3AudioCodecHead::load(codecHeadFile());
  // The 1282 rows are 641 for the real parts followed by 641 for the imaginary parts, each with
  // 1280 samples.
  ASSERT_EQ(head.basis.size(), 1282u * 1280);
  for (int i : {0, 1, 4, 320, 639, 640}) {
    for (int j : {0, 1, 17, 640, 1279}) {
      const double w = head.window[j] / 1280.0;
      const double angle = 2.0 * std::numbers::pi * i * j / 1280.0;
      // Bins 0 and 640 occur once in the spectrum of a real signal of 1280 samples. The others
      // also stand for their mirrored conjugate and count twice.
      const double c = (i == 0 || i == 640) ? 1.0 : 2.0;
      EXPECT_NEAR(head.basis[i * 1280 + j], std::cos(angle) * c * w, 1e-9) << i << " " << j;
      // Bins 0 and 640 have no imaginary share in a real signal, so their rows are expected to be
      // zero.
      const double imaginary = (i == 0 || i == 640) ? 0.0 : -2.0 * std::sin(angle) * w;
      EXPECT_NEAR(head.basis[(641 + i) * 1280 + j], imaginary, 1e-9) << i << " " << j;
    }
  }
}

TEST(LFM3AudioCodec, TheHeadRendersRowsAsTheSpectrumTimesTheBasis) {
  // The fixed seed gives the same weights on each run, so a failure can be repeated.
  std::mt19937 random(21);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  std::vector<float> values(LFM3AudioCodecSizes::headFloats);
  for (auto& v : values) v = normal(random);
  // The window is the last 1280 floats of the head. A raised cosine replaces the random values
  // there, so that the basis has a realistic shape.
  for (int j = 0; j < 1280; ++j)
    values[values.size() - 1280 + j] = 0.5f - 0.5f * std::cos(2.0f * 3.14159265f * j / 1280);
  const auto head = LFM3AudioCodecHead::fromFloats(values);
  // The one-frame function is enough, because a single frame already gives room for the 6 rows
  // rendered here.
  LFM3AudioCodecWorker worker(codecFunctions({1}), head);
  constexpr int rows = 6;
  std::vector<std::uint16_t> hidden(rows * 512);
  for (auto& v : hidden) v = platform::onnxrt::floatToHalf(normal(random) * 20.0f);
  worker.renderRows(hidden.data(), rows);
  const auto frames = worker.renderedFrames(rows);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(rows * 1280));
  double largest = 0, worst = 0;
  for (int r = 0; r < rows; ++r) {
    std::vector<double> spectrum(1282);
    for (int i = 0; i < 641; ++i) {
      // The reference is worked out in double with plain loops. The first 641 outputs of the
      // linear layer are log magnitudes and the next 641 are phases.
      double magnitude = head.linearBias[i], phase = head.linearBias[641 + i];
      for (int j = 0; j < 512; ++j) {
        const double latent = halfToFloat(hidden[r * 512 + j]);
        magnitude += head.linearWeight[i * 512 + j] * latent;
        phase += head.linearWeight[(641 + i) * 512 + j] * latent;
      }
      // The magnitude goes through exp and is then split by the phase into a real and an imaginary
      // part, in the order the basis rows expect.
      spectrum[i] = std::exp(magnitude) * std::cos(phase);
      spectrum[641 + i] = std::exp(magnitude) * std::sin(phase);
    }
    for (int j = 0; j < 1280; ++j) {
      double sample = 0;
      for (int i = 0; i < 1282; ++i) sample += spectrum[i] * head.basis[i * 1280 + j];
      largest = std::max(largest, std::abs(sample));
      worst = std::max(worst, std::abs(sample - frames[r * 1280 + j]));
    }
  }
  // The error bound below is relative to the largest sample, so output that is nearly silent would
  // make it meaningless.
  EXPECT_GT(largest, 1e-3);
  EXPECT_LT(worst, 1e-4 * largest);
}

TEST(LFM3AudioCodec, ScriptedFramesSoundTheirTonePerEightyMilliseconds) {
  LFM3AudioCodecWorker worker(codecFunctions(), LFM3AudioCodecHead::load(codecHeadFile()));
  // Codes from 128 on wrap around: 130 sounds as 2 does, at 225 Hz, and 2000 as 80 does, at 6075
  // Hz.
  const std::vector<std::int32_t> codes{0, 7, 130, 31, 99, 127, 64, 2000};
  std::vector<LFM3AudioFrame> frames;
  for (const auto c : codes) frames.push_back(codecFrame(c));
  auto samples = worker.decode(frames, false);
  const auto flush = worker.decode({}, true);
  samples.insert(samples.end(), flush.begin(), flush.end());
  ASSERT_EQ(samples.size(), codes.size() * 1920);
  // The first and last 480 samples of each frame are skipped because the neighbouring frames' rows
  // overlap there.
  for (std::size_t f = 0; f < codes.size(); ++f) {
    // Only frame f's rows reach these 960 samples.
    const auto [hz, amplitude] = lfm3Peak(samples.data() + 1920 * f + 480);
    // The match can be exact: 1920 samples in 80 ms are 24000 per second, so 960 samples hold a
    // whole number of periods of each tone, 3 of them at 75 Hz.
    EXPECT_EQ(hz, 75.0 * (codes[f] % 128 + 1)) << f;
    EXPECT_NEAR(amplitude, 0.5, 0.01) << f;
  }
}

TEST(LFM3AudioCodec, AWindowThatIsZeroOverAStretchGivesZerosThereNeverNaN) {
  const auto head = LFM3AudioCodecHead::load(lfm3ModelsDir() / "broken" / "codec" / "codec_head-gap.f32.bin");
  LFM3AudioCodecWorker worker(codecFunctions(), head);
  auto samples = worker.decode(codecFrames(6, 12), false);
  const auto flush = worker.decode({}, true);
  samples.insert(samples.end(), flush.begin(), flush.end());
  ASSERT_EQ(samples.size(), 6u * 1920);
  std::size_t zeros = 0, sounding = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Rejects infinities as well as NaN, and stops at the first one.
    ASSERT_TRUE(std::isfinite(samples[i])) << i;
    // Stream position i + 480 falls in samples 100 ... 139 of a hop.
    const std::size_t inHop = (i + 480) % 320;
    if (inHop >= 100 && inHop < 140) {
      EXPECT_EQ(samples[i], 0.0f) << i;
      ++zeros;
    } else if (std::abs(samples[i]) > 0.1f) {
      ++sounding;
    }
  }
  // Six frames are 11520 samples, or 36 hops, each with 40 samples in the gap: 1440 zeros in
  // total.
  EXPECT_EQ(zeros, 6u * 6 * 40);
  // Without this check a silent output would pass, since it too is zero in the gap.
  EXPECT_GT(sounding, samples.size() / 2);
}

TEST(LFM3AudioCodec, TheDecodingTaskReadsTheQueueUntilItIsFinished) {
  LFM3AudioCodecWorker worker(codecFunctions(), LFM3AudioCodecHead::load(codecHeadFile()));
  LFM3AudioFrameQueue idle;
  LFM3AudioDecodedAudio nothing;
  // The queue is empty and not finished, so the task has nothing to decode until finish is called.
  std::thread waiting([&] { nothing = decodeFrames(idle, worker); });
  idle.finish();  // wakes the reader, which flushes and ends
  waiting.join();
  EXPECT_TRUE(nothing.samples.empty());
  // No audio was produced, so no first audio is recorded.
  EXPECT_FALSE(nothing.firstAudio);

  // The flush ended the worker's stream, so it has to be reset before it can serve a second queue.
  worker.reset();
  LFM3AudioFrameQueue queue;
  std::vector<std::vector<float>> blocks;
  LFM3AudioDecodedAudio decoded;
  // decoded and blocks are written by the task's thread and read here after the join, so they need
  // no lock.
  std::thread task([&] {
    decoded = decodeFrames(queue, worker,
                           [&](std::span<const float> block) { blocks.emplace_back(block.begin(), block.end()); });
  });
  for (int i = 0; i < 9; ++i) queue.push(codecFrame(i));
  queue.finish();
  task.join();
  EXPECT_EQ(decoded.samples.size(), 9u * 1920);
  EXPECT_TRUE(decoded.firstAudio);
  std::vector<float> joined;
  for (const auto& block : blocks) joined.insert(joined.end(), block.begin(), block.end());
  // The blocks handed to the callback are the same samples, in the same order, as the result
  // returned at the end.
  EXPECT_EQ(joined, decoded.samples);
  // How the frames fall into blocks depends on how the two threads interleave, so just a lower
  // bound is checked.
  EXPECT_GE(blocks.size(), 2u);
  // Frames pushed before the finish are still handed out.
  LFM3AudioFrameQueue late;
  late.push(codecFrame(1));
  late.finish();
  ASSERT_TRUE(late.next());
  // An empty, finished queue gives nothing at once and does not wait.
  EXPECT_FALSE(late.next());
}

TEST(LFM3AudioCodec, BadCodesMissingFunctionsTensorsAndHeadsAreReported) {
  LFM3AudioCodecWorker worker(codecFunctions(), LFM3AudioCodecHead::load(codecHeadFile()));
  // Valid codes run from 0 to 2015, so 2016 is the first one too large. The next check puts its
  // bad code outside codebook 0, so the other codebooks are checked too.
  EXPECT_EQ(lfm3FailureOf([&] { worker.decode(std::vector<LFM3AudioFrame>{codecFrame(2016)}, false); }),
            LFM3AudioError::processingFailed("codec code 2016"));
  EXPECT_EQ(lfm3FailureOf([&] { worker.decode(std::vector<LFM3AudioFrame>{codecFrame(5, -1)}, false); }),
            LFM3AudioError::processingFailed("codec code -1"));
  const auto two = codecFrames(2);
  // decodeChunk takes its frames as a single call without splitting them, so two frames need a
  // function f2, which does not exist.
  EXPECT_EQ(lfm3FailureOf([&] { worker.decodeChunk(two, false); }),
            LFM3AudioError::modelNotFound("CodecDecoder function f2"));
  const auto head = LFM3AudioCodecHead::load(codecHeadFile());
  EXPECT_EQ(lfm3FailureOf([&] { LFM3AudioCodecWorker({}, head); }),
            LFM3AudioError::modelNotFound("CodecDecoder function f1"));
  // The one-frame function is required even beside larger ones, because a remainder, such as the
  // last of 26 frames, is decoded with it.
  EXPECT_EQ(lfm3FailureOf([&] {
              LFM3AudioCodecWorker(codecFunctions({4, 25}), head);
            }),
            LFM3AudioError::modelNotFound("CodecDecoder function f1"));
  const fs::path broken = lfm3ModelsDir() / "broken" / "codec";
  // A missing conv is found while the worker is being constructed; the tensors in the loop below
  // are missed at the first decode.
  EXPECT_EQ(lfm3FailureOf([&] {
              LFM3AudioCodecWorker({{1, Model::load(broken / "CodecDecoder-no-conv.mlmodelc")}}, head);
            }),
            LFM3AudioError::invalidModel("missing tensor conv"));
  for (const std::string name : {"lat48", "mask", "hidden", "k_out"}) {
    LFM3AudioCodecWorker lacking({{1, Model::load(broken / ("CodecDecoder-no-" + name + ".mlmodelc"))}}, head);
    EXPECT_EQ(lfm3FailureOf([&] { lacking.decode(codecFrames(1), false); }),
              LFM3AudioError::invalidModel("missing tensor " + name));
  }
  // The file is one float short. The expected 2635784 bytes are 658946 floats: 1282 * 512 weights,
  // 1282 biases and the 1280 window values.
  EXPECT_EQ(lfm3FailureOf([&] { LFM3AudioCodecHead::load(broken / "codec_head-short.f32.bin"); }),
            LFM3AudioError::invalidModel("codec_head-short.f32.bin is 2635780 bytes, expected 2635784"));
  // The message gives the file's name without its folder.
  EXPECT_EQ(lfm3FailureOf([&] { LFM3AudioCodecHead::load(broken / "codec_head.f32.bin"); }),
            LFM3AudioError::modelNotFound("codec_head.f32.bin"));
  // The 24 is the most rows one call may add, and 25 are refused.
  LFM3AudioOverlapAdd overlap(head.window, 24);
  const std::vector<float> rows(25 * 1280, 0.0f);
  EXPECT_EQ(lfm3FailureOf([&] { overlap.add(rows.data(), 25, false); }),
            LFM3AudioError::processingFailed("overlap-add of 25 rows (max 24)"));
}
