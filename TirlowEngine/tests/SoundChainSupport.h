// Support for the sound chain's tests: tracks written as 32-bit float WAV
// files in a private folder, the noise reducer library's generated model
// archives under the shipped name with their own digests, and a stand-in
// for the library where a test must count or steer what it is asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/SoundChain/Denoiser.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace tirlow::testing {

using Samples = std::vector<std::vector<float>>;

// Writes channels (all of one length) as a 32-bit float WAV file.
void writeFloatWav(const std::filesystem::path& path, const Samples& channels, double rate);

// A folder of test tracks.
class TrackFolder {
 public:
  TrackFolder();
  std::filesystem::path path(const std::string& name) const { return folder_.path() / name; }
  // Writes and opens a track.
  std::shared_ptr<const AudioSource> track(const std::string& name, const Samples& channels, double rate) const;

 private:
  platform::PrivateTempFolder folder_;
};

// A model archive that the noise reducer's build generates ("identity.tar.gz"
// passes the sound through, "NoiseModel3_onnx.tar.gz" is the shipped noise
// estimator, "level_gate.tar.gz" the earlier gate, which needs a second of
// signal before it lowers anything),
// copied under the shipped name into a folder of its own, and the binding
// that makes the archive check accept it (the library itself behind it, the
// copy's digest expected), installed for the object's lifetime.
class NoiseModel {
 public:
  static constexpr const char* identity = "identity.tar.gz";
  static constexpr const char* gate = "NoiseModel3_onnx.tar.gz";
  static constexpr const char* levelGate = "level_gate.tar.gz";

  // Where the build wrote a generated archive ("broken/empty.tar.gz" too).
  static std::filesystem::path generated(const std::string& name);

  explicit NoiseModel(const std::string& name);
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path archive() const;
  const std::string& digest() const { return digest_; }

 private:
  platform::PrivateTempFolder folder_;
  std::string digest_;
  std::unique_ptr<Denoiser::ScopedBinding> binding_;
};

// The SHA-256 of a file as lower-case hexadecimal.
std::string digestOfFile(const std::filesystem::path& path);

// How the stand-in library behaves: each state passes its input through
// delayed by three hops (the wrapper's latency) and scaled by `gain`, or,
// below an attenuation limit of 0.01 dB, unchanged and without delay.
struct FakeDenoise {
  std::int64_t hop = 480;
  float gain = 1;
  int failingCreates = 0;  // creations that return no state first
  std::atomic<int> creates{0};
  std::atomic<int> liveStates{0};
  std::atomic<long> frames{0};
  std::atomic<bool> overlapped{false};

  static FakeDenoise& settings();
  static void reset();
  static DenoiseEntries entries();
};

// A gzip file named like the shipped archive in a folder of its own, and
// the binding (the stand-in library and the file's digest) that makes the
// wrapper accept it, installed for the object's lifetime.
class FakeNoiseModel {
 public:
  FakeNoiseModel();
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path archive() const;
  const std::string& digest() const { return digest_; }

 private:
  platform::PrivateTempFolder folder_;
  std::string digest_;
  std::unique_ptr<Denoiser::ScopedBinding> binding_;
};

}  // namespace tirlow::testing
