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
  tirlow::fuzz::expectTypedErrors([&] { neuTts.emplace(file); });
  if (neuTts) {
    tirlow::fuzz::expectTypedErrors([&] {
      for (const auto id : neuTts->encode(shortText)) {
        if (id < 0 || id > 2147483647) tirlow::fuzz::fault("NeuTts id outside the 32-bit range", "");
      }
    });
  }

  std::optional<dezerezizi::ChatterboxTokenizer> grapheme;
  tirlow::fuzz::expectTypedErrors([&] { grapheme.emplace(file); });
  if (grapheme) {
    tirlow::fuzz::expectTypedErrors([&] { grapheme->validateIds(2454); });
    tirlow::fuzz::expectTypedErrors([&] {
      grapheme->encode(dezerezizi::ChatterboxTokenizer::prepareText(text), "en");
      grapheme->encode(text, "FR");
    });
  }
  tirlow::fuzz::expectTypedErrors([&] { dezerezizi::ChatterboxNanoTokenizer::prepareText(text); });
  return 0;
}
