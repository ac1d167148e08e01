// The word-to-phoneme lexicon of the Kokoro engine's French and Spanish
// front ends, read from a JSON lexicon cache file ("fr_lexicon_cache.json",
// "es_lexicon_cache.json"). Values are finished phoneme strings; which map
// is asked first and how a word is cased for it is the caller's choice.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace dezerezizi {

struct KokoroAneLexicon {
  using WordMap = std::unordered_map<std::string, std::string>;

  // Keys stand as in the file, put in NFC so that canonically equivalent
  // spellings meet; letter case is kept.
  WordMap lower;
  WordMap caseSensitive;
  std::unordered_set<std::string> hAspireWords;

  // The file: an object with "lower" (word -> array of phoneme pieces),
  // optional "caseSensitive" of the same form and optional "hAspire" (array
  // of words); other members are ignored. Pieces are joined without
  // separator. Any failure throws KokoroAneError::inputProcessingFailed with
  // "Failed to load lexicon cache <file name>: <cause>".
  static KokoroAneLexicon load(const std::filesystem::path& file);

  // Three empty collections, shared.
  static const KokoroAneLexicon& empty();

  bool operator==(const KokoroAneLexicon&) const = default;
};

}  // namespace dezerezizi
