// The records the sliding-window recogniser publishes and the errors of its
// family: one text update per window, the token stream's revisions and
// updates, and the errors the recogniser, its token stream and its session
// report.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/Foundation/AudioSampleSource.h"
#include "Dezerezizi/Streaming/StreamingValues.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "platform/foundation/Time/Date.h"

namespace dezerezizi {

class SlidingWindowAsrError : public std::exception {
 public:
  enum class Kind {
    streamAlreadyExists,
    audioBufferProcessingFailed,
    audioConversionFailed,
    modelProcessingFailed,
    invalidConfiguration,
    modelsNotLoaded,
    bufferOverflow,
  };

  static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
  // The underlying error is kept, and its description (what() of an
  // exception) shown after the fixed prefix.
  static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr underlying);
  static SlidingWindowAsrError audioConversionFailed(std::exception_ptr underlying);
  static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr underlying);
  static SlidingWindowAsrError invalidConfiguration(std::string message);
  static SlidingWindowAsrError modelsNotLoaded();
  static SlidingWindowAsrError bufferOverflow();

  Kind kind() const noexcept { return kind_; }
  AudioSource source() const noexcept { return source_; }
  const std::exception_ptr& underlying() const noexcept { return underlying_; }
  // The message of invalidConfiguration; empty otherwise.
  const std::string& message() const noexcept { return message_; }

  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  SlidingWindowAsrError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

  Kind kind_;
  AudioSource source_ = AudioSource::microphone;
  std::exception_ptr underlying_;
  std::string message_;
  std::string description_;
};

// Why the token stream ended early.
class SlidingWindowTokenStreamError : public std::exception {
 public:
  enum class Kind { multipleSubscribers, unavailableJob, invalidNativeUpdate, invalidLineage };

  explicit SlidingWindowTokenStreamError(Kind kind) noexcept : kind_(kind) {}
  static SlidingWindowTokenStreamError multipleSubscribers() noexcept { return SlidingWindowTokenStreamError(Kind::multipleSubscribers); }
  static SlidingWindowTokenStreamError unavailableJob() noexcept { return SlidingWindowTokenStreamError(Kind::unavailableJob); }
  static SlidingWindowTokenStreamError invalidNativeUpdate() noexcept { return SlidingWindowTokenStreamError(Kind::invalidNativeUpdate); }
  static SlidingWindowTokenStreamError invalidLineage() noexcept { return SlidingWindowTokenStreamError(Kind::invalidLineage); }

  Kind kind() const noexcept { return kind_; }
  // The case name ("invalidLineage" …).
  const char* what() const noexcept override;

  friend bool operator==(const SlidingWindowTokenStreamError& a, const SlidingWindowTokenStreamError& b) noexcept {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_;
};

// One processed window, as the text subscriber sees it.
struct SlidingWindowTranscriptionUpdate {
  // The window's text after vocabulary boosting, before a split word is
  // glued onto the transcript.
  std::string text;
  bool isConfirmed = false;
  float confidence = 0;
  platform::Date timestamp;
  // What the window added to the stream, "<unk>" included.
  std::vector<std::int64_t> tokenIds;
  // The window's tokens without "<unk>", in stream time.
  std::vector<TokenTiming> tokenTimings;
  // Set exactly when a boosting session ran.
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  // Set only when a replacement was applied.
  std::optional<std::vector<std::string>> ctcAppliedTerms;
  std::optional<std::vector<VocabularyRescorer::RescoringResult>> ctcReplacements;
  // The recogniser's transcripts after this window.
  std::string confirmedTranscript;
  std::string volatileTranscript;

  bool operator==(const SlidingWindowTranscriptionUpdate&) const = default;
};

struct SlidingWindowTokenRevision {
  std::string jobID;        // one run of the recogniser (one start)
  std::int64_t ordinal = 0;  // 1 for a job's first update, then one more each
  std::int64_t previousTokenCount = 0;  // what the subscriber holds before this update
  std::int64_t retainedTokenCount = 0;  // what stays of it; the rest, from the end, goes
  std::int64_t stableTokenCount = 0;    // leading tokens no later update of the job drops
  IntRange window;  // absolute samples the window decoded
  IntRange center;  // absolute samples of its centre
  bool isTerminal = false;

  bool operator==(const SlidingWindowTokenRevision&) const = default;
};

// Applied by dropping the last previousTokenCount − retainedTokenCount held
// tokens and appending `tokens`.
struct SlidingWindowTokenUpdate {
  std::vector<TokenTiming> tokens;
  SlidingWindowTokenRevision revision;
  bool isConfirmed = false;

  bool operator==(const SlidingWindowTokenUpdate&) const = default;
};

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::SlidingWindowTokenStreamError> {
  std::size_t operator()(const dezerezizi::SlidingWindowTokenStreamError& error) const noexcept {
    return std::hash<int>{}(static_cast<int>(error.kind()));
  }
};
