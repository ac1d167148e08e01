// A loaded custom vocabulary: its terms in file order and the thresholds the
// spotter and the rescorer apply. Loaded from a JSON document or a plain
// one-term-per-line text (told apart by the first byte that is not white
// space); every term is sanitised on the way in.
//
//   auto context = CustomVocabularyContext::load("/home/me/guests.txt");
//   auto [withTokens, models] = CustomVocabularyContext::loadWithCtcTokens("/home/me/guests.txt",
//                                                                          CtcModelVariant::ctc110m);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dezerezizi/Vocabulary/CtcModelVariant.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyTerm.h"

namespace dezerezizi {

struct CustomVocabularyContext {
  static constexpr float defaultAlpha = 0.5f;
  static constexpr float defaultMinCtcScore = -12.0f;
  static constexpr float defaultMinSimilarity = 0.52f;
  static constexpr float defaultMinCombinedConfidence = 0.54f;
  static constexpr int defaultMinTermLength = 3;
  // The weight of every term of a plain-text file.
  static constexpr float textTermWeight = 10.0f;

  std::vector<CustomVocabularyTerm> terms;
  float alpha = defaultAlpha;
  float minCtcScore = defaultMinCtcScore;
  float minSimilarity = defaultMinSimilarity;
  float minCombinedConfidence = defaultMinCombinedConfidence;
  // In characters (user-perceived).
  int minTermLength = defaultMinTermLength;

  bool operator==(const CustomVocabularyContext&) const = default;

  // Reads the file and chooses the form: after a UTF-8 byte-order mark and
  // any spaces, tabs and line breaks, "{" means the JSON document and
  // anything else (or nothing) the plain text.
  static CustomVocabularyContext load(const std::filesystem::path& file);
  // Read and decoding errors propagate; terms that sanitise to nothing are
  // skipped with a warning, and each term's warnings are logged.
  static CustomVocabularyContext loadJSON(const std::filesystem::path& file);
  // UTF-8 (anything else fails); one term a line, "#" lines and blank lines
  // skipped, "text: alias, alias" for aliases; every term weighs 10.
  static CustomVocabularyContext loadText(const std::filesystem::path& file);
  // The CTC models and tokenizer of the variant's default folder, and the
  // vocabulary at `path` with every term's CTC token ids encoded afresh
  // (terms that encode to nothing are dropped).
  static std::pair<CustomVocabularyContext, CtcModels> loadWithCtcTokens(const std::string& path,
                                                                          CtcModelVariant variant);

  // The cleaned text and its warnings, in this order: "contains control
  // characters" (then line breaks and white space other than U+0020 are
  // dropped), "contains diacritics - consider adding ASCII alias",
  // "contains numbers", "contains unusual characters". Never trims.
  static std::pair<std::string, std::vector<std::string>> sanitizeTerm(std::string_view text);
};

}  // namespace dezerezizi
