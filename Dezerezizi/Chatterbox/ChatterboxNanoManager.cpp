/*
 * Keeps one optional set of Nano models, loaded for the output capacity fixed at construction, and
 * runs each synthesis on its own copy. Synthesis loads the models itself when none are stored, and
 * the mutex covers only reading or replacing them.
 */
#include "Dezerezizi/Chatterbox/ChatterboxNanoManager.h"

#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoSynthesizer.h"

namespace dezerezizi {

namespace {

const AppLogger& nanoManagerLogger() {
  static const AppLogger instance("com.zoviva", "ChatterboxNanoManager");
  return instance;
}

}  // namespace

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                             std::optional<std::filesystem::path> directory,
                                             ChatterboxModelLoader loader)
    : outputCapacity_(outputCapacity), directory_(std::move(directory)), loader_(std::move(loader)) {}

std::optional<ChatterboxNanoModels> ChatterboxNanoManager::models() const {
  std::lock_guard lock(mutex_);
  return models_;
}

void ChatterboxNanoManager::initialize(ProgressHandler progressHandler, std::stop_token stop) {
  // Once models are stored, further calls return here without touching the progress handler or the
  // stop token.
  if (models()) return;
  ChatterboxNanoModels loaded =
      ChatterboxNanoModels::load(directory_, outputCapacity_, std::move(progressHandler), stop, loader_);
  {
    // Only the assignment is locked, so other threads can still read the models during a long
    // load. If two loads overlap, the last to get here wins.
    std::lock_guard lock(mutex_);
    models_ = std::move(loaded);
  }
  nanoManagerLogger().info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) + " capacity)");
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(std::string_view text, int topK, std::uint64_t seed,
                                                               float temperature, float topP, float repetitionPenalty) {
  if (!models()) initialize();
  std::optional<ChatterboxNanoModels> current = models();
  // Guards the dereference below, which would be undefined on an empty optional.
  if (!current) throw ChatterboxError::processingFailed("models unavailable");
  const ChatterboxNanoSynthesizer synthesizer{std::move(*current)};
  // The result has the multilingual synthesizer's Output type, which lets both managers log
  // through chatterboxTimingLine.
  ChatterboxSynthesizer::Output output = synthesizer.synthesize(text, topK, seed, temperature, topP, repetitionPenalty);
  nanoManagerLogger().info(chatterboxTimingLine(output));
  return {std::move(output.samples), ChatterboxNanoConstants::sampleRate};
}

}  // namespace dezerezizi
