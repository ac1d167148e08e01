// The sound chain's handle on one state of the noise reducer library: it
// checks the model archive before the library sees it, creates the state,
// learns the hop size and cleans one hop of mono 48 kHz samples at a time,
// in place, under its own lock. Any DenoiserError means that noise
// reduction is unavailable.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "noisereducer/src/capi/noisereducer.h"

namespace tirlow {

class DenoiserError : public std::exception {
 public:
  enum class Kind { modelMissing, notAModelArchive, unreadable, checksumMismatch, invalidAttenuationLimit, libraryNotLinked };

  static DenoiserError modelMissing(std::filesystem::path url) { return {Kind::modelMissing, std::move(url), 0}; }
  static DenoiserError notAModelArchive(std::filesystem::path url) {
    return {Kind::notAModelArchive, std::move(url), 0};
  }
  static DenoiserError unreadable(std::filesystem::path url) { return {Kind::unreadable, std::move(url), 0}; }
  static DenoiserError checksumMismatch(std::filesystem::path url) {
    return {Kind::checksumMismatch, std::move(url), 0};
  }
  static DenoiserError invalidAttenuationLimit(float limit) { return {Kind::invalidAttenuationLimit, {}, limit}; }
  // Kept for callers that name it beside the other cases (all of them mean
  // that noise reduction is unavailable). The engine always links the
  // library, so the wrapper never produces it.
  static DenoiserError libraryNotLinked() { return {Kind::libraryNotLinked, {}, 0}; }

  Kind kind() const noexcept { return kind_; }
  // The archive for the four archive cases; empty otherwise.
  const std::filesystem::path& url() const noexcept { return url_; }
  // The refused limit for invalidAttenuationLimit.
  float limit() const noexcept { return limit_; }

  // Case and payload (the limit numerically: NaN never equals NaN).
  bool operator==(const DenoiserError& other) const;

  // The message, the payload after the text.
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  DenoiserError(Kind kind, std::filesystem::path url, float limit);

  Kind kind_;
  std::filesystem::path url_;
  float limit_;
  std::string message_;
};

// The four library entries the wrapper calls.
struct DenoiseEntries {
  DenoiseState* (*create)(const char*, float) = nullptr;
  std::uint64_t (*frameLength)(DenoiseState*) = nullptr;
  float (*processFrame)(DenoiseState*, const float*, float*) = nullptr;
  void (*free)(DenoiseState*) = nullptr;

  // The noise reducer library's own entries.
  static DenoiseEntries library() noexcept;
};

class Denoiser {
 public:
  static constexpr double modelSampleRate = 48000;
  static constexpr std::size_t readPieceBytes = 1 << 20;
  static constexpr float passThroughBelowDB = 0.01f;

  // The library and the archive digest the wrapper uses: the noise reducer
  // library and the digest of the archive this build ships, unless a test
  // binds others for its lifetime (ScopedBinding): its own archives with
  // their digests, or a stand-in for the library.
  struct Binding {
    DenoiseEntries entries;
    std::string expectedDigest;  // 64 lower-case hexadecimal digits
  };
  static Binding binding();

  class ScopedBinding {
   public:
    explicit ScopedBinding(Binding binding);
    ~ScopedBinding();
    ScopedBinding(const ScopedBinding&) = delete;
    ScopedBinding& operator=(const ScopedBinding&) = delete;

   private:
    Binding binding_;
    const Binding* previous_;
  };

  // Throws DenoiserError: invalidAttenuationLimit for a limit that is not a
  // finite number ≥ 0 (before the archive is touched), the archive check's
  // errors, unreadable when the library refuses to create a state twice.
  Denoiser(const std::filesystem::path& archive, float attenuationLimitDB);
  ~Denoiser();
  Denoiser(const Denoiser&) = delete;
  Denoiser& operator=(const Denoiser&) = delete;

  // Checks that the file is the one supported model archive. Reads the file
  // in 1 MiB pieces, twice at most. Throws DenoiserError.
  static void verifyArchive(const std::filesystem::path& archive);

  // Replaces one hop of samples (exactly hopSize(), a precondition) with the
  // library's output for them.
  void process(std::span<float> hop);

  std::int64_t hopSize() const noexcept { return hopSize_; }
  // How far the library's output lags its input: 3 hops, none when the
  // limit makes it pass the input through.
  std::int64_t latencySamples() const noexcept { return latencySamples_; }

 private:
  std::int64_t hopSize_ = 0;
  std::int64_t latencySamples_ = 0;
  DenoiseEntries entries_;
  std::mutex lock_;
  DenoiseState* state_ = nullptr;    // guarded by lock_
  std::unique_ptr<float[]> output_;  // guarded by lock_
};

// The shortest decimal text of a float as the messages show it: "-1.0",
// "14.5", "nan", "inf".
std::string describeNumber(float value);
std::string describeNumber(double value);

}  // namespace tirlow
