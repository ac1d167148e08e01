/*
 * Checks speech scoring from windowing to fused output: a recording is cut into overlapping
 * encoder windows, a head scores the joined frames, and fuse combines such scores with a
 * detector's. The scoring test swaps the encoder for a function that numbers its frames, so a slip
 * at a window seam shows up as a wrong number. The encoder test instead runs small ONNX graphs
 * from a pack written at run time. Both rely on the same shape: 240000 samples in, 137 frames of
 * 1024 values out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "TirlowEngine/Analysis/AnalysisError.h"
#include "TirlowEngine/Analysis/SpeechScoring.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/tests/FrameNetworkFixture.h"
#include "TirlowEngine/tests/support/InstallPack.h"

using namespace tirlow;

namespace {

// Kept as text because readHead parses them strictly. The set is valid, so the narrow head further
// down can only be refused for its width.
const std::map<std::string, std::string> weights{{"networkWeight", "1"}, {"speechWeight", "1"}, {"bias", "0"}};

// Channel 0 of every kept frame holds the recording's frame index; the
// window's first sample tells which window it is.
struct CountingEncoder {
  // Not owned: operator() is const and records its calls through this pointer, so the vector must
  // outlive the scoring.
  std::vector<std::int64_t>* starts;
  std::vector<float> operator()(const float* samples, std::int64_t count) const {
    EXPECT_EQ(count, 240000);
    const auto window = static_cast<std::int64_t>(starts->size());
    // Worked out from the number of calls so far, so comparing starts checks how many windows have
    // run. Windows advance by 137 kept frames of 1280 samples, 175360 in all.
    starts->push_back(175360 * window - 32000);
    // Samples are the recording index + 1 (0 outside it), so position 32000 of
    // the first window is sample 0.
    if (window == 0) {
      // The 32000 zeros in front are 25 frames of 1280 samples, the ones the real encoder drops,
      // so the first kept frame is frame 0 of the recording.
      EXPECT_EQ(samples[31999], 0.0f);
      EXPECT_EQ(samples[32000], 1.0f);
    }
    std::vector<float> out(137 * 1024, 0.0f);
    // In window 2, t = 38 gives 2 * 137 + 38 = 312, the last frame of the recording below; later
    // frames of that window lie past its end and must not appear in the values.
    for (int t = 0; t < 137; ++t) out[1024 * t] = static_cast<float>(137 * window + t);
    return out;
  }
};

}  // namespace

TEST(SpeechScoring, FrameCountsAndWindows) {
  test::NetworkFolder folder;
  auto head = std::make_shared<FrameNetwork>(folder.network("head", 1, "1", "head-test", 1024, 0, 1.0f / 3, 0, false, weights));
  std::vector<std::int64_t> starts;
  // The count is total / 1280 rounded up. None of these scorings may call the encoder, or starts
  // would not be empty when the real run begins.
  for (auto [total, frames] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 1}, {1280, 1}, {1281, 2}}) {
    EXPECT_EQ(SpeechScoring(CountingEncoder{&starts}, head, total).frameCount(), frames);
  }
  EXPECT_TRUE(SpeechScoring(CountingEncoder{&starts}, head, 0).values().empty());

  SpeechScoring scoring(CountingEncoder{&starts}, head, 400000);
  std::vector<float> samples(400000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i + 1);
  // The first window has all its audio at 208000 samples, in the fifth chunk, and the second at
  // 383360, in the eighth. The chunk size must divide 400000, since subspan takes a full 50000
  // each time.
  for (std::size_t at = 0; at < samples.size(); at += 50000) {
    scoring.append(std::span<const float>(samples).subspan(at, 50000));
    if (scoring.windowStart() > 0) {
      // Once the next window starts inside the recording, samples before that start are no longer
      // held.
      EXPECT_EQ(scoring.bufferStart(), scoring.windowStart());
    }
  }
  EXPECT_EQ(starts, (std::vector<std::int64_t>{-32000, 143360}));
  // The third window would reach to 318720 + 240000 = 558720, past the last sample, so it can only
  // run at finish.
  scoring.finish();
  EXPECT_EQ(starts, (std::vector<std::int64_t>{-32000, 143360, 318720}));
  ASSERT_EQ(scoring.values().size(), 313u);
  // The head averages channel 0 over frames t - 1 ... t + 1 (two at the ends).
  EXPECT_NEAR(scoring.values()[0], 1.0f / 3, 1e-5);
  // Frames 136 and 137 lie on either side of the first seam: (135 + 136 + 137) / 3 = 136 only
  // comes out if the head sees neighbours from the next window.
  for (int f : {1, 136, 137, 200, 311}) EXPECT_NEAR(scoring.values()[f], f, 1e-3) << f;
  // The missing neighbour counts as 0 and the divisor stays 3, giving about 207.67.
  EXPECT_NEAR(scoring.values()[312], (311.0f + 312.0f) / 3, 1e-3);
}

TEST(SpeechScoring, Fuse) {
  const std::vector<float> half(16, 0.5f);
  EXPECT_EQ(SpeechScoring::fuse(half, std::vector<float>{0.5f}, 1, 1, 0), half);
  const std::vector<float> p{0.0f, 1.0f, 0.2f};
  // Without speech values the detector's come back untouched: the exact 0 and 1 here are not
  // clamped.
  EXPECT_EQ(SpeechScoring::fuse(p, {}, 1, 1, 0), p);
  EXPECT_TRUE(SpeechScoring::fuse({}, std::vector<float>{0.3f}, 1, 1, 0).empty());
  // Detector frames 8 k ... 8 k + 7 read speech value k; the last covers the rest.
  std::vector<float> detector(20, 0.5f);
  // With a detector weight of 0 the output is the speech value alone. Frame 19 would read value 19
  // / 8 = 2, past the two given, and gets the last one.
  const auto out = SpeechScoring::fuse(detector, std::vector<float>{0.9f, 0.1f}, 0, 1, 0);
  EXPECT_NEAR(out[7], 0.9f, 1e-6);
  EXPECT_NEAR(out[8], 0.1f, 1e-6);
  EXPECT_NEAR(out[19], 0.1f, 1e-6);
  // 0 and 1 are clamped, so both sides stay finite.
  const auto edges = SpeechScoring::fuse(std::vector<float>{0.0f, 1.0f}, std::vector<float>{0.5f}, 1, 0, 0);
  EXPECT_NEAR(edges[0], 0.000001f, 1e-7);
  EXPECT_NEAR(edges[1], 0.999999f, 1e-6);
}

TEST(SpeechScoring, HeadsAndTheirWeights) {
  EXPECT_EQ(SpeechScoring::headResourceName("ru"), "filler-ruuk-speech");
  EXPECT_EQ(SpeechScoring::headResourceName("uk"), "filler-ruuk-speech");
  EXPECT_EQ(SpeechScoring::headResourceName("en"), "filler-en-speech");
  // A head that is not there gives a false result rather than an exception, even for "en", which
  // has a resource name above. Shipping a head would change these expectations.
  EXPECT_FALSE(SpeechScoring::loadBundledHead(""));
  EXPECT_FALSE(SpeechScoring::loadBundledHead("en"));
  EXPECT_FALSE(SpeechScoring::loadBundledHead("../../etc"));
  EXPECT_TRUE(SpeechScoring::shippedHeadIdentifiers().empty());

  test::NetworkFolder folder;
  const auto good = SpeechScoring::readHead(
      std::make_shared<FrameNetwork>(folder.network("good", 0, "0", "h", 1024, 0, 1, 0, true,
                                                   {{"networkWeight", "0.25"}, {"speechWeight", "0.75"}, {"bias", "-1"}})));
  // Exact comparison works because 0.25, 0.75 and -1 have exact float values.
  EXPECT_EQ(good.networkWeight, 0.25f);
  EXPECT_EQ(good.speechWeight, 0.75f);
  EXPECT_EQ(good.bias, -1.0f);
  int index = 0;
  // In turn: both weights zero, no bias, a leading space, a trailing letter. The last two would
  // pass a lenient parser such as strtof, so the whole text has to be the number.
  for (const auto& broken : std::vector<std::map<std::string, std::string>>{
           {{"networkWeight", "0"}, {"speechWeight", "0"}, {"bias", "0"}},
           {{"networkWeight", "1"}, {"speechWeight", "1"}},
           {{"networkWeight", " 1"}, {"speechWeight", "1"}, {"bias", "0"}},
           {{"networkWeight", "1x"}, {"speechWeight", "1"}, {"bias", "0"}}}) {
    const auto path = folder.network("broken" + std::to_string(index++), 0, "0", "h", 1024, 0, 1, 0, true, broken);
    try {
      SpeechScoring::readHead(std::make_shared<FrameNetwork>(path));
      FAIL() << index;
    } catch (const AnalysisError& error) {
      EXPECT_EQ(std::string(error.what()), "speech head: no weights");
    }
  }
  // A head must read 1024 values per frame.
  EXPECT_THROW(SpeechScoring::readHead(std::make_shared<FrameNetwork>(folder.network("narrow", 0, "0", "h", 65, 0, 1, 0,
                                                                                      true, weights))),
               AnalysisError);
}

namespace {

// A models folder with the recogniser pack installed, whose preprocessor
// passes the audio through and whose encoder lays the first 1024 x frames
// samples out as [1, 1024, frames]; the decoder, joint and vocabulary are
// empty stand-ins.
std::filesystem::path encoderPack(const std::filesystem::path& parent, const std::string& name, int frames) {
  const auto root = parent / name;
  const auto folder = parent / (name + "-content");
  std::filesystem::create_directories(folder / "Decoder.mlmodelc");
  std::filesystem::create_directories(folder / "JointDecisionv3.mlmodelc");
  std::ofstream(folder / "parakeet_vocab.json") << "{}";
  // The output names must match the encoder's inputs below. Identity keeps every sample in place,
  // so an encoder output can be traced back to a sample index.
  platform::ml::test::writeModelFolder(folder, "Preprocessor", platform::ml::test::onnxFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 240000] audio_signal, int32[1] audio_length) => (float[1, 240000] mel, int32[1] mel_length) {
      mel = Identity(audio_signal)
      mel_length = Identity(audio_length)
    })"));
  const std::string f = std::to_string(frames);
  // Slice stops at the end of the 240000 samples, so frames may be at most 234; beyond that
  // Reshape would get too few values.
  platform::ml::test::writeModelFolder(folder, "Encoder", platform::ml::test::onnxFromText(
      "<ir_version: 8, opset_import: [\"\" : 17]>\n"
      "g (float[1, 240000] mel, int32[1] mel_length) => (float[1, 1024, " + f + "] encoder) {\n"
      "  starts = Constant <value = int64[1] {0}> ()\n"
      "  ends = Constant <value = int64[1] {" + std::to_string(1024 * frames) + "}> ()\n"
      "  axes = Constant <value = int64[1] {1}> ()\n"
      "  flat = Slice (mel, starts, ends, axes)\n"
      "  shape = Constant <value = int64[3] {1, 1024, " + f + "}> ()\n"
      "  encoder = Reshape (flat, shape)\n"
      "}"));
  tirlow::testing::installFolderAsPack(folder, tirlow::PackKinds::recogniserID, root);
  return root;
}

}  // namespace

TEST(SpeechEncoder, KeepsFrames25To161AndChecksTheOutput) {
  test::NetworkFolder scratch;
  std::vector<float> window(240000);
  for (std::size_t i = 0; i < window.size(); ++i) window[i] = static_cast<float>(i);
  const SpeechEncoder encoder(encoderPack(scratch.path(), "good", 162));
  const auto out = encoder.encode(window.data(), 240000);
  ASSERT_EQ(out.size(), 137u * 1024);
  // Element (0, c, 25 + t) of the [1, 1024, 162] layout is sample 162 c + 25 + t.
  for (auto [t, c] : std::vector<std::pair<int, int>>{{0, 0}, {0, 1023}, {136, 5}, {70, 700}}) {
    // The model's output runs channel by channel, encode's frame by frame. For t = 70, c = 700,
    // out[72380] is sample 162 * 700 + 95 = 113495, which a float holds exactly.
    EXPECT_EQ(out[1024 * t + c], static_cast<float>(162 * c + 25 + t)) << t << " " << c;
  }
  // With 161 frames the last one needed, index 161, is missing. Construction sits outside the try,
  // so it has to succeed and the error has to come from encode.
  const SpeechEncoder shortOutput(encoderPack(scratch.path(), "short", 161));
  try {
    shortOutput.encode(window.data(), 240000);
    FAIL();
  } catch (const AnalysisError& error) {
    EXPECT_EQ(error.kind(), AnalysisError::Kind::coderValueNotFound);
  }
  EXPECT_THROW(encoder.encode(window.data(), 239999), AnalysisError);
  EXPECT_ANY_THROW(SpeechEncoder(scratch.path() / "missing"));
}
