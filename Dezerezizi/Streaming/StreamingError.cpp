/*
 * Turns each refused streaming input or setup failure into a StreamingError that pairs a Kind for
 * code to test with a sentence for people to read. The factories only build and return the error,
 * so checking the value and throwing are left to the caller.
 */
#include "Dezerezizi/Streaming/StreamingError.h"

#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

namespace {
// Fixed six-decimal text, as std::to_string gives, would show -0.0000001 as -0.000000 and hide why
// the value was refused.
std::string secondsText(double seconds) { return platform::json::shortestText(seconds); }
}  // namespace

StreamingError StreamingError::invalidChunkLength(std::int64_t length) {
  return StreamingError(Kind::invalidChunkLength,
                        "The chunk length must be at least one sample, not " + std::to_string(length) + ".");
}

StreamingError StreamingError::invalidSilenceDuration(double seconds) {
  return StreamingError(Kind::invalidSilenceDuration,
                        "The silence must last a finite number of seconds of at least 0, not " + secondsText(seconds) +
                            ".");
}

StreamingError StreamingError::invalidDebounceTimeout(double seconds) {
  return StreamingError(Kind::invalidDebounceTimeout,
                        "The debounce timeout must be a finite number of seconds of at least 0, not " +
                            secondsText(seconds) + ".");
}

// The text is finished in its own statement because the path is moved in the return, and argument
// evaluation order would not guarantee that it is read first.
StreamingError StreamingError::invalidVocabulary(std::filesystem::path file, std::string reason) {
  std::string description = "The token vocabulary " + file.string() + " is not a JSON object of strings: " + reason;
  return StreamingError(Kind::invalidVocabulary, std::move(description), std::move(file));
}

StreamingError StreamingError::engineUnavailable(std::string engine) {
  return StreamingError(Kind::engineUnavailable, "The " + engine + " recogniser is not part of this build.");
}

}  // namespace dezerezizi
