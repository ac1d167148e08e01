/*
 * Turns a JSON lexicon cache into hash maps from word to phoneme string. Control runs from load,
 * which reads and parses the file, to decodePayload, which checks the root object, and on to
 * decodeWordMap, which fills one map. The decoding steps throw DecodingError with the path of the
 * offending value, and load rewraps it. Words pass through nfcKey before they are stored, so a
 * lookup has to put its word in the same form.
 */
#include "Dezerezizi/TtsLanguages/KokoroAneLexicon.h"

#include <exception>
#include <string_view>

#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

namespace {

using platform::json::DecodingError;
using platform::json::Value;

std::string jsonTypeName(const Value& value) { return value.type_name(); }

[[noreturn]] void typeMismatch(const std::string& path, std::string_view expected, const Value& found) {
  throw DecodingError(DecodingError::Kind::typeMismatch, path,
                      "expected " + std::string(expected) + ", found " + jsonTypeName(found));
}

// Members are walked directly: asking the ordered document for each key
// would be a linear search per word.
KokoroAneLexicon::WordMap decodeWordMap(const Value& object, const std::string& path) {
  if (!object.is_object()) typeMismatch(path, "an object", object);
  KokoroAneLexicon::WordMap words;
  words.reserve(object.size());
  for (const auto& [word, pieces] : object.items()) {
    // Names the place for error messages, so a number in the second piece of "chat" is reported as
    // "lower.chat[1]".
    const std::string wordPath = path + "." + word;
    if (!pieces.is_array()) typeMismatch(wordPath, "an array of strings", pieces);
    // The pieces "a", "b" become "ab". An empty array is accepted and leaves the word present with
    // an empty string.
    std::string phonemes;
    std::size_t index = 0;
    for (const auto& piece : pieces) {
      if (!piece.is_string()) typeMismatch(wordPath + "[" + std::to_string(index) + "]", "a string", piece);
      phonemes += piece.get_ref<const std::string&>();
      ++index;
    }
    // Two spellings that differ only in normalization, such as é as one scalar and as e plus
    // U+0301, share one key; the member walked later replaces the earlier one.
    words.insert_or_assign(nfcKey(word), std::move(phonemes));
  }
  return words;
}

KokoroAneLexicon decodePayload(const Value& root) {
  // Checked ahead of the lookups, so that a root array is reported as a type mismatch rather than
  // as a missing key.
  if (!root.is_object()) typeMismatch("", "an object", root);
  const auto lower = root.find("lower");
  if (lower == root.end()) throw DecodingError(DecodingError::Kind::keyNotFound, "lower", "no value for key \"lower\"");
  // A null here is an error of its own kind, while for the two optional members below null counts
  // as absent.
  if (lower->is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, "lower", "null for key \"lower\"");
  KokoroAneLexicon lexicon;
  lexicon.lower = decodeWordMap(*lower, "lower");
  if (const auto found = root.find("caseSensitive"); found != root.end() && !found->is_null()) {
    lexicon.caseSensitive = decodeWordMap(*found, "caseSensitive");
  }
  if (const auto found = root.find("hAspire"); found != root.end() && !found->is_null()) {
    if (!found->is_array()) typeMismatch("hAspire", "an array of strings", *found);
    std::size_t index = 0;
    for (const auto& word : *found) {
      if (!word.is_string()) typeMismatch("hAspire[" + std::to_string(index) + "]", "a string", word);
      // The set drops duplicates, so a word listed twice does no harm.
      lexicon.hAspireWords.insert(nfcKey(word.get_ref<const std::string&>()));
      ++index;
    }
  }
  return lexicon;
}

}  // namespace

KokoroAneLexicon KokoroAneLexicon::load(const std::filesystem::path& file) {
  try {
    const std::string text = platform::files::readWholeFile(file);
    return decodePayload(platform::json::parse(text));
  } catch (...) {
    // Only the file name goes into the message, not its directory. The cause has to be taken
    // inside the handler, where current_exception still refers to the failure.
    throw KokoroAneError::inputProcessingFailed("Failed to load lexicon cache " + file.filename().string() + ": " +
                                                platform::exceptionText(std::current_exception()));
  }
}

const KokoroAneLexicon& KokoroAneLexicon::empty() {
  // Built on the first call, which C++ makes thread-safe, and shared by later callers.
  static const KokoroAneLexicon lexicon;
  return lexicon;
}

}  // namespace dezerezizi
