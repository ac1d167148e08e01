#include "Dezerezizi/Phonon/PhononTextChunker.h"

#include <unordered_set>

#include "Dezerezizi/Phonon/PhononScalars.h"
#include "Dezerezizi/Phonon/PhononTextNormalizer.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

using namespace phonon;

namespace {

std::string trimmedWhitespace(std::string_view text) {
  const std::u32string scalars = toScalars(text);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && isWhiteSpace(scalars[begin])) ++begin;
  while (end > begin && isWhiteSpace(scalars[end - 1])) --end;
  if (begin == 0 && end == scalars.size()) return std::string(text);
  return toUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

}  // namespace

std::string PhononTextChunker::preparePrompt(std::string_view text) {
  const std::u32string scalars = toScalars(text);
  // Splitting at whitespace takes in the carriage returns and line feeds,
  // and every other run of whitespace, as one space.
  std::u32string words;
  std::size_t i = 0;
  while (i < scalars.size()) {
    while (i < scalars.size() && isWhiteSpace(scalars[i])) ++i;
    if (i == scalars.size()) break;
    if (!words.empty()) words.push_back(U' ');
    while (i < scalars.size() && !isWhiteSpace(scalars[i])) words.push_back(scalars[i++]);
  }
  if (words.empty()) return {};
  std::string first;
  platform::unicode::appendUtf8(first, words.front());
  std::string prepared = platform::unicode::toUpper(first);
  prepared += toUtf8(std::u32string_view(words).substr(1));
  if (isAlphanumeric(words.back())) prepared.push_back('.');
  return prepared;
}

std::vector<std::string> PhononTextChunker::chunk(std::string_view text, PhononChunkTokenizer& tokenizer,
                                                  std::int64_t maxTokens) {
  const std::string prepared = trimmedWhitespace(preparePrompt(PhononTextNormalizer::normalize(text)));
  const std::vector<std::int64_t> ids = tokenizer.encode(prepared);

  std::vector<std::int64_t> probe = tokenizer.encode(".!...?");
  const std::unordered_set<std::int64_t> sentenceEnds(probe.size() >= 2 ? probe.begin() + 1 : probe.begin(),
                                                      probe.end());

  std::vector<std::size_t> boundaries{0};
  bool afterEnd = false;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (sentenceEnds.contains(ids[k])) {
      afterEnd = true;
    } else {
      if (afterEnd) boundaries.push_back(k);
      afterEnd = false;
    }
  }
  boundaries.push_back(ids.size());

  struct Sentence {
    std::int64_t count;
    std::string text;
  };
  std::vector<Sentence> sentences;
  sentences.reserve(boundaries.size() - 1);
  const std::span<const std::int64_t> all(ids);
  for (std::size_t b = 0; b + 1 < boundaries.size(); ++b) {
    const std::size_t start = boundaries[b];
    const std::size_t end = boundaries[b + 1];
    sentences.push_back({static_cast<std::int64_t>(end - start), tokenizer.decode(all.subspan(start, end - start))});
  }

  std::vector<std::string> chunks;
  std::string current;
  std::int64_t currentCount = 0;
  for (Sentence& sentence : sentences) {
    if (current.empty()) {
      current = std::move(sentence.text);
      currentCount = sentence.count;
    } else if (currentCount + sentence.count > maxTokens) {
      chunks.push_back(trimmedWhitespace(current));
      current = std::move(sentence.text);
      currentCount = sentence.count;
    } else {
      current += ' ';
      current += sentence.text;
      currentCount += sentence.count;
    }
  }
  if (!current.empty()) chunks.push_back(trimmedWhitespace(current));
  return chunks;
}

}  // namespace dezerezizi
