// Tone-script recordings of 5 s to 2 minutes through the tone packs: every
// vocabulary term spoken is found at its scripted time, within one frame,
// once per time it is spoken, and no term that was not spoken is found.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "Dezerezizi/Vocabulary/CtcKeywordSpotter.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;

namespace {

constexpr double toneFrame = 0.08;  // seconds

struct Recording {
  const char* name;
  std::int64_t frames;  // of 80 ms
  std::vector<SpokenTerm> spoken;
};

class KeywordSpotting : public LogCapture, public ::testing::WithParamInterface<CtcModelVariant> {
 protected:
  static CustomVocabularyContext vocabulary(const CtcTokenizer& tokenizer) {
    CustomVocabularyContext context;
    for (const auto& text : ctcTones().terms) {
      context.terms.emplace_back(text, 10.0f, std::nullopt, std::nullopt, tokenizer.encode(text));
    }
    return context;
  }
};

TEST_P(KeywordSpotting, FindsEachSpokenTermAtItsTimeAndNothingElse) {
  const CtcModelVariant variant = GetParam();
  const CtcModels models = CtcModels::loadDirect(tonePack(std::string(variant.rawValue())), variant);
  const CtcTokenizer tokenizer = CtcTokenizer::load(tonePack(std::string(variant.rawValue())));
  const CustomVocabularyContext context = vocabulary(tokenizer);
  const CtcKeywordSpotter spotter(models, static_cast<std::int64_t>(models.vocabulary.size()));

  // Window k starts at 13 k s (frame 162.5 k): terms are placed at window
  // starts and ends, across the 2 s overlaps (frames 162 to 188, 325 to
  // 350, ...), in windows cut half a frame off the tone grid, and at the
  // very end of the audio.
  const Recording recordings[] = {
      {"five seconds", 62, {{"Zoviva", 0}, {"Karelin", 20}, {"Tumora", 55}}},
      {"one window", 187, {{"Belxano", 3}, {"Quipedor", 100}, {"Belxano", 180}}},
      {"two windows", 338, {{"Jasfuket", 150}, {"Holgrimu", 170}, {"Nystowel", 200}, {"Jasfuket", 330}}},
      {"two minutes",
       1500,
       {{"Zoviva", 12},
        {"Karelin", 160},
        {"Tumora", 176},
        {"Belxano", 330},
        {"Zoviva", 495},
        {"Holgrimu", 640},
        {"Karelin", 812},
        {"Belxano", 980},
        {"Tumora", 1150},
        {"Zoviva", 1301},
        {"Holgrimu", 1480},
        {"Karelin", 1494}}},
  };
  for (const Recording& recording : recordings) {
    SCOPED_TRACE(recording.name);
    const auto audio = speak(tokenizer, recording.frames, recording.spoken);
    const auto result = spotter.spotKeywords(audio, context);
    ASSERT_GT(result.totalFrames, 0);

    std::set<std::string> spokenTexts;
    for (const auto& s : recording.spoken) spokenTexts.insert(s.text);
    std::vector<bool> found(recording.spoken.size(), false);
    for (const auto& detection : result.detections) {
      SCOPED_TRACE(detection.term.text() + " at " + std::to_string(detection.startTime));
      EXPECT_TRUE(spokenTexts.count(detection.term.text())) << "a term that was not spoken";
      bool matched = false;
      for (std::size_t i = 0; i < recording.spoken.size(); ++i) {
        const SpokenTerm& s = recording.spoken[i];
        const double start = static_cast<double>(s.frame) * toneFrame;
        const double end = static_cast<double>(s.frame + 6) * toneFrame;  // three pieces of two frames
        if (s.text != detection.term.text() || std::abs(detection.startTime - start) > toneFrame + 1e-9) continue;
        EXPECT_FALSE(found[i]) << "found twice";
        // A window cut half a frame off the tone grid hears the last piece
        // half a frame longer.
        EXPECT_NEAR(detection.endTime, end, 1.5 * toneFrame);
        EXPECT_GT(detection.score, -1.0f);
        EXPECT_EQ(detection.totalFrames, result.totalFrames);
        found[i] = matched = true;
      }
      EXPECT_TRUE(matched) << "not where the term was spoken";
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_TRUE(found[i]) << recording.spoken[i].text << " at frame " << recording.spoken[i].frame;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TonePacks, KeywordSpotting,
                         ::testing::Values(CtcModelVariant(CtcModelVariant::ctc110m),
                                           CtcModelVariant(CtcModelVariant::ctc06b)),
                         [](const auto& info) { return std::string(info.param.rawValue()); });

}  // namespace
