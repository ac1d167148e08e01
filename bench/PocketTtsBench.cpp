// PocketTts pack data on one core: a 24-layer voice of 250 positions (about
// 49 MB, made at start in a private temporary folder) loaded against a plain
// whole-file read of it in the same run (goal: at most 1.5 times), with the
// load's peak resident memory against the file's size (goal: at most twice).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsConstantsLoader.h"
#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
namespace tw = dezerezizi::testing;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const platform::PrivateTempFolder& scratch() {
  static const platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("pockettts-bench-");
  return folder;
}

// Random widths are enough: the loader never looks at the values.
const fs::path& voiceFile() {
  static const fs::path file = [] {
    const fs::path path = scratch().path() / "bench24.safetensors";
    tw::SafetensorsLayout layout;
    tw::SplitMix64 random(24);
    for (int i = 0; i < 24; ++i) {
      std::vector<float> values(2 * 250 * 16 * 64);
      for (auto& v : values) v = static_cast<float>(random.below(1000)) / 1000.0f;
      layout.tensors.push_back(
          tw::f32Tensor("transformer.layers." + std::to_string(i) + ".self_attn/cache", {2, 1, 250, 16, 64}, values));
      const std::int64_t offset[] = {250};
      layout.tensors.push_back(
          tw::i64Tensor("transformer.layers." + std::to_string(i) + ".self_attn/offset", {1}, offset));
    }
    tw::writeSafetensors(path, layout);
    return path;
  }();
  return file;
}

// Resident and peak resident memory in bytes; writing 5 to clear_refs makes
// the peak start again from now.
std::int64_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_LoadVoice24(benchmark::State& state) {
  const fs::path& file = voiceFile();
  const auto fileBytes = static_cast<double>(fs::file_size(file));
  double best = 1e9, plain = 1e9, peakOverFile = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      const std::string bytes = platform::files::readWholeFile(file);
      benchmark::DoNotOptimize(bytes.data());
      plain = std::min(plain, since(start));
    }
    resetPeak();
    const std::int64_t before = statusBytes("VmRSS");
    start = Clock::now();
    const auto snapshot = PocketTtsConstantsLoader::loadVoiceCacheSnapshot(file, "bench24");
    best = std::min(best, since(start));
    benchmark::DoNotOptimize(snapshot.layers.data());
    peakOverFile = std::max(peakOverFile, static_cast<double>(statusBytes("VmHWM") - before) / fileBytes);
  }
  state.counters["MB"] = fileBytes / 1e6;
  state.counters["load_ms"] = best * 1e3;
  state.counters["plain_read_ms"] = plain * 1e3;
  state.counters["load_over_read"] = best / plain;
  state.counters["peak_rss_over_file"] = peakOverFile;
  state.SetLabel("goals: load_over_read <= 1.5, peak_rss_over_file <= 2");
}
BENCHMARK(BM_LoadVoice24)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
