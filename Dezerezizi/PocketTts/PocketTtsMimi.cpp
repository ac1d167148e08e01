/*
 * Carries the Mimi decoder's streaming state from its starting values through one decode after
 * another. `makeInitialMimiState` builds the named tensors, and each `mimiDecodeStep` feeds them
 * in with one latent, then overwrites them with the model's outputs. Steps that share a state must
 * therefore run one at a time and in frame order.
 */
#include <cstring>
#include <string>
#include <system_error>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstants.h"
#include "Dezerezizi/PocketTts/PocketTtsPrediction.h"
#include "Dezerezizi/PocketTts/PocketTtsStateEngine.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// The names come from a downloaded model description: only one plain
// file-name component may be joined to the folder.
bool isPlainFileName(const std::string& name) {
  // Refusing the NUL matters because system calls that take C strings would stop at it and open a
  // different name.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

// Every requested name gets a tensor. Zeros stand in when the file is absent, not a regular file
// or of the wrong size, and none of these is reported. A shape of {1, 2, 3} has 6 values, so only
// a file of exactly 24 bytes is copied.
std::map<std::string, MultiArray> PocketTtsSynthesizer::makeInitialMimiState(
    const std::filesystem::path& languageRoot, const std::map<std::string, std::vector<std::int64_t>>& stateShapes) {
  std::map<std::string, MultiArray> tensors;
  const auto folder = languageRoot / "constants_bin" / "mimi_init_state";
  for (const auto& [name, shape] : stateShapes) {
    MultiArray tensor(shape, MultiArrayDataType::float32);  // zero-filled
    const auto count = tensor.count();
    if (count > 0 && isPlainFileName(name)) {
      const auto path = folder / (name + ".bin");
      std::error_code error;
      // The error_code overloads report a missing file or a failed query through `error` instead
      // of throwing.
      const bool regular = std::filesystem::is_regular_file(path, error);
      const auto size = regular ? std::filesystem::file_size(path, error) : 0;
      const auto bytes = static_cast<std::uintmax_t>(count) * sizeof(float);
      if (regular && !error && size == bytes) {
        const auto data = platform::files::readWholeFile(path);
        // Sized again after the read: the file may have changed meanwhile.
        if (data.size() == bytes) std::memcpy(tensor.dataPointer(), data.data(), data.size());
      }
    }
    tensors.insert_or_assign(name, std::move(tensor));
  }
  return tensors;
}

// Returns one frame of samples and advances `state`. A latent longer than latentDim is accepted
// and only its first latentDim values are used; a shorter one is refused before anything is
// copied.
std::vector<float> PocketTtsSynthesizer::mimiDecodeStep(
    std::span<const float> latent, MimiState& state, const platform::ml::Model& model, const std::string& audioOutput,
    const std::vector<std::pair<std::string, std::string>>& stateMapping) {
  constexpr int latentDim = PocketTtsConstants::latentDim;
  constexpr int frameSize = PocketTtsConstants::frameSize;
  if (latent.size() < latentDim)
    throw PocketTTSError::processingFailed("Mimi latent has " + std::to_string(latent.size()) + " values, expected " +
                                           std::to_string(latentDim));
  MultiArray latentInput({1, latentDim}, MultiArrayDataType::float32);
  std::memcpy(latentInput.data<float>(), latent.data(), latentDim * sizeof(float));
  Inputs inputs;
  inputs.emplace("latent", std::move(latentInput));
  // A tensor missing from the state is caught here, before the model runs.
  for (const auto& [input, output] : stateMapping) {
    const auto found = state.tensors.find(input);
    if (found == state.tensors.end())
      throw PocketTTSError::processingFailed("Mimi state missing tensor '" + input + "'");
    inputs.insert_or_assign(input, found->second);
  }
  const auto outputs = pocketTtsPredict(model, platform::ml::DictionaryFeatureProvider(std::move(inputs)));
  const auto audio = outputs.multiArray(audioOutput);
  if (!audio) throw PocketTTSError::processingFailed("Missing Mimi audio output");
  // Checked before the read below, which asks for frameSize values; a longer output passes.
  if (audio->count() < frameSize)
    throw PocketTTSError::processingFailed("Mimi audio output has " + std::to_string(audio->count()) +
                                           " values, expected " + std::to_string(frameSize));
  auto samples = PocketTtsStateEngine::readFloats(*audio, frameSize);
  // The state is first written here, so a failed prediction or an unusable audio output leaves it
  // at the previous frame. Each output is stored under its input's name, ready for the next call.
  for (const auto& [input, output] : stateMapping) {
    auto next = outputs.multiArray(output);
    if (!next) throw PocketTTSError::processingFailed("Missing Mimi state output: " + output + " (for " + input + ")");
    state.tensors.insert_or_assign(input, std::move(*next));
  }
  return samples;
}

}  // namespace dezerezizi
