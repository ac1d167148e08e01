// The synthesis front end's pronunciation lexicon, loaded once.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace dezerezizi {

class LexiconAssetCache {
 public:
  using Lexicon = std::map<std::string, std::vector<std::string>>;
  bool isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoaded_;
  }
  std::size_t entryCount() const {
    std::lock_guard lock(mutex_);
    return wordToPhonemes_.size() + caseSensitiveWordToPhonemes_.size();
  }

 private:
  mutable std::mutex mutex_;
  Lexicon wordToPhonemes_;
  Lexicon caseSensitiveWordToPhonemes_;
  bool isLoaded_ = false;
};

}  // namespace dezerezizi
