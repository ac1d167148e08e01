// The English pronunciation lexicon of a synthesis engine: two maps from a
// word to its phoneme tokens ("lower" and "caseSensitive"), read from a JSON
// lexicon cache file and reduced to the tokens the engine's model accepts.
// Each engine keeps its own instance; every operation holds the instance's
// lock for its whole run, so loads never interleave and a snapshot never
// sees a half-filled cache.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dezerezizi {

class LexiconAssetCache {
 public:
  // A word, exactly as in the file, to its tokens in file order.
  using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;

  struct Snapshot {
    Lexicon wordToPhonemes;
    Lexicon caseSensitiveWordToPhonemes;
  };

  // "gb_lexicon_cache.json" for British English, else "us_lexicon_cache.json".
  static std::string cacheFileName(bool british);

  // Fills the cache from directory / fileName, keeping of each word's tokens
  // those in allowedTokens (compared in NFC, so canonically equivalent
  // spellings count as the same token). Returns at once, reading nothing,
  // when an earlier load succeeded with a non-empty "caseSensitive" map.
  // Throws TTSError.processingFailed:
  //   - "Missing lexicon cache (expected <fileName>)" when nothing is at the
  //     path; the cache is unchanged;
  //   - "Failed to load lexicon cache: <reason>" when the file cannot be read
  //     or is not a lexicon; the cache is left empty and unloaded;
  //   - "<fileName> had no entries within the allowed token set" when its
  //     "lower" object is empty; the cache is unchanged.
  void load(const std::filesystem::path& directory, const std::unordered_set<std::string>& allowedTokens,
            std::string_view fileName);

  // Both maps as they stand, copied.
  Snapshot snapshot() const;

  bool isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoaded_;
  }
  // Entries of both maps.
  std::size_t entryCount() const {
    std::lock_guard lock(mutex_);
    return wordToPhonemes_.size() + caseSensitiveWordToPhonemes_.size();
  }

  // The tokens of `tokens` that are in `allowed` (whose members are in NFC),
  // in order, repeats included.
  static std::vector<std::string> filterTokens(const std::vector<std::string>& tokens,
                                               const std::unordered_set<std::string>& allowed);

 private:
  mutable std::mutex mutex_;
  Lexicon wordToPhonemes_;
  Lexicon caseSensitiveWordToPhonemes_;
  bool isLoaded_ = false;
};

}  // namespace dezerezizi
