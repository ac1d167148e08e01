/*
 * Maps the four dictionary files into memory, checks their layout and answers lookups by reading
 * at computed offsets in the mapped bytes. Construction takes the two lexicons first, then
 * char.bin, then matrix.bin, and ends by comparing the context counts of both lexicons with those
 * of the matrix. Later reads lean on the validate functions, which compare a file's size with the
 * one its header implies, so charInfo and the section offsets need no size check of their own. The
 * string views point into the mappings, which the shared_ptr members beside them keep alive.
 */
#include "Dezerezizi/TtsLanguages/Japanese/JapaneseMorphDictionary.h"

#include <algorithm>
#include <cstring>

#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "platform/foundation/Files/MappedFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t morphHeaderSize = JapaneseMorphDictionary::Lexicon::headerSize;
constexpr std::size_t morphUnitSize = 8;
constexpr std::size_t morphTokenSize = 16;
constexpr std::size_t morphCategoryNameSize = 32;
// One four-byte entry for each code point from U+0000 to U+FFFE. U+FFFF has none, which is why
// charInfo sends it to entry 0.
constexpr std::size_t morphCharMapEntries = 0xFFFF;
constexpr std::uint32_t morphTypeMask = 0x3FFFF;

using morphbytes::u32;

std::uint16_t morphU16(std::string_view data, std::size_t at) noexcept {
  // Copied with memcpy because `at` need not be aligned for a 16-bit load.
  std::uint16_t v;
  std::memcpy(&v, data.data() + at, 2);
  return v;
}
std::int16_t morphI16(std::string_view data, std::size_t at) noexcept {
  return static_cast<std::int16_t>(morphU16(data, at));
}

std::string_view morphBytesOf(const platform::MappedFile& file) {
  const auto bytes = file.bytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string timesSign() { return "\u00D7"; }

std::string morphContextsMessage(std::uint32_t left, std::uint32_t right, std::uint32_t l, std::uint32_t r) {
  return "Morph dictionary contexts " + std::to_string(left) + timesSign() + std::to_string(right) + " " +
         "do not match matrix.bin " + std::to_string(l) + timesSign() + std::to_string(r);
}

}  // namespace

// Lexicon

JapaneseMorphDictionary::Lexicon::Lexicon(const fs::path& path) : file_(platform::MappedFile::open(path)) {
  data_ = morphBytesOf(*file_);
  // Must run before the header fields below are used, as a shorter file would be read past its
  // end. The sections follow the header in the order double array, tokens, features: with d = 16
  // and t = 32 the tokens start at byte 88 and the features at byte 120.
  validateLexicon(data_, path.filename().string());
  const std::size_t d = u32(data_, 24);
  const std::size_t t = u32(data_, 28);
  dartsUnits_ = d / morphUnitSize;
  tokensOffset_ = morphHeaderSize + d;
  tokenCount_ = t / morphTokenSize;
  featuresOffset_ = morphHeaderSize + d + t;
  featuresLength_ = u32(data_, 32);
  leftSize_ = u32(data_, 16);
  rightSize_ = u32(data_, 20);
}

std::vector<JapaneseMorphDictionary::PrefixMatch> JapaneseMorphDictionary::Lexicon::commonPrefixSearch(
    std::string_view bytes, std::size_t start, std::size_t end) const {
  std::vector<PrefixMatch> out;
  forEachPrefix(bytes, start, end, [&](std::uint32_t value, std::size_t length) {
    out.push_back(PrefixMatch{value, length});
  });
  return out;
}

std::vector<JapaneseMorphDictionary::Entry> JapaneseMorphDictionary::Lexicon::lookup(std::string_view bytes,
                                                                                     std::size_t start,
                                                                                     std::size_t end) const {
  std::vector<Entry> out;
  // A match value packs a range of tokens, the count in its low 8 bits and the first index above
  // them: 0x1203 yields three tokens from index 18. Words that share a spelling therefore come out
  // as separate entries.
  forEachEntry(bytes, start, end, [&](const Entry& entry) { out.push_back(entry); });
  return out;
}

std::vector<JapaneseMorphDictionary::Entry> JapaneseMorphDictionary::Lexicon::exactEntries(
    std::string_view bytes) const {
  std::vector<Entry> out;
  forEachEntry(bytes, 0, bytes.size(), [&](const Entry& entry) {
    // The search also reports shorter keys, so a key DEF would turn up for DEFAULT; the length
    // test drops it.
    if (entry.byteLength == static_cast<std::int64_t>(bytes.size())) out.push_back(entry);
  });
  return out;
}

JapaneseMorphDictionary::Entry JapaneseMorphDictionary::Lexicon::token(std::size_t index) const {
  // Records are 16 bytes: left ID at 0, right ID at 2, signed cost at 6, feature offset at 8. The
  // index is not checked here, so callers must bound it. The byte length is not part of the record
  // and stays 0 until forEachEntry sets it from the match.
  const std::size_t at = tokensOffset_ + morphTokenSize * index;
  return Entry{0, morphU16(data_, at), morphU16(data_, at + 2), morphI16(data_, at + 6), u32(data_, at + 8)};
}

std::string JapaneseMorphDictionary::Lexicon::featureText(std::int64_t offset) const {
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= featuresLength_) return {};
  const std::string_view area = data_.substr(featuresOffset_, featuresLength_);
  std::string_view text = area.substr(static_cast<std::size_t>(offset));
  // Strings end at a zero byte; without one, find gives npos and the text runs to the end of the
  // feature area.
  text = text.substr(0, text.find('\0'));
  return platform::unicode::decodeUtf8Lossy(text);
}

std::array<std::string, 3> JapaneseMorphDictionary::Lexicon::features(std::int64_t offset) const {
  std::array<std::string, 3> fields;
  const std::string text = featureText(offset);
  std::size_t from = 0;
  // Stops after three fields, so later ones are ignored: "a,*,c,d" gives "a", "" and "c".
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const std::size_t comma = text.find(',', from);
    const std::string_view field =
        std::string_view(text).substr(from, comma == std::string::npos ? comma : comma - from);
    if (field != "*") fields[k] = std::string(field);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return fields;
}

// The dictionary

JapaneseMorphDictionary::JapaneseMorphDictionary(const fs::path& directory)
    : system_(directory / "sys.dic"), unknown_(directory / "unk.dic") {
  charFile_ = platform::MappedFile::open(directory / "char.bin");
  charData_ = morphBytesOf(*charFile_);
  validateCharDefinitions(charData_);
  const std::uint32_t count = u32(charData_, 0);
  categoryNames_.reserve(count);
  for (std::uint32_t k = 0; k < count; ++k) {
    // Names sit in 32-byte slots padded with zeros, and a name that fills its slot has no
    // terminator. Their order matters, since a name's position is its category number.
    std::string_view slot = charData_.substr(4 + morphCategoryNameSize * k, morphCategoryNameSize);
    slot = slot.substr(0, slot.find('\0'));
    categoryNames_.push_back(platform::unicode::decodeUtf8Lossy(slot));
  }
  charMapOffset_ = 4 + morphCategoryNameSize * count;

  matrixFile_ = platform::MappedFile::open(directory / "matrix.bin");
  matrix_ = morphBytesOf(*matrixFile_);
  validateMatrix(matrix_);
  leftSize_ = morphU16(matrix_, 0);
  rightSize_ = morphU16(matrix_, 2);

  // connectionCost uses the matrix dimensions for IDs that come from the lexicons. With differing
  // counts it would read the cost of another pair, or give 0, without any error.
  for (const Lexicon* lexicon : {&system_, &unknown_}) {
    if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_) {
      throw KokoroAneError::modelNotLoaded(
          morphContextsMessage(lexicon->leftSize(), lexicon->rightSize(), leftSize_, rightSize_));
    }
  }
}

JapaneseMorphDictionary::CharInfo JapaneseMorphDictionary::charInfo(char32_t scalar) const noexcept {
  const std::size_t index = scalar < morphCharMapEntries ? scalar : 0;
  const std::uint32_t word = u32(charData_, charMapOffset_ + 4 * index);
  // From the low end: 18 bits of categories, 8 of default category, 4 of length, then the group
  // and invoke flags. 0x48080004 reads as category bit 2, default category 2, length 2, group set,
  // invoke clear.
  return CharInfo{word & morphTypeMask, (word >> 18) & 0xFF, (word >> 26) & 0xF, ((word >> 30) & 1) != 0,
                  ((word >> 31) & 1) != 0};
}

std::int64_t JapaneseMorphDictionary::connectionCost(std::int64_t rightID, std::int64_t leftID) const noexcept {
  // The right ID of the earlier word is bounded by the first dimension and the left ID of the
  // later word by the second. With a first dimension of 3, right ID 2 and left ID 1 give entry 5,
  // at byte 14.
  if (rightID < 0 || leftID < 0 || rightID >= leftSize_ || leftID >= rightSize_) return 0;
  return morphI16(matrix_, 4 + 2 * static_cast<std::size_t>(rightID + static_cast<std::int64_t>(leftSize_) * leftID));
}

// The checks

void JapaneseMorphDictionary::validateLexicon(std::string_view data, std::string_view name) {
  const std::string prefix = "Morph dictionary " + std::string(name);
  if (data.size() < morphHeaderSize) throw KokoroAneError::modelNotLoaded(prefix + " is truncated");
  const std::uint32_t version = u32(data, 4);
  if (version != 102) {
    throw KokoroAneError::modelNotLoaded(prefix + " has version " + std::to_string(version) + ", expected 102");
  }
  const std::uint32_t d = u32(data, 24);
  const std::uint32_t t = u32(data, 28);
  const std::uint32_t f = u32(data, 32);
  // Sizes that are not whole units or records are refused here too, under the same message,
  // because the constructor divides by them to get its counts.
  if (u32(data, 12) == 0 || u32(data, 16) == 0 || u32(data, 20) == 0 || d == 0 || t == 0 || f == 0 ||
      d % morphUnitSize != 0 || t % morphTokenSize != 0) {
    throw KokoroAneError::modelNotLoaded(prefix + " has an empty section");
  }
  // In 64 bits, so no header can wrap the sum.
  const std::uint64_t implied = std::uint64_t{morphHeaderSize} + d + t + f;
  if (data.size() != implied) {
    throw KokoroAneError::modelNotLoaded(prefix + " is " + std::to_string(data.size()) + " bytes, header implies " +
                                         std::to_string(implied));
  }
}

void JapaneseMorphDictionary::validateCharDefinitions(std::string_view data) {
  if (data.size() < 4) throw KokoroAneError::modelNotLoaded("Morph char.bin is truncated");
  const std::uint32_t count = u32(data, 0);
  // Widened to 64 bits so that a huge count cannot wrap into a matching size. One category implies
  // 32 + 4 + 262140 = 262176 bytes.
  const std::uint64_t expected = std::uint64_t{morphCategoryNameSize} * count + 4 + 4 * morphCharMapEntries;
  if (count == 0 || data.size() != expected) {
    throw KokoroAneError::modelNotLoaded("Morph char.bin is " + std::to_string(data.size()) + " bytes with " +
                                         std::to_string(count) + " categories");
  }
}

void JapaneseMorphDictionary::validateMatrix(std::string_view data) {
  if (data.size() < 4) throw KokoroAneError::modelNotLoaded("Morph matrix.bin is truncated");
  const std::uint16_t l = morphU16(data, 0);
  const std::uint16_t r = morphU16(data, 2);
  // The product is taken in 64 bits, since two 16-bit counts multiplied as int could overflow. A 2
  // × 2 matrix takes 12 bytes.
  if (l == 0 || r == 0 || data.size() != 4 + 2 * std::uint64_t{l} * r) {
    throw KokoroAneError::modelNotLoaded("Morph matrix.bin is " + std::to_string(data.size()) + " bytes for " +
                                         std::to_string(l) + timesSign() + std::to_string(r) + " contexts");
  }
}

void JapaneseMorphDictionary::validateAsset(std::string_view name, const fs::path& file) {
  const auto mapped = platform::MappedFile::open(file);
  const std::string_view data = morphBytesOf(*mapped);
  // Each file is judged alone, so a lexicon whose context counts disagree with matrix.bin passes
  // here and is refused when the dictionary is constructed.
  if (name == "sys.dic" || name == "unk.dic") {
    validateLexicon(data, name);
  } else if (name == "char.bin") {
    validateCharDefinitions(data);
  } else if (name == "matrix.bin") {
    validateMatrix(data);
  } else if (data.empty()) {
    throw KokoroAneError::modelNotLoaded("Japanese G2P asset " + std::string(name) + " is empty");
  }
}

}  // namespace dezerezizi
