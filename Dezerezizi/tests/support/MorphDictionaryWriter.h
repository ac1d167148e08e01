// The four compiled files of a Japanese morphological dictionary ("sys.dic",
// "unk.dic", "char.bin", "matrix.bin") written for tests, the fuzz seeds and
// the scripted asset set: a double array built from the keys, token records
// and feature strings, named categories with per-code-point information, a
// connection matrix, and each damaged form the reader refuses.
//
//   MorphDictionary dictionary = scriptedJapaneseDictionary();
//   dictionary.system.words.push_back({"猫", 1, 1, 100, "名詞,ネコ,ネコ"});
//   writeMorphDictionary(folder, dictionary);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dezerezizi::testing {

struct MorphWord {
  std::string surface;
  std::uint16_t leftID = 0;
  std::uint16_t rightID = 0;
  std::int16_t cost = 0;
  std::string feature;  // written NUL-terminated
};

using MorphKeys = std::vector<std::pair<std::string, std::uint32_t>>;  // key, stored value

struct MorphLexicon {
  // Words of one surface share a key; their tokens stay in the given order.
  std::vector<MorphWord> words;
  std::uint32_t leftSize = 1;
  std::uint32_t rightSize = 1;
  // When set, the double array holds these keys and values instead of the
  // words' surfaces (the token table still holds the words).
  std::optional<MorphKeys> trie;
};

struct MorphCategory {
  std::string name;  // its first 32 bytes fill the slot; shorter names are NUL-padded
  bool invoke = false;
  bool group = false;
  std::uint8_t length = 0;
};

struct MorphCharRange {
  char32_t first = 0;
  char32_t last = 0;
  std::vector<std::uint32_t> categories;  // the first is the default category
  // When set, the category mask instead of the categories' bits.
  std::optional<std::uint32_t> mask;
};

struct MorphCharDefinitions {
  std::vector<MorphCategory> categories;
  // Later ranges win; code points in no range belong to category 0 only.
  std::vector<MorphCharRange> ranges;
};

struct MorphMatrix {
  std::uint16_t leftSize = 1;
  std::uint16_t rightSize = 1;
  std::vector<std::int16_t> costs;  // index r + L × l; missing costs are 0
};

struct MorphDictionary {
  MorphLexicon system;
  MorphLexicon unknown;
  MorphCharDefinitions chars;
  MorphMatrix matrix;
};

// The double-array units of the keys (sorted and unique in the result),
// with every key's value stored at its terminal unit.
std::string morphDoubleArray(MorphKeys keys);
std::string morphLexiconBytes(const MorphLexicon& lexicon);
std::uint32_t morphCharInfoWord(const MorphCharDefinitions& chars, char32_t codePoint);
std::string morphCharBytes(const MorphCharDefinitions& chars);
std::string morphMatrixBytes(const MorphMatrix& matrix);
void writeMorphDictionary(const std::filesystem::path& folder, const MorphDictionary& dictionary);

// One damaged form per check of the reader, in the order of its checks.
enum class MorphDamage {
  truncatedLexicon,          // sys.dic of 71 bytes
  wrongVersion,              // sys.dic of 72 bytes with version 101
  zeroCount,                 // sys.dic declaring 0 entries
  unalignedDoubleArray,      // sys.dic whose double array is 12 bytes
  oneByteOver,               // sys.dic one byte longer than its header implies
  truncatedCharDefinitions,  // char.bin of 3 bytes
  noCategories,              // char.bin of 262144 bytes declaring 0 categories
  truncatedMatrix,           // matrix.bin of 3 bytes
  shortMatrix,               // matrix.bin declaring 2×3 in 14 bytes
  unknownContextsDiffer,     // unk.dic with other context counts than matrix.bin
};
inline constexpr MorphDamage allMorphDamages[] = {MorphDamage::truncatedLexicon, MorphDamage::wrongVersion,
                                                  MorphDamage::zeroCount,        MorphDamage::unalignedDoubleArray,
                                                  MorphDamage::oneByteOver,      MorphDamage::truncatedCharDefinitions,
                                                  MorphDamage::noCategories,     MorphDamage::truncatedMatrix,
                                                  MorphDamage::shortMatrix,      MorphDamage::unknownContextsDiffer};

// Writes the dictionary with one file damaged; returns that file's name.
std::string writeDamagedMorphDictionary(const std::filesystem::path& folder, const MorphDictionary& dictionary,
                                        MorphDamage damage);

// The seeds of the fuzz target "morph_dictionary": four little-endian u32
// lengths, the four files in the order sys.dic, unk.dic, char.bin,
// matrix.bin, then a text to tokenize. The committed corpus under
// fuzz/corpus/morph_dictionary/ is these bytes (file name, bytes).
std::string morphFuzzInput(const std::string& system, const std::string& unknown, const std::string& chars,
                           const std::string& matrix, const std::string& text);
std::vector<std::pair<std::string, std::string>> morphDictionaryFuzzSeeds();
void writeMorphDictionaryFuzzSeeds(const std::filesystem::path& corpusRoot);

// The scripted asset set: categories 3 (symbols), 6 (hiragana) and 7
// (katakana) in their roles, kanji entries with pronunciation and kana
// fields, and the word list "ja_words.txt".
MorphDictionary scriptedJapaneseDictionary();
std::string scriptedJapaneseWords();
// Thirty everyday sentences of kana, kanji, punctuation and a few digits,
// for the tests and the benchmark on the Debian dictionary.
const std::vector<std::string>& japaneseSampleSentences();
void writeScriptedJapaneseAssets(const std::filesystem::path& folder);

}  // namespace dezerezizi::testing
