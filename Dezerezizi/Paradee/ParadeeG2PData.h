// The contents of "paradee_g2p.json": the G2P model's input and output
// vocabularies, the spoken number words and the pronunciation lexicon of
// each language, indexed once at load for constant-time lookups. Lexicon
// and number-table keys are held in NFC, since the front end looks them up
// with NFC text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dezerezizi {

class ParadeeG2PData {
 public:
  using StringMap = std::unordered_map<std::string, std::string>;

  struct Lexicon {
    StringMap words;      // word (as written) -> phonemes
    StringMap inContext;  // word TAB left TAB right -> phonemes
    bool operator==(const Lexicon&) const = default;
  };

  // The special symbols every file must have, in the order they are checked.
  static constexpr std::string_view requiredSymbols[] = {"<en-us>", "<en-gb>", "<hi>", "<fr>", "<es>",
                                                         "<pad>",   "<s1>",    "<s2>", "<unk>"};

  // Throws ParadeeError::corruptedModel with the file's name: with the
  // reading or decoding error's text, or "symbol " + symbol + " missing".
  static ParadeeG2PData load(const std::filesystem::path& file);
  // The same over the file's bytes; `name` is what errors call the file.
  static ParadeeG2PData parse(std::string_view bytes, const std::string& name);

  // Input id of every one-scalar entry of the input vocabulary.
  std::unordered_map<char32_t, std::int32_t> inputs;
  // Input id of every other entry.
  std::unordered_map<std::string, std::int32_t> specials;
  // Output id -> phonemes; 0 is the blank.
  std::vector<std::string> outputs;
  // Language code -> number word key -> phonemes.
  std::unordered_map<std::string, StringMap> numbers;
  // Language code -> lexicon.
  std::unordered_map<std::string, Lexicon> lexicon;
  // "en-us" and "en-gb" only: the word lexicon keyed by lower-cased word.
  std::unordered_map<std::string, StringMap> englishLowercased;

  bool operator==(const ParadeeG2PData&) const = default;
};

}  // namespace dezerezizi
