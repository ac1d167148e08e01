// The generated SenseVoice and Paraformer packs and the tone scripts they
// hear on the 60 ms feature grid (960 samples a frame).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Dezerezizi/tests/AsrTestSupport.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi::testing {

inline constexpr int gridSamples = 960;

inline std::filesystem::path senseVoicePack(const std::string& name) {
  return std::filesystem::path(DEZEREZIZI_SENSEVOICE_MODELS_DIR) / name;
}
inline std::filesystem::path paraformerPack(const std::string& name) {
  return std::filesystem::path(DEZEREZIZI_PARAFORMER_MODELS_DIR) / name;
}

// Symbols (1 ... 24) at grid frames 2, 4, 6 ..., then `quietFrames`.
inline std::vector<float> gridTones(const std::vector<int>& symbols, int quietFrames = 4) {
  std::vector<ToneRow> rows;
  for (std::size_t i = 0; i < symbols.size(); ++i) rows.push_back({static_cast<std::int64_t>(2 + 2 * i), symbols[i]});
  return toneScript(static_cast<std::int64_t>(2 + 2 * symbols.size() + quietFrames), rows, 0.2f, gridSamples);
}

// A dense [1, rows, width] array of the values, as Float32 or Float16.
inline platform::ml::MultiArray logitsArray(const std::vector<std::vector<float>>& rows, bool half = false) {
  const auto width = static_cast<std::int64_t>(rows.empty() ? 0 : rows[0].size());
  platform::ml::MultiArray array(
      {1, static_cast<std::int64_t>(rows.size()), width},
      half ? platform::ml::MultiArrayDataType::float16 : platform::ml::MultiArrayDataType::float32);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t v = 0; v < rows[r].size(); ++v) {
      const std::size_t i = r * static_cast<std::size_t>(width) + v;
      if (half) {
        array.data<std::uint16_t>()[i] = platform::onnxrt::floatToHalf(rows[r][v]);
      } else {
        array.data<float>()[i] = rows[r][v];
      }
    }
  }
  return array;
}

}  // namespace dezerezizi::testing

#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi::testing {

// The samples as a 32 kHz stereo float WAV (each sample twice, both
// channels alike), which the recognisers convert back to 16 kHz mono.
inline std::filesystem::path wavOf(const std::vector<float>& samples, const platform::PrivateTempFolder& folder) {
  const auto path = folder.path() / "utterance.wav";
  WavFile file;
  file.sampleRate = 32000;
  file.channels = 2;
  file.bits = 32;
  file.isFloat = true;
  writeWav(path, file, static_cast<std::int64_t>(samples.size()) * 2,
           [&](int, std::int64_t frame) { return samples[static_cast<std::size_t>(frame / 2)]; });
  return path;
}

}  // namespace dezerezizi::testing
