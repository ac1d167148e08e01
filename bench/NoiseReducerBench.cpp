// The noise reducer through its C interface: microseconds per 10 ms hop
// for the shipped archive and for a realistic-width network of random
// weights (as a share of the hop, and against each goal), and the shipped
// archive's effect on the evaluation set (espeak-ng speech in white, pink,
// brown noise and babble at 0, 5, 10 and 20 dB SNR, made by
// bench/make_noise_evaluation_set.py into the build tree on the first run)
// at the strongest setting (40 dB limit), next to the noisy input and to
// sox's noisered (profile of the first 0.45 s, amount 0.21), one benchmark
// per condition: how far the level in speech pauses falls, how the level
// of speech changes, and the segmental SNR in speech.

#include "noisereducer/src/capi/noisereducer.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Handed to posix_spawnp, so child programs inherit this process's environment, including the PATH
// used to find sox.
extern char** environ;

namespace {

std::string model(const std::string& name) { return std::string(TIRLOW_BINARY_DIR) + "/noisereducer/models/" + name; }

using tirlow::benchtiming::since;

// --------------------------------------------------------------- per hop

void process_frames(benchmark::State& state, const std::string& archive, double goal_us) {
  // 40 is the strongest limit in dB, the same one ours() uses, so speed and effect are measured at
  // one setting.
  DenoiseState* denoiser = denoise_create(archive.c_str(), 40.0f);
  // Returning before the timing loop is enough here: SkipWithError marks the run as failed, and
  // there is no denoiser to free yet.
  if (denoiser == nullptr) {
    state.SkipWithError("the archive did not load");
    return;
  }
  // Taken from the loaded archive and hides the file-wide constant of the same name. The buffers
  // below are sized from it.
  const std::size_t hop = denoise_frame_length(denoiser);
  // Ten seconds of noise, cycled, so that the gate sees a signal.
  std::mt19937 random(5);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  std::vector<float> input(hop * 1000);
  for (float& v : input) v = normal(random);
  std::vector<float> output(hop);
  // Untimed warm-up of 200 frames, so that one-off costs and the denoiser's starting state stay
  // out of the measured average.
  for (std::size_t i = 0; i < 200; ++i) denoise_process_frame(denoiser, input.data() + (i % 1000) * hop, output.data());
  std::size_t frame = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Only the return value goes through DoNotOptimize. Wrapping to frame 0 after 999 keeps the
    // read inside the 1000-hop input however many iterations the library picks.
    benchmark::DoNotOptimize(denoise_process_frame(denoiser, input.data() + frame * hop, output.data()));
    frame = (frame + 1) % 1000;
  }
  const double per_frame_us = since(start) / static_cast<double>(state.iterations()) * 1e6;
  // The hop's length in real time at 48 kHz: 480 samples give 10000 us, so a frame that takes 200
  // us has a share of 0.02. ratio_to_goal is below 1 when the goal is met.
  const double hop_us = 1e6 * static_cast<double>(hop) / 48000.0;
  state.counters["us_per_frame"] = per_frame_us;
  state.counters["share_of_hop"] = per_frame_us / hop_us;
  state.counters["ratio_to_goal"] = per_frame_us / goal_us;
  state.SetLabel("one core; goal: under " + std::to_string(static_cast<int>(goal_us)) + " us per 10 ms hop");
  denoise_free(denoiser);
}

void BM_GateFrame(benchmark::State& state) { process_frames(state, model("NoiseModel3_onnx.tar.gz"), 200); }
BENCHMARK(BM_GateFrame)->MinTime(2.0);

void BM_BenchNetworkFrame(benchmark::State& state) { process_frames(state, model("bench.tar.gz"), 1000); }
BENCHMARK(BM_BenchNetworkFrame)->MinTime(2.0);

// --------------------------------------------------------------- effect on speech

void run_program(const std::vector<std::string>& arguments) {
  // Holds borrowed pointers into `arguments`, which must outlive the spawn, and ends in the null
  // pointer that exec-style calls require. The const_cast only satisfies the signature.
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both redirections happen in the child, so the benchmark's own report is not mixed with the
  // programs' output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Looks on PATH when the name has no slash, so "sox" is searched for while "/usr/bin/python3" is
  // used as given. Failure comes back as the return value, not through errno.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal counts as failure, just like a nonzero exit status, so callers may rely on
  // the output files once this returns.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
}

std::vector<float> read_floats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Rounds down to whole floats: a 10-byte file gives 2 values and its last 2 bytes are ignored.
  // Samples are raw, without a header, in the machine's own byte order.
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

void write_floats(const std::string& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
  if (!out) throw std::runtime_error("cannot write " + path);
}

const std::string evaluation_folder = std::string(TIRLOW_BINARY_DIR) + "/bench/noise-evaluation";

// One line of the manifest. `file` is relative to the evaluation folder.
struct Condition {
  std::string kind;
  int snr_db = 0;
  std::string file;
};

// Makes the evaluation set once (it is large, so it lives in the build tree).
std::vector<Condition> evaluation_set() {
  const std::string manifest = evaluation_folder + "/manifest.txt";
  // The manifest alone decides whether the set exists. After a change to the generating script,
  // delete it to have the set made again.
  if (!std::filesystem::exists(manifest)) {
    run_program({"/usr/bin/python3", std::string(TIRLOW_SOURCE_DIR) + "/bench/make_noise_evaluation_set.py",
                 evaluation_folder});
  }
  std::ifstream in(manifest);
  std::vector<Condition> conditions;
  Condition c;
  while (in >> c.kind >> c.snr_db >> c.file) conditions.push_back(c);
  // Reading stops at the first entry that does not parse as word, integer, word, so an empty or
  // malformed manifest ends here instead of silently registering nothing.
  if (conditions.empty()) throw std::runtime_error("no conditions in " + manifest);
  return conditions;
}

// 10 ms at 48 kHz. effect() indexes two frames per window, so `window` must stay exactly twice
// this.
constexpr std::size_t hop = 480;
constexpr std::size_t window = 960;  // 20 ms windows of the segmental SNR

// Mean square over [from, to), which must not be empty. Positions past the end count as zeros but
// still count in the divisor, so a lagged read beyond the output is treated as silence.
double power(const std::vector<float>& signal, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double v = i < signal.size() ? signal[i] : 0.0;
    sum += v * v;
  }
  return sum / double(to - from);
}

// The tiny offset keeps digital silence finite: a power of 0 gives -200 dB instead of minus
// infinity.
double db(double power_value) { return 10.0 * std::log10(power_value + 1e-20); }

// The clean speech's frames: 1 speech (above a thousandth of the loudest
// frame), 2 pause (at least 100 ms from any sound), 0 neither; the first
// two seconds, where floors are still forming, count as neither.
struct Reference {
  std::vector<float> clean;
  std::vector<int> kind;
};

// Two passes are needed: the speech threshold depends on the loudest frame of the whole recording,
// and the pause test looks ten frames ahead. A partial last frame is dropped.
Reference reference() {
  Reference r;
  r.clean = read_floats(evaluation_folder + "/clean.f32");
  const std::size_t frames = r.clean.size() / hop;
  std::vector<double> frame_power(frames);
  double loudest = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    frame_power[f] = power(r.clean, f * hop, (f + 1) * hop);
    loudest = std::max(loudest, frame_power[f]);
  }
  r.kind.assign(frames, 0);
  for (std::size_t f = 200; f < frames; ++f) {
    // A thousandth in power is 30 dB below the loudest frame.
    if (frame_power[f] > loudest * 1e-3) r.kind[f] = 1;
    bool quiet = true;
    // Checks the frame and up to ten neighbours on each side, clamped to the recording, against a
    // mean power of 1e-9 (-90 dB). A single louder neighbour makes the frame no pause, which keeps
    // decaying speech out of the pause level.
    for (std::size_t g = f >= 10 ? f - 10 : 0; g < std::min(frames, f + 11); ++g) quiet = quiet && frame_power[g] < 1e-9;
    if (quiet) r.kind[f] = 2;
  }
  return r;
}

struct Effect {
  double pause_drop_db = 0, speech_change_db = 0, speech_vs_clean_db = 0, segmental_snr_db = 0;
};

// `output` lags `input` by `latency` samples.
Effect effect(const Reference& r, const std::vector<float>& input, const std::vector<float>& output, std::size_t latency) {
  // The reference sets the frame count and labels, so the noisy input, our output and sox's are
  // judged on the same stretches.
  const std::size_t frames = r.kind.size();
  double in_pause = 0, out_pause = 0, in_speech = 0, out_speech = 0, clean_speech = 0;
  std::size_t pauses = 0, spoken = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t from = f * hop, to = from + hop;
    // Powers are summed linearly and turned into dB only after averaging, so louder frames weigh
    // more than they would in a mean of dB values.
    if (r.kind[f] == 2) {
      in_pause += power(input, from, to);
      out_pause += power(output, from + latency, to + latency);
      ++pauses;
    } else if (r.kind[f] == 1) {
      in_speech += power(input, from, to);
      clean_speech += power(r.clean, from, to);
      out_speech += power(output, from + latency, to + latency);
      ++spoken;
    }
  }
  // Segmental SNR over the 20 ms windows that lie wholly in speech, each
  // window's SNR kept within -10 ... 35 dB.
  double segmental = 0;
  std::size_t windows = 0;
  // With an odd number of frames the last one is left out, which keeps index 2 * w + 1 within
  // `kind`.
  for (std::size_t w = 0; (w + 1) * window <= frames * hop; ++w) {
    if (r.kind[2 * w] != 1 || r.kind[2 * w + 1] != 1) continue;
    double signal = 0, error = 0;
    for (std::size_t i = w * window; i < (w + 1) * window; ++i) {
      const double out = i + latency < output.size() ? output[i + latency] : 0.0;
      signal += double(r.clean[i]) * r.clean[i];
      // The error is the distance from the clean speech, so a change of level counts as well as
      // leftover noise: clean speech at half amplitude leaves a quarter of the signal power as
      // error, about 6 dB.
      error += (out - r.clean[i]) * (out - r.clean[i]);
    }
    // The clamp stops single windows from ruling the mean: a perfect match counts as 35 dB, not as
    // a huge value.
    segmental += std::clamp(10 * std::log10(signal / (error + 1e-20)), -10.0, 35.0);
    ++windows;
  }
  Effect e;
  // Positive when the output is quieter: a mean pause power falling from 1e-4 to 1e-7 is a drop of
  // 30 dB. The two speech figures below have the opposite sign, negative meaning quieter.
  e.pause_drop_db = db(in_pause / double(pauses)) - db(out_pause / double(pauses));
  e.speech_change_db = db(out_speech / double(spoken)) - db(in_speech / double(spoken));
  e.speech_vs_clean_db = db(out_speech / double(spoken)) - db(clean_speech / double(spoken));
  e.segmental_snr_db = segmental / double(windows);
  return e;
}

// Starts a fresh denoiser on every call, so nothing learnt from one condition carries into the
// next. The time reported through `seconds_taken` leaves out loading the archive.
std::vector<float> ours(const std::vector<float>& input, double& seconds_taken) {
  DenoiseState* denoiser = denoise_create(model("NoiseModel3_onnx.tar.gz").c_str(), 40.0f);
  if (denoiser == nullptr) throw std::runtime_error("the shipped archive did not load");
  const std::size_t frames = input.size() / hop;
  std::vector<float> output(frames * hop);
  const auto start = std::chrono::steady_clock::now();
  // Frames must go through in order, since the denoiser carries state from one to the next. This
  // steps by the fixed 480-sample hop, which has to equal the archive's frame length.
  for (std::size_t f = 0; f < frames; ++f) denoise_process_frame(denoiser, input.data() + f * hop, output.data() + f * hop);
  seconds_taken = since(start);
  denoise_free(denoiser);
  return output;
}

std::vector<float> sox_noisered(const std::vector<float>& input) {
  std::string pattern = (std::filesystem::temp_directory_path() / "noisereducer-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place and returns a pointer into `pattern`, so that string must
  // stay alive and unchanged while `folder` is used.
  const char* folder = mkdtemp(pattern.data());
  if (folder == nullptr) throw std::runtime_error("cannot make a temporary folder");
  const std::string in = std::string(folder) + "/in.f32", out = std::string(folder) + "/out.f32",
                    profile = std::string(folder) + "/profile";
  write_floats(in, input);
  // The files have no header, so sox must be told rate and channels. In both commands these
  // options stand before the input file they describe.
  const std::vector<std::string> raw = {"-t", "f32", "-r", "48000", "-c", "1"};
  std::vector<std::string> learn = {"sox"}, clean = {"sox"};
  learn.insert(learn.end(), raw.begin(), raw.end());
  learn.insert(learn.end(), {in, "-n", "trim", "0", "0.45", "noiseprof", profile});
  clean.insert(clean.end(), raw.begin(), raw.end());
  clean.insert(clean.end(), {in, "-t", "f32", out, "noisered", profile, "0.21"});
  // Learning must finish first, because the second command reads the profile it writes.
  run_program(learn);
  run_program(clean);
  std::vector<float> output = read_floats(out);
  std::filesystem::remove_all(folder);
  return output;
}

void put(benchmark::State& state, const std::string& prefix, const Effect& e) {
  state.counters[prefix + "pause_drop_db"] = e.pause_drop_db;
  state.counters[prefix + "speech_change_db"] = e.speech_change_db;
  state.counters[prefix + "speech_vs_clean_db"] = e.speech_vs_clean_db;
  state.counters[prefix + "segsnr_db"] = e.segmental_snr_db;
}

// `r` points to the reference held by main and shared by all conditions, while each run has its
// own copy of its condition.
void BM_EffectOnSpeech(benchmark::State& state, const Reference* r, Condition c) {
  const std::vector<float> noisy = read_floats(evaluation_folder + "/" + c.file);
  std::vector<float> cleaned, by_sox;
  double elapsed = 0;
  // The benchmark's own time covers both reducers, including sox's processes and files. Our cost
  // per hop therefore comes from `elapsed`, not from the reported time.
  for (auto _ : state) {
    cleaned = ours(noisy, elapsed);
    by_sox = sox_noisered(noisy);
  }
  // The noisy input compared with itself has no pause drop or speech change, so only its segmental
  // SNR is used, as the baseline for the gain.
  const Effect input = effect(*r, noisy, noisy, 0);
  const Effect our = effect(*r, noisy, cleaned, 1440);  // the output lags by three hops
  const Effect sox = effect(*r, noisy, by_sox, 0);
  state.counters["input_segsnr_db"] = input.segmental_snr_db;
  put(state, "ours_", our);
  put(state, "sox_", sox);
  state.counters["ours_segsnr_gain_db"] = our.segmental_snr_db - input.segmental_snr_db;
  state.counters["ours_us_per_hop"] = elapsed / double(noisy.size() / hop) * 1e6;
  state.SetLabel(c.snr_db == 0 ? "goal: segmental SNR not below the input's"
                               : "goals: pauses fall >= 30 dB, speech within 1.5 dB, segmental SNR >= input + 3 dB "
                                 "and above sox");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Must come before reference(), which reads the clean recording from the folder this may have to
  // create. It runs whatever benchmark filter is given, so even a run of the frame benchmarks
  // alone makes the set.
  static const std::vector<Condition> conditions = evaluation_set();
  // Static, because the registered benchmarks keep its address and run only later.
  static const Reference clean = reference();
  for (const Condition& c : conditions) {
    benchmark::RegisterBenchmark(("BM_EffectOnSpeech/" + c.kind + "/" + std::to_string(c.snr_db) + "dB").c_str(),
                                 BM_EffectOnSpeech, &clean, c)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
