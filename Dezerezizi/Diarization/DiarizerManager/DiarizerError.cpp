/*
 * Turns an error kind into its fixed text once, at construction, so what() can return a pointer
 * into a stored string with nothing left to build.
 */
#include "Dezerezizi/Diarization/DiarizerManager/DiarizerError.h"

namespace dezerezizi {

namespace {

std::string describe(DiarizerError::Kind kind, const std::string& message) {
  using Kind = DiarizerError::Kind;
  switch (kind) {
    case Kind::processingFailed: return "Processing failed: " + message;
    case Kind::notInitialized: return "Diarization system not initialized. Call initialize() first.";
    case Kind::modelDownloadFailed: return "Failed to download required models.";
    case Kind::modelCompilationFailed: return "Failed to compile CoreML models.";
    case Kind::embeddingExtractionFailed: return "Failed to extract speaker embedding from audio.";
    case Kind::invalidAudioData: return "Invalid audio data provided.";
    case Kind::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
    case Kind::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
  }
  // Reached only by a Kind value outside the enumerators, such as a cast integer.
  return "Processing failed: " + message;
}

}  // namespace

// The members initialise in declaration order, so describe() must read message_: the parameter has
// already been moved from.
DiarizerError::DiarizerError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(describe(kind_, message_)) {}

}  // namespace dezerezizi
