// The generated recogniser packs and tone-script audio for the recogniser's
// tests: a script of (encoder frame, symbol) rows becomes 16 kHz samples in
// which each listed frame holds its symbol's tone.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi::testing {

inline std::filesystem::path asrModels() { return DEZEREZIZI_ASR_MODELS_DIR; }
inline std::filesystem::path scriptedPack(const std::string& name) { return asrModels() / "scripted" / name; }
inline std::filesystem::path brokenPack(const std::string& name) { return asrModels() / "broken" / name; }

inline const std::vector<double>& symbolFrequencies() {
  static const std::vector<double> frequencies = [] {
    std::ifstream in(asrModels() / "tones.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto document = platform::json::parse(text.str());
    return platform::json::Decoder(document).required<std::vector<double>>("symbolFrequencies");
  }();
  return frequencies;
}

struct ToneRow {
  std::int64_t frame = 0;
  int symbol = 1;  // 1 ... 24
};

// `frames` encoder frames of `frameSamples` samples (80 ms by default);
// quiet except the listed ones.
inline std::vector<float> toneScript(std::int64_t frames, const std::vector<ToneRow>& rows, float amplitude = 0.2f,
                                     int frameSamples = 1280) {
  std::vector<float> samples(static_cast<std::size_t>(frames * frameSamples), 0.0f);
  const auto& frequencies = symbolFrequencies();
  constexpr int ramp = 64;
  for (const ToneRow& row : rows) {
    const double f = frequencies.at(static_cast<std::size_t>(row.symbol - 1));
    for (int n = 0; n < frameSamples; ++n) {
      double gain = 1;
      if (n < ramp) gain = 0.5 - 0.5 * std::cos(M_PI * n / ramp);
      if (n >= frameSamples - ramp) gain = 0.5 - 0.5 * std::cos(M_PI * (frameSamples - n) / ramp);
      const std::int64_t i = row.frame * frameSamples + n;
      samples[static_cast<std::size_t>(i)] =
          static_cast<float>(amplitude * gain * std::sin(2 * M_PI * f * static_cast<double>(i) / 16000.0));
    }
  }
  return samples;
}

}  // namespace dezerezizi::testing

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "Dezerezizi/tests/EspeakSpeech.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi::testing {

// Speech from espeak-ng as 16 kHz mono floats (sox converts).
inline std::vector<float> espeakSpeech(const std::string& text) {
  auto folder = platform::PrivateTempFolder::create("asr-speech-");
  const auto wav = folder.path() / "speech.wav";
  const auto raw = folder.path() / "speech.f32";
  return spokenFloats("espeak-ng -w '" + wav.string() + "' '" + text + "'", wav, raw);
}

}  // namespace dezerezizi::testing
