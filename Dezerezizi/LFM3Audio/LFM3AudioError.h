// The audio language model's failures, one description text per case. Only
// a load that failed on a nearly full disk leaves the model cache alone.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "Dezerezizi/ModelRegistry/ModelLoading.h"

namespace dezerezizi {

class LFM3AudioError : public std::exception, public ModelCachePreservingError {
 public:
  enum class Kind {
    unsupportedPlatform,
    modelNotFound,
    invalidModel,
    contextFull,
    processingFailed,
    lowDiskSpace,
    speechNotLoaded,
    liveSessionActive,
    noLiveSession,
  };

  // The one message the system raises for the Core AI backend.
  static constexpr const char* coreAIMessage =
      "The LFM3-Audio Core AI backend needs macOS 27 / iOS 27 (Core AI); use .coreML";

  static LFM3AudioError unsupportedPlatform(std::string message);
  static LFM3AudioError modelNotFound(std::string what);
  static LFM3AudioError invalidModel(std::string what);
  static LFM3AudioError contextFull(std::int64_t needed, std::int64_t available);
  static LFM3AudioError processingFailed(std::string what);
  static LFM3AudioError lowDiskSpace(std::int64_t freeBytes, std::string underlying);
  static LFM3AudioError speechNotLoaded();
  static LFM3AudioError liveSessionActive();
  static LFM3AudioError noLiveSession();

  Kind kind() const noexcept { return kind_; }
  // The message, the missing or wrong thing, or the underlying text; empty
  // for the cases without one.
  const std::string& text() const noexcept { return text_; }
  // contextFull: needed and available; lowDiskSpace: free bytes and 0.
  std::int64_t first() const noexcept { return first_; }
  std::int64_t second() const noexcept { return second_; }

  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  bool preservesModelCache() const override { return kind_ == Kind::lowDiskSpace; }

  bool operator==(const LFM3AudioError& other) const noexcept {
    return kind_ == other.kind_ && text_ == other.text_ && first_ == other.first_ && second_ == other.second_;
  }

 private:
  LFM3AudioError(Kind kind, std::string text, std::int64_t first = 0, std::int64_t second = 0);

  Kind kind_;
  std::string text_;
  std::int64_t first_ = 0;
  std::int64_t second_ = 0;
  std::string description_;
};

}  // namespace dezerezizi
