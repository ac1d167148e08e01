#include <gtest/gtest.h>

#include "PreparingSupport.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Preparing/Reanalysis.h"

using namespace tirlow;
using namespace tirlow::testing;
namespace fs = std::filesystem;

namespace {

// Speech analysis's filler services as a test double: "um" is a filler in
// the "en" lexicon (also for "en-US"), one probability per 160 samples fed.
struct ServicesDouble final : FillerServices {
  mutable std::vector<std::size_t> pieces;
  mutable std::int64_t fed = 0;
  mutable bool peakNoted = false;
  mutable int windows = 0;
  mutable std::optional<FrameScorer::Kind> scoredWith;
  std::optional<FillerSpeechHead> head;
  bool encoderFails = false;
  bool networkFails = false;

  struct Extractor final : FrameFeatureExtractor {
    const ServicesDouble* owner;
    void append(std::span<const float> samples) override {
      owner->pieces.push_back(samples.size());
      owner->fed += static_cast<std::int64_t>(samples.size());
    }
    void computeReadyRows(std::int64_t) override {}
    void notePeakBytes(std::int64_t) override { owner->peakNoted = true; }
  };
  struct Scoring final : SpeechScoringState {
    const ServicesDouble* owner;
    std::int64_t all = 0, start = 0, buffered = 0;
    void append(std::span<const float> samples) override { buffered += static_cast<std::int64_t>(samples.size()); }
    void scoreNextWindow() override {
      start += 240000;
      ++owner->windows;
    }
    std::int64_t windowStart() const override { return start; }
    std::int64_t total() const override { return all; }
    std::vector<float> values() const override { return std::vector<float>(static_cast<std::size_t>(all / 160), 0.9f); }
  };

  bool isLexiconFiller(const std::string& text, const std::string& language) const override {
    return language.substr(0, 2) == "en" && text == "um";
  }
  FrameScorer loadFrameNetwork() const override {
    if (networkFails) throw std::runtime_error("filler-ruuk is missing");
    return {FrameScorer::Kind::network, "ruuk-net-1", nullptr};
  }
  FrameScorer loadTreeEnsemble() const override { return {FrameScorer::Kind::trees, "", nullptr}; }
  std::unique_ptr<FrameFeatureExtractor> makeExtractor(std::int64_t chunkRows) const override {
    EXPECT_EQ(chunkRows, 65536);
    auto extractor = std::make_unique<Extractor>();
    extractor->owner = this;
    return extractor;
  }
  std::vector<float> frameProbabilities(FrameFeatureExtractor&, const std::vector<Word>&,
                                        const std::function<void(std::int64_t, const float*, std::int64_t)>&,
                                        const FrameScorer& scorer) const override {
    scoredWith = scorer.kind;
    return std::vector<float>(static_cast<std::size_t>(fed / 160), 0.2f);
  }
  std::optional<FillerSpeechHead> loadSpeechHead(const std::string& language) const override {
    if (language.empty()) return std::nullopt;
    return head;
  }
  std::unique_ptr<SpeechScoringState> makeSpeechScoring(const fs::path&, const FillerSpeechHead&,
                                                        std::int64_t total) const override {
    if (encoderFails) throw std::runtime_error("no encoder");
    auto scoring = std::make_unique<Scoring>();
    scoring->owner = this;
    scoring->all = total;
    return scoring;
  }
  std::vector<float> fuse(const std::vector<float>& probabilities, const std::vector<float>& speech, float, float,
                          float) const override {
    EXPECT_EQ(probabilities.size(), speech.size());
    return std::vector<float>(probabilities.size(), 0.5f);
  }
  std::vector<TimeRange> musicFromSamples(std::span<const float>, const std::vector<Word>&) const override {
    return {TimeRange(0, 1)};
  }
  std::vector<TimeRange> soundsFromSamples(std::span<const float>, const std::vector<Word>& words) const override {
    std::vector<TimeRange> out;
    for (const auto& word : words) {
      if (word.isFillerWord) out.emplace_back(word.start, word.end);
    }
    return out;
  }
  std::vector<TimeRange> hesitationsFromSamples(std::span<const float>, const std::vector<Word>&) const override {
    return {TimeRange(2, 3)};
  }
};

Analysis prepared(const std::string& language) {
  Analysis analysis;
  analysis.transcript.language = language;
  analysis.transcript.words = {Word("um", 0.1, 0.2, 0.9f, false, 1), Word("hmm", 0.3, 0.4, 0.9f, true, 0),
                               Word("well", 0.5, 0.9, 0.9f, false, 1)};
  analysis.transcript.turns = {SpeakerTurn(1, TimeRange(0.1, 0.9))};
  analysis.crossTalk = {TimeRange(0.3, 0.5)};
  analysis.fillerProbabilities = {0.9f};
  analysis.fillerModel = "old";
  analysis.duration = 5.0;
  analysis.trackCount = 2;
  return analysis;
}

}  // namespace

TEST(ReanalysisTest, RefreshesOnlyTheFillerFields) {
  Scratch scratch;
  const std::vector<fs::path> tracks = {scratch.track("a.wav", 80000), scratch.track("b.wav", 40000)};
  ServicesDouble services;
  const auto input = prepared("en-US");
  const auto result = Reanalysis::findFillers(input, tracks, std::nullopt, services);
  // The whole 5 s mix went to the extractor in pieces of 16384 samples.
  EXPECT_EQ(services.fed, 80000);
  EXPECT_EQ(services.pieces.front(), 16384u);
  EXPECT_EQ(services.pieces.back(), 80000u % 16384u);
  EXPECT_TRUE(services.peakNoted);
  EXPECT_EQ(services.scoredWith, FrameScorer::Kind::trees);
  ASSERT_EQ(result.transcript.words.size(), 3u);
  EXPECT_TRUE(result.transcript.words[0].isFillerWord);   // from the en lexicon
  EXPECT_TRUE(result.transcript.words[1].isFillerWord);   // already marked: kept
  EXPECT_FALSE(result.transcript.words[2].isFillerWord);
  EXPECT_EQ(result.fillerProbabilities, std::vector<float>(500, 0.2f));
  EXPECT_FALSE(result.fillerModel);
  EXPECT_EQ(result.music, (std::vector<TimeRange>{TimeRange(0, 1)}));
  EXPECT_EQ(result.sounds, (std::vector<TimeRange>{TimeRange(0.1, 0.2), TimeRange(0.3, 0.4)}));
  EXPECT_EQ(result.hesitations, (std::vector<TimeRange>{TimeRange(2, 3)}));
  // Everything else is the input's.
  Analysis expected = input;
  expected.transcript.words = result.transcript.words;
  expected.fillerProbabilities = result.fillerProbabilities;
  expected.fillerModel = result.fillerModel;
  expected.music = result.music;
  expected.sounds = result.sounds;
  expected.hesitations = result.hesitations;
  EXPECT_EQ(result, expected);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result.transcript.words[i].start, input.transcript.words[i].start);
    EXPECT_EQ(result.transcript.words[i].speaker, input.transcript.words[i].speaker);
  }
}

TEST(ReanalysisTest, TheScorerAndTheFillerModelByLanguageAndHead) {
  Scratch scratch;
  const std::vector<fs::path> tracks = {scratch.track("a.wav", 16000 * 20)};
  const FillerSpeechHead head{"filler-xx-speech", 1, 1, 0, nullptr};
  const fs::path root = scratch.path("models");
  struct Case {
    std::string language;
    bool withHead;
    bool withRoot;
    bool encoderFails;
    FrameScorer::Kind kind;
    std::optional<std::string> fillerModel;
    int windows;
  };
  const std::vector<Case> cases = {
      {"ru", false, true, false, FrameScorer::Kind::network, "ruuk-net-1", 0},
      {"uk", false, true, false, FrameScorer::Kind::network, "ruuk-net-1", 0},
      {"ru-RU", false, true, false, FrameScorer::Kind::trees, std::nullopt, 0},
      {"ru", true, true, false, FrameScorer::Kind::network, "ruuk-net-1+filler-xx-speech", 2},
      {"de", true, true, false, FrameScorer::Kind::trees, "trees+filler-xx-speech", 2},
      {"de", true, false, false, FrameScorer::Kind::trees, std::nullopt, 0},
      {"de", true, true, true, FrameScorer::Kind::trees, std::nullopt, 0},
      {"", true, true, false, FrameScorer::Kind::trees, std::nullopt, 0},
      // A code that would lead the head's name out of the resources: no head.
      {"../../x", true, true, false, FrameScorer::Kind::trees, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    ServicesDouble services;
    if (c.withHead) services.head = head;
    services.encoderFails = c.encoderFails;
    const auto result = Reanalysis::findFillers(prepared(c.language), tracks,
                                                c.withRoot ? std::optional<fs::path>(root) : std::nullopt, services);
    EXPECT_EQ(services.scoredWith, c.kind) << c.language;
    EXPECT_EQ(result.fillerModel, c.fillerModel) << c.language << c.withHead << c.withRoot;
    EXPECT_EQ(services.windows, c.windows) << c.language;
    EXPECT_EQ(result.fillerProbabilities, std::vector<float>(2000, c.windows > 0 ? 0.5f : 0.2f));
  }
}

TEST(ReanalysisTest, FailuresEndItAndLeaveTheInputAlone) {
  Scratch scratch;
  ServicesDouble services;
  services.networkFails = true;
  const auto input = prepared("uk");
  EXPECT_THROW(Reanalysis::findFillers(input, {scratch.track("a.wav", 1600)}, std::nullopt, services),
               std::runtime_error);
  EXPECT_THROW(Reanalysis::findFillers(input, {scratch.path("missing.wav")}, std::nullopt, services), AudioError);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(Reanalysis::findFillers(prepared("en"), {scratch.track("b.wav", 1600)}, std::nullopt, services,
                                       stop.get_token()),
               platform::Cancelled);
  EXPECT_EQ(input, prepared("uk"));
}
