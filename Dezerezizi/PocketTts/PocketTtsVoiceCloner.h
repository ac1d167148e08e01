// Voices from recordings: up to ten seconds of 24 kHz mono audio through
// the Mimi encoder, the rows that cover the recording, re-projected into
// the pack's space when the encoder is not the pack's own; and voice files
// (the rows as little-endian 32-bit floats, 1 to 125 rows of 1024, nothing
// else) saved atomically and loaded back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceData.h"

namespace platform::ml {
class Model;
class MultiArray;
}  // namespace platform::ml

namespace dezerezizi {

struct PocketTtsVoiceCloner {
  static constexpr int sampleRate = 24000;
  static constexpr int samplesPerFrame = 1920;
  static constexpr int maxSamples = 240000;
  static constexpr int maxFrames = 125;
  static constexpr double minDurationSeconds = 1.0;
  static constexpr double maxDurationSeconds = 10.0;

  // Category "PocketTtsVoiceCloner" under the package's default subsystem.
  static const AppLogger& logger();

  struct SpeakerProjection {
    std::vector<float> encoderRecoverPinv;  // 1024 x 32, row-major
    std::vector<float> targetProj;          // 1024 x 32, row-major
    // (rows . P) . W^T, frames x 1024 in and out. PocketTTSError
    // processingFailed unless the rows are frames x 1024 values and both
    // matrices 32768.
    std::vector<float> apply(std::span<const float> rows, std::int64_t frames) const;
    bool operator==(const SpeakerProjection&) const = default;
  };

  // Mono 24 kHz samples of any file the audio reader takes. Every failure
  // is processingFailed "Failed to load audio file: " + its description.
  static std::vector<float> loadAudio(const std::filesystem::path& path);
  // One encoder call on the first 10 s (zero-padded to 240000 samples);
  // the rows of ceil(used / 1920) frames, at most the encoder's T.
  static PocketTtsVoiceData extractConditioning(std::span<const float> samples, const platform::ml::Model& encoder,
                                                const std::optional<SpeakerProjection>& projection);
  // The first `frames` rows of a [1, T, dim] output of any layout and
  // floating or integer type, as dense floats.
  static std::vector<float> copyConditioning(const platform::ml::MultiArray& output, std::int64_t frames,
                                             std::int64_t dim);

  // Refuses a value count that is not 1 to 125 rows of 1024 before writing;
  // an earlier file stays as it was on any failure.
  static void saveVoice(std::span<const float> rows, const std::filesystem::path& path);
  static PocketTtsVoiceData loadVoice(const std::filesystem::path& path);
};

}  // namespace dezerezizi
