// The English pronunciation path as the engines run it: words found in a
// generated lexicon cache (reduced to a model's symbol set) answer from it,
// the others from the shared neural model, asked from several threads at
// once.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <unordered_set>

#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Tts/G2PTestSupport.h"
#include "Dezerezizi/tests/support/LexiconWriter.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& token : tokens) out += token;
  return out;
}

class TtsG2P : public testing::LogCapture {};

TEST_F(TtsG2P, LexiconWordsAndModelWordsFromFourThreadsAtOnce) {
  // The acoustic model's symbols: the copy pack's letter phonemes and the stress marks.
  std::unordered_set<std::string> symbols(testing::copyLetterPhonemes().begin(), testing::copyLetterPhonemes().end());
  symbols.insert({"\u02c8", "\u02cc"});
  std::vector<std::string> written(symbols.begin(), symbols.end());
  std::sort(written.begin(), written.end());
  written.insert(written.end(), {"\u0294", "\u027e", "o\u028a"});  // symbols the model lacks

  testing::ScratchModels models;
  models.linkEnglishNetworks().copyVocabulary();
  const auto lexiconFile = testing::generatedLexicon(400, written, 79);
  testing::writeLexicon(models.kokoro() / LexiconAssetCache::cacheFileName(false), lexiconFile);
  LexiconAssetCache cache;
  cache.load(models.kokoro(), symbols, LexiconAssetCache::cacheFileName(false));
  const auto lexicon = cache.snapshot();

  struct Word {
    std::string text;
    std::string pronunciation;
  };
  std::vector<Word> words;
  for (std::size_t i = 0; i < lexiconFile.lower->size(); i += 10) {
    const auto& [text, tokens] = (*lexiconFile.lower)[i];
    words.push_back({text, joined(LexiconAssetCache::filterTokens(tokens, symbols))});
  }
  for (const std::string text : {"zyzzyva", "quokka", "fjord", "rhythm", "syzygy", "kumquat", "xylem", "wabi"}) {
    ASSERT_EQ(lexicon.wordToPhonemes.count(text), 0u) << text;
    words.push_back({text, joined(testing::copyPhonemesOf(text))});
  }
  const auto pronounce = [&](G2PModel& model, const std::string& word) -> std::string {
    if (const auto found = lexicon.caseSensitiveWordToPhonemes.find(word); found != lexicon.caseSensitiveWordToPhonemes.end()) {
      return joined(found->second);
    }
    if (const auto found = lexicon.wordToPhonemes.find(platform::unicode::toLower(word)); found != lexicon.wordToPhonemes.end()) {
      return joined(found->second);
    }
    return joined(model.phonemize(word).value_or(std::vector<std::string>{}));
  };

  std::latch start(4);
  std::vector<std::vector<std::string>> answers(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread asks for the shared model itself, as each engine does.
      auto model = G2PModel::shared(models.models());
      start.arrive_and_wait();
      for (std::size_t k = 0; k < words.size(); ++k) answers[t].push_back(pronounce(*model, words[(k + t * 7) % words.size()].text));
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < 4; ++t) {
    ASSERT_EQ(answers[t].size(), words.size());
    for (std::size_t k = 0; k < words.size(); ++k) {
      const auto& word = words[(k + t * 7) % words.size()];
      EXPECT_EQ(answers[t][k], word.pronunciation) << "thread " << t << ": " << word.text;
    }
  }
  std::size_t loads = 0;
  for (const auto& message : loggedMessages()) loads += message == "Loaded G2P CoreML models";
  EXPECT_EQ(loads, 1u);
}

}  // namespace
}  // namespace dezerezizi
