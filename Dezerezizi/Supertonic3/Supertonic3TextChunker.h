// Cuts a long text into the chunks Supertonic-3 synthesizes one by one:
// paragraphs first, then sentences, then the parts between commas, then
// words, each chunk at most `maxLength` characters (grapheme clusters)
// unless it is one longer word. Paragraphs are never merged; inner spaces
// of a chunk are left as they are; a comma at which two chunks meet is
// lost. Trimming takes white space and line breaks.
//
//   auto chunks = Supertonic3TextChunker::chunkText(text, 70);
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi::Supertonic3TextChunker {

// A sentence end after one of these (case-sensitive suffix) is no cut.
inline constexpr std::array<std::string_view, 21> sentenceAbbreviations{
    "Dr.",   "Mr.",  "Mrs.", "Ms.", "Prof.", "Sr.",  "Jr.", "St.",  "Ave.", "Rd.",  "Blvd.",
    "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};

std::vector<std::string> chunkText(std::string_view text, int maxLength);

// The pieces between the matches of "\n\s*\n" (a last empty piece
// dropped); the whole text when nothing matches.
std::vector<std::string> splitParagraphs(std::string_view text);
// Cut after each ".", "!" or "?" followed by white space, except after an
// abbreviation; each sentence keeps its mark and the white space after it.
std::vector<std::string> splitSentences(std::string_view text);

// The stages of one paragraph; each appends its chunks to `out`.
void chunkBySentences(std::string_view paragraph, int maxLength, std::vector<std::string>& out);
void chunkByCommas(std::string_view sentence, int maxLength, std::vector<std::string>& out);
void chunkByWords(std::string_view part, int maxLength, std::vector<std::string>& out);

// Extended grapheme clusters.
std::size_t characterCount(std::string_view text);
// Without white space and line breaks at either end.
std::string_view trimmed(std::string_view text) noexcept;

}  // namespace dezerezizi::Supertonic3TextChunker
