/*
 * Loads a JSON vocabulary into two maps, one by member name and one by numeric id, and turns id
 * sequences back into text. The constructor fills both maps; the lookups afterwards read only the
 * id map.
 */
#include "Dezerezizi/Streaming/Tokenizer.h"

#include <string_view>

#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Streaming/StreamingError.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi::streaming {

namespace {

constexpr std::string_view wordMark = "\u2581";

}  // namespace

Tokenizer::Tokenizer(const std::filesystem::path& file) {
  const platform::json::Value document = platform::json::parse(platform::files::readWholeFile(file));
  if (!document.is_object()) throw StreamingError::invalidVocabulary(file, "the top level is not an object");
  for (const auto& [name, value] : document.items()) {
    if (!value.is_string()) throw StreamingError::invalidVocabulary(file, "the value of \"" + name + "\" is not a string");
    vocab_.emplace(name, value.get<std::string>());
  }
  // If two names parse to the same id, the later one in the map's byte order wins.
  for (const auto& [name, text] : vocab_) {
    if (const auto id = StringUtils::parseSignedDecimal(name)) idToToken_.insert_or_assign(*id, text);
  }
}

std::optional<std::string> Tokenizer::tokenText(std::int64_t id) const {
  const auto found = idToToken_.find(id);
  if (found == idToToken_.end()) return std::nullopt;
  return found->second;
}

std::string Tokenizer::decode(std::span<const std::int64_t> ids) const {
  // Pieces are joined before marks are replaced, so a mark whose bytes are split across pieces is
  // still found. For example, "▁he", "llo", "▁a" join to "▁hello▁a", become " hello a" and are
  // trimmed to "hello a".
  std::string joined;
  for (const std::int64_t id : ids) {
    const auto found = idToToken_.find(id);
    if (found != idToToken_.end()) joined += found->second;
  }
  std::string text;
  text.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size();) {
    if (joined.compare(i, wordMark.size(), wordMark) == 0) {
      text += ' ';
      i += wordMark.size();
    } else {
      text += joined[i++];
    }
  }
  return std::string(StringUtils::trimmingHorizontalSpace(text));
}

}  // namespace dezerezizi::streaming
