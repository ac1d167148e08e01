// The Japanese morphological dictionary reader: every layout check at its
// boundary, character information and feature strings, the downloader's
// asset check, and the double-array prefix search against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsLanguages/Japanese/JapaneseMorphDictionary.h"
#include "Dezerezizi/tests/support/MorphDictionaryWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
using Dictionary = JapaneseMorphDictionary;

void writeMorphFile(const fs::path& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // reader opens the file. Binary mode keeps line-feed bytes from being translated on platforms
  // that do so.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

template <class Step>
std::string morphCheckMessage(Step&& step) {
  // Only KokoroAneError is caught. A filesystem error passes through, which is why the tests for
  // absent files use EXPECT_THROW instead.
  try {
    step();
  } catch (const KokoroAneError& error) {
    // Kind and full description are checked here on the way, so a caller has only the inner
    // message to compare.
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::modelNotLoaded);
    EXPECT_EQ(error.localizedDescription(),
              "KokoroAne model '" + error.message() + "' not loaded. Call initialize() first.");
    return error.message();
  }
  // Reached when nothing was thrown; the text matches no expected message, so the caller's
  // comparison fails readably.
  return "no error";
}

// Both lexicons declare 2 by 2 contexts to agree with the matrix, which loading insists on. 猫 is
// also a prefix of 猫舌, so one text can match two keys. Tests change single fields of the returned
// copy.
MorphDictionary smallMorphDictionary() {
  MorphDictionary d;
  d.system.leftSize = d.system.rightSize = 2;
  d.system.words = {{"猫", 1, 1, 100, "名詞,ネコ,ねこ"}, {"猫舌", 1, 1, 200, "名詞,*,ネコジタ"}};
  d.unknown.leftSize = d.unknown.rightSize = 2;
  d.unknown.words = {{"DEFAULT", 1, 1, 1000, "名詞"}};
  d.chars.categories = {{"DEFAULT", true, true, 1}};
  d.matrix = {2, 2, {0, 1, 2, 3}};
  return d;
}

class JapaneseMorphDictionaryTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so tests do not share a folder.
  platform::PrivateTempFolder scratch_ = platform::PrivateTempFolder::create("dezerezizi-morph-");
  fs::path folder() const { return scratch_.path(); }
};

TEST_F(JapaneseMorphDictionaryTest, EachDamagedFileFailsWithItsCheck) {
  const MorphDictionary d = smallMorphDictionary();
  // The expected message for one extra byte is built from this size, so it keeps up with changes
  // to the small dictionary.
  const std::size_t systemSize = morphLexiconBytes(d.system).size();
  const struct {
    MorphDamage damage;
    std::string message;
  } cases[] = {
      {MorphDamage::truncatedLexicon, "Morph dictionary sys.dic is truncated"},
      {MorphDamage::wrongVersion, "Morph dictionary sys.dic has version 101, expected 102"},
      {MorphDamage::zeroCount, "Morph dictionary sys.dic has an empty section"},
      {MorphDamage::unalignedDoubleArray, "Morph dictionary sys.dic has an empty section"},
      {MorphDamage::oneByteOver, "Morph dictionary sys.dic is " + std::to_string(systemSize + 1) +
                                     " bytes, header implies " + std::to_string(systemSize)},
      {MorphDamage::truncatedCharDefinitions, "Morph char.bin is truncated"},
      {MorphDamage::noCategories, "Morph char.bin is 262144 bytes with 0 categories"},
      {MorphDamage::truncatedMatrix, "Morph matrix.bin is truncated"},
      {MorphDamage::shortMatrix, "Morph matrix.bin is 14 bytes for 2\u00D73 contexts"},
      {MorphDamage::unknownContextsDiffer, "Morph dictionary contexts 3\u00D74 do not match matrix.bin 2\u00D72"},
  };
  // A damage added to the enumeration without a row here stops the test at this point.
  ASSERT_EQ(std::size(cases), std::size(allMorphDamages));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Writes the whole dictionary with one damage and returns the name of the file that carries
    // it, which the asset check below needs.
    const std::string name = writeDamagedMorphDictionary(folder(), d, c.damage);
    EXPECT_EQ(morphCheckMessage([&] { Dictionary dictionary(folder()); }), c.message);
    // Differing contexts show only when lexicon and matrix are compared. The file is valid by
    // itself, so the asset check accepts it and only loading the folder fails.
    if (c.damage != MorphDamage::unknownContextsDiffer) {
      EXPECT_EQ(morphCheckMessage([&] { Dictionary::validateAsset(name, folder() / name); }), c.message);
    } else {
      EXPECT_NO_THROW(Dictionary::validateAsset(name, folder() / name));
    }
  }
  // An undamaged dictionary written to the same folder loads, so the failures above come from the
  // damage and not from the base data.
  writeMorphDictionary(folder(), d);
  EXPECT_NO_THROW(Dictionary dictionary(folder()));
}

TEST_F(JapaneseMorphDictionaryTest, TheSystemLexiconsContextsAreNamedWhenItDiffers) {
  MorphDictionary d = smallMorphDictionary();
  // Only the system lexicon changes; the unknown-word lexicon still agrees with the matrix, so the
  // 1×2 in the message must come from the system side.
  d.system.leftSize = 1;
  writeMorphDictionary(folder(), d);
  EXPECT_EQ(morphCheckMessage([&] { Dictionary dictionary(folder()); }),
            "Morph dictionary contexts 1\u00D72 do not match matrix.bin 2\u00D72");
}

TEST_F(JapaneseMorphDictionaryTest, HeaderSizesCannotWrapTheSizeCheck) {
  // 72 + D + T + F is 2^32 + 97: a 32-bit sum would match the 97 bytes.
  std::string bytes = morphLexiconBytes(smallMorphDictionary().system).substr(0, 72);
  // Writes a 32-bit value low byte first at a byte offset of the header.
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  // All three sizes are non-zero and the first is a multiple of eight, so the header gets past the
  // check for empty or unaligned sections and the size check is the one that answers. The full sum
  // is 72 + 4294967288 + 16 + 17 = 4294967393.
  put(24, 0xFFFFFFF8u);
  put(28, 16);
  put(32, 17);
  bytes.resize(97, '\0');
  EXPECT_EQ(morphCheckMessage([&] { Dictionary::validateLexicon(bytes, "unk.dic"); }),
            "Morph dictionary unk.dic is 97 bytes, header implies 4294967393");
}

TEST_F(JapaneseMorphDictionaryTest, CharacterInformationAndCategoryNames) {
  MorphDictionary d = smallMorphDictionary();
  // A name field holds 32 bytes, so what follows the 32 N is cut off. In the last name the
  // unfinished sequence E3 81 and the lone FF each turn into one U+FFFD.
  d.chars.categories = {{"DEFAULT", false, false, 0},
                        {"KANJI", true, false, 2},
                        {std::string(32, 'N') + "ignored", false, true, 15},
                        {"bad\xE3\x81-\xFF", false, false, 0}};
  // The first category listed is the default and all of them set mask bits: {1, 3} gives default 1
  // and mask 0b1010.
  d.chars.ranges = {{0x0000, 0x0000, {1, 3}}, {0x4E00, 0x9FFF, {2, 1}}, {0xFFFE, 0xFFFE, {3}}};
  writeMorphDictionary(folder(), d);
  const Dictionary dictionary(folder());
  EXPECT_EQ(dictionary.categoryNames(),
            (std::vector<std::string>{"DEFAULT", "KANJI", std::string(32, 'N'), "bad\uFFFD-\uFFFD"}));
  // The character table follows a four-byte count and one 32-byte name for each of the four
  // categories.
  EXPECT_EQ(dictionary.charMapOffset(), 4u + 32 * 4);
  // Length and flags come from the default category, here KANJI. The reader's structure has group
  // before invoke, the reverse of the category rows above.
  const Dictionary::CharInfo nul{0b1010, 1, 2, false, true};
  EXPECT_EQ(dictionary.charInfo(0), nul);
  EXPECT_EQ(dictionary.charInfo(U'猫'), (Dictionary::CharInfo{0b110, 2, 15, true, false}));
  EXPECT_EQ(dictionary.charInfo(0xFFFE), (Dictionary::CharInfo{0b1000, 3, 0, false, false}));
  // The table ends at U+FFFE. From U+FFFF up a character takes the entry of U+0000, up to the last
  // Unicode scalar.
  for (const char32_t beyond : {char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x2000B}, char32_t{0x10FFFF}}) {
    EXPECT_EQ(dictionary.charInfo(beyond), nul) << std::hex << static_cast<std::uint32_t>(beyond);
  }
}

TEST_F(JapaneseMorphDictionaryTest, FeatureStrings) {
  MorphDictionary d = smallMorphDictionary();
  d.system.words = {{"a", 0, 0, 0, "名詞,*,ネコ"}, {"b", 0, 0, 0, "一つ"},         {"c", 0, 0, 0, "x,,y,z"},
                    {"d", 0, 0, 0, "*,*,*"},       {"e", 0, 0, 0, "p,\xE3\x81,k"}, {"f", 0, 0, 0, ""}};
  writeMorphDictionary(folder(), d);
  const Dictionary dictionary(folder());
  const auto& lexicon = dictionary.system();
  using F = std::array<std::string, 3>;
  // at(0) throws when the key is not found, so a failed lookup cannot pass for an empty feature
  // string.
  const auto at = [&](std::string_view key) { return lexicon.exactEntries(key).at(0).featureOffset; };
  // The first three comma-separated fields are returned. A field of * and a missing field both
  // read as empty, and a fourth field is dropped, as in x,,y,z.
  EXPECT_EQ(lexicon.features(at("a")), (F{"名詞", "", "ネコ"}));
  EXPECT_EQ(lexicon.features(at("b")), (F{"一つ", "", ""}));
  EXPECT_EQ(lexicon.features(at("c")), (F{"x", "", "y"}));
  EXPECT_EQ(lexicon.features(at("d")), (F{"", "", ""}));
  EXPECT_EQ(lexicon.features(at("e")), (F{"p", "\uFFFD", "k"}));
  EXPECT_EQ(lexicon.features(at("f")), (F{"", "", ""}));
  // Inside a string: its tail; at or past the end of the area: nothing.
  EXPECT_EQ(lexicon.features(at("a") + 7), (F{"", "ネコ", ""}));
  const auto length = static_cast<std::int64_t>(lexicon.featuresLength());
  EXPECT_EQ(lexicon.features(length), (F{"", "", ""}));
  EXPECT_EQ(lexicon.features(length + 1000), (F{"", "", ""}));
  // A negative offset is handled like one past the end and yields three empty fields.
  EXPECT_EQ(lexicon.features(-1), (F{"", "", ""}));
}

TEST_F(JapaneseMorphDictionaryTest, LookupsKeepTokenOrderAndSkipTokensPastTheTable) {
  MorphDictionary d = smallMorphDictionary();
  d.system.words = {{"猫", 1, 0, -5, "a"}, {"猫", 0, 1, 7, "b"}, {"猫舌", 1, 1, 3, "c"}};
  // "x" claims three tokens from index 2: only index 2 exists.
  d.system.trie = MorphKeys{{"猫", 2}, {"猫舌", (2u << 8) | 1}, {"x", (2u << 8) | 3}, {"y", (9u << 8) | 1}};
  writeMorphDictionary(folder(), d);
  const Dictionary dictionary(folder());
  const auto& lexicon = dictionary.system();
  const std::string text = "猫舌x";
  const auto entries = lexicon.lookup(text, 0, text.size());
  ASSERT_EQ(entries.size(), 3u);
  // The entry opens with the match length in bytes, 3 for 猫, and closes with the feature offset.
  EXPECT_EQ(entries[0], (Dictionary::Entry{3, 1, 0, -5, 0}));
  EXPECT_EQ(entries[1].cost, 7);
  // The features a and b take two bytes each with their terminators, so c starts at offset 4.
  EXPECT_EQ(entries[2], (Dictionary::Entry{6, 1, 1, 3, 4}));
  EXPECT_EQ(lexicon.lookup(text, 6, text.size()).size(), 1u);
  EXPECT_TRUE(lexicon.lookup("y", 0, 1).empty());
  EXPECT_EQ(lexicon.exactEntries("猫舌").size(), 1u);
  // An exact lookup needs the whole text to be one key; the prefix 猫舌 is not enough.
  EXPECT_TRUE(lexicon.exactEntries("猫舌x").empty());
  EXPECT_TRUE(lexicon.commonPrefixSearch("zzz", 0, 3).empty());
  // The prefix search gives the raw packed values with match lengths, shortest first, before any
  // token is read.
  EXPECT_EQ(lexicon.commonPrefixSearch(text, 0, 6), (std::vector<Dictionary::PrefixMatch>{{2, 3}, {(2u << 8) | 1, 6}}));
  EXPECT_EQ(dictionary.connectionCost(1, 1), 3);
  // The first context runs fastest in the matrix: (0, 1) is at index 0 + 2 × 1, which holds 2.
  // Contexts outside the matrix cost 0, as the next two checks show.
  EXPECT_EQ(dictionary.connectionCost(0, 1), 2);
  EXPECT_EQ(dictionary.connectionCost(2, 0), 0);
  EXPECT_EQ(dictionary.connectionCost(0, 2), 0);
}

TEST_F(JapaneseMorphDictionaryTest, TheAssetCheckGoesByFileName) {
  writeMorphDictionary(folder(), smallMorphDictionary());
  for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
    EXPECT_NO_THROW(Dictionary::validateAsset(name, folder() / name)) << name;
  }
  // The name decides the check, not the content.
  EXPECT_EQ(morphCheckMessage([&] { Dictionary::validateAsset("matrix.bin", folder() / "char.bin"); }),
            "Morph matrix.bin is 262176 bytes for 1\u00D70 contexts");
  writeMorphFile(folder() / "ja_words.txt", "");
  EXPECT_EQ(morphCheckMessage([&] { Dictionary::validateAsset("ja_words.txt", folder() / "ja_words.txt"); }),
            "Japanese G2P asset ja_words.txt is empty");
  // The word list only has to be non-empty; a byte that is not valid UTF-8 is accepted.
  writeMorphFile(folder() / "ja_words.txt", "\xFF");
  EXPECT_NO_THROW(Dictionary::validateAsset("ja_words.txt", folder() / "ja_words.txt"));
  // An absent file surfaces as a filesystem error and not as a failed layout check, and the same
  // holds below when a whole folder is loaded.
  EXPECT_THROW(Dictionary::validateAsset("sys.dic", folder() / "missing.dic"), std::filesystem::filesystem_error);
  fs::remove(folder() / "unk.dic");
  EXPECT_THROW(Dictionary dictionary(folder()), std::filesystem::filesystem_error);
}

// Keys of 1 to 8 bytes over a few lead and continuation bytes, so that
// prefixes are shared and multi-byte UTF-8 appears.
std::string randomMorphKey(std::mt19937& random, const std::vector<std::string>& pieces) {
  std::string key;
  const std::size_t target = std::uniform_int_distribution<std::size_t>(1, 8)(random);
  while (key.size() < target) key += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
  // The cut may fall inside a character: two 猫 make six bytes, and a target of four leaves one
  // whole character and a stray lead byte. The search works on bytes, so such keys are legitimate.
  return key.substr(0, target);
}

TEST_F(JapaneseMorphDictionaryTest, PrefixSearchMatchesBruteForce) {
  // The bytes 01 and FF lie near the two ends of the byte range, and E3 81 is an unfinished
  // sequence that also begins ね.
  const std::vector<std::string> pieces = {"a", "b", "\x01", "\xFF", "猫", "ね", "é", "\xE3\x81"};
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::map<std::string, std::uint32_t> keys;
    const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 200)(random);
    // A repeated key is ignored by emplace, so the loop runs until the wanted number of distinct
    // keys is reached.
    while (keys.size() < count) {
      keys.emplace(randomMorphKey(random, pieces), std::uniform_int_distribution<std::uint32_t>(0, 0x7FFFFF)(random));
    }
    MorphDictionary d = smallMorphDictionary();
    d.system.trie = MorphKeys(keys.begin(), keys.end());
    // Only sys.dic is rewritten, since the lexicon below is opened directly and not through a
    // whole dictionary.
    writeMorphFile(folder() / "sys.dic", morphLexiconBytes(d.system));
    const Dictionary::Lexicon lexicon(folder() / "sys.dic");

    for (int trial = 0; trial < 4; ++trial) {
      std::string bytes;
      while (bytes.size() < 24) {
        // One piece in three is random and the others are existing keys, so matches are common
        // while misses still occur.
        bytes += std::uniform_int_distribution<int>(0, 2)(random) == 0
                     ? randomMorphKey(random, pieces)
                     : std::next(keys.begin(), std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(random))
                           ->first;
      }
      // The first trial searches the full text. Later ones stop at a random end, which may cut a
      // key short, and the search must not match beyond it.
      const std::size_t end =
          trial == 0 ? bytes.size() : std::uniform_int_distribution<std::size_t>(0, bytes.size())(random);
      // The start may pass the end; the inner loop then does not run, and the search has to return
      // nothing. Length 0 finds no key either, because keys have at least one byte.
      for (std::size_t start = 0; start <= bytes.size(); ++start) {
        std::vector<Dictionary::PrefixMatch> expected;
        for (std::size_t length = 0; start + length <= end; ++length) {
          const auto found = keys.find(bytes.substr(start, length));
          if (found != keys.end()) expected.push_back({found->second, length});
        }
        ASSERT_EQ(lexicon.commonPrefixSearch(bytes, start, end), expected) << "start " << start << " end " << end;
      }
    }
  }
}

// The committed seeds are what the writer makes; after a change to it,
// make_japanese_assets --fuzz-seeds fuzz/corpus brings them up to date.
TEST(JapaneseMorphDictionaryFuzzSeeds, CommittedCorpusIsTheWritersOutput) {
  const auto folder = fs::path(TIRLOW_SOURCE_DIR) / "fuzz" / "corpus" / "morph_dictionary";
  std::set<std::string> committed;
  for (const auto& entry : fs::directory_iterator(folder)) committed.insert(entry.path().filename().string());
  std::set<std::string> made;
  for (const auto& [name, bytes] : morphDictionaryFuzzSeeds()) {
    made.insert(name);
    // Comparing inside EXPECT_TRUE makes a failure print the seed's name and not its binary
    // content.
    EXPECT_TRUE(platform::files::readWholeFile(folder / name) == bytes) << name << " differs from the writer's seed";
  }
  // Comparing the name sets also catches a committed seed that the writer no longer makes.
  EXPECT_EQ(committed, made);
}

}  // namespace
}  // namespace dezerezizi::testing
