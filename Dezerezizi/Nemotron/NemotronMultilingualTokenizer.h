// The multilingual recogniser's vocabulary: the streaming Tokenizer plus the
// ids that are language tags ("<de>"). Decoding drops the tags and reports
// the language of the first tag with a text. Immutable after construction,
// so any number of threads may read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Streaming/Tokenizer.h"

namespace dezerezizi {

struct NemotronMultilingualDecoded {
  std::string text;
  std::optional<std::string> detectedLanguage;
  bool operator==(const NemotronMultilingualDecoded&) const = default;
};

class NemotronMultilingualTokenizer {
 public:
  // Throws what the Tokenizer throws for the file.
  NemotronMultilingualTokenizer(const std::filesystem::path& vocabularyFile, std::set<std::int64_t> langTagTokenIds);
  NemotronMultilingualTokenizer(std::shared_ptr<const streaming::Tokenizer> base,
                                std::set<std::int64_t> langTagTokenIds);

  // Content pieces joined, "▁" as a space, spaces and tabs trimmed at both
  // ends, runs of spaces made one; the language of the first tag with a
  // text, brackets stripped.
  NemotronMultilingualDecoded decode(std::span<const std::int64_t> ids) const;
  std::optional<std::string> tokenText(std::int64_t id) const;
  // The tag id whose text is "<code>" exactly.
  std::optional<std::int64_t> languageTagTokenId(std::string_view code) const;
  // "<xx>" to "xx" (at least two characters, counted as grapheme clusters);
  // anything else unchanged.
  static std::string unwrapTag(std::string_view text);

  const streaming::Tokenizer& base() const noexcept { return *base_; }
  const std::set<std::int64_t>& langTagTokenIds() const noexcept { return langTagTokenIds_; }

 private:
  std::shared_ptr<const streaming::Tokenizer> base_;
  std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace dezerezizi
