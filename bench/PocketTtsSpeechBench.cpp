// PocketTts speaking on one core, on the bench packs (made on first need
// into build/bench-models/pockettts/speech/: the zero-compute gpu models at
// 6 and 24 layers, whose logit never ends speech, and the speaking ones).
// CPU figures are the process's processor time, as the generator and the
// sessions run on threads of their own.
//
// - The runtime per frame (flow step, flow decoder, Mimi decoder) on the
//   zero-compute models: at least 8 times real time at 6 layers, 2 times at
//   24 (80 ms of audio a frame).
// - `synthesize` of a three-chunk text against draining the generator
//   directly plus the clean-up filter and the WAV encoding, in the same
//   run: at most 1.1 times.
// - The first frame of an IO session whose voice is prefilled against a
//   cache copy, that chunk's conditioning and one step measured directly:
//   at most 1.2 times.
// - A stateful session on the zero-compute 24-layer functions: at least 4
//   times real time per frame.
// - The speaking pack end to end: the real-time factor, without a goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AudioWAV.h"
#include "Dezerezizi/PocketTts/PocketTtsModelSource.h"
#include "Dezerezizi/PocketTts/PocketTtsPostProcessing.h"
#include "Dezerezizi/PocketTts/PocketTtsSession.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/tests/support/PocketTtsModelWriter.h"
#include "Dezerezizi/tests/support/UnigramModelWriter.h"
#include "bench/BenchTiming.h"

namespace {

namespace fs = std::filesystem;
namespace tw = dezerezizi::testing;
using namespace dezerezizi;
using S = PocketTtsSynthesizer;

using tirlow::benchtiming::processSeconds;

fs::path benchFolder(const std::string& name, int layers, bool zeroCompute) {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "pockettts" / "speech" / name;
  if (!fs::exists(folder / "mimi_decoder.mlmodelc"))
    tw::writePocketTtsSpeakingPack(folder, {.layers = layers, .zeroCompute = zeroCompute});
  return folder;
}

fs::path stateBundle24() {
  const fs::path parent = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "pockettts" / "speech" / "state24";
  if (!fs::exists(parent / "pocket_state.mlmodelc"))
    tw::writePocketTtsStateBundle(parent, "pocket_state", {.layers = 24, .zeroCompute = true});
  return parent / "pocket_state.mlmodelc";
}

// A loaded gpu pack of real widths: 4,001 rows of text embedding, a
// generated 4,000-piece tokenizer, a 2-row cloned voice.
class BenchSource : public PocketTtsModelSource {
 public:
  BenchSource(const fs::path& folder, int layers) {
    using platform::ml::Model;
    fields_.condStepModel = Model::load(folder / "cond_prefill.mlmodelc");
    fields_.condPrefillModel = fields_.condStepModel;
    fields_.flowlmStepModel = Model::load(folder / "flowlm_step.mlmodelc");
    fields_.flowDecoderModel = Model::load(folder / "flow_decoder_fused.mlmodelc");
    fields_.mimiDecoderModel = Model::load(folder / "mimi_decoder.mlmodelc");
    fields_.condLayerKeys = PocketTtsLayerKeys::discover(*fields_.condStepModel, false, layers, "cond_prefill");
    fields_.condPrefillLayerKeys = fields_.condLayerKeys;
    fields_.flowlmLayerKeys = PocketTtsLayerKeys::discover(*fields_.flowlmStepModel, true, layers, "flowlm_step");
    fields_.mimiDecoderKeys = PocketTtsMimiKeys::discover(*fields_.mimiDecoderModel);
    std::vector<float> table(4001 * 1024, 0.01f);
    for (std::size_t row = 0; row < 4001; ++row) table[row * 1024] = tw::pocketTtsTextMarker;
    fields_.constants = PocketTtsConstantsBundle{std::vector<float>(32, 0.1f), std::move(table),
                                                 UnigramTokenizer(tw::generatedUnigramModelBytes(4000, 7)),
                                                 std::vector<float>(1024, 0.2f)};
    fields_.languageRootDirectory = folder;
    voice_.audioPrompt.assign(2 * 1024, 0.3f);
    voice_.promptLength = 2;
  }
  PocketTtsModelContents contents() const override { return fields_; }
  PocketTtsVoiceData voiceData(const std::string&) override { return voice_; }
  PocketTtsModelContents fields_;
  PocketTtsVoiceData voice_;
};

BenchSource& zeroSource(int layers) {
  static BenchSource six(benchFolder("zero6", 6, true), 6);
  static BenchSource twentyFour(benchFolder("zero24", 24, true), 24);
  return layers == 6 ? six : twentyFour;
}

void BM_RuntimeFrame(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  auto& source = zeroSource(layers);
  const auto& f = source.fields_;
  auto record = S::emptyKVCacheState(static_cast<std::size_t>(layers), false);
  S::MimiState mimi{S::makeInitialMimiState(*f.languageRootDirectory, f.mimiDecoderKeys->stateShapes)};
  const auto bos = S::makeBosEmbedding(f.constants->bosEmbedding);
  SeededRNG rng(1);
  auto sequence = S::makeNaNSequence();
  std::int64_t frames = 0;
  const double start = processSeconds();
  for (auto _ : state) {
    // Room for the next step: the position goes back once the cache is full.
    if (S::currentPosition(record.positions) >= 511)
      record = S::emptyKVCacheState(static_cast<std::size_t>(layers), false);
    // As the generator steps its own record: the new caches in place.
    auto step = S::flowLMStep(sequence, bos, record, *f.flowlmStepModel, *f.flowlmLayerKeys, S::CacheUpdate::inPlace);
    const auto latent = S::flowDecode(step.transformerOut, *f.flowDecoderModel, rng, 0.7f);
    benchmark::DoNotOptimize(S::mimiDecodeStep(latent, mimi, *f.mimiDecoderModel, f.mimiDecoderKeys->audioOutput,
                                               f.mimiDecoderKeys->stateMapping));
    sequence = S::makeSequence(latent);
    ++frames;
  }
  const double perFrame = (processSeconds() - start) / static_cast<double>(frames);
  state.counters["cpu_ms_per_frame"] = perFrame * 1e3;
  state.counters["x_real_time"] = 0.08 / perFrame;
  state.SetLabel(layers == 6 ? "goal: x_real_time >= 8" : "goal: x_real_time >= 2");
}
BENCHMARK(BM_RuntimeFrame)->Arg(6)->Arg(24)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three sentences of three words, one chunk each: 62 frames a chunk, as
// speech never ends on the zero-compute models.
const std::string threeChunks = "Alpha bravo charlie. Delta echo foxtrot. Golf hotel india.";

// The longest sentence's tokens: no two sentences merge, so three chunks.
std::int64_t sentenceTokens(const BenchSource& source) {
  std::int64_t most = 0;
  for (const char* sentence : {"Alpha bravo charlie.", "Delta echo foxtrot.", "Golf hotel india."}) {
    const auto prepared = S::prepareChunkText(sentence, false, PocketTtsLanguage::english).text;
    most = std::max(most, S::modelTokenCount(prepared, source.fields_.constants->tokenizer));
  }
  return most;
}

std::int64_t drainDirect(BenchSource& source, std::vector<float>& samples) {
  const auto& f = source.fields_;
  const auto budget = S::effectiveMaxTokens(sentenceTokens(source), S::voiceCachePosition(source.voice_), 512);
  auto chunks = S::chunkText(threeChunks, f.constants->tokenizer, budget, budget, S::voiceCachePosition(source.voice_),
                             PocketTtsLanguage::english, 512);
  auto stream = S::makeGenerator({*f.constants, source.voice_, chunks, *f.condStepModel, *f.condPrefillModel, true,
                                  *f.flowlmStepModel, *f.flowDecoderModel, *f.mimiDecoderModel, *f.condLayerKeys,
                                  f.condPrefillLayerKeys, *f.flowlmLayerKeys, *f.mimiDecoderKeys, 0.7f, 1,
                                  PocketTtsLanguage::english, *f.languageRootDirectory});
  std::int64_t frames = 0;
  std::int64_t chunkCount = 0;
  while (auto frame = stream.receive()) {
    samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
    chunkCount = frame->chunkCount;
    ++frames;
  }
  if (chunkCount != 3) throw std::runtime_error("the bench text must plan three chunks");
  return frames;
}

void BM_SynthesizeThreeChunks(benchmark::State& state) {
  auto& source = zeroSource(6);
  double entry = 0, direct = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    double start = processSeconds();
    const auto result = S::synthesizeWithVoiceData(&source, threeChunks, source.voice_, 0.7f, 1, true,
                                                   sentenceTokens(source), PocketTtsLanguage::english);
    entry += processSeconds() - start;
    frames = result.frameCount;
    start = processSeconds();
    std::vector<float> samples;
    drainDirect(source, samples);
    PocketTtsPostProcessing::apply(samples);
    benchmark::DoNotOptimize(AudioWAV::data(samples, 24000, true));
    direct += processSeconds() - start;
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["entry_cpu_ms"] = entry * 1e3 / static_cast<double>(state.iterations());
  state.counters["direct_cpu_ms"] = direct * 1e3 / static_cast<double>(state.iterations());
  state.counters["entry_over_direct"] = entry / direct;
  state.SetLabel("goal: entry_over_direct <= 1.1");
}
BENCHMARK(BM_SynthesizeThreeChunks)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionFirstFrame(benchmark::State& state) {
  auto& source = zeroSource(6);
  const auto& f = source.fields_;
  double session = 0, direct = 0;
  const std::string text = "Alpha bravo charlie delta echo.";
  for (auto _ : state) {
    auto s = S::makeSession(&source, source.voice_, 0.7f, 1, PocketTtsLanguage::english);
    auto frames = s->frames();
    double start = processSeconds();
    s->enqueue(text);
    benchmark::DoNotOptimize(frames.receive());
    session += processSeconds() - start;
    s->cancel();

    // The same work measured directly: the copy, the chunk's conditioning, one frame.
    const auto voiceRecord = S::prefillVoice(source.voice_, f.constants->bosBeforeVoice, *f.condStepModel,
                                             *f.condLayerKeys, *f.condPrefillModel, f.condPrefillLayerKeys, true);
    S::MimiState mimi{S::makeInitialMimiState(*f.languageRootDirectory, f.mimiDecoderKeys->stateShapes)};
    const auto bos = S::makeBosEmbedding(f.constants->bosEmbedding);
    SeededRNG rng(1);
    start = processSeconds();
    auto record = S::copyKVCacheState(voiceRecord);
    const auto prepared = S::prepareChunkText(text, false, PocketTtsLanguage::english);
    const auto rows = S::embedTokens(f.constants->tokenizer.encode(prepared.text), *f.constants);
    S::conditionTextRows(rows, record, *f.condStepModel, *f.condLayerKeys, *f.condPrefillModel, f.condPrefillLayerKeys,
                         true);
    auto step = S::flowLMStep(S::makeNaNSequence(), bos, record, *f.flowlmStepModel, *f.flowlmLayerKeys);
    const auto latent = S::flowDecode(step.transformerOut, *f.flowDecoderModel, rng, 0.7f);
    benchmark::DoNotOptimize(S::mimiDecodeStep(latent, mimi, *f.mimiDecoderModel, f.mimiDecoderKeys->audioOutput,
                                               f.mimiDecoderKeys->stateMapping));
    direct += processSeconds() - start;
  }
  state.counters["session_cpu_ms"] = session * 1e3 / static_cast<double>(state.iterations());
  state.counters["direct_cpu_ms"] = direct * 1e3 / static_cast<double>(state.iterations());
  state.counters["session_over_direct"] = session / direct;
  state.SetLabel("goal: session_over_direct <= 1.2");
}
BENCHMARK(BM_SessionFirstFrame)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StateSession24(benchmark::State& state) {
  BenchSource source(benchFolder("zero24", 24, true), 24);
  source.fields_.placement = PocketTtsModelPlacement::aneState;
  source.fields_.stateModels = PocketTtsStateModels::load(stateBundle24());
  std::int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double start = processSeconds();
    auto s = S::makeStateSession(&source, source.voice_, 0.7f, 1, 50, PocketTtsLanguage::english);
    s->enqueue("Alpha bravo.");  // (2 + 2) x 12.5 = 50 frames
    s->finish();
    auto stream = s->frames();
    while (stream.receive()) ++frames;
    seconds += processSeconds() - start;
  }
  const double perFrame = seconds / static_cast<double>(frames);
  state.counters["cpu_ms_per_frame"] = perFrame * 1e3;
  state.counters["x_real_time"] = 0.08 / perFrame;
  state.SetLabel("goal: x_real_time >= 4");
}
BENCHMARK(BM_StateSession24)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpeakingPackEndToEnd(benchmark::State& state) {
  BenchSource source(benchFolder("speaking6", 6, false), 6);
  std::int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double start = processSeconds();
    frames +=
        S::synthesizeWithVoiceData(&source, threeChunks, source.voice_, 0.7f, 1, true, 50, PocketTtsLanguage::english)
            .frameCount;
    seconds += processSeconds() - start;
  }
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.counters["x_real_time"] = 0.08 * static_cast<double>(frames) / seconds;
  state.SetLabel("reported, no goal");
}
BENCHMARK(BM_SpeakingPackEndToEnd)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
