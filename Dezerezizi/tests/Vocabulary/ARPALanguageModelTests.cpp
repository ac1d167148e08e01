// The ARPA bigram reader: scores in natural logs, field splitting, the
// sections read and read past, the end marker, lines cut by a read,
// undecodable lines, the lookups, and a file that cannot be opened; the
// flat word table under it, against a reference map.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Vocabulary/ARPALanguageModel.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/ArpaTestWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace dezerezizi;
namespace fs = std::filesystem;

namespace {

class ARPALanguageModelTest : public dezerezizi::testing::LogCapture {
 protected:
  fs::path write(const std::string& bytes, const std::string& name = "model.arpa") {
    const fs::path file = temp_.path() / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  ARPALanguageModel loadText(const std::string& bytes) { return ARPALanguageModel::load(write(bytes)); }
  bool logged(const std::string& message) const {
    for (const auto& line : loggedMessages()) {
      if (line == message) return true;
    }
    return false;
  }
  bool loggedStarting(const std::string& prefix) const {
    for (const auto& line : loggedMessages()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("dezerezizi-arpa-");
};

const std::string header = "\\data\\\nngram 1=3\nngram 2=1\n\n";

TEST(ARPANumbers, TheSharedReaderTakesWholeCLocaleNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<float> value;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"-1", -1.0f},   {"-0.5", -0.5f}, {"+2.25", 2.25f}, {"1e3", 1000.0f}, {"-1.5E-2", -0.015f}, {"0", 0.0f},
      {"-99", -99.0f}, {"inf", inf},    {"-inf", -inf},   {"1e50", inf},    {"-1e400", -inf},     {"1e-50", 0.0f},
      {" 1", {}},      {"1 ", {}},      {"\t-1", {}},     {"1,5", {}},      {"abc", {}},          {"", {}},
      {"-", {}},       {"+", {}},       {"+-1", {}},      {"--1", {}},      {"1.5x", {}},         {"0x10", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringUtils::parseFloat(c.text), c.value) << "'" << c.text << "'";
    float value = 7;
    EXPECT_EQ(StringUtils::parseFloat(c.text, value), c.value.has_value()) << "'" << c.text << "'";
    EXPECT_EQ(value, c.value.value_or(7)) << "'" << c.text << "'";
  }
  EXPECT_TRUE(std::isnan(*StringUtils::parseFloat("nan")));
}

// Hexadecimal reading is asked for by name; every form reads as strtof in
// the C locale reads it, to the bit, underflows to a zero of their sign
// and overflows to an infinity included.
TEST(ARPANumbers, HexadecimalFloatsReadAsTheCLibraryReadsThem) {
  const char* const texts[] = {
      "0x1p-2",     "-0x1.8p1",     "+0x10",        "0X1P+3",       "0x1p-149",     "0x1.8p-150",   "0x1p-150",
      "-0x1p-151",  "0x1p-2000",    "-0x1p-2000",   "0x0.000001p-140", "0x1.fffffffp-127", "0x1.000001p-149",
      "0x1p127",    "0x1p128",      "-0x1p2000",    "0x1.fffffep127", "0x1.ffffffp127", "0x0p0",       "-0x0p99999",
      "0x1p-99999999999999999999", "0x1p99999999999999999999",
      "0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFp-10",
  };
  for (const char* t : texts) {
    const float expected = std::strtof(t, nullptr);
    const auto parsed = StringUtils::parseFloat(t, true);
    ASSERT_TRUE(parsed.has_value()) << t;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*parsed), std::bit_cast<std::uint32_t>(expected)) << t;
  }
  for (const char* t : {"0x", "0xp1", "0x1p", "0x-1", "0x+1", "0x1q", " 0x1", "0x1 "}) {
    EXPECT_FALSE(StringUtils::parseFloat(t, true)) << t;
  }
  EXPECT_FALSE(StringUtils::parseFloat("0x1p-2"));
}

// Plain decimals take a shorter road; every one must come out as the C
// library's correctly rounded reading, to the bit, on both sides of the
// road's limits (2^24, ten decimals, twelve characters).
TEST(ARPANumbers, PlainDecimalsReadExactlyAsTheCLibraryReadsThem) {
  std::vector<std::string> texts;
  char text[32];
  for (unsigned i = 0; i < 80000; ++i) {
    std::snprintf(text, sizeof text, "-%u.%04u", i / 10000, i % 10000);
    texts.push_back(text);
  }
  for (const char* t : {"16777216",       "16777217",     "-16777215", "1677721.6", "1677721.7",  "0.0000000001",
                        "0.00000000001",  "1.0000000001", "-0",        "0",         "-0.0",       "00000000001.5",
                        "000000000001.5", "123456789012", "0.1",       "0.2",       "0.3",        "3.4028235",
                        "9999999.9",      "1.17549435",   "7",         "42.5",      "99999999999"}) {
    texts.push_back(t);
  }
  for (unsigned mantissa = 16777200; mantissa < 16777240; ++mantissa) {
    for (int point = 0; point <= 8; ++point) {
      std::string digits = std::to_string(mantissa);
      if (point > 0) digits.insert(digits.size() - static_cast<std::size_t>(point), ".");
      texts.push_back(digits);
    }
  }
  for (const std::string& t : texts) {
    float expected = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), expected);
    ASSERT_TRUE(error == std::errc() && end == t.data() + t.size()) << t;
    const auto parsed = StringUtils::parseFloat(t);
    ASSERT_TRUE(parsed.has_value()) << t;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*parsed), std::bit_cast<std::uint32_t>(expected)) << t;
    float value = 0;
    ASSERT_TRUE(StringUtils::parseFloat(t, value)) << t;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(value), std::bit_cast<std::uint32_t>(expected)) << t;
  }
  // Forms the short road leaves to the C library's reader.
  for (const char* t : {"1.", ".5", "-.5", "1.5e3", "+1.5", "1..5", "1.5.", "-", "--1", "1-", "12a"}) {
    float expected = 0;
    const auto [end, error] = std::from_chars(t, t + std::strlen(t), expected);
    const bool whole = error == std::errc() && end == t + std::strlen(t);
    const auto parsed = StringUtils::parseFloat(t);
    if (t[0] == '+') {
      EXPECT_EQ(parsed, 1.5f);
    } else {
      EXPECT_EQ(parsed.has_value(), whole) << t;
      if (whole && parsed) {
        EXPECT_EQ(*parsed, expected) << t;
      }
    }
  }
}

// Hashes that make a table's collisions the rule: one value for every
// word, and one bucket for every word with 256 tags among them.
struct OneHash {
  std::uint64_t operator()(std::string_view) const noexcept { return 42; }
};
struct OneBucketHash {
  std::uint64_t operator()(std::string_view word) const noexcept { return (WordViewHash{}(word)&0xFF) << 24; }
};

template <class Hash>
void expectSameAsReference(const FlatWordMap<int, Hash>& map, const std::map<std::string, int>& reference,
                           const std::vector<std::string>& absent) {
  ASSERT_EQ(map.size(), reference.size());
  for (const auto& [word, value] : reference) {
    const auto found = map.find(word);
    ASSERT_NE(found, map.end()) << word.substr(0, 20);
    EXPECT_EQ(found->first, word);
    EXPECT_EQ(found->second, value);
    EXPECT_EQ(map.at(word), value);
    EXPECT_EQ(map.count(word), 1u);
  }
  std::map<std::string, int> seen;
  for (const auto& [word, value] : map) EXPECT_TRUE(seen.emplace(std::string(word), value).second);
  EXPECT_TRUE(seen == reference);
  for (const std::string& word : absent) {
    if (reference.count(word)) continue;
    EXPECT_EQ(map.find(word), map.end()) << word;
    EXPECT_FALSE(map.contains(word));
    EXPECT_THROW((void)map.at(word), std::out_of_range);
  }
}

template <class Hash>
void checkTableAgainstReference() {
  // Words that share prefixes, an empty one, and one longer than a block.
  std::vector<std::string> pool = {"", "a", "ab", "abc", "abcd", "abcdefgh", "abcdefghi", std::string(70000, 'w')};
  dezerezizi::testing::ArpaTestWriter random(9);
  for (std::size_t i = 0; i < 1500; ++i) pool.push_back(random.word(i));
  std::vector<std::string> absent = {"b", "abcde", "abcdefg", "abcdefghij", std::string(70000, 'v'), "zz"};
  for (std::size_t i = 1500; i < 1600; ++i) absent.push_back(random.word(i));

  FlatWordMap<int, Hash> map;
  std::map<std::string, int> reference;
  expectSameAsReference(map, reference, absent);
  for (int step = 0; step < 6000; ++step) {
    // The key is passed from a string that changes afterwards: the map
    // keeps its own bytes.
    std::string key = pool[random.next() % pool.size()];
    const int value = step;
    switch (random.next() % 4) {
      case 0:
        map[key] = value;
        reference[key] = value;
        break;
      case 1:
        map.insert_or_assign(key, value);
        reference.insert_or_assign(key, value);
        break;
      case 2: {
        const bool made = map.try_emplace(key, value).second;
        EXPECT_EQ(made, reference.try_emplace(key, value).second);
        break;
      }
      default: EXPECT_EQ(map.count(key), reference.count(key)); break;
    }
    std::fill(key.begin(), key.end(), '#');
    if (step % 997 == 0) expectSameAsReference(map, reference, absent);
  }
  expectSameAsReference(map, reference, absent);

  // A copy owns its keys; a map moved from is empty and usable.
  auto copy = std::make_unique<FlatWordMap<int, Hash>>(map);
  const auto referenceCopy = reference;
  for (std::size_t i = 1600; i < 2600; ++i) map[random.word(i)] = -1;
  map.insert_or_assign("a", 12345);
  FlatWordMap<int, Hash> moved(std::move(map));
  map = FlatWordMap<int, Hash>();
  EXPECT_TRUE(map.empty());
  map["again"] = 1;
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("again"), 1);
  moved = FlatWordMap<int, Hash>();
  expectSameAsReference(*copy, referenceCopy, absent);
  FlatWordMap<int, Hash> assigned;
  assigned["x"] = 1;
  assigned = *copy;
  copy.reset();
  expectSameAsReference(assigned, referenceCopy, absent);
  EXPECT_TRUE((assigned == FlatWordMap<int, Hash>(assigned)));
  assigned.insert_or_assign("abc", -7);
  FlatWordMap<int, Hash> other(assigned);
  other.insert_or_assign("abc", -8);
  EXPECT_FALSE(assigned == other);
}

TEST(FlatWordMap, BehavesAsAReferenceMapWithTheRealHash) { checkTableAgainstReference<WordViewHash>(); }
TEST(FlatWordMap, BehavesAsAReferenceMapWhenEveryWordCollides) { checkTableAgainstReference<OneHash>(); }
TEST(FlatWordMap, BehavesAsAReferenceMapWhenEveryWordSharesABucket) { checkTableAgainstReference<OneBucketHash>(); }

// Tags that differ only in the bits that place a slot: a 32-bit slot,
// which keeps the tag's high half, then never tells two words apart.
struct LowBitsHash {
  std::uint64_t operator()(std::string_view word) const noexcept { return WordViewHash{}(word)&0xFFFF; }
};

// Past 49,152 words the index leaves its 32-bit slots for 64-bit ones:
// every word is found on both sides (in a copy of the narrow map).
template <class Hash>
void checkWideningAgainstReference() {
  dezerezizi::testing::ArpaTestWriter random(31);
  FlatWordMap<int, Hash> map;
  std::map<std::string, int> reference;
  std::vector<std::string> absent;
  for (std::size_t i = 0; i < 400; ++i) absent.push_back(random.word(100000 + i));
  for (int i = 0; i < 50000; ++i) {
    const std::string word = random.word(static_cast<std::size_t>(i));
    map.insert_or_assign(word, i);
    reference[word] = i;
    if (i == 30000) expectSameAsReference(FlatWordMap<int, Hash>(map), reference, absent);
  }
  expectSameAsReference(map, reference, absent);
  expectSameAsReference(FlatWordMap<int, Hash>(map), reference, absent);
}

// A loader hashes its words from padded buffers without looking at their
// lengths; a lookup hashes a caller's view without reading past it. Both
// give one value for every word, whatever bytes follow it, and every byte
// of a word counts.
TEST(FlatWordMap, TheHashOfAPaddedWordIsTheHashOfTheWord) {
  dezerezizi::testing::ArpaTestWriter random(41);
  for (std::size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    std::string padded(length + 16, '\0');
    for (int round = 0; round < 20; ++round) {
      for (char& c : padded) c = static_cast<char>(random.next());
      const std::string word = padded.substr(0, length);
      const std::uint64_t hash = WordViewHash{}(word);
      EXPECT_EQ(WordViewHash::ofPadded(padded.data(), length), hash);
      for (std::size_t at = 0; at < length; ++at) {
        std::string changed = padded;
        changed[at] = static_cast<char>(changed[at] ^ (1 << (round % 8)));
        EXPECT_NE(WordViewHash{}(std::string_view(changed.data(), length)), hash) << at;
        EXPECT_NE(WordViewHash::ofPadded(changed.data(), length), hash) << at;
      }
      // A zero byte more is another word.
      EXPECT_NE(WordViewHash{}(word + std::string(1, '\0')), hash);
    }
  }
}

TEST(FlatWordMap, TheIndexWidensPastItsNarrowSlotsWithEveryWord) {
  checkWideningAgainstReference<WordViewHash>();
  checkWideningAgainstReference<LowBitsHash>();
}

TEST(FlatWordMap, ReservedRoomHoldsTheWordsAndEqualityIgnoresOrder) {
  FlatWordMap<int> forward, backward;
  forward.reserve(3, 9);
  for (const char* word : {"one", "two", "six"}) forward[word] = static_cast<int>(std::strlen(word));
  for (const char* word : {"six", "two", "one"}) backward[word] = 3;
  EXPECT_TRUE(forward == backward);
  backward.insert_or_assign("two", 4);
  EXPECT_FALSE(forward == backward);
  backward.insert_or_assign("two", 3);
  backward["ten"] = 3;
  EXPECT_FALSE(forward == backward);
  forward.clear();
  EXPECT_TRUE(forward.empty());
  EXPECT_EQ(forward.find("one"), forward.end());
  forward["one"] = 1;
  EXPECT_EQ(forward.at("one"), 1);
}

// Maps laid in a shared arena, as the loader lays its bigram maps: each
// takes its room there (entries, index and key bytes, or keys the arena
// keeps); a map that outgrows that room, in words or in key bytes, moves
// to memory of its own with every word; a map moved away, and a copy,
// outlive the arena's other users.
TEST(FlatWordMap, MapsInAnArenaOutgrowItAndOutliveItsOtherUsers) {
  auto arena = std::make_shared<WordMapArena>();
  dezerezizi::testing::ArpaTestWriter random(21);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < 12000; ++i) words.push_back(random.word(i));

  FlatWordMap<int> small, large;
  std::map<std::string, int> smallReference, largeReference;
  const std::size_t smallKeys = words[0].size() + words[1].size() + words[2].size();
  arena->reserve(FlatWordMap<int>::arenaBytes(3, smallKeys) + FlatWordMap<int>::arenaBytes(11000, 11000 * 16));
  small.reserveIn(arena, 3, smallKeys);
  large.reserveIn(arena, 11000, 11000 * 16);
  for (std::size_t i = 0; i < 3; ++i) {
    small.insert_or_assign(words[i], static_cast<int>(i));
    smallReference[words[i]] = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < 11000; ++i) {
    const std::string& word = words[random.next() % words.size()];
    large.insert_or_assign(word, static_cast<int>(i));
    largeReference[word] = static_cast<int>(i);
  }
  expectSameAsReference(small, smallReference, {});
  // A word the arena keeps is stored as it is; a map without the arena
  // copies it.
  const std::string_view kept = arena->keep("kept");
  large.insert_or_assign_kept(kept, -1);
  largeReference["kept"] = -1;
  EXPECT_EQ(large.find("kept")->first.data(), kept.data());
  FlatWordMap<int> plain;
  plain.insert_or_assign_kept(kept, 1);
  EXPECT_NE(plain.find("kept")->first.data(), kept.data());
  // Past the reserved room: first a key longer than the key bytes left,
  // then many more words.
  small.insert_or_assign(std::string(100, 'k'), 100);
  smallReference[std::string(100, 'k')] = 100;
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::string& word = words[random.next() % words.size()];
    small.insert_or_assign(word, -static_cast<int>(i));
    smallReference[word] = -static_cast<int>(i);
  }
  const std::vector<std::string> absent = {"absent", "", words[0] + "x", std::string(99, 'k')};
  expectSameAsReference(small, smallReference, absent);
  expectSameAsReference(large, largeReference, absent);

  arena.reset();
  auto copy = std::make_unique<FlatWordMap<int>>(small);
  FlatWordMap<int> moved(std::move(large));
  small = FlatWordMap<int>();
  EXPECT_TRUE(large.empty());
  expectSameAsReference(*copy, smallReference, absent);
  expectSameAsReference(moved, largeReference, absent);
  moved.insert_or_assign("late", 7);
  largeReference["late"] = 7;
  expectSameAsReference(moved, largeReference, absent);
  // A map that already has room only reserves.
  copy->reserveIn(std::make_shared<WordMapArena>(), 50000, 1000);
  expectSameAsReference(*copy, smallReference, absent);
}

TEST_F(ARPALanguageModelTest, UnigramScoresAreNaturalLogsAndAMissingOrBadBackoffIsZero) {
  const auto model = loadText(header + "\\1-grams:\n-1\tone\t-0.5\n-2\ttwo\n-0.25\tthree\tnope\n\\end\\\n");
  ASSERT_EQ(model.unigrams.size(), 3u);
  EXPECT_NEAR(model.unigrams.at("one").logProb, -2.302585f, 1e-6);
  EXPECT_NEAR(model.unigrams.at("one").backoff, -1.151293f, 1e-6);
  EXPECT_NEAR(model.unigrams.at("two").logProb, -4.605170f, 1e-5);
  EXPECT_EQ(model.unigrams.at("two").backoff, 0.0f);
  EXPECT_NEAR(model.unigrams.at("three").logProb, -0.575646f, 1e-6);
  EXPECT_EQ(model.unigrams.at("three").backoff, 0.0f);
}

TEST_F(ARPALanguageModelTest, ALineWithoutANumberIsSkippedWithAWarningAndTheLoadGoesOn) {
  const auto model = loadText(header + "\\1-grams:\n-1\ta\nhello\tb\t-1\n-1.5 \tc\n\\2-grams:\nx a c\n-0.5 a c\n");
  EXPECT_TRUE(logged("Skipping malformed ARPA line: hello\tb\t-1"));
  EXPECT_TRUE(logged("Skipping malformed ARPA line: x a c"));
  EXPECT_EQ(model.unigrams.count("b"), 0u);
  EXPECT_EQ(model.unigrams.count("a"), 1u);
  EXPECT_EQ(model.unigrams.count("c"), 1u);
  EXPECT_EQ(model.bigrams.at("a").size(), 1u);
  EXPECT_NEAR(model.bigrams.at("a").at("c").logProb, -0.5f * ARPALanguageModel::ln10, 1e-6);
}

TEST_F(ARPALanguageModelTest, TabsSpacesAndAMixSeparateTheSameFields) {
  const std::string lines[] = {"-0.3\tfirst second\t-0.2", "-0.3 first second -0.2", "-0.3\tfirst\tsecond\t-0.2",
                               "  -0.3 \t first  \t\tsecond \t -0.2  ", "-0.3\tfirst second\t-0.2\r"};
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    const auto model = loadText(header + "\\2-grams:\n" + line + "\n\\end\\\n");
    ASSERT_EQ(model.bigrams.size(), 1u);
    ASSERT_EQ(model.bigrams.at("first").size(), 1u);
    const auto entry = model.bigrams.at("first").at("second");
    EXPECT_EQ(entry.logProb, -0.3f * ARPALanguageModel::ln10);
    EXPECT_EQ(entry.backoff, -0.2f * ARPALanguageModel::ln10);
  }
}

// The fields of a line are found sixteen bytes at a time, and lines of
// up to 64 bytes in one mask: words of every length put the fields' edges
// on every byte of those blocks, short lines and long ones, with a
// back-off, without one, and with a field too many.
TEST_F(ARPALanguageModelTest, FieldsAreFoundWhereverTheirEdgesFall) {
  const std::string separators[] = {"\t", " ", " \t  "};
  std::string text = header + "\\2-grams:\n";
  struct Expected {
    std::string previous, next;
    float backoff;
  };
  std::vector<Expected> expected;
  for (std::size_t previousLength = 1; previousLength <= 80; ++previousLength) {
    for (const std::size_t nextLength : {1, 15, 16, 17, 40}) {
      for (std::size_t style = 0; style < 3; ++style) {
        const std::string& separator = separators[style];
        const std::string previous =
            std::string(previousLength, static_cast<char>('a' + style)) + "|" + std::to_string(nextLength);
        const std::string next(nextLength, 'n');
        std::string line = "-0.5" + separator + previous + separator + next;
        float backoff = 0;
        if ((previousLength + nextLength) % 3 != 0) {
          line += separator + "-0.25";
          backoff = -0.25f * ARPALanguageModel::ln10;
          if ((previousLength + nextLength) % 3 == 2) line += separator + "extra";
        }
        text += line + "\n";
        expected.push_back({previous, next, backoff});
      }
    }
  }
  const auto model = loadText(text + "\\end\\\n");
  ASSERT_EQ(model.bigrams.size(), expected.size());
  for (const auto& [previous, next, backoff] : expected) {
    SCOPED_TRACE(previous + " " + next);
    ASSERT_EQ(model.bigrams.at(previous).size(), 1u);
    EXPECT_EQ(model.bigrams.at(previous).at(next),
              (ARPALanguageModel::Entry{-0.5f * ARPALanguageModel::ln10, backoff}));
  }
  EXPECT_TRUE(loggedMessages().empty());
}

// What a reader should make of a file, line by line, as plainly as it can
// be said: the words of each pair and the warnings, in order.
struct ReferenceModel {
  std::map<std::string, ARPALanguageModel::Entry> unigrams;
  std::map<std::pair<std::string, std::string>, ARPALanguageModel::Entry> bigrams;
  std::vector<std::string> warnings;
};

ReferenceModel referenceRead(const std::string& bytes) {
  ReferenceModel model;
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const auto number = [](const std::string& text, float& value) { return StringUtils::parseFloat(text, value); };
  std::string section;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t feed = bytes.find('\n', at);
    if (feed == std::string::npos) feed = bytes.size();
    std::string line = bytes.substr(at, feed - at);
    at = feed + 1;
    // White space at the ends, ASCII and two Unicode spaces.
    for (bool trimmed = true; trimmed;) {
      trimmed = false;
      for (const std::string wide : {"\xc2\xa0", "\xe3\x80\x80"}) {
        if (line.size() >= wide.size() && line.compare(line.size() - wide.size(), wide.size(), wide) == 0) {
          line.erase(line.size() - wide.size());
          trimmed = true;
        }
      }
      if (!line.empty() && space(line.back())) {
        line.pop_back();
        trimmed = true;
      }
    }
    while (!line.empty() && space(line.front())) line.erase(0, 1);
    if (line.empty() || line.rfind("\\data\\", 0) == 0) continue;
    if (line == "\\end\\") break;
    if (line[0] == '\\') {
      section = line;
      continue;
    }
    if (line.rfind("ngram ", 0) == 0) continue;
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == ' ' || line[i] == '\t') {
        ++i;
        continue;
      }
      const std::size_t end = std::min(line.find(' ', i), line.find('\t', i));
      fields.push_back(line.substr(i, end - i));
      i = end == std::string::npos ? line.size() : end;
    }
    float probability;
    if (!number(fields[0], probability)) {
      model.warnings.push_back("Skipping malformed ARPA line: " + line);
      continue;
    }
    const auto backoff = [&](std::size_t index) {
      float value;
      return index < fields.size() && number(fields[index], value) ? value * ARPALanguageModel::ln10 : 0.0f;
    };
    const float logProb = probability * ARPALanguageModel::ln10;
    if (section == "\\1-grams:" && fields.size() >= 2) model.unigrams[fields[1]] = {logProb, backoff(2)};
    if (section == "\\2-grams:" && fields.size() >= 3) model.bigrams[{fields[1], fields[2]}] = {logProb, backoff(3)};
  }
  return model;
}

// Seeded lines of every form, mixed: numbers the short road reads and ones
// it leaves to the C library, or none; spaces and tabs before, between and
// after the fields; carriage returns, a form feed, a vertical tab and
// Unicode spaces at the end, the first three also inside a word; non-ASCII
// words; words short and long, so that the
// line feed falls on every byte around the 64 bytes from a line's start.
// The loaded model and its warnings are what the plain reader makes.
TEST_F(ARPALanguageModelTest, LinesOfEveryFormReadAsAPlainReaderReadsThem) {
  const char* const numbers[] = {"-1",  "-0.5", "-2.3456", "0",    "17",     "-1e-2",  "+1.5",  ".5",
                                 "-.5", "-inf", "1e50",    "-99.", "abc",    "-",      "1,5",   "-1.5x",
                                 "1-2", "--1",  "-0.0001", "2.25", "-7.9999", "12345678901", "-1.25E3", "x-1"};
  const char* const words[] = {"a",          "ab",     "word",      "longerword", "caf\xc3\xa9", "\xe2\x96\x81w",
                               "a\vb",       "c\rd",   "e\ff",      "0",          "-1",          "\\x",
                               "<s>",        "</s>",   "ngram",     "w-2"};
  const char* const separators[] = {" ", "\t", " \t ", "  ", "\t\t"};
  const char* const befores[] = {"", "", "", " ", "\t", "\r"};
  const char* const afters[] = {"",     "",         "",     "\r",         " ",           "\t",
                                "\xc2\xa0\r", " \r",       "\r\r", "\f",          "\t\r",        "\v",
                                "\xc2\xa0",   "\xe3\x80\x80 ", "x\xc2\xa0", "\xc2\xa0 \xc2\xa0\r"};
  const char* const sections[] = {"\\1-grams:", "\\2-grams:", "\\3-grams:"};
  dezerezizi::testing::ArpaTestWriter random(29);
  const auto pick = [&](const auto& table) { return table[random.next() % std::size(table)]; };
  std::string text = header;
  for (int group = 0; group < 60; ++group) {
    text += std::string(pick(sections)) + (random.next() % 4 == 0 ? "\r\n" : "\n");
    for (int i = 0; i < 120; ++i) {
      std::string line = std::string(pick(befores)) + pick(numbers);
      const std::size_t fieldCount = 1 + random.next() % 4;
      for (std::size_t f = 1; f < fieldCount; ++f) {
        line += pick(separators);
        // A word padded to any length up to 70 bytes, or a number.
        std::string word = f + 1 == fieldCount && random.next() % 2 ? pick(numbers) : pick(words);
        if (random.next() % 3 == 0) word += std::string(random.next() % 70, static_cast<char>('k' + f));
        line += word;
      }
      text += line + pick(afters) + "\n";
    }
  }
  text += "-1\tlast\t-0.5";  // no line feed
  const ReferenceModel expected = referenceRead(text);
  ASSERT_GT(expected.unigrams.size(), 100u);
  ASSERT_GT(expected.bigrams.size(), 100u);
  ASSERT_GT(expected.warnings.size(), 100u);

  const auto model = loadText(text);
  ASSERT_EQ(model.unigrams.size(), expected.unigrams.size());
  for (const auto& [word, entry] : expected.unigrams) {
    const auto found = model.unigrams.find(word);
    ASSERT_NE(found, model.unigrams.end()) << word;
    EXPECT_EQ(found->second, entry) << word;
  }
  std::size_t pairs = 0;
  for (const auto& [previous, inner] : model.bigrams) pairs += inner.size();
  ASSERT_EQ(pairs, expected.bigrams.size());
  for (const auto& [words, entry] : expected.bigrams) {
    const auto inner = model.bigrams.find(words.first);
    ASSERT_NE(inner, model.bigrams.end()) << words.first;
    const auto found = inner->second.find(words.second);
    ASSERT_NE(found, inner->second.end()) << words.first << " " << words.second;
    EXPECT_EQ(found->second, entry) << words.first << " " << words.second;
  }
  EXPECT_EQ(loggedMessages(), expected.warnings);
}

TEST_F(ARPALanguageModelTest, HigherSectionsAreReadPastAndNothingAfterTheEndMarkerIsRead) {
  const std::string afterEnd = "\\1-grams:\n-1\tlate\n\xff\xfe garbage \x80\n";
  const auto model = loadText(header +
                              "\\1-grams:\n-1\ta\n\\2-grams:\n-1\ta b\n-2\ta c\t-1\n\\3-grams:\n-1\ta b c\n"
                              "-1\tb c\n-0.5\tzzz\n\\end\\\n" +
                              afterEnd);
  EXPECT_EQ(model.unigrams.size(), 1u);
  EXPECT_EQ(model.unigrams.count("late"), 0u);
  EXPECT_EQ(model.bigrams.size(), 1u);
  EXPECT_EQ(model.bigrams.at("a").size(), 2u);
  EXPECT_EQ(model.bigrams.count("b"), 0u);
  EXPECT_FALSE(loggedStarting("ARPA file "));
  EXPECT_FALSE(loggedStarting("Skipping"));
}

TEST_F(ARPALanguageModelTest, DataBeforeAnySectionAndTooFewFieldsAreIgnoredAndLaterLinesReplace) {
  const auto model = loadText("-1\tearly\n\\1-grams:\n-1\n-1\tw\t-1\n-2\tw\n\\2-grams:\n-1\tw\n-1\tw v\n-3\tw v\t-2\n");
  ASSERT_EQ(model.unigrams.size(), 1u);
  EXPECT_EQ(model.unigrams.at("w"), (ARPALanguageModel::Entry{-2 * ARPALanguageModel::ln10, 0}));
  ASSERT_EQ(model.bigrams.at("w").size(), 1u);
  EXPECT_EQ(model.bigrams.at("w").at("v"),
            (ARPALanguageModel::Entry{-3 * ARPALanguageModel::ln10, -2 * ARPALanguageModel::ln10}));
}

TEST_F(ARPALanguageModelTest, ALastLineWithoutALineFeedIsKept) {
  for (const std::string last : {"-1\tlast", "-1\tlast\r", "-1\tlast  "}) {
    const auto model = loadText(header + "\\1-grams:\n-1\tfirst\n" + last);
    EXPECT_EQ(model.unigrams.size(), 2u);
    EXPECT_EQ(model.unigrams.count("last"), 1u);
  }
}

TEST_F(ARPALanguageModelTest, LinesCutByAReadAreReadWhole) {
  for (const bool carriageReturns : {false, true}) {
    SCOPED_TRACE(carriageReturns);
    const fs::path file = temp_.path() / "seeded.arpa";
    const auto written = dezerezizi::testing::writeArpaFile(
        file,
        {.seed = 7, .targetBytes = 300000, .unigrams = 2000, .bigramShare = 0.8, .carriageReturns = carriageReturns});
    // The generated lines do cross the 64 KiB read boundaries.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t cut = 0;
    for (std::size_t boundary = 65536; boundary < bytes.size(); boundary += 65536) cut += bytes[boundary - 1] != '\n';
    ASSERT_GT(cut, 0u);
    ASSERT_GT(written.trigramCount, 0u);

    const auto model = ARPALanguageModel::load(file);
    EXPECT_TRUE(model.unigrams == written.expected.unigrams);
    EXPECT_TRUE(model.bigrams == written.expected.bigrams);
    EXPECT_EQ(model.unigrams.size(), 2000u);
    EXPECT_TRUE(loggedMessages().empty());
  }
}

TEST_F(ARPALanguageModelTest, APreviousWordSeenAgainLaterKeepsAllItsWordsAndTheLastScoreOfEach) {
  const auto model = loadText(header + "\\2-grams:\n-1\ta b\n-2\ta c\n-1\tx b\n-3\ta b\t-1\n-4\tx y\n-5\ta d\n");
  const float ln10 = ARPALanguageModel::ln10;
  ASSERT_EQ(model.bigrams.size(), 2u);
  ASSERT_EQ(model.bigrams.at("a").size(), 3u);
  EXPECT_EQ(model.bigrams.at("a").at("b"), (ARPALanguageModel::Entry{-3 * ln10, -1 * ln10}));
  EXPECT_EQ(model.bigrams.at("a").at("c").logProb, -2 * ln10);
  EXPECT_EQ(model.bigrams.at("a").at("d").logProb, -5 * ln10);
  ASSERT_EQ(model.bigrams.at("x").size(), 2u);
  EXPECT_FLOAT_EQ(model.logProbability("y", "x"), -4 * ln10);
  EXPECT_EQ(model.bigrams.at("a").count("y"), 0u);

  // Many previous words, each coming back many times, through the seeded
  // writer: every word pair as written, and the last score of a pair.
  const fs::path file = temp_.path() / "revisits.arpa";
  const auto written = dezerezizi::testing::writeArpaFile(file, {.seed = 3, .unigrams = 300, .bigrams = 40000});
  const auto seeded = ARPALanguageModel::load(file);
  EXPECT_TRUE(seeded.unigrams == written.expected.unigrams);
  EXPECT_TRUE(seeded.bigrams == written.expected.bigrams);
  std::size_t pairs = 0;
  for (const auto& [previous, inner] : written.expected.bigrams) {
    pairs += inner.size();
    for (const auto& [word, entry] : inner) ASSERT_EQ(seeded.logProbability(word, previous), entry.logProb);
  }
  EXPECT_GT(pairs, 20000u);
  EXPECT_LT(pairs, 40000u);  // some pairs came twice
}

// More bigram lines than the loader holds in one block of pending lines
// (4 MiB of records of 9 bytes), next words in several of the arena's
// blocks, previous words coming back across blocks and some pairs written
// twice: every pair as written, with the last score of a pair. Then the
// loaded model is an ordinary value: a word map grown past the room the
// load gave it, a copy of the model, and a word map moved out of a model
// that is gone.
TEST_F(ARPALanguageModelTest, ALargeModelKeepsEveryPairAndStaysAnOrdinaryValue) {
  const fs::path file = temp_.path() / "large.arpa";
  const auto written = dezerezizi::testing::writeArpaFile(file, {.seed = 13, .unigrams = 5000, .bigrams = 500000});
  ASSERT_GT(written.bigramCount * 9, std::size_t{4} << 20);
  auto model = std::make_unique<ARPALanguageModel>(ARPALanguageModel::load(file));
  EXPECT_TRUE(model->unigrams == written.expected.unigrams);
  ASSERT_TRUE(model->bigrams == written.expected.bigrams);
  std::size_t pairs = 0;
  for (const auto& [previous, inner] : written.expected.bigrams) pairs += inner.size();
  EXPECT_LT(pairs, written.bigramCount);  // some pairs came twice
  EXPECT_TRUE(loggedMessages().empty());

  const std::string& first = written.words[0];
  const std::string& second = written.words[1];
  auto grown = written.expected.bigrams.at(first);
  auto& inner = model->bigrams.at(first);
  for (int i = 0; i < 1000; ++i) {
    const ARPALanguageModel::Entry entry{-static_cast<float>(i), 0};
    inner["new" + std::to_string(i)] = entry;
    grown["new" + std::to_string(i)] = entry;
  }
  inner.insert_or_assign(written.words[2], ARPALanguageModel::Entry{-0.5f, -0.25f});
  grown.insert_or_assign(written.words[2], ARPALanguageModel::Entry{-0.5f, -0.25f});
  EXPECT_TRUE(inner == grown);
  EXPECT_FLOAT_EQ(model->logProbability("new999", first), -999.0f);

  const ARPALanguageModel copy = *model;
  auto movedOut = std::move(model->bigrams.at(second));
  model.reset();
  EXPECT_TRUE(movedOut == written.expected.bigrams.at(second));
  EXPECT_TRUE(copy.bigrams.at(first) == grown);
  EXPECT_TRUE(copy.bigrams.at(second) == written.expected.bigrams.at(second));
  EXPECT_EQ(copy.bigrams.size(), written.expected.bigrams.size());
}

TEST_F(ARPALanguageModelTest, AnUndecodableLineEndsTheReadingWithAWarning) {
  const fs::path file = write(header + "\\1-grams:\n-1\tkept\n-1\tbad\xc3\x28\n-1\tlost\n");
  const auto model = ARPALanguageModel::load(file);
  EXPECT_EQ(model.unigrams.size(), 1u);
  EXPECT_EQ(model.unigrams.count("kept"), 1u);
  EXPECT_TRUE(logged("ARPA file " + file.string() + ": invalid UTF-8 at line 7; the rest of the file was not read"));

  // Well-formed UTF-8 words are words like any other; a surrogate or an
  // overlong form is not UTF-8.
  const auto words = loadText(header + "\\1-grams:\n-1\tcaf\xc3\xa9\n-1\t\xe2\x96\x81x\n-1\t\xf0\x9f\x98\x80\n");
  EXPECT_EQ(words.unigrams.size(), 3u);
  for (const std::string bad : {"\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    const auto model = loadText(header + "\\1-grams:\n-1\tok\n-1\tw" + bad + "\n-1\tafter\n");
    EXPECT_EQ(model.unigrams.size(), 1u);
  }
}

TEST_F(ARPALanguageModelTest, LookupsUseTheBigramElseTheBackoffAndTheUnigram) {
  const auto model =
      loadText(header + "\\1-grams:\n-1\tthe\t-0.5\n-2\tcat\t-0.25\n-3\tsat\n\\2-grams:\n-0.1\tthe cat\n");
  const float ln10 = ARPALanguageModel::ln10;
  struct Case {
    std::string word;
    std::optional<std::string> previous;
    float expected;
  };
  const Case cases[] = {
      {"cat", "the", -0.1f * ln10},                 // the bigram
      {"sat", "the", -0.5f * ln10 + -3.0f * ln10},  // back-off of "the" plus the unigram
      {"the", "sat", -1.0f * ln10},                 // "sat" has no back-off
      {"cat", std::nullopt, -2.0f * ln10},
      {"dog", std::nullopt, -23.026f},
      {"dog", "cat", -0.25f * ln10 - 23.026f},
      {"cat", "unknown", -2.0f * ln10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " after " + c.previous.value_or("(none)"));
    const auto previous = c.previous ? std::optional<std::string_view>(*c.previous) : std::nullopt;
    EXPECT_FLOAT_EQ(model.logProbability(c.word, previous), c.expected);
  }
  EXPECT_FLOAT_EQ(ARPALanguageModel().logProbability("anything"), -23.026f);
}

TEST_F(ARPALanguageModelTest, AFileThatCannotBeOpenedIsAnError) {
  for (const fs::path& path : {temp_.path() / "missing.arpa", temp_.path()}) {
    try {
      ARPALanguageModel::load(path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const ARPAError& error) {
      EXPECT_EQ(error.kind(), ARPAError::Kind::cannotOpen);
      EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + path.string());
    }
  }
}

}  // namespace
