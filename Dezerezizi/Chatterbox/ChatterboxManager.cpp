/*
 * Keeps one optional set of loaded models and runs each synthesis on its own copy of it. Both
 * entry points read the models through the locking accessor, and synthesis initializes first when
 * none are there.
 */
#include "Dezerezizi/Chatterbox/ChatterboxManager.h"

#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "Dezerezizi/Chatterbox/ChatterboxSynthesizer.h"

namespace dezerezizi {

namespace {

const AppLogger& managerLogger() {
  static const AppLogger instance("com.zoviva", "ChatterboxManager");
  return instance;
}

}  // namespace

ChatterboxManager::ChatterboxManager(std::optional<std::filesystem::path> directory, ChatterboxModelLoader loader)
    : directory_(std::move(directory)), loader_(std::move(loader)) {}

std::optional<ChatterboxModels> ChatterboxManager::models() const {
  std::lock_guard lock(mutex_);
  return models_;
}

void ChatterboxManager::initialize(ProgressHandler progressHandler, std::stop_token stop) {
  if (models()) return;
  // Loading fills a local value, so a load that throws leaves the stored models empty and a later
  // call tries again.
  ChatterboxModels loaded = ChatterboxModels::load(directory_, std::move(progressHandler), stop, loader_);
  {
    std::lock_guard lock(mutex_);
    models_ = std::move(loaded);
  }
  managerLogger().info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(std::string_view text, std::string_view language,
                                                       std::uint64_t seed, float cfgWeight, float temperature,
                                                       float repetitionPenalty, float minP, float topP) {
  // This implicit load passes no progress handler and a stop token that can't be triggered;
  // callers who need either must call initialize first.
  if (!models()) initialize();
  // A copy taken under the lock lets the synthesis run unlocked, even if another thread's load
  // replaces the stored models meanwhile.
  std::optional<ChatterboxModels> current = models();
  if (!current) throw ChatterboxError::processingFailed("models unavailable");
  const ChatterboxSynthesizer synthesizer{std::move(*current)};
  ChatterboxSynthesizer::Output output =
      synthesizer.synthesize(text, language, seed, cfgWeight, temperature, repetitionPenalty, minP, topP);
  managerLogger().info(chatterboxTimingLine(output));
  return {std::move(output.samples), ChatterboxConstants::sampleRate};
}

}  // namespace dezerezizi
