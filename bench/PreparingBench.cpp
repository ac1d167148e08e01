// The preparing pipeline on one core over one hour of 44.1 kHz stereo FLAC
// (made on the first run by ffmpeg: the espeak-ng conversation fixture of
// the build, repeated), with the speech services replaced by instant
// doubles that return 10,000 designed words:
//  - wholeRun: a run from scratch against AudioSource::readMono16k of the
//    same file in the same run; "vsReadMono16k" is the run's time over the
//    reading's (goal: at most 2.5);
//  - saveRecords: saving the five records of that hour;
//  - fullResume: a run with all five records valid (goal: under 300 ms and
//    under 1/15 of the reading step; "vsReadingStep" is the step's time over
//    the resume's, goal at least 15);
//  - folderName: the checkpoint folder name of a file as long as two hours
//    of 44.1 kHz stereo 16-bit audio (goal: under 50 ms).
#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>

#include "AudioBenchInputs.h"
#include "TirlowEngine/Preparing/EngineSteps.h"
#include "TirlowEngine/Preparing/PrepareRun.h"
#include "TirlowEngine/Preparing/Preparer.h"
#include "TirlowEngine/Preparing/ResumePlan.h"

using namespace tirlow;
namespace fs = std::filesystem;

namespace {

// Words per designed transcript. The spacing, the 589 filler words and the 200 speaker turns built
// below all follow from this count.
constexpr int kWordCount = 10000;

// Spreads the words evenly over 3600 seconds: 3600 / 10000 gives one every 0.36 s. Word 1 runs
// from 0.38 to 0.63 and the last, word 9999, from 3599.66 to 3599.91, so words never overlap and
// none passes the end of the hour.
std::vector<Word> designedWords() {
  std::vector<Word> words;
  words.reserve(kWordCount);
  const double spacing = 3600.0 / kWordCount;
  for (int i = 0; i < kWordCount; ++i) {
    const double start = i * spacing + 0.02;
    // Indexes 0, 17, 34 and so on become "um", which the aligning double turns into filler flags.
    // The other words carry their index, so their texts differ.
    words.emplace_back(i % 17 == 0 ? "um" : "word" + std::to_string(i), start, start + 0.25, 0.9f, false, 0);
  }
  return words;
}

struct InstantTranscribing final : TranscribingStep {
  // hourRecords repeats the model names of these doubles as literals, so a name changed here must
  // be changed there too.
  std::optional<std::string> model() const override { return "asr-bench"; }
  std::vector<Word> transcribe(const MixFile&, const ProgressSink& progress, std::stop_token) const override {
    progress(0.5);
    return designedWords();
  }
  std::optional<std::string> detectLanguage(const std::string&) const override { return "en"; }
};

struct InstantAligning final : AligningStep {
  std::optional<std::string> model(const std::string&) const override { return "align-bench"; }
  std::vector<Word> align(const std::vector<Word>& words, const MixFile&, const std::string&, bool,
                          const ProgressSink&, std::stop_token) const override {
    auto result = words;
    // Sets the flag from the text alone, replacing whatever it held. The filler double reads this
    // flag, not the text, so it has to be given the aligned words.
    for (auto& word : result) word.isFillerWord = word.text == "um";
    return result;
  }
  std::vector<Word> refine(const std::vector<Word>& words, const AudioSources&, const ProgressSink&,
                           std::stop_token) const override {
    return words;
  }
};

struct InstantFillers final : FillerStep {
  std::string model() const override { return "fillers-bench"; }
  FillerFindings find(const MixFile& mix, const std::vector<Word>& words, const std::string&, const ProgressSink&,
                      std::stop_token) const override {
    FillerFindings findings;
    // One probability per 160 samples, a remainder being dropped. The 57,600,000 samples used by
    // saveRecords give 360,000 values, which cycle through 0.00 to 0.99.
    findings.probabilities.resize(static_cast<std::size_t>(mix.count / 160));
    for (std::size_t i = 0; i < findings.probabilities.size(); ++i) {
      findings.probabilities[i] = static_cast<float>(i % 100) / 100.0f;
    }
    for (const auto& word : words) {
      if (word.isFillerWord) findings.hesitations.emplace_back(word.start, word.end);
    }
    findings.fillerModel = "trees";
    return findings;
  }
};

struct InstantSpeakers final : SpeakerStep {
  std::optional<std::string> model(std::int64_t) const override { return "diarizer-bench"; }
  SpeakerFindings label(const std::vector<Word>& words, const AudioSources&, const MixFile&, const ProgressSink&,
                        std::stop_token) const override {
    SpeakerFindings findings;
    findings.words = words;
    for (std::size_t i = 0; i < words.size(); ++i) {
      // Speakers alternate every 50 words: words 0 to 49 get speaker 0, words 50 to 99 speaker 1,
      // then 0 again.
      findings.words[i].speaker = static_cast<std::int64_t>((i / 50) % 2);
      // Index 0 always opens a turn, so turns.back() on the next line has an element to refer to.
      // Each later word of the block moves the end of that turn: the first one starts at 0.02 and
      // ends with word 49 at 17.91.
      if (i % 50 == 0) findings.turns.emplace_back(findings.words[i].speaker, TimeRange(words[i].start, words[i].end));
      findings.turns.back().range.end = words[i].end;
    }
    return findings;
  }
};

// The members are filled by position, so the order matters. Reading is the engine's own step, so a
// run still pays for decoding the audio.
PrepareRun::Steps instantSteps() {
  return {std::make_shared<EngineSteps::Reading>(), std::make_shared<InstantTranscribing>(),
          std::make_shared<InstantAligning>(), std::make_shared<InstantFillers>(),
          std::make_shared<InstantSpeakers>()};
}

// Limits the calling thread to the core it is on at that moment. Threads started from it
// afterwards inherit the limit, which is why each benchmark calls this before doing anything else.
// The limit stays in force, so later calls pick the same core again.
void pinToOneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<int>(sched_getcpu()), &set);
  sched_setaffinity(0, sizeof set, &set);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Hour {
 public:
  // The hour is built on the first call and then shared by all benchmarks in the process. They
  // call this before their timing loops, so making the file is not part of any measured time.
  static Hour& shared() {
    static Hour hour;
    return hour;
  }
  const fs::path& flac() const { return flac_; }
  fs::path cache() const { return folder_.path() / "cache"; }
  // Each call makes new step objects over the same audio file and the same cache folder. Separate
  // runs therefore meet only through what is on disk.
  PrepareRun work() const {
    return {{flac_}, cache(), [] { return std::int64_t(1) << 50; }, instantSteps()};
  }
  const fs::path& folder() const { return folder_.path(); }

 private:
  Hour() : folder_(platform::PrivateTempFolder::create("tirlow-preparing-bench-")) {
    const fs::path conversation = fs::path(TIRLOW_BINARY_DIR) / "fixtures" / "conversation" / "conversation.flac";
    const auto info = AudioSource::open(conversation)->info();
    const double seconds = static_cast<double>(info.frames) / info.sampleRate;
    // ffmpeg's -stream_loop counts the extra repeats after the first pass, so rounding up always
    // yields enough audio, and -t 3600 cuts off the rest. A 50 s input gives 72 loops, 73 passes
    // and 3650 s before the cut.
    const auto loops = static_cast<int>(std::ceil(3600 / seconds));
    flac_ = folder_.path() / "hour.flac";
    bench::runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", std::to_string(loops), "-i",
                    conversation.string(), "-t", "3600", "-c:a", "flac", flac_.string()});
  }
  platform::PrivateTempFolder folder_;
  fs::path flac_;
};

// Uses a new Preparer each time and drains its stream to the end before asking for the analysis.
Analysis runOnce(const PrepareRun& work) {
  Preparer preparer(work);
  auto stream = preparer.start(std::nullopt, false);
  while (stream.receive()) {
  }
  return preparer.analysis();
}

void wholeRun(benchmark::State& state) {
  pinToOneCore();
  auto& hour = Hour::shared();
  const auto source = AudioSource::open(hour.flac());
  double best = 1e300, reference = 1e300;
  for (auto _ : state) {
    state.PauseTiming();
    // Without clearing the cache, the second iteration would find the records of the first and
    // would not be a run from scratch.
    fs::remove_all(hour.cache());
    auto start = std::chrono::steady_clock::now();
    auto samples = source->readMono16k();
    benchmark::DoNotOptimize(samples.data());
    reference = std::min(reference, secondsSince(start));
    samples = {};
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    const auto analysis = runOnce(hour.work());
    benchmark::DoNotOptimize(analysis.transcript.words.data());
    best = std::min(best, secondsSince(start));
  }
  state.counters["readMono16kSeconds"] = reference;
  state.counters["runSeconds"] = best;
  // Each side is its own minimum, possibly from different iterations: readings of 4.0 and 4.2 s
  // with runs of 9.0 and 8.8 s give 8.8 / 4.0 = 2.2.
  state.counters["vsReadMono16k"] = best / reference;
}

// The five records of the hour, as a run stores them.
struct Records {
  PrepareRun::Reading reading;
  PrepareRun::Transcribing transcribing;
  PrepareRun::Aligning aligning;
  PrepareRun::Fillers fillers;
  PrepareRun::Speakers speakers;
};

// Calls the doubles directly, in pipeline order, since fillers and speakers both build on the
// aligned words. Only the transcribing double calls its progress sink, so it gets a callable that
// does nothing; the others ignore theirs and take an empty one.
Records hourRecords(const PrepareRun& work, const MixFile& mix) {
  const auto steps = work.steps;
  Records records;
  records.reading = {mix.count, 3600.0, 1};
  records.transcribing = {"asr-bench", steps.transcribing->transcribe(mix, [](double) {}, {}), "en"};
  records.aligning = {"align-bench", "en", true,
                      steps.aligning->align(records.transcribing.words, mix, "en", true, {}, {})};
  records.fillers = {"fillers-bench", "en", steps.findingFillers->find(mix, records.aligning.words, "en", {}, {})};
  records.speakers = {"diarizer-bench", "en",
                      steps.labellingSpeakers->label(records.aligning.words, {}, mix, {}, {})};
  return records;
}

void saveRecords(benchmark::State& state) {
  pinToOneCore();
  auto& hour = Hour::shared();
  const Checkpoints folder{hour.folder() / std::string(64, 'c')};
  // The doubles read only the sample count of the mix and never open its path, so "none" need not
  // exist. The count is 3600 s times 16,000 samples.
  const auto records = hourRecords(hour.work(), MixFile{hour.folder() / "none", 57600000});
  for (auto _ : state) {
    folder.save(records.reading, PrepareStep::reading);
    folder.save(records.transcribing, PrepareStep::transcribing);
    folder.save(records.aligning, PrepareStep::aligning);
    folder.save(records.fillers, PrepareStep::findingFillers);
    folder.save(records.speakers, PrepareStep::labellingSpeakers);
  }
  std::int64_t bytes = 0;
  // Sizes are taken from the files the last iteration left, so this has to come before removeAll.
  for (const auto step : kAllPrepareSteps) bytes += static_cast<std::int64_t>(fs::file_size(folder.fileURL(step)));
  state.counters["recordBytes"] = static_cast<double>(bytes);
  folder.removeAll();
}

void fullResume(benchmark::State& state) {
  pinToOneCore();
  auto& hour = Hour::shared();
  const auto work = hour.work();
  fs::remove_all(hour.cache());
  // This untimed run fills the emptied cache. The timed loop never clears it, so each iteration
  // there starts from these records.
  runOnce(work);
  // The reading step alone, for the ratio.
  double reading = 1e300;
  // The faster of two passes counts, so a slow first read of the file does not flatter the ratio.
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    MixWriter writer(hour.folder() / "reading-only" / "mix16k.f32");
    EngineSteps::Reading().read({AudioSource::open(hour.flac())}, writer, [](double) {}, {});
    writer.finish();
    reading = std::min(reading, secondsSince(start));
  }
  fs::remove_all(hour.folder() / "reading-only");
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reporter = ProgressReporter::make([](const PrepareProgress&) {});
    // Runs the preparation directly, without the Preparer and stream that runOnce goes through, so
    // their cost is not in the resume time.
    const auto analysis = runPreparation(work, *reporter, {}, std::nullopt, PrepareStep::reading, false, {});
    benchmark::DoNotOptimize(analysis.transcript.words.data());
    best = std::min(best, secondsSince(start));
  }
  state.counters["resumeMilliseconds"] = best * 1000;
  state.counters["readingStepSeconds"] = reading;
  // A reading step of 4.5 s and a resume of 0.25 s give 18.
  state.counters["vsReadingStep"] = reading / best;
}

void folderName(benchmark::State& state) {
  pinToOneCore();
  auto& hour = Hour::shared();
  const auto file = hour.folder() / "two-hours.wav";
  if (!fs::exists(file)) {
    // Two hours of 16-bit stereo at 44.1 kHz. Only its first and last MiB
    // are read, so the middle is left sparse.
    const std::int64_t size = std::int64_t(7200) * 44100 * 4 + 44;
    std::string chunk(std::size_t(2) << 20, '\0');
    // Takes bits 24 to 31 of the product, so the bytes vary but are the same on every run: index 0
    // gives 0, index 1 gives 158.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
    {
      // The inner block closes the stream, and so flushes it, before the timed loop uses the file.
      std::ofstream out(file, std::ios::binary);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      // Seeking to the size minus one chunk makes the second write end exactly at the intended
      // size.
      out.seekp(size - static_cast<std::int64_t>(chunk.size()));
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto name = Checkpoints::folderName({file});
    benchmark::DoNotOptimize(name.data());
    best = std::min(best, secondsSince(start));
  }
  state.counters["milliseconds"] = best * 1000;
  state.counters["fileBytes"] = static_cast<double>(fs::file_size(file));
}

}  // namespace

// The iteration counts are fixed instead of being chosen by the library. Each benchmark prepares
// the files and folders it needs, so any of them can be run alone through a filter.
BENCHMARK(wholeRun)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(saveRecords)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(fullResume)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(folderName)->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
