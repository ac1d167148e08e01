/*
 * Checks how the Mimi decoder's streaming state is created and carried from frame to frame.
 * makeInitialMimiState builds one tensor per named shape from files under the fixture's temporary
 * folder, or zeros where a file does not fit. mimiDecodeStep then sends a latent and that state to
 * the model, returns 1920 samples and puts the model's outputs into the state according to a list
 * of input and output names. The model is answered by a Seam object, which has to be alive while a
 * step runs; phaseDecoder supplies answers whose sound depends on the state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsSeamSupport.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"

namespace dezerezizi {
namespace {

using S = PocketTtsSynthesizer;
using namespace pockettts_test;
namespace fs = std::filesystem;

// Gives each test an empty folder tree. The process id in the path keeps test processes running at
// the same time apart, and SetUp removes anything left by an earlier run with the same id.
class PocketTtsMimi : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pockettts-mimi-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(folder());
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path folder() const { return root_ / "constants_bin" / "mimi_init_state"; }
  // extraBytes changes the length written, not the data: -1 cuts the last byte off. It must not be
  // positive, since the write would then read past the end of the vector.
  void writeFloats(const fs::path& path, const std::vector<float>& data, int extraBytes = 0) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size() * sizeof(float) + extraBytes));
  }
  fs::path root_;
};

// The shape {2, 3} needs 6 floats, or 24 bytes. The files hold 24, 23, 28 and 25 bytes, and only
// the first is used. Any other size, or no file, gives zeros without an error, and a file that is
// too long is not read in part.
TEST_F(PocketTtsMimi, InitialStateFromFilesOfExactlyTheRightSize) {
  const std::vector<float> six = {1, 2, 3, 4, 5, 6};
  writeFloats(folder() / "exact.bin", six);
  writeFloats(folder() / "short.bin", six, -1);
  writeFloats(folder() / "long.bin", {1, 2, 3, 4, 5, 6, 7});
  writeFloats(folder() / "byteMore.bin", six);
  { std::ofstream(folder() / "byteMore.bin", std::ios::app | std::ios::binary) << 'x'; }
  fs::create_directories(folder() / "empty.bin");  // a zero extent never looks at its file
  const auto tensors = S::makeInitialMimiState(root_, {{"exact", {2, 3}},
                                                       {"short", {2, 3}},
                                                       {"long", {2, 3}},
                                                       {"byteMore", {2, 3}},
                                                       {"missing", {1, 6}},
                                                       {"empty", {1, 0, 4}}});
  ASSERT_EQ(tensors.size(), 6u);
  EXPECT_EQ(values(tensors.at("exact")), six);
  EXPECT_EQ(tensors.at("exact").shape(), (platform::ml::Shape{2, 3}));
  for (const char* zero : {"short", "long", "byteMore", "missing"}) {
    EXPECT_EQ(values(tensors.at(zero)), std::vector<float>(6, 0.0f)) << zero;
  }
  EXPECT_EQ(tensors.at("empty").count(), 0);
  EXPECT_EQ(tensors.at("empty").shape(), (platform::ml::Shape{1, 0, 4}));
}

TEST_F(PocketTtsMimi, StateNamesThatAreNotPlainFileNamesStartAtZero) {
  // Files where a joined name would land.
  writeFloats(root_ / "constants_bin" / "outside.bin", {9, 9});
  fs::create_directories(folder() / "sub");
  writeFloats(folder() / "sub" / "deep.bin", {9, 9});
  writeFloats(folder() / ".bin", {9, 9});
  writeFloats(folder() / "...bin", {9, 9});
  // Several of these would reach one of the files above once ".bin" is appended: an empty name
  // gives ".bin" and ".." gives "...bin". The explicit length 3 keeps the zero byte inside the
  // last name, where a plain literal would end at "x".
  const std::vector<std::string> names = {"../outside", "sub/deep", "", ".", "..", std::string("x\0y", 3)};
  std::map<std::string, std::vector<std::int64_t>> shapes;
  for (const auto& name : names) shapes[name] = {2};
  // An ordinary name in the same call still loads its file, so the zeros of the others do not come
  // from loading being off altogether.
  shapes["plain"] = {2};
  writeFloats(folder() / "plain.bin", {4, 5});
  const auto tensors = S::makeInitialMimiState(root_, shapes);
  for (const auto& name : names) {
    EXPECT_EQ(values(tensors.at(name)), (std::vector<float>{0, 0})) << name;
  }
  EXPECT_EQ(values(tensors.at("plain")), (std::vector<float>{4, 5}));
}

// A decoder whose state is a phase: the audio is a sine whose frequency
// follows latent[0], so consecutive frames join smoothly.
Seam::Answer phaseDecoder() {
  return [](const DictionaryFeatureProvider::Dictionary& in, std::size_t) {
    // A latent of 3 gives 0.01 + 0.003 = 0.013 radians per sample. The base of 0.01 keeps the tone
    // moving even for a zero latent.
    const float frequency = 0.01f + 0.001f * std::fabs(values(in.at("latent").multiArrayValue())[0]);
    const float phase = static_cast<float>(in.at("phase").multiArrayValue()[0]);
    std::vector<float> audio(1920);
    // Sample i sits i + 1 steps after the incoming phase, so the last one lies exactly at the
    // phase handed out below and the next frame begins one step later, with no repeated sample.
    for (int i = 0; i < 1920; ++i) audio[i] = std::sin(phase + frequency * static_cast<float>(i + 1));
    return DictionaryFeatureProvider({{"audio", floats({1, 1, 1920}, audio)},
                                      {"phase_out", floats({1}, {phase + frequency * 1920})},
                                      {"conv_out", floats({2}, {1, 1})}});
  };
}

TEST_F(PocketTtsMimi, DecodesOneFrameAndReplacesTheState) {
  Seam seam;
  seam.answer("mimi_decoder", phaseDecoder());
  const auto model = seamModel("mimi_decoder");
  const std::vector<std::pair<std::string, std::string>> mapping = {{"phase", "phase_out"}, {"conv", "conv_out"}};
  S::MimiState fresh{S::makeInitialMimiState(root_, {{"phase", {1}}, {"conv", {2}}})};
  // The copies start from the same tensors as fresh. Each step must swap tensors in its own state
  // and leave the shared arrays alone, or fresh and b would change along with a.
  auto a = fresh, b = fresh;
  const std::vector<float> latent(32, 3.0f);
  const auto first = S::mimiDecodeStep(latent, a, model, "audio", mapping);
  ASSERT_EQ(first.size(), 1920u);
  EXPECT_EQ(values(fresh.tensors.at("phase")), std::vector<float>{0});  // never written in place
  EXPECT_GT(values(a.tensors.at("phase"))[0], 0.0f);
  const auto second = S::mimiDecodeStep(latent, a, model, "audio", mapping);
  // Neighbouring samples of a sine differ by at most the step of 0.013, which is below 0.02.
  // Restarting from phase 0 would generally leave a larger jump.
  EXPECT_LT(std::fabs(second.front() - first.back()), 0.02f);  // the phase carried on
  // Replaying from the untouched copy gives the same two frames, so a step depends on the latent
  // and the state passed in and on nothing kept elsewhere.
  EXPECT_EQ(S::mimiDecodeStep(latent, b, model, "audio", mapping), first);
  EXPECT_EQ(S::mimiDecodeStep(latent, b, model, "audio", mapping), second);
  const auto call = seam.calls().at(0);
  // The flat vector of 32 values reaches the model with a leading batch extent of 1.
  EXPECT_EQ(call.inputs.at("latent").multiArrayValue().shape(), (platform::ml::Shape{1, 32}));
  // The latent plus the two mapped states.
  EXPECT_EQ(call.inputs.size(), 3u);
}

TEST_F(PocketTtsMimi, StatelessDecodeAndFaults) {
  const auto model = seamModel("mimi_decoder");
  const std::vector<float> latent(32, 1.0f);
  {
    Seam seam;
    seam.answer("mimi_decoder", [](const auto&, std::size_t) {
      return DictionaryFeatureProvider({{"audio", floats({1, 1, 1920}, std::vector<float>(1920, 0.25f))}});
    });
    // With no state and an empty mapping the latent is the sole input, and the step leaves the
    // state empty.
    S::MimiState empty;
    EXPECT_EQ(S::mimiDecodeStep(latent, empty, model, "audio", {}), std::vector<float>(1920, 0.25f));
    EXPECT_EQ(seam.calls().at(0).inputs.size(), 1u);
    EXPECT_TRUE(empty.tensors.empty());
  }
  const std::vector<std::pair<std::string, std::string>> mapping = {{"phase", "phase_out"}, {"conv", "conv_out"}};
  const auto initial = S::makeInitialMimiState(root_, {{"phase", {1}}, {"conv", {2}}});
  {
    Seam seam;
    seam.answer("mimi_decoder", phaseDecoder());
    seam.dropOutput("conv_out");
    S::MimiState state{initial};
    EXPECT_EQ(processingMessage([&] { S::mimiDecodeStep(latent, state, model, "audio", mapping); }),
              "Missing Mimi state output: conv_out (for conv)");
    // States are replaced one by one in mapping order, so phase is already new when conv_out turns
    // out to be missing. After this error the state is half updated and must not be used to go on
    // decoding.
    EXPECT_FALSE(state.tensors.at("phase").isSameArray(initial.at("phase")));
    EXPECT_TRUE(state.tensors.at("conv").isSameArray(initial.at("conv")));
  }
  {
    Seam seam;
    seam.answer("mimi_decoder", phaseDecoder());
    seam.dropOutput("audio");
    S::MimiState state{initial};
    EXPECT_EQ(processingMessage([&] { S::mimiDecodeStep(latent, state, model, "audio", mapping); }),
              "Missing Mimi audio output");
    // The audio is looked up before any state is replaced, so this failure leaves the state as it
    // was.
    EXPECT_TRUE(state.tensors.at("phase").isSameArray(initial.at("phase")));
  }
  {
    Seam seam;
    // Lacks "conv", which the mapping asks for. The inputs are gathered before the model is
    // called, so the seam records no call and needs no answer.
    S::MimiState missing{{{"phase", initial.at("phase")}}};
    EXPECT_EQ(processingMessage([&] { S::mimiDecodeStep(latent, missing, model, "audio", mapping); }),
              "Mimi state missing tensor 'conv'");
    EXPECT_TRUE(seam.calls().empty());
    EXPECT_EQ(processingMessage([&] { S::mimiDecodeStep(std::vector<float>(31), missing, model, "audio", {}); }),
              "Mimi latent has 31 values, expected 32");
  }
  {
    Seam seam;
    seam.answer("mimi_decoder", [](const auto&, std::size_t) {
      // An output with the right name but the wrong number of values is rejected; it is neither
      // padded nor cut to 1920.
      return DictionaryFeatureProvider({{"audio", floats({1, 1, 1000}, {})}});
    });
    S::MimiState state;
    EXPECT_EQ(processingMessage([&] { S::mimiDecodeStep(latent, state, model, "audio", {}); }),
              "Mimi audio output has 1000 values, expected 1920");
  }
}

}  // namespace
}  // namespace dezerezizi
