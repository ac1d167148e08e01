// The compiled dictionary of a lattice-based Japanese morphological analyser
// ("sys.dic", "unk.dic", "char.bin", "matrix.bin"), checked once and then
// read in place: prefix search in the system lexicon's double array, the
// unknown-word entries of a category, character categories and connection
// costs. Immutable after construction, so any number of threads may read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class MappedFile;
}

namespace dezerezizi {

class JapaneseMorphDictionary {
 public:
  // One dictionary word matched at a position.
  struct Entry {
    std::int64_t byteLength = 0;
    std::int64_t leftID = 0;
    std::int64_t rightID = 0;
    std::int64_t cost = 0;
    std::int64_t featureOffset = 0;
    bool operator==(const Entry&) const = default;
  };

  // A key of the double array that is a prefix of the searched bytes.
  struct PrefixMatch {
    std::uint32_t value = 0;
    std::size_t length = 0;
    bool operator==(const PrefixMatch&) const = default;
  };

  struct CharInfo {
    std::uint32_t type = 0;  // bit k: the character belongs to category k
    std::uint32_t defaultType = 0;
    std::uint32_t length = 0;
    bool group = false;
    bool invoke = false;
    bool operator==(const CharInfo&) const = default;
  };

  // One lexicon file ("sys.dic" or "unk.dic"); copies share the bytes.
  class Lexicon {
   public:
    // Throws KokoroAneError::modelNotLoaded for a bad layout; file-system
    // errors pass through.
    explicit Lexicon(const std::filesystem::path& path);

    std::vector<PrefixMatch> commonPrefixSearch(std::string_view bytes, std::size_t start, std::size_t end) const;
    std::vector<Entry> lookup(std::string_view bytes, std::size_t start, std::size_t end) const;
    std::vector<Entry> exactEntries(std::string_view bytes) const;
    // Fields 0, 1 and 2 of the feature string; "*" and missing fields are
    // empty, and so are all three for an offset past the feature area.
    std::array<std::string, 3> features(std::int64_t offset) const;
    // The whole feature string at the offset, repaired UTF-8; empty past the area.
    std::string featureText(std::int64_t offset) const;

    // The token record at an index below tokenCount().
    Entry token(std::size_t index) const;

    std::string_view data() const noexcept { return data_; }
    std::size_t dartsOffset() const noexcept { return headerSize; }
    std::size_t dartsUnits() const noexcept { return dartsUnits_; }
    std::size_t tokensOffset() const noexcept { return tokensOffset_; }
    std::size_t tokenCount() const noexcept { return tokenCount_; }
    std::size_t featuresOffset() const noexcept { return featuresOffset_; }
    std::size_t featuresLength() const noexcept { return featuresLength_; }
    std::uint32_t leftSize() const noexcept { return leftSize_; }
    std::uint32_t rightSize() const noexcept { return rightSize_; }

    static constexpr std::size_t headerSize = 72;

   private:
    // Calls `found(value, length)` for each prefix match, shortest first.
    template <class Found>
    void forEachPrefix(std::string_view bytes, std::size_t start, std::size_t end, Found&& found) const;
    template <class Found>
    void forEachEntry(std::string_view bytes, std::size_t start, std::size_t end, Found&& found) const;

    std::shared_ptr<const platform::MappedFile> file_;
    std::string_view data_;
    std::size_t dartsUnits_ = 0;
    std::size_t tokensOffset_ = 0;
    std::size_t tokenCount_ = 0;
    std::size_t featuresOffset_ = 0;
    std::size_t featuresLength_ = 0;
    std::uint32_t leftSize_ = 0;
    std::uint32_t rightSize_ = 0;

    friend class JapaneseTokenizer;
  };

  // Reads and checks the four files of the folder; the first failed check
  // throws KokoroAneError::modelNotLoaded, file-system errors pass through.
  explicit JapaneseMorphDictionary(const std::filesystem::path& directory);

  const Lexicon& system() const noexcept { return system_; }
  const Lexicon& unknown() const noexcept { return unknown_; }
  const std::vector<std::string>& categoryNames() const noexcept { return categoryNames_; }
  std::size_t charMapOffset() const noexcept { return charMapOffset_; }
  std::uint32_t leftSize() const noexcept { return leftSize_; }
  std::uint32_t rightSize() const noexcept { return rightSize_; }

  // Code points from U+FFFF up read the information of U+0000.
  CharInfo charInfo(char32_t scalar) const noexcept;
  // The matrix entry at r + L × l; 0 when r or l is outside the matrix.
  std::int64_t connectionCost(std::int64_t rightID, std::int64_t leftID) const noexcept;

  static void validateLexicon(std::string_view data, std::string_view name);
  static void validateCharDefinitions(std::string_view data);
  static void validateMatrix(std::string_view data);
  // The downloader's check of one cached asset, by its file name; any other
  // file must hold at least one byte.
  static void validateAsset(std::string_view name, const std::filesystem::path& file);

 private:
  Lexicon system_;
  Lexicon unknown_;
  std::shared_ptr<const platform::MappedFile> charFile_;
  std::shared_ptr<const platform::MappedFile> matrixFile_;
  std::string_view charData_;
  std::string_view matrix_;
  std::vector<std::string> categoryNames_;
  std::size_t charMapOffset_ = 0;
  std::uint32_t leftSize_ = 0;
  std::uint32_t rightSize_ = 0;
};

// The lookups read the mapped bytes in place, little-endian.
namespace morphbytes {
inline std::uint32_t u32(std::string_view data, std::size_t at) noexcept {
  std::uint32_t v;
  std::memcpy(&v, data.data() + at, 4);
  return v;
}
inline std::int32_t i32(std::string_view data, std::size_t at) noexcept {
  return static_cast<std::int32_t>(u32(data, at));
}
}  // namespace morphbytes

template <class Found>
inline void JapaneseMorphDictionary::Lexicon::forEachPrefix(std::string_view bytes, std::size_t start, std::size_t end,
                                                            Found&& found) const {
  end = std::min(end, bytes.size());
  if (dartsUnits_ < 1 || start > end) return;
  const auto units = static_cast<std::int64_t>(dartsUnits_);
  const auto base = [&](std::int64_t unit) { return morphbytes::i32(data_, headerSize + std::size_t{8} * unit); };
  const auto check = [&](std::int64_t unit) { return morphbytes::u32(data_, headerSize + std::size_t{8} * unit + 4); };
  const auto terminal = [&](std::int64_t node, std::size_t length) {
    if (node >= 0 && node < units && check(node) == static_cast<std::uint32_t>(node)) {
      const std::int32_t b = base(node);
      if (b < 0) found(static_cast<std::uint32_t>(-static_cast<std::int64_t>(b) - 1), length);
    }
  };
  std::int64_t node = base(0);
  for (std::size_t i = start; i < end; ++i) {
    terminal(node, i - start);
    const std::int64_t next = node + static_cast<unsigned char>(bytes[i]) + 1;
    if (next < 0 || next >= units || check(next) != static_cast<std::uint32_t>(node)) return;
    node = base(next);
    if (node < 0) return;
  }
  terminal(node, end - start);
}

template <class Found>
inline void JapaneseMorphDictionary::Lexicon::forEachEntry(std::string_view bytes, std::size_t start, std::size_t end,
                                                           Found&& found) const {
  forEachPrefix(bytes, start, end, [&](std::uint32_t value, std::size_t length) {
    const std::size_t first = value >> 8;
    const std::size_t count = value & 0xFF;
    for (std::size_t k = first; k < first + count; ++k) {
      if (k >= tokenCount_) continue;
      Entry entry = token(k);
      entry.byteLength = static_cast<std::int64_t>(length);
      found(entry);
    }
  });
}

}  // namespace dezerezizi
