/*
 * Builds each failure together with the sentence that what() returns.
 */
#include "Dezerezizi/Vad/VadError.h"

namespace dezerezizi {

VadError VadError::modelProcessingFailed(std::string message) {
  // Built before `message` is moved into the error; after the move its text could be gone.
  std::string description = "Model processing failed: " + message;
  return VadError(Kind::modelProcessingFailed, std::move(message), std::move(description));
}

VadError VadError::notInitialized() { return VadError(Kind::notInitialized, {}, "VAD system not initialized"); }

VadError VadError::modelLoadingFailed() { return VadError(Kind::modelLoadingFailed, {}, "Failed to load VAD model"); }

}  // namespace dezerezizi
