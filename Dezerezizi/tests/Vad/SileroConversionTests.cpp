// The converter of the third-party Silero file: the same bytes on every run,
// the licence and source in the folder's metadata, and any other source
// file refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "Dezerezizi/tests/HubFiles.h"
#include "Dezerezizi/tests/Vad/VadTestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;

namespace {

// Gives back the raw status of std::system, so callers compare it with zero and nothing else. The
// quotes keep a path with spaces as one argument, and the converter's stderr is dropped.
int convert(const fs::path& source, const fs::path& output) {
  const std::string command = "/usr/bin/python3 '" + std::string(DEZEREZIZI_SILERO_CONVERTER) + "' '" +
                              source.string() + "' '" + output.string() + "' 2>/dev/null";
  return std::system(command.c_str());
}

TEST(SileroConversion, ARunGivesTheShippedBytes) {
  auto temp = platform::PrivateTempFolder::create("silero-convert-");
  // An assertion, since the reads below need the folder this run makes.
  ASSERT_EQ(convert(sileroSource(), temp.path() / "silero-vad"), 0);
  const fs::path made = temp.path() / "silero-vad" / sileroFileName();
  for (const char* file : {"coremldata.bin", "model.mil", "weights/main.onnx"}) {
    EXPECT_EQ(readFile(made / file), readFile(convertedSilero() / file)) << file;
  }
  EXPECT_EQ(readFile(temp.path() / "silero-vad" / "LICENSE"), readFile(sileroSource() / "LICENSE"));

  // Read through the loader from the shipped folder, not from the one just made; the byte
  // comparison above ties the two together.
  const auto metadata = platform::ml::Model::load(convertedSilero()).modelDescription().metadata;
  EXPECT_EQ(metadata.license, "MIT");
  EXPECT_EQ(metadata.creatorDefined.at("source"), "silero_vad_16k_op15.onnx");
  EXPECT_EQ(metadata.creatorDefined.at("sourceSHA256"),
            "7ed98ddbad84ccac4cd0aeb3099049280713df825c610a8ed34543318f1b2c49");
}

TEST(SileroConversion, AnyOtherSourceFileIsRefused) {
  auto temp = platform::PrivateTempFolder::create("silero-convert-");
  const fs::path source = temp.path() / "source";
  fs::create_directories(source);
  fs::copy_file(sileroSource() / "LICENSE", source / "LICENSE");
  std::string bytes = readFile(sileroSource() / "silero_vad_16k_op15.onnx");
  // The flip leaves the file's length as it was, so a check of size alone would let it pass.
  bytes[bytes.size() / 2] ^= 1;  // one bit of one weight
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the converter opens it.
  std::ofstream(source / "silero_vad_16k_op15.onnx", std::ios::binary) << bytes;
  EXPECT_NE(convert(source, temp.path() / "out"), 0);
  // A refused run must also leave no model folder behind.
  EXPECT_FALSE(fs::exists(temp.path() / "out" / sileroFileName()));
}

TEST(VadFiles, AFileIsConvertedTo16kMonoFirst) {
  auto temp = platform::PrivateTempFolder::create("vad-file-");
  const fs::path wav = temp.path() / "tone.wav";
  // Stereo at 44100 Hz, so both the rate and the channel count have to change on the way in.
  const std::string command = "sox -R -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 1 sine 440 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  VadManager vad = probeManager();
  const auto results = vad.processFile(wav);
  const std::vector<float> samples = AudioConverter().resampleAudioFile(wav);
  // One second is 16000 samples at 16 kHz, whatever the rate of the file.
  ASSERT_EQ(samples.size(), 16000u);
  const auto expected = vad.processSamples(samples);
  // 16000 samples are three chunks of 4096 and a last one of 3712, which still counts as a chunk.
  ASSERT_EQ(results.size(), 4u);
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].outputState, expected[i].outputState);
  EXPECT_ANY_THROW(vad.processFile(temp.path() / "missing.wav"));
}

}  // namespace
