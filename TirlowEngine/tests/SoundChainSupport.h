// Support for the sound chain's tests: tracks written as 32-bit float WAV
// files in a private folder, and a stand-in for the noise reducer library
// with a model archive that the archive check accepts.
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
  std::atomic<float> lastLimit{0};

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
