#include "Dezerezizi/tests/support/MorphDictionaryWriter.h"
#include "Dezerezizi/tests/support/WriteBytes.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace dezerezizi::testing {

namespace fs = std::filesystem;

namespace {

void putU32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}
void putU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void setU32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// The usual double-array construction: depth-first over the sorted keys,
// each node's children (label 0 for a key ending here, byte + 1 otherwise)
// placed at the first free base.
class DoubleArrayBuilder {
 public:
  explicit DoubleArrayBuilder(const MorphKeys& keys) : keys_(keys) {
    grow(1);
    used_[0] = true;
  }

  std::string build() {
    if (!keys_.empty()) place(0, 0, keys_.size(), 0);
    std::string out;
    for (std::size_t k = 0; k < base_.size(); ++k) {
      putU32(out, static_cast<std::uint32_t>(base_[k]));
      putU32(out, check_[k]);
    }
    return out;
  }

 private:
  void grow(std::size_t size) {
    if (size <= base_.size()) return;
    base_.resize(size, 0);
    check_.resize(size, 0);
    used_.resize(size, false);
  }

  static int labelOf(const std::string& key, std::size_t depth) {
    return depth == key.size() ? 0 : static_cast<unsigned char>(key[depth]) + 1;
  }

  void place(std::size_t unit, std::size_t lo, std::size_t hi, std::size_t depth) {
    std::vector<std::pair<int, std::pair<std::size_t, std::size_t>>> children;  // label, key range
    for (std::size_t k = lo; k < hi;) {
      const int label = labelOf(keys_[k].first, depth);
      std::size_t end = k + 1;
      while (end < hi && labelOf(keys_[end].first, depth) == label) ++end;
      children.push_back({label, {k, end}});
      k = end;
    }
    std::size_t b = std::max<std::size_t>(
        1, firstFree_ > static_cast<std::size_t>(children[0].first) ? firstFree_ - children[0].first : 1);
    for (;; ++b) {
      if (usedBases_.contains(b)) continue;
      grow(b + 257);
      bool fits = true;
      for (const auto& child : children) {
        if (used_[b + child.first]) {
          fits = false;
          break;
        }
      }
      if (fits) break;
    }
    usedBases_.insert(b);
    base_[unit] = static_cast<std::int32_t>(b);
    for (const auto& child : children) {
      used_[b + child.first] = true;
      check_[b + child.first] = static_cast<std::uint32_t>(b);
    }
    while (firstFree_ < used_.size() && used_[firstFree_]) ++firstFree_;
    for (const auto& [label, range] : children) {
      if (label == 0) {
        base_[b] = -static_cast<std::int32_t>(keys_[range.first].second) - 1;
      } else {
        place(b + label, range.first, range.second, depth + 1);
      }
    }
  }

  const MorphKeys& keys_;
  std::vector<std::int32_t> base_;
  std::vector<std::uint32_t> check_;
  std::vector<bool> used_;
  std::set<std::size_t> usedBases_;
  std::size_t firstFree_ = 1;
};

std::string lexiconHeader(std::uint32_t entries, std::uint32_t left, std::uint32_t right, std::uint32_t d,
                          std::uint32_t t, std::uint32_t f) {
  std::string out;
  putU32(out, 0xE1172181);  // magic, not read
  putU32(out, 102);
  putU32(out, 0);  // dictionary type
  putU32(out, entries);
  putU32(out, left);
  putU32(out, right);
  putU32(out, d);
  putU32(out, t);
  putU32(out, f);
  putU32(out, 0);
  std::string charset = "UTF-8";
  charset.resize(32, '\0');
  return out + charset;
}

}  // namespace

std::string morphDoubleArray(MorphKeys keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             keys.end());
  return DoubleArrayBuilder(keys).build();
}

std::string morphLexiconBytes(const MorphLexicon& lexicon) {
  // Tokens grouped by surface in key order; each key's value packs its range.
  std::map<std::string, std::vector<const MorphWord*>> bySurface;
  for (const auto& word : lexicon.words) bySurface[word.surface].push_back(&word);
  std::string tokens;
  std::string features;
  MorphKeys keys;
  std::uint32_t index = 0;
  std::map<std::string, std::uint32_t> featureOffsets;
  for (const auto& [surface, words] : bySurface) {
    if (words.size() > 255) throw std::invalid_argument("more than 255 tokens for one key");
    keys.emplace_back(surface, (index << 8) | static_cast<std::uint32_t>(words.size()));
    for (const MorphWord* word : words) {
      auto [found, added] = featureOffsets.emplace(word->feature, static_cast<std::uint32_t>(features.size()));
      if (added) {
        features += word->feature;
        features.push_back('\0');
      }
      putU16(tokens, word->leftID);
      putU16(tokens, word->rightID);
      putU16(tokens, 0);
      putU16(tokens, static_cast<std::uint16_t>(word->cost));
      putU32(tokens, found->second);
      putU32(tokens, 0);
      ++index;
    }
  }
  const std::string darts = morphDoubleArray(lexicon.trie ? *lexicon.trie : keys);
  if (features.empty()) features.push_back('\0');
  return lexiconHeader(std::max<std::uint32_t>(index, 1), lexicon.leftSize, lexicon.rightSize,
                       static_cast<std::uint32_t>(darts.size()), static_cast<std::uint32_t>(tokens.size()),
                       static_cast<std::uint32_t>(features.size())) +
         darts + tokens + features;
}

std::uint32_t morphCharInfoWord(const MorphCharDefinitions& chars, char32_t codePoint) {
  std::vector<std::uint32_t> categories{0};
  std::optional<std::uint32_t> maskOverride;
  for (const auto& range : chars.ranges) {
    if (codePoint >= range.first && codePoint <= range.last) {
      categories = range.categories;
      maskOverride = range.mask;
    }
  }
  std::uint32_t mask = 0;
  for (const std::uint32_t category : categories) mask |= category < 32 ? std::uint32_t{1} << category : 0;
  if (maskOverride) mask = *maskOverride;
  const std::uint32_t defaultType = categories.empty() ? 0 : categories[0];
  const MorphCategory none;
  const MorphCategory& category = defaultType < chars.categories.size() ? chars.categories[defaultType] : none;
  return (mask & 0x3FFFF) | (defaultType << 18) | (std::uint32_t{category.length} << 26) |
         (std::uint32_t{category.group} << 30) | (std::uint32_t{category.invoke} << 31);
}

std::string morphCharBytes(const MorphCharDefinitions& chars) {
  std::string out;
  putU32(out, static_cast<std::uint32_t>(chars.categories.size()));
  for (const auto& category : chars.categories) {
    std::string slot = category.name.substr(0, 32);
    slot.resize(32, '\0');
    out += slot;
  }
  for (char32_t c = 0; c < 0xFFFF; ++c) putU32(out, morphCharInfoWord(chars, c));
  return out;
}

std::string morphMatrixBytes(const MorphMatrix& matrix) {
  std::string out;
  putU16(out, matrix.leftSize);
  putU16(out, matrix.rightSize);
  const std::size_t count = std::size_t{matrix.leftSize} * matrix.rightSize;
  for (std::size_t k = 0; k < count; ++k) {
    putU16(out, static_cast<std::uint16_t>(k < matrix.costs.size() ? matrix.costs[k] : 0));
  }
  return out;
}

void writeMorphDictionary(const fs::path& folder, const MorphDictionary& dictionary) {
  writeBytes(folder / "sys.dic", morphLexiconBytes(dictionary.system));
  writeBytes(folder / "unk.dic", morphLexiconBytes(dictionary.unknown));
  writeBytes(folder / "char.bin", morphCharBytes(dictionary.chars));
  writeBytes(folder / "matrix.bin", morphMatrixBytes(dictionary.matrix));
}

std::string writeDamagedMorphDictionary(const fs::path& folder, const MorphDictionary& dictionary, MorphDamage damage) {
  writeMorphDictionary(folder, dictionary);
  std::string system = morphLexiconBytes(dictionary.system);
  switch (damage) {
    case MorphDamage::truncatedLexicon:
      writeBytes(folder / "sys.dic", system.substr(0, 71));
      return "sys.dic";
    case MorphDamage::wrongVersion: {
      std::string header = system.substr(0, 72);
      setU32(header, 4, 101);
      writeBytes(folder / "sys.dic", header);
      return "sys.dic";
    }
    case MorphDamage::zeroCount:
      setU32(system, 12, 0);
      writeBytes(folder / "sys.dic", system);
      return "sys.dic";
    case MorphDamage::unalignedDoubleArray:
      setU32(system, 24, 12);
      writeBytes(folder / "sys.dic", system);
      return "sys.dic";
    case MorphDamage::oneByteOver:
      writeBytes(folder / "sys.dic", system + '\0');
      return "sys.dic";
    case MorphDamage::truncatedCharDefinitions:
      writeBytes(folder / "char.bin", morphCharBytes(dictionary.chars).substr(0, 3));
      return "char.bin";
    case MorphDamage::noCategories: {
      std::string bytes(262144, '\0');
      writeBytes(folder / "char.bin", bytes);
      return "char.bin";
    }
    case MorphDamage::truncatedMatrix:
      writeBytes(folder / "matrix.bin", morphMatrixBytes(dictionary.matrix).substr(0, 3));
      return "matrix.bin";
    case MorphDamage::shortMatrix: {
      std::string bytes;
      putU16(bytes, 2);
      putU16(bytes, 3);
      bytes.resize(14, '\0');
      writeBytes(folder / "matrix.bin", bytes);
      return "matrix.bin";
    }
    case MorphDamage::unknownContextsDiffer: {
      MorphLexicon unknown = dictionary.unknown;
      unknown.leftSize += 1;
      unknown.rightSize += 2;
      writeBytes(folder / "unk.dic", morphLexiconBytes(unknown));
      return "unk.dic";
    }
  }
  return {};
}

std::string morphFuzzInput(const std::string& system, const std::string& unknown, const std::string& chars,
                           const std::string& matrix, const std::string& text) {
  std::string out;
  for (const std::string* file : {&system, &unknown, &chars, &matrix})
    putU32(out, static_cast<std::uint32_t>(file->size()));
  return out + system + unknown + chars + matrix + text;
}

std::vector<std::pair<std::string, std::string>> morphDictionaryFuzzSeeds() {
  std::vector<std::pair<std::string, std::string>> seeds;
  const auto add = [&](std::string name, const MorphDictionary& d, std::string text) {
    seeds.emplace_back(std::move(name), morphFuzzInput(morphLexiconBytes(d.system), morphLexiconBytes(d.unknown),
                                                       morphCharBytes(d.chars), morphMatrixBytes(d.matrix), text));
  };
  const MorphDictionary scripted = scriptedJapaneseDictionary();
  add("scripted", scripted, "今日は「猫」と東京駅へ。ＡＢＣ 123ｶﾞ");
  MorphDictionary tiny;
  tiny.system.words = {{"a", 0, 0, 1, "x,y,z"}, {"ab", 0, 0, -3, "*"}};
  tiny.unknown.words = {{"DEFAULT", 0, 0, 5, ""}};
  tiny.chars.categories = {{"DEFAULT", true, true, 3}};
  add("tiny", tiny, "abcab\xFF");
  // Each damaged form, as the reader meets it: files after the damaged one
  // are left empty unless a later check needs them.
  const std::string system = morphLexiconBytes(tiny.system);
  const std::string unknown = morphLexiconBytes(tiny.unknown);
  const std::string chars = morphCharBytes(tiny.chars);
  const std::string matrix = morphMatrixBytes(tiny.matrix);
  std::string header = system.substr(0, 72);
  setU32(header, 4, 101);
  std::string zero = system;
  setU32(zero, 12, 0);
  std::string unaligned = system;
  setU32(unaligned, 24, 12);
  std::string shortMatrix;
  putU16(shortMatrix, 2);
  putU16(shortMatrix, 3);
  shortMatrix.resize(14, '\0');
  MorphLexicon wide = tiny.unknown;
  wide.leftSize = 2;
  seeds.emplace_back("broken-truncated-lexicon", morphFuzzInput(system.substr(0, 71), "", "", "", "a"));
  seeds.emplace_back("broken-version", morphFuzzInput(header, "", "", "", "a"));
  seeds.emplace_back("broken-zero-count", morphFuzzInput(zero, "", "", "", "a"));
  seeds.emplace_back("broken-unaligned-double-array", morphFuzzInput(unaligned, "", "", "", "a"));
  seeds.emplace_back("broken-one-byte-over", morphFuzzInput(system + '\0', "", "", "", "a"));
  seeds.emplace_back("broken-truncated-char-bin", morphFuzzInput(system, unknown, chars.substr(0, 3), "", "a"));
  seeds.emplace_back("broken-no-categories", morphFuzzInput(system, unknown, std::string(262144, '\0'), "", "a"));
  seeds.emplace_back("broken-truncated-matrix", morphFuzzInput(system, unknown, chars, matrix.substr(0, 3), "a"));
  seeds.emplace_back("broken-short-matrix", morphFuzzInput(system, unknown, chars, shortMatrix, "a"));
  seeds.emplace_back("broken-unknown-contexts", morphFuzzInput(system, morphLexiconBytes(wide), chars, matrix, "a"));
  return seeds;
}

void writeMorphDictionaryFuzzSeeds(const fs::path& corpusRoot) {
  for (const auto& [name, bytes] : morphDictionaryFuzzSeeds())
    writeBytes(corpusRoot / "morph_dictionary" / name, bytes);
}

}  // namespace dezerezizi::testing
