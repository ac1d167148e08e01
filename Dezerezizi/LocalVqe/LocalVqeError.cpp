#include "Dezerezizi/LocalVqe/LocalVqeError.h"

namespace dezerezizi {

LocalVqeError LocalVqeError::modelLoadingFailed(std::string detail) {
  std::string description = "Failed to load LocalVQE model: " + detail;
  return LocalVqeError(Kind::modelLoadingFailed, std::move(detail), std::move(description));
}

LocalVqeError LocalVqeError::lengthMismatch(std::int64_t mic, std::int64_t reference) {
  LocalVqeError error(Kind::lengthMismatch, {},
                      "LocalVQE mic (" + std::to_string(mic) + ") and reference (" + std::to_string(reference) +
                          ") sample counts differ");
  error.mic_ = mic;
  error.reference_ = reference;
  return error;
}

LocalVqeError LocalVqeError::modelProcessingFailed(std::string detail) {
  std::string description = "LocalVQE processing failed: " + detail;
  return LocalVqeError(Kind::modelProcessingFailed, std::move(detail), std::move(description));
}

LocalVqeError LocalVqeError::notInitialized() {
  return LocalVqeError(Kind::notInitialized, {}, "LocalVQE not initialized");
}

}  // namespace dezerezizi
