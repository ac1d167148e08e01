/*
 * Checks how a single Spanish word becomes phones with stress marks, first on a fixed table and
 * then on random words. The table pins exact output for the three stress modes. The random test
 * checks only what must hold for arbitrary letters: how many primary marks there are and what
 * follows a mark.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/TtsLanguages/Spanish/SpanishWordPhonemizer.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

// The mode picks the main mark: "casa" gives kˈasa, kˌasa or kasa. An adverb in -mente has two
// primary marks in primary mode but a single secondary one in secondary mode. Without a vowel, as
// in "pst", there is no place for a mark.
TEST(SpanishWordPhonemizer, Words) {
  struct Case {
    const char* word;
    SpanishG2P::Stress mode;
    const char* phonemes;
  };
  const Case cases[] = {
      {"casa", SpanishG2P::Stress::primary, "kˈasa"},
      {"papel", SpanishG2P::Stress::primary, "papˈel"},
      {"café", SpanishG2P::Stress::primary, "kafˈe"},
      {"chico", SpanishG2P::Stress::primary, "ʧˈiko"},
      {"guerra", SpanishG2P::Stress::primary, "ɡˈera"},
      {"pingüino", SpanishG2P::Stress::primary, "pinɡwˈino"},
      {"rosa", SpanishG2P::Stress::primary, "rˈosa"},
      {"honra", SpanishG2P::Stress::primary, "ˈonra"},
      {"caro", SpanishG2P::Stress::primary, "kˈaɾo"},
      {"hoy", SpanishG2P::Stress::primary, "ˈoɪ"},
      {"aire", SpanishG2P::Stress::primary, "ˈIɾe"},
      {"muy", SpanishG2P::Stress::primary, "mˈuj"},
      {"prohibir", SpanishG2P::Stress::primary, "pɾˌoibˈiɾ"},
      {"cliente", SpanishG2P::Stress::primary, "kliˈɛnte"},
      {"fui", SpanishG2P::Stress::primary, "fwˈi"},
      {"rápidamente", SpanishG2P::Stress::primary, "rˈapidamˈente"},
      {"rápidamente", SpanishG2P::Stress::secondary, "rˌapidamente"},
      {"cuento", SpanishG2P::Stress::primary, "kwˈɛnto"},
      {"bien", SpanishG2P::Stress::primary, "bjˈen"},
      {"ferrocarrilero", SpanishG2P::Stress::primary, "fˌerokˌarilˈeɾo"},
      {"casa", SpanishG2P::Stress::secondary, "kˌasa"},
      {"casa", SpanishG2P::Stress::none, "kasa"},
      {"camping", SpanishG2P::Stress::primary, "kampˈiŋ"},
      {"examen", SpanishG2P::Stress::primary, "eksˈamen"},
      {"pst", SpanishG2P::Stress::primary, "pst"},
      // Upper case, decomposed accents and foreign letters are prepared first.
      {"CASA", SpanishG2P::Stress::primary, "kˈasa"},
      {"cafe\u0301", SpanishG2P::Stress::primary, "kafˈe"},
      {"garçon", SpanishG2P::Stress::primary, "ɡˈaɾkon"},
      {"ß", SpanishG2P::Stress::primary, ""},
      {"123", SpanishG2P::Stress::primary, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpanishG2P::phonemizeWord(c.word, c.mode), c.phonemes) << c.word;
  }
}

std::vector<char32_t> spanishTestScalars(const std::string& text) {
  std::vector<char32_t> out;
  // The loop has no step of its own; decodeNextLossy moves `at` past the scalar it read.
  for (std::size_t at = 0; at < text.size();) out.push_back(platform::unicode::decodeNextLossy(text, at));
  return out;
}

// Random words over the Spanish letters and more never fail, hold one
// primary mark at most (two for adverbs in -mente) and put every mark
// straight before a vowel or a diphthong symbol.
TEST(SpanishWordPhonemizer, RandomWordsKeepMarksBeforeVowels) {
  // Letters are strings because the accented ones take more than one byte in UTF-8.
  const std::vector<std::string> alphabet = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",
                                             "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "á", "é",
                                             "í", "ó", "ú", "ü", "ñ", "à", "ç", "ê", "ö", "ø", "1", "7", "ß"};
  const std::u32string vowelSymbols = U"aeiouɛIAWɪʊ";
  // A fixed seed repeats the same words from run to run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 14);
  for (int round = 0; round < 10000; ++round) {
    std::string word;
    const int count = length(random);
    for (int i = 0; i < count; ++i) word += alphabet[letter(random)];
    if (round % 10 == 0) word += "mente";
    const auto scalars = spanishTestScalars(SpanishG2P::phonemizeWord(word, SpanishG2P::Stress::primary));
    int primaries = 0;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
      if (scalars[i] != U'ˈ' && scalars[i] != U'ˌ') continue;
      if (scalars[i] == U'ˈ') ++primaries;
      // A mark at the very end would make the next line read past the scalars, so this check has
      // to stop the test.
      ASSERT_LT(i + 1, scalars.size()) << word;
      EXPECT_NE(vowelSymbols.find(scalars[i + 1]), std::u32string::npos) << word;
    }
    // The limit follows the word's ending and not the round number, because random letters can
    // also happen to spell "mente" in a round that doesn't append it.
    EXPECT_LE(primaries, word.ends_with("mente") ? 2 : 1) << word;
  }
}

}  // namespace
}  // namespace dezerezizi
