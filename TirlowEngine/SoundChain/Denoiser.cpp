#include "TirlowEngine/SoundChain/Denoiser.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "TirlowEngine/SoundChain/Precondition.h"
#include "noisereducer/NoiseModelDigest.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/UniqueFd.h"

namespace tirlow {

namespace {

template <class Number>
std::string describe(Number value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 64> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  std::string out(text.data(), error == std::errc() ? end : text.data());
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string messageOf(DenoiserError::Kind kind, const std::filesystem::path& url, float limit) {
  switch (kind) {
    case DenoiserError::Kind::modelMissing: return "the noise model file is missing: " + url.string();
    case DenoiserError::Kind::notAModelArchive:
      return "not a noise model archive (a .tar.gz file): " + url.string();
    case DenoiserError::Kind::unreadable:
      return "the noise model file is there but could not be read: " + url.string();
    case DenoiserError::Kind::checksumMismatch:
      return "not the version 3 noise model this build supports (NoiseModel3_onnx.tar.gz, SHA-256 mismatch): " +
             url.string();
    case DenoiserError::Kind::invalidAttenuationLimit:
      return "the attenuation limit must be a number of decibels from 0 up (100 or more means no limit), not " +
             describe(limit);
    case DenoiserError::Kind::libraryNotLinked: return "the noise reducer library is not part of this build";
  }
  return {};
}

std::atomic<const Denoiser::Binding*> boundForTests{nullptr};

struct ReadFailed {};

// The file's digest in hexadecimal and its first two bytes (fewer when it
// is shorter), read in 1 MiB pieces. Throws ReadFailed.
std::pair<std::string, std::vector<std::uint8_t>> digestOf(const std::filesystem::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) throw ReadFailed{};
  platform::Sha256 digest;
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> piece(Denoiser::readPieceBytes);
  for (;;) {
    const ssize_t got = ::read(file.get(), piece.data(), piece.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ReadFailed{};
    }
    if (got == 0) break;
    const auto bytes = std::span<const std::uint8_t>(piece.data(), std::size_t(got));
    for (std::size_t i = 0; head.size() < 2 && i < bytes.size(); ++i) head.push_back(bytes[i]);
    digest.update(bytes);
  }
  return {platform::Sha256::hex(digest.finish()), std::move(head)};
}

}  // namespace

std::string describeNumber(float value) { return describe(value); }
std::string describeNumber(double value) { return describe(value); }

DenoiserError::DenoiserError(Kind kind, std::filesystem::path url, float limit)
    : kind_(kind), url_(std::move(url)), limit_(limit), message_(messageOf(kind_, url_, limit_)) {}

bool DenoiserError::operator==(const DenoiserError& other) const {
  return kind_ == other.kind_ && url_ == other.url_ && limit_ == other.limit_;
}

DenoiseEntries DenoiseEntries::library() noexcept {
  DenoiseEntries entries;
  entries.create = denoise_create;
  entries.frameLength = denoise_frame_length;
  entries.processFrame = denoise_process_frame;
  entries.free = denoise_free;
  return entries;
}

Denoiser::Binding Denoiser::binding() {
  if (const Binding* bound = boundForTests.load()) return *bound;
  return {DenoiseEntries::library(), NOISE_MODEL_ARCHIVE_SHA256};
}

Denoiser::ScopedBinding::ScopedBinding(Binding binding)
    : binding_(std::move(binding)), previous_(boundForTests.exchange(&binding_)) {}

Denoiser::ScopedBinding::~ScopedBinding() { boundForTests.store(previous_); }

void Denoiser::verifyArchive(const std::filesystem::path& archive) {
  const Binding bound = binding();
  if (archive.empty()) throw DenoiserError::modelMissing(archive);
  std::error_code error;
  const auto status = std::filesystem::status(archive, error);
  if (!std::filesystem::exists(status)) throw DenoiserError::modelMissing(archive);
  if (std::filesystem::is_directory(status)) throw DenoiserError::notAModelArchive(archive);

  std::pair<std::string, std::vector<std::uint8_t>> read;
  try {
    read = digestOf(archive);
  } catch (const ReadFailed&) {
    try {
      read = digestOf(archive);
    } catch (const ReadFailed&) {
      throw DenoiserError::unreadable(archive);
    }
  }
  const auto& [digest, head] = read;
  if (head.size() < 2 || head[0] != 0x1F || head[1] != 0x8B) throw DenoiserError::notAModelArchive(archive);
  if (digest != bound.expectedDigest) throw DenoiserError::checksumMismatch(archive);
}

Denoiser::Denoiser(const std::filesystem::path& archive, float attenuationLimitDB) {
  if (!std::isfinite(attenuationLimitDB) || !(attenuationLimitDB >= 0)) {
    throw DenoiserError::invalidAttenuationLimit(attenuationLimitDB);
  }
  verifyArchive(archive);
  entries_ = binding().entries;
  const std::string path = archive.string();
  state_ = entries_.create(path.c_str(), attenuationLimitDB);
  if (state_ == nullptr) state_ = entries_.create(path.c_str(), attenuationLimitDB);
  if (state_ == nullptr) throw DenoiserError::unreadable(archive);

  const std::uint64_t hop = entries_.frameLength(state_);
  if (hop == 0 || hop > std::numeric_limits<std::size_t>::max() / sizeof(float) ||
      hop > std::uint64_t(std::numeric_limits<std::int64_t>::max() / 3)) {
    entries_.free(state_);
    preconditionFailure("Denoiser", "the library reported an impossible hop size");
  }
  output_ = std::make_unique<float[]>(std::size_t(hop));
  hopSize_ = std::int64_t(hop);
  latencySamples_ = attenuationLimitDB < passThroughBelowDB ? 0 : 3 * hopSize_;
}

Denoiser::~Denoiser() {
  if (state_ != nullptr) entries_.free(state_);
}

void Denoiser::process(std::span<float> hop) {
  precondition(std::int64_t(hop.size()) == hopSize_, "Denoiser::process", "a hop of exactly hopSize samples");
  std::lock_guard guard(lock_);
  entries_.processFrame(state_, hop.data(), output_.get());
  std::copy_n(output_.get(), hop.size(), hop.data());
}

}  // namespace tirlow
