/*
 * Text is normalized, put into prompt form and trimmed, then encoded once; the ids are cut into
 * sentences whose decoded texts are merged into chunks. The cutting works on ids, so the text must
 * have its final form before it is encoded. The ids that end a sentence are learned by encoding a
 * string of punctuation with the same tokenizer, so no vocabulary is fixed here. No state outlives
 * a call.
 */
#include "Dezerezizi/Phonon/PhononTextChunker.h"

#include <algorithm>
#include <unordered_set>

#include "Dezerezizi/Phonon/PhononScalars.h"
#include "Dezerezizi/Phonon/PhononTextNormalizer.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

using namespace phonon;

namespace {

bool isAsciiWhiteSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Whether the scalar in text[start, end) is whitespace; an ill-formed
// sequence is not.
bool isWhiteSpaceScalar(std::string_view text, std::size_t start, std::size_t end) {
  // The decode must stop exactly at `end`. The backward scan in trimmedWhitespace only guesses
  // where a scalar starts, and a guess that decodes to another length is rejected here.
  std::size_t position = start;
  const char32_t scalar = platform::unicode::decodeNext(text, position);
  return position == end && scalar != platform::unicode::replacementCharacter && isWhiteSpace(scalar);
}

// Leading and trailing White_Space removed, looking only at the ends.
std::string trimmedWhitespace(std::string text) {
  const std::string_view view(text);
  std::size_t begin = 0;
  while (begin < view.size()) {
    const auto byte = static_cast<unsigned char>(view[begin]);
    if (byte < 0x80) {
      if (!isAsciiWhiteSpace(byte)) break;
      ++begin;
      continue;
    }
    std::size_t next = begin;
    platform::unicode::decodeNext(view, next);
    if (!isWhiteSpaceScalar(view, begin, next)) break;
    begin = next;
  }
  std::size_t end = view.size();
  while (end > begin) {
    const auto byte = static_cast<unsigned char>(view[end - 1]);
    if (byte < 0x80) {
      if (!isAsciiWhiteSpace(byte)) break;
      --end;
      continue;
    }
    // The last scalar starts at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(view[start]) & 0xC0) == 0x80) --start;
    if (!isWhiteSpaceScalar(view, start, end)) break;
    end = start;
  }
  // Returning the parameter itself moves it, so text with nothing to trim is not copied.
  if (begin == 0 && end == text.size()) return text;
  return text.substr(begin, end - begin);
}

// The end-of-sentence ids: a handful, so a short scan beats hashing; a
// hash set should a tokenizer give many.
class SentenceEnds {
 public:
  explicit SentenceEnds(std::span<const std::int64_t> ids) {
    for (std::int64_t id : ids) {
      if (std::find(few_.begin(), few_.end(), id) == few_.end()) few_.push_back(id);
    }
    // Above eight distinct ids everything moves to the set, so at most one container holds ids and
    // contains() can choose by whether many_ is empty.
    if (few_.size() > 8) {
      many_.insert(few_.begin(), few_.end());
      few_.clear();
    }
  }
  bool contains(std::int64_t id) const {
    if (!many_.empty()) return many_.contains(id);
    return std::find(few_.begin(), few_.end(), id) != few_.end();
  }

 private:
  std::vector<std::int64_t> few_;
  std::unordered_set<std::int64_t> many_;
};

}  // namespace

std::string PhononTextChunker::preparePrompt(std::string_view text) {
  // Splitting at whitespace takes in the carriage returns and line feeds,
  // and every other run of whitespace, as one space.
  std::string prepared;
  prepared.reserve(text.size() + 1);
  bool pendingSpace = false;
  bool firstScalar = true;
  char32_t lastScalar = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    // The first scalar is kept off this fast path because it has to be upper-cased below.
    if (byte < 0x80 && !firstScalar && !isAsciiWhiteSpace(byte)) {
      // Plain ASCII needs no decoding.
      if (pendingSpace) prepared.push_back(' ');
      pendingSpace = false;
      prepared.push_back(static_cast<char>(byte));
      lastScalar = byte;
      ++position;
      continue;
    }
    const std::size_t start = position;
    const char32_t scalar = platform::unicode::decodeNext(text, position);
    if (isWhiteSpace(scalar)) {
      // A space is owed only after something was written, and is written only before a later
      // scalar, so neither end gains one: "  hi \n you " gives "Hi you.".
      pendingSpace = !prepared.empty();
      continue;
    }
    if (pendingSpace) prepared.push_back(' ');
    pendingSpace = false;
    if (firstScalar) {
      std::string first;
      platform::unicode::appendUtf8(first, scalar);
      prepared += platform::unicode::toUpper(first);
      firstScalar = false;
    } else if (scalar == platform::unicode::replacementCharacter) {
      // Ill-formed bytes are written as U+FFFD, not copied, which keeps the result valid UTF-8.
      platform::unicode::appendUtf8(prepared, scalar);
    } else {
      prepared.append(text.substr(start, position - start));
    }
    lastScalar = scalar;
  }
  if (prepared.empty()) return prepared;
  if (isAlphanumeric(lastScalar)) prepared.push_back('.');
  return prepared;
}

std::vector<std::string> PhononTextChunker::chunk(std::string_view text, PhononChunkTokenizer& tokenizer,
                                                  std::int64_t maxTokens) {
  const std::string prepared = trimmedWhitespace(preparePrompt(PhononTextNormalizer::normalize(text)));
  const std::vector<std::int64_t> ids = tokenizer.encode(prepared);

  const std::vector<std::int64_t> probe = tokenizer.encode(".!...?");
  // The first probe id is left out unless it is the only one. An empty probe gives no end ids, and
  // the whole text then counts as one sentence.
  const SentenceEnds sentenceEnds(std::span<const std::int64_t>(probe).subspan(probe.size() >= 2 ? 1 : 0));

  std::vector<std::size_t> boundaries{0};
  bool afterEnd = false;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (sentenceEnds.contains(ids[k])) {
      afterEnd = true;
    } else {
      // The cut waits for the first id after a run of ends, so "?!" stays with its sentence. With
      // E as an end id, 7 E E 9 E gives boundaries 0, 3 and 5.
      if (afterEnd) boundaries.push_back(k);
      afterEnd = false;
    }
  }
  // Without ids the boundaries are 0 and 0: one empty span is decoded, and if that gives "" no
  // chunk results.
  boundaries.push_back(ids.size());

  // Sentences are decoded in order and merged as they come: chunks of
  // whole sentences, greedily, within the budget.
  std::vector<std::string> chunks;
  std::string current;
  std::int64_t currentCount = 0;
  const std::span<const std::int64_t> all(ids);
  for (std::size_t b = 0; b + 1 < boundaries.size(); ++b) {
    const std::size_t start = boundaries[b];
    const std::size_t end = boundaries[b + 1];
    const auto count = static_cast<std::int64_t>(end - start);
    std::string text = tokenizer.decode(all.subspan(start, end - start));
    if (current.empty()) {
      current = std::move(text);
      currentCount = count;
    } else if (currentCount + count > maxTokens) {
      // With a budget of 50 and sentences of 20, 25 and 10 ids, the first two merge to 45; the
      // third would make 55, so it opens a new chunk.
      chunks.push_back(trimmedWhitespace(std::move(current)));
      current = std::move(text);
      currentCount = count;
    } else {
      current += ' ';
      current += text;
      currentCount += count;
    }
  }
  if (!current.empty()) chunks.push_back(trimmedWhitespace(std::move(current)));
  return chunks;
}

}  // namespace dezerezizi
