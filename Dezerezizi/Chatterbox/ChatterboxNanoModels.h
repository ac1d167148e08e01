// Everything the Chatterbox Nano engine loads, for one output capacity: the
// repository "chatterbox-nano-coreml" (both capacities share its folder),
// the prefill, decode and the capacity's flow and vocoder on CPU and GPU,
// the byte-level BPE tokenizer, the two tables and the default voice. The
// rules are those of ChatterboxModels.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Dezerezizi/Chatterbox/ChatterboxModels.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoOutputCapacity.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoTokenizer.h"
#include "Dezerezizi/Chatterbox/ChatterboxTables.h"

namespace dezerezizi {

struct ChatterboxNanoModels {
  platform::ml::Model prefill;
  platform::ml::Model decode;
  platform::ml::Model flow;
  platform::ml::Model vocoder;
  ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
  std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxTables::Nano> tables;
  std::shared_ptr<const ChatterboxTables::Voice> voice;
  std::filesystem::path repoDir;

  // Tables, voice, then the three tokenizer files.
  static const std::vector<std::string>& auxFiles();

  static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory,
                                   ChatterboxNanoOutputCapacity capacity, ProgressHandler progressHandler = {},
                                   std::stop_token stop = {},
                                   const ChatterboxModelLoader& loader = defaultChatterboxModelLoader());

  struct AuxAssets {
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables::Nano> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
  };
  static AuxAssets loadAuxAssets(const std::filesystem::path& repoDir);
  static void downloadAuxAssets(const std::filesystem::path& repoDir, std::stop_token stop = {});
};

}  // namespace dezerezizi
