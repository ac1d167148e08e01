// The failures of the LocalVQE enhancer and its stream, one description
// text per case. Runtime, hub, download, file and cancellation errors are
// not wrapped: they pass through as they are.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace dezerezizi {

class LocalVqeError : public std::exception {
 public:
  enum class Kind { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };

  // "Failed to load LocalVQE model: " + detail.
  static LocalVqeError modelLoadingFailed(std::string detail);
  // "LocalVQE mic (<mic>) and reference (<reference>) sample counts differ".
  static LocalVqeError lengthMismatch(std::int64_t mic, std::int64_t reference);
  // "LocalVQE processing failed: " + detail.
  static LocalVqeError modelProcessingFailed(std::string detail);
  // "LocalVQE not initialized".
  static LocalVqeError notInitialized();

  Kind kind() const noexcept { return kind_; }
  // The text of modelLoadingFailed and modelProcessingFailed; empty otherwise.
  const std::string& detail() const noexcept { return detail_; }
  // The counts of lengthMismatch; 0 otherwise.
  std::int64_t mic() const noexcept { return mic_; }
  std::int64_t reference() const noexcept { return reference_; }

  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  LocalVqeError(Kind kind, std::string detail, std::string description)
      : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}

  Kind kind_;
  std::string detail_;
  std::int64_t mic_ = 0;
  std::int64_t reference_ = 0;
  std::string description_;
};

}  // namespace dezerezizi
