/*
 * Passes text to the C library through the table in use and turns a null result back into the
 * input. Plain conversions go through convertWith. The sentence forms of the inverse go through
 * shieldedInverse, which runs protectSymbolWords, makes the library call on the shielded text and
 * then swaps each placeholder back for its word. Custom rules are handed to the library and not
 * kept in the object, so they do not belong to one TextNormalizer.
 */
#include "Dezerezizi/TtsFrontEnd/TextNormalizer.h"

#include <algorithm>

#include "Dezerezizi/TtsFrontEnd/TextNormLibrary.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {
namespace tt = ttstext;
namespace unicode = platform::unicode;

// The range spans 6,400 code points, which is the size of the `taken` table below; each encodes as
// three bytes in UTF-8.
constexpr char32_t firstPrivateUse = 0xE000;
constexpr char32_t lastPrivateUse = 0xF8FF;

// Calls a one-text entry; the input back when the library gives nothing.
std::string convertWith(std::string_view text, char* (*TextNormLibrary::*entry)(const char*)) {
  if (holdsNulByte(text)) return std::string(text);
  const auto& library = TextNormLibrary::current();
  const std::string input(text);
  // `entry` points to a field of the table, so the function comes from the table in use at this
  // call.
  if (auto out = library.take((library.*entry)(input.c_str()))) return std::move(*out);
  return input;
}

// An absent tag equals none of these, so an untagged symbol word stays visible to the library.
bool isTaggedAsWord(std::optional<LexicalClass> tag) {
  return tag == LexicalClass::noun || tag == LexicalClass::verb || tag == LexicalClass::adjective ||
         tag == LexicalClass::adverb;
}

// The first occurrence of `word` that starts and ends on character
// boundaries.
std::optional<std::size_t> findWholeWord(std::string_view text, std::string_view word,
                                    const std::vector<std::size_t>* boundaries) {
  // The search resumes one byte after a rejected match, so overlapping occurrences are tried too.
  // binary_search needs the boundaries in ascending order.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    // No boundary list means ASCII text, where every byte offset is accepted.
    if (!boundaries) return at;
    const auto onBoundary = [&](std::size_t offset) {
      return std::binary_search(boundaries->begin(), boundaries->end(), offset);
    };
    if (onBoundary(at) && onBoundary(at + word.size())) return at;
  }
  return std::nullopt;
}

void replacePlaceholder(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern would match at each position and the loop would never end.
  if (from.empty()) return;
  // Resumes after the inserted word, so replaced text is not searched again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}
}  // namespace

TextNormalizer::TextNormalizer() : TextNormalizer(makeSymbolWordTagger) {}

TextNormalizer::TextNormalizer(TaggerFactory makeTagger) : makeTagger_(std::move(makeTagger)) {}

const TextNormalizer& TextNormalizer::shared() {
  static const TextNormalizer instance;
  return instance;
}

const std::unordered_set<std::string>& TextNormalizer::symbolWords() {
  static const std::unordered_set<std::string> words{"period", "dash", "colon", "pipe",   "slash",
                                                     "dot",    "plus", "hash",  "percent"};
  return words;
}

std::string TextNormalizer::normalize(std::string_view text) const { return convertWith(text, &TextNormLibrary::normalize); }

std::string TextNormalizer::normalizeSentence(std::string_view text) const {
  return convertWith(text, &TextNormLibrary::normalizeSentence);
}

std::string TextNormalizer::inverseNormalize(std::string_view text) const {
  return convertWith(text, &TextNormLibrary::inverseNormalize);
}

TextNormalizer::ShieldedText TextNormalizer::protectSymbolWords(std::string_view text) const {
  const auto words = tt::splitAtCharacter(text, ' ');
  // Case does not matter, but attached punctuation does: "Period" is a symbol word, "period," is
  // not.
  const auto isSymbol = [](std::string_view word) { return symbolWords().count(tt::canonical(tt::lowercased(word))) != 0; };
  // Leaves early with the text's own spacing untouched.
  if (std::none_of(words.begin(), words.end(), isSymbol)) return {std::string(text), {}};

  const auto tagger = makeTagger_(text);
  const bool ascii = tt::isAscii(text);
  std::vector<std::size_t> boundaries;
  if (!ascii) boundaries = unicode::graphemeClusterBoundaries(text);
  // Placeholders must not be characters the text already holds, or the
  // way back would turn those into words too.
  std::vector<bool> taken(lastPrivateUse - firstPrivateUse + 1, false);
  // ASCII text cannot hold a private-use character, so the scan is skipped.
  if (!ascii) {
    for (std::size_t at = 0; at < text.size();) {
      const char32_t scalar = unicode::decodeNextLossy(text, at);
      if (scalar >= firstPrivateUse && scalar <= lastPrivateUse) taken[scalar - firstPrivateUse] = true;
    }
  }
  char32_t next = firstPrivateUse;
  const auto nextFree = [&]() -> std::optional<char32_t> {
    while (next <= lastPrivateUse && taken[next - firstPrivateUse]) ++next;
    if (next > lastPrivateUse) return std::nullopt;
    // Moving on after each use keeps the placeholders distinct, so each leads back to one word.
    return next++;
  };

  ShieldedText shielded;
  // If "period" in "the period ended" is tagged a noun, it is found at byte 4, the text becomes
  // "the", U+E000 and "ended" with spaces between, and the pair of U+E000 and "period" is
  // recorded.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (i > 0) shielded.text += ' ';
    bool hidden = false;
    if (isSymbol(word) && words.size() > 1) {
      if (const auto at = findWholeWord(text, word, ascii ? nullptr : &boundaries)) {
        if (isTaggedAsWord(tagger->lexicalClass(*at))) {
          if (const auto placeholder = nextFree()) {
            std::string character;
            unicode::appendUtf8(character, *placeholder);
            shielded.text += character;
            // Keeps the word as written, so "Period" comes back with its capital.
            shielded.placeholders.emplace_back(std::move(character), std::string(word));
            hidden = true;
          }
        }
      }
    }
    // A word that fails one of the conditions above ends up here and goes through unchanged.
    if (!hidden) shielded.text += word;
  }
  return shielded;
}

std::string TextNormalizer::shieldedInverse(std::string_view text,
                                            const std::function<char*(const char* shielded)>& call) const {
  if (holdsNulByte(text)) return std::string(text);
  const auto shielded = protectSymbolWords(text);
  const auto& library = TextNormLibrary::current();
  auto out = library.take(call(shielded.text.c_str()));
  // Returns the caller's text, not the shielded one, so no placeholder reaches the caller.
  if (!out) return std::string(text);
  for (const auto& [placeholder, word] : shielded.placeholders) replacePlaceholder(*out, placeholder, word);
  return std::move(*out);
}

std::string TextNormalizer::inverseNormalizeSentence(std::string_view text) const {
  return shieldedInverse(text, [](const char* shielded) {
    return TextNormLibrary::current().inverseNormalizeSentence(shielded);
  });
}

std::string TextNormalizer::inverseNormalizeSentence(std::string_view text, std::uint32_t maxSpan) const {
  return shieldedInverse(text, [maxSpan](const char* shielded) {
    // The zeros are lenientCardinalFirst and secondNotOrdinal; only the span is the caller's
    // choice.
    return TextNormLibrary::current().inverseNormalizeSentenceOpts(shielded, 0, maxSpan, 0);
  });
}

std::string TextNormalizer::inverseNormalizeSentence(std::string_view text, std::uint32_t maxSpan,
                                                     bool keepSmallNumberWords) const {
  return shieldedInverse(text, [maxSpan, keepSmallNumberWords](const char* shielded) {
    return TextNormLibrary::current().inverseNormalizeSentenceLangOpts(shielded, "en", 0, maxSpan, 0,
                                                                       keepSmallNumberWords ? 1 : 0);
  });
}

ASRResult TextNormalizer::normalizeResult(const ASRResult& result) const {
  std::string converted = inverseNormalizeSentence(result.text);
  // Also covers a failed library call, since that gives back the input.
  if (converted == result.text) return result;
  ASRResult changed = result;
  changed.text = std::move(converted);
  changed.performanceMetrics.reset();
  return changed;
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
  // A rule cut short at a NUL would be a different rule, so it is dropped silently.
  if (holdsNulByte(spoken) || holdsNulByte(written)) return;
  // The temporaries live until the call returns, so the pointers are valid only during it.
  TextNormLibrary::current().addRule(std::string(spoken).c_str(), std::string(written).c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
  if (holdsNulByte(spoken)) return false;
  return TextNormLibrary::current().removeRule(std::string(spoken).c_str()) != 0;
}

void TextNormalizer::clearRules() const { TextNormLibrary::current().clearRules(); }

int TextNormalizer::ruleCount() const { return static_cast<int>(TextNormLibrary::current().ruleCount()); }

std::optional<std::string> TextNormalizer::version() const {
  // Copied below but not passed to take, which would release static text.
  const char* text = TextNormLibrary::current().version();
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace dezerezizi
