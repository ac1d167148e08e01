/*
 * Builds each error's readable description once, at construction, from a prefix chosen by kind and
 * the caller's message.
 */
#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"

namespace dezerezizi {

namespace {
const char* prefix(OfflineDiarizationError::Kind kind) {
  using K = OfflineDiarizationError::Kind;
  switch (kind) {
    case K::modelNotLoaded: return "Model not loaded: ";
    case K::invalidConfiguration: return "Invalid configuration: ";
    case K::invalidBatchSize: return "Invalid batch size: ";
    case K::processingFailed: return "Processing failed: ";
    case K::exportFailed: return "Failed to export data: ";
    case K::invalidSpan: return "Invalid span: ";
    case K::noSpeechDetected: return "";
  }
  // Reached only by a value outside the enumerators.
  return "";
}
}  // namespace

OfflineDiarizationError::OfflineDiarizationError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  // Reads message_ because the parameter has already been moved from; noSpeechDetected uses a
  // fixed sentence and ignores any message.
  description_ = kind == Kind::noSpeechDetected ? "No speech detected in audio" : prefix(kind) + message_;
}

}  // namespace dezerezizi
