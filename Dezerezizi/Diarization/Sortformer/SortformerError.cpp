/*
 * Turns a failure kind and its detail into the English text an error reports; the text is built
 * once, at construction, and stored with the error.
 */
#include "Dezerezizi/Diarization/Sortformer/SortformerError.h"

namespace dezerezizi {

namespace {

std::string describe(SortformerError::Kind kind, const std::string& message) {
  using Kind = SortformerError::Kind;
  switch (kind) {
    case Kind::modelLoadFailed:
      return "Failed to load Sortformer model: " + message;
    case Kind::preprocessorFailed:
      return "Preprocessor failed: " + message;
    case Kind::inferenceFailed:
      return "Inference failed: " + message;
    case Kind::invalidState:
      return "Invalid state: " + message;
    case Kind::configurationError:
      return "Configuration error: " + message;
    case Kind::insufficientChunkLength:
      return "Insufficient chunk length: " + message;
    case Kind::insufficientPredsLength:
      return "Insufficient preds length: " + message;
    // This kind and the next ignore message, which their factories leave empty.
    case Kind::notInitialized:
      return "Sortformer diarizer not initialized. Call initialize() first.";
    case Kind::invalidAudioData:
      return "Invalid audio data provided.";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "Invalid state: " + message;
}

}  // namespace

// describe reads the members, since the message parameter has been moved from by then.
SortformerError::SortformerError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(describe(kind_, message_)) {}

}  // namespace dezerezizi
