// The Kokoro symbol vocabulary read from "vocab.json": one Character (a
// grapheme cluster, kept in NFC) to its token id; and the encoding of a
// phoneme string into model input ids, one per known scalar between two
// boundary ids. An immutable value, shared freely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dezerezizi {

class KokoroAneVocab {
 public:
  using Map = std::unordered_map<std::string, std::int32_t>;

  KokoroAneVocab() = default;
  // Keys that are not one Character are left out; keys are put in NFC.
  explicit KokoroAneVocab(const Map& map);

  // Throws KokoroAneError.vocabMissing(path) when nothing is there, the
  // read or JSON error unchanged, and vocabParseFailed(path, "expected
  // top-level JSON object"). Keys of one Character with an integer value in
  // the 32-bit range become entries; the later of two equal keys wins.
  static KokoroAneVocab load(const std::filesystem::path& path);

  const Map& map() const noexcept { return map_; }
  // The id of one Character (compared in NFC).
  std::optional<std::int32_t> id(std::string_view character) const;
  // The id of one scalar taken as a Character.
  std::optional<std::int32_t> scalarId(char32_t scalar) const;

  // 0, the ids of the known scalars in order, 0. Throws
  // phonemeSequenceTooLong(n) for more than 510 scalars (unknown ones count).
  std::vector<std::int32_t> encode(std::string_view phonemes) const;

  // The symbols that are neither letters, numbers nor whitespace.
  std::vector<std::string> punctuation() const;

 private:
  Map map_;
  // Single-scalar keys, for the scalars NFC leaves alone.
  std::unordered_map<char32_t, std::int32_t> scalars_;
};

}  // namespace dezerezizi
