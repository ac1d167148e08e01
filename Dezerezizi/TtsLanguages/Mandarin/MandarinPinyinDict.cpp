/*
 * Decodes two flat byte buffers into hash maps of readings and measures the longest phrase key.
 * Both parsers walk their buffer with a position that moves from record to record, and hand the
 * reading list at the end of each record to one shared helper, which returns the start of the next
 * record through its cursor. Each length is checked before the bytes behind it are touched, and
 * the first bad record ends the parse with an exception. Loading runs both parsers and then the
 * constructor, which derives the phrase length limit.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinDict.h"

#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

// The cast to unsigned comes first because char may be signed: a byte such as 0xE4 would otherwise
// widen to 0xFFFFFFE4 and spoil the shifts and ORs of the callers.
std::uint32_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

// The n readings from `cursor`, which moves past them; `part` names the
// failures ("singles" gives "singles pinyin", "... payload", "... utf8").
std::vector<std::string> readReadings(std::string_view bytes, std::size_t& cursor, std::size_t count,
                                      const char* part) {
  std::vector<std::string> readings;
  readings.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A count of zero skips the loop and gives an empty list, so a record without readings is
    // accepted.
    if (cursor >= bytes.size()) throw MandarinPinyinDict::LoadError(std::string(part) + " pinyin");
    const std::size_t length = byteAt(bytes, cursor);
    if (cursor + 1 + length > bytes.size()) throw MandarinPinyinDict::LoadError(std::string(part) + " pinyin payload");
    const std::string_view reading = bytes.substr(cursor + 1, length);
    if (!platform::unicode::isValidUtf8(reading)) {
      throw MandarinPinyinDict::LoadError(std::string(part) + " pinyin utf8");
    }
    readings.emplace_back(reading);
    cursor += 1 + length;
  }
  return readings;
}

}  // namespace

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view bytes) {
  Singles singles;
  // A guess at the record size that only saves rehashing; a wrong guess changes no result.
  singles.reserve(bytes.size() / 12);
  std::size_t position = 0;
  while (position < bytes.size()) {
    if (bytes.size() - position < 5) throw LoadError("singles");
    // Lowest byte first: 2D 4E 00 00 gives 0x4E2D, the code point of 中.
    const std::uint32_t codePoint = byteAt(bytes, position) | byteAt(bytes, position + 1) << 8 |
                                    byteAt(bytes, position + 2) << 16 | byteAt(bytes, position + 3) << 24;
    std::size_t cursor = position + 5;
    singles.insert_or_assign(codePoint, readReadings(bytes, cursor, byteAt(bytes, position + 4), "singles"));
    position = cursor;
  }
  return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view bytes) {
  Phrases phrases;
  phrases.reserve(bytes.size() / 24);
  std::size_t position = 0;
  while (position < bytes.size()) {
    if (bytes.size() - position < 3) throw LoadError("phrases");
    const std::size_t length = byteAt(bytes, position) | byteAt(bytes, position + 1) << 8;
    // The 3 covers the two length bytes and the count byte after the text, so the count read below
    // is in range too.
    if (position + 3 + length > bytes.size()) throw LoadError("phrases payload");
    const std::string_view phrase = bytes.substr(position + 2, length);
    if (!platform::unicode::isValidUtf8(phrase)) throw LoadError("phrases utf8");
    std::size_t cursor = position + 3 + length;
    auto readings = readReadings(bytes, cursor, byteAt(bytes, position + 2 + length), "phrases");
    phrases.insert_or_assign(mandarin::canonicalKey(phrase), std::move(readings));
    position = cursor;
  }
  return phrases;
}

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases_, Singles singles_)
    : phrases(std::move(phrases_)), singles(std::move(singles_)) {
  // Measured on the members, since the parameters have already been moved from. Code that changes
  // phrases later must renew the limit itself.
  std::size_t longest = 1;
  for (const auto& [phrase, readings] : phrases) {
    // A key's bytes bound its characters from above: most keys are never
    // counted.
    if (phrase.size() > longest) longest = std::max(longest, mandarin::characterCount(phrase));
  }
  maxPhraseCharCount = static_cast<int>(longest);
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesFile,
                                            const std::filesystem::path& phrasesFile) {
  Singles singles = parseSingles(platform::files::readWholeFile(singlesFile));
  Phrases phrases = parsePhrases(platform::files::readWholeFile(phrasesFile));
  return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

}  // namespace dezerezizi
