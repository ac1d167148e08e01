// The Mandarin front end's asset readers. The first byte picks one: the
// dictionary's singles or phrases file, the three HMM tables (cut at
// "\n--8<--\n"), "vocab.txt", "POLYPHONIC_CHARS.txt" or a custom lexicon
// file; the rest is its input. Each either fails with a typed error or
// gives a value that holds together, and what it gives is used once.

#include <string>
#include <vector>

#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinBertTokenizer.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinCustomLexicon.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinDict.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinNormalizer.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPolyphoneCatalog.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinSegHmm.h"
#include "fuzz/FuzzSupport.h"

namespace {

namespace fuzz = tirlow::fuzz;
using namespace dezerezizi;

const std::string sample = "我们今天去银行取钱 ab e\u0301 😀 中";

void singles(std::string_view input) {
  const auto parsed = MandarinPinyinDict::parseSingles(input);
  for (const auto& [codePoint, readings] : parsed) {
    for (const auto& reading : readings) MandarinPinyinNormalizer::parseToneMarked(reading);
  }
}

void phrases(std::string_view input) {
  const MandarinPinyinDict dict(MandarinPinyinDict::parsePhrases(input), {});
  if (dict.maxPhraseCharCount < 1) fuzz::fault("maxPhraseCharCount below 1", "");
}

void hmm(std::string_view input) {
  const auto files = fuzz::parts(input, 3);
  const MandarinSegHmm segmenter{MandarinSegHmmTables::parse(files[0], files[1], files[2])};
  std::string rebuilt;
  for (const auto& word : segmenter.cut(sample)) rebuilt += word;
  if (rebuilt != sample) fuzz::fault("the words do not rebuild the text", rebuilt.c_str());
  const auto again = segmenter.tables.encoded();
  if (again.emit.size() % 20 != 0) fuzz::fault("encoded emissions of a broken size", "");
}

void vocab(std::string_view input) {
  const auto file = fuzz::scratchFolder() / "g2pw" / "vocab.txt";
  fuzz::writeFile(file, input);
  const auto tokenizer = MandarinBertTokenizer::fromFile(file);
  const auto characters = languagetext::characters(sample);
  const auto encoded = tokenizer.encode(characters, 8);
  if (encoded.inputIds.size() != 8 || encoded.attentionMask.size() != 8 || encoded.tokenTypeIds.size() != 8) {
    fuzz::fault("encoded arrays not of the sequence length", "");
  }
  for (const int position : encoded.tokenPositionForChar) {
    if (position < 1 || position > 7)
      fuzz::fault("a token position outside the sequence", std::to_string(position).c_str());
  }
}

void catalog(std::string_view input) {
  const auto parsed = MandarinPolyphoneCatalog::parse(input);
  for (const auto& [character, indexes] : parsed.candidatesByChar) {
    for (const int index : indexes) {
      if (!parsed.normalizedLabel(index)) fuzz::fault("a candidate outside the labels", character.c_str());
    }
  }
  if (parsed.charIndex.size() != parsed.chars.size()) fuzz::fault("characters and their indexes disagree", "");
}

void lexicon(std::string_view input) {
  const auto file = fuzz::scratchFolder() / "zh" / "lexicon.txt";
  fuzz::writeFile(file, input);
  const auto loaded = MandarinCustomLexicon::load(file);
  const auto characters = languagetext::characters(sample);
  for (std::size_t start = 0; start < characters.size(); ++start) {
    const auto match = loaded.longestMatch(characters, start);
    if (match && (match->length == 0 || start + match->length > characters.size() || match->tokens->empty())) {
      fuzz::fault("a match outside the text", "");
    }
  }
  if (loaded.merging(loaded) != loaded) fuzz::fault("merging a lexicon with itself changed it", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input = fuzz::asText(data + 1, size - 1);
  fuzz::expectTypedErrors([&] {
    switch (data[0] % 6) {
      case 0:
        return singles(input);
      case 1:
        return phrases(input);
      case 2:
        return hmm(input);
      case 3:
        return vocab(input);
      case 4:
        return catalog(input);
      default:
        return lexicon(input);
    }
  });
  return 0;
}
