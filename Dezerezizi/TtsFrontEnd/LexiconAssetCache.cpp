/*
 * Reads a lexicon file as a stream of JSON events, drops the phoneme tokens that are not allowed,
 * and installs the two resulting maps in the cache. LexiconReader receives the events from the
 * parser, tracks its place by nesting depth and records faults instead of throwing; finish then
 * throws the fault that ranks first or yields the maps. load builds everything in locals and
 * assigns the members last, under the mutex that snapshot also takes.
 */
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"

#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "Dezerezizi/TtsFrontEnd/TTSError.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

const AppLogger& lexiconLogger() {
  static const AppLogger logger("LexiconAssetCache");
  return logger;
}

// The members of allowed must already be in NFC. The token is normalised just for the comparison,
// and then only if the quick check does not settle it; callers keep its original spelling.
bool isAllowedToken(const std::string& token, const std::unordered_set<std::string>& allowed) {
  if (isQuickNfc(token)) return allowed.count(token) != 0;
  return allowed.count(platform::unicode::normalizeNfc(token)) != 0;
}

using JsonKind = platform::json::DecodingError::Kind;

// One of the two maps as it is read: whether its key was seen, what it
// holds, and the first reason it cannot be decoded.
struct LexiconSection {
  // Tells a missing key, which is an error in finish, from a present but empty object.
  bool seen = false;
  LexiconAssetCache::Lexicon entries;
  std::optional<platform::json::DecodingError> error;

  // Drops the entries and the error of an earlier occurrence of the key, so a faulty first "lower"
  // does no harm when a sound one follows.
  void restart() {
    seen = true;
    entries.clear();
    error.reset();
  }
};

// Reads a lexicon file in one pass, building the filtered maps as it goes
// (no document tree): the top level must be an object whose "lower" and
// "caseSensitive" members are objects of arrays of strings; other members
// are skipped unread. A repeated key counts once, the last time. Syntax
// errors come first, then the first fault of "lower", then of
// "caseSensitive".
class LexiconReader {
 public:
  using Json = nlohmann::json;

  explicit LexiconReader(const std::unordered_set<std::string>& allowed) : allowed_(allowed) {}

  // The value callbacks return true even for a wrong type, so parsing goes on and a syntax error
  // further down can still take precedence.
  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("boolean"); }
  bool number_integer(Json::number_integer_t) { return scalar("number"); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar("number"); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar("number"); }
  bool binary(Json::binary_t&) { return scalar("binary"); }

  bool string(Json::string_t& text) {
    if (skipping()) return true;
    // Depth 1 is the root object, 2 a section and 3 the token array of one word.
    if (depth_ == 3) {
      if (isAllowedToken(text, allowed_)) tokens_.push_back(std::move(text));
      // Counts dropped tokens too, so the index in an error path is the position in the file.
      ++index_;
      return true;
    }
    return scalar("string");
  }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() {
    // The word is stored when its array closes. A repeated word takes its last array, and a word
    // whose tokens were all dropped stays, with an empty list.
    if (!skipping() && depth_ == 3) section_->entries.insert_or_assign(std::move(word_), std::move(tokens_));
    return close();
  }

  // Keys seen while skipping must not be stored, or a nested key would replace the name of the
  // member being read.
  bool key(Json::string_t& key) {
    if (skipping()) return true;
    if (depth_ == 1) {
      rootKey_ = std::move(key);
    } else if (depth_ == 2) {
      word_ = std::move(key);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // Returning false stops the parser; the text is kept for finish to throw.
    syntaxError_ = error.what();
    return false;
  }

  // Throws the document's first fault, else hands over the two maps.
  LexiconAssetCache::Snapshot finish() {
    if (syntaxError_) throw platform::json::DecodingError(JsonKind::dataCorrupted, "", *syntaxError_);
    if (rootError_) throw *rootError_;
    // The order of this list is the order of precedence: a missing "lower" is reported before a
    // wrong type inside "caseSensitive".
    for (auto* section : {&lower_, &caseSensitive_}) {
      if (!section->seen) {
        const char* name = section == &lower_ ? "lower" : "caseSensitive";
        throw platform::json::DecodingError(JsonKind::keyNotFound, "",
                                            std::string("no value for the key \"") + name + "\"");
      }
      if (section->error) throw *section->error;
    }
    return {std::move(lower_.entries), std::move(caseSensitive_.entries)};
  }

 private:
  bool skipping() const noexcept { return skipTo_ >= 0; }

  LexiconSection* sectionNamed(const std::string& name) {
    if (name == "lower") return &lower_;
    if (name == "caseSensitive") return &caseSensitive_;
    return nullptr;
  }

  std::string sectionPath() const { return section_ == &lower_ ? "lower" : "caseSensitive"; }

  // Marks the map being read as undecodable and skips what is left of it.
  void failSection(JsonKind kind, std::string path, std::string detail) {
    // Keeps the first fault of the section. Setting skipTo_ to 1 ignores events until the
    // section's own container closes and the depth is back at that of the root object.
    if (!section_->error) section_->error.emplace(kind, std::move(path), std::move(detail));
    skipTo_ = 1;
  }

  static JsonKind kindOf(const char* found) {
    return std::string_view(found) == "null" ? JsonKind::valueNotFound : JsonKind::typeMismatch;
  }

  // A value that is not a container.
  bool scalar(const char* found) {
    if (skipping()) return true;
    switch (depth_) {
      case 0:
        rootError_.emplace(kindOf(found), "", std::string("expected an object, found ") + found);
        break;
      case 1:
        // A scalar under an unknown key is ignored. No skipping is needed after the error, since a
        // scalar has nothing nested inside it.
        if (LexiconSection* named = sectionNamed(rootKey_)) {
          named->restart();
          named->error.emplace(kindOf(found), rootKey_, std::string("expected an object, found ") + found);
        }
        break;
      case 2:
        failSection(kindOf(found), sectionPath() + "." + word_, std::string("expected an array, found ") + found);
        break;
      default:
        // With "cat": ["k", "t", 7] in "lower", index_ is 2 when the number arrives, which gives
        // the path lower.cat[2].
        failSection(kindOf(found), sectionPath() + "." + word_ + "[" + std::to_string(index_) + "]",
                    std::string("expected a string, found ") + found);
        break;
    }
    return true;
  }

  bool open(bool isObject) {
    // The depth is counted before the skip test, so that the containers inside a skipped part
    // balance the calls to close. The switch uses the depth outside the new container.
    const int at = depth_++;
    if (skipping()) return true;
    const char* found = isObject ? "object" : "array";
    switch (at) {
      case 0:
        if (!isObject) {
          rootError_.emplace(JsonKind::typeMismatch, "", "expected an object, found array");
          // Ignores the whole root array until it closes.
          skipTo_ = 0;
        }
        break;
      case 1:
        section_ = sectionNamed(rootKey_);
        if (!section_) {
          skipTo_ = 1;
        } else {
          section_->restart();
          if (!isObject) failSection(JsonKind::typeMismatch, rootKey_, "expected an object, found array");
        }
        break;
      case 2:
        if (isObject) {
          failSection(JsonKind::typeMismatch, sectionPath() + "." + word_, "expected an array, found object");
        } else {
          // end_array has moved from this vector, so clear puts it back into a known state.
          tokens_.clear();
          index_ = 0;
        }
        break;
      default:
        failSection(JsonKind::typeMismatch, sectionPath() + "." + word_ + "[" + std::to_string(index_) + "]",
                    std::string("expected a string, found ") + found);
        break;
    }
    return true;
  }

  bool close() {
    --depth_;
    // For an unknown member holding [[1]], skipTo_ is 1 and the depth goes 2, 3, 2, 1; the last
    // close ends the skipping. When nothing is skipped skipTo_ is -1, which the depth of balanced
    // containers never reaches.
    if (skipTo_ == depth_) skipTo_ = -1;
    return true;
  }

  // A reference: the set passed to the constructor must outlive the reader.
  const std::unordered_set<std::string>& allowed_;
  int depth_ = 0;
  int skipTo_ = -1;  // events are ignored until the depth falls back to this
  std::string rootKey_;
  std::string word_;
  std::vector<std::string> tokens_;
  std::size_t index_ = 0;
  LexiconSection lower_;
  LexiconSection caseSensitive_;
  LexiconSection* section_ = nullptr;
  std::optional<std::string> syntaxError_;
  std::optional<platform::json::DecodingError> rootError_;
};

}  // namespace

std::string LexiconAssetCache::cacheFileName(bool british) {
  return british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json";
}

std::vector<std::string> LexiconAssetCache::filterTokens(const std::vector<std::string>& tokens,
                                                         const std::unordered_set<std::string>& allowed) {
  std::vector<std::string> kept;
  for (const auto& token : tokens) {
    if (isAllowedToken(token, allowed)) kept.push_back(token);
  }
  return kept;
}

void LexiconAssetCache::load(const std::filesystem::path& directory,
                             const std::unordered_set<std::string>& allowedTokens, std::string_view fileName) {
  std::lock_guard lock(mutex_);
  // The arguments are not compared with those of the earlier load, so another directory, token set
  // or file name does not cause a new read.
  if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;

  const std::filesystem::path path = directory / std::filesystem::path(std::string(fileName));
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be examined counts as
  // missing.
  if (!std::filesystem::exists(path, error)) {
    throw TTSError::processingFailed("Missing lexicon cache (expected " + std::string(fileName) + ")");
  }

  // isAllowedToken needs the set in NFC, so the caller's tokens are converted once here instead of
  // at each lookup.
  std::unordered_set<std::string> allowed;
  allowed.reserve(allowedTokens.size());
  for (const auto& token : allowedTokens) allowed.insert(nfcKey(token));

  Snapshot filtered;
  try {
    const std::string bytes = platform::files::readWholeFile(path);
    LexiconReader reader(allowed);
    // The returned flag is not needed: a failed parse has left its message in the reader, and
    // finish throws it inside this try block.
    nlohmann::json::sax_parse(bytes, &reader);
    filtered = reader.finish();
  } catch (const std::exception&) {
    wordToPhonemes_.clear();
    caseSensitiveWordToPhonemes_.clear();
    isLoaded_ = false;
    throw TTSError::processingFailed("Failed to load lexicon cache: " + platform::exceptionText(std::current_exception()));
  }

  // Tested before the members are assigned, so this failure leaves the loaded maps alone.
  if (filtered.wordToPhonemes.empty()) {
    throw TTSError::processingFailed(std::string(fileName) + " had no entries within the allowed token set");
  }
  wordToPhonemes_ = std::move(filtered.wordToPhonemes);
  caseSensitiveWordToPhonemes_ = std::move(filtered.caseSensitiveWordToPhonemes);
  isLoaded_ = true;
  lexiconLogger().info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) + " entries");
}

// Copies both maps under the lock, so the caller can read them without it while the cache is
// reloaded.
LexiconAssetCache::Snapshot LexiconAssetCache::snapshot() const {
  std::lock_guard lock(mutex_);
  return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

}  // namespace dezerezizi
