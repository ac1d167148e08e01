/*
 * Turns token ids into plain text and a detected language. Tokens listed as language tags are kept
 * out of the text; the others are looked up in the shared base vocabulary and joined, and only
 * then are word marks turned into spaces and the blanks tidied.
 */
#include "Dezerezizi/Nemotron/NemotronMultilingualTokenizer.h"

#include "Dezerezizi/Foundation/StringUtils.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

constexpr std::string_view pieceWordMark = "\u2581";

}  // namespace

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabularyFile,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(std::make_shared<const streaming::Tokenizer>(vocabularyFile)),
      langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(std::shared_ptr<const streaming::Tokenizer> base,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(std::move(base)), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const std::int64_t> ids) const {
  NemotronMultilingualDecoded result;
  std::string joined;
  const auto& table = base_->idToToken();
  for (const std::int64_t id : ids) {
    if (langTagTokenIds_.count(id)) {
      // The first tag found in the vocabulary decides the language, and later tags are dropped. A
      // tag id without an entry leaves the language unset, so a following tag can still set it.
      if (result.detectedLanguage) continue;
      if (const auto found = table.find(id); found != table.end()) result.detectedLanguage = unwrapTag(found->second);
      continue;
    }
    // An id without a vocabulary entry adds nothing to the text and raises no error.
    if (const auto found = table.find(id); found != table.end()) joined += found->second;
  }
  std::string spaced;
  spaced.reserve(joined.size());
  // The mark is three bytes in UTF-8, so a match skips all three. The pieces "▁good" and "▁day"
  // join to "▁good▁day", become " good day" and are then trimmed to "good day".
  for (std::size_t i = 0; i < joined.size();) {
    if (joined.compare(i, pieceWordMark.size(), pieceWordMark) == 0) {
      spaced += ' ';
      i += pieceWordMark.size();
    } else {
      spaced += joined[i++];
    }
  }
  const std::string_view text = StringUtils::trimmingHorizontalSpace(spaced);
  // Runs of two or more spaces become one (tabs are left alone).
  result.text.reserve(text.size());
  for (const char c : text) {
    // Compares with the last character written, so "a", three spaces and "b" come out with a
    // single space between them.
    if (c == ' ' && !result.text.empty() && result.text.back() == ' ') continue;
    result.text += c;
  }
  return result;
}

std::optional<std::string> NemotronMultilingualTokenizer::tokenText(std::int64_t id) const {
  return base_->tokenText(id);
}

// The code is given without brackets and must match exactly, letter case included: "en-US" finds
// the tag "<en-US>". Ids are tried in ascending order, so the lowest wins if two share a text.
std::optional<std::int64_t> NemotronMultilingualTokenizer::languageTagTokenId(std::string_view code) const {
  const std::string tag = "<" + std::string(code) + ">";
  const auto& table = base_->idToToken();
  for (const std::int64_t id : langTagTokenIds_) {
    if (const auto found = table.find(id); found != table.end() && found->second == tag) return id;
  }
  return std::nullopt;
}

std::string NemotronMultilingualTokenizer::unwrapTag(std::string_view text) {
  // "<en-US>" gives "en-US", and text without both brackets comes back unchanged. The size check
  // keeps a lone bracket from reaching the subtraction below.
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>' &&
      platform::unicode::graphemeClusters(text).size() >= 2)
    return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

}  // namespace dezerezizi
