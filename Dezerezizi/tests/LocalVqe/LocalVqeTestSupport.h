// The generated LocalVQE models and the signals the enhancer tests feed
// them. A scripted model's stream gives mic - ref exactly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/LocalVqe/LocalVqeConfig.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/tests/VoiceModels.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi::testing {

// The four registry files, as a model folder and as a hub pack.
inline std::filesystem::path scriptedLocalVqe() { return voiceModels() / "localvqe" / "scripted"; }
inline std::filesystem::path brokenLocalVqe(const std::string& failure) {
  return voiceModels() / "localvqe" / "broken" / failure;
}
inline std::filesystem::path declaredOrderLocalVqe() { return voiceModels() / "localvqe" / "declared-order"; }

inline std::string localVqeFile(LocalVqeVariant variant, LocalVqeChunk chunk) {
  return ModelNames::LocalVQE::modelFileName(variant, chunk);
}

inline platform::ml::Model scriptedModel(LocalVqeChunk chunk, LocalVqeVariant variant = LocalVqeVariant::v13) {
  return platform::ml::Model::load(scriptedLocalVqe() / localVqeFile(variant, chunk));
}
// Every broken model is a 16 ms v1.3 file.
inline platform::ml::Model brokenModel(const std::string& failure) {
  return platform::ml::Model::load(brokenLocalVqe(failure) / localVqeFile(LocalVqeVariant::v13, LocalVqeChunk::realtime16ms));
}

// Seeded values on a 1/64 grid in [-2, 2): exact in float16 and in every
// difference.
inline std::vector<float> gridSignal(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> step(-128, 127);
  std::vector<float> out(count);
  for (auto& v : out) v = static_cast<float>(step(rng)) / 64.0f;
  return out;
}

inline std::vector<float> difference(const std::vector<float>& mic, const std::vector<float>& ref) {
  std::vector<float> out(mic.size());
  for (std::size_t i = 0; i < mic.size(); ++i) out[i] = mic[i] - ref[i];
  return out;
}

inline std::vector<float> slice(const std::vector<float>& values, std::size_t from, std::size_t count) {
  return std::vector<float>(values.begin() + static_cast<std::ptrdiff_t>(from),
                            values.begin() + static_cast<std::ptrdiff_t>(from + count));
}

}  // namespace dezerezizi::testing
