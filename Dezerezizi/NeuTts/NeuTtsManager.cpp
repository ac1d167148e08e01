/*
 * Hands text to a synthesizer and returns its samples, loading the models on the first request.
 * The lock covers just the copying of the optional models in and out; loading and synthesis work
 * on local values. directory_ and loader_ are set by the constructor and afterwards only read
 * here, so they are used without the lock.
 */
#include "Dezerezizi/NeuTts/NeuTtsManager.h"

#include <charconv>

#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

namespace {

const AppLogger& neuTtsManagerLogger() {
  static const AppLogger instance("com.zoviva", "NeuTtsManager");
  return instance;
}

// to_chars ignores the locale, so the decimal point is a dot everywhere, and it writes no
// terminator, so result.ptr marks the end.
std::string neuTtsFixed(double value, int decimals) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

// Truncated toward zero.
std::string neuTtsMilliseconds(double seconds) { return std::to_string(static_cast<long long>(seconds * 1000.0)); }

}  // namespace

std::string neuTtsTimingLine(const NeuTtsSynthesizer::Output& output) {
  // Steps are drawn tokens: 1.25 s over 100 of them gives 12.5 ms/token, and 0 steps divides by 1.
  const double perToken = output.decodeSeconds * 1000.0 / (output.decodeSteps < 2 ? 1 : output.decodeSteps);
  return "Synthesized " + neuTtsFixed(static_cast<double>(output.samples.size()) / 24000.0, 2) + "s (" +
         std::to_string(output.codeCount) + " codes): prefill " + neuTtsMilliseconds(output.prefillSeconds) +
         "ms, decode " + neuTtsFixed(perToken, 1) + "ms/token, codec " + neuTtsMilliseconds(output.codecSeconds) + "ms";
}

NeuTtsManager::NeuTtsManager(std::optional<std::filesystem::path> directory, NeuTtsModelLoader loader)
    : directory_(std::move(directory)), loader_(std::move(loader)) {}

std::optional<NeuTtsModels> NeuTtsManager::models() const {
  std::lock_guard lock(mutex_);
  return models_;
}

void NeuTtsManager::initialize(ProgressHandler progressHandler, std::stop_token stop) {
  if (models()) return;
  NeuTtsModels loaded = NeuTtsModels::load(directory_, std::move(progressHandler), stop, loader_);
  {
    std::lock_guard lock(mutex_);
    models_ = std::move(loaded);
  }
  neuTtsManagerLogger().info("NeuTTS-2E models ready");
}

NeuTtsManager::Audio NeuTtsManager::synthesize(std::string_view text, std::string_view speaker,
                                               std::string_view emotion, int topK, std::uint64_t seed,
                                               float temperature) {
  std::optional<NeuTtsModels> current = models();
  if (!current) {
    // Loads without a progress handler or stop token; a caller who wants either calls initialize
    // first.
    initialize();
    current = models();
  }
  // The synthesizer owns this copy, so an overlapping load that replaces models_ does not change
  // it midway.
  const NeuTtsSynthesizer synthesizer{std::move(*current)};
  NeuTtsSynthesizer::Output output = synthesizer.synthesize(text, speaker, emotion, topK, seed, temperature);
  neuTtsManagerLogger().info(neuTtsTimingLine(output));
  return {std::move(output.samples), NeuTtsConstants::sampleRate};
}

}  // namespace dezerezizi
