// A tokenizer JSON and a text, as two parts of one input: the JSON loaded
// as the NeuTts tokenizer and as the multilingual grapheme tokenizer, and
// the text prepared and encoded by each that loads.

#include <optional>

#include "Dezerezizi/Chatterbox/ChatterboxNanoTokenizer.h"
#include "Dezerezizi/Chatterbox/ChatterboxTokenizer.h"
#include "Dezerezizi/NeuTts/NeuTtsBpeTokenizer.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = tirlow::fuzz::parts(tirlow::fuzz::asText(data, size), 2);
  const auto file = tirlow::fuzz::scratchFolder() / "tokenizer.json";
  tirlow::fuzz::writeFile(file, input[0]);
  // The file may bring its own split pattern, whose backtracking can take
  // time exponential in the text; a short text keeps every run quick.
  const std::string_view text = input[1].substr(0, 4096);
  const std::string_view shortText = input[1].substr(0, 24);

  std::optional<dezerezizi::NeuTtsBpeTokenizer> neuTts;
  tirlow::fuzz::expectTypedJsonErrors([&] { neuTts.emplace(file); });
  if (neuTts) {
    tirlow::fuzz::expectTypedJsonErrors([&] {
      for (const auto id : neuTts->encode(shortText)) {
        if (id < 0 || id > 2147483647) tirlow::fuzz::fault("NeuTts id outside the 32-bit range", "");
      }
    });
  }

  std::optional<dezerezizi::ChatterboxTokenizer> grapheme;
  tirlow::fuzz::expectTypedJsonErrors([&] { grapheme.emplace(file); });
  if (grapheme) {
    bool idsChecked = false;
    tirlow::fuzz::expectTypedJsonErrors([&] {
      grapheme->validateIds(2454);
      idsChecked = true;
    });
    tirlow::fuzz::expectTypedJsonErrors([&] {
      // Every id encode gives is a vocabulary, added-token or [UNK] id, all
      // of which validateIds has checked.
      for (const auto& ids : {grapheme->encode(dezerezizi::ChatterboxTokenizer::prepareText(text), "en"),
                              grapheme->encode(text, "FR")}) {
        for (const auto id : ids) {
          if (idsChecked && (id < 0 || id >= 2454)) tirlow::fuzz::fault("an id past the checked limit", "");
        }
      }
    });
  }
  tirlow::fuzz::expectTypedJsonErrors([&] { dezerezizi::ChatterboxNanoTokenizer::prepareText(text); });
  return 0;
}
