// Exporting a one-hour stereo edit at 48 kHz (speech-like sound from a
// synthetic render source, the original sound without noise reduction or
// levelling) to each format: the measuring render, the loudness search's
// encoding renders, the file checks and decodes, and the move into place.
// Counters:
//   realtime  audio duration ÷ export time (goal ≥ 30 for WAV and FLAC,
//             ≥ 15 for M4A and MP3, on one core)
//   renders   encoding renders the search took
//   cached    1 when the later passes read the stream cache
#include <benchmark/benchmark.h>

#include <chrono>

#include "TirlowEngine/Export/Exporter.h"
#include "TirlowEngine/tests/SyntheticRender.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace {

using tirlow::ExportFormat;

constexpr double rate = 48000;
constexpr double seconds = 3600;

void exportHour(benchmark::State& state, ExportFormat format) {
  const auto graph = std::make_shared<tirlow::testing::SyntheticRender>(
      rate, std::int64_t(rate * seconds),
      std::vector<tirlow::testing::SyntheticTrack>{{tirlow::testing::SyntheticTrack::Kind::speech, 2, 0.1, 3}});
  tirlow::Exporter exporter(graph, {}, tirlow::LameLibrary::defaultPath());
  // Beside the build, not in a RAM-backed temporary folder: the files are
  // written to a disk as an export's would be.
  auto folder = platform::PrivateTempFolder::create("export-bench-", TIRLOW_BINARY_DIR);
  double elapsed = 0;
  tirlow::ExportResult result;
  for (auto _ : state) {
    tirlow::ExportOptions options;
    options.format = format;
    options.folder = folder.path();
    options.baseName = "Hour";
    const auto start = std::chrono::steady_clock::now();
    result = exporter.exportFiles(options, {}, {});
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    for (const auto& file : result.files) std::filesystem::remove(file.url);
    state.ResumeTiming();
  }
  state.counters["realtime"] = seconds * double(state.iterations()) / elapsed;
  state.counters["renders"] = result.files.empty() ? 0 : result.files[0].renders;
  state.counters["cached"] = result.cached ? 1 : 0;
  state.counters["loudnessLUFS"] = result.files.empty() ? 0 : result.files[0].loudness;
}

}  // namespace

BENCHMARK_CAPTURE(exportHour, wav, ExportFormat::wav)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(exportHour, flac, ExportFormat::flac)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(exportHour, m4a, ExportFormat::m4a)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(exportHour, mp3, ExportFormat::mp3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
