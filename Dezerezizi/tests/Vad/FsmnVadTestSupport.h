// The generated FSMN and CAM++ model pairs and the sox tones the detector
// and embedder tests feed them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Dezerezizi/Vad/FsmnVadManager.h"
#include "Dezerezizi/tests/Vad/VadTestSupport.h"
#include "Dezerezizi/tests/VoiceModels.h"

namespace dezerezizi {

inline void PrintTo(const FsmnVadSegment& segment, std::ostream* out) {
  *out << "(" << segment.startMs << ", " << segment.endMs << ")";
}

}  // namespace dezerezizi

namespace dezerezizi::testing {

// Scripted FSMN pair: feature 0 of a frame is ln(1 + energy) of its 160
// samples times 32768; the scorer marks (0.05) every frame above 10 and
// gives 0.9 elsewhere.
inline std::filesystem::path scriptedFsmn() { return voiceModels() / "fsmn" / "scripted"; }
inline std::filesystem::path brokenFsmn(const std::string& failure) {
  return voiceModels() / "fsmn" / "broken" / failure;
}
inline std::filesystem::path fsmnPackages() { return voiceModels() / "fsmn" / "packages"; }

// Scripted CAM++ pair: a tone embeds as the direction of its 100 Hz band.
inline std::filesystem::path scriptedCampPlus() { return voiceModels() / "campplus" / "scripted"; }
inline std::filesystem::path brokenCampPlus(const std::string& failure) {
  return voiceModels() / "campplus" / "broken" / failure;
}

// `seconds` of sine at `hertz` and `dbfs` peak, after `before` seconds of
// silence and followed by `after`, through sox as 16 kHz floats.
inline std::vector<float> toneBurst(double hertz, double seconds, double before, double after, double dbfs = -6) {
  return soxSamples("-r 16000 -n", "synth " + std::to_string(seconds) + " sine " + std::to_string(hertz) + " gain " +
                                       std::to_string(dbfs) + " pad " + std::to_string(before) + " " +
                                       std::to_string(after));
}

}  // namespace dezerezizi::testing
