// A five-minute stereo edit at 48 kHz exported to MP3 and M4A, against the
// WAV export of the same edit and against the encoder alone (the rendered
// audio handed to the MP3 or AAC encoder once, in the export's blocks, with
// nothing else around it).
// The MP3 export runs twice: as it does, its search first over probes, and
// with whole encoding renders only (the search without probes).
// Counters:
//   seconds   wall time of one export, or of the encoder alone
//   ratio     lossy export ÷ (WAV export + that encoder alone), measured in
//             this run (goal ≤ 1.4)
//   renders   encoding renders of the whole edit the loudness search took
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "TirlowEngine/Export/Exporter.h"
#include "TirlowEngine/Export/LameEncoder.h"
#include "TirlowEngine/Export/SystemEncoder.h"
#include "TirlowEngine/tests/SyntheticRender.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace {

using tirlow::ExportFormat;

constexpr double rate = 48000;
constexpr double seconds = 292;

std::shared_ptr<tirlow::testing::SyntheticRender> edit() {
  return std::make_shared<tirlow::testing::SyntheticRender>(
      rate, std::int64_t(rate * seconds),
      std::vector<tirlow::testing::SyntheticTrack>{{tirlow::testing::SyntheticTrack::Kind::speech, 2, 0.1, 3}});
}

// Beside the build, not in a RAM-backed temporary folder: the files are
// written to a disk as an export's would be.
platform::PrivateTempFolder& folder() {
  static auto made = platform::PrivateTempFolder::create("encoded-export-bench-", TIRLOW_BINARY_DIR);
  return made;
}

std::map<std::string, double>& timings() {
  static std::map<std::string, double> measured;
  return measured;
}

double exportOnce(ExportFormat format, int& renders, bool probes = true) {
  tirlow::Exporter exporter(edit(), {}, tirlow::LameLibrary::defaultPath());
  exporter.probesMP3Search = probes;
  tirlow::ExportOptions options;
  options.format = format;
  options.folder = folder().path();
  options.baseName = "Edit";
  const auto start = std::chrono::steady_clock::now();
  const auto result = exporter.exportFiles(options, {}, {});
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  renders = result.files.empty() ? 0 : result.files[0].renders;
  for (const auto& file : result.files) std::filesystem::remove(file.url);
  return elapsed;
}

// The edit rendered into memory once, then the encoder timed over it alone.
double encoderAlone(ExportFormat format) {
  const auto graph = edit();
  std::vector<std::vector<std::vector<float>>> blocks;
  auto stream = graph->render(0, tirlow::Exporter::renderBlockFrames, true);
  while (auto block = stream->next({})) blocks.push_back(block->channels);

  tirlow::EncoderRequest request;
  request.format = format;
  request.url = folder().path() / ("alone." + std::string(tirlow::rawValue(format)));
  request.name = request.url.filename().string();
  request.sampleRate = rate;
  request.channels = 2;
  std::shared_ptr<tirlow::AudioEncoder> encoder;
  const auto start = std::chrono::steady_clock::now();
  if (format == ExportFormat::mp3) {
    request.lame = tirlow::LameLibrary::load(*tirlow::LameLibrary::defaultPath());
    encoder = std::make_shared<tirlow::LameEncoder>(request.lame, request);
  } else {
    encoder = std::make_shared<tirlow::SystemEncoder>(request);
  }
  for (const auto& block : blocks) encoder->write(block);
  encoder->finish();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove(request.url);
  return elapsed;
}

void wavExport(benchmark::State& state) {
  int renders = 0;
  for (auto _ : state) timings()["wav"] = exportOnce(ExportFormat::wav, renders);
  state.counters["seconds"] = timings()["wav"];
  state.counters["renders"] = renders;
}

void alone(benchmark::State& state, ExportFormat format) {
  const std::string key = "alone-" + std::string(tirlow::rawValue(format));
  for (auto _ : state) timings()[key] = encoderAlone(format);
  state.counters["seconds"] = timings()[key];
}

void lossyExport(benchmark::State& state, ExportFormat format, bool probes) {
  const std::string name(tirlow::rawValue(format));
  const std::string key = name + (probes ? "" : "-whole");
  int renders = 0;
  for (auto _ : state) timings()[key] = exportOnce(format, renders, probes);
  state.counters["seconds"] = timings()[key];
  state.counters["renders"] = renders;
  const double wav = timings()["wav"], encoder = timings()["alone-" + name];
  if (wav > 0 && encoder > 0) state.counters["ratio"] = timings()[key] / (wav + encoder);
}

}  // namespace

// In this order: the lossy exports' ratios use the two figures before them.
BENCHMARK(wavExport)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(alone, mp3, ExportFormat::mp3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(lossyExport, mp3, ExportFormat::mp3, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(lossyExport, mp3WholeRenders, ExportFormat::mp3, false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(alone, m4a, ExportFormat::m4a)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(lossyExport, m4a, ExportFormat::m4a, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
