// A loaded PocketTtsSmall pack: its two descriptions, the constant tables
// of "constants_bin", its tokenizer and where its voices lie. Immutable
// after loading and copied freely; reading a voice or embedding tokens
// touches nothing shared.
//
//   auto constants = PocketTtsSmallConstants::load(pack);
//   auto voice = constants.loadCacheVoice("alba");
//   auto rows = constants.textEmbeddings(constants.tokenizer.encode("Hello."));
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallArch.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallStateInfo.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallVoice.h"
#include "Dezerezizi/TtsFrontEnd/UnigramTokenizer.h"

namespace dezerezizi {

struct PocketTtsSmallConstants {
  PocketTtsSmallArch arch;
  PocketTtsSmallStateInfo state;
  std::vector<float> bosEmbedding;    // ldim values
  std::vector<float> textEmbedTable;  // textVocab rows of dModel
  UnigramTokenizer tokenizer;
  std::vector<float> bosBeforeVoice;            // dModel values, or empty
  std::vector<float> speakerProjWeight;         // rows of dModel, or empty
  std::filesystem::path constantsBinDirectory;  // <pack>/constants_bin
  std::filesystem::path voicesDirectory;        // <pack>/voices

  // Rows of conditioning from a "voices" file.
  struct EmbeddingVoice {
    std::vector<float> embedding;
    std::int64_t rows = 0;  // float count / dModel
  };

  // Every check of the pack's descriptions and "constants_bin" files, in
  // order; the first failure is thrown (PocketTTSError, LoadError, the
  // tokenizer's ParseError, file and JSON errors).
  static PocketTtsSmallConstants load(const std::filesystem::path& packFolder);

  // The ".safetensors" names of both voice folders, once each, sorted.
  std::vector<std::string> availableVoices() const;
  // Whether "constants_bin" holds the voice's file (false for a name no
  // file can have).
  bool hasCacheVoice(std::string_view name) const;
  // From "constants_bin"; PocketTtsConstantsLoader::LoadError for a missing
  // or damaged file, PocketTTSError.processingFailed for a name whose stem
  // is empty or holds a NUL.
  PocketTtsSmallVoice loadCacheVoice(std::string_view name) const;
  // From "voices", with the same errors.
  EmbeddingVoice loadEmbeddingVoice(std::string_view name) const;
  // The table rows of the ids, each id clamped into the table.
  std::vector<float> textEmbeddings(std::span<const std::int64_t> ids) const;
};

}  // namespace dezerezizi
