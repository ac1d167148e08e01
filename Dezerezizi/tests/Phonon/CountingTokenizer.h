// A small word-and-punctuation tokenizer for the chunker's tests: one id per
// word and per sentence mark ("." "!" "?"), each id remembering whether
// whitespace came before its piece, so decoding gives the text back with
// its spaces collapsed (and none in front). It counts its calls and keeps what it was given.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dezerezizi/Phonon/PhononTextChunker.h"

namespace dezerezizi::testing {

class CountingTokenizer : public PhononChunkTokenizer {
 public:
  std::vector<std::int64_t> encode(std::string_view text) override {
    ++encodeCalls;
    encodedTexts.emplace_back(text);
    std::vector<std::int64_t> ids;
    bool spaceBefore = false;
    std::size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        spaceBefore = true;
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      if (!isMark(c)) {
        while (end < text.size() && !isMark(text[end]) && !isSpace(text[end])) ++end;
      }
      ids.push_back(idOf(std::string(text.substr(i, end - i)), spaceBefore));
      spaceBefore = false;
      i = end;
    }
    return ids;
  }

  std::string decode(std::span<const std::int64_t> ids) override {
    ++decodeCalls;
    std::string text;
    for (std::int64_t id : ids) {
      const auto& [piece, spaceBefore] = pieces.at(static_cast<std::size_t>(id));
      // Like subword decoders, no space before the first piece.
      if (spaceBefore && !text.empty()) text += ' ';
      text += piece;
    }
    decodedTexts.push_back(text);
    return text;
  }

  // The word or mark an id stands for.
  const std::string& pieceOf(std::int64_t id) const { return pieces.at(static_cast<std::size_t>(id)).first; }

  int encodeCalls = 0;
  int decodeCalls = 0;
  std::vector<std::string> encodedTexts;
  std::vector<std::string> decodedTexts;

 private:
  static bool isMark(char c) { return c == '.' || c == '!' || c == '?'; }
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  std::int64_t idOf(std::string piece, bool spaceBefore) {
    auto key = std::make_pair(std::move(piece), spaceBefore);
    const auto found = ids_.find(key);
    if (found != ids_.end()) return found->second;
    const auto id = static_cast<std::int64_t>(pieces.size());
    pieces.push_back(key);
    ids_.emplace(std::move(key), id);
    return id;
  }

  std::vector<std::pair<std::string, bool>> pieces;
  std::map<std::pair<std::string, bool>, std::int64_t> ids_;
};

}  // namespace dezerezizi::testing
