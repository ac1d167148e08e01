// A Kokoro lexicon cache file, loaded twice: each load either fails with a
// typed error or gives a lexicon, and both loads of the same bytes agree.

#include "fuzz/FuzzSupport.h"

#include <optional>

#include "Dezerezizi/TtsLanguages/KokoroAneLexicon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = tirlow::fuzz::scratchFolder() / "kokoro" / "fr_lexicon_cache.json";
  tirlow::fuzz::writeFile(file, tirlow::fuzz::asText(data, size));
  std::optional<dezerezizi::KokoroAneLexicon> loaded[2];
  for (auto& lexicon : loaded) {
    tirlow::fuzz::expectTypedJsonErrors([&] { lexicon = dezerezizi::KokoroAneLexicon::load(file); });
  }
  if (loaded[0].has_value() != loaded[1].has_value()) tirlow::fuzz::fault("two loads of one file disagree", "");
  if (loaded[0] && *loaded[0] != *loaded[1]) tirlow::fuzz::fault("two loads gave different lexicons", "");
  return 0;
}
