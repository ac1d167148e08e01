// Lexical classes of the words of one text, as the lexical text normaliser
// asks for them. Linux has no system tagger: the default one classes only
// the spoken symbol words ("period", "dash" and the others) by the word
// right before them, from closed word lists:
//   after a determiner, a possessive, a number word or a preposition: noun;
//   after "to", a modal or a subject pronoun: verb;
//   otherwise: other, so the library may read the word as a symbol.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dezerezizi {

enum class LexicalClass { noun, verb, adjective, adverb, other };

class LexicalClassTagger {
 public:
  virtual ~LexicalClassTagger() = default;
  // The class of the word that begins at `byteOffset` of the tagger's text;
  // none when no word begins there.
  virtual std::optional<LexicalClass> lexicalClass(std::size_t byteOffset) const = 0;
};

// The default tagger over `text` (copied).
std::unique_ptr<LexicalClassTagger> makeSymbolWordTagger(std::string_view text);

}  // namespace dezerezizi
