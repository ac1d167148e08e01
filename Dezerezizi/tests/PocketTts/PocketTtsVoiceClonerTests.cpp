// The voice cloner through the scripted encoders: duration limits, frame
// counts, the log lines, float16 and strided output, every broken encoder,
// the speaker projection against a double-precision product, audio files,
// and voice files (sizes, the round trip, refused saves and write faults).
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceCloner.h"
#include "Dezerezizi/PocketTts/SeededRNG.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/ml/Model/Model.h"
#include "platform/onnxrt/Core/DataType.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
using Cloner = PocketTtsVoiceCloner;
using platform::ml::MultiArray;
using Type = platform::ml::MultiArrayDataType;

namespace {

// The profile picks the folder: "scripted" for encoders that work, "broken" for those the cloner
// must refuse.
platform::ml::Model encoder(const std::string& name, const char* profile = "scripted") {
  return platform::ml::Model::load(pockettts_test::models() / profile / "encoders" / (name + ".mlmodelc"));
}

// Every sample different, and not all exact in half precision.
std::vector<float> samples(std::size_t count) {
  std::vector<float> values(count);
  // A ramp from -0.3 to just under 0.7 that starts again after 4099 samples. Row starts lie 1920
  // apart and 4099 is prime, so the rows a test compares begin at different values, and a row
  // taken from the wrong place shows.
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i % 4099) / 4099.0f - 0.3f;
  return values;
}

// Row t holds samples t x 1920 ... t x 1920 + 1023, zero past the end.
void expectRows(const std::vector<float>& rows, const std::vector<float>& audio, std::int64_t frames, bool half) {
  // The size comes first because the loops index by it. A failed ASSERT here leaves this helper,
  // not the test that called it.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(frames * 1024));
  for (std::int64_t t = 0; t < frames; ++t) {
    for (std::int64_t j = 0; j < 1024; ++j) {
      // With 24000 samples, row 12 starts at 23040: its first 960 values are audio and the other
      // 64 are zero.
      const std::size_t at = static_cast<std::size_t>(t * 1920 + j);
      float expected = at < audio.size() && at < 240000 ? audio[at] : 0.0f;
      // A half-precision encoder rounds the samples, so the expected value is rounded the same way
      // and the comparison can stay exact.
      if (half) expected = platform::onnxrt::roundToHalf(expected);
      ASSERT_EQ(rows[static_cast<std::size_t>(t * 1024 + j)], expected) << t << " " << j;
    }
  }
}

// Adds a private folder to the log capture. The save tests count the files in it, so nothing else
// may be written there.
class PocketTtsVoiceClonerTest : public dezerezizi::testing::LogCapture {
 protected:
  // The cloner's own lines (the runtime logs its model loads too).
  std::vector<std::string> clonerMessages() const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.category != "PocketTtsVoiceCloner") continue;
      // Checked for each line that passes the category filter, so every test that reads the
      // messages checks the subsystem too.
      EXPECT_EQ(entry.subsystem, AppLogger::defaultSubsystem());
      out.push_back(entry.message);
    }
    return out;
  }
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("pockettts-cloner-");
};

// A row covers 1920 samples and a started row counts: 24000 / 1920 = 12.5 gives 13 rows. The
// encoder gets 240000 samples, ten seconds or 125 rows, whatever the recording's length. The
// result has the smaller of the rows covered and the frames the encoder returns.
TEST_F(PocketTtsVoiceClonerTest, RecordingsOfOneSecondOrMoreGiveTheRowsThatCoverThem) {
  const auto model = encoder("mimi_encoder_f32_t125");
  // One sample short of a second is refused although the message rounds 0.99996 to 1.0s, so the
  // limit must be tested on the exact length and not on the rounded one.
  EXPECT_EQ(
      pockettts_test::processingMessage([&] { Cloner::extractConditioning(samples(23999), model, std::nullopt); }),
      "Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
  EXPECT_EQ(pockettts_test::processingMessage([&] { Cloner::extractConditioning({}, model, std::nullopt); }),
            "Audio too short for voice cloning: 0.0s (minimum 1.0s required)");

  const auto second = samples(24000);
  const auto voice = Cloner::extractConditioning(second, model, std::nullopt);
  EXPECT_EQ(voice.promptLength, 13);
  EXPECT_FALSE(voice.cacheSnapshot);
  expectRows(voice.audioPrompt, second, 13, false);
  EXPECT_EQ(clonerMessages(), (std::vector<std::string>{"Encoding 24000 samples (1.0s) padded/truncated to 240000",
                                                        "Encoded to 125 frames, using 13"}));

  // Drops the lines of the first recording so that at(0) is the first line of the next.
  sink_->clear();
  const auto longer = samples(300000);
  const auto cut = Cloner::extractConditioning(longer, model, std::nullopt);
  EXPECT_EQ(cut.promptLength, 125);
  expectRows(cut.audioPrompt, longer, 125, false);
  // The count is taken after the cut, the seconds from the whole recording: 300000 / 24000 = 12.5.
  EXPECT_EQ(clonerMessages().at(0), "Encoding 240000 samples (12.5s) padded/truncated to 240000");
  // Fewer encoder frames than the recording covers.
  EXPECT_EQ(Cloner::extractConditioning(longer, encoder("mimi_encoder_f32_t100"), std::nullopt).promptLength, 100);
  // The same 100-frame encoder is no limit for one second of audio, where 13 is the smaller
  // number.
  EXPECT_EQ(Cloner::extractConditioning(second, encoder("mimi_encoder_f32_t100"), std::nullopt).promptLength, 13);
}

TEST_F(PocketTtsVoiceClonerTest, HalfPrecisionAndStridedOutputGiveTheSameRows) {
  // 50000 / 1920 is just over 26, so 27 rows. The last starts at 49920 and holds 80 samples, then
  // zeros.
  const auto audio = samples(50000);
  for (const char* name : {"mimi_encoder_f16_t125", "mimi_encoder_f16_t100"}) {
    const auto voice = Cloner::extractConditioning(audio, encoder(name), std::nullopt);
    EXPECT_EQ(voice.promptLength, 27) << name;
    expectRows(voice.audioPrompt, audio, 27, true);
  }
  // [1, 3, 4] inside padded memory, of each type, against the dense rows.
  const std::vector<float> dense = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The gaps are filled with -1, or with a NaN pattern for the halves, so a copy that ignores the
  // strides picks up values that are not in the dense rows.
  std::vector<float> floats(3 * 6 * 2, -1);
  std::vector<std::uint16_t> halves(3 * 6 * 2, 0xFFFF);
  std::vector<double> doubles(3 * 6 * 2, -1);
  std::vector<std::int32_t> ints(12);
  for (std::size_t t = 0; t < 3; ++t) {
    for (std::size_t j = 0; j < 4; ++j) {
      const float v = dense[t * 4 + j];
      floats[t * 12 + j * 2] = v;
      halves[t * 12 + j * 2] = platform::onnxrt::floatToHalf(v);
      doubles[t * 12 + j * 2] = v;
      ints[t * 4 + j] = static_cast<std::int32_t>(v);
    }
  }
  // Strides count elements, not bytes: value 2 of row 1 lies at 12 + 2 x 2 = 16. The int32 array
  // below is packed, so it covers the plain layout.
  const platform::ml::Shape strides = {36, 12, 2};
  const MultiArray arrays[] = {MultiArray(floats.data(), {1, 3, 4}, Type::float32, strides),
                               MultiArray(halves.data(), {1, 3, 4}, Type::float16, strides),
                               MultiArray(doubles.data(), {1, 3, 4}, Type::float64, strides),
                               MultiArray(ints.data(), {1, 3, 4}, Type::int32, {12, 4, 1})};
  for (const auto& array : arrays) {
    EXPECT_EQ(Cloner::copyConditioning(array, 3, 4), dense) << platform::ml::name(array.dataType());
    // Asking for fewer rows than the array has must give the first two, eight values, and stop
    // there.
    EXPECT_EQ(Cloner::copyConditioning(array, 2, 4), std::vector<float>(dense.begin(), dense.begin() + 8));
  }
}

TEST_F(PocketTtsVoiceClonerTest, BrokenEncodersAreRefused) {
  struct Row {
    const char* name;
    const char* message;
  };
  // Two shapes are refused, one for its last dimension and one for its rank; the third encoder
  // lacks the expected output altogether. The 30000 samples are enough to pass the length check,
  // so the encoder's output is what fails.
  for (const Row& row :
       {Row{"mimi_encoder_d512", "Encoder conditioning output has shape [1, 125, 512], expected [1, T, 1024]"},
        Row{"mimi_encoder_rank2", "Encoder conditioning output has shape [125, 1024], expected [1, T, 1024]"},
        Row{"mimi_encoder_renamed", "Failed to get conditioning output from encoder"}}) {
    EXPECT_EQ(pockettts_test::processingMessage(
                  [&] { Cloner::extractConditioning(samples(30000), encoder(row.name, "broken"), std::nullopt); }),
              row.message);
  }
}

// Each row of 1024 goes down to 32 values through the first matrix and back up to 1024 through the
// second. Both matrices hold 1024 x 32 = 32768 values, stored with the 32 side by side. The test
// repeats the sums in double precision with plain loops.
TEST_F(PocketTtsVoiceClonerTest, TheProjectionIsTheTwoMatrixProducts) {
  SeededRNG rng(2024);
  const auto draw = [&](std::size_t n) {
    std::vector<float> v(n);
    // Spreads the unit floats over both signs, so that terms also cancel in the sums. The fixed
    // seed gives the same matrices and rows on every run.
    for (auto& x : v) x = rng.nextUnitFloat() * 2 - 1;
    return v;
  };
  const Cloner::SpeakerProjection projection{draw(32768), draw(32768)};
  const std::int64_t frames = 5;
  const auto rows = draw(static_cast<std::size_t>(frames * 1024));
  const auto out = projection.apply(rows, frames);
  ASSERT_EQ(out.size(), rows.size());
  for (std::int64_t f = 0; f < frames; ++f) {
    double latent[32] = {};
    for (int k = 0; k < 32; ++k)
      for (int d = 0; d < 1024; ++d)
        latent[k] += double(rows[static_cast<std::size_t>(f * 1024 + d)]) *
                     projection.encoderRecoverPinv[static_cast<std::size_t>(d * 32 + k)];
    std::vector<double> expected(1024);
    double norm = 0;
    for (int o = 0; o < 1024; ++o) {
      for (int k = 0; k < 32; ++k)
        expected[static_cast<std::size_t>(o)] +=
            latent[k] * projection.targetProj[static_cast<std::size_t>(o * 32 + k)];
      norm += expected[static_cast<std::size_t>(o)] * expected[static_cast<std::size_t>(o)];
    }
    // The tolerance is a share of the row's length and not of each value: a value near zero comes
    // from large terms that cancel, and its own relative error can be big.
    norm = std::sqrt(norm);
    for (int o = 0; o < 1024; ++o) {
      ASSERT_NEAR(out[static_cast<std::size_t>(f * 1024 + o)], expected[static_cast<std::size_t>(o)], 1e-4 * norm)
          << f << " " << o;
    }
  }
  EXPECT_TRUE(projection.apply({}, 0).empty());
  // Two mismatches follow: five rows of data announced as four, and a first matrix of 100 values.
  const Cloner::SpeakerProjection small{draw(100), draw(32768)};
  for (const auto& run :
       std::vector<std::function<void()>>{[&] { projection.apply(rows, 4); }, [&] { small.apply(rows, frames); }}) {
    // Looks for the text at position 0, so it tests the start of the message and leaves the sizes
    // after it open.
    EXPECT_EQ(pockettts_test::processingMessage(run).rfind("Speaker projection sizes do not match: ", 0), 0u);
  }
}

TEST_F(PocketTtsVoiceClonerTest, AudioFilesLoadAsMono24kHzOrFailWrapped) {
  // 33075 frames at 22050 Hz last 1.5 s, so about 36000 samples are expected at 24 kHz; the
  // resampler may be one off.
  const auto mono = Cloner::loadAudio(pockettts_test::fixtures() / "clone-speech.wav");
  // 33075 frames at 22.05 kHz.
  EXPECT_NEAR(static_cast<double>(mono.size()), 33075.0 * 24000 / 22050, 1.0);
  EXPECT_EQ(pockettts_test::processingMessage([&] { Cloner::loadAudio(pockettts_test::fixtures() / "no-frames.wav"); }),
            "Failed to load audio file: Processing failed: Audio file contains no samples");
  const fs::path missing = temp_.path() / "missing.wav";
  // The text for a missing file is taken from the converter itself instead of being written out
  // here. The cloner must add its prefix and keep the rest unchanged.
  std::string fileError;
  try {
    AudioConverter().resampleAudioFile(missing);
  } catch (const std::exception& error) {
    fileError = error.what();
  }
  // Stays empty if the converter did not throw, and the comparison below would then have nothing
  // to check.
  ASSERT_FALSE(fileError.empty());
  EXPECT_EQ(pockettts_test::processingMessage([&] { Cloner::loadAudio(missing); }),
            "Failed to load audio file: " + fileError);
}

// A file counts in whole floats of four bytes, and 1 to 3 spare bytes at the end are dropped: 4097
// bytes are 1024 floats, one row, while 4095 bytes are 1023 floats and refused. No floats at all
// is refused too, and 125 rows is the most a file may hold.
TEST_F(PocketTtsVoiceClonerTest, VoiceFilesOfEverySize) {
  struct Row {
    std::size_t bytes;
    std::int64_t frames;  // -1: refused
    const char* message;
  };
  for (const Row& row :
       {Row{0, -1, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
        Row{3, -1, "Invalid voice file size: 3 bytes (not divisible by embedding dim 1024)"},
        Row{4095, -1, "Invalid voice file size: 4095 bytes (not divisible by embedding dim 1024)"}, Row{4097, 1, ""},
        Row{4096 * 125 + 3, 125, ""}, Row{4096 * 126, -1, "Voice file too large: 126 frames (max 125)"}}) {
    std::string bytes(row.bytes, '\0');
    // A changing byte pattern, so that rows read from a shifted position would not match.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const fs::path path = temp_.path() / ("size" + std::to_string(row.bytes) + ".bin");
    platform::files::writeFileAtomically(path, bytes);
    if (row.frames < 0) {
      EXPECT_EQ(pockettts_test::processingMessage([&] { Cloner::loadVoice(path); }), row.message);
      continue;
    }
    const auto voice = Cloner::loadVoice(path);
    EXPECT_EQ(voice.promptLength, row.frames);
    ASSERT_EQ(voice.audioPrompt.size(), static_cast<std::size_t>(row.frames * 1024));
    // Compares the bits, since the bytes were not made from float values.
    EXPECT_EQ(std::memcmp(voice.audioPrompt.data(), bytes.data(), voice.audioPrompt.size() * 4), 0);
  }
  EXPECT_THROW(Cloner::loadVoice(temp_.path() / "absent.bin"), std::exception);
}

TEST_F(PocketTtsVoiceClonerTest, SavedVoicesLoadBitForBit) {
  std::vector<float> rows(1024);
  // Steps of 1/128 from about -3.9 to 4.1, each exact in a float.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::ldexp(static_cast<float>(i) - 500.5f, -7);
  // Negative zero equals zero under ==, so only the byte comparison below can tell that its sign
  // was kept. The smallest denormal would be lost if it were flushed to zero.
  rows[3] = -0.0f;
  rows[4] = std::numeric_limits<float>::denorm_min();
  const fs::path path = temp_.path() / "v.bin";
  Cloner::saveVoice(rows, path);
  const auto voice = Cloner::loadVoice(path);
  EXPECT_EQ(voice.promptLength, 1);
  ASSERT_EQ(voice.audioPrompt.size(), rows.size());
  EXPECT_EQ(std::memcmp(voice.audioPrompt.data(), rows.data(), rows.size() * 4), 0);
  // 1024 floats are 4096 bytes, so 4 KB. The lines give the file's name without its folder.
  EXPECT_EQ(clonerMessages(),
            (std::vector<std::string>{"Saved voice to v.bin (4 KB)", "Loaded voice from v.bin: 1 frames (4 KB)"}));

  const auto three = samples(3 * 1024);
  // Saving to the same path replaces the one-row file, and the new length must come from the new
  // file.
  Cloner::saveVoice(three, path);
  EXPECT_EQ(Cloner::loadVoice(path).audioPrompt, three);
  EXPECT_EQ(Cloner::loadVoice(path).promptLength, 3);
}

TEST_F(PocketTtsVoiceClonerTest, SavesThatCannotSucceedLeaveTheEarlierFile) {
  const fs::path path = temp_.path() / "v.bin";
  const auto earlier = samples(2048);
  Cloner::saveVoice(earlier, path);
  // The exact bytes before the failed saves; each check below compares the file with them.
  const std::string bytes = platform::files::readWholeFile(path);
  // Counts no voice file can hold are refused before writing.
  for (const std::size_t count : {std::size_t{0}, std::size_t{1023}, std::size_t{1025}, std::size_t{126 * 1024}}) {
    // The counts are nothing, one value either side of a full row, and one row more than the 125
    // that loadVoice accepts.
    EXPECT_EQ(pockettts_test::processingMessage([&] { Cloner::saveVoice(samples(count), path); }),
              "Cannot save voice: " + std::to_string(count) + " values; a voice file holds 1 to 125 rows of 1024");
    EXPECT_EQ(platform::files::readWholeFile(path), bytes);
  }
  EXPECT_THROW(Cloner::saveVoice(samples(100), temp_.path() / "never.bin"), PocketTTSError);
  // With no earlier file at this path, a refused save must not create one.
  EXPECT_FALSE(fs::exists(temp_.path() / "never.bin"));
  using Step = platform::files::WriteStep;
  // The folder sync comes after the rename; the earlier file is put back.
  for (const Step step : {Step::create, Step::write, Step::sync, Step::close, Step::rename, Step::syncFolder}) {
    // The hook fails one chosen step with an I/O error and lets the others through. The failed
    // save holds 1024 values against the earlier 2048, so a file that was replaced or half written
    // shows in the bytes.
    platform::files::setFaultHookForTesting([step](Step at, const fs::path&) { return at == step ? EIO : 0; });
    EXPECT_THROW(Cloner::saveVoice(samples(1024), path), std::exception) << static_cast<int>(step);
    // The hook stays set until it is cleared, so it goes before the next file work. EXPECT_THROW
    // does not leave the test when it fails, so this line is still reached.
    platform::files::setFaultHookForTesting({});
    EXPECT_EQ(platform::files::readWholeFile(path), bytes) << static_cast<int>(step);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp_.path())) ++files;
    EXPECT_EQ(files, 1u) << "a temporary file was left at step " << static_cast<int>(step);
  }
  // A first save whose folder sync fails leaves no file at all.
  platform::files::setFaultHookForTesting([](Step at, const fs::path&) { return at == Step::syncFolder ? EIO : 0; });
  // Here the rename has already put the new file in place and there is no earlier one to bring
  // back, so the new file must be removed.
  EXPECT_THROW(Cloner::saveVoice(samples(1024), temp_.path() / "first.bin"), std::exception);
  platform::files::setFaultHookForTesting({});
  // Only v.bin may be left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 1);
  // A whole save leaves the new file and nothing beside it.
  Cloner::saveVoice(samples(1024), path);
  // The same save works once the hook is gone, so the failures have left nothing behind that
  // blocks a later one.
  EXPECT_EQ(Cloner::loadVoice(path).audioPrompt, samples(1024));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 1);
}

}  // namespace
