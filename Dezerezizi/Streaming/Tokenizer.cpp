#include "Dezerezizi/Streaming/Tokenizer.h"

#include <string_view>

#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Streaming/StreamingError.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::streaming {

namespace {

constexpr std::string_view wordMark = "\u2581";

// Unicode space separators and the horizontal tab.
bool isTrimmed(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!isTrimmed(platform::unicode::decodeNext(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    if (!isTrimmed(platform::unicode::decodeNext(text, next))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

Tokenizer::Tokenizer(const std::filesystem::path& file) {
  const platform::json::Value document = platform::json::parse(platform::files::readWholeFile(file));
  if (!document.is_object()) throw StreamingError::invalidVocabulary(file, "the top level is not an object");
  for (const auto& [name, value] : document.items()) {
    if (!value.is_string()) throw StreamingError::invalidVocabulary(file, "the value of \"" + name + "\" is not a string");
    vocab_.emplace(name, value.get<std::string>());
  }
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
  return trimmed(text);
}

}  // namespace dezerezizi::streaming
