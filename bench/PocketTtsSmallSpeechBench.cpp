// PocketTtsSmall speaking on one core (process CPU time, which counts the
// session's own thread):
// - a session's host work per frame with an engine whose functions do no
//   work, against 80 ms of audio a frame (goal: at least 100x real time);
// - the first frame of a session with a cached voice on the zero-compute
//   bench pack, against the engine's restore, prefill and one step run
//   directly in the same run, each up to the end of the step's model call
//   (goal: at most 1.2x);
// - the speaking pack end to end through the manager (reported only).
// Packs are made on first need below build/bench-models/pockettts/.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsPrediction.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallEngine.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallManager.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallSession.h"
#include "Dezerezizi/tests/support/PocketTtsSmallPackWriter.h"
#include "bench/BenchTiming.h"

namespace small_speech_bench {
namespace {

namespace fs = std::filesystem;
namespace tw = dezerezizi::testing;
using namespace dezerezizi;
using S = PocketTtsSynthesizer;

using tirlow::benchtiming::processSeconds;

fs::path packAt(const std::string& name, const tw::PocketTtsSmallPackOptions& options) {
  const fs::path pack = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "pockettts" / name;
  if (!fs::exists(pack / "mimi_decoder.mlmodelc")) {
    fs::remove_all(pack);
    tw::writePocketTtsSmallPack(pack, options);
  }
  return pack;
}

const fs::path& benchPack() {
  static const fs::path pack = packAt("small", tw::pocketTtsSmallBenchOptions());
  return pack;
}

const std::string text = "the quick brown fox jumps over the lazy dog near the quiet river bank today";

// Frames made of nothing: the latent and audio are copied from buffers
// made once, and speech never ends, so a chunk runs to its frame estimate.
class IdleEngine : public PocketTtsSmallSessionEngine {
 public:
  IdleEngine(std::int64_t ldim, std::int64_t frameSize)
      : frame_{std::vector<float>(ldim), std::vector<float>(frameSize), -10.0f} {}
  void resetMimi() override {}
  void restore(const PocketTtsStateEngine::Fp16Snapshot& snapshot) override { position_ = snapshot.position; }
  void prefill(std::span<const float>, std::int64_t count) override { position_ += static_cast<float>(count); }
  Frame generate(std::span<const float>, std::span<const float>) override { return frame_; }
  float position() const override { return position_; }

 private:
  Frame frame_;
  float position_ = 0;
};

void BM_SmallSessionHostPerFrame(benchmark::State& state) {
  const auto constants = std::make_shared<const PocketTtsSmallConstants>(PocketTtsSmallConstants::load(benchPack()));
  std::int64_t frames = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double begin = processSeconds();
    auto session = PocketTtsSmallSession::make(
        {.engine = std::make_shared<IdleEngine>(constants->arch.ldim, constants->arch.frameSize),
         .constants = constants,
         .voiceSnapshot = std::make_shared<const PocketTtsStateEngine::Fp16Snapshot>(
             PocketTtsStateEngine::Fp16Snapshot{.kBuffers = {}, .vBuffers = {}, .position = 20}),
         .temperature = 0.7f,
         .rng = SeededRNG(1),
         .textNormalizer = {}});
    session->start();
    session->enqueue(text);
    session->finish();
    auto stream = session->frames();
    while (auto frame = stream.receive()) {
      benchmark::DoNotOptimize(frame->samples.data());
      ++frames;
    }
    cpu += processSeconds() - begin;
  }
  const double perFrame = cpu / static_cast<double>(frames);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["host_us_per_frame"] = perFrame * 1e6;
  state.counters["real_time_factor"] = 0.08 / perFrame;
  state.SetLabel("goal: real_time_factor >= 100");
}
BENCHMARK(BM_SmallSessionHostPerFrame)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Alternating a session's first frame with the same work on an engine.
// Both sides are timed up to the same event: the end of the first step's
// model call (seen through the prediction hook). The session's loop runs
// on after its first frame, into an unbounded stream, and on one core it
// often makes several more before this thread reads the first (counted in
// frames_ahead): timing up to the frame's arrival would count their work
// too. Those figures are kept as *_received_*.
void BM_SmallFirstFrame(benchmark::State& state) {
  std::atomic<bool> armed{false}, prefillArmed{false};
  std::atomic<double> firstStepEnd{0}, prefillStart{0};
  const auto previous = setPocketTtsPredictHookForTesting([&](const platform::ml::Model& model,
                                                              const platform::ml::FeatureProvider& input,
                                                              const platform::ml::State* modelState) {
    if (model.functionName() == "prefill" && prefillArmed.exchange(false)) prefillStart = processSeconds();
    auto output = modelState ? model.prediction(input, *modelState) : model.prediction(input);
    const auto& function = model.functionName();
    if ((function == "generate_decode" || function == "generate") && armed.exchange(false))
      firstStepEnd = processSeconds();
    return output;
  });
  PocketTtsSmallManager manager(PocketTtsSmallModel::english18m, std::nullopt, platform::ml::ComputeUnits::cpuOnly,
                                PocketTtsSmallMimiPrecision::fp16Fused);
  manager.load(benchPack());
  manager.makeSession()->cancel();  // the voice is cached, and an engine kept, from here on

  const auto constants = PocketTtsSmallConstants::load(benchPack());
  const auto models = PocketTtsSmallModels::load(benchPack(), platform::ml::ComputeUnits::cpuOnly,
                                                 PocketTtsSmallMimiPrecision::fp16Fused);
  PocketTtsSmallEngine engine(models, constants);
  const auto voice = engine.makeVoiceSnapshot(constants.loadCacheVoice("alba"));
  const auto chunks = S::chunkText(text, constants.tokenizer, 50, 50, static_cast<std::int64_t>(voice.position),
                                   PocketTtsLanguage::english, constants.state.kvCacheLen);
  const auto prepared = S::prepareChunkText(chunks.at(0).text, chunks.at(0).isMidSentence, PocketTtsLanguage::english);
  const auto tokens = constants.tokenizer.encode(prepared.text);
  const auto rows = constants.textEmbeddings(tokens);
  const std::vector<float> noise(static_cast<std::size_t>(constants.arch.ldim), 0.1f);

  double sessionSetup = 0, directSetup = 0;
  double sessionTime = 0, received = 0, receivedFromText = 0, direct = 0, directStep = 0, freshDirect = 0;
  std::int64_t rounds = 0, framesAhead = 0;
  for (auto _ : state) {
    double begin = processSeconds();
    armed = true;
    prefillArmed = true;
    auto session = manager.makeSession("alba", std::nullopt, 3);
    const double made = processSeconds();
    session->enqueue(text);
    auto stream = session->frames();
    auto frame = stream.receive();
    const double end = processSeconds();
    benchmark::DoNotOptimize(frame);
    sessionTime += firstStepEnd - begin;
    sessionSetup += prefillStart - begin;
    received += end - begin;
    receivedFromText += end - made;
    state.PauseTiming();
    while (stream.tryReceive()) ++framesAhead;
    session->cancel();
    state.ResumeTiming();

    begin = processSeconds();
    armed = true;
    prefillArmed = true;
    engine.resetMimi();
    engine.restore(voice);
    engine.prefill(rows, static_cast<std::int64_t>(tokens.size()));
    auto first = engine.generate(constants.bosEmbedding, noise);
    direct += processSeconds() - begin;
    directStep += firstStepEnd - begin;
    directSetup += prefillStart - begin;
    benchmark::DoNotOptimize(first.audio.data());

    // The same on an engine made for the round.
    state.PauseTiming();
    auto fresh = std::make_unique<PocketTtsSmallEngine>(models, constants);
    state.ResumeTiming();
    begin = processSeconds();
    fresh->resetMimi();
    fresh->restore(voice);
    fresh->prefill(rows, static_cast<std::int64_t>(tokens.size()));
    auto freshFirst = fresh->generate(constants.bosEmbedding, noise);
    freshDirect += processSeconds() - begin;
    benchmark::DoNotOptimize(freshFirst.audio.data());
    ++rounds;
  }
  setPocketTtsPredictHookForTesting(previous);
  const auto perRound = [&](double seconds) { return seconds / static_cast<double>(rounds) * 1e3; };
  state.counters["session_ms"] = perRound(sessionTime);
  state.counters["direct_ms"] = perRound(directStep);
  state.counters["session_over_direct"] = sessionTime / directStep;
  state.counters["direct_whole_step_ms"] = perRound(direct);
  // Up to the first prefill call: the session's planning and thread, the
  // Mimi reset and the restore.
  state.counters["session_to_prefill_ms"] = perRound(sessionSetup);
  state.counters["direct_to_prefill_ms"] = perRound(directSetup);
  state.counters["fresh_direct_ms"] = perRound(freshDirect);
  state.counters["session_received_ms"] = perRound(received);
  state.counters["session_received_from_text_ms"] = perRound(receivedFromText);
  state.counters["received_over_direct"] = received / direct;
  state.counters["frames_ahead"] = static_cast<double>(framesAhead) / static_cast<double>(rounds);
  state.SetLabel("goal: session_over_direct <= 1.2");
}
BENCHMARK(BM_SmallFirstFrame)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three sentences on the speaking pack, post-processed.
void BM_SmallSpeakingEndToEnd(benchmark::State& state) {
  static const fs::path pack = packAt("small-speaking", {});
  PocketTtsSmallManager manager(PocketTtsSmallModel::english7m, std::nullopt, platform::ml::ComputeUnits::cpuOnly,
                                PocketTtsSmallMimiPrecision::fp16Fused);
  manager.load(pack);
  double audio = 0, cpu = 0;
  for (auto _ : state) {
    const double begin = processSeconds();
    const auto samples = manager.synthesizeSamples("Hi there. Go now. See you soon.", std::nullopt, std::nullopt, 9);
    cpu += processSeconds() - begin;
    audio += static_cast<double>(samples.size()) / 24000.0;
  }
  state.counters["audio_s"] = audio / static_cast<double>(state.iterations());
  state.counters["real_time_factor"] = audio / cpu;
  state.SetLabel("reported, no goal");
}
BENCHMARK(BM_SmallSpeakingEndToEnd)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace small_speech_bench
