/*
 * Turns text into symbol ids by looking up each character in tables that follow from one ordered
 * list. The position in that list is the id, the map inverts it, and the byte table for ASCII is
 * filled from the map, so reordering the header's strings changes every later id. Encoding reads
 * bytes directly when the text is pure ASCII and otherwise goes through NFC and grapheme clusters.
 * Each table is built on first use.
 */
#include "Dezerezizi/StyleTTS2/StyleTTS2TextCleaner.h"

#include <array>

#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::StyleTTS2TextCleaner {

namespace {

std::vector<std::string> cleanerCharacters(std::string_view text) {
  std::vector<std::string> out;
  for (const auto character : ttstext::characters(text)) out.emplace_back(character);
  return out;
}

// Ids of the ASCII symbols by byte; -1 for the rest.
const std::array<std::int32_t, 128>& cleanerAsciiIds() {
  static const std::array<std::int32_t, 128> table = [] {
    std::array<std::int32_t, 128> ids;
    ids.fill(-1);
    for (const auto& [symbol, id] : symbolToId()) {
      if (symbol.size() == 1 && static_cast<unsigned char>(symbol[0]) < 128) {
        ids[static_cast<unsigned char>(symbol[0])] = id;
      }
    }
    return ids;
  }();
  return table;
}

}  // namespace

const std::vector<std::string>& symbols() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> out{std::string(pad)};
    for (const std::string_view part : {punctuation, letters, lettersIPA}) {
      for (auto& character : cleanerCharacters(part)) out.push_back(nfcKey(character));
    }
    return out;
  }();
  return table;
}

const std::unordered_map<std::string, std::int32_t>& symbolToId() {
  static const std::unordered_map<std::string, std::int32_t> table = [] {
    std::unordered_map<std::string, std::int32_t> out;
    const auto& all = symbols();
    // A repeated symbol would keep its first id, because emplace leaves an existing key alone.
    for (std::size_t i = 0; i < all.size(); ++i) out.emplace(all[i], static_cast<std::int32_t>(i));
    return out;
  }();
  return table;
}

const std::vector<std::string>& punctuationSymbols() {
  static const std::vector<std::string> table = cleanerCharacters(punctuation);
  return table;
}

std::vector<std::int32_t> encode(std::string_view text, bool addPad) {
  std::vector<std::int32_t> ids;
  if (ttstext::isAscii(text)) {
    ids.reserve(text.size() + 1);
    if (addPad) ids.push_back(0);
    const auto& table = cleanerAsciiIds();
    for (const char byte : text) {
      // "Hi" with the pad gives 0, 24, 51. A "$" in the text is a symbol too and adds a 0.
      if (const std::int32_t id = table[static_cast<unsigned char>(byte)]; id >= 0) ids.push_back(id);
    }
    return ids;
  }
  const std::string normalized = nfcKey(text);
  // Boundaries hold both ends, so n clusters give n + 1 entries, which is also room for the pad. A
  // letter with an unlisted combining mark is dropped whole.
  const auto boundaries = platform::unicode::graphemeClusterBoundaries(normalized);
  ids.reserve(boundaries.size());
  if (addPad) ids.push_back(0);
  const auto& table = symbolToId();
  std::string character;
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    character.assign(normalized, boundaries[i], boundaries[i + 1] - boundaries[i]);
    if (const auto found = table.find(character); found != table.end()) ids.push_back(found->second);
  }
  return ids;
}

}  // namespace dezerezizi::StyleTTS2TextCleaner
