// The audio language model at work over the generated tone-script pack
// (its scripted backbone, encoder, depth decoder and codec, with sparse
// tables of the real sizes). Pin the program to one core. Measured: pack
// load time with the 13- and 16-position functions deferred and opened at
// once; offline transcription of 30 s (80 words) as a real-time factor
// with the manager's share outside the models' calls; one live chunk after
// the first (encoder n12, a 13-position prefill and the decode steps of its
// words); and speech output of 250 frames as a real-time factor with its
// first-audio latency and per-frame backbone time. The real-width backbone
// and encoder are not made here: the figures hold the scripted models'
// costs, not a 2B model's. CPU seconds are reported beside wall seconds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Dezerezizi/LFM3Audio/LFM3AudioManager.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioModels.h"
#include "Dezerezizi/tests/LFM3Audio/LFM3AudioTones.h"
#include "bench/BenchTiming.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace {

using namespace dezerezizi;
namespace fs = std::filesystem;
using Units = platform::ml::ComputeUnits;
using tirlow::benchtiming::Timed;

fs::path pack() { return fs::path(DEZEREZIZI_LFM3_MODELS_DIR) / "scripted" / "pack"; }

LFM3AudioComputeUnits cpuOnly() {
  return {Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly};
}

std::vector<std::string> packWords() {
  std::ifstream in(pack() / "words.json");
  std::stringstream text;
  text << in.rdbuf();
  return platform::json::Decoder(platform::json::parse(text.str())).required<std::vector<std::string>>("words");
}

// `words` symbols of three 80 ms tone frames and three quiet ones each.
std::vector<float> toneScript(std::int64_t words, std::int64_t frames) {
  static const auto frequencies = dezerezizi::testing::lfm3SearchTones().frequencies;
  std::vector<float> samples(static_cast<std::size_t>(frames * 1280), 0.0f);
  for (std::int64_t w = 0; w < words; ++w) {
    const double f = frequencies[static_cast<std::size_t>((w * 7) % 24)];
    for (std::int64_t i = (2 + 6 * w) * 1280; i < (5 + 6 * w) * 1280 && i < frames * 1280; ++i) {
      samples[static_cast<std::size_t>(i)] = static_cast<float>(0.2 * std::sin(2 * M_PI * f * i / 16000.0));
    }
  }
  return samples;
}

// The pack's backbone with its calls timed.
class TimedLanguageModel : public LFM3AudioLanguageModel {
 public:
  explicit TimedLanguageModel(std::unique_ptr<LFM3AudioLanguageModel> inner) : inner_(std::move(inner)) {}
  void prepare(std::int64_t callSize) override {
    timed.add([&] { inner_->prepare(callSize); });
  }
  void reset() override {
    timed.add([&] { inner_->reset(); });
  }
  LFM3AudioForwardResult forward(const LFM3AudioFeed& feed,
                                 const std::unordered_set<std::int32_t>* excluding) override {
    LFM3AudioForwardResult result;
    timed.add([&] { result = inner_->forward(feed, excluding); });
    return result;
  }
  Timed timed;

 private:
  std::unique_ptr<LFM3AudioLanguageModel> inner_;
};

struct Rig {
  LFM3AudioModels models;
  TimedLanguageModel* language = nullptr;
  std::unique_ptr<LFM3AudioManager> manager;

  explicit Rig(bool speech) : models(LFM3AudioModels::load(pack(), LFM3AudioBackend::coreML, speech, cpuOnly())) {
    const auto& lm = std::get<LFM3AudioModels::CoreMLLanguageModel>(models.languageModel);
    auto timed = std::make_unique<TimedLanguageModel>(
        std::make_unique<LFM3AudioCoreMLBackbone>(models.config, models.embedding, lm.stages, lm.head));
    language = timed.get();
    LFM3AudioManager::Parts parts;
    parts.tokenizer = std::make_unique<LFM3AudioTokenizer>(models.tokenizerURL);
    parts.languageModel = std::move(timed);
    parts.encoder = std::make_unique<LFM3AudioCoreMLEncoder>(models.encoder);
    if (speech) parts.speech = std::make_unique<LFM3AudioSpeechRuntime>(*models.speech);
    parts.keepAlive = models.compiledFolders;
    manager = std::make_unique<LFM3AudioManager>(std::move(parts));
  }
};

void PackLoad(benchmark::State& state) {
  const bool deferred = state.range(0) == 1;
  Timed timed;
  for (auto _ : state) {
    timed.add([&] {
      auto models = LFM3AudioModels::load(pack(), LFM3AudioBackend::coreML, true, cpuOnly());
      if (!deferred) {
        const auto& language = std::get<LFM3AudioModels::CoreMLLanguageModel>(models.languageModel);
        LFM3AudioCoreMLBackbone backbone(models.config, models.embedding, language.stages, language.head);
        backbone.prepare(13);
        backbone.prepare(16);
      }
      benchmark::DoNotOptimize(models.includesSpeech);
    });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpuMs"] = timed.cpu * 1e3 / n;
  state.counters["wallMs"] = timed.wall * 1e3 / n;
}

void OfflineTranscription30s(benchmark::State& state) {
  Rig rig(false);
  const auto audio = toneScript(80, 375);
  LFM3AudioCoreMLEncoder encoder(rig.models.encoder);
  const LFM3AudioLogMel mel;
  Timed total, encoding;
  std::int64_t tokens = 0;
  rig.language->timed = {};
  for (auto _ : state) {
    total.add([&] { tokens = rig.manager->transcribe(std::span<const float>(audio)).tokenCount; });
    const auto frames = mel.compute(audio);
    encoding.add([&] { benchmark::DoNotOptimize(encoder.encode(frames.data, frames.frames).size()); });
  }
  const double n = static_cast<double>(state.iterations());
  const double outside = total.cpu - encoding.cpu - rig.language->timed.cpu;
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["rtfxCpu"] = 30.0 / (total.cpu / n);
  state.counters["rtfxWall"] = 30.0 / (total.wall / n);
  state.counters["managerCpuMs"] = outside * 1e3 / n;
  state.counters["managerShare"] = outside / total.cpu;
}

void LiveChunk(benchmark::State& state) {
  Rig rig(false);
  const auto audio = toneScript(400, 12 * 200);
  const std::size_t chunk = 15360;
  Timed timed;
  std::size_t at = 0;
  rig.manager->startLiveTranscription();
  rig.manager->appendLiveAudio(std::span<const float>(audio).first(chunk));
  at = chunk;
  for (auto _ : state) {
    if (at + chunk > audio.size()) {
      state.PauseTiming();
      rig.manager->cancelLiveTranscription();
      rig.manager->startLiveTranscription();
      rig.manager->appendLiveAudio(std::span<const float>(audio).first(chunk));
      at = chunk;
      state.ResumeTiming();
    }
    timed.add([&] { rig.manager->appendLiveAudio(std::span<const float>(audio).subspan(at, chunk)); });
    at += chunk;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpuMs"] = timed.cpu * 1e3 / n;
  state.counters["wallMs"] = timed.wall * 1e3 / n;
}

void SpeechOutput250Frames(benchmark::State& state) {
  Rig rig(true);
  const auto words = packWords();
  std::string text = "Say";
  for (int i = 0; i < 130; ++i) text += " " + words[static_cast<std::size_t>(i % 24)];
  Timed timed;
  LFM3AudioSynthesis last;
  rig.language->timed = {};
  for (auto _ : state) {
    timed.add([&] { last = rig.manager->synthesize(text, LFM3AudioVoice::female, "English", 7, 250); });
  }
  const double n = static_cast<double>(state.iterations());
  const double frames = static_cast<double>(std::max<std::int64_t>(1, last.frames));
  state.counters["frames"] = static_cast<double>(last.frames);
  state.counters["rtfxCpu"] = (static_cast<double>(last.samples.size()) / 24000.0) / (timed.cpu / n);
  state.counters["rtfxWall"] = last.rtfx();
  state.counters["firstAudioMs"] = last.firstAudioLatency.value_or(-1) * 1e3;
  state.counters["lmMsPerFrame"] = rig.language->timed.cpu * 1e3 / n / frames;
  state.counters["cpuMsPerFrame"] = timed.cpu * 1e3 / n / frames;
}

}  // namespace

BENCHMARK(PackLoad)->Arg(1)->Arg(0)->ArgName("deferred")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(OfflineTranscription30s)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LiveChunk)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(SpeechOutput250Frames)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
