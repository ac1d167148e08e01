// Turns Supertonic-3 text chunks into the models' fixed-length inputs: each
// chunk is decomposed (NFKD), stripped of pictographs and a few symbols,
// its punctuation and spacing tidied, ended with a full stop when it has no
// closing mark, wrapped in its language's tags ("<en>Hi.</en>") and mapped
// scalar by scalar to ids through the model's "unicode_indexer.json" table
// (−1 for a scalar past the table's end). Rows hold 128 positions; the
// scalars after them are dropped, with one notice-level log line.
// Copies share the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi {

class Supertonic3UnicodeProcessor {
 public:
  struct Result {
    // Per text exactly 128 ids.
    std::vector<std::vector<std::int64_t>> textIds;
    // Per text one row of 128 values (a 1 × 128 mask): 1 on the text's
    // positions, 0 after.
    std::vector<std::vector<std::vector<float>>> textMasks;
    bool operator==(const Result&) const = default;
  };

  // Entry v is the id of the scalar of value v.
  explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer);

  const std::vector<std::int64_t>& indexer() const noexcept { return *indexer_; }

  // The texts with their languages, in order. Throws Supertonic3Error
  // unsupportedLanguage (exact comparison with the 32 codes) and emptyText
  // (nothing left after normalising); std::invalid_argument when the two
  // lists differ in length.
  Result process(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

  // The normalised text in its language's tags, as `process` maps it.
  // Throws as `process` does.
  static std::string taggedText(std::string_view text, std::string_view language);
  // Without the scalars of the pictograph ranges.
  static std::string removeEmoji(std::string_view text);
  // Per length a 1 × maxLength row: 1 on the first `length` positions.
  static std::vector<std::vector<std::vector<float>>> makeTextMask(const std::vector<std::int64_t>& lengths,
                                                                   int maxLength);

 private:
  std::shared_ptr<const std::vector<std::int64_t>> indexer_;
};

}  // namespace dezerezizi
