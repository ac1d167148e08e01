/*
 * Turns a JSON symbol table into two lookup maps and encodes phoneme strings with them. Loading
 * filters and normalises the entries, then passes them through the map constructor, which derives
 * the single-scalar map from the full one. Encoding looks up one scalar at a time, through the
 * single-scalar map where normalisation would change nothing and through the full map otherwise.
 * Both maps are filled during construction and only read afterwards.
 */
#include "Dezerezizi/Kokoro/KokoroAneVocab.h"

#include <algorithm>
#include <limits>

#include "Dezerezizi/Kokoro/KokoroAneCharacters.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneConstants.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

// Numbers with a fraction or exponent form, strings and other kinds give no id, and load then
// leaves the entry out instead of failing.
std::optional<std::int32_t> vocabId(const platform::json::Value& value) {
  // Unsigned values are handled first: read as int64, 18446744073709551615 would become -1 and
  // pass the range check below.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(number);
  }
  return std::nullopt;
}

}  // namespace

KokoroAneVocab::KokoroAneVocab(const Map& map) {
  for (const auto& [key, id] : map) {
    if (KokoroAneCharacters::isOneCharacter(key)) map_.insert_or_assign(nfcKey(key), id);
  }
  // Built from map_ after normalisation, so both maps agree on every single-scalar key.
  for (const auto& [key, id] : map_) {
    std::size_t position = 0;
    const char32_t scalar = platform::unicode::decodeNext(key, position);
    // Decoding one scalar used up the whole key, so the key is a single scalar. Longer clusters
    // stay in map_ alone.
    if (position == key.size()) scalars_.emplace(scalar, id);
  }
}

KokoroAneVocab KokoroAneVocab::load(const std::filesystem::path& path) {
  std::error_code ignored;
  // An error while looking is ignored and counts as nothing being there.
  if (!std::filesystem::exists(path, ignored)) throw KokoroAneError::vocabMissing(path);
  const std::string text = platform::files::readWholeFile(path);
  const platform::json::Value document = platform::json::parse(text);
  if (!document.is_object() && !document.is_array() && !document.is_binary()) {
    throw platform::json::DecodingError(platform::json::DecodingError::Kind::dataCorrupted, "",
                                        "vocab.json is an object, not a lone value");
  }
  if (!document.is_object()) throw KokoroAneError::vocabParseFailed(path, "expected top-level JSON object");
  KokoroAneVocab vocab;
  for (const auto& [key, value] : document.items()) {
    if (!KokoroAneCharacters::isOneCharacter(key)) continue;
    if (const auto id = vocabId(value)) vocab.map_.insert_or_assign(nfcKey(key), *id);
  }
  // The constructor is run again over the collected entries because it is what fills scalars_.
  return KokoroAneVocab(vocab.map_);
}

std::optional<std::int32_t> KokoroAneVocab::id(std::string_view character) const {
  const auto found = map_.find(nfcKey(character));
  if (found == map_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::int32_t> KokoroAneVocab::scalarId(char32_t scalar) const {
  // A scalar with quick check "yes" is its own NFC form, so no string has to be built. U+212B is
  // not: it normalises to U+00C5 and must go through id().
  if (platform::unicode::nfcQuickCheck(scalar) == platform::unicode::QuickCheck::yes) {
    const auto found = scalars_.find(scalar);
    if (found == scalars_.end()) return std::nullopt;
    return found->second;
  }
  std::string character;
  platform::unicode::appendUtf8(character, scalar);
  return id(character);
}

// Lookup is per scalar, so a base letter followed by a combining mark is tried as two symbols, not
// as one Character.
std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
  std::vector<char32_t> scalars;
  // A scalar takes at least one byte, so the byte count is an upper bound.
  scalars.reserve(phonemes.size());
  for (std::size_t position = 0; position < phonemes.size();) {
    scalars.push_back(platform::unicode::decodeNext(phonemes, position));
  }
  // Checked before unknown scalars are dropped, so they use up the limit although they add no id.
  if (scalars.size() > static_cast<std::size_t>(KokoroAneConstants::maxPhonemeLength)) {
    throw KokoroAneError::phonemeSequenceTooLong(static_cast<std::int64_t>(scalars.size()));
  }
  std::vector<std::int32_t> ids;
  ids.reserve(scalars.size() + 2);
  ids.push_back(KokoroAneConstants::startTokenId);
  for (const char32_t scalar : scalars) {
    if (const auto id = scalarId(scalar)) ids.push_back(*id);
  }
  ids.push_back(KokoroAneConstants::endTokenId);
  return ids;
}

std::vector<std::string> KokoroAneVocab::punctuation() const {
  std::vector<std::string> out;
  for (const auto& [key, id] : map_) {
    if (!KokoroAneCharacters::isLetter(key) && !KokoroAneCharacters::isNumber(key) &&
        !KokoroAneCharacters::isWhitespace(key)) {
      out.push_back(key);
    }
  }
  // The hash map has no fixed order; sorting by bytes makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace dezerezizi
