// The whole front end on a long text: normalised and chunked with the
// counting tokenizer, then checked against the budget and the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dezerezizi/Phonon/PhononTextChunker.h"
#include "Dezerezizi/Phonon/PhononTextNormalizer.h"
#include "Dezerezizi/tests/Phonon/CountingTokenizer.h"

namespace dezerezizi {
namespace {

// Each sentence brings a few rules of the normaliser into one text: money, phone numbers, ratings,
// addresses, abbreviations, dates, ranges and closing quotes. A sentence added here also changes
// the paragraphs of longText, which takes five at a time and starts over after the last.
const std::vector<std::string> paragraphSentences = {
    "It costs $5 million, call +1 555 123 4567.",
    "Rated \u2605\u2605\u2605\u2606\u2606 overall, it was 25\u00B0C at noon.",
    "Write to john.doe@example.org, or see https://www.example.com/sale-2 today.",
    "The \u20AC1,234.50 bill and the $0.99 tip came to \u00A51000 in all!",
    "Lt. Col. Smith met Sgt. Jones on Jan. 5, 1999 at 10:30.",
    "He said \u201Cstop.\u201D",
    "Note: see (below); done.",
    "Prices rose 10-20 percent from 1990-95, and 12345678 people saw it.",
    "The code 123-45-6789 was read, ending in -42.",
    "\u03C0r\u00B2 and E=mc\u00B2 are famous; 2\u00B9\u2070 is 1024.",
    "It was sooooo cool, heyyy! and/or C++ works.",
    "A 50\u00A2 stamp, a 5\u20AC coffee, -$5 owed and $2.5bn raised.",
    "Wait... What?! Yes.",
    "I \u2764\uFE0F h\u0159\u00E1t in \u0141\u00F3d\u017A \U0001F600 with 3\u00D72 friends.",
    "Visit example.co.uk or mail a_b+c@example.com now.",
};

// Fifteen sentences taken five at a time give three different paragraphs, which repeat until the
// text holds 20,000 bytes. The size is tested only between paragraphs, so the text ends with a
// whole paragraph and may run a little past that mark.
std::string longText() {
  std::string text;
  std::size_t next = 0;
  while (text.size() < 20'000) {
    for (int s = 0; s < 5; ++s) {
      text += paragraphSentences[next % paragraphSentences.size()];
      text += ' ';
      ++next;
    }
    text += "\n\n";
  }
  return text;
}

// The text's words and sentence marks as the tokenizer cuts them: a cut
// after a sentence mark may move the space beside a quote, never a word.
std::vector<std::string> words(testing::CountingTokenizer& tokenizer, const std::string& text) {
  std::vector<std::string> out;
  for (std::int64_t id : tokenizer.encode(text)) out.push_back(tokenizer.pieceOf(id));
  return out;
}

bool isMark(std::int64_t id, const std::vector<std::int64_t>& markIds) {
  for (std::int64_t mark : markIds) {
    if (id == mark) return true;
  }
  return false;
}

TEST(PhononChunking, LongTextChunksKeepTheBudgetAndTheWords) {
  const std::string text = longText();
  testing::CountingTokenizer tokenizer;
  const std::vector<std::string> chunks = PhononTextChunker::chunk(text, tokenizer, 50);
  ASSERT_GT(chunks.size(), 1u);

  const std::vector<std::int64_t> marks = tokenizer.encode(".!?");
  std::string joined;
  for (const std::string& chunk : chunks) {
    const std::vector<std::int64_t> ids = tokenizer.encode(chunk);
    std::size_t sentences = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      // Only the last mark of a run counts, so "What?!" is one sentence end and not two.
      if (isMark(ids[k], marks) && (k + 1 == ids.size() || !isMark(ids[k + 1], marks))) ++sentences;
    }
    // A chunk with a single sentence may go over 50 tokens, since one long sentence can be more
    // than the budget; from two sentence ends on the budget must hold.
    if (sentences > 1) {
      EXPECT_LE(ids.size(), 50u) << chunk;
    }
    // The space keeps the last word of one chunk from fusing with the first word of the next when
    // joined is tokenised.
    joined += chunk;
    joined += ' ';
  }

  // The chunker was given the raw text, so the words to compare with must first be normalised and
  // prepared here.
  const std::string prepared = PhononTextChunker::preparePrompt(PhononTextNormalizer::normalize(text));
  const std::vector<std::string> chunkWords = words(tokenizer, joined);
  const std::vector<std::string> preparedWords = words(tokenizer, prepared);
  std::size_t same = 0;
  while (same < chunkWords.size() && same < preparedWords.size() && chunkWords[same] == preparedWords[same]) ++same;
  EXPECT_EQ(same, preparedWords.size()) << "chunks and text part at word " << same << ": \""
                                        << (same < chunkWords.size() ? chunkWords[same] : "") << "\" against \""
                                        << (same < preparedWords.size() ? preparedWords[same] : "") << "\"";
  // The loop above ends with the shorter list, so this line is what catches extra words after the
  // last expected one.
  EXPECT_EQ(chunkWords.size(), preparedWords.size());
  for (std::string_view sign : {"$", "\u20AC", "\u00A3", "\u00A5", "\u00A2", "@"}) {
    EXPECT_EQ(joined.find(sign), std::string::npos) << sign;
  }
}

}  // namespace
}  // namespace dezerezizi
