// The Japanese front end of the Kokoro voices: the dictionary and tokenizer
// over an asset folder and the word list "ja_words.txt", then the kana
// pipeline per text. Nothing changes after construction, so phonemize may
// run on several threads at once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Dezerezizi/TtsLanguages/Japanese/JapaneseKanaPipeline.h"
#include "Dezerezizi/TtsLanguages/Japanese/JapaneseTokenizer.h"

namespace dezerezizi {

class JapaneseG2P {
 public:
  // Dictionary check failures and word-list read errors pass through.
  explicit JapaneseG2P(const std::filesystem::path& directory);

  // Throws KokoroAneError::inputProcessingFailed for text that is empty
  // once trimmed and for text that gives no phonemes.
  std::string phonemize(std::string_view text) const;

  const JapaneseTokenizer& tokenizer() const noexcept { return tokenizer_; }
  const JapaneseKanaPipeline::WordSet& dictionaryWords() const noexcept { return dictionaryWords_; }

  // The lines of a word list: split at every newline character, trimmed of
  // spaces and tabs, empty lines left out.
  static JapaneseKanaPipeline::WordSet parseWordList(std::string_view text);

 private:
  JapaneseTokenizer tokenizer_;
  JapaneseKanaPipeline::WordSet dictionaryWords_;
};

}  // namespace dezerezizi
