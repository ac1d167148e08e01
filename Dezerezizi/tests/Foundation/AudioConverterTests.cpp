/*
 * Tests conversion of audio to 16 kHz mono floats from arrays, PCM buffers, sample buffers and
 * files, and then piece by piece from a live stream. Resampled tones are compared with a computed
 * sine, while input that needs no resampling must come back exactly. The streaming tests take the
 * whole-buffer conversion as their reference, so they rely on the earlier tests to show that it is
 * right. Failures are checked by error case, and for files also by how many frames had been
 * written before the error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/AudioStream.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/support/PieceSweep.h"
#include "platform/audio/File/AudioFileReader.h"

using namespace dezerezizi;
using dezerezizi::testing::sine;
using Case = AudioConverterError::Case;

namespace {
// GoogleTest makes a new fixture object for each test, so each one gets its own folder as well as
// the captured log.
class AudioConverterTest : public dezerezizi::testing::LogCapture {
 protected:
  platform::PrivateTempFolder folder_ = platform::PrivateTempFolder::create("dezerezizi-converter-test-");
};

// The phase starts at 0 at frame 0 whatever the rate, so a tone resampled to 16 kHz can be
// compared frame by frame with the same formula at 16000.
std::vector<float> tone(double frequency, double rate, std::int64_t frames, float amplitude = 0.5f) {
  std::vector<float> values(static_cast<std::size_t>(frames));
  for (std::int64_t i = 0; i < frames; ++i) values[i] = sine(frequency, rate, i, amplitude);
  return values;
}

// Largest difference from the ideal tone away from both ends.
double worstAgainstTone(const std::vector<float>& got, double frequency, double rate, float amplitude = 0.5f) {
  double worst = 0;
  // Resampling distorts the signal near its ends, so 200 samples are left out on both sides.
  // Adding to i, rather than subtracting from the unsigned size, avoids wrapping on short input.
  // With 400 samples or fewer nothing is compared and the result is 0, so callers check the size
  // separately.
  for (std::size_t i = 200; i + 200 < got.size(); ++i) {
    worst = std::max<double>(worst, std::abs(got[i] - sine(frequency, rate, static_cast<std::int64_t>(i), amplitude)));
  }
  return worst;
}

// Runs the work and returns the case of the converter error it throws. Other exceptions pass
// through and fail the test. If nothing is thrown, a failure is recorded and conversionFailed is
// returned, which no caller here expects.
template <class F>
Case caseOf(F work) {
  try {
    work();
  } catch (const AudioConverterError& error) {
    return error.which();
  }
  ADD_FAILURE() << "no converter error";
  return Case::conversionFailed;
}

// Frames from memory whose reads fail from a chosen frame on.
class FailingFrames final : public AudioFrameSource {
 public:
  // The declared length may differ from the number of samples, which imitates a file whose length
  // is only estimated.
  FailingFrames(std::vector<float> samples, double rate, std::int64_t declaredLength, std::int64_t failFrom)
      : samples_(std::move(samples)), rate_(rate), length_(declaredLength), failFrom_(failFrom) {}
  double sampleRate() const override { return rate_; }
  int channelCount() const override { return 1; }
  std::int64_t length() const override { return length_; }
  std::int64_t position() const override { return position_; }
  std::int64_t read(std::span<float* const> channels, std::int64_t frames) override {
    // Only the position at the start of a read counts. With 10000 samples and failFrom 10000, a
    // first read of 16000 frames returns 10000 and the next one throws.
    if (position_ >= failFrom_) throw std::runtime_error("decoder gave up");
    // Limits the copy to the samples that exist, so position_ never passes their end; once they
    // are used up, the read returns 0.
    const auto n = std::min<std::int64_t>(frames, static_cast<std::int64_t>(samples_.size()) - position_);
    std::copy_n(samples_.begin() + position_, n, channels[0]);
    position_ += n;
    return n;
  }

 private:
  std::vector<float> samples_;
  double rate_;
  std::int64_t length_;
  std::int64_t failFrom_;
  std::int64_t position_ = 0;
};

std::vector<float> readFloats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Counts whole floats only; leftover bytes at the end are ignored by the division.
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}
}  // namespace

TEST(AudioConverterError, Descriptions) {
  // Without a reason the text falls back to "Unknown error".
  EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(), "Audio conversion failed: Unknown error");
  EXPECT_STREQ(AudioConverterError::conversionFailed(std::string("bad ratio")).what(), "Audio conversion failed: bad ratio");
  EXPECT_STREQ(AudioConverterError::sampleBufferCopyFailed(-12731).what(),
               "Failed to copy samples from CMSampleBuffer (status: -12731)");
  EXPECT_EQ(AudioConverterError::sampleBufferCopyFailed(-12731).status(), -12731);
  const std::pair<Case, const char*> fixed[] = {
      {Case::failedToCreateConverter, "Failed to create audio converter"},
      {Case::failedToCreateBuffer, "Failed to create conversion buffer"},
      {Case::sampleBufferFormatMissing, "Sample buffer is missing a valid audio format description."},
      {Case::failedToCreateSourceFormat, "Failed to create a source audio format description for CMSampleBuffer."},
  };
  for (const auto& [which, text] : fixed) EXPECT_STREQ(AudioConverterError(which).what(), text);
  // Whole numbers keep ".0" and others get just enough digits to read back as the same double. The
  // log message for manual resampling further down shows rates in this form.
  EXPECT_EQ(decimalText(44100), "44100.0");
  EXPECT_EQ(decimalText(1.0 / 3), "0.3333333333333333");
}

TEST_F(AudioConverterTest, TargetFormats) {
  const AudioConverter standard;
  EXPECT_EQ(standard.targetFormat(), (AudioFormat{AudioCommonFormat::float32, 16000, 1, false}));
  EXPECT_EQ(standard.resamplerQuality(), AudioConverter::ResamplerQuality::balanced);
  EXPECT_FALSE(standard.debug());
  EXPECT_EQ(standard.logger().category, "AudioConverter");
  EXPECT_EQ(AudioConverter(24000.0, AudioConverter::ResamplerQuality::best).targetFormat().sampleRate, 24000);
  // A rate of 0 already fails in the constructor, so no converter with an unusable target exists.
  EXPECT_EQ(caseOf([] { AudioConverter(0.0, AudioConverter::ResamplerQuality::fast); }), Case::failedToCreateSourceFormat);
}

TEST_F(AudioConverterTest, MatchingBufferIsCopiedWithoutConversion) {
  const auto samples = tone(440, 16000, 1000);
  const auto buffer = AudioPCMBuffer::fromChannels(16000, {samples});
  // Exact equality: the buffer already has the target format, and any filtering would change the
  // samples.
  EXPECT_EQ(AudioConverter().resampleBuffer(buffer), samples);
  AudioPCMBuffer empty(*AudioFormat::standard(16000, 1), 10);
  EXPECT_TRUE(AudioConverter().resampleBuffer(empty).empty());
}

TEST_F(AudioConverterTest, StereoBuffersAreMixedDownAndResampled) {
  // The last argument turns debug on; the end of this test reads the logged messages.
  const AudioConverter converter(std::nullopt, AudioConverter::ResamplerQuality::balanced, true);
  const auto left = tone(440, 48000, 48000);
  // With the same tone on both sides, an average keeps the amplitude at 0.5, whereas a plain sum
  // would double it and fail the tone check.
  auto same = converter.resampleBuffer(AudioPCMBuffer::fromChannels(48000, {left, left}));
  EXPECT_NEAR(static_cast<double>(same.size()), 16000, 2);
  EXPECT_LT(worstAgainstTone(same, 440, 16000), 2e-3);

  std::vector<float> inverted(left.size());
  // Each frame averages x and -x, so the mono result must be silent.
  for (std::size_t i = 0; i < left.size(); ++i) inverted[i] = -left[i];
  const auto cancelled = converter.resampleBuffer(AudioPCMBuffer::fromChannels(48000, {left, inverted}));
  EXPECT_LT(*std::max_element(cancelled.begin(), cancelled.end()), 1e-6);

  // 16-bit interleaved input at the target rate is only converted to float.
  const std::int16_t ints[] = {16384, -16384, 8192, 8192};
  // The first frame is (0.5 - 0.5) / 2 = 0 and the second (0.25 + 0.25) / 2 = 0.25.
  EXPECT_EQ(converter.resampleBuffer(AudioPCMBuffer::fromInterleavedInt16(16000, 2, ints)),
            (std::vector<float>{0.0f, 0.25f}));

  const auto messages = loggedMessages();
  ASSERT_FALSE(messages.empty());
  // rfind with position 0 tests for a prefix. The output count after the arrow is left open
  // because it may differ by a sample or two.
  EXPECT_EQ(messages.front().rfind("Audio conversion: 48000 samples \u2192 ", 0), 0u) << messages.front();
}

TEST_F(AudioConverterTest, ThreeOrMoreChannelsTakeTheManualPath) {
  const AudioConverter converter(std::nullopt, AudioConverter::ResamplerQuality::balanced, true);
  std::vector<std::vector<float>> six(6, std::vector<float>(48000));
  for (int c = 0; c < 6; ++c) {
    // Each channel has its own scale, so a missing or repeated channel changes the sum.
    for (int i = 0; i < 48000; ++i) six[c][i] = static_cast<float>(c + 1) * 0.01f * static_cast<float>(i % 7);
  }
  const auto result = converter.resampleBuffer(AudioPCMBuffer::fromChannels(48000, six));
  ASSERT_EQ(result.size(), 16000u);
  // From 48 to 16 kHz the step is 3, so output i is the plain average of input frame 3i with no
  // filter. The last one, 15999, reads frame 47997, still inside the 48000.
  for (int i : {0, 1, 5, 15999}) {
    float sum = 0;
    for (int c = 0; c < 6; ++c) sum += six[c][3 * i];
    EXPECT_FLOAT_EQ(result[i], sum * (1.0f / 6));
  }
  EXPECT_EQ(loggedMessages().back(), "Manual resampling: 6 channels \u2192 mono, 48000.0Hz \u2192 16000.0Hz");

  // 3 channels, 4 frames at 32 kHz: step 2, samples m[0] and m[2].
  const auto small = converter.resampleBuffer(AudioPCMBuffer::fromChannels(32000, {{3, 6, 9, 12}, {0, 0, 0, 0}, {0, 3, 0, 3}}));
  // Frame 0 averages (3 + 0 + 0) / 3 = 1 and frame 2 gives 9 / 3 = 3.
  EXPECT_EQ(small, (std::vector<float>{1.0f, 3.0f}));
  // Upsampling interpolates linearly and holds the last sample.
  const auto up = converter.convertBuffer(AudioPCMBuffer::fromChannels(8000, {{0, 3}, {0, 3}, {0, 3}}),
                                          *AudioFormat::standard(16000, 1), AudioConverter::bufferChunkLimit);
  // The step is 0.5, so the outputs sit at input positions 0, 0.5, 1 and 1.5. The last lies past
  // the final frame, which is why 3 appears twice.
  EXPECT_EQ(up, (std::vector<float>{0.0f, 1.5f, 3.0f, 3.0f}));

  const std::int16_t ints[] = {1, 2, 3};
  // Two channels of 16-bit input convert, as the test above shows, but three do not: this input
  // ends in an error, not in silence.
  EXPECT_EQ(caseOf([&] { converter.resampleBuffer(AudioPCMBuffer::fromInterleavedInt16(48000, 3, ints)); }),
            Case::failedToCreateBuffer);
}

TEST_F(AudioConverterTest, ResampleArrays) {
  const AudioConverter converter(std::nullopt, AudioConverter::ResamplerQuality::balanced, true);
  EXPECT_TRUE(converter.resample({}, 44100).empty());
  const auto same = tone(440, 16000, 500);
  EXPECT_EQ(converter.resample(same, 16000), same);
  // At equal rates the input is returned as it is, so the chunk size has no effect.
  EXPECT_EQ(converter.resample(same, 16000, 7), same);

  const auto input = tone(440, 44100, 44100);
  const auto result = converter.resample(input, 44100);
  EXPECT_NEAR(static_cast<double>(result.size()), 16000, 2);
  EXPECT_LT(worstAgainstTone(result, 440, 16000), 2e-3);
  EXPECT_EQ(loggedMessages().back().rfind("Audio resample: 44100 samples \u2192 ", 0), 0u);

  // Small chunks give the same signal.
  const auto chunked = converter.resample(input, 44100, 1000);
  // Stops on a size difference, since the loop below indexes both results.
  ASSERT_EQ(chunked.size(), result.size());
  for (std::size_t i = 0; i < result.size(); ++i) ASSERT_NEAR(chunked[i], result[i], 1e-5);
  EXPECT_EQ(caseOf([&] { converter.resample(input, -1); }), Case::failedToCreateSourceFormat);
  // A chunk size of 0 is accepted and gives the same number of samples.
  EXPECT_EQ(converter.resample(input, 44100, 0).size(), result.size());
}

TEST_F(AudioConverterTest, FilesThroughTheConverterAndTheDirectPath) {
  const auto stereo = folder_.path() / "stereo.wav";
  // The callback ignores the channel, so both sides carry the same tone and mixing down keeps its
  // amplitude.
  dezerezizi::testing::writeWav(stereo, {44100, 2, 16}, 44100, [](int, std::int64_t i) { return sine(440, 44100, i); });
  const AudioConverter converter;
  const auto converted = converter.resampleAudioFile(stereo);
  EXPECT_NEAR(static_cast<double>(converted.size()), 16000, 2);
  EXPECT_LT(worstAgainstTone(converted, 440, 16000), 3e-3);

  const auto mono = folder_.path() / "mono.wav";
  const auto samples = tone(300, 16000, 20000);
  dezerezizi::testing::writeWav(mono, {16000, 1, 32, true}, 20000, [&](int, std::int64_t i) { return samples[i]; });
  // A mono float file at 16 kHz needs no conversion, so each sample must survive unchanged.
  EXPECT_EQ(converter.resampleAudioFile(mono), samples);

  // A file that cannot be opened gives the reader's error type, not AudioConverterError, so
  // callers have to handle both.
  EXPECT_THROW(converter.resampleAudioFile(folder_.path() / "missing.wav"), platform::audio::AudioFileError);
}

TEST_F(AudioConverterTest, StreamingWritesRawFloatsAndCountsFrames) {
  const auto input = folder_.path() / "in.wav";
  dezerezizi::testing::writeWav(input, {22050, 1, 24}, 30000, [](int, std::int64_t i) { return sine(200, 22050, i); });
  auto reader = platform::audio::AudioFileReader::open(input);
  auto out = folder_.createFile("out-", ".raw");
  std::int64_t frames = 0;
  AudioConverter().streamAudioFile(*reader, out.fd(), frames);
  // Opens the file again by its path, so reading starts at the beginning wherever the writing
  // descriptor stands.
  const auto written = readFloats(out.path());
  // The output has no header, so the file size alone gives the frame count.
  EXPECT_EQ(static_cast<std::int64_t>(written.size()), frames);
  // 30000 frames at 22050 Hz make about 21768.7 at 16 kHz.
  EXPECT_NEAR(static_cast<double>(frames), 30000.0 * 16000 / 22050, 2);
  EXPECT_LT(worstAgainstTone(written, 200, 16000), 2e-3);

  // A descriptor that refuses writes fails the call with the system error.
  auto again = platform::audio::AudioFileReader::open(input);
  // The descriptor is valid but open for reading only, so the first write fails. A second reader
  // is used because the first has been read to its end.
  const platform::UniqueFd readOnly(::open(out.path().c_str(), O_RDONLY | O_CLOEXEC));
  std::int64_t none = 0;
  EXPECT_THROW(AudioConverter().streamAudioFile(*again, readOnly.get(), none), std::system_error);
  // The count includes only frames that were written, and it can be read even after an exception
  // because it is passed by reference.
  EXPECT_EQ(none, 0);
}

TEST_F(AudioConverterTest, ReadFailureNearTheEstimatedEndEndsTheFile) {
  const auto samples = tone(500, 16000, 10000);
  // The three cases below share this file. Its contents are read only in the first, before the
  // others could add to it.
  auto out = folder_.createFile("out-", ".raw");
  {
    // Length estimated at 12000, the decoder fails after 10000 frames:
    // fewer than one chunk (16000) remained, so the file ends there.
    FailingFrames frames(samples, 16000, 12000, 10000);
    std::int64_t written = 0;
    AudioConverter().streamAudioFile(frames, out.fd(), written);
    EXPECT_EQ(written, 10000);
    EXPECT_EQ(readFloats(out.path()), samples);
    // 12000 declared minus 10000 read leaves 2000.
    EXPECT_EQ(loggedMessages().back(), "Read failed 2000 frames before the estimated end; treating it as end of file");
    // Type error covers both warnings and errors of AppLogger, so this does not tell which level
    // was used.
    EXPECT_EQ(sink_->entries().back().type, platform::log::LogType::error);
  }
  {
    // Here 12000 frames remain, also fewer than one chunk, but nothing has been read yet. A
    // failure on the first read is passed on, not taken for an empty file.
    FailingFrames first(samples, 16000, 12000, 0);
    std::int64_t written = 0;
    EXPECT_THROW(AudioConverter().streamAudioFile(first, out.fd(), written), std::runtime_error);
  }
  {
    // More than one chunk left: not the estimate's fault.
    const auto longer = tone(500, 16000, 40000);
    // The failure comes at frame 32000 with 28000 declared frames left, more than the 16000 of one
    // chunk, so it is passed on.
    FailingFrames early(longer, 16000, 60000, 32000);
    std::int64_t written = 0;
    EXPECT_THROW(AudioConverter().streamAudioFile(early, out.fd(), written), std::runtime_error);
    // Frames written before the failure stay counted.
    EXPECT_EQ(written, 32000);
  }
}

TEST_F(AudioConverterTest, SampleBuffersBecomePcmBuffersOrFailClearly) {
  const AudioConverter converter;
  AudioSampleBuffer missing;
  EXPECT_EQ(caseOf([&] { converter.makePCMBuffer(missing); }), Case::sampleBufferFormatMissing);
  // A description without a stream description inside counts as missing too.
  missing.formatDescription = AudioFormatDescription{};
  EXPECT_EQ(caseOf([&] { converter.makePCMBuffer(missing); }), Case::sampleBufferFormatMissing);

  AudioSampleBuffer odd;
  // The description is present but names 24-bit integers, for which there is no format, so the
  // error case differs from the one above.
  odd.formatDescription = AudioFormatDescription{AudioStreamDescription{16000, 1, 24, false, false}};
  EXPECT_EQ(caseOf([&] { converter.makePCMBuffer(odd); }), Case::failedToCreateSourceFormat);

  AudioSampleBuffer floats;
  floats.formatDescription = AudioFormatDescription{AudioStreamDescription{48000, 1, 32, true, true}};
  const auto samples = tone(440, 48000, 4800);
  floats.sampleCount = 4800;
  floats.data.resize(4800 * 4);
  std::memcpy(floats.data.data(), samples.data(), floats.data.size());
  const auto pcm = converter.makePCMBuffer(floats);
  EXPECT_EQ(pcm.frameLength(), 4800);
  EXPECT_EQ(pcm.channelAsFloat(0), samples);
  // 4800 frames at 48 kHz last 0.1 s, which makes 1600 samples at 16 kHz.
  EXPECT_NEAR(static_cast<double>(converter.resampleSampleBuffer(floats).size()), 1600, 2);

  // Leaves 25 floats where 4800 are declared. The try block stands in for caseOf because the
  // status and the text are checked as well.
  floats.data.resize(100);
  try {
    converter.makePCMBuffer(floats);
    FAIL() << "short data accepted";
  } catch (const AudioConverterError& error) {
    EXPECT_EQ(error.which(), Case::sampleBufferCopyFailed);
    EXPECT_EQ(error.status(), AudioSampleBuffer::copyStatusDataTooShort);
    EXPECT_TRUE(std::string(error.what()).ends_with("-12731)"));
  }
  floats.sampleCount = 0;
  // With no frames declared the result is an empty buffer and no error.
  EXPECT_EQ(converter.makePCMBuffer(floats).frameLength(), 0);
}

TEST_F(AudioConverterTest, AudioStreamTakesPlatformBuffers) {
  // A chunk lasts 0.1 s, so it is complete at 1600 samples.
  AudioStream stream(16000, 0.1);
  std::vector<AudioStream::Chunk> chunks;
  stream.bind([&](std::vector<float> chunk, double start) { chunks.push_back({std::move(chunk), start}); });
  // The 4800 frames make exactly one chunk at 16 kHz, so even one sample held back keeps it from
  // being delivered.
  stream.write(AudioPCMBuffer::fromChannels(48000, {tone(440, 48000, 4800), tone(440, 48000, 4800)}));
  // The live resampler keeps its last few samples until the end.
  EXPECT_TRUE(chunks.empty());
  stream.flush();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].samples.size(), 1600u);

  AudioSampleBuffer ints;
  ints.formatDescription = AudioFormatDescription{AudioStreamDescription{16000, 1, 16, false, false}};
  // 1600 samples of 2 bytes fill the 3200 bytes below. They are already at 16 kHz, so nothing is
  // held back and the chunk arrives without a flush.
  ints.sampleCount = 1600;
  ints.data.assign(3200, std::byte{0});
  stream.write(ints);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].samples, std::vector<float>(1600, 0.0f));
  // The first chunk's 1600 samples put the start of this one at 1600 / 16000 = 0.1 s, so the flush
  // did not reset the clock.
  EXPECT_DOUBLE_EQ(chunks[1].startTime, 0.1);

  AudioSampleBuffer broken;
  // A buffer without a format throws out of write() and leaves no chunk behind.
  EXPECT_THROW(stream.write(broken), AudioConverterError);
  EXPECT_FALSE(stream.hasNewChunk());
}

TEST_F(AudioConverterTest, OneConverterServesSeveralThreads) {
  const AudioConverter converter;
  const auto input = tone(440, 44100, 44100);
  const auto expected = converter.resample(input, 44100);
  // Sized before the threads start and not resized afterwards, so the reference each thread holds
  // stays valid. Each thread writes only its own element, and the results are read after the
  // joins.
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { result = converter.resample(input, 44100); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

// A live stream kept by one converter gives, whatever its pieces, what one
// conversion of the whole gives: the same count and the same values.
TEST(StreamingAudioConverter, PiecesGiveTheWholeBufferConversion) {
  const AudioConverter whole(16000, AudioConverter::ResamplerQuality::balanced);
  for (const double rate : dezerezizi::testing::sweepRates()) {
    const auto signal = dezerezizi::testing::sweepSignal(rate, 0.6);
    const auto expected = whole.resample(signal, rate);
    for (const auto& cut : dezerezizi::testing::pieceCuts()) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, pieces of " + cut.name);
      // A new stream for each way of cutting, so nothing carries over from the last one.
      StreamingAudioConverter stream(16000);
      std::vector<float> got;
      dezerezizi::testing::forEachPiece(signal, cut, [&](std::span<const float> piece) {
        const auto out = stream.convert(piece, rate);
        got.insert(got.end(), out.begin(), out.end());
      });
      // The resampler holds back samples until it knows that the input has ended. Without finish()
      // the result would be too short.
      const auto tail = stream.finish();
      got.insert(got.end(), tail.begin(), tail.end());
      ASSERT_EQ(got.size(), expected.size());
      // No tolerance here, unlike the chunked array test above: where a piece ends must not change
      // a single bit of the output.
      EXPECT_EQ(got, expected);
    }
  }
}

// Platform buffers of one, two and six channels, against resampleBuffer of
// the whole buffer (the six-channel one on its linear path).
TEST(StreamingAudioConverter, BuffersGiveTheWholeBufferConversion) {
  const AudioConverter whole;
  for (const double rate : dezerezizi::testing::sweepRates()) {
    const auto left = dezerezizi::testing::sweepSignal(rate, 0.3);
    // The reversed copy has the same length but other values, so a mix that takes the wrong
    // channel shows up.
    std::vector<float> right(left.rbegin(), left.rend());
    for (const int channels : {1, 2, 6}) {
      std::vector<std::vector<float>> planes{left};
      // Odd channels get the reversed signal: six channels are left, right, left, right, left,
      // right.
      for (int c = 1; c < channels; ++c) planes.push_back(c % 2 ? right : left);
      const auto expected = whole.resampleBuffer(AudioPCMBuffer::fromChannels(rate, planes));
      for (const auto& cut : dezerezizi::testing::pieceCuts()) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels, pieces of " + cut.name);
        StreamingAudioConverter stream(16000);
        std::vector<float> got;
        std::size_t at = 0;
        // Only the first plane is walked, to get the piece sizes. `at` holds the frame where the
        // piece starts, so all planes are cut at the same place.
        dezerezizi::testing::forEachPiece(left, cut, [&](std::span<const float> piece) {
          std::vector<std::vector<float>> part;
          for (const auto& plane : planes) part.emplace_back(plane.begin() + at, plane.begin() + at + piece.size());
          // Moved on only after the planes are cut; earlier, each part would start one piece too
          // late.
          at += piece.size();
          const auto out = stream.convert(AudioPCMBuffer::fromChannels(rate, part));
          got.insert(got.end(), out.begin(), out.end());
        });
        const auto tail = stream.finish();
        got.insert(got.end(), tail.begin(), tail.end());
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(got, expected);
      }
    }
  }
}

TEST(StreamingAudioConverter, ARateChangeEndsTheRunAndResetForgetsIt) {
  const AudioConverter whole;
  const auto a = tone(300, 48000, 4800);
  const auto b = tone(300, 44100, 4410);
  StreamingAudioConverter stream(16000);
  auto got = stream.convert(a, 48000);
  // The new rate first ends the 48 kHz run, so this result starts with that run's tail, followed
  // by samples of the second run. The final finish() covers only the second.
  const auto second = stream.convert(b, 44100);
  got.insert(got.end(), second.begin(), second.end());
  const auto tail = stream.finish();
  got.insert(got.end(), tail.begin(), tail.end());
  auto expected = whole.resample(a, 48000);
  const auto expectedB = whole.resample(b, 44100);
  expected.insert(expected.end(), expectedB.begin(), expectedB.end());
  // The joined output equals two separate conversions, so no filter state passes from one rate to
  // the next.
  EXPECT_EQ(got, expected);

  // At the target rate the samples pass as they are, after the run's tail.
  StreamingAudioConverter mixed(16000);
  auto out = mixed.convert(a, 48000);
  const std::vector<float> direct{0.25f, -0.5f};
  const auto passed = mixed.convert(direct, 16000);
  out.insert(out.end(), passed.begin(), passed.end());
  EXPECT_EQ(std::vector<float>(out.end() - 2, out.end()), direct);
  // 4800 frames at 48 kHz give 1600 samples and the two direct ones follow, so the tail was
  // neither lost nor put after them.
  EXPECT_EQ(out.size(), 1602u);

  mixed.reset();
  EXPECT_FALSE(mixed.isRunning());
  // Nothing is held back after a reset, so finish() has no tail to give.
  EXPECT_TRUE(mixed.finish().empty());
  // An unusable source rate gives the same error case as in the whole-array conversion.
  EXPECT_EQ(caseOf([&] { (void)mixed.convert(direct, 0); }), Case::failedToCreateSourceFormat);
}
