// The noise reducer through its C interface: microseconds per 10 ms hop
// for the shipped gate archive and for a realistic-width network of random
// weights (as a share of the hop, and against each goal), and the effect
// of the shipped gate on synthetic speech (espeak-ng) in white noise at
// 10 dB SNR at the strongest setting (40 dB limit): how far the level in
// speech pauses falls, and how little the level of speech changes.

#include "noisereducer/src/capi/noisereducer.h"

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
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string model(const std::string& name) { return std::string(TIRLOW_BINARY_DIR) + "/noisereducer/models/" + name; }

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// --------------------------------------------------------------- per hop

void process_frames(benchmark::State& state, const std::string& archive, double goal_us) {
  DenoiseState* denoiser = denoise_create(archive.c_str(), 40.0f);
  if (denoiser == nullptr) {
    state.SkipWithError("the archive did not load");
    return;
  }
  const std::size_t hop = denoise_frame_length(denoiser);
  // Ten seconds of noise, cycled, so that the gate sees a signal.
  std::mt19937 random(5);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  std::vector<float> input(hop * 1000);
  for (float& v : input) v = normal(random);
  std::vector<float> output(hop);
  for (std::size_t i = 0; i < 200; ++i) denoise_process_frame(denoiser, input.data() + (i % 1000) * hop, output.data());
  std::size_t frame = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(denoise_process_frame(denoiser, input.data() + frame * hop, output.data()));
    frame = (frame + 1) % 1000;
  }
  const double per_frame_us = seconds(start) / static_cast<double>(state.iterations()) * 1e6;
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
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
}

std::vector<float> read_floats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Sentences spoken by espeak-ng at 48 kHz, separated by a second of silence.
std::vector<float> synthetic_speech() {
  std::string pattern = (std::filesystem::temp_directory_path() / "noisereducer-bench-XXXXXX").string();
  const char* folder = mkdtemp(pattern.data());
  if (folder == nullptr) throw std::runtime_error("cannot make a temporary folder");
  const std::vector<std::string> sentences = {
      "Welcome back to the show. Today we talk about recording at home.",
      "The first thing to check is the room, not the microphone.",
      "Soft furniture and curtains take the echo out of a small room.",
      "Keep the microphone a hand's width from your mouth.",
      "Record a few seconds of silence before you start speaking.",
      "That short stretch of room tone helps a great deal in the edit.",
  };
  std::vector<float> speech(48000, 0.0f);
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const std::string wav = std::string(folder) + "/s" + std::to_string(i) + ".wav";
    const std::string raw = std::string(folder) + "/s" + std::to_string(i) + ".f32";
    run_program({"espeak-ng", "-v", "en", "-s", "150", "-w", wav, sentences[i]});
    run_program({"sox", wav, "-t", "f32", "-r", "48000", "-c", "1", raw});
    const std::vector<float> spoken = read_floats(raw);
    speech.insert(speech.end(), spoken.begin(), spoken.end());
    speech.insert(speech.end(), 48000, 0.0f);
    std::filesystem::remove(wav);
    std::filesystem::remove(raw);
  }
  std::filesystem::remove(folder);
  // A typical level: peak at -3 dBFS.
  float peak = 0;
  for (float v : speech) peak = std::max(peak, std::fabs(v));
  for (float& v : speech) v *= 0.7f / peak;
  return speech;
}

double power(const std::vector<float>& signal, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(signal[i]) * signal[i];
  return sum / double(to - from);
}

double db(double power_value) { return 10.0 * std::log10(power_value + 1e-20); }

void BM_GateEffectOnSpeechInNoise(benchmark::State& state) {
  const std::vector<float> speech = synthetic_speech();
  const std::size_t hop = 480;
  const std::size_t frames = speech.size() / hop;

  // Frames of speech and of pauses, from the clean signal. A pause frame
  // lies at least 100 ms from any speech; the first two seconds (the
  // gate's floor is still forming) count as neither.
  std::vector<double> frame_power(frames);
  double loudest = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    frame_power[f] = power(speech, f * hop, (f + 1) * hop);
    loudest = std::max(loudest, frame_power[f]);
  }
  std::vector<int> kind(frames, 0);  // 1 speech, 2 pause
  for (std::size_t f = 200; f < frames; ++f) {
    if (frame_power[f] > loudest * 1e-3) kind[f] = 1;
    bool quiet = true;
    for (std::size_t g = f >= 10 ? f - 10 : 0; g < std::min(frames, f + 11); ++g) quiet = quiet && frame_power[g] < 1e-9;
    if (quiet) kind[f] = 2;
  }
  double speech_power = 0;
  std::size_t speech_frames = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    if (kind[f] == 1) speech_power += frame_power[f], ++speech_frames;
  }
  speech_power /= double(speech_frames);

  // White noise 10 dB below the speech's level.
  std::mt19937 random(17);
  std::normal_distribution<float> normal(0.0f, static_cast<float>(std::sqrt(speech_power / 10.0)));
  std::vector<float> noisy(speech.size());
  for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = speech[i] + normal(random);

  std::vector<float> cleaned(noisy.size());
  double elapsed = 0;
  for (auto _ : state) {
    DenoiseState* denoiser = denoise_create(model("NoiseModel3_onnx.tar.gz").c_str(), 40.0f);
    if (denoiser == nullptr) {
      state.SkipWithError("the archive did not load");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t f = 0; f < frames; ++f) denoise_process_frame(denoiser, noisy.data() + f * hop, cleaned.data() + f * hop);
    elapsed += seconds(start);
    denoise_free(denoiser);
  }
  // The output lags by 1440 samples.
  const std::size_t latency = 1440;
  double in_pause = 0, out_pause = 0, in_speech = 0, out_speech = 0, clean_speech = 0;
  std::size_t pauses = 0, spoken = 0;
  for (std::size_t f = 0; f + 4 < frames; ++f) {
    const std::size_t from = f * hop, to = from + hop;
    if (kind[f] == 2) {
      in_pause += power(noisy, from, to);
      out_pause += power(cleaned, from + latency, to + latency);
      ++pauses;
    } else if (kind[f] == 1) {
      in_speech += power(noisy, from, to);
      clean_speech += power(speech, from, to);
      out_speech += power(cleaned, from + latency, to + latency);
      ++spoken;
    }
  }
  const double pause_drop = db(in_pause / double(pauses)) - db(out_pause / double(pauses));
  const double speech_change = db(out_speech / double(spoken)) - db(in_speech / double(spoken));
  const double speech_vs_clean = db(out_speech / double(spoken)) - db(clean_speech / double(spoken));
  state.counters["pause_level_drop_db"] = pause_drop;
  state.counters["speech_level_change_db"] = speech_change;
  state.counters["speech_vs_clean_db"] = speech_vs_clean;
  state.counters["pause_s"] = double(pauses) * 0.01;
  state.counters["speech_s"] = double(spoken) * 0.01;
  state.counters["real_time_factor"] = elapsed / double(state.iterations()) / (double(speech.size()) / 48000.0);
  state.SetLabel("goal: pauses fall by at least 10 dB, speech changes by less than 1.5 dB");
}
BENCHMARK(BM_GateEffectOnSpeechInNoise)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
