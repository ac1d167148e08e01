// The whole preparation through the real Preparer with the "bench" models
// (real widths, random weights) of the recogniser, the diarizer and the
// aligner, laid out as an installed models root made on first need into
// build/bench-models/preparing/ (never by the build). Its recording is the
// espeak-ng conversation fixture repeated to one hour, or to
// --prep_seconds=N (environment TIRLOW_PREP_SECONDS) for a short run;
// TIRLOW_PREP_MEMORY_LOG=FILE writes resident memory every half second;
// --kernels=avx2 runs the models on the AVX2 kernels where the processor
// has wider ones, as a processor without AVX-512 would.
//
// For each precision (float32: the override off; reduced: bfloat16 products
// where the processor computes them) on every core and on 2 cores (this
// program re-run under taskset -c 0,1): the wall time of each step and the
// cores the process kept busy meanwhile (processor time over wall time), the
// real-time factor overall (goal ≥ 12 on 8 cores, ≥ 3 on 2), the peak
// resident memory of the run (goal under 4 GiB), and cblas_sgemm's rate
// on the same cores in the same run for comparison.
//
// Real-pack mode: --real_packs=DIR (environment TIRLOW_REAL_PACKS) names a
// models folder with the packs built from their makers' files installed
// (asr-parakeet-v3, diarizer, align-en, as `tirlow --install-pack` leaves
// them); prepare/real/<precision>/allCores then runs the same preparation
// on them, its figures beside the bench packs' of the same run. Without
// it, or without those packs, that mode is skipped with a message.
//
// prepare/<precision>/stepsAlone runs the bench packs' steps on every core
// one after another (the speakers not begun early), for each model's own
// rate on cores it does not share.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <iostream>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "AudioBenchInputs.h"
#include "BenchPacks.h"
#include "Dezerezizi/ASR/AsrManager.h"
#include "ProcessorReport.h"
#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/Preparing/EngineSteps.h"
#include "TirlowEngine/Preparing/Preparer.h"
#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Graph/Analysis.h"
#include "platform/onnxrt/Graph/OnnxReader.h"
#include "bench/BenchTiming.h"

using namespace tirlow;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using tirlow::benchtiming::since;

double gSeconds = 3600;
std::string gSelf;
std::string gKernels;  // "" or "avx2"
std::string gRealPacks;  // "" or the models folder of the real packs

// Why the real-pack mode cannot run on the folder, if it cannot.
std::optional<std::string> realPacksMissing(const fs::path& root) {
  if (root.empty()) return "no folder given (--real_packs=DIR or TIRLOW_REAL_PACKS)";
  for (const char* id : {tirlow::PackKinds::recogniserID, "diarizer", "align-en"})
    if (!fs::exists(root / id / ".installed")) return std::string(id) + " is not installed in " + root.string();
  return std::nullopt;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

fs::path modelsRoot() { return bench::benchPacksRoot(); }

// The conversation fixture repeated to gSeconds, as FLAC.
class Recording {
 public:
  static Recording& shared() {
    static Recording recording;
    return recording;
  }
  const fs::path& flac() const { return flac_; }
  const fs::path& folder() const { return folder_.path(); }

 private:
  Recording() : folder_(platform::PrivateTempFolder::create("tirlow-preparation-speed-")) {
    const fs::path conversation = fs::path(TIRLOW_BINARY_DIR) / "fixtures" / "conversation" / "conversation.flac";
    const auto info = AudioSource::open(conversation)->info();
    const double seconds = static_cast<double>(info.frames) / info.sampleRate;
    const auto loops = static_cast<int>(std::ceil(gSeconds / seconds));
    flac_ = folder_.path() / "recording.flac";
    bench::runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", std::to_string(loops), "-i",
                    conversation.string(), "-t", std::to_string(gSeconds), "-c:a", "flac", flac_.string()});
  }
  platform::PrivateTempFolder folder_;
  fs::path flac_;
};

// Resident memory sampled every 20 ms while a run lasts, so each step's
// own peak can be told apart from the run's.
class ResidentSampler {
 public:
  ResidentSampler() : start_(Clock::now()), thread_([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const auto bytes = residentBytes();
      {
        std::lock_guard lock(mutex_);
        samples_.emplace_back(since(start_), bytes);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }) {}
  double now() const { return since(start_); }
  // The highest sample between two of now()'s readings.
  std::int64_t peak(double from, double to) {
    std::lock_guard lock(mutex_);
    std::int64_t best = 0;
    for (const auto& [t, bytes] : samples_) {
      if (t >= from && t <= to) best = std::max(best, bytes);
    }
    return best;
  }
  // One line per half second: time and resident MiB, for TIRLOW_PREP_MEMORY_LOG.
  void write(const fs::path& file) {
    std::lock_guard lock(mutex_);
    std::ofstream out(file);
    double next = 0;
    for (const auto& [t, bytes] : samples_) {
      if (t < next) continue;
      out << t << ' ' << bytes / (1 << 20) << '\n';
      next = t + 0.5;
    }
  }

 private:
  static std::int64_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    }
    return 0;
  }
  Clock::time_point start_;
  std::mutex mutex_;
  std::vector<std::pair<double, std::int64_t>> samples_;
  std::jthread thread_;
};

// The processor time of the whole process so far, in seconds (spinning
// workers count as busy).
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall seconds per step, summed over its calls, the processor seconds of
// the whole process meanwhile (over the wall time: the cores it kept busy,
// the early speaker finding's among them), and the highest resident memory
// sampled while each step ran.
struct StepTimes {
  std::mutex mutex;
  std::map<std::string, double> seconds;
  std::map<std::string, double> cpuSeconds;
  std::map<std::string, std::int64_t> peaks;
  ResidentSampler* sampler = nullptr;
  // Progress reports of the transcribing step: one per recogniser window.
  std::atomic<std::int64_t> windows{0};
  // The encoder runs it took: the windows' and the seam-gap probes' (a
  // probe may run several, each a whole window's encoder).
  std::atomic<std::int64_t> encoderPasses{0};
  // What the aligning step was given, to count the model calls it makes.
  std::vector<Word> alignedWords;
  std::int64_t alignedSamples = 0;
  template <class F>
  auto time(const std::string& step, F&& f) {
    const auto start = Clock::now();
    struct Add {
      StepTimes* times;
      std::string step;
      Clock::time_point start;
      double from;
      double cpu = processCpuSeconds();
      ~Add() {
        std::lock_guard lock(times->mutex);
        times->seconds[step] += since(start);
        times->cpuSeconds[step] += processCpuSeconds() - cpu;
        if (times->sampler) {
          auto& peak = times->peaks[step];
          peak = std::max(peak, times->sampler->peak(from, times->sampler->now()));
        }
      }
    } add{this, step, start, sampler ? sampler->now() : 0.0};
    return f();
  }
};

struct TimedReading final : ReadingStep {
  std::shared_ptr<const ReadingStep> inner;
  StepTimes* times;
  void read(const AudioSources& s, MixWriter& w, const ProgressSink& p, std::stop_token t) const override {
    times->time("reading", [&] {
      inner->read(s, w, p, t);
      return 0;
    });
  }
};
struct TimedTranscribing final : TranscribingStep {
  std::shared_ptr<const TranscribingStep> inner;
  StepTimes* times;
  std::optional<std::string> model() const override { return inner->model(); }
  std::vector<Word> transcribe(const MixFile& m, const ProgressSink& p, std::stop_token t) const override {
    const ProgressSink counting = [&](double fraction) {
      ++times->windows;
      if (p) p(fraction);
    };
    const std::int64_t before = dezerezizi::AsrManager::encoderPasses();
    struct Count {
      StepTimes* times;
      std::int64_t before;
      ~Count() { times->encoderPasses += dezerezizi::AsrManager::encoderPasses() - before; }
    } count{times, before};
    return times->time("transcribing", [&] { return inner->transcribe(m, counting, t); });
  }
  std::optional<std::string> detectLanguage(const std::string& text) const override {
    return inner->detectLanguage(text);
  }
};
struct TimedAligning final : AligningStep {
  std::shared_ptr<const AligningStep> inner;
  StepTimes* times;
  std::optional<std::string> model(const std::string& l) const override { return inner->model(l); }
  std::vector<Word> align(const std::vector<Word>& w, const MixFile& m, const std::string& l, bool a,
                          const ProgressSink& p, std::stop_token t) const override {
    if (a) {
      std::lock_guard lock(times->mutex);
      times->alignedWords = w;
      times->alignedSamples = m.count;
    }
    return times->time("aligning", [&] { return inner->align(w, m, l, a, p, t); });
  }
  std::vector<Word> refine(const std::vector<Word>& w, const AudioSources& s, const ProgressSink& p,
                           std::stop_token t) const override {
    return times->time("refining", [&] { return inner->refine(w, s, p, t); });
  }
};
struct TimedFillers final : FillerStep {
  std::shared_ptr<const FillerStep> inner;
  StepTimes* times;
  std::string model() const override { return inner->model(); }
  FillerFindings find(const MixFile& m, const std::vector<Word>& w, const std::string& l, const ProgressSink& p,
                      std::stop_token t) const override {
    return times->time("findingFillers", [&] { return inner->find(m, w, l, p, t); });
  }
};
struct TimedSpeakers final : SpeakerStep {
  std::shared_ptr<const SpeakerStep> inner;
  StepTimes* times;
  bool early = true;  // false: the speakers are found in the labelling step's turn
  std::optional<std::string> model(std::int64_t n) const override { return inner->model(n); }
  SpeakerFindings label(const std::vector<Word>& w, const AudioSources& s, const MixFile& m, const ProgressSink& p,
                        std::stop_token t) const override {
    return times->time("labellingSpeakers", [&] { return inner->label(w, s, m, p, t); });
  }
  std::unique_ptr<EarlyWork> beginEarly(const MixFile& m, std::int64_t n, std::stop_token t) const override {
    if (!early) return nullptr;
    return inner->beginEarly(m, n, t);
  }
  // The step's own time holds only the wait for the diarization begun
  // early; that one's own time is "speakerFinding".
  SpeakerFindings label(const std::vector<Word>& w, const AudioSources& s, const MixFile& m, const ProgressSink& p,
                        std::stop_token t, EarlyWork* early) const override {
    auto findings = times->time("labellingSpeakers", [&] { return inner->label(w, s, m, p, t, early); });
    if (early) {
      std::lock_guard lock(times->mutex);
      times->seconds["speakerFinding"] += early->seconds();
    }
    return findings;
  }
};

PrepareRun::Steps timedSteps(const fs::path& root, bool reduced, StepTimes& times, bool early) {
  const auto engine = EngineSteps::make(root, reduced);
  auto reading = std::make_shared<TimedReading>();
  reading->inner = engine.reading;
  reading->times = &times;
  auto transcribing = std::make_shared<TimedTranscribing>();
  transcribing->inner = engine.transcribing;
  transcribing->times = &times;
  auto aligning = std::make_shared<TimedAligning>();
  aligning->inner = engine.aligning;
  aligning->times = &times;
  auto fillers = std::make_shared<TimedFillers>();
  fillers->inner = engine.findingFillers;
  fillers->times = &times;
  auto speakers = std::make_shared<TimedSpeakers>();
  speakers->inner = engine.labellingSpeakers;
  speakers->times = &times;
  speakers->early = early;
  return {reading, transcribing, aligning, fillers, speakers};
}

// A model folder's main graph as read, for FLOP counts at several shapes.
platform::onnxrt::GraphData readGraph(const fs::path& modelFolder) {
  using namespace platform::onnxrt;
  std::ifstream in(modelFolder / "weights" / "main.onnx", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) throw std::runtime_error("no graph in " + modelFolder.string());
  return readOnnxModel(std::as_bytes(std::span(text.data(), text.size())), {});
}

double graphFlops(platform::onnxrt::GraphData graph, const fs::path& modelFolder,
                  const std::map<std::string, std::vector<std::int64_t>>& shapes);

// The FLOPs of one call of a model folder's main graph from its MatMul,
// Gemm and Conv shapes after analysis (a multiply-add is 2). Inputs not in
// `shapes` keep their stated shape, each open dimension taken as 1.
double graphFlops(const fs::path& modelFolder, const std::map<std::string, std::vector<std::int64_t>>& shapes = {}) {
  return graphFlops(readGraph(modelFolder), modelFolder, shapes);
}

double graphFlops(platform::onnxrt::GraphData graph, const fs::path& modelFolder,
                  const std::map<std::string, std::vector<std::int64_t>>& shapes) {
  using namespace platform::onnxrt;
  for (const int index : graph.inputs) {
    auto& value = graph.values[static_cast<std::size_t>(index)];
    if (const auto found = shapes.find(value.name); found != shapes.end()) {
      value.fact.shape = dimsOf(found->second);
    } else if (value.fact.shape) {
      for (auto& dim : *value.fact.shape) {
        if (!dim.isConstant()) dim = Dim(1);
      }
    }
  }
  analyseGraph(graph, AnalysisMode::carryOn, true);
  const auto shapeOf = [&](int index) -> std::optional<std::vector<std::int64_t>> {
    if (index < 0) return std::nullopt;
    const auto& fact = graph.values[static_cast<std::size_t>(index)].fact;
    if (!fact.isConcrete()) return std::nullopt;
    return concrete(*fact.shape);
  };
  const auto count = [](const std::vector<std::int64_t>& shape, std::size_t from = 0) {
    double n = 1;
    for (std::size_t i = from; i < shape.size(); ++i) n *= static_cast<double>(shape[i]);
    return n;
  };
  double flops = 0;
  for (const auto& node : graph.nodes) {
    const std::string_view type = node.op->type();
    if (type != "MatMul" && type != "Gemm" && type != "Conv") continue;
    const auto a = shapeOf(node.inputs[0]);
    const auto w = shapeOf(node.inputs[1]);
    const auto y = shapeOf(node.outputs[0]);
    if (!a || !w || !y || y->empty()) throw std::runtime_error("unsettled product in " + modelFolder.string());
    if (type == "MatMul") {
      flops += 2 * count(*y) * static_cast<double>(a->back());
    } else if (type == "Gemm") {
      flops += 2 * count(*y) * count(*a) / static_cast<double>((*y)[0]);
    } else {
      flops += 2 * count(*y) * count(*w, 1);
    }
  }
  return flops;
}

// FLOPs of one call of each bench model, counted once.
struct CallFlops {
  double encoder = 0, joint = 0, segmentation = 0, fbank = 0, embedding = 0, plda = 0;
};
const CallFlops& callFlops(const fs::path& root) {
  static const CallFlops flops = [&] {
    CallFlops f;
    const fs::path asr = root / tirlow::PackKinds::recogniserID / "hf/Zoviva/parakeet-tdt-0.6b-v3-coreml/resolve/main";
    f.encoder = graphFlops(asr / "Encoder.mlmodelc");
    f.joint = graphFlops(asr / "JointDecisionv3.mlmodelc");
    const fs::path diarizer = root / "diarizer" / "hf/Zoviva/speaker-diarization-coreml/resolve/main";
    f.segmentation = graphFlops(diarizer / "Segmentation.mlmodelc");
    f.fbank = graphFlops(diarizer / "FBank.mlmodelc");
    f.embedding = graphFlops(diarizer / "Embedding.mlmodelc");
    f.plda = graphFlops(diarizer / "PldaRho.mlmodelc");
    return f;
  }();
  return flops;
}

// The FLOPs of the aligner's model calls for the words and the mix it was
// given: one call per job the aligner cuts from them, each as long as its
// slice of the mix (the same jobs as its own, from the pack's contract).
double alignerFlops(const fs::path& root, const std::vector<Word>& words, std::int64_t samples) {
  if (words.empty()) return 0;
  const fs::path pack = tirlow::testing::installedContent(tirlow::PackKinds::alignerID("en"), root);
  std::ifstream in(pack / "vocab.json", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CTCAligner aligner;
  aligner.contract = CTCAligner::Contract::read(bytes, pack / "vocab.json");
  const auto graph = readGraph(pack / "Aligner.mlmodelc");
  std::map<std::int64_t, double> perLength;
  double flops = 0;
  for (const auto& job : aligner.jobs(words, samples)) {
    const std::int64_t length = job.sampleEnd - job.sampleBegin;
    auto [it, fresh] = perLength.try_emplace(length, 0.0);
    if (fresh) it->second = graphFlops(graph, pack / "Aligner.mlmodelc", {{aligner.contract.inputName, {1, length}}});
    flops += it->second;
  }
  return flops;
}

// Peak resident bytes since the last reset.
std::int64_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// cblas_sgemm's rate on the cores this process may use, in GFLOP/s: the
// best of a few 2048³ products.
double sgemmGflops() {
  constexpr int n = 2048;
  std::vector<float> a(std::size_t(n) * n), b(a.size()), c(a.size());
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1, 1);
  for (auto& x : a) x = value(random);
  for (auto& x : b) x = value(random);
  // The runtime keeps OpenBLAS on one thread (it splits products over its
  // own pool); the reference rate is OpenBLAS on every allowed core.
  const int threads = openblas_get_num_threads();
  openblas_set_num_threads(platform::onnxrt::processCores());
  double best = 1e300;
  for (int i = 0; i < 4; ++i) {
    const auto start = Clock::now();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1, a.data(), n, b.data(), n, 0, c.data(), n);
    best = std::min(best, since(start));
  }
  openblas_set_num_threads(threads);
  benchmark::DoNotOptimize(c.data());
  return 2.0 * n * n * n / best * 1e-9;
}

// `early` false: every step on the cores alone, the speakers found in the
// labelling step's turn instead of beside the transcribing, so that each
// model's rate is its own rather than a share of the machine (slower
// overall: the product's preparation begins the speakers early).
void prepare(benchmark::State& state, bool reduced, bool real = false, bool early = true) {
  const fs::path root = real ? fs::path(gRealPacks) : modelsRoot();
  auto& recording = Recording::shared();
  const fs::path cache = recording.folder() / "cache";
  StepTimes times;
  double wall = 0;
  std::int64_t peak = 0;
  std::size_t words = 0, speakers = 0;
  for (auto _ : state) {
    fs::remove_all(cache);
    times.seconds.clear();
    times.cpuSeconds.clear();
    times.peaks.clear();
    times.windows = 0;
    times.encoderPasses = 0;
    times.alignedWords.clear();
    times.alignedSamples = 0;
    resetPeakResident();
    ResidentSampler sampler;
    times.sampler = &sampler;
    const auto start = Clock::now();
    Preparer preparer(PrepareRun{{recording.flac()}, cache, [] { return std::int64_t(1) << 50; },
                                 timedSteps(root, reduced, times, early)});
    auto stream = preparer.start(std::string("en"), false);
    while (stream.receive()) {
    }
    const auto analysis = preparer.analysis();
    wall = since(start);
    peak = peakResidentBytes();
    words = analysis.transcript.words.size();
    std::set<std::int64_t> found;
    for (const auto& word : analysis.transcript.words) found.insert(word.speaker);
    speakers = found.size();
    if (const char* log = std::getenv("TIRLOW_PREP_MEMORY_LOG")) sampler.write(log);
    times.sampler = nullptr;
  }
  state.counters["audioSeconds"] = gSeconds;
  state.counters["wallSeconds"] = wall;
  state.counters["realTimeFactor"] = gSeconds / wall;
  state.counters["hourSecondsExtrapolated"] = wall * 3600 / gSeconds;
  state.counters["peakResidentMiB"] = static_cast<double>(peak) / (1 << 20);
  for (const auto& [step, seconds] : times.seconds) {
    state.counters[step + "Seconds"] = seconds;
    // The speaker finding begun early is timed by its own thread, beside
    // the steps it overlaps; its cores are among theirs.
    if (const auto cpu = times.cpuSeconds.find(step); cpu != times.cpuSeconds.end() && seconds > 0) {
      state.counters[step + "CoresBusy"] = cpu->second / seconds;
    }
  }
  for (const auto& [step, bytes] : times.peaks) state.counters[step + "PeakMiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["words"] = static_cast<double>(words);
  state.counters["speakers"] = static_cast<double>(speakers);
  state.counters["recogniserWindows"] = static_cast<double>(times.windows.load());
  state.counters["recogniserPasses"] = static_cast<double>(times.encoderPasses.load());
  // The FLOP counts below read the bench packs' graphs, whose layout the
  // real packs need not share.
  if (real) {
    state.SetLabel(bench::processorReport());
    return;
  }
  // Each model's FLOPs over the run and its rate over its step's wall time.
  // The recogniser: its encoder once per run it made, windows and seam-gap
  // probes alike (the bench pack has no shorter encoders, so every run is a
  // whole window's; the joint's and decoder's calls are not counted); the
  // diarizer: a 10 s segmentation window starting every 2 s while its start
  // lies in the audio (the last few padded past the end, as the
  // segmentation runs them), FBank, embedding and PLDA once per window (about one
  // local speaker per window, as the diarizer's own profiling line counts
  // on the random-weight bench models); the aligner: each call it made, at
  // its length.
  const auto& call = callFlops(root);
  const double sgemm = sgemmGflops();
  const double windows = std::max(1.0, std::ceil(gSeconds / 2));
  const double recogniser = static_cast<double>(times.encoderPasses.load()) * call.encoder;
  const double diarizer = windows * (call.segmentation + call.fbank + call.embedding + call.plda);
  const double aligner = alignerFlops(root, times.alignedWords, times.alignedSamples);
  const auto rate = [&](const std::string& name, double flops, const std::string& step) {
    const double seconds = times.seconds.contains(step) ? times.seconds[step] : 0;
    state.counters[name + "Gflop"] = flops * 1e-9;
    state.counters[name + "Gflops"] = seconds > 0 ? flops / seconds * 1e-9 : 0;
    state.counters[name + "VsSgemm"] = seconds > 0 ? flops / seconds * 1e-9 / sgemm : 0;
  };
  rate("recogniser", recogniser, "transcribing");
  rate("diarizer", diarizer, times.seconds.contains("speakerFinding") ? "speakerFinding" : "labellingSpeakers");
  rate("aligner", aligner, "aligning");
  // The three models' FLOPs over the whole run's wall time: what the
  // real-time factor rests on. A step's own figure above counts its wall
  // time whole, also while the speaker finding begun early shares the
  // cores with the transcribing.
  state.counters["modelsGflop"] = (recogniser + diarizer + aligner) * 1e-9;
  state.counters["modelsVsSgemm"] = wall > 0 ? (recogniser + diarizer + aligner) / wall * 1e-9 / sgemm : 0;
  state.counters["sgemmGflops"] = sgemm;
  // The cores this process may run on (2 in the pinned child).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  state.counters["cores"] =
      sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : std::thread::hardware_concurrency();
  state.SetLabel(bench::processorReport());
}

// The same benchmark in a child pinned to cores 0 and 1; its counters are
// this one's.
void prepareOnTwoCores(benchmark::State& state, bool reduced) {
  const auto out = platform::PrivateTempFolder::create("tirlow-preparation-speed-child-");
  const fs::path json = out.path() / "result.json";
  const std::string name = reduced ? "prepare/reduced/allCores" : "prepare/float32/allCores";
  for (auto _ : state) {
    run("taskset -c 0,1 '" + gSelf + "' --prep_seconds=" + std::to_string(gSeconds) +
        (gKernels.empty() ? "" : " --kernels=" + gKernels) + " '--benchmark_filter=^" + name +
        "/' --benchmark_out_format=json '--benchmark_out=" + json.string() + "' > /dev/null");
  }
  state.SetLabel(bench::processorReport());
  std::ifstream in(json);
  const auto result = nlohmann::json::parse(in);
  if (result["benchmarks"].empty()) throw std::runtime_error("the pinned run reported nothing");
  for (const auto& [key, value] : result["benchmarks"][0].items()) {
    if (value.is_number() && key != "iterations" && key != "real_time" && key != "cpu_time" &&
        key != "repetitions" && key != "repetition_index" && key != "threads" && key != "family_index" &&
        key != "per_family_instance_index") {
      state.counters[key] = value.get<double>();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  gSelf = fs::canonical("/proc/self/exe").string();
  if (const char* seconds = std::getenv("TIRLOW_PREP_SECONDS")) gSeconds = std::stod(seconds);
  if (const char* packs = std::getenv("TIRLOW_REAL_PACKS")) gRealPacks = packs;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--prep_seconds=", 0) == 0) {
      gSeconds = std::stod(arg.substr(15));
    } else if (arg.rfind("--real_packs=", 0) == 0) {
      gRealPacks = arg.substr(13);
    } else if (arg.rfind("--kernels=", 0) == 0) {
      gKernels = arg.substr(10);
      if (gKernels != "avx2") {
        std::cerr << "--kernels takes avx2\n";
        return 2;
      }
      platform::onnxrt::simd::setLevel(platform::onnxrt::simd::Level::avx2);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!(gSeconds >= 10)) {
    std::cerr << "--prep_seconds must be at least 10\n";
    return 2;
  }
  int count = static_cast<int>(rest.size());
  for (const bool reduced : {false, true}) {
    const std::string precision = reduced ? "reduced" : "float32";
    benchmark::RegisterBenchmark(("prepare/" + precision + "/allCores").c_str(),
                                 [reduced](benchmark::State& s) { prepare(s, reduced); })
        ->Unit(benchmark::kSecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("prepare/" + precision + "/stepsAlone").c_str(),
                                 [reduced](benchmark::State& s) { prepare(s, reduced, false, false); })
        ->Unit(benchmark::kSecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("prepare/" + precision + "/twoCores").c_str(),
                                 [reduced](benchmark::State& s) { prepareOnTwoCores(s, reduced); })
        ->Unit(benchmark::kSecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  if (auto missing = realPacksMissing(gRealPacks)) {
    std::cerr << "PreparationSpeedBench: the real-pack mode is skipped: " << *missing << "\n";
  } else {
    for (const bool reduced : {false, true}) {
      const std::string precision = reduced ? "reduced" : "float32";
      benchmark::RegisterBenchmark(("prepare/real/" + precision + "/allCores").c_str(),
                                   [reduced](benchmark::State& s) { prepare(s, reduced, true); })
          ->Unit(benchmark::kSecond)
          ->Iterations(1)
          ->UseRealTime();
    }
    benchmark::AddCustomContext("realPacks", gRealPacks);
  }
  benchmark::AddCustomContext("processor", bench::processorReport());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
