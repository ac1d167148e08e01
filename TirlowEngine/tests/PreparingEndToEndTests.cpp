// The conversation fixture prepared through the engine's steps on the
// scripted models root, each step checked against the service it wraps run
// alone on the same input; kill and resume through prepare-probe; and the
// filler reanalysis of the result.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TirlowEngine/Analysis/BoundaryRefiner.h"
#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/Analysis/FillerDetector.h"
#include "TirlowEngine/Analysis/RegionFinder.h"
#include "TirlowEngine/Analysis/SoundFinder.h"
#include "TirlowEngine/Analysis/SpeakerLabeler.h"
#include "TirlowEngine/Analysis/Transcriber.h"
#include "TirlowEngine/Preparing/EngineSteps.h"
#include "TirlowEngine/Preparing/Preparer.h"
#include "TirlowEngine/Preparing/Reanalysis.h"
#include "TirlowEngine/tests/PreparingEndToEnd.h"
#include "TirlowEngine/tests/PreparingSupport.h"

// POSIX leaves this declaration to the program; posix_spawn needs it to hand the probe this
// process's environment.
extern char** environ;

using namespace tirlow;
namespace fs = std::filesystem;
using tirlow::testing::Scratch;

namespace {

// What stays of a run once its Preparer is gone. The folder is a place on disk, so the Scratch
// that holds the cache must outlive this value.
struct Prepared {
  Analysis analysis;
  std::vector<PrepareProgress> events;
  Checkpoints folder;
};

// Runs one preparation to its end on the scripted models. The cache should be new, since
// expectComputedSteps looks for steps that were computed and not taken from checkpoints.
Prepared prepare(const std::vector<fs::path>& tracks, const fs::path& cache, std::optional<std::string> language) {
  Preparer preparer(tracks, cache, tirlow::testing::scriptedModelsRoot(), [] { return std::int64_t{1} << 40; });
  auto stream = preparer.start(std::move(language), false);
  Prepared result;
  while (const auto event = stream.receive()) result.events.push_back(*event);
  // Throws AnalysisNotReady if the run did not succeed, so a failed run cannot go on as an empty
  // result.
  result.analysis = preparer.analysis();
  result.folder = *preparer.folder();
  return result;
}

// Every step began at 0 and ended at 1, in order, its fractions in between.
void expectComputedSteps(const std::vector<PrepareProgress>& events) {
  std::vector<PrepareStep> begun, ended;
  for (const auto& event : events) {
    // The exact comparison makes a step that reports 0 or 1 twice appear twice and fail the match
    // below. A step taken from a checkpoint reports just 1 and would be absent from the begun
    // list.
    if (event.fraction == 0) begun.push_back(event.step);
    if (event.fraction == 1) ended.push_back(event.step);
    EXPECT_GE(event.fraction, 0);
    EXPECT_LE(event.fraction, 1);
  }
  EXPECT_EQ(begun, std::vector<PrepareStep>(kAllPrepareSteps.begin(), kAllPrepareSteps.end()));
  EXPECT_EQ(ended, std::vector<PrepareStep>(kAllPrepareSteps.begin(), kAllPrepareSteps.end()));
}

// The source at its own rate, its channels averaged as the mixer does.
std::vector<float> monoAtOwnRate(const fs::path& track) {
  const auto source = AudioSource::open(track);
  // Asking for the source's own rate keeps the samples from being converted; the edges are refined
  // on these and not on the 16 kHz mix.
  auto stream = source->blocks(0, 65536, source->info().sampleRate);
  std::vector<float> out;
  while (auto block = stream.next()) {
    const auto& channels = block->channels;
    // The channels are summed first and scaled once, so 0.4 and 0.2 give 0.6 * 0.5 = 0.3. The
    // refined words are later compared for equality, so the order of the float operations counts.
    // A mono source passes through unscaled.
    const float scale = 1.0f / static_cast<float>(channels.size());
    for (std::size_t k = 0; k < channels[0].size(); ++k) {
      float sum = channels[0][k];
      for (std::size_t c = 1; c < channels.size(); ++c) sum += channels[c][k];
      out.push_back(channels.size() == 1 ? sum : sum * scale);
    }
  }
  return out;
}

// The analysis assembled by hand from the five stored records.
Analysis fromRecords(const Checkpoints& folder) {
  // Four records are enough: the speakers record already carries the final words, with their times
  // and speakers, so the one of transcribing adds nothing.
  const auto reading = folder.load<PrepareRun::Reading>(PrepareStep::reading);
  const auto aligning = folder.load<PrepareRun::Aligning>(PrepareStep::aligning);
  const auto fillers = folder.load<PrepareRun::Fillers>(PrepareStep::findingFillers);
  const auto speakers = folder.load<PrepareRun::Speakers>(PrepareStep::labellingSpeakers);
  EXPECT_TRUE(reading && aligning && fillers && speakers);
  // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value, so
  // this return keeps empty records from being dereferenced.
  if (!(reading && aligning && fillers && speakers)) return {};
  Analysis analysis;
  analysis.transcript.language = aligning->language;
  analysis.transcript.words = speakers->findings.words;
  analysis.transcript.turns = speakers->findings.turns;
  analysis.fillerProbabilities = fillers->findings.probabilities;
  analysis.music = fillers->findings.music;
  analysis.crossTalk = speakers->findings.crossTalk;
  analysis.sounds = fillers->findings.sounds;
  analysis.hesitations = fillers->findings.hesitations;
  analysis.fillerModel = fillers->findings.fillerModel;
  analysis.duration = reading->duration;
  analysis.trackCount = reading->trackCount;
  return analysis;
}

// The words well inside one voice's utterance (0.3 s from its edges and
// outside every other utterance), with that utterance.
std::vector<std::pair<Word, tirlow::testing::FixtureSegment>> wordsInsideVoices(const std::vector<Word>& words) {
  const auto segments = tirlow::testing::conversationSegments();
  std::vector<std::pair<Word, tirlow::testing::FixtureSegment>> inside;
  for (const auto& word : words) {
    const double middle = (word.start + word.end) / 2;
    int owners = 0;
    const tirlow::testing::FixtureSegment* owner = nullptr;
    for (const auto& segment : segments) {
      // Two different margins: an utterance counts as near up to 0.3 s outside its edges, but owns
      // the word just from 0.3 s inside them. With utterances at 0-4 s and 3.5-8 s, a word centred
      // at 3.4 s is owned by the first, yet also lies after 3.2 s and so near the second. That
      // makes two owners, and the word is left out.
      if (middle > segment.start - 0.3 && middle < segment.end + 0.3) ++owners;
      if (middle > segment.start + 0.3 && middle < segment.end - 0.3) owner = &segment;
    }
    // The utterance is copied, since the pointer leads into a list that ends with this function.
    if (owner && owners == 1) inside.emplace_back(word, *owner);
  }
  return inside;
}

// Every step computed on its own input by the service it wraps.
void expectStepsEqualTheServices(const std::vector<fs::path>& tracks, const Prepared& prepared) {
  // Each service gets the stored output of the step before it, not the output of the service run
  // here. A difference therefore points at one step and does not carry on into the later ones.
  const auto root = tirlow::testing::scriptedModelsRoot();
  const auto& folder = prepared.folder;
  AudioSources sources;
  for (const auto& track : tracks) sources.push_back(AudioSource::open(track));
  std::int64_t expected = 0;
  // The mix is as long as the longest track at 16 kHz; shorter tracks add nothing past their end.
  for (const auto& source : sources) expected = std::max(expected, lengthAtRate(source->info(), 16000));

  // Reading: one track's 16 kHz reading, or the tracks' sum.
  const auto mixFile = MixFile::open(folder.folder, expected);
  ASSERT_TRUE(mixFile);
  const auto mix = mixFile->read();
  std::vector<float> alone(static_cast<std::size_t>(expected), 0.0f);
  for (const auto& source : sources) {
    const auto samples = source->readMono16k();
    for (std::size_t i = 0; i < samples.size(); ++i) alone[i] += samples[i];
  }
  // A single track must match exactly, since adding to 0 changes no sample. A sum of tracks may
  // round differently, hence the tolerance, and looking at samples 0, 97, 194 and so on keeps the
  // number of checks down.
  if (sources.size() == 1) EXPECT_EQ(mix, alone);
  else for (std::size_t i = 0; i < mix.size(); i += 97) EXPECT_NEAR(mix[i], alone[i], 1e-6) << i;

  // Transcribing: the transcriber's words on the mix.
  const auto transcribing = folder.load<PrepareRun::Transcribing>(PrepareStep::transcribing);
  ASSERT_TRUE(transcribing);
  EXPECT_EQ(transcribing->model, tirlow::testing::scriptedVersion(PackKinds::recogniserID));
  EXPECT_FALSE(transcribing->words.empty());
  EXPECT_EQ(transcribing->words, Transcriber(root).transcribe(mix));

  // Aligning with "align-en", then the edges moved onto the tracks' levels.
  const auto aligning = folder.load<PrepareRun::Aligning>(PrepareStep::aligning);
  ASSERT_TRUE(aligning);
  EXPECT_TRUE(aligning->aligned);
  EXPECT_EQ(aligning->model, tirlow::testing::scriptedVersion(PackKinds::alignerID("en")));
  // The stored transcription equals the transcriber's plain output, so the filler marks are set
  // here on a copy. This has to come before align, which takes the marked words as its input.
  auto marked = transcribing->words;
  for (auto& word : marked) word.isFillerWord = EngineSteps::Aligning::isLexiconFiller(word.text, "en");
  auto aligner = CTCAligner::load(CTCAligner::locatePack("en", root));
  aligner.humSpellings = CTCAligner::humSpellingsFor("en");
  const auto ctc = aligner.align(marked, mix);
  double rate = 0;
  for (const auto& source : sources) rate = std::max(rate, source->info().sampleRate);
  // 5 ms in whole samples: 240 at 48 kHz, but 220 at 44.1 kHz, where 220.5 is cut off. The refiner
  // is therefore given hop / rate, about 4.989 ms in the second case; a fixed 5 ms would drift
  // away from the audio.
  const auto hop = static_cast<std::int64_t>(rate * 0.005);
  std::vector<float> atRate;
  for (const auto& track : tracks) {
    const auto samples = monoAtOwnRate(track);
    if (atRate.size() < samples.size()) atRate.resize(samples.size(), 0.0f);
    // Adding by index is right only for tracks of one rate, where the same index is the same
    // moment. Both tracks of the two-track fixture are at 48 kHz.
    for (std::size_t i = 0; i < samples.size(); ++i) atRate[i] += samples[i];
  }
  const auto refined = BoundaryRefiner::refine(
      ctc, BoundaryRefiner::smooth(BoundaryRefiner::presence(atRate, hop, rate)), static_cast<double>(hop) / rate);
  EXPECT_EQ(aligning->words, refined);

  // Fillers: one probability per 10 ms, and the finders' answers.
  const auto fillers = folder.load<PrepareRun::Fillers>(PrepareStep::findingFillers);
  ASSERT_TRUE(fillers);
  const auto& words = aligning->words;
  // 160 samples are 10 ms at 16 kHz. The division drops an unfinished last frame, so 1000 samples
  // give 6 probabilities.
  EXPECT_EQ(fillers->findings.probabilities.size(), mix.size() / 160);
  EXPECT_EQ(fillers->findings.probabilities,
            FillerDetector("en").frameProbabilities(std::span<const float>(mix), words).probabilities);
  EXPECT_EQ(fillers->findings.music, RegionFinder::music(mix, words));
  EXPECT_EQ(fillers->findings.sounds, SoundFinder::find(mix, words));
  EXPECT_EQ(fillers->findings.hesitations, HeldSounds::find(mix, words));
  EXPECT_EQ(fillers->model, EngineSteps::FindingFillers().model());

  // Speakers: the diarizer on the mix, or the loudest track.
  const auto speakers = folder.load<PrepareRun::Speakers>(PrepareStep::labellingSpeakers);
  ASSERT_TRUE(speakers);
  // One track leaves the voices to be told apart by the diarizer. With several, each track counts
  // as one speaker and no speaker model is used.
  if (sources.size() == 1) {
    EXPECT_EQ(speakers->model, tirlow::testing::scriptedVersion(PackKinds::speakersID));
    const Layout layout{root};
    const auto labelled = SpeakerLabeler::labelWords(mix, words, layout);
    EXPECT_EQ(speakers->findings.words, labelled.words);
    EXPECT_EQ(speakers->findings.turns, labelled.turns);
    // Cross-talk comes from the diarizer's own labelling of the mix, not from the labelled words,
    // so the labeller runs once more here.
    EXPECT_EQ(speakers->findings.crossTalk,
              RegionFinder::crossTalk(SpeakerLabeler::label(mix, SpeakerLabeler::locateModels(layout))));
  } else {
    EXPECT_EQ(speakers->model, "tracks-1");
    std::vector<std::vector<float>> energies;
    // One row of word energies per track, in the order of the tracks. The row that is loudest for
    // a word gives its speaker number, so the order must stay that of the track list.
    for (const auto& source : sources) energies.push_back(SpeakerLabeler::wordEnergies(source->readMono16k(), words));
    const auto labelled = SpeakerLabeler::assignByLoudestTrack(energies, words);
    EXPECT_EQ(speakers->findings.words, labelled.words);
    EXPECT_EQ(speakers->findings.turns, labelled.turns);
  }

  // What the run handed back from memory must equal what a later run would read from disk.
  EXPECT_EQ(prepared.analysis, fromRecords(folder));
  EXPECT_EQ(prepared.analysis.transcript.language, "en");
  EXPECT_EQ(prepared.analysis.trackCount, static_cast<std::int64_t>(tracks.size()));
}

// ---- prepare-probe ----

struct Probe {
  // A running child and the read end of its output. Each spawned probe has to go through finish
  // once, which closes the pipe and reaps the process.
  pid_t pid = -1;
  FILE* out = nullptr;
};

Probe spawnProbe(const fs::path& cache, const std::vector<fs::path>& tracks) {
  int pipeFds[2];
  // Several threads spawn probes at the same time. Without O_CLOEXEC a child could inherit the
  // write end of another probe's pipe, and that pipe's reader would see no end of file until both
  // children were gone. The dup2 below gives the child a standard output without the flag.
  EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> arguments{PREPARE_PROBE, "--cache", cache.string(), "--models",
                                     tirlow::testing::scriptedModelsRoot().string(), "--language", "en"};
  for (const auto& track : tracks) arguments.push_back(track.string());
  // The pointers lead into the strings, so the argument list must be complete before they are
  // taken: a later push_back could move the strings. The null marks the end for the child.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Probe probe;
  // posix_spawn returns its error number instead of setting errno, so 0 is the success value.
  EXPECT_EQ(posix_spawn(&probe.pid, PREPARE_PROBE, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // With this process's write end closed, end of file comes when the child exits. The FILE now
  // owns the read end, so fclose is enough to release it.
  probe.out = ::fdopen(pipeFds[0], "r");
  return probe;
}

// Gives whole lines alone: text without a newline at the end, as a kill in the middle of a write
// can leave, is dropped. An empty line comes back as an empty string and does not end the caller's
// loop.
std::optional<std::string> nextLine(Probe& probe) {
  std::string line;
  // An int, not a char, so that a byte of 255 cannot be taken for EOF.
  for (int c; (c = std::fgetc(probe.out)) != EOF;) {
    if (c == '\n') return line;
    line.push_back(static_cast<char>(c));
  }
  return std::nullopt;
}

// Blocks until the child has ended and returns the raw wait status, to be read with the W macros.
// The pipe is closed first, so the output should have been read to its end, or the child killed,
// before this is called.
int finish(Probe& probe) {
  std::fclose(probe.out);
  int status = 0;
  ::waitpid(probe.pid, &status, 0);
  return status;
}

// All lines of a run to its end, and the exit status.
std::vector<std::string> runProbe(const fs::path& cache, const std::vector<fs::path>& tracks, int* exitCode) {
  auto probe = spawnProbe(cache, tracks);
  std::vector<std::string> lines;
  while (auto line = nextLine(probe)) lines.push_back(*line);
  // A child ended by a signal has no exit code. It is reported as -1, so it cannot pass for a
  // success.
  const int status = finish(probe);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return lines;
}

// Lines are compared as text, so the order of the keys and the form of the numbers count as well:
// 0, not 0.0. At the start of a step there is no estimate, hence the null.
std::string beginLine(PrepareStep step) {
  return R"({"step":")" + std::string(rawValue(step)) + R"(","fraction":0,"secondsLeft":null})";
}
// For a step taken from a checkpoint this is the one line printed.
std::string finishLine(PrepareStep step) {
  return R"({"step":")" + std::string(rawValue(step)) + R"(","fraction":1,"secondsLeft":0})";
}

// Kills a run as it reports the start of `step`, then runs it again; the
// lines of the second run.
std::vector<std::string> killAndResume(const fs::path& cache, const std::vector<fs::path>& tracks, PrepareStep step) {
  auto probe = spawnProbe(cache, tracks);
  bool seen = false;
  while (auto line = nextLine(probe)) {
    // The child goes on working between printing this line and the signal, so the kill lands
    // somewhere after the start of the step, not at a fixed point.
    if (*line == beginLine(step)) {
      ::kill(probe.pid, SIGKILL);
      seen = true;
      break;
    }
  }
  // Waits for the child's death, so nothing is still writing when the folder is looked at and the
  // second run begins.
  const int status = finish(probe);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const Checkpoints folder{cache / Checkpoints::folderName(tracks)};
  // The kill may come after reading has stored its record, and then a mix file is expected.
  // Without the record, no file may stand under the mix's final name.
  if (step == PrepareStep::reading && !fs::exists(folder.fileURL(PrepareStep::reading))) {
    EXPECT_FALSE(fs::exists(folder.folder / std::string(kMixFileName)));
  }
  int code = 0;
  auto lines = runProbe(cache, tracks, &code);
  EXPECT_EQ(code, 0);
  return lines;
}

void expectKillAndResume(const std::vector<fs::path>& tracks) {
  Scratch scratch;
  // The kills leave none, two and three stored steps behind: nothing before reading, reading and
  // transcribing before aligning, and aligning as well before the fillers.
  const std::vector<PrepareStep> kills{PrepareStep::reading, PrepareStep::aligning, PrepareStep::findingFillers};
  // The uninterrupted run and the three killed ones at the same time, each
  // in a cache of its own.
  std::vector<std::string> whole;
  int code = -1;
  // Sized before the threads start, so each one writes to an element of its own and the vector
  // never moves.
  std::vector<std::vector<std::string>> resumed(kills.size());
  {
    // The jthreads join when this block ends, so the results are complete, and safe to read
    // without a lock, after it.
    std::vector<std::jthread> runs;
    runs.emplace_back([&] { whole = runProbe(scratch.path("whole"), tracks, &code); });
    for (std::size_t k = 0; k < kills.size(); ++k) {
      // k is captured by value because the loop goes on changing it while the threads run. The
      // cache is named after the step, so no two runs share a folder.
      runs.emplace_back([&, k] { resumed[k] = killAndResume(scratch.path(std::string(rawValue(kills[k]))), tracks, kills[k]); });
    }
  }
  ASSERT_EQ(code, 0);
  ASSERT_FALSE(whole.empty());
  // The probe's last line is the analysis itself; it is the reference for the resumed runs.
  const std::string analysis = whole.back();
  ASSERT_TRUE(analysis.starts_with(R"({"transcript":)"));

  for (std::size_t k = 0; k < kills.size(); ++k) {
    SCOPED_TRACE(std::string(rawValue(kills[k])));
    const auto& lines = resumed[k];
    // Stored steps come back as one finishing event each, then the killed
    // step is computed from its start; the analysis is the same, byte for
    // byte.
    std::size_t at = 0;
    for (const auto stored : kAllPrepareSteps) {
      if (stored == kills[k]) break;
      ASSERT_LT(at, lines.size());
      EXPECT_EQ(lines[at++], finishLine(stored));
    }
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(lines[at], beginLine(kills[k]));
    EXPECT_EQ(lines.back(), analysis);
  }
}

void expectReanalysisChangesOnlyItsFields(const std::vector<fs::path>& tracks, const Analysis& analysis) {
  const auto refreshed = Reanalysis::findFillers(analysis, tracks, tirlow::testing::scriptedModelsRoot());
  ASSERT_EQ(refreshed.transcript.words.size(), analysis.transcript.words.size());
  for (std::size_t i = 0; i < analysis.transcript.words.size(); ++i) {
    const auto& before = analysis.transcript.words[i];
    const auto& after = refreshed.transcript.words[i];
    // Reanalysis may add a filler mark to a word of the lexicon but never takes away one that was
    // there.
    EXPECT_EQ(after.isFillerWord, before.isFillerWord || EngineSteps::Aligning::isLexiconFiller(before.text, "en"));
  }
  // With the fields it may change put back, nothing else differs.
  Analysis restored = refreshed;
  restored.transcript.words = analysis.transcript.words;
  restored.fillerProbabilities = analysis.fillerProbabilities;
  restored.fillerModel = analysis.fillerModel;
  restored.music = analysis.music;
  restored.sounds = analysis.sounds;
  restored.hesitations = analysis.hesitations;
  // Comparing the whole also covers the fields not put back above, such as the turns, the
  // cross-talk, the duration and the track count.
  EXPECT_EQ(restored, analysis);
  // The same models on the same mix find the same.
  EXPECT_EQ(refreshed.fillerProbabilities, analysis.fillerProbabilities);
  EXPECT_EQ(refreshed.music, analysis.music);
  EXPECT_EQ(refreshed.sounds, analysis.sounds);
  EXPECT_EQ(refreshed.hesitations, analysis.hesitations);
}

}  // namespace

TEST(PreparingEndToEnd, MixedVersion) {
  Scratch scratch;
  const std::vector<fs::path> tracks{tirlow::testing::conversationMixed()};
  const auto prepared = prepare(tracks, scratch.path("cache"), "en");
  expectComputedSteps(prepared.events);
  expectStepsEqualTheServices(tracks, prepared);

  // The diarized speakers follow the two voices.
  const auto inside = wordsInsideVoices(prepared.analysis.transcript.words);
  // Guards the checks below, which would pass without testing anything if few or no words were
  // left.
  ASSERT_GT(inside.size(), 20u);
  // Counts words by voice and then by speaker number. The diarizer's numbers have no fixed link to
  // the voices, so the link has to be found from the words.
  std::map<std::string, std::map<std::int64_t, int>> votes;
  for (const auto& [word, segment] : inside) ++votes[segment.voice][word.speaker];
  ASSERT_EQ(votes.size(), 2u);
  std::map<std::string, std::int64_t> speakerOf;
  for (const auto& [voice, counts] : votes) {
    // The speaker with the most words stands for the voice: counts of 2 for speaker 0 and 14 for
    // speaker 1 give 1.
    speakerOf[voice] = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  }
  EXPECT_NE(speakerOf["deep"], speakerOf["bright"]);
  for (const auto& [word, segment] : inside) {
    // The vote just finds the numbering. After it every one of these words must agree, not merely
    // the majority.
    EXPECT_EQ(word.speaker, speakerOf[segment.voice]) << word.text << " at " << word.start;
  }

  expectReanalysisChangesOnlyItsFields(tracks, prepared.analysis);
}

TEST(PreparingEndToEnd, TwoTrackVersion) {
  Scratch scratch;
  const auto tracks = tirlow::testing::conversationTracks();
  const auto prepared = prepare(tracks, scratch.path("cache"), "en");
  expectComputedSteps(prepared.events);
  expectStepsEqualTheServices(tracks, prepared);

  // Speakers by track, and cross-talk over the 0.5 s overlap only.
  const auto inside = wordsInsideVoices(prepared.analysis.transcript.words);
  ASSERT_GT(inside.size(), 20u);
  // No vote is needed here, since the speaker number is the index of the track.
  for (const auto& [word, segment] : inside) EXPECT_EQ(word.speaker, segment.track) << word.text << " at " << word.start;
  const auto segments = tirlow::testing::conversationSegments();
  double overlapStart = 0, overlapEnd = 0;
  // Looks at neighbouring utterances, so it relies on the fixture listing them by start time. If
  // none overlap, both edges stay 0 and the assertion on the 0.5 s below stops the test.
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (segments[i].start < segments[i - 1].end) {
      overlapStart = segments[i].start;
      overlapEnd = segments[i - 1].end;
    }
  }
  ASSERT_NEAR(overlapEnd - overlapStart, 0.5, 1e-6);
  ASSERT_FALSE(prepared.analysis.crossTalk.empty());
  bool covered = false;
  for (const auto& range : prepared.analysis.crossTalk) {
    // Strict comparisons, so a range that merely touches the overlap does not count as being at
    // it.
    const bool atOverlap = range.start < overlapEnd && range.end > overlapStart;
    EXPECT_TRUE(atOverlap) << range.start << "-" << range.end;
    if (atOverlap) {
      covered = true;
      // The edges may be off by up to 0.3 s, as cross-talk is found from the sound and not from
      // the fixture's times.
      EXPECT_NEAR(range.start, overlapStart, 0.3);
      EXPECT_NEAR(range.end, overlapEnd, 0.3);
    }
  }
  EXPECT_TRUE(covered);

  expectReanalysisChangesOnlyItsFields(tracks, prepared.analysis);
}

// One file takes the resumed runs through the diarizer. Labelling comes after all three kill
// points, so each resumed run computes it anew.
TEST(PreparingEndToEnd, KillAndResumeMixed) { expectKillAndResume({tirlow::testing::conversationMixed()}); }

// The same kills with two tracks, where the mix is a sum and the speakers come from the loudest
// track.
TEST(PreparingEndToEnd, KillAndResumeTwoTracks) { expectKillAndResume(tirlow::testing::conversationTracks()); }
