// The audio language model at work, over the scripted pack (the generated
// scripted stages, encoder, depth decoder and codec, with sparse tables of
// the real sizes) on one core: pack load time with the 13- and 16-position
// functions deferred and opened at once; the manager's own work on 30 s
// of audio (log-mel, prompts, the generation loop) beside the encoder's
// and the language model's calls, with a language model that answers 80
// tokens at no cost; and speech output of 250 frames (depth decoding,
// sampling, codec and overlap-add) as a real-time factor, with its
// first-audio latency and per-frame depth time. The real-width backbone
// and encoder are not made here, so the language model's own cost is not
// part of any figure. CPU seconds are reported beside wall seconds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "Dezerezizi/LFM3Audio/LFM3AudioManager.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioModels.h"
#include "bench/BenchTiming.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/onnxrt/Core/DataType.h"

namespace {

using namespace dezerezizi;
namespace fs = std::filesystem;
using Units = platform::ml::ComputeUnits;
using tirlow::benchtiming::Timed;

fs::path scripted() { return fs::path(DEZEREZIZI_LFM3_MODELS_DIR) / "scripted"; }

LFM3AudioComputeUnits cpuOnly() {
  return {Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly};
}

// The scripted models linked into one pack folder.
struct Pack {
  platform::PrivateTempFolder temp = platform::PrivateTempFolder::create("lfm3-bench-");
  Pack() {
    const auto assets = temp.path() / "assets", coreml = temp.path() / "coreml";
    fs::create_directories(assets);
    fs::create_directories(coreml);
    auto config = LFM3AudioPackConfig::load(scripted() / "backbone" / "assets" / "config.json");
    config.embedding.shape = {125040, 2048};
    std::ofstream(assets / "config.json") << platform::json::dump(platform::json::encode(config));
    fs::copy_file(scripted() / "tokenizer.json", assets / "tokenizer.json");
    fs::copy_file(scripted() / "codec" / "assets" / "codec_head.f32.bin", assets / "codec_head.f32.bin");
    const auto sparse = [](const fs::path& path, std::uintmax_t size) {
      std::ofstream{path};
      fs::resize_file(path, size);
    };
    sparse(assets / "embed_tokens.f16.bin", 125040ull * 2048 * 2);
    sparse(assets / "depth_tables.f16.bin", LFM3AudioPack::depthTablesBytes);
    sparse(assets / "codebook_embedding.f16.bin", LFM3AudioPack::codebookBytes);
    for (const auto& [from, name] :
         std::vector<std::pair<fs::path, std::string>>{{scripted() / "backbone" / "coreml", "LFM3-A-C4160-int8b32"},
                                                       {scripted() / "backbone" / "coreml", "LFM3-B-C4160-int8b32"},
                                                       {scripted() / "backbone" / "coreml", "LFM3-Head-int8b32"},
                                                       {scripted() / "encoder" / "coreml", "AudioEncoder-fp16"},
                                                       {scripted() / "depth" / "coreml", "DepthDecoder-fp16"},
                                                       {scripted() / "codec" / "coreml", "CodecDecoder-fp16"}}) {
      fs::create_directory_symlink(from / (name + ".mlmodelc"), coreml / (name + ".mlmodelc"));
    }
  }
};

// Answers `answer` tokens after every prefill, then 124900; speech: one
// symbol row per frame, never an end of audio.
class FreeLanguageModel : public LFM3AudioLanguageModel {
 public:
  explicit FreeLanguageModel(int answer) : answer_(answer) {}
  void prepare(std::int64_t) override {}
  void reset() override { left_ = 0; }
  LFM3AudioForwardResult forward(const LFM3AudioFeed& feed,
                                 const std::unordered_set<std::int32_t>* excluding) override {
    Timed timed;
    LFM3AudioForwardResult result;
    timed.add([&] {
      if (feed.kind == LFM3AudioFeed::Kind::tokensWithAudio) left_ = answer_;
      if (!excluding) {
        result.hidden.assign(2048, 0);
        result.hidden[static_cast<std::size_t>(1 + frame_++ % 24)] = platform::onnxrt::floatToHalf(1.0f);
        return;
      }
      result.token = left_-- > 0 ? 300 + left_ % 50 : 124900;
    });
    seconds += timed.cpu;
    return result;
  }
  double seconds = 0;

 private:
  int answer_;
  int left_ = 0;
  std::int64_t frame_ = 0;
};

std::unique_ptr<LFM3AudioManager> manager(const LFM3AudioModels& models, FreeLanguageModel*& model, bool speech) {
  LFM3AudioManager::Parts parts;
  parts.tokenizer = std::make_unique<LFM3AudioTokenizer>(models.tokenizerURL);
  auto language = std::make_unique<FreeLanguageModel>(80);
  model = language.get();
  parts.languageModel = std::move(language);
  parts.encoder = std::make_unique<LFM3AudioCoreMLEncoder>(models.encoder);
  if (speech) parts.speech = std::make_unique<LFM3AudioSpeechRuntime>(*models.speech);
  parts.keepAlive = models.compiledFolders;
  return std::make_unique<LFM3AudioManager>(std::move(parts));
}

void PackLoad(benchmark::State& state) {
  const bool deferred = state.range(0) == 1;
  Pack pack;
  Timed timed;
  for (auto _ : state) {
    timed.add([&] {
      auto models = LFM3AudioModels::load(pack.temp.path(), LFM3AudioBackend::coreML, true, cpuOnly());
      if (!deferred) {
        const auto& language = std::get<LFM3AudioModels::CoreMLLanguageModel>(models.languageModel);
        LFM3AudioCoreMLBackbone backbone(models.config, models.embedding, language.stages, language.head);
        backbone.prepare(13);
        backbone.prepare(16);
      }
      benchmark::DoNotOptimize(models.includesSpeech);
    });
  }
  state.counters["cpuMs"] = timed.cpu * 1e3 / static_cast<double>(state.iterations());
  state.counters["wallMs"] = timed.wall * 1e3 / static_cast<double>(state.iterations());
}

void OfflineManagerWork30s(benchmark::State& state) {
  Pack pack;
  const auto models = LFM3AudioModels::load(pack.temp.path(), LFM3AudioBackend::coreML, false, cpuOnly());
  FreeLanguageModel* model = nullptr;
  auto rig = manager(models, model, false);
  std::vector<float> audio(480000);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.2f * std::sin(0.3f * static_cast<float>(i));
  // The encoder's calls alone, for the share outside predictions.
  LFM3AudioCoreMLEncoder encoder(models.encoder);
  const LFM3AudioLogMel mel;
  const auto frames = mel.compute(audio);
  Timed total, encoding;
  for (auto _ : state) {
    model->seconds = 0;
    total.add([&] { benchmark::DoNotOptimize(rig->transcribe(std::span<const float>(audio)).tokenCount); });
    encoding.add([&] { benchmark::DoNotOptimize(encoder.encode(frames.data, frames.frames).size()); });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["totalCpuMs"] = total.cpu * 1e3 / n;
  state.counters["encoderCpuMs"] = encoding.cpu * 1e3 / n;
  state.counters["managerCpuMs"] = (total.cpu - encoding.cpu) * 1e3 / n - model->seconds * 1e3;
}

void SpeechOutput250Frames(benchmark::State& state) {
  Pack pack;
  const auto models = LFM3AudioModels::load(pack.temp.path(), LFM3AudioBackend::coreML, true, cpuOnly());
  FreeLanguageModel* model = nullptr;
  auto rig = manager(models, model, true);
  Timed timed;
  LFM3AudioSynthesis last;
  for (auto _ : state) {
    timed.add([&] { last = rig->synthesize("model audio speech", LFM3AudioVoice::female, "English", 7, 250); });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(last.frames);
  state.counters["rtfxCpu"] = (static_cast<double>(last.samples.size()) / 24000.0) / (timed.cpu / n);
  state.counters["rtfxWall"] = last.rtfx();
  state.counters["firstAudioMs"] = last.firstAudioLatency.value_or(-1) * 1e3;
  state.counters["cpuMsPerFrame"] = timed.cpu * 1e3 / n / static_cast<double>(std::max<std::int64_t>(1, last.frames));
}

}  // namespace

BENCHMARK(PackLoad)->Arg(1)->Arg(0)->ArgName("deferred")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(OfflineManagerWork30s)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SpeechOutput250Frames)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
