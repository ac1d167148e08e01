/*
 * Runs the five-step preparation of recordings with scripted steps and checks what it stores,
 * reports and reuses. The bench owns the tracks, the cache folder and a script shared with the
 * steps; it can carry out a preparation or just ask for the plan of what would be reused. Many
 * tests prepare once, change the script or a stored record, then run or plan again on the same
 * cache and compare events, counters and files. The last tests put audio files through the mixing
 * code itself. Write hooks used by the disk tests live outside the bench and have to be cleared
 * again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "PreparingSupport.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Preparing/EngineSteps.h"
#include "TirlowEngine/Preparing/PrepareRun.h"
#include "TirlowEngine/Preparing/ResumePlan.h"
#include "platform/foundation/Files/AtomicFile.h"

using namespace tirlow;
using namespace tirlow::testing;
namespace fs = std::filesystem;

namespace {

using Events = std::vector<PrepareProgress>;

// One recording under a preparing cache, prepared with the step doubles.
struct Bench {
  Scratch scratch;
  // Shared with the step doubles of every run, so a test can change a version or a result between
  // two runs, and the counters add up over all runs of the bench.
  std::shared_ptr<StepScript> script = std::make_shared<StepScript>();
  std::vector<fs::path> tracks;
  // 2^40 bytes, far above what the short test tracks need, so space matters just where a test
  // lowers it.
  std::atomic<std::int64_t> free{std::int64_t(1) << 40};
  std::atomic<int> freeCalls{0};
  // Grows over all runs of the bench and is not reset by run().
  std::vector<std::string> languagesSet;
  std::optional<Checkpoints> folderSet;

  // The default of 16000 frames is one second of audio, which is where the 16000 samples and the
  // duration 1.0 expected below come from.
  explicit Bench(int trackCount = 1, std::int64_t frames = 16000) {
    for (int i = 0; i < trackCount; ++i) tracks.push_back(scratch.track("t" + std::to_string(i) + ".wav", frames));
  }
  // Built anew for every run from the current tracks, so a track added by a test counts from the
  // next call on. The space callback holds this bench by pointer, so the result must not outlive
  // it.
  PrepareRun work() {
    return {tracks, scratch.path("cache"),
            [this] {
              freeCalls.fetch_add(1);
              return free.load();
            },
            doubleSteps(script)};
  }
  // The name is computed from the tracks as they are now. A test that adds tracks has to do so
  // before it asks for the folder, or it looks in another place than the run.
  Checkpoints folder() const { return {scratch.path("cache") / Checkpoints::folderName(tracks)}; }

  struct Outcome {
    Events events;
    std::optional<Analysis> analysis;
    std::exception_ptr error;
  };
  Outcome run(std::optional<std::string> language = std::nullopt, PrepareStep from = PrepareStep::reading,
              bool withoutPack = false) {
    // Declared before the reporter, whose callback appends to its events by reference.
    Outcome outcome;
    auto reporter = ProgressReporter::make([&](const PrepareProgress& p) { outcome.events.push_back(p); });
    PrepareCallbacks callbacks{[&](const Checkpoints& f) { folderSet = f; },
                               [&](const std::string& l) { languagesSet.push_back(l); }};
    try {
      // Nothing is thrown out of this method: on failure analysis stays empty and error holds the
      // exception, while events keeps what was reported up to then.
      outcome.analysis = runPreparation(work(), *reporter, callbacks, language, from, withoutPack, {});
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  }
  ResumePlan plan(std::optional<std::string> language = std::nullopt, PrepareStep from = PrepareStep::reading,
                  bool withoutPack = false) {
    // Opens the tracks and makes the plan from the same folder and steps that run() would use,
    // with the same defaults, so a plan can be compared with the run that would follow.
    AudioSources sources;
    for (const auto& track : tracks) sources.push_back(AudioSource::open(track));
    return ResumePlan::make(sources, folder(), work().steps, language, from, withoutPack);
  }
};

// How many records, in step order, the plan reuses.
int reused(const ResumePlan& plan) {
  // Counts up to the first gap. A later record that is present behind a missing one would not be
  // counted, which fits steps that build on the ones before them.
  if (!plan.mix) return 0;
  if (!plan.transcribing) return 1;
  if (!plan.aligning) return 2;
  if (!plan.fillers) return 3;
  if (!plan.speakers) return 4;
  return 5;
}

// The begin and finish events of a run, as "b:<step>" and "f:<step>".
std::vector<std::string> boundaries(const Events& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    // A step that is computed begins with fraction 0 and no estimate yet. An event at fraction 0
    // that already carries an estimate is not taken as a beginning, and anything between 0 and 1
    // is left out.
    if (e.fraction == 0 && !e.secondsLeft) out.push_back("b:" + std::string(rawValue(e.step)));
    if (e.fraction == 1) out.push_back("f:" + std::string(rawValue(e.step)));
  }
  return out;
}

const std::vector<std::string> kAllComputed = {"b:reading",        "f:reading",        "b:transcribing",
                                               "f:transcribing",   "b:aligning",       "f:aligning",
                                               "b:findingFillers", "f:findingFillers", "b:labellingSpeakers",
                                               "f:labellingSpeakers"};
// A step taken from its record reports its end without a beginning, so the missing "b:" entries
// are what shows that nothing was computed.
const std::vector<std::string> kAllTaken = {"f:reading", "f:transcribing", "f:aligning", "f:findingFillers",
                                            "f:labellingSpeakers"};

}  // namespace

TEST(PrepareRunTest, AComputedRunStoresFiveRecordsAndAssemblesTheAnalysis) {
  Bench bench;
  const auto first = bench.run();
  // The analysis is dereferenced below without a check, so a failed run has to end the test here.
  ASSERT_FALSE(first.error);
  EXPECT_EQ(boundaries(first.events), kAllComputed);
  for (const auto& e : first.events) EXPECT_TRUE(e.fraction >= 0 && e.fraction <= 1);
  const auto& analysis = *first.analysis;
  EXPECT_EQ(analysis.transcript.language, "en");
  ASSERT_EQ(analysis.transcript.words.size(), 3u);
  // The filler mark arrives in the final transcript on the middle word; in the run without a
  // language further down the same word stays unmarked.
  EXPECT_TRUE(analysis.transcript.words[1].isFillerWord);
  EXPECT_DOUBLE_EQ(analysis.transcript.words[0].start, 0.11);  // aligned
  EXPECT_EQ(analysis.fillerProbabilities.size(), 100u);
  EXPECT_EQ(analysis.sounds, (std::vector<TimeRange>{TimeRange(0.5 + 0.01, 0.6)}));
  // This names the models inside the result. It differs from the "fillers-1" checked below, which
  // the record keeps to decide whether it can be reused.
  EXPECT_EQ(analysis.fillerModel, std::optional<std::string>("trees+filler-en-speech"));
  EXPECT_EQ(analysis.duration, 1.0);
  EXPECT_EQ(analysis.trackCount, 1);
  EXPECT_EQ(bench.folderSet, bench.folder());
  EXPECT_EQ(bench.languagesSet, (std::vector<std::string>{"en"}));
  // A run that computes all five steps asks for the free space once, not before every step.
  EXPECT_EQ(bench.freeCalls.load(), 1);

  const auto folder = bench.folder();
  EXPECT_EQ(folder.load<PrepareRun::Reading>(PrepareStep::reading), (PrepareRun::Reading{16000, 1.0, 1}));
  EXPECT_EQ(folder.load<PrepareRun::Transcribing>(PrepareStep::transcribing)->model, "asr-1");
  const auto aligning = folder.load<PrepareRun::Aligning>(PrepareStep::aligning);
  EXPECT_EQ(aligning->model, "align-en-1");
  EXPECT_TRUE(aligning->aligned);
  EXPECT_EQ(folder.load<PrepareRun::Fillers>(PrepareStep::findingFillers)->model, "fillers-1");
  EXPECT_EQ(folder.load<PrepareRun::Speakers>(PrepareStep::labellingSpeakers)->model, "diarizer-1");
  // One track goes into the mix unchanged, so all 16000 samples keep the track's level of 0.25.
  EXPECT_EQ(MixFile::open(folder.folder, 16000)->read(), std::vector<float>(16000, 0.25f));

  // Every record valid: five finish events, no step body, no space check.
  const auto second = bench.run();
  ASSERT_FALSE(second.error);
  EXPECT_EQ(boundaries(second.events), kAllTaken);
  // Five events in all also rules out progress in between, which boundaries() would have dropped
  // unnoticed.
  EXPECT_EQ(second.events.size(), 5u);
  // A reused step gives 0 seconds left, not an empty estimate.
  for (const auto& e : second.events) EXPECT_EQ(e.secondsLeft, std::optional<double>(0.0));
  EXPECT_EQ(*second.analysis, analysis);
  EXPECT_EQ(bench.freeCalls.load(), 1);
  // The counters cover both runs. The first accounts for one call per step, so a sum of five
  // leaves none for the second.
  EXPECT_EQ(bench.script->reads.load() + bench.script->transcribes.load() + bench.script->aligns.load() +
                bench.script->finds.load() + bench.script->labels.load(),
            5);
}

TEST(PrepareRunTest, AMissingPackStopsBeforeAligningUnlessTheRunGoesOnWithoutIt) {
  Bench bench;
  // The script has no alignment pack for "de", and this run was not told to go on without one.
  const auto failed = bench.run("de");
  EXPECT_EQ(errorAs<PrepareError>(failed.error), PrepareError::missingPack("de"));
  EXPECT_EQ(boundaries(failed.events),
            (std::vector<std::string>{"b:reading", "f:reading", "b:transcribing", "f:transcribing"}));
  // The language callback has not fired: the run stopped on the missing pack before it settled on
  // a language.
  EXPECT_TRUE(bench.languagesSet.empty());
  const auto folder = bench.folder();
  EXPECT_TRUE(folder.load<PrepareRun::Reading>(PrepareStep::reading));
  EXPECT_TRUE(folder.load<PrepareRun::Transcribing>(PrepareStep::transcribing));
  // Reading and transcribing stay on disk, so going on later costs no second transcription;
  // aligning must leave no record that a later run could take for a result.
  EXPECT_FALSE(fs::exists(folder.fileURL(PrepareStep::aligning)));

  // The same request with withoutPack set. The transcription count of 1 shows that it picked up
  // where the failed run ended.
  const auto resumed = bench.run("de", PrepareStep::reading, true);
  ASSERT_FALSE(resumed.error);
  EXPECT_EQ(bench.script->transcribes.load(), 1);
  const auto aligning = folder.load<PrepareRun::Aligning>(PrepareStep::aligning);
  // Going on without a pack still writes an aligning record, with "none" as its model and aligned
  // false, but under the requested language.
  EXPECT_EQ(aligning->model, "none");
  EXPECT_FALSE(aligning->aligned);
  EXPECT_EQ(aligning->language, "de");
  EXPECT_EQ(resumed.analysis->transcript.language, "de");
}

TEST(PrepareRunTest, NoLanguageRequestedOrDetectedAlignsNothing) {
  Bench bench;
  bench.script->detected = std::nullopt;
  const auto outcome = bench.run();
  // Without a language there is no pack to miss, so the run gets through although withoutPack is
  // false.
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.analysis->transcript.language, "");
  // The callback is still called once, with an empty string in place of a language.
  EXPECT_EQ(bench.languagesSet, (std::vector<std::string>{""}));
  EXPECT_EQ(bench.script->alignedFlags, (std::vector<bool>{false}));
  EXPECT_FALSE(outcome.analysis->transcript.words[1].isFillerWord);
  EXPECT_EQ(bench.folder().load<PrepareRun::Aligning>(PrepareStep::aligning)->model, "none");
}

TEST(PrepareRunTest, TheLanguageComesFromTheRequestTheAligningRecordOrTheDetection) {
  Bench bench;
  bench.script->alignmentPacks["fr"] = "align-fr-1";
  // This run leaves an aligning record for "fr", which the next one depends on. The script itself
  // detects "en", so "fr" there can come from nowhere but the record.
  EXPECT_EQ(bench.run("fr").analysis->transcript.language, "fr");
  // Not requested: the still valid aligning record's language wins over the detected one.
  EXPECT_EQ(bench.run().analysis->transcript.language, "fr");
  // Both runs together aligned once, so the second took the stored alignment along with its
  // language.
  EXPECT_EQ(bench.script->aligns.load(), 1);
  // The detection reads the first 600 words joined by single spaces.
  std::vector<Word> words;
  // One word more than the detection reads: w0 to w600, of which w600 must not appear in the text.
  for (int i = 0; i < 601; ++i) words.emplace_back("w" + std::to_string(i), i, i + 0.5, 1, false, 0);
  bench.script->words = words;
  // A newer recogniser makes the stored transcription unusable. Without this change the run would
  // take the old record and the 601 words would never be transcribed.
  bench.script->recogniserVersion = "asr-2";
  bench.run();
  const auto& text = bench.script->detectedTexts.back();
  // Searching backwards from position 0 can match just at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(text.rfind("w0 w1 ", 0), 0u);
  // The last five characters are " w599": the 600th word ends the text, with no w600 and no
  // trailing space.
  EXPECT_EQ(text.substr(text.size() - 5), " w599");
}

TEST(PrepareRunTest, ATranscriptWithoutWordsIsNoSpeechAgainOnResume) {
  Bench bench;
  bench.script->words.clear();
  const auto first = bench.run();
  EXPECT_EQ(errorAs<PrepareError>(first.error), PrepareError::noSpeech());
  // The empty transcript is saved before the run fails, so a resumed run reaches the same answer
  // without transcribing again.
  EXPECT_TRUE(bench.folder().load<PrepareRun::Transcribing>(PrepareStep::transcribing));
  const auto again = bench.run();
  EXPECT_EQ(errorAs<PrepareError>(again.error), PrepareError::noSpeech());
  EXPECT_EQ(boundaries(again.events), (std::vector<std::string>{"f:reading", "f:transcribing"}));
}

TEST(PrepareRunTest, SpeakerMethodByTrackCount) {
  Bench two(2);
  ASSERT_FALSE(two.run().error);
  // With two tracks the speakers follow from the tracks, and the record gets "tracks-1" where a
  // single track gets the speaker pack's version.
  EXPECT_EQ(two.folder().load<PrepareRun::Speakers>(PrepareStep::labellingSpeakers)->model, "tracks-1");
  Bench one;
  // A single track without a readable speaker version still goes through; its record then holds an
  // empty model.
  one.script->speakerVersion = std::nullopt;
  const auto outcome = one.run();
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(one.folder().load<PrepareRun::Speakers>(PrepareStep::labellingSpeakers)->model, "");
  // The first run has stored all records by now, so the cross talk here has been through the
  // speaker record and back.
  EXPECT_EQ(two.run().analysis->crossTalk, (std::vector<TimeRange>{TimeRange(0.5, 0.6)}));
}

TEST(PrepareRunTest, FreeSpaceMustReachTheNeed) {
  Bench bench;
  // The second argument tells whether a usable mix is already there; on a fresh cache it is not,
  // so the need includes writing it.
  const std::int64_t need = Checkpoints::requiredSpace(16000, false, 1.0);
  bench.free = need - 1;
  const auto short_ = bench.run();
  EXPECT_EQ(errorAs<PrepareError>(short_.error), PrepareError::notEnoughSpace(need, need - 1));
  // The check comes before the first step reports or reads anything.
  EXPECT_TRUE(short_.events.empty());
  EXPECT_EQ(bench.script->reads.load(), 0);
  // The bound is inclusive: need - 1 fails and exactly need passes.
  bench.free = need;
  EXPECT_FALSE(bench.run().error);
}

TEST(PrepareRunTest, RestartFromAligningRedoesTheLastThreeSteps) {
  Bench bench;
  ASSERT_FALSE(bench.run().error);
  // The records of the last three steps are still valid here. It is the requested starting step
  // alone that has them computed again, while the two before it are taken.
  const auto again = bench.run(std::nullopt, PrepareStep::aligning);
  ASSERT_FALSE(again.error);
  EXPECT_EQ(boundaries(again.events),
            (std::vector<std::string>{"f:reading", "f:transcribing", "b:aligning", "f:aligning", "b:findingFillers",
                                      "f:findingFillers", "b:labellingSpeakers", "f:labellingSpeakers"}));
  EXPECT_EQ(bench.script->transcribes.load(), 1);
  EXPECT_EQ(bench.script->aligns.load(), 2);
  EXPECT_EQ(bench.script->finds.load(), 2);
  EXPECT_EQ(bench.script->labels.load(), 2);
}

TEST(PrepareRunTest, FailuresOfTheRun) {
  {
    Bench bench;
    // The mix comes out shorter than the tracks promise. The error names the longest track, as
    // that one sets the expected length; of the two with 32000 frames it is the first, "long.wav".
    bench.script->shortBy = 1;
    bench.tracks.push_back(bench.scratch.track("long.wav", 32000));
    bench.tracks.push_back(bench.scratch.track("long2.wav", 32000));
    EXPECT_EQ(errorAs<AudioError>(bench.run().error), AudioError::damaged("long.wav"));
    // A mix of the wrong length gets no reading record, so a later run cannot reuse it.
    EXPECT_FALSE(bench.folder().load<PrepareRun::Reading>(PrepareStep::reading));
  }
  {
    Bench bench;
    bench.tracks.push_back(bench.scratch.path("absent.wav"));
    EXPECT_EQ(errorAs<AudioError>(bench.run().error), AudioError::missing("absent.wav"));
  }
  {
    Bench bench;
    bench.script->fillerModelThrows = true;
    const auto outcome = bench.run();
    EXPECT_TRUE(errorAs<std::runtime_error>(outcome.error));
    // The filler model is asked for before the first step begins, so its failure comes without any
    // event.
    EXPECT_TRUE(outcome.events.empty());
  }
  {
    Bench bench;
    ASSERT_FALSE(bench.run().error);
    bench.script->alignmentModelThrows = true;
    // Inside the plan the failure only makes aligning not reusable; the step then fails with it.
    const auto outcome = bench.run();
    EXPECT_TRUE(errorAs<std::runtime_error>(outcome.error));
    // The failure comes before aligning reports its beginning, hence no "b:aligning" at the end.
    EXPECT_EQ(boundaries(outcome.events), (std::vector<std::string>{"f:reading", "f:transcribing"}));
  }
}

TEST(PrepareRunTest, DiskFullWhileMixingLeavesNoMix) {
  // A full device and a used-up quota have to end in the same error.
  for (const int error : {ENOSPC, EDQUOT}) {
    Bench bench;
    // Stands in for the system's write call and keeps its contract: -1 as the result and the
    // reason in errno.
    MixWriter::setWriteHookForTesting([error](int, const void*, std::size_t) -> ssize_t {
      errno = error;
      return -1;
    });
    const auto outcome = bench.run();
    // Cleared before the checks, so later writes are real again. run() catches what the
    // preparation throws, so this line is reached after a failure too.
    MixWriter::setWriteHookForTesting({});
    EXPECT_EQ(errorAs<AudioError>(outcome.error), AudioError::diskFull()) << error;
    // Neither the finished name nor the partial one may remain, or a later run could find half a
    // mix.
    EXPECT_FALSE(fs::exists(bench.folder().folder / "mix16k.f32"));
    EXPECT_FALSE(fs::exists(bench.folder().folder / "mix16k.f32.partial"));
    EXPECT_FALSE(fs::exists(bench.folder().fileURL(PrepareStep::reading)));
  }
}

TEST(PrepareRunTest, AFullDiskAtAStepsRecordKeepsTheStepsWork) {
  const struct {
    PrepareStep step;
    int error;
  } cases[] = {
      {PrepareStep::reading, ENOSPC},          {PrepareStep::transcribing, EDQUOT},
      {PrepareStep::aligning, ENOSPC},         {PrepareStep::findingFillers, EDQUOT},
      {PrepareStep::labellingSpeakers, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rawValue(c.step));
    Bench bench;
    const auto counts = [&] {
      const auto& s = *bench.script;
      return std::vector<int>{s.reads.load(), s.transcribes.load(), s.aligns.load(), s.finds.load(), s.labels.load()};
    };
    const std::string name = std::string(rawValue(c.step)) + ".json";
    // Fails just the write stage, and just for paths whose file name contains this step's record
    // name; 0 lets everything else through. A partial match also covers a longer name built around
    // the record's.
    platform::files::setFaultHookForTesting([&](platform::files::WriteStep at, const fs::path& path) {
      return at == platform::files::WriteStep::write && path.filename().string().find(name) != std::string::npos
                 ? c.error
                 : 0;
    });
    const auto full = bench.run();
    EXPECT_TRUE(isDiskFull(full.error));
    const auto index = static_cast<std::size_t>(stepIndex(c.step));
    // The step whose record fails has done its work, and those after it have not begun. For
    // aligning, index 2, this gives {1, 1, 1, 0, 0}.
    std::vector<int> expected(5, 0);
    for (std::size_t i = 0; i <= index; ++i) expected[i] = 1;
    EXPECT_EQ(counts(), expected);
    // What came before is on disk; the mix stays with a failed reading record.
    for (const auto step : kAllPrepareSteps) {
      // Strictly before: the failing step itself leaves no file.
      EXPECT_EQ(fs::exists(bench.folder().fileURL(step)), stepIndex(step) < stepIndex(c.step)) << rawValue(step);
    }
    // Holds for reading as well: its record is missing, but the mix it wrote is complete and can
    // still be opened at 16000 samples.
    EXPECT_TRUE(MixFile::open(bench.folder().folder, 16000));

    // That record still cannot be written: trying again computes nothing
    // done and goes on, holding it in memory.
    const auto stillFull = bench.run();
    ASSERT_FALSE(stillFull.error);
    // The steps not reached before have now run once, and the one with the unsaved record did not
    // run again. Its result outlasts the failed run, although run() builds a new PrepareRun each
    // time.
    EXPECT_EQ(counts(), std::vector<int>(5, 1));
    EXPECT_EQ(stillFull.analysis->transcript.words.size(), 3u);
    for (const auto step : kAllPrepareSteps) {
      // The later records are saved normally, so the folder has a gap at exactly this step.
      EXPECT_EQ(fs::exists(bench.folder().fileURL(step)), step != c.step) << rawValue(step);
    }

    // Room again: the next run saves it, still computing nothing.
    platform::files::setFaultHookForTesting({});
    const auto room = bench.run();
    ASSERT_FALSE(room.error);
    EXPECT_EQ(counts(), std::vector<int>(5, 1));
    // Finish events alone: the kept result counts as reused, and it is on disk from here on.
    EXPECT_EQ(boundaries(room.events), kAllTaken);
    for (const auto step : kAllPrepareSteps) EXPECT_TRUE(fs::exists(bench.folder().fileURL(step))) << rawValue(step);
  }
}

// The recogniser's windows end in rounds, then its seam probes run for the
// share of the windows' work they foresaw: the windows' last round counts
// for the pace at which that share is foreseen, both in the event of the
// windows' end and in the probes' first estimate.
TEST(PrepareRunTest, TheProbesForeseenWorkCountsAtThePaceOfTheWindowsLastRound) {
  struct Rounds final : TranscribingStep {
    std::shared_ptr<StepScript> script;
    // Points at the test's own clock, which has to outlive the step. Moving it by hand makes the
    // time estimates exact and free of real waiting.
    std::atomic<std::int64_t>* clock = nullptr;
    std::vector<double> roundSeconds;  // each a third of the windows
    std::optional<std::string> model() const override { return "asr-1"; }
    // Returns no words on purpose of the interface alone: the run has to go through
    // transcribeForeseeing, as an empty transcript would end it with the no-speech error.
    std::vector<Word> transcribe(const MixFile&, const ProgressSink&, std::stop_token) const override { return {}; }
    std::vector<Word> transcribeForeseeing(const MixFile&, const ProgressSink& progress, const ProgressSink& workAhead,
                                           std::stop_token) const override {
      constexpr double share = kTranscriptionWindowsShare;
      progress(0);  // loaded: the windows' work starts
      for (std::size_t i = 0; i < roundSeconds.size(); ++i) {
        *clock += static_cast<std::int64_t>(roundSeconds[i] * 1e9);
        // Half the windows' work is foreseen for the probes. It is announced before the round's
        // progress, so the event of that round can already include it.
        workAhead(0.5);
        // The windows fill the range from 0 to share. With three rounds the fraction ends at share
        // / 3, 2 * share / 3 and share.
        progress(share * static_cast<double>(i + 1) / static_cast<double>(roundSeconds.size()));
      }
      *clock += 1'000'000'000;  // the probes' first half
      // The probes own the range from share to 1, and this is its middle.
      progress(share + (1 - share) * 0.5);
      std::lock_guard lock(script->mutex);
      return script->words;
    }
    std::optional<std::string> detectLanguage(const std::string&) const override { return "en"; }
  };
  struct Case {
    const char* name;
    std::vector<double> rounds;
    // Seconds left after the third round and after the probes' first half. An average over all
    // windows would give 5 s and 4 s at the windows' end, not 4.5 s and 6 s, so the cases tell the
    // two ways apart. The sums for probesFirst come to 1.625 s and 2 s.
    double atWindowsEnd, probesFirst;
  };
  // Half the windows' time, at the pace of the latest half of it:
  // {4, 4, 2}: 6 s for the last two thirds, 4.5 s; {2, 2, 4}: 4 s for the
  // last third, 6 s. The probes' first half in 1 s: half of it at their own
  // pace (1 s), the other half at what was foreseen for it.
  const Case cases[] = {
      {"the last round quicker", {4, 4, 2}, 4.5, 0.5 * 1 + 0.5 * 4.5 * 0.5},
      {"the last round slower", {2, 2, 4}, 6.0, 0.5 * 1 + 0.5 * 6.0 * 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    std::atomic<std::int64_t> clock{1'000'000'000};
    auto steps = doubleSteps(bench.script);
    auto rounds = std::make_shared<Rounds>();
    rounds->script = bench.script;
    rounds->clock = &clock;
    rounds->roundSeconds = c.rounds;
    // Replaces the transcribing double and leaves the other four in place.
    steps.transcribing = rounds;
    PrepareRun work = bench.work();
    work.steps = steps;
    Events events;
    // The second callback gives the reporter its time, so the estimates follow the clock moved by
    // the step.
    auto reporter = ProgressReporter::make([&](const PrepareProgress& p) { events.push_back(p); },
                                           [&] { return std::chrono::nanoseconds(clock.load()); });
    ASSERT_NO_THROW(runPreparation(work, *reporter, {}, std::string("en"), PrepareStep::reading, false, {}));
    std::vector<PrepareProgress> transcribing;
    for (const auto& e : events)
      if (e.step == PrepareStep::transcribing && e.fraction > 0 && e.fraction < 1) transcribing.push_back(e);
    // Three rounds and one probe event. The beginning at 0 and the end at 1 are filtered out, so
    // index 2 is the end of the windows and index 3 the probes' first half.
    ASSERT_EQ(transcribing.size(), 4u);
    EXPECT_DOUBLE_EQ(transcribing[2].fraction, kTranscriptionWindowsShare);
    ASSERT_TRUE(transcribing[2].secondsLeft);
    EXPECT_NEAR(*transcribing[2].secondsLeft, c.atWindowsEnd, 1e-6);
    ASSERT_TRUE(transcribing[3].secondsLeft);
    EXPECT_NEAR(*transcribing[3].secondsLeft, c.probesFirst, 1e-6);
  }
}

// ---- resume plan ----

TEST(ResumePlanTest, ExpectedLengthDurationAndNeed) {
  Bench bench(0);
  // The longest track decides: 44100 frames at 44100 Hz are one second, or 16000 samples in the
  // mix, and the three frames of the other add nothing to that.
  bench.tracks = {bench.scratch.track("a.wav", 44100, 44100), bench.scratch.track("b.wav", 3, 22050)};
  const auto plan = bench.plan();
  EXPECT_EQ(plan.expected, 16000);
  EXPECT_EQ(plan.duration, 1.0);
  EXPECT_EQ(plan.trackCount, 2);
  EXPECT_EQ(plan.speakerModel, std::optional<std::string>("tracks-1"));
  EXPECT_EQ(plan.needed, Checkpoints::requiredSpace(16000, false, 1.0));
  EXPECT_EQ(reused(plan), 0);
  // No tracks at all is accepted and gives an empty expectation.
  Bench none(0);
  EXPECT_EQ(none.plan().expected, 0);
  EXPECT_EQ(none.plan().duration, 0);
}

TEST(ResumePlanTest, WhichRecordsAreReused) {
  struct Case {
    const char* what;
    // Applied after a complete run has stored all five records, and before the plan is made.
    std::function<void(Bench&)> change;
    std::optional<std::string> language;
    PrepareStep from;
    bool withoutPack;
    int reused;
  };
  auto rewriteReading = [](PrepareRun::Reading record) {
    // Takes the record by value, as the returned function is called long after rewriteReading has
    // ended.
    return [record](Bench& b) { b.folder().save(record, PrepareStep::reading); };
  };
  // The last number is also the index of the first step to be redone. A version that is known and
  // different drops the record, while one that cannot be read, or a pack that is gone, keeps it:
  // there is nothing to redo the step with. A malformed pack does drop the aligning record.
  const std::vector<Case> cases = {
      {"all valid", [](Bench&) {}, std::nullopt, PrepareStep::reading, false, 5},
      {"another track count", rewriteReading({16000, 1.0, 2}), std::nullopt, PrepareStep::reading, false, 0},
      {"another sample count", rewriteReading({16001, 1.0, 1}), std::nullopt, PrepareStep::reading, false, 0},
      {"duration off in the last bit", rewriteReading({16000, std::nextafter(1.0, 2.0), 1}), std::nullopt,
       PrepareStep::reading, false, 0},
      {"mix a byte long",
       [](Bench& b) {
         // Appending leaves the samples as they were, so it is the file's length alone that makes
         // the mix unusable.
         std::ofstream(b.folder().folder / "mix16k.f32", std::ios::app | std::ios::binary) << 'x';
       },
       std::nullopt, PrepareStep::reading, false, 0},
      {"mix missing", [](Bench& b) { fs::remove(b.folder().folder / "mix16k.f32"); }, std::nullopt,
       PrepareStep::reading, false, 0},
      {"newer recogniser", [](Bench& b) { b.script->recogniserVersion = "asr-2"; }, std::nullopt,
       PrepareStep::reading, false, 1},
      {"recogniser marker unreadable", [](Bench& b) { b.script->recogniserVersion = std::nullopt; }, std::nullopt,
       PrepareStep::reading, false, 5},
      {"restart from aligning", [](Bench&) {}, std::nullopt, PrepareStep::aligning, false, 2},
      {"same language requested", [](Bench&) {}, "en", PrepareStep::reading, false, 5},
      {"another language requested", [](Bench& b) { b.script->alignmentPacks["fr"] = "f"; }, "fr",
       PrepareStep::reading, false, 2},
      {"newer alignment pack", [](Bench& b) { b.script->alignmentPacks["en"] = "align-en-2"; }, std::nullopt,
       PrepareStep::reading, false, 2},
      {"alignment pack removed since", [](Bench& b) { b.script->alignmentPacks.clear(); }, std::nullopt,
       PrepareStep::reading, false, 5},
      {"alignment pack malformed", [](Bench& b) { b.script->alignmentModelThrows = true; }, std::nullopt,
       PrepareStep::reading, false, 2},
      {"aligned record with an empty language",
       [](Bench& b) {
         auto record = *b.folder().load<PrepareRun::Aligning>(PrepareStep::aligning);
         // The record still says it was aligned, which cannot hold without a language, so it is
         // refused.
         record.language = "";
         b.folder().save(record, PrepareStep::aligning);
       },
       std::nullopt, PrepareStep::reading, false, 2},
      {"unaligned record with an empty language",
       [](Bench& b) {
         auto record = *b.folder().load<PrepareRun::Aligning>(PrepareStep::aligning);
         // An unaligned record may have an empty language. The words are carried over from the
         // loaded record.
         record = {"none", "", false, record.words};
         b.folder().save(record, PrepareStep::aligning);
         // The two later records must name the same language as the aligning one. Left at "en"
         // they would be dropped, and the plan would reuse three records instead of five.
         for (const auto step : {PrepareStep::findingFillers, PrepareStep::labellingSpeakers}) {
           if (step == PrepareStep::findingFillers) {
             auto fillers = *b.folder().load<PrepareRun::Fillers>(step);
             fillers.language = "";
             b.folder().save(fillers, step);
           } else {
             auto speakers = *b.folder().load<PrepareRun::Speakers>(step);
             speakers.language = "";
             b.folder().save(speakers, step);
           }
         }
       },
       std::nullopt, PrepareStep::reading, false, 5},
      {"fillers for another language",
       [](Bench& b) {
         auto fillers = *b.folder().load<PrepareRun::Fillers>(PrepareStep::findingFillers);
         // The aligning record stays at "en", so the mismatch drops the fillers and with them the
         // speakers.
         fillers.language = "fr";
         b.folder().save(fillers, PrepareStep::findingFillers);
       },
       std::nullopt, PrepareStep::reading, false, 3},
      {"other filler models", [](Bench& b) { b.script->fillerModel = "fillers-2"; }, std::nullopt,
       PrepareStep::reading, false, 3},
      {"speakers for another language",
       [](Bench& b) {
         auto speakers = *b.folder().load<PrepareRun::Speakers>(PrepareStep::labellingSpeakers);
         speakers.language = "fr";
         b.folder().save(speakers, PrepareStep::labellingSpeakers);
       },
       std::nullopt, PrepareStep::reading, false, 4},
      {"newer speaker pack", [](Bench& b) { b.script->speakerVersion = "diarizer-2"; }, std::nullopt,
       PrepareStep::reading, false, 4},
      {"speaker marker unreadable", [](Bench& b) { b.script->speakerVersion = std::nullopt; }, std::nullopt,
       PrepareStep::reading, false, 5},
      {"damaged transcribing file",
       [](Bench& b) { std::ofstream(b.folder().fileURL(PrepareStep::transcribing)) << "{"; }, std::nullopt,
       PrepareStep::reading, false, 1},
  };
  for (const auto& c : cases) {
    // A fresh bench for every case, as the changes damage the cache and the script.
    Bench bench;
    ASSERT_FALSE(bench.run().error) << c.what;
    c.change(bench);
    const auto plan = bench.plan(c.language, c.from, c.withoutPack);
    EXPECT_EQ(reused(plan), c.reused) << c.what;
    // The length and duration come from the tracks, so they stay 16000 and 1.0 even where the
    // reading record was altered. What varies is whether the mix has to be written again.
    EXPECT_EQ(plan.needed, Checkpoints::requiredSpace(16000, plan.mix.has_value(), 1.0)) << c.what;
  }
}

TEST(ResumePlanTest, AnUnalignedRecordWaitsForAPackUnlessTheRunGoesOnWithoutOne) {
  Bench bench;
  bench.script->alignmentPacks.clear();
  // The detected language has no pack, so without the last argument this run would stop with the
  // missing pack and store no aligning record.
  ASSERT_FALSE(bench.run(std::nullopt, PrepareStep::reading, true).error);
  ASSERT_FALSE(bench.folder().load<PrepareRun::Aligning>(PrepareStep::aligning)->aligned);
  // As long as there is no pack, aligning again could do no better, and the unaligned record is
  // kept either way.
  EXPECT_EQ(reused(bench.plan(std::nullopt, PrepareStep::reading, false)), 5);
  EXPECT_EQ(reused(bench.plan(std::nullopt, PrepareStep::reading, true)), 5);
  bench.script->alignmentPacks["en"] = "align-en-1";
  // Now that a pack exists, the plan drops the unaligned record and what follows it, leaving the
  // mix and the transcription. With withoutPack set it is kept.
  EXPECT_EQ(reused(bench.plan(std::nullopt, PrepareStep::reading, false)), 2);
  EXPECT_EQ(reused(bench.plan(std::nullopt, PrepareStep::reading, true)), 5);
}

TEST(ResumePlanTest, TwoTracksReuseTheirSpeakersWhateverThePack) {
  Bench bench(2);
  ASSERT_FALSE(bench.run().error);
  // With two tracks the speaker record depends on "tracks-1", so neither another pack version nor
  // an unreadable one makes it stale.
  bench.script->speakerVersion = "diarizer-9";
  EXPECT_EQ(reused(bench.plan()), 5);
  bench.script->speakerVersion = std::nullopt;
  EXPECT_EQ(reused(bench.plan()), 5);
}

// ---- reading step ----

namespace {

std::vector<float> mixOf(const std::vector<fs::path>& tracks, std::stop_token token = {}) {
  AudioSources sources;
  for (const auto& track : tracks) sources.push_back(AudioSource::open(track));
  std::vector<float> out;
  // The mix is delivered block by block, and the blocks are joined here in order to check it as a
  // whole.
  mixSources(sources, 16000, kMixBlockFrames, [&](std::span<const float> b) { out.insert(out.end(), b.begin(), b.end()); },
             token);
  return out;
}

}  // namespace

TEST(ReadingStepTest, MixesTracksBySumAndChannelsByAverage) {
  Scratch scratch;
  EXPECT_TRUE(mixOf({}).empty());
  writeWav(scratch.path("stereo.wav"), {std::vector<float>(1000, 0.2f), std::vector<float>(1000, 0.6f)}, 16000);
  // The two channels are averaged: (0.2 + 0.6) / 2 = 0.4.
  for (const float v : mixOf({scratch.path("stereo.wav")})) ASSERT_FLOAT_EQ(v, 0.4f);
  const auto both = mixOf({scratch.track("a.wav", 70000, 16000, 0.75f), scratch.track("b.wav", 70000, 16000, 0.75f)});
  ASSERT_EQ(both.size(), 70000u);
  // Tracks are added without scaling or clipping, so 0.75 + 0.75 gives 1.5, beyond the usual range
  // of 1. Both values are exact in binary, which allows an exact comparison.
  for (const float v : both) ASSERT_EQ(v, 1.5f);
  EXPECT_EQ(mixOf({scratch.track("c.wav", 44100, 44100)}).size(), 16000u);
  // 3 frames at 22050 Hz make 3 * 16000 / 22050, about 2.18 samples, and come out as 2.
  EXPECT_EQ(mixOf({scratch.track("d.wav", 3, 22050)}).size(), 2u);
}

TEST(ReadingStepTest, ALongerTrackGoesOnAlone) {
  Scratch scratch;
  const auto mix = mixOf({scratch.track("ten.wav", 480000, 48000, 0.25f), scratch.track("twelve.wav", 576000, 48000, 0.5f)});
  // 12 seconds at 16000 samples per second, the length of the longer track.
  ASSERT_EQ(mix.size(), 192000u);
  // Sample 80000 lies at 5 s, where both tracks sound: 0.25 + 0.5. Sample 170000 lies at about
  // 10.6 s, after the shorter one has ended.
  EXPECT_NEAR(mix[80000], 0.75f, 1e-3);
  EXPECT_NEAR(mix[170000], 0.5f, 1e-3);
  // Close to the end of the resampled track, hence the wider tolerance.
  EXPECT_NEAR(mix[191000], 0.5f, 2e-2);
}

TEST(ReadingStepTest, WritesTheMixAndReportsTheShareWritten) {
  Scratch scratch;
  const auto url = scratch.path("mix16k.f32");
  std::vector<double> reported;
  MixWriter writer(url);
  EngineSteps::Reading().read({AudioSource::open(scratch.track("a.wav", 150000))}, writer,
                              [&](double f) { reported.push_back(f); }, {});
  EXPECT_EQ(writer.count(), 150000);
  // Progress comes after every 65536 samples and at the end: the third block holds the remaining
  // 18928, and the share then is exactly 1.
  EXPECT_EQ(reported, (std::vector<double>{65536 / 150000.0, 131072 / 150000.0, 1.0}));
  EXPECT_EQ(writer.finish().read(), std::vector<float>(150000, 0.25f));
}

TEST(ReadingStepTest, CancellingEndsTheMix) {
  Scratch scratch;
  std::stop_source stop;
  // Requested before the mixing starts, so even a track of 100 frames, less than one block, ends
  // in the exception and not in a short mix.
  stop.request_stop();
  EXPECT_THROW(mixOf({scratch.track("a.wav", 100)}, stop.get_token()), platform::Cancelled);
}

