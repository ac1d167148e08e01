#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"

namespace dezerezizi {

KokoroAneError KokoroAneError::modelNotLoaded(std::string name) {
  std::string description = "KokoroAne model '" + name + "' not loaded. Call initialize() first.";
  return KokoroAneError(Kind::modelNotLoaded, std::move(name), std::move(description));
}

KokoroAneError KokoroAneError::inputProcessingFailed(std::string detail) {
  std::string description = "KokoroAne input processing failed: " + detail;
  return KokoroAneError(Kind::inputProcessingFailed, std::move(detail), std::move(description));
}

}  // namespace dezerezizi
