/*
 * Tests opening audio files, decoding them in chunks, mixing to mono and making the 16 kHz mono
 * copy. A source is opened from a path, then read either by a ChunkReader from a chosen playable
 * frame or in one call by readMono16k. The decoding tests gather a whole read through readThrough
 * and compare lengths or samples. Failure tests pass a lambda to audioErrorOf and compare the
 * resulting AudioError, which pins both the kind of error and the name it carries. Tests that need
 * renamed, malformed or vanishing files build them in a temporary folder of their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <stop_token>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/ChunkReader.h"
#include "platform/audio/Convert/SampleRateConverter.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace tirlow;
using tirlow::testing::audioErrorOf;
using tirlow::testing::fixture;

namespace {

// Joins the chunks from start to the end of the source into one vector per channel, so that
// results do not depend on where the chunk borders fall.
std::vector<std::vector<float>> readThrough(const std::shared_ptr<const AudioSource>& source, std::int64_t start,
                                            std::int64_t capacity) {
  ChunkReader reader(source, start, capacity);
  std::vector<std::vector<float>> out(static_cast<std::size_t>(source->info().channels));
  while (const PcmBuffer* chunk = reader.next()) {
    EXPECT_LE(chunk->frameLength(), capacity);
    for (std::size_t c = 0; c < out.size(); ++c) {
      out[c].insert(out[c].end(), chunk->channel(static_cast<int>(c)), chunk->channel(static_cast<int>(c)) + chunk->frameLength());
    }
  }
  // The end must be lasting: another call after the first null gives null again rather than
  // restarting or failing.
  EXPECT_EQ(reader.next(), nullptr);
  return out;
}

platform::PrivateTempFolder scratch() { return platform::PrivateTempFolder::create("source-test-"); }

}  // namespace

TEST(AudioSource, OpensAllSixFormatsWithTheirPlayableFrames) {
  const struct {
    const char* file;
    // Decoded frames that come before playable frame 0. With 576, playable frame 0 is decoded
    // frame 576.
    std::int64_t trim;
  } cases[] = {{"chirp.wav", 0},  {"chirp.aiff", 0}, {"chirp.caf", 0},     {"chirp.flac", 0},
               {"chirp.m4a", 0},  {"chirp.mp3", 576}, {"chirp-lav.mp3", 576}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto source = AudioSource::open(fixture(c.file));
    EXPECT_EQ(source->info(), AudioInfo(44100, 2, 44100));
    EXPECT_EQ(source->leadingTrim(), c.trim);
    EXPECT_EQ(source->fileName(), c.file);
    // The reported length is what a full read gives.
    EXPECT_EQ(readThrough(source, 0, 4096)[0].size(), 44100u);
  }
  // Without gapless tags the whole decoded stream plays, delay and padding included.
  const auto untagged = AudioSource::open(fixture("chirp-notag.mp3"));
  EXPECT_EQ(untagged->leadingTrim(), 0);
  // An MP3 frame holds 1152 samples per channel, so the length must be whole frames less 529. The
  // shortest length that meets this check and the next is 40 * 1152 - 529 = 45551.
  EXPECT_EQ((untagged->info().frames + 529) % 1152, 0);
  EXPECT_GT(untagged->info().frames, 44100 + 576);
}

TEST(AudioSource, DecodedAudioLinesUpWithItsSource) {
  const auto source = tirlow::testing::wavSamples(fixture("chirp.wav"));
  for (const char* file : {"chirp.flac", "chirp.m4a", "chirp.mp3", "chirp-lav.mp3"}) {
    SCOPED_TRACE(file);
    const auto decoded = readThrough(AudioSource::open(fixture(file)), 0, 32768);
    for (std::size_t c = 0; c < 2; ++c) {
      // Lossy codecs may shift the best match slightly, so one frame either way is allowed.
      EXPECT_NEAR(tirlow::testing::bestLag(source[c], decoded[c], 0, 40), 0, 1);
      double error = 0, energy = 0;
      // Leaves out 1000 frames at each end, so codec effects at the edges do not count towards the
      // error.
      for (std::size_t i = 1000; i + 1000 < source[c].size(); ++i) {
        error += std::pow(decoded[c][i] - source[c][i], 2);
        energy += std::pow(source[c][i], 2);
      }
      EXPECT_LT(error / energy, 1e-2);  // at least 20 dB signal to error
    }
  }
}

TEST(AudioSource, ChunkReaderStartsAtAPlayableFrame) {
  for (const char* file : {"chirp.wav", "chirp.mp3", "chirp.m4a"}) {
    SCOPED_TRACE(file);
    const auto source = AudioSource::open(fixture(file));
    const auto whole = readThrough(source, 0, 32768);
    // Frame 30001 is no multiple of the 1000-frame chunk or of a 1152-frame MP3 frame (26 * 1152 =
    // 29952), so the reader has to start inside a packet. The remaining 14099 frames come as at
    // least 15 chunks, the last one short.
    const auto tail = readThrough(source, 30001, 1000);
    ASSERT_EQ(tail[0].size(), 44100u - 30001);
    for (std::size_t c = 0; c < 2; ++c) {
      // Exact equality: starting midway must give the same samples as decoding from the beginning,
      // with no decoder warm-up left audible.
      EXPECT_TRUE(std::equal(tail[c].begin(), tail[c].end(), whole[c].begin() + 30001));
    }
  }
}

TEST(AudioSource, OpeningFailuresNameTheCase) {
  auto folder = scratch();
  // Runs while the cases table below is being built, so the files exist before the loop. Each
  // target name must be new, because copy_file fails on an existing file.
  const auto copy = [&](const char* from, const std::string& to) {
    std::filesystem::copy_file(fixture(from), folder.path() / to);
    return folder.path() / to;
  };
  tirlow::testing::writeBytes(folder.path() / "notes.wav", std::vector<std::uint8_t>(3000, 'x'));
  tirlow::testing::writeBytes(folder.path() / "empty.flac", {});
  // A FIFO with no writer: an ordinary blocking open for reading would hang here.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.wav").c_str(), 0600), 0);

  // Unsupported errors carry the extension in lower case without its dot, so talk.MP4 gives mp4.
  // The other errors carry the file name without its folder.
  const struct {
    std::filesystem::path path;
    AudioError error;
  } cases[] = {
      {copy("chirp.wav", "talk.wave"), AudioError::unsupported("wave")},
      {copy("chirp.m4a", "talk.MP4"), AudioError::unsupported("mp4")},
      {copy("chirp.wav", "talk.ogg"), AudioError::unsupported("ogg")},
      {copy("chirp.wav", "talk"), AudioError::unsupported("")},
      {folder.path() / "notes.wav", AudioError::damaged("notes.wav")},
      {folder.path() / "empty.flac", AudioError::damaged("empty.flac")},
      // Not waited on as a file that never ends.
      {folder.path() / "pipe.wav", AudioError::damaged("pipe.wav")},
      {fixture("truncated.wav"), AudioError::damaged("truncated.wav")},
      {fixture("truncated.mp3"), AudioError::damaged("truncated.mp3")},
      {folder.path() / "gone.mp3", AudioError::missing("gone.mp3")},
      {fixture("rate-7999.wav"), AudioError::sampleRateTooLow("rate-7999.wav")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(audioErrorOf([&] { AudioSource::open(c.path); }), c.error);
  }

  // The lowest rate accepted, one above the refused 7999.
  EXPECT_EQ(AudioSource::open(fixture("rate-8000.wav"))->info().sampleRate, 8000);
  // The extension decides: a WAV named .MP3 is taken as an MP3 and still
  // opens, because the decoder reads it.
  EXPECT_EQ(AudioSource::open(copy("chirp.wav", "wav-inside.MP3"))->info(), AudioInfo(44100, 2, 44100));
}

TEST(AudioSource, ReadMono16kAt16kHzGivesTheSamplesUnchanged) {
  const auto source = AudioSource::open(fixture("mono16k.wav"));
  EXPECT_EQ(source->readMono16k(), tirlow::testing::wavSamples(fixture("mono16k.wav"))[0]);
}

TEST(AudioSource, ReadMono16kAveragesTheChannelsAndResamples) {
  const auto wav = tirlow::testing::wavSamples(fixture("chirp.wav"));
  std::vector<float> mono(wav[0].size());
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = (wav[0][i] + wav[1][i]) * 0.5f;
  // Builds the expected copy independently, averaging first and resampling after: 44100 frames *
  // 16000 / 44100 = 16000 samples.
  platform::audio::SampleRateConverter converter(44100, 16000, 1);
  std::vector<float> expected(16000);
  const float* in[] = {mono.data()};
  float* out[] = {expected.data()};
  auto step = converter.process(in, mono.size(), out, expected.size());
  out[0] += step.produced;
  // The converter still holds the tail of the signal after process. Each pass writes behind what
  // is already there and offers only the space left, until drain gives 0.
  while (auto produced = converter.drain(out, expected.size() - static_cast<std::size_t>(out[0] - expected.data()))) {
    out[0] += produced;
  }

  for (const char* file : {"chirp.wav", "chirp.flac"}) {
    SCOPED_TRACE(file);
    const auto samples = AudioSource::open(fixture(file))->readMono16k();
    ASSERT_EQ(samples.size(), 16000u);
    float worst = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) worst = std::max(worst, std::abs(samples[i] - expected[i]));
    // A small tolerance rather than equality, since rounding may differ when the work is split up
    // differently.
    EXPECT_LT(worst, 1e-5f);
  }
  EXPECT_EQ(AudioSource::open(fixture("chirp.mp3"))->readMono16k().size(), 16000u);
  EXPECT_EQ(AudioSource::open(fixture("sweep-48k.wav"))->readMono16k().size(), 16000u);
}

TEST(AudioSource, ReadMono16kStopsWhenCancelled) {
  std::stop_source stop;
  // Stopping before the read begins makes the outcome certain without a second thread.
  stop.request_stop();
  const auto source = AudioSource::open(fixture("chirp.wav"));
  EXPECT_EQ(audioErrorOf([&] { source->readMono16k(stop.get_token()); }), AudioError::cancelled());
}

TEST(AudioSource, ReadMono16kRefusesACopyTooLongToHold) {
  // 8-bit mono WAVs of 2^31 frames, sparse on disk: at 16 kHz the copy is
  // one sample over the bound, at 8 kHz twice the frames.
  auto folder = scratch();
  // The copy would hold 2147483648 samples at 16 kHz, and 4294967296 at 8 kHz, a count that wraps
  // to 0 in 32 bits.
  const std::uint64_t frames = std::uint64_t(1) << 31;
  for (const std::uint32_t rate : {16000u, 8000u}) {
    SCOPED_TRACE(rate);
    const auto path = folder.path() / ("long-" + std::to_string(rate) + ".wav");
    std::vector<std::uint8_t> header;
    const auto text = [&](const char* four) { header.insert(header.end(), four, four + 4); };
    // Appends the low bytes of value, least significant first: 16000 is 0x3E80, so four bytes give
    // 80 3E 00 00.
    const auto le = [&](std::uint64_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) header.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    text("RIFF");
    // The RIFF size leaves out its own first 8 bytes: the 44-byte header less 8 is 36, plus the
    // data.
    le(36 + frames, 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(1, 2);     // PCM
    le(1, 2);     // one channel
    le(rate, 4);
    le(rate, 4);  // bytes per second
    le(1, 2);     // bytes per frame
    le(8, 2);     // bits
    text("data");
    le(frames, 4);
    tirlow::testing::writeBytes(path, header);
    // Extends the file with zeros up to the size the header declares, without writing 2 GiB of
    // samples.
    std::filesystem::resize_file(path, header.size() + frames);
    const auto source = AudioSource::open(path);
    // Confirms that the length survives opening; held in a signed 32-bit integer, 2^31 would turn
    // negative.
    ASSERT_EQ(source->info().frames, static_cast<std::int64_t>(frames));
    EXPECT_EQ(audioErrorOf([&] { source->readMono16k(); }), AudioError::damaged(path.filename().string()));
  }
}

TEST(AudioSource, FileDeletedWhileReadingIsMissing) {
  auto folder = scratch();
  for (const char* file : {"chirp.wav", "chirp.mp3", "chirp.m4a"}) {
    SCOPED_TRACE(file);
    const auto path = folder.path() / file;
    std::filesystem::copy_file(fixture(file), path);
    const auto source = AudioSource::open(path);
    ChunkReader reader(source, 0, 4096);
    // Takes 4096 of the 44100 frames, so the next call still has audio to fetch and cannot simply
    // report the end.
    ASSERT_NE(reader.next(), nullptr);
    // On POSIX a descriptor that is already open can still read a removed file, so a successful
    // read alone does not show that the file is there.
    std::filesystem::remove(path);
    EXPECT_EQ(audioErrorOf([&] { reader.next(); }), AudioError::missing(file));
    // Opening a reader on the vanished file is missing too.
    EXPECT_EQ(audioErrorOf([&] { ChunkReader(source, 0, 4096); }), AudioError::missing(file));
  }
}

TEST(AudioSource, MixToMonoAveragesEveryChannel) {
  PcmBuffer chunk(48000, 3, 4);
  const float values[3][4] = {{1, 2, 3, 4}, {3, 2, 1, 0}, {-1, 2, 5, -4}};
  for (int c = 0; c < 3; ++c) std::copy(values[c], values[c] + 4, chunk.channel(c));
  // Only three of the four frames count, so the last column must not reach the result. The
  // averages are (1 + 3 - 1) / 3 = 1, then 2, then (3 + 1 + 5) / 3 = 3.
  chunk.setFrameLength(3);
  PcmBuffer mono(48000, 1, 8);
  mixToMono(chunk, mono);
  EXPECT_EQ(mono.frameLength(), 3);
  EXPECT_FLOAT_EQ(mono.channel(0)[0], 1.0f);
  EXPECT_FLOAT_EQ(mono.channel(0)[1], 2.0f);
  EXPECT_FLOAT_EQ(mono.channel(0)[2], 3.0f);

  PcmBuffer single(48000, 1, 2);
  single.channel(0)[0] = 0.3f;
  single.setFrameLength(1);
  mixToMono(single, mono);
  // Compared exactly: a single channel passes through unchanged, here into a buffer that still
  // held the earlier mix.
  EXPECT_EQ(mono.channel(0)[0], 0.3f);
}
