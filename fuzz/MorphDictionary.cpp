// The four files of a Japanese morphological dictionary, cut from one input
// by four little-endian u32 lengths (sys.dic, unk.dic, char.bin,
// matrix.bin) with a text after them: construction either fails with a
// typed error or gives a dictionary that answers 100 random lookups and
// tokenizes the text without reading outside its files.

#include <algorithm>
#include <memory>
#include <random>

#include "Dezerezizi/TtsLanguages/Japanese/JapaneseMorphDictionary.h"
#include "Dezerezizi/TtsLanguages/Japanese/JapaneseTokenizer.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = tirlow::fuzz::asText(data, size);
  std::size_t lengths[4] = {};
  for (auto& length : lengths) {
    for (int k = 0; k < 4; ++k) {
      length |=
          input.size() > static_cast<std::size_t>(k) ? std::size_t{static_cast<unsigned char>(input[k])} << (8 * k) : 0;
    }
    input.remove_prefix(std::min<std::size_t>(4, input.size()));
  }
  const auto folder = tirlow::fuzz::scratchFolder() / "morph";
  const char* names[4] = {"sys.dic", "unk.dic", "char.bin", "matrix.bin"};
  for (int k = 0; k < 4; ++k) {
    const std::size_t length = std::min(lengths[k], input.size());
    tirlow::fuzz::writeFile(folder / names[k], input.substr(0, length));
    input.remove_prefix(length);
  }
  const std::string text(input.substr(0, 64));

  std::shared_ptr<const dezerezizi::JapaneseMorphDictionary> dictionary;
  tirlow::fuzz::expectTypedErrors([&] { dictionary = std::make_shared<dezerezizi::JapaneseMorphDictionary>(folder); });
  if (!dictionary) return 0;

  std::mt19937 random(static_cast<std::uint32_t>(size));
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::int64_t> wide(-4, 1 << 20);
  for (int k = 0; k < 100; ++k) {
    std::string bytes;
    for (int n = byte(random) % 12; n > 0; --n) bytes.push_back(static_cast<char>(byte(random)));
    const std::size_t start = bytes.empty() ? 0 : static_cast<std::size_t>(byte(random)) % (bytes.size() + 1);
    for (const auto* lexicon : {&dictionary->system(), &dictionary->unknown()}) {
      for (const auto& entry : lexicon->lookup(bytes, start, bytes.size())) {
        if (entry.byteLength < 0 || static_cast<std::size_t>(entry.byteLength) > bytes.size() - start) {
          tirlow::fuzz::fault("a match longer than the searched bytes", "");
        }
        lexicon->features(entry.featureOffset);
      }
      lexicon->exactEntries(bytes);
      lexicon->features(wide(random));
    }
    dictionary->charInfo(static_cast<char32_t>(wide(random)));
    dictionary->connectionCost(wide(random) % 70000, wide(random) % 70000);
  }
  const dezerezizi::JapaneseTokenizer tokenizer(dictionary);
  std::string rebuilt;
  for (const auto& word : tokenizer.tokenize(text)) rebuilt += word.surface;
  if (rebuilt.size() > text.size() * 3) tirlow::fuzz::fault("the words hold more than the text", "");
  return 0;
}
