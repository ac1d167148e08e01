/*
 * Runs the whole ParaformerManager on synthetic tones with scripted models, where a tone number
 * stands for a known piece of text. The helper scripted loads a pack and builds a manager; a test
 * then makes samples with gridTones or toneScript and compares text, segment times or logged
 * messages. Besides plain text, the cases cover the merging of marked pieces, the limits on tokens
 * and frames, silent input and audio files. Several tests reuse one manager, so a call must leave
 * nothing behind that changes the next.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/Paraformer/ParaformerManager.h"
#include "Dezerezizi/tests/SenseVoice/OneUtteranceTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

using testing::gridTones;
using testing::paraformerPack;

// The default pack holds both precisions; a test passes another pack when it needs a model that
// lacks an output.
ParaformerManager scripted(ParaformerPrecision precision, const std::string& pack = "scripted/all") {
  return ParaformerManager(ParaformerModels::load(paraformerPack(pack), precision));
}

TEST(ParaformerScripted, ToneScriptsGiveTheirText) {
  for (const auto precision : {ParaformerPrecision::fp16, ParaformerPrecision::int8}) {
    SCOPED_TRACE(std::string(rawValue(precision)));
    ParaformerManager manager = scripted(precision);
    EXPECT_EQ(manager.transcribe(gridTones({1, 2, 3, 4})), "\u4f60\u597d\u4e16\u754c");
    // The text path keeps "@@" as it is; a lone "▁" piece is one space.
    EXPECT_EQ(manager.transcribe(gridTones({5, 6, 7})), "hello wor@@ld");
    // Two spaces are expected here: runs of spaces in the text are not collapsed.
    EXPECT_EQ(manager.transcribe(gridTones({20, 8, 20})), "ok  ok");
  }
}

TEST(ParaformerScripted, SplitWeightsMakeOneTokenAndTheTailFiresTheLast) {
  ParaformerManager manager = scripted(ParaformerPrecision::int8);
  // Symbols 17 and 18 weigh 0.5 each on adjacent frames; 19 weighs 0.6 and
  // only the tail's 0.45 completes it.
  const auto samples = testing::toneScript(10, {{2, 17}, {3, 18}, {5, 19}}, 0.2f, testing::gridSamples);
  // Three tones give two characters: 0.5 + 0.5 completes one token, and 0.6 + 0.45 = 1.05
  // completes the other at the very end.
  EXPECT_EQ(manager.transcribe(samples), "\u6625\u3002");
}

TEST(ParaformerScripted, SegmentsLieOnTheirTones) {
  for (const auto precision : {ParaformerPrecision::fp16, ParaformerPrecision::int8}) {
    SCOPED_TRACE(std::string(rawValue(precision)));
    ParaformerManager manager = scripted(precision);
    const auto segments = manager.transcribeWithTimestamps(gridTones({9, 10, 11, 12}, 6));
    const std::vector<std::string> texts{"\u4eca", "\u5929", "\u5f88", "\u6674"};
    ASSERT_EQ(segments.size(), texts.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(segments[i].text, texts[i]);
      // Tones begin at frame 2 and follow every second frame of 60 ms, so i = 0 starts at 0.12 s
      // and i = 3 at 0.06 * 8 = 0.48 s.
      const double toneStart = 0.06 * static_cast<double>(2 + 2 * i);
      // The tolerance is a third of a frame, which means a segment shifted by one frame fails.
      EXPECT_NEAR(segments[i].startTime, toneStart, 0.02);
      EXPECT_NEAR(segments[i].endTime, toneStart + 0.06, 0.02);
    }
  }
}

TEST(ParaformerScripted, MarkedPiecesMergeIntoOneSegment) {
  ParaformerManager manager = scripted(ParaformerPrecision::fp16);
  const auto segments = manager.transcribeWithTimestamps(gridTones({5, 6, 7, 13, 14, 15}, 6));
  // Six pieces become three segments: tone 5 alone, 6 with 7, and 13 to 15 together.
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].text, "hello");
  EXPECT_EQ(segments[1].text, "world");
  EXPECT_EQ(segments[2].text, "unbelievable");
  // Tone 6 is the second one and starts at frame 4. Tone 15, the sixth, starts at frame 12 and so
  // ends at 13; a merged segment runs from the start of its first piece to the end of its last.
  EXPECT_NEAR(segments[1].startTime, 0.06 * 4, 0.02);
  EXPECT_NEAR(segments[2].endTime, 0.06 * 13, 0.02);
}

TEST(ParaformerScripted, NoFiredTokenSkipsTheDecoder) {
  // The decoder of this pack has no "logits": running it would throw.
  ParaformerManager manager = scripted(ParaformerPrecision::int8, "broken/no-logits");
  // 960 samples are one 60 ms frame at 16 kHz, so this is 30 frames of silence. The 500 samples
  // below are less than one frame and must give empty text too, not an error.
  const std::vector<float> silence(960 * 30, 0.0f);
  EXPECT_EQ(manager.transcribe(silence), "");
  EXPECT_TRUE(manager.transcribeWithTimestamps(silence).empty());
  EXPECT_EQ(manager.transcribe(std::vector<float>(500, 0.0f)), "");
}

TEST(ParaformerScripted, AtMost128TokensAreDecoded) {
  ParaformerManager manager = scripted(ParaformerPrecision::fp16);
  std::vector<testing::ToneRow> rows;
  std::string expected;
  // One token per frame, 200 in all, but the expected text stops after the first 128. The two
  // characters alternate, so a token lost or doubled on the way would show up as a shifted text.
  for (int f = 0; f < 200; ++f) {
    rows.push_back({f, f % 2 ? 22 : 21});
    if (f < 128) expected += f % 2 ? "\u4e8c" : "\u4e00";
  }
  EXPECT_EQ(manager.transcribe(testing::toneScript(202, rows, 0.2f, testing::gridSamples)), expected);
}

class ParaformerLongInput : public testing::LogCapture {};

TEST_F(ParaformerLongInput, FramesBeyond512AreCut) {
  ParaformerManager manager = scripted(ParaformerPrecision::fp16);
  // Tones before and after frame 512: only the first are heard.
  const auto samples = testing::toneScript(600, {{10, 1}, {12, 2}, {505, 3}, {520, 4}}, 0.2f, testing::gridSamples);
  // The tone at frame 505 still lies within the 512 frames and is heard; the one at 520 is lost.
  EXPECT_EQ(manager.transcribe(samples), "\u4f60\u597d\u4e16");
  const auto messages = loggedMessages();
  // The messages were copied right after the transcription, so the direct model calls below cannot
  // add to this count.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "audio too long (600 frames); truncating to 512"), 1);
  // The preprocessor still returns all 600 frames. The cut is made by the frame count and bucket
  // handed to the encoder, so whoever calls runEncoder directly has to pass both.
  const auto features = manager.runPreprocessor(samples);
  EXPECT_EQ(features.shape()[1], 600);
  const auto encoded = manager.runEncoder(features, 512, ParaformerConfig::bucket(512));
  EXPECT_EQ(encoded.shape()[1], 512);
  // The output is as long as the bucket, 128, and not the 7 real frames; the caller has to
  // remember how many of them count.
  const auto short_ = manager.runEncoder(manager.runPreprocessor(gridTones({1})), 7, ParaformerConfig::bucket(7));
  EXPECT_EQ(short_.shape()[1], 128);
  EXPECT_EQ(ParaformerConfig::bucket(129), 256);
}

}  // namespace
}  // namespace dezerezizi

namespace dezerezizi {
namespace {

TEST(ParaformerScripted, FilesAreConvertedTo16kMonoFirst) {
  // Must outlive the calls below, which read the audio file from it.
  const auto folder = platform::PrivateTempFolder::create("paraformer-file-");
  ParaformerManager manager = scripted(ParaformerPrecision::fp16);
  const auto path = testing::wavOf(gridTones({21, 22, 23, 24}, 6), folder);
  EXPECT_EQ(manager.transcribe(path), "\u4e00\u4e8c\u4e09\u56db");
  const auto segments = manager.transcribeWithTimestamps(path);
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[3].text, "\u56db");
  EXPECT_ANY_THROW(manager.transcribe(folder.path() / "missing.wav"));
}

}  // namespace
}  // namespace dezerezizi
