// An English lexicon cache file, loaded into a lexicon cache with a small
// token set; a second load of the same file then either returns at once or
// reads it again.

#include "fuzz/FuzzSupport.h"

#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto folder = tirlow::fuzz::scratchFolder() / "lexicon";
  tirlow::fuzz::writeFile(folder / "us_lexicon_cache.json", tirlow::fuzz::asText(data, size));
  dezerezizi::LexiconAssetCache cache;
  const std::unordered_set<std::string> allowed = {"h", "\u0259", "l", "o\u028a", "e\u0301"};
  for (int round = 0; round < 2; ++round) {
    tirlow::fuzz::expectTypedErrors([&] { cache.load(folder, allowed, "us_lexicon_cache.json"); });
    const auto snapshot = cache.snapshot();
    if (!cache.isLoaded() && !snapshot.wordToPhonemes.empty()) {
      tirlow::fuzz::fault("entries left in an unloaded cache", "");
    }
    if (cache.isLoaded() && snapshot.wordToPhonemes.empty()) tirlow::fuzz::fault("a loaded cache without entries", "");
  }
  return 0;
}
