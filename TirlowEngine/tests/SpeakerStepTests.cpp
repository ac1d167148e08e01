/*
 * Tests the speaker labelling step from level arithmetic up to a cancelled preparation run.
 * Synthetic level arrays check the active ranges, then tone files on disk drive the labelling of
 * two tracks, which rests on loudness and needs no model pack. One track takes the other path,
 * diarization of the conversation's mix with the scripted models, either inside the labelling call
 * or begun early and handed to it. The last test replaces the process-wide log sinks and levels
 * while it runs and puts them back before its checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "TirlowEngine/Analysis/SpeakerLabeler.h"
#include "TirlowEngine/Preparing/EngineSteps.h"
#include "TirlowEngine/Preparing/Preparer.h"
#include "platform/foundation/Logging/Log.h"
#include "TirlowEngine/tests/PreparingEndToEnd.h"
#include "TirlowEngine/tests/PreparingSupport.h"

using namespace tirlow;
namespace fs = std::filesystem;
using tirlow::testing::Scratch;

namespace {

// Levels of one track: `quiet` dB everywhere, `loud` dB over [from, to)
// frames.
std::vector<float> levels(std::size_t frames, std::vector<std::pair<std::size_t, std::size_t>> loudRuns, float loud = -20,
                          float quiet = -90) {
  // Runs are half-open and cut off at `frames`: {100, 150} raises frames 100 to 149 and leaves 150
  // quiet.
  std::vector<float> out(frames, quiet);
  for (const auto& [from, to] : loudRuns)
    for (std::size_t f = from; f < to && f < frames; ++f) out[f] = loud;
  return out;
}

// Like levels(), but each run carries its own level, so one track can be loud in one place and
// softer in another. Where runs overlap, the later one wins.
std::vector<float> mixed(std::size_t frames, std::vector<std::pair<std::pair<std::size_t, std::size_t>, float>> runs) {
  std::vector<float> out(frames, -90);
  for (const auto& [run, level] : runs)
    for (std::size_t f = run.first; f < run.second && f < frames; ++f) out[f] = level;
  return out;
}

// Only the times and the speaker vary between the tests' words; the text and the other fields are
// fixed.
Word word(double start, double end, std::int64_t speaker) { return {"w", start, end, 0.9f, false, speaker}; }

// A 16 kHz track: a 200 Hz tone of `amplitude` over the given spans.
std::vector<float> toneTrack(double seconds, std::vector<std::pair<double, double>> spans, float amplitude = 0.3f) {
  // Samples outside the spans stay exactly zero, so a track is truly silent there.
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000), 0.0f);
  for (const auto& [from, to] : spans) {
    for (auto i = static_cast<std::size_t>(from * 16000); i < static_cast<std::size_t>(to * 16000) && i < out.size(); ++i) {
      // The phase follows the absolute sample index, so two tracks sounding at the same moment
      // with the same amplitude carry identical samples. That makes their overlap an exact tie.
      out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 200 * static_cast<double>(i) / 16000));
    }
  }
  return out;
}

}  // namespace

// Calls activeRanges directly on made-up levels, with no audio files involved.
TEST(SpeakerStep, ActiveRangesOfTracks) {
  // A bounds how far below its own reference a track may fall, B how far below the loudest track.
  // G is the longest gap bridged, in seconds: 15 frames (0.15 s) join, 25 frames (0.25 s) do not.
  const double A = 12, B = 14, G = 0.2;
  struct Case {
    std::string name;
    std::vector<std::vector<float>> levels;
    std::vector<Word> words;
    std::vector<std::vector<TimeRange>> expected;
  };
  // Levels are in frames of 10 ms, words and expected ranges in seconds, so frame 100 is 1.0 s. In
  // the two-track case both references are -20, from each track's own words. Over frames 100 to
  // 200 track 0 stands at -5, 15 above its reference, and track 1 at -21, 1 below: 16 dB apart,
  // more than 14, so track 1 loses that range.
  const std::vector<Case> cases = {
      {"two runs 15 frames apart join",
       {levels(400, {{100, 150}, {165, 200}})},
       {word(1.0, 2.0, 0)},
       {{{1.0, 2.0}}}},
      {"two runs 25 frames apart stay apart",
       {levels(400, {{100, 150}, {175, 200}})},
       {word(1.0, 2.0, 0)},
       {{{1.0, 1.5}, {1.75, 2.0}}}},
      {"a run of 9 frames is dropped, 10 kept",
       {levels(400, {{100, 150}, {200, 209}, {300, 310}})},
       {word(1.0, 1.5, 0)},
       {{{1.0, 1.5}, {3.0, 3.1}}}},
      {"-61 dB is never active",
       {levels(400, {{100, 200}}, -61)},
       {word(1.0, 2.0, 0)},
       {{}}},
      {"a track without words of its own has no reference",
       {levels(400, {{100, 200}}), levels(400, {{100, 200}})},
       {word(1.0, 2.0, 0)},
       {{{1.0, 2.0}}, {}}},
      {"a track more than 14 dB below the loudest (relatively) is not active",
       {mixed(400, {{{100, 200}, -5}, {{300, 400}, -20}}), mixed(400, {{{0, 50}, -20}, {{100, 200}, -21}})},
       {word(3.0, 3.5, 0), word(0.0, 0.4, 1)},
       {{{1.0, 2.0}, {3.0, 4.0}}, {{0.0, 0.5}}}},
      {"the reference is the median of the first second of each word",
       {levels(400, {{100, 200}}, -20, -45)},
       {word(1.0, 3.5, 0)},
       // Reference -20 (100 frames at -20 of the 100 collected): -45 is
       // 25 dB below it, more than 12.
       {{{1.0, 2.0}}}},
      {"non-finite words give nothing",
       {levels(400, {{100, 200}})},
       {word(std::nan(""), 2.0, 0), word(1.0, INFINITY, 0)},
       {{}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(activeRanges(c.levels, c.words, A, B, G), c.expected) << c.name;
  }
}

// With no track or one, the model is the installed pack's version, or nothing without a pack. From
// two tracks on it is a fixed name, whether or not a pack is installed.
TEST(SpeakerStep, ModelByTrackCount) {
  const EngineSteps::LabellingSpeakers installed(tirlow::testing::scriptedModelsRoot());
  EXPECT_EQ(installed.model(1), tirlow::testing::scriptedVersion(tirlow::PackKinds::speakersID));
  EXPECT_EQ(installed.model(0), tirlow::testing::scriptedVersion(tirlow::PackKinds::speakersID));
  Scratch scratch;
  const EngineSteps::LabellingSpeakers bare(scratch.path("models"));
  EXPECT_EQ(bare.model(1), std::nullopt);
  EXPECT_EQ(bare.model(2), "tracks-1");
  EXPECT_EQ(installed.model(3), "tracks-1");
}

// Two tracks are labelled with a models folder that this test never fills, so the result can't
// depend on a pack.
TEST(SpeakerStep, TracksByLoudnessAndTheirCrossTalk) {
  Scratch scratch;
  // Track 0 speaks 0.5-3.0 s, track 1 2.5-5.0 s: 0.5 s of overlap. A later
  // 50 ms blip of track 0 inside track 1's turn gives no cross-talk.
  tirlow::testing::writeWav(scratch.path("a.wav"), {toneTrack(6, {{0.5, 3.0}, {4.0, 4.05}})}, 16000);
  tirlow::testing::writeWav(scratch.path("b.wav"), {toneTrack(6, {{2.5, 5.0}})}, 16000);
  const AudioSources sources{AudioSource::open(scratch.path("a.wav")), AudioSource::open(scratch.path("b.wav"))};
  // The third word lies inside the overlap and the last one after both tones. Its incoming
  // speaker, 7, must be replaced, not passed through.
  const std::vector<Word> words{word(0.6, 1.5, 0), word(1.6, 2.4, 0), word(2.6, 2.9, 0),
                                word(3.2, 4.0, 0), word(4.1, 4.9, 0), word(5.5, 5.52, 7)};
  const EngineSteps::LabellingSpeakers step(scratch.path("models"));
  std::vector<double> reports;
  const auto findings = step.label(words, sources, MixFile{}, [&](double f) { reports.push_back(f); }, {});
  EXPECT_EQ(reports, (std::vector<double>{0.5, 1.0}));

  std::vector<std::int64_t> speakers;
  for (const auto& w : findings.words) speakers.push_back(w.speaker);
  // The overlapped word goes to the louder track (equal: the first); the
  // silent last word keeps the speaker before it.
  EXPECT_EQ(speakers, (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1}));
  // The same energies worked out directly: the step must give exactly these words and turns, with
  // the cross-talk as its own addition.
  const auto alone = SpeakerLabeler::assignByLoudestTrack(
      {SpeakerLabeler::wordEnergies(sources[0]->readMono16k(), words),
       SpeakerLabeler::wordEnergies(sources[1]->readMono16k(), words)},
      words);
  EXPECT_EQ(findings.words, alone.words);
  EXPECT_EQ(findings.turns, alone.turns);
  // Fatal on a mismatch, because the next lines index the first element.
  ASSERT_EQ(findings.crossTalk.size(), 1u);
  EXPECT_NEAR(findings.crossTalk[0].start, 2.5, 0.05);
  EXPECT_NEAR(findings.crossTalk[0].end, 3.0, 0.05);

  // Both tracks silent under every word: all speaker 0, no cross-talk.
  tirlow::testing::writeWav(scratch.path("q.wav"), {std::vector<float>(96000, 0.0f)}, 16000);
  // 96000 samples are 6 s, as long as the tone tracks. One silent file opened twice stands for
  // both tracks.
  const AudioSources quiet{AudioSource::open(scratch.path("q.wav")), AudioSource::open(scratch.path("q.wav"))};
  const auto silent = step.label(words, quiet, MixFile{}, {}, {});
  for (const auto& w : silent.words) EXPECT_EQ(w.speaker, 0);
  EXPECT_TRUE(silent.crossTalk.empty());

  std::stop_source stop;
  // Stopped before the call, so the throw doesn't depend on timing.
  stop.request_stop();
  EXPECT_THROW(step.label(words, sources, MixFile{}, {}, stop.get_token()), platform::Cancelled);
}

// A single track can't be labelled by loudness, so a missing pack must surface as an error and not
// as a guess.
TEST(SpeakerStep, OneTrackWithoutThePack) {
  Scratch scratch;
  MixWriter writer(scratch.path("cp") / std::string(kMixFileName));
  writer.append(toneTrack(2, {{0.2, 1.5}}));
  const auto mix = writer.finish();
  tirlow::testing::writeWav(scratch.path("a.wav"), {toneTrack(2, {{0.2, 1.5}})}, 16000);
  const AudioSources one{AudioSource::open(scratch.path("a.wav"))};
  // A try block instead of EXPECT_THROW, so that the caught error can be compared with the
  // expected one, folder included.
  try {
    (void)EngineSteps::LabellingSpeakers(scratch.path("models")).label({word(0.3, 0.9, 0)}, one, mix, {}, {});
    FAIL() << "labelled without a speaker pack";
  } catch (const SpeakerLabelerError& error) {
    EXPECT_EQ(error, SpeakerLabelerError::modelsNotInstalled(scratch.path("models")));
  }
}

namespace {

// The diarization begun early over the conversation's mix gives the
// findings of labelling alone; a stopped run ends it with the cancellation,
// and two tracks begin nothing.
TEST(SpeakerStep, DiarizationBegunEarlyGivesTheSameFindings) {
  Scratch scratch;
  MixWriter writer(scratch.path("cp") / std::string(kMixFileName));
  writer.append(tirlow::testing::conversationMix());
  const auto mix = writer.finish();
  const AudioSources one{AudioSource::open(tirlow::testing::conversationMixed())};
  std::vector<Word> words;
  // Every word starts as speaker 0, so the input gives no hint of who speaks.
  for (const auto& s : tirlow::testing::conversationSegments()) words.push_back(word(s.start, s.end, 0));
  const EngineSteps::LabellingSpeakers step(tirlow::testing::scriptedModelsRoot());
  const auto alone = step.label(words, one, mix, {}, {});
  auto early = step.beginEarly(mix, 1, {});
  // `early` keeps ownership and label only borrows the pointer, so it has to be set and to outlive
  // that call.
  ASSERT_TRUE(early);
  const auto besides = step.label(words, one, mix, {}, {}, early.get());
  EXPECT_EQ(besides, alone);
  // Guards the equality above against passing on empty or single-turn findings.
  EXPECT_GE(alone.turns.size(), 2u);

  std::stop_source stop;
  auto stopped = step.beginEarly(mix, 1, stop.get_token());
  // The stop comes right after the beginning, so the diarization may be at any point; label shares
  // the token and must throw either way.
  stop.request_stop();
  EXPECT_THROW(step.label(words, one, mix, {}, stop.get_token(), stopped.get()), platform::Cancelled);
  // Dropped unused: stopped and waited for.
  auto dropped = step.beginEarly(mix, 1, {});
  dropped.reset();
  EXPECT_FALSE(step.beginEarly(mix, 2, {}));
}

// Runs an action as a log line beginning with one of its prefixes is
// written: the test acts at a known point of the diarization, never after
// a time.
class OnLog final : public platform::log::Sink {
 public:
  explicit OnLog(std::vector<std::pair<std::string, std::function<void()>>> actions) : actions_(std::move(actions)) {}
  void write(const platform::log::Entry& entry) override {
    // Actions run inside write, on whichever thread delivers the entry, so the state they touch
    // has to be fit for that.
    for (const auto& [prefix, action] : actions_) {
      if (entry.message.starts_with(prefix)) action();
    }
  }

 private:
  std::vector<std::pair<std::string, std::function<void()>>> actions_;
};

// Cancelling a preparation while the conversation's diarization clusters
// ends the diarization at its next pass: it never completes its
// clustering, and the run ends cancelled without the speakers' record.
TEST(SpeakerStep, CancellingAPreparationDuringTheDiarizationEndsIt) {
  Scratch scratch;
  auto script = std::make_shared<tirlow::testing::StepScript>();
  auto steps = tirlow::testing::doubleSteps(script);
  // The other steps stay scripted doubles; only the labelling is the engine's own.
  steps.labellingSpeakers = std::make_shared<EngineSteps::LabellingSpeakers>(tirlow::testing::scriptedModelsRoot());
  const std::vector<fs::path> tracks{tirlow::testing::conversationMixed()};
  auto preparer = std::make_unique<Preparer>(
      PrepareRun{tracks, scratch.path("cache"), [] { return std::int64_t{1} << 40; }, steps});

  // Log sinks and levels are shared by the whole process, so they are saved here for the tests
  // that follow.
  const auto sinks = platform::log::sinks();
  const auto settings = platform::log::settings();
  const auto level = dezerezizi::AppLogger::minimumLevel();
  // Both levels go down to debug so that the clustering lines aren't filtered out before the sink.
  platform::log::setSettings({platform::log::LogType::debug, true});
  dezerezizi::AppLogger::setMinimumLevel(dezerezizi::AppLogger::Level::debug);
  std::atomic<bool> armed{true}, cancelled{false}, completed{false};
  // The actions hold references to this test's locals, so the sink must be out of use before those
  // go. It is installed before start, so no line of the run is missed.
  platform::log::setSinks({std::make_shared<OnLog>(std::vector<std::pair<std::string, std::function<void()>>>{
      {"Clustering will use ",
       [&] {
         // exchange returns the old value, so only the first matching line cancels; a repeated one
         // finds false.
         if (armed.exchange(false)) {
           preparer->cancel();
           cancelled = true;
         }
       }},
      {"Clustering completed in ", [&] { completed = true; }}})});
  auto stream = preparer->start(std::string("en"), false);
  const auto drained = tirlow::testing::drain(stream);
  // Disarmed before the preparer is reset, so a later line won't call cancel through a pointer
  // being cleared.
  armed = false;
  // Fetched now because the preparer is gone after the next line.
  const auto folder = preparer->folder();
  preparer.reset();  // waits for every thread of the run
  platform::log::setSinks(sinks);
  platform::log::setSettings(settings);
  dezerezizi::AppLogger::setMinimumLevel(level);

  // Shows that clustering was reached; without it, `completed` staying false would prove nothing.
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(completed);
  EXPECT_EQ(tirlow::testing::errorAs<PrepareError>(drained.error), PrepareError::cancelled());
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->load<PrepareRun::Speakers>(PrepareStep::labellingSpeakers));
}

}  // namespace
