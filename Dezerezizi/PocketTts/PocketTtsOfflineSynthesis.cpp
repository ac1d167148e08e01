// The synthesis entries: the stream entry checks the pack, plans the
// chunks and starts the generator; the offline entries drain its frames,
// clean them up and encode one WAV.
#include <chrono>
#include <cmath>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioWAV.h"
#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstants.h"
#include "Dezerezizi/PocketTts/PocketTtsModelSource.h"
#include "Dezerezizi/PocketTts/PocketTtsPostProcessing.h"
#include "Dezerezizi/PocketTts/PocketTtsSession.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/PocketTts/SeededRNG.h"

namespace dezerezizi {

namespace {

using S = PocketTtsSynthesizer;

std::string twoDecimals(double value) { return diarization::fixedText(value, 2); }

}  // namespace

void S::checkTemperature(float temperature) {
  if (!std::isfinite(temperature) || temperature < 0)
    throw PocketTTSError::processingFailed("PocketTTS temperature must be finite and not negative");
}

S::FrameStream S::synthesizeStream(PocketTtsModelSource* source, std::string_view text, const PocketTtsVoiceData& voice,
                                   std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                   std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
  auto& store = requireModelSource(source);
  const float resolved = resolvedPocketTtsTemperature(temperature, language);
  logger().info("PocketTTS streaming synthesis with custom voice: '" + std::string(text) + "'");
  constexpr std::int64_t capacity = PocketTtsConstants::kvCacheCapacity;
  const std::int64_t voicePosition = voiceCachePosition(voice);
  const std::int64_t budget = effectiveMaxTokens(maxTokensPerChunk, voicePosition, capacity);
  const PocketTtsModelContents pack = store.contents();
  if (pack.placement == PocketTtsModelPlacement::aneState) {
    // The session plans the chunks itself.
    auto session = makeStateSession(source, voice, resolved, seed, budget, language);
    session->enqueue(std::string(text));
    session->finish();
    return session->frames();
  }
  const auto& constants = requirePackConstants(pack);
  auto chunks = chunkText(text, constants.tokenizer, budget, std::min<std::int64_t>(budget, 50), voicePosition,
                          language, capacity);
  const auto& [packConstants, condStep, flowlmStep, flowDecoder, mimiDecoder, condKeys, flowKeys, mimiKeys, root] =
      requireStepParts(pack);
  // One snapshot: the batched model cannot vanish between two reads.
  const bool batched = pack.condPrefillModel && pack.condPrefillLayerKeys;
  const GeneratorRequest request{
      constants,
      voice,
      std::move(chunks),
      condStep,
      batched ? *pack.condPrefillModel : condStep,
      batched,
      flowlmStep,
      flowDecoder,
      mimiDecoder,
      condKeys,
      pack.condPrefillLayerKeys,
      flowKeys,
      mimiKeys,
      resolved,
      seed ? *seed : SeededRNG::systemSeed(),
      language,
      root,
  };
  return makeGenerator(request);
}

S::SynthesisResult S::synthesize(PocketTtsModelSource* source, std::string_view text, const std::string& voiceName,
                                 std::optional<float> temperature, std::optional<std::uint64_t> seed, bool postProcess,
                                 std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
  auto& store = requireModelSource(source);
  resolvedPocketTtsTemperature(temperature, language);
  const PocketTtsVoiceData voice = store.voiceData(voiceName);
  return synthesizeWithVoiceData(source, text, voice, temperature, seed, postProcess, maxTokensPerChunk, language);
}

S::SynthesisResult S::synthesizeWithVoiceData(PocketTtsModelSource* source, std::string_view text,
                                              const PocketTtsVoiceData& voice, std::optional<float> temperature,
                                              std::optional<std::uint64_t> seed, bool postProcess,
                                              std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
  requireModelSource(source);
  const float resolved = resolvedPocketTtsTemperature(temperature, language);
  logger().info("PocketTTS synthesizing with custom voice: '" + std::string(text) + "'");
  const auto start = std::chrono::steady_clock::now();
  auto stream = synthesizeStream(source, text, voice, resolved, seed, maxTokensPerChunk, language);
  SynthesisResult result;
  // An error from the stream ends the call here; nothing collected is kept.
  while (auto frame = stream.receive()) {
    result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
    ++result.frameCount;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  logger().info("Generated " + std::to_string(result.frameCount) + " frames in " + twoDecimals(elapsed.count()) + "s");
  if (postProcess) PocketTtsPostProcessing::apply(result.samples);
  result.audio = AudioWAV::data(result.samples, PocketTtsConstants::sampleRate, true);
  logger().info("Audio duration: " +
                twoDecimals(static_cast<double>(result.samples.size()) / PocketTtsConstants::sampleRate) + "s");
  return result;
}

}  // namespace dezerezizi
