// A unigram subword model file, then text: the model's bytes build a
// tokenizer, which encodes the text (and a fixed mixed-script line).

#include "fuzz/FuzzSupport.h"

#include "Dezerezizi/TtsFrontEnd/UnigramTokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = tirlow::fuzz::parts(tirlow::fuzz::asText(data, size), 2);
  tirlow::fuzz::expectTypedErrors([&] {
    const dezerezizi::UnigramTokenizer tokenizer(input[0]);
    const auto ids = tokenizer.encode(input[1]);
    for (const auto id : ids) {
      if (id < 0 || static_cast<std::size_t>(id) >= tokenizer.scores().size()) {
        tirlow::fuzz::fault("an id outside the model", std::to_string(id).c_str());
      }
    }
    tokenizer.encode("Caf\u00e9 \u00c5 e\u0301 \u05d0\u05b1\u05b0 \U0001F600 x");
  });
  return 0;
}
