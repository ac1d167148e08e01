// The audio language model at work, over two packs.
//
// The generated tone-script pack (its scripted backbone, encoder, depth
// decoder and codec, with sparse tables of the real sizes); pin the program
// to one core. Measured: pack load time with the 13- and 16-position
// functions deferred and opened at once; offline transcription of 30 s (the
// 63 words of six 80 ms frames that fit) as a real-time factor with the
// manager's share outside the models' calls; one live chunk after the first (encoder n12, a 13-position prefill
// and the decode steps of its words); and speech output of 250 frames as a
// real-time factor with its first-audio latency and per-frame backbone
// time. These figures hold the scripted models' costs, not a 2B model's.
// CPU seconds are reported beside wall seconds.
//
// The bench pack (Bench* cases): the real widths with random weights, made
// on first need into build/bench-models/lfm3-pack (about 5 GB; its
// generator needs about 5 GB of memory). Its last stage steers the head to
// 125014 from the 80th decode call after a prefill on, and its depth
// decoder never picks the end of audio. Run on all the cores the goals name,
// one case per process (--benchmark_filter): each holds up to about 9.3 GB.
// Goals: 30 s of espeak-ng speech offline (80 tokens) at rtfx 3 or more,
// with the manager's time outside the model calls at most 3 %; one live
// chunk (encoder n12, a 13-position prefill, 4 decode steps) in at most
// 0.96 s; speech output of 250 frames, generation and decoding together, at
// rtfx 1 or more. Wall seconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioManager.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioModels.h"
#include "Dezerezizi/tests/LFM3Audio/LFM3AudioTones.h"
#include "bench/BenchTiming.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Logging/Log.h"

namespace {

using namespace dezerezizi;
namespace fs = std::filesystem;
using Units = platform::ml::ComputeUnits;
using tirlow::benchtiming::Timed;

fs::path pack() { return fs::path(DEZEREZIZI_LFM3_MODELS_DIR) / "scripted" / "pack"; }

// build/bench-models/lfm3-pack, made by the generator unless its
// configuration (written last) is there.
const fs::path& benchPack() {
  static const fs::path folder = [] {
    const fs::path path = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "lfm3-pack";
    if (!fs::exists(path / "assets" / "config.json")) {
      const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                  "/Dezerezizi/LFM3Audio/models/make_lfm3_models.py' --bench-pack '" + path.string() + "' '" +
                                  (pack() / "assets" / "tokenizer.json").string() + "'";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench pack could not be made: " + command);
    }
    return path;
  }();
  return folder;
}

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
    const bool oneToken = feed.kind == LFM3AudioFeed::Kind::tokens && feed.ids.size() == 1;
    const Timed before = timed;
    timed.add([&] { result = inner_->forward(feed, excluding); });
    if (!oneToken) prefillWall += timed.wall - before.wall;
    decodeSteps = oneToken ? decodeSteps + 1 : 0;
    if (endAfterDecodeSteps && excluding && decodeSteps == endAfterDecodeSteps) result.token = 125014;
    return result;
  }
  Timed timed;
  double prefillWall = 0;  // of the calls of more than one position
  // When set, the token of that many decode steps after a prefill becomes
  // the segment's end (the model's work is done all the same).
  std::int64_t endAfterDecodeSteps = 0;
  std::int64_t decodeSteps = 0;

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

// --- The bench pack

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// 30 s of espeak-ng speech at 16 kHz, read through the converter (silence
// after the speech if it is shorter).
std::vector<float> speech30s() {
  static const char* text =
      "Welcome back to the show, today we talk about rivers and the towns that grew along them. "
      "The first settlers came for the water, and they stayed for the fish and the trade. "
      "By the eighteenth century the river carried grain, timber and stone to the coast. "
      "My guest has spent twenty years walking its banks with a notebook and a camera. "
      "She says the river changes its mind every spring, and the maps never keep up. "
      "We will hear about floods, about bridges, and about a ferry that ran for two hundred years.";
  auto folder = platform::PrivateTempFolder::create("lfm3-bench-speech-");
  const auto wav = folder.path() / "speech.wav";
  const std::string command = "espeak-ng -w '" + wav.string() + "' '" + text + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng failed");
  auto samples = AudioConverter().resampleAudioFile(wav);
  samples.resize(480000, 0.0f);
  return samples;
}

std::string stem(const std::string& package) { return fs::path(package).stem().string(); }

// The bench pack's 13-position stage functions, opened as the load defers
// them.
std::vector<platform::ml::Model> openDeferred(const fs::path& folder, const LFM3AudioPackConfig& config) {
  std::vector<platform::ml::Model> models;
  for (const auto& call : config.backboneCalls()) {
    if (call.q != 13) continue;
    for (std::size_t k = 0; k < call.calls.size(); ++k) {
      models.push_back(LFM3AudioPack::loadPackModel(stem(config.stages[k].package), call.calls[k], folder,
                                                    Units::cpuOnly, nullptr));
    }
  }
  return models;
}

// Deferred: the pack's load. Not deferred: the same load, then (once it is
// let go, so that one copy of the weights is held at a time) the
// 13-position functions opened on their own; the sum is the figure.
void BenchPackLoad(benchmark::State& state) {
  const bool deferred = state.range(0) == 1;
  const fs::path folder = benchPack();
  const auto config = LFM3AudioPackConfig::load(folder / "assets" / "config.json");
  std::vector<double> loads, opens;
  for (auto _ : state) {
    Timed load, open;
    load.add([&] {
      auto models = LFM3AudioModels::load(folder, LFM3AudioBackend::coreML, true, cpuOnly());
      benchmark::DoNotOptimize(models.includesSpeech);
    });
    loads.push_back(load.wall);
    if (!deferred) {
      open.add([&] { benchmark::DoNotOptimize(openDeferred(folder, config).size()); });
      opens.push_back(open.wall);
    }
  }
  // The first load reads the files from disk when they are not cached.
  state.counters["firstLoadS"] = loads.front();
  state.counters["fastestLoadS"] = *std::min_element(loads.begin(), loads.end());
  if (!deferred) {
    state.counters["fastestDeferredS"] = *std::min_element(opens.begin(), opens.end());
    state.counters["fastestS"] = *std::min_element(loads.begin(), loads.end()) +
                                 *std::min_element(opens.begin(), opens.end());
  }
}

// The bench pack's parts, opened in the order that keeps the peak lowest:
// a stage function's load holds about three times what it keeps, so the
// stage functions go first (the 13-position ones before the decode ones),
// then the head, the one encoder function the case calls and the speech
// models. The manager is built from them as from a loaded pack.
struct BenchRig {
  std::map<std::int64_t, platform::ml::Model> encoder;
  TimedLanguageModel* language = nullptr;
  std::unique_ptr<LFM3AudioManager> manager;

  BenchRig(bool speech, std::int64_t encoderSize) {
    const fs::path folder = benchPack();
    const auto config = LFM3AudioPackConfig::load(folder / "assets" / "config.json");
    std::map<std::string, LFM3AudioStageModel> stages;
    for (const std::int64_t q : {13, 1}) {
      for (const auto& call : config.backboneCalls()) {
        if (call.q != q) continue;
        for (std::size_t k = 0; k < call.calls.size(); ++k) {
          const std::string key = std::to_string(k) + ":" + call.calls[k];
          if (stages.contains(key)) continue;
          stages.emplace(key, LFM3AudioStageModel::loaded(LFM3AudioPack::loadPackModel(
                                  stem(config.stages[k].package), call.calls[k], folder, Units::cpuOnly, nullptr)));
        }
      }
    }
    auto head = LFM3AudioPack::loadPackModel(stem(config.head.package), std::nullopt, folder, Units::cpuOnly, nullptr);
    encoder.emplace(encoderSize, LFM3AudioPack::loadPackModel("AudioEncoder-fp16", "n" + std::to_string(encoderSize),
                                                              folder, Units::cpuOnly, nullptr));
    const auto& shape = config.embedding.shape;
    auto table = LFM3AudioArrays::readExactFile(folder / "assets" / "embed_tokens.f16.bin",
                                                static_cast<std::uint64_t>(shape[0] * shape[1] * 2));
    const auto* data = reinterpret_cast<const std::uint16_t*>(table->bytes().data());
    LFM3AudioEmbeddingTable embedding{
        shape[0], shape[1], std::span<const std::uint16_t>(data, static_cast<std::size_t>(shape[0] * shape[1])), table};
    auto timed = std::make_unique<TimedLanguageModel>(
        std::make_unique<LFM3AudioCoreMLBackbone>(config, std::move(embedding), stages, std::move(head)));
    language = timed.get();
    LFM3AudioManager::Parts parts;
    parts.tokenizer = std::make_unique<LFM3AudioTokenizer>(folder / "assets" / "tokenizer.json");
    parts.languageModel = std::move(timed);
    parts.encoder = std::make_unique<LFM3AudioCoreMLEncoder>(encoder);
    if (speech) {
      parts.speech =
          std::make_unique<LFM3AudioSpeechRuntime>(LFM3AudioSpeechModels::load(folder, std::nullopt, cpuOnly()));
    }
    manager = std::make_unique<LFM3AudioManager>(std::move(parts));
  }
};

void BenchOfflineTranscription30s(benchmark::State& state) {
  BenchRig rig(false, 375);
  const auto audio = speech30s();
  LFM3AudioCoreMLEncoder encoder(rig.encoder);
  const LFM3AudioLogMel mel;
  const auto frames = mel.compute(audio);
  rig.manager->transcribe(std::span<const float>(audio));
  Timed total, encoding, logMel;
  std::int64_t tokens = 0;
  rig.language->timed = {};
  rig.language->prefillWall = 0;
  for (auto _ : state) {
    total.add([&] { tokens = rig.manager->transcribe(std::span<const float>(audio)).tokenCount; });
    encoding.add([&] { benchmark::DoNotOptimize(encoder.encode(frames.data, frames.frames).size()); });
    logMel.add([&] { benchmark::DoNotOptimize(mel.compute(audio).frames); });
  }
  if (tokens != 80) throw std::runtime_error("the bench pack gave " + std::to_string(tokens) + " tokens, not 80");
  const double n = static_cast<double>(state.iterations());
  const double outside = total.wall - encoding.wall - rig.language->timed.wall;
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["rtfx"] = 30.0 / (total.wall / n);
  state.counters["encoderMs"] = encoding.wall * 1e3 / n;
  state.counters["languageModelMs"] = rig.language->timed.wall * 1e3 / n;
  state.counters["prefillMs"] = rig.language->prefillWall * 1e3 / n;
  state.counters["decodeStepMs"] = (rig.language->timed.wall - rig.language->prefillWall) * 1e3 / n / 79;
  state.counters["managerMs"] = outside * 1e3 / n;
  state.counters["managerShare"] = outside / total.wall;
  // The manager's own largest piece of work, timed apart.
  state.counters["logMelMs"] = logMel.wall * 1e3 / n;
}

// Chunks 2 to 21 of one context: each a 13-position prefill (the segment
// end before 12 audio rows) and 4 decode steps.
void BenchLiveChunk(benchmark::State& state) {
  BenchRig rig(false, 12);
  rig.language->endAfterDecodeSteps = 4;
  const auto audio = speech30s();
  const std::size_t chunk = 15360;
  rig.manager->startLiveTranscription();
  rig.manager->appendLiveAudio(std::span<const float>(audio).first(chunk));
  std::size_t at = chunk;
  std::vector<double> seconds;
  Timed language;
  for (auto _ : state) {
    if (at + chunk > audio.size()) throw std::runtime_error("the live audio ran out");
    const Timed before = rig.language->timed;
    Timed timed;
    timed.add([&] { rig.manager->appendLiveAudio(std::span<const float>(audio).subspan(at, chunk)); });
    if (rig.language->decodeSteps != 4) {
      throw std::runtime_error("a live chunk ran " + std::to_string(rig.language->decodeSteps) + " decode steps");
    }
    language.wall += rig.language->timed.wall - before.wall;
    seconds.push_back(timed.wall);
    at += chunk;
  }
  const double n = static_cast<double>(state.iterations());
  double sum = 0;
  for (const double s : seconds) sum += s;
  state.counters["medianS"] = median(seconds);
  state.counters["meanS"] = sum / n;
  state.counters["maxS"] = *std::max_element(seconds.begin(), seconds.end());
  state.counters["languageModelMeanS"] = language.wall / n;
  state.counters["ofGoal"] = 0.96 / median(seconds);
}

// The last speech log line's LM and depth milliseconds per frame.
std::pair<double, double> perFrameMs(const platform::log::MemorySink& sink) {
  double lm = -1, depth = -1;
  const std::string_view lmMark = "LM ", depthMark = "depth ";
  for (const auto& entry : sink.entries()) {
    const std::string& m = entry.message;
    const auto a = m.find(lmMark), b = m.find(depthMark);
    if (m.rfind("TTS ", 0) != 0 || a == std::string::npos || b == std::string::npos) continue;
    std::from_chars(m.data() + a + lmMark.size(), m.data() + m.size(), lm);
    std::from_chars(m.data() + b + depthMark.size(), m.data() + m.size(), depth);
  }
  return {lm, depth};
}

void BenchSpeechOutput250Frames(benchmark::State& state) {
  BenchRig rig(true, 12);
  const auto sink = std::make_shared<platform::log::MemorySink>();
  platform::log::setSinks({sink});
  platform::log::setSettings({.minimumType = platform::log::LogType::debug, .showsPrivate = true});
  const std::string text =
      "Welcome back to the show, today we talk about rivers and the towns that grew along them, and about the "
      "people who still live by the water.";
  std::vector<double> seconds, firstAudio;
  LFM3AudioSynthesis last;
  for (auto _ : state) {
    last = rig.manager->synthesize(text, LFM3AudioVoice::female, "English", 7, 250);
    seconds.push_back(last.processingTime);
    firstAudio.push_back(last.firstAudioLatency.value_or(-1));
  }
  if (last.frames != 250) throw std::runtime_error("the bench pack spoke " + std::to_string(last.frames) + " frames");
  const auto [lm, depth] = perFrameMs(*sink);
  const double s = median(seconds);
  state.counters["frames"] = static_cast<double>(last.frames);
  state.counters["rtfx"] = (static_cast<double>(last.samples.size()) / 24000.0) / s;
  state.counters["firstAudioS"] = median(firstAudio);
  state.counters["lmMsPerFrame"] = lm;
  state.counters["depthMsPerFrame"] = depth;
}

}  // namespace

BENCHMARK(PackLoad)->Arg(1)->Arg(0)->ArgName("deferred")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(OfflineTranscription30s)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LiveChunk)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(SpeechOutput250Frames)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BenchPackLoad)->Arg(1)->Arg(0)->ArgName("deferred")->Unit(benchmark::kMillisecond)->Iterations(2)
    ->UseRealTime();
BENCHMARK(BenchOfflineTranscription30s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BenchLiveChunk)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BenchSpeechOutput250Frames)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_MAIN();
