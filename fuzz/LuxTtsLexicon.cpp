// A LuxTts lexicon file (raw DEFLATE of TSV rows) beside the fixture aux
// data, loaded twice: each load either fails with a typed error or gives a
// front end, both loads agree, and a loaded front end reads a short text.

#include "fuzz/FuzzSupport.h"

#include <optional>

#include "Dezerezizi/LuxTts/LuxTtsG2p.h"
#include "Dezerezizi/tests/support/LuxTtsBundleWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto folder = tirlow::fuzz::scratchFolder() / "luxtts";
  static const bool written = [&folder] {
    tirlow::fuzz::writeFile(folder / "luxtts_en_us_g2p_aux.json", dezerezizi::testing::luxTtsFixtureAux());
    return true;
  }();
  (void)written;
  tirlow::fuzz::writeFile(folder / "luxtts_en_us_lexicon.tsv.zz", tirlow::fuzz::asText(data, size));
  std::optional<dezerezizi::LuxTtsG2p> loaded[2];
  for (auto& g2p : loaded) {
    tirlow::fuzz::expectTypedErrors([&] {
      g2p = dezerezizi::LuxTtsG2p::load(folder / "luxtts_en_us_lexicon.tsv.zz", folder / "luxtts_en_us_g2p_aux.json");
    });
  }
  if (loaded[0].has_value() != loaded[1].has_value()) tirlow::fuzz::fault("two loads of one file disagree", "");
  if (!loaded[0]) return 0;
  if (loaded[0]->entries().size() != loaded[1]->entries().size()) {
    tirlow::fuzz::fault("two loads gave different word counts", "");
  }
  for (const auto& [word, row] : loaded[0]->entries()) {
    const auto found = loaded[1]->entries().find(word);
    if (found == loaded[1]->entries().end() || !(found->second == row)) {
      tirlow::fuzz::fault("two loads gave different rows", std::string(word).c_str());
    }
  }
  const std::string phonemes = loaded[0]->phonemize("the cat and a dog, so well at home");
  if (phonemes != loaded[1]->phonemize("the cat and a dog, so well at home")) {
    tirlow::fuzz::fault("two loads read a text differently", phonemes.c_str());
  }
  return 0;
}
