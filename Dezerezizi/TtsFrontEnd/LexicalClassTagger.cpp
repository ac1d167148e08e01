/*
 * Decides whether a spoken symbol word such as "dash" is used as a noun, as a verb or as neither,
 * by looking up the word before it in fixed lists. A query takes a byte offset, checks that a word
 * starts there, reads that word forwards and then reads the previous word backwards through the
 * UTF-8 text. The text is copied at construction and never changes, so queries keep no state and
 * may come in any order.
 */
#include "Dezerezizi/TtsFrontEnd/LexicalClassTagger.h"

#include <array>
#include <unordered_set>

#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {
namespace tt = ttstext;
namespace unicode = platform::unicode;

using WordSet = std::unordered_set<std::string_view>;

const WordSet& symbolWordSet() {
  // Built on the first call and kept. The views point at string literals, so they never dangle; an
  // entry must be lower case, since lookups use lowercased words.
  static const WordSet words{"period", "dash", "colon", "pipe", "slash", "dot", "plus", "hash", "percent"};
  return words;
}

// Words after which a symbol word is a noun: determiners, possessives,
// number words and prepositions.
const WordSet& nounMarkers() {
  static const WordSet words{
      // determiners
      "a", "an", "the", "this", "that", "these", "those", "each", "every", "another", "any", "some", "no",
      "either", "neither", "which", "what", "whichever", "whatever", "all", "both", "such", "same", "other",
      "last", "next", "several", "many", "few", "more", "most",
      // possessives
      "my", "your", "his", "her", "its", "our", "their", "whose",
      // number words
      "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
      "twenty", "thirty", "forty", "fifty", "hundred", "thousand", "first", "second", "third", "fourth",
      "fifth", "final",
      // prepositions
      "of", "in", "on", "at", "by", "for", "with", "without", "from", "into", "onto", "about", "after",
      "before", "between", "under", "over", "through", "during", "per", "like", "near", "against", "among",
      "within", "across", "behind", "beyond", "toward", "towards", "upon", "via", "around"};
  return words;
}

// Words after which a symbol word is a verb: "to", modals and subject pronouns.
const WordSet& verbMarkers() {
  // Contractions are listed with the straight apostrophe; lexicalClass converts the curly one
  // before it looks here.
  static const WordSet words{"to",    "can",      "could",  "may",   "might",    "must",    "shall",
                             "should", "will",    "would",  "cannot", "can't",   "couldn't", "mustn't",
                             "shan't", "shouldn't", "won't", "wouldn't", "i",     "you",     "he",
                             "she",   "it",       "we",     "they"};
  return words;
}

// Digits and hyphens are not word scalars, so "10 dash" has no previous word and "dash" there is
// classed as other.
bool isWordScalar(char32_t scalar) {
  return scalar == U'\'' || scalar == U'\u2019' || unicode::isAlphabetic(scalar);
}

class SymbolWordTagger final : public LexicalClassTagger {
 public:
  explicit SymbolWordTagger(std::string_view text) : text_(text) {}

  // In "the dash", offset 4 reads "dash", finds "the" and gives noun; in "to dash", offset 3 finds
  // "to" and gives verb. A word outside symbolWordSet gives other without a look at its neighbour.
  std::optional<LexicalClass> lexicalClass(std::size_t byteOffset) const override {
    if (byteOffset >= text_.size() || !startsWord(byteOffset)) return std::nullopt;
    const std::string word = tt::lowercased(wordAt(byteOffset));
    if (symbolWordSet().count(word) == 0) return LexicalClass::other;
    const auto before = wordBefore(byteOffset);
    if (!before) return LexicalClass::other;
    const std::string previous = tt::lowercased(*before);
    // A curly apostrophe reads as the straight one.
    std::string straight;
    // Goes scalar by scalar because the curly apostrophe takes three bytes in UTF-8.
    for (std::size_t at = 0; at < previous.size();) {
      const char32_t scalar = unicode::decodeNextLossy(previous, at);
      unicode::appendUtf8(straight, scalar == U'\u2019' ? U'\'' : scalar);
    }
    if (nounMarkers().count(straight) != 0) return LexicalClass::noun;
    if (verbMarkers().count(straight) != 0) return LexicalClass::verb;
    return LexicalClass::other;
  }

 private:
  char32_t scalarAt(std::size_t at, std::size_t* next = nullptr) const {
    std::size_t after = at;
    const char32_t scalar = unicode::decodeNextLossy(text_, after);
    if (next) *next = after;
    return scalar;
  }

  // The start of the scalar that ends at `end`.
  std::size_t scalarStartBefore(std::size_t end) const {
    // Needs end > 0, or the subtraction wraps round. Continuation bytes (10xxxxxx) are stepped
    // over, to four bytes at most: for a curly apostrophe, E2 80 99, ending at 3, start goes 2, 1,
    // 0 and stops at E2.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) --start;
    return start;
  }

  bool startsWord(std::size_t at) const {
    if (!isWordScalar(scalarAt(at))) return false;
    // The test for offset 0 comes first because scalarStartBefore may not be called there. An
    // offset inside a word, such as the "t" of "can't", begins no word.
    return at == 0 || !isWordScalar(scalarAt(scalarStartBefore(at)));
  }

  std::string_view wordAt(std::size_t start) const {
    std::size_t end = start;
    while (end < text_.size()) {
      std::size_t next = end;
      if (!isWordScalar(scalarAt(end, &next))) break;
      end = next;
    }
    return std::string_view(text_).substr(start, end - start);
  }

  // The word right before, separated from this one by white space only.
  std::optional<std::string_view> wordBefore(std::size_t start) const {
    std::size_t end = start;
    bool sawSpace = false;
    while (end > 0) {
      const std::size_t at = scalarStartBefore(end);
      if (!unicode::isWhiteSpace(scalarAt(at))) break;
      sawSpace = true;
      end = at;
    }
    // Without white space the neighbour touches this word, as in "(dash" or "the-dash"; with end
    // at 0 there was nothing but white space before it.
    if (!sawSpace || end == 0) return std::nullopt;
    std::size_t begin = end;
    while (begin > 0) {
      const std::size_t at = scalarStartBefore(begin);
      if (!isWordScalar(scalarAt(at))) break;
      begin = at;
    }
    // Punctuation stands before the space: in "the, dash" the comma stops the scan at once, so
    // "the" has no influence.
    if (begin == end) return std::nullopt;
    return std::string_view(text_).substr(begin, end - begin);
  }

  // Owned, because wordAt and wordBefore return views into it.
  std::string text_;
};
}  // namespace

std::unique_ptr<LexicalClassTagger> makeSymbolWordTagger(std::string_view text) {
  return std::make_unique<SymbolWordTagger>(text);
}

}  // namespace dezerezizi
