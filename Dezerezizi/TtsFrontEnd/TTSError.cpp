/*
 * Builds the four errors, each factory joining its text into a finished description that what()
 * later hands out without allocating.
 */
#include "Dezerezizi/TtsFrontEnd/TTSError.h"

namespace dezerezizi {

TTSError TTSError::downloadFailed(std::string detail) {
  // Built first, since detail is moved from in the return and could not be relied on afterwards.
  // The other factories keep the same order.
  std::string description = "Download failed: " + detail;
  return TTSError(Kind::downloadFailed, std::move(detail), std::move(description));
}

TTSError TTSError::corruptedModel(std::string modelName) {
  std::string description = "Model " + modelName + " is corrupted";
  return TTSError(Kind::corruptedModel, std::move(modelName), std::move(description));
}

TTSError TTSError::modelNotFound(std::string modelName) {
  std::string description = "Model " + modelName + " not found";
  return TTSError(Kind::modelNotFound, std::move(modelName), std::move(description));
}

TTSError TTSError::processingFailed(std::string detail) {
  std::string description = "Processing failed: " + detail;
  return TTSError(Kind::processingFailed, std::move(detail), std::move(description));
}

}  // namespace dezerezizi
