/*
 * Builds each error's full description once, in the private constructor, while the named factories
 * pick the kind and the values that go with it. The text and numbers are also stored raw, since
 * equality and the accessors use them rather than the finished sentence. what() points into the
 * stored description, so that pointer lasts only as long as the error object.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"

#include <charconv>
#include <utility>

namespace dezerezizi {

namespace {

// Plain decimal, never through the C locale.
std::string lfm3Decimal(std::int64_t value) {
  // The longest value, the lowest int64, takes 20 characters, so 24 suffice. to_chars writes no
  // terminator, hence the length comes from result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

LFM3AudioError::LFM3AudioError(Kind kind, std::string text, std::int64_t first, std::int64_t second)
    : kind_(kind), text_(std::move(text)), first_(first), second_(second) {
  // There is no default case: a new kind needs its own text here, or its description stays empty.
  // The cases read the members, as the text parameter has already been moved from.
  switch (kind_) {
    case Kind::unsupportedPlatform:
      description_ = text_;
      break;
    case Kind::modelNotFound:
      description_ = "LFM3-Audio model not found: " + text_;
      break;
    case Kind::invalidModel:
      description_ = "Invalid LFM3-Audio model: " + text_;
      break;
    case Kind::contextFull:
      description_ = "LFM3-Audio context full: " + lfm3Decimal(first_) + " positions needed, " + lfm3Decimal(second_) +
                     " available";
      break;
    case Kind::processingFailed:
      description_ = "LFM3-Audio processing failed: " + text_;
      break;
    case Kind::lowDiskSpace:
      // Integer division rounds down to whole decimal gigabytes: 29,900,000,000 bytes print as 29.
      description_ = "LFM3-Audio failed to load with " + lfm3Decimal(first_ / 1'000'000'000) +
                     " GB free disk; the system likely purged Core ML's compile cache mid-load. Free at least 30 GB "
                     "and retry: " +
                     text_;
      break;
    case Kind::speechNotLoaded:
      description_ = "LFM3-Audio speech models are not loaded (load with includeSpeech: true)";
      break;
    case Kind::liveSessionActive:
      description_ = "A LFM3-Audio live transcription session is active; finish it first";
      break;
    case Kind::noLiveSession:
      description_ = "No LFM3-Audio live transcription session; call startLiveTranscription() first";
      break;
  }
}

LFM3AudioError LFM3AudioError::unsupportedPlatform(std::string message) {
  return {Kind::unsupportedPlatform, std::move(message)};
}
LFM3AudioError LFM3AudioError::modelNotFound(std::string what) { return {Kind::modelNotFound, std::move(what)}; }
LFM3AudioError LFM3AudioError::invalidModel(std::string what) { return {Kind::invalidModel, std::move(what)}; }
LFM3AudioError LFM3AudioError::contextFull(std::int64_t needed, std::int64_t available) {
  // The need goes first and the room second; swapped, the message would read the wrong way round.
  return {Kind::contextFull, {}, needed, available};
}
LFM3AudioError LFM3AudioError::processingFailed(std::string what) { return {Kind::processingFailed, std::move(what)}; }
LFM3AudioError LFM3AudioError::lowDiskSpace(std::int64_t freeBytes, std::string underlying) {
  return {Kind::lowDiskSpace, std::move(underlying), freeBytes};
}
LFM3AudioError LFM3AudioError::speechNotLoaded() { return {Kind::speechNotLoaded, {}}; }
LFM3AudioError LFM3AudioError::liveSessionActive() { return {Kind::liveSessionActive, {}}; }
LFM3AudioError LFM3AudioError::noLiveSession() { return {Kind::noLiveSession, {}}; }

}  // namespace dezerezizi
