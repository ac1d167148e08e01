// The manager: window planning, the seam join, grouping speech ranges, the
// pause road with segments and with the Silero detector, files, and the
// translation warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/tests/Canary/CanaryTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

using canary::SpeechRange;
using testing::ToneRow;
using Tokens = std::vector<std::int64_t>;

// Windows are 240,000 samples (15 s at 16 kHz) and start 192,000 (12 s) apart, so neighbours share
// 3 s. Another window is added only while the last one does not reach the end.
TEST(CanaryWindowPlan, WindowsStartEvery12SecondsAndTheLastReachesTheEnd) {
  // An empty buffer still gets one window, {0, 0}. 240,000 and 432,000 samples (192,000 + 240,000)
  // end exactly on a window's end and need no further one, while a single extra sample does.
  const std::pair<std::int64_t, std::vector<SpeechRange>> cases[] = {
      {0, {{0, 0}}},
      {1000, {{0, 1000}}},
      {240000, {{0, 240000}}},
      {240001, {{0, 240000}, {192000, 240001}}},
      {432000, {{0, 240000}, {192000, 432000}}},
      {432001, {{0, 240000}, {192000, 432000}, {384000, 432001}}},
      {624001, {{0, 240000}, {192000, 432000}, {384000, 624000}, {576000, 624001}}},
  };
  for (const auto& [samples, windows] : cases) EXPECT_EQ(canary::windowRanges(samples), windows) << samples;
  // The last window of 240,001 samples holds 48,001 of them.
  EXPECT_EQ(canary::windowRanges(240001).back().end - canary::windowRanges(240001).back().start, 48001);
}

// The join keeps all of `before` and appends what follows the shared run in `next`. With no run of
// at least four the two are simply concatenated, so a short overlap stays doubled.
TEST(CanarySeamJoin, TheLongestSharedRunOfFourOrMoreJoinsTheWindows) {
  struct Case {
    Tokens before, next, joined;
  };
  // In the first case the run 3 4 5 6 ends at index 3 of `next`, so only 7 and 8 are added. In the
  // third the run lies before the two 9s of `before`; they stay, and 7 goes behind them.
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{1, 2, 3, 4, 5, 6}, {5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 5, 6, 7, 8}},       // a run of 2
      {{1, 2, 3, 4, 9, 9}, {1, 2, 3, 4, 7}, {1, 2, 3, 4, 9, 9, 7}},             // never shortened
      {{}, {1, 2}, {1, 2}},
      {{1, 2}, {}, {1, 2}},
      {{5, 1, 2, 3, 4, 8, 1, 2, 3, 4}, {1, 2, 3, 4, 6}, {5, 1, 2, 3, 4, 8, 1, 2, 3, 4, 6}},
      // Of two runs of four, the first found in A: B's run ending at 3.
      {{1, 2, 3, 4, 0, 5, 6, 7, 8}, {1, 2, 3, 4, 9, 5, 6, 7, 8, 10}, {1, 2, 3, 4, 0, 5, 6, 7, 8, 9, 5, 6, 7, 8, 10}},
  };
  for (const Case& c : cases) EXPECT_EQ(canary::mergeTokenSequences(c.before, c.next), c.joined);
  // Only the last 32 tokens so far and the first 32 new ones are compared.
  Tokens before = {1, 2, 3, 4};
  // These 32 tokens fill the compared tail completely and push 1 2 3 4 just out of it. With 31 of
  // them the 4 would still be inside, though a run of four would not.
  for (int i = 0; i < 32; ++i) before.push_back(100 + i);
  Tokens next = {1, 2, 3, 4, 7};
  Tokens joined = before;
  joined.insert(joined.end(), next.begin(), next.end());
  // The run of four exists in both sequences but is out of reach, so the result is the plain
  // concatenation with 1 2 3 4 twice.
  EXPECT_EQ(canary::mergeTokenSequences(before, next), joined);
  // The two extra arguments are the compared length and the shortest run that counts. With a
  // minimum of 3 the run 1 2 3 joins, which the default of four would leave doubled.
  EXPECT_EQ(canary::mergeTokenSequences({1, 2, 3}, {1, 2, 3, 9}, 32, 3), (Tokens{1, 2, 3, 9}));
}

// A range joins the current group while the span from the group's start to the range's end, pauses
// included, is at most 240,000 samples. Ranges 0 to 80,000 and 112,000 to 192,000 span 192,000 and
// join; 0 to 160,000 and 192,000 to 320,000 span 320,000 and do not.
TEST(CanarySpeechGroups, RangesJoinUpTo15Seconds) {
  // A single range longer than the limit is kept whole, since cutting it is left to the windows.
  // Empty ranges vanish, and a span of exactly 240,000 still joins.
  const std::pair<std::vector<SpeechRange>, std::vector<SpeechRange>> cases[] = {
      {{{0, 80000}, {112000, 192000}}, {{0, 192000}}},
      {{{0, 160000}, {192000, 320000}}, {{0, 160000}, {192000, 320000}}},
      {{{0, 320000}}, {{0, 320000}}},
      {{{5, 5}, {10, 20}, {30, 30}}, {{10, 20}}},
      {{{0, 100000}, {100000, 240000}, {240000, 240001}}, {{0, 240000}, {240000, 240001}}},
      {{{0, 100000}, {20000, 50000}}, {{0, 100000}}},  // a range inside its group keeps the group's end
      {{}, {}},
  };
  for (const auto& [ranges, groups] : cases) EXPECT_EQ(canary::groupSpeechRanges(ranges, 240000), groups);
  // Ranges must come in order. The index in the message counts from 0, so range 1 is the second
  // one given.
  EXPECT_EQ(testing::processingFailure([] { (void)canary::groupSpeechRanges({{112000, 192000}, {0, 80000}}, 240000); }),
            "Canary speech range 1 (samples 0 to 80000) ends before the start of its group at sample 112000");
}

// `frames` frames of 80 ms with (frame, symbol) tones.
std::vector<float> tones(std::int64_t frames, const std::vector<ToneRow>& rows) {
  return testing::toneScript(frames, rows);
}

class CanarySegments : public testing::LogCapture {
 protected:
  // GoogleTest builds a new fixture for each test, so every test gets a freshly loaded manager,
  // and the LogCapture base exists before the models load.
  CanaryManager manager_ = testing::scriptedManager();
};

TEST_F(CanarySegments, PausesInsideAGroupAreDecodedWithIt) {
  // Frame 150 begins at 12 s (sample 192,000), the second window's start.
  const auto audio = tones(250, {{12, 1}, {75, 2}, {137, 4}, {149, 5}, {150, 6}, {155, 7}, {162, 9}, {170, 10},
                                 {171, 11}, {237, 18}});
  // One group, 0 to 192,000, the pause between 5 s and 7 s included.
  const VadSegment oneGroup[] = {{0, 5}, {7, 12}};
  // Frame 75 (6 s) lies in the pause and is heard all the same, because both segments form one
  // group that is decoded from its start to its end.
  EXPECT_EQ(manager_.transcribe(audio, oneGroup), "hello world this is");
  // Two groups, 0 to 160,000 and 192,000 to 320,000: the pause between
  // them is not heard.
  const VadSegment twoGroups[] = {{0, 10}, {12, 20}};
  // Together the segments span 20 s, over the 15 s limit. Frames 137 and 149 (10.96 s and 11.92 s)
  // fall between the groups, so "this is" is missing.
  EXPECT_EQ(manager_.transcribe(audio, twoGroups), "hello world a test good morning one");
  // One group of 20 s, through two windows and a seam.
  const VadSegment whole[] = {{0, 20}};
  // Frames 150 to 171 lie in both windows, as the first one runs to sample 240,000 (15 s). Their
  // five tokens are the shared run that joins the seam without doubling a word.
  EXPECT_EQ(manager_.transcribe(audio, whole), "hello world this is a test good morning one");
  EXPECT_EQ(manager_.transcribe(audio), "hello world this is a test good morning one");
}

TEST_F(CanarySegments, TimesAreCutToTheBuffer) {
  // Frame 24 ends at 2 s, frame 25 begins there; frame 112 begins at 8.96 s.
  const auto audio = tones(125, {{24, 1}, {25, 2}, {118, 4}});
  // The start is cut to 0 and the end is sample 32,000, exclusive, so frame 25, which begins on
  // that very sample, stays out.
  const VadSegment early[] = {{-1, 2}};
  EXPECT_EQ(manager_.transcribe(audio, early), "hello");
  // The buffer is 10 s long, so both times are cut to its end and the range is empty.
  const VadSegment beyond[] = {{11, 14}};
  EXPECT_EQ(manager_.transcribe(audio, beyond), "");
  const VadSegment lateEnd[] = {{8.96, 400}};
  EXPECT_EQ(manager_.transcribe(audio, lateEnd), "this");
  // No segments means no speech, not a request for the whole buffer.
  EXPECT_EQ(manager_.transcribe(audio, std::span<const VadSegment>()), "");
  // A group that hears only a control piece adds nothing, not even a space.
  const auto laughter = tones(500, {{25, 17}, {387, 1}});
  // The second and third segments span 13 s and form one group; the first stands alone and hears
  // only frame 25.
  const VadSegment parts[] = {{0, 3}, {20, 23}, {30, 33}};
  EXPECT_EQ(manager_.transcribe(laughter, parts), "hello");
}

// A finite time outside the buffer is cut to it, but NaN, infinity and values too large for a
// sample position throw. Segments that run backwards fail later, in the grouping, which is why
// that message speaks of samples: 7 s is sample 112,000.
TEST_F(CanarySegments, SegmentsThatNameNoSamplesOrRunBackwardsAreRefused) {
  const auto audio = tones(250, {{12, 1}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::vector<VadSegment>, std::string> cases[] = {
      {{{0, 1}, {nan, 2}}, "Canary speech segment 1 (nan s to 2 s) has a time that is no sample position"},
      {{{0, inf}}, "Canary speech segment 0 (0 s to inf s) has a time that is no sample position"},
      {{{-1e300, 1}}, "Canary speech segment 0 (-1e+300 s to 1 s) has a time that is no sample position"},
      {{{7, 12}, {0, 5}}, "Canary speech segment 1 (0 s to 5 s) ends before the start of its group at sample 112000"},
  };
  for (const auto& [given, message] : cases) {
    // A plain reference can be captured by the lambda below even on compilers that refuse to
    // capture a structured binding.
    const auto& segments = given;
    EXPECT_EQ(testing::processingFailure([&] { (void)manager_.transcribe(audio, segments); }), message);
  }
  // The manager stays usable.
  EXPECT_EQ(manager_.transcribe(audio), "hello");
}

TEST_F(CanarySegments, OnlyALongTranslationOfTheWholeBufferWarns) {
  // 16 s; the second tone lies in the second window only.
  const auto audio = tones(200, {{12, 1}, {190, 2}});
  // Counts the messages that begin with "Translating " over everything logged so far, so the later
  // checks compare running totals.
  const auto warnings = [this] {
    const auto logged = loggedMessages();
    return std::count_if(logged.begin(), logged.end(),
                         [](const std::string& m) { return m.rfind("Translating ", 0) == 0; });
  };
  // The same 16 s take two windows here too, but a transcription does not warn.
  EXPECT_EQ(manager_.transcribe(audio), "hello world");
  EXPECT_EQ(warnings(), 0);
  CanaryManager translating(manager_.models(), CanaryLanguage::german, CanaryLanguage::english, true);
  EXPECT_EQ(translating.transcribe(audio), "hallo welt");
  EXPECT_EQ(warnings(), 1);
  const auto logged = loggedMessages();
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "Translating 256000 samples (> 15 s) via overlap chunking; seam merges are unreliable for "
                      "translation output. Use transcribe(audio:vad:) to split at pauses."),
            logged.end());
  // This group is longer than 15 s and also goes through two windows, yet the road with segments
  // logs no warning.
  const VadSegment whole[] = {{0, 16}};
  EXPECT_EQ(translating.transcribe(audio, whole), "hallo welt");
  // Exactly 15 s fits one window and does not warn. The tone of frame 190 begins at 15.2 s and is
  // cut off.
  EXPECT_EQ(translating.transcribe(std::span<const float>(audio).first(240000)), "hallo");
  EXPECT_EQ(warnings(), 1);
}

TEST_F(CanarySegments, FilesAreConvertedFirst) {
  const auto audio = tones(225, {{12, 1}, {100, 2}, {200, 4}});
  auto temp = platform::PrivateTempFolder::create("canary-file-");
  const auto wav = temp.path() / "speech.wav";
  // Mono 32-bit float at 16 kHz is the format of the buffer itself, so the file carries the same
  // samples and the text must be exact. At 18 s it also needs two windows.
  testing::writeWav(wav, {.sampleRate = 16000, .channels = 1, .bits = 32, .isFloat = true},
                    static_cast<std::int64_t>(audio.size()),
                    [&](int, std::int64_t i) { return audio[static_cast<std::size_t>(i)]; });
  EXPECT_EQ(manager_.transcribe(wav), "hello world this");
  EXPECT_ANY_THROW((void)manager_.transcribe(temp.path() / "missing.wav"));
}

TEST_F(CanarySegments, TheDetectorSplitsAtItsPauses) {
  // Two sentences 20 s apart, and tones between them that the Silero
  // detector does not take for speech.
  const auto folder = std::filesystem::path(DEZEREZIZI_SPEECH_RESOURCES) / "Models" / "silero-vad" /
                      (std::string(ModelNames::VAD::model) + ".mlmodelc");
  VadManager vad(VadConfig{}, platform::ml::Model::load(folder));
  const auto first = testing::espeakSpeech("The quick brown fox jumps over the lazy dog near the river bank.");
  const auto second = testing::espeakSpeech("Please remember to bring your notebook to the meeting tomorrow.");
  // An empty sentence would leave only tones in the buffer, so the test stops here instead of
  // failing confusingly further down.
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  std::vector<float> audio = tones(313, {{125, 1}, {126, 2}, {127, 4}});  // 25 s, tones at 10 s
  // The first sentence starts at 1 s and must end before 10 s, or it would overwrite the tones
  // there.
  std::copy(first.begin(), first.end(), audio.begin() + 16000);
  // std::copy checks no bounds: the second sentence has to fit in the 96,640 samples from 19 s to
  // the buffer's end.
  std::copy(second.begin(), second.end(), audio.begin() + 19 * 16000);
  const VadSegmentationConfig config = VadSegmentationConfig::detectorDefaults();

  const auto segments = vad.segmentSpeech(audio, config);
  ASSERT_GE(segments.size(), 2u);
  // Start values for the max and min below: 25 s is the end of the audio, so any late segment
  // lowers it.
  double firstEnd = 0, secondStart = 25;
  for (const VadSegment& segment : segments) {
    // Each segment must belong to one sentence: it ends before 8 s or starts after 18 s. One that
    // touched the tones at 10 s would be neither.
    const bool early = segment.endTime < 8, late = segment.startTime > 18;
    EXPECT_TRUE(early || late) << segment.startTime << " to " << segment.endTime;
    if (early) firstEnd = std::max(firstEnd, segment.endTime);
    if (late) secondStart = std::min(secondStart, segment.startTime);
  }
  const auto part = [&](double from, double to) {
    const auto start = static_cast<std::size_t>(from * 16000);
    const auto end = std::min(audio.size(), static_cast<std::size_t>(to * 16000));
    return manager_.transcribe(std::span<const float>(audio).subspan(start, end - start));
  };
  // The expected text is built without the grouping: each sentence's stretch is decoded alone as a
  // plain buffer and the two texts are joined by one space.
  const std::string expected = part(segments.front().startTime, firstEnd) + " " + part(secondStart, 25);
  const std::string split = manager_.transcribe(audio, vad, config);
  EXPECT_EQ(split, expected);
  // Running the detector inside transcribe must equal running it first and passing its segments
  // on.
  EXPECT_EQ(split, manager_.transcribe(audio, segments));
  // The whole buffer hears the tones in the pause as well.
  EXPECT_NE(manager_.transcribe(audio).find("hello world this"), std::string::npos);
  // Together with the check before it this shows that the tones can be heard and that only the
  // split leaves them out.
  EXPECT_EQ(split.find("hello world this"), std::string::npos);

  auto temp = platform::PrivateTempFolder::create("canary-vad-");
  const auto wav = temp.path() / "talk.wav";
  testing::writeWav(wav, {.sampleRate = 16000, .channels = 1, .bits = 32, .isFloat = true},
                    static_cast<std::int64_t>(audio.size()),
                    [&](int, std::int64_t i) { return audio[static_cast<std::size_t>(i)]; });
  // The road from a file converts, detects and splits, and must end in the same text as the road
  // from the buffer.
  EXPECT_EQ(manager_.transcribe(wav, vad, config), split);
}

}  // namespace
}  // namespace dezerezizi
