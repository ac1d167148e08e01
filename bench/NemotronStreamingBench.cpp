// The English Nemotron streaming recogniser chunk by chunk, on one core:
//   - with the bench folders (real widths, random weights; made on first
//     need into build/bench-models/), the time per chunk of the int8
//     encoder at 1120 ms (goal: at most 0.3 of the chunk's duration), and
//     at 560 and 2240 ms and with float weights for reference; tokens per
//     frame tell the bench joint's behaviour;
//   - the manager's own work per chunk outside the predictions, on the
//     scripted 1120 ms folder (goal: under 1 ms);
//   - the mel front end on 17,920 samples (goal: under 1 ms);
//   - cutting the default split-encoder caches into halves and joining them
//     again (goal: under 3 ms);
//   - for reference, one 2240 ms chunk through the multilingual bench
//     folder's split pieces (12 + 12 layers of 1024).
// Run pinned: nice -n -15 taskset -c 5 build/bench/NemotronStreamingBench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/Nemotron/NemotronMelExtractor.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualEncoder.h"
#include "Dezerezizi/Nemotron/StreamingNemotronAsrManager.h"
#include "bench/BenchSignals.h"

using namespace dezerezizi;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Each chunk length and weight type gets its own folder name, so chunkMs 560 with asFloat set
// gives "nemotron-en-560ms-float" and never shares files with the int8 variant.
fs::path benchFolder(std::int64_t chunkMs, bool asFloat) {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" /
                          ("nemotron-en-" + std::to_string(chunkMs) + "ms" + (asFloat ? "-float" : ""));
  // The presence of metadata.json alone decides whether the folder counts as made. No revision is
  // compared, so after a change to the generator the folder has to be deleted by hand to be built
  // again.
  if (!fs::exists(folder / "metadata.json")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/Nemotron/models/make_nemotron_models.py' --bench '" + folder.string() + "' " +
                                std::to_string(chunkMs) + (asFloat ? " float" : "");
    // A non-zero exit status becomes an exception, which chunkTime turns into a skipped benchmark
    // that shows the command.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench folder could not be made: " + command);
  }
  return folder;
}

using tirlow::benchsignals::speechLike;

platform::ml::ModelConfiguration oneThread() {
  platform::ml::ModelConfiguration c;
  c.intraOpThreads = 1;
  return c;
}

// Loads one variant, runs a warm-up chunk, then times processChunk alone and reports each duration
// with SetIterationTime. A benchmark that calls this must therefore be registered with
// UseManualTime.
void chunkTime(benchmark::State& state, std::int64_t chunkMs, bool asFloat) {
  std::unique_ptr<StreamingNemotronAsrManager> manager;
  try {
    manager = std::make_unique<StreamingNemotronAsrManager>(oneThread());
    manager->loadModelsFrom(benchFolder(chunkMs, asFloat));
  } catch (const std::exception& e) {
    // A folder that can't be made or loaded skips this benchmark with its message, and the others
    // in the program still run.
    state.SkipWithError(e.what());
    return;
  }
  const auto samples = static_cast<std::size_t>(manager->chunkSamples());
  // Sixteen chunks of signal are made before the loop, so generating audio costs no measured time.
  const std::vector<float> audio = speechLike(samples * 16);
  std::size_t chunk = 0;
  // One chunk to warm the sessions.
  manager->processChunk(std::span<const float>(audio).first(samples));
  double seconds = 0;
  std::int64_t chunks = 0;
  for (auto _ : state) {
    // The index wraps after 16 chunks: calls 0 to 15 take successive pieces and call 16 would
    // start again at sample 0. The warm-up used piece 0 too, so the first timed chunk repeats it.
    const auto piece = std::span<const float>(audio).subspan((chunk++ % 16) * samples, samples);
    const auto start = Clock::now();
    manager->processChunk(piece);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    ++chunks;
  }
  const double chunkSeconds = static_cast<double>(chunkMs) / 1000.0;
  // Mean processing time as a share of the audio's duration: 0.28 s per 1120 ms chunk gives 0.28 /
  // 1.12 = 0.25, which meets the goal of 0.3.
  state.counters["ofChunk"] = seconds / static_cast<double>(chunks) / chunkSeconds;
  state.counters["goalOfChunk"] = 0.3;
  // Both totals come from the manager and so cover the warm-up chunk as well as the timed ones.
  // The lower bound of 1 avoids dividing by zero when no frame has been counted.
  state.counters["tokensPerFrame"] = static_cast<double>(manager->accumulatedTokenIds().size()) /
                                     static_cast<double>(std::max<std::int64_t>(1, manager->absoluteFrameBase()));
}

void BM_EnglishInt8Chunk(benchmark::State& state) { chunkTime(state, state.range(0), false); }
// The fixed iteration count keeps the library from calling the function again with growing counts,
// which would load the models each time.
BENCHMARK(BM_EnglishInt8Chunk)
    ->Arg(1120)
    ->Arg(560)
    ->Arg(2240)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);

void BM_EnglishFloatChunk(benchmark::State& state) { chunkTime(state, state.range(0), true); }
BENCHMARK(BM_EnglishFloatChunk)->Arg(1120)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// The chunk's time minus the time inside the predictions.
void BM_WorkOutsidePredictionsScripted(benchmark::State& state) {
  StreamingNemotronAsrManager manager(oneThread());
  manager.loadModelsFrom(fs::path(DEZEREZIZI_NEMOTRON_MODELS_DIR) / "english" / "scripted" / "1120ms");
  double inside = 0;
  Clock::time_point began;
  // The first hook notes when a prediction begins and the second adds its duration to inside. Both
  // share the single variable began, so the sum holds only while predictions run one after
  // another.
  manager.setHooks({[&](std::string_view, const platform::ml::FeatureProvider&) { began = Clock::now(); },
                    [&](std::string_view) { inside += std::chrono::duration<double>(Clock::now() - began).count(); }});
  const std::vector<float> audio = speechLike(17920);
  manager.processChunk(audio);
  std::int64_t predictions = 0;
  // The hooks are replaced after the warm-up chunk so that predictions counts those of the timed
  // loop only.
  manager.setHooks({[&](std::string_view, const platform::ml::FeatureProvider&) {
                      ++predictions;
                      began = Clock::now();
                    },
                    [&](std::string_view) { inside += std::chrono::duration<double>(Clock::now() - began).count(); }});
  for (auto _ : state) {
    // Reset for every chunk because it is subtracted from that chunk's time alone, while
    // predictions keeps adding up over the whole loop and is divided by the iterations at the end.
    inside = 0;
    const auto start = Clock::now();
    manager.processChunk(audio);
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    // For example, a chunk of 12 ms with 11.4 ms between the hooks reports 0.6 ms.
    state.SetIterationTime(total - inside);
  }
  state.counters["predictionsPerChunk"] =
      static_cast<double>(predictions) /
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["goalMs"] = 1.0;
}
BENCHMARK(BM_WorkOutsidePredictionsScripted)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MelExtract17920(benchmark::State& state) {
  // Built outside the loop, so the extractor's construction is not part of the figure.
  const NemotronMelExtractor extractor(128);
  const std::vector<float> audio = speechLike(17920);
  for (auto _ : state) benchmark::DoNotOptimize(extractor.extract(audio));
  state.counters["goalMs"] = 1.0;
}
BENCHMARK(BM_MelExtract17920)->Unit(benchmark::kMillisecond);

void BM_SplitCacheSliceAndJoin(benchmark::State& state) {
  using platform::ml::MultiArray;
  // 24 layers of 56 x 1024 floats, about 5.25 MiB; the time cache below is 0.75 MiB. Both are cut
  // at layer 12 into equal halves.
  const MultiArray channel({1, 24, 56, 1024}, platform::ml::MultiArrayDataType::float32);
  const MultiArray time({1, 24, 1024, 8}, platform::ml::MultiArrayDataType::float32);
  for (auto _ : state) {
    const MultiArray lowerChannel = NemotronSplitEncoder::sliceLayers(channel, 0, 12);
    const MultiArray upperChannel = NemotronSplitEncoder::sliceLayers(channel, 12, 24);
    const MultiArray lowerTime = NemotronSplitEncoder::sliceLayers(time, 0, 12);
    const MultiArray upperTime = NemotronSplitEncoder::sliceLayers(time, 12, 24);
    benchmark::DoNotOptimize(NemotronSplitEncoder::stackCaches(lowerChannel, upperChannel));
    benchmark::DoNotOptimize(NemotronSplitEncoder::stackCaches(lowerTime, upperTime));
  }
  state.counters["goalMs"] = 3.0;
}
BENCHMARK(BM_SplitCacheSliceAndJoin)->Unit(benchmark::kMillisecond);

fs::path multilingualFolder() {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "nemotron-ml-2240ms";
  if (!fs::exists(folder / "metadata.json")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/Nemotron/models/make_nemotron_models.py' --bench-multilingual '" + folder.string() +
                                "' split-only";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench folder could not be made: " + command);
  }
  return folder;
}

// Writes the first element only, so it suits the one-element shapes its callers pass.
platform::ml::MultiArray int32Array(platform::ml::Shape shape, std::int32_t value) {
  platform::ml::MultiArray a(std::move(shape), platform::ml::MultiArrayDataType::int32);
  a.data<std::int32_t>()[0] = value;
  return a;
}

// One 2240 ms chunk through the split pieces (12 + 12 layers), with the
// halving and joining of the caches; for reference, no goal.
void BM_MultilingualSplitEncoderChunk(benchmark::State& state) {
  using platform::ml::MultiArray;
  // Declared outside the try block because the loop needs both after loading; the optional allows
  // the encoder to be filled in later.
  std::optional<NemotronSplitEncoder> split;
  NemotronMultilingualStreamingConfig config;
  try {
    const fs::path folder = multilingualFolder();
    config = NemotronMultilingualStreamingConfig::fromMetadata(folder / "metadata.json");
    split.emplace(NemotronSplitEncoder::load(folder / NemotronSplitEncoder::repositorySubpath(), oneThread()));
    split->validate(config);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const MultiArray mel = NemotronMelExtractor(128).extract(speechLike(static_cast<std::size_t>(config.chunkSamples())));
  MultiArray input({1, 128, config.totalMelFrames}, platform::ml::MultiArrayDataType::float32);
  for (std::int64_t m = 0; m < 128; ++m) {
    // Row m of the input starts at m * totalMelFrames, and the chunk's frames go after its first
    // preEncodeCache places. The extractor's rows have their own length, mel.shape()[2], which
    // must be at least chunkMelFrames or the copy would run into the next row.
    for (std::int64_t f = 0; f < config.chunkMelFrames; ++f)
      input.data<float>()[m * config.totalMelFrames + config.preEncodeCache + f] =
          mel.data<float>()[m * mel.shape()[2] + f];
  }
  MultiArray channel(config.cacheChannelShape, platform::ml::MultiArrayDataType::float32);
  MultiArray time(config.cacheTimeShape, platform::ml::MultiArrayDataType::float32);
  MultiArray length = int32Array({1}, 1);
  for (auto _ : state) {
    const auto out = split->prediction(platform::ml::DictionaryFeatureProvider(
        {{"mel", input},
         {"mel_length", int32Array({1}, static_cast<std::int32_t>(config.totalMelFrames))},
         {"cache_channel", channel},
         {"cache_time", time},
         {"cache_len", length},
         {"prompt_id", int32Array({1}, 1)}}));
    // The caches and their length feed the next iteration, as in a real stream, though the same
    // mel input is used each time.
    channel = *out.multiArray("cache_channel_out");
    time = *out.multiArray("cache_time_out");
    length = *out.multiArray("cache_len_out");
  }
  // The inverted rate is CPU seconds per second of audio: 4 iterations stand for 8.96 s, so 2.24 s
  // of CPU time would show 0.25.
  state.counters["cpuOfChunk"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2.24,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MultilingualSplitEncoderChunk)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
