// A small unigram tokenizer for planner and generation tests: single
// letters, digits and marks, "▁", one piece for eight "▁" (so a short
// sentence start costs one token more than a long one), whole-word pieces
// for the given words in lower and capitalised form, and byte fallback for
// everything else.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/UnigramTokenizer.h"
#include "Dezerezizi/tests/support/UnigramModelWriter.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::pockettts_test {

inline std::string plannerTokenizerBytes(const std::vector<std::string>& words, bool capitalised = true) {
  namespace tw = dezerezizi::testing;
  tw::UnigramModelContent content;
  content.pieces.push_back({"<unk>", 0.0f, tw::unigram_wire::unknown});
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    content.pieces.push_back({std::string(name), 0.0f, tw::unigram_wire::byte});
  }
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "\u2581";
  content.pieces.push_back({eight, -1.0f, tw::unigram_wire::normal});
  content.pieces.push_back({"\u2581", -3.0f, tw::unigram_wire::normal});
  for (char c = 'a'; c <= 'z'; ++c) {
    content.pieces.push_back({std::string(1, c), -5.0f, tw::unigram_wire::normal});
    content.pieces.push_back({std::string(1, static_cast<char>(c - 'a' + 'A')), -5.0f, tw::unigram_wire::normal});
  }
  for (const char* mark : {"0", "1", "2", "3", "4", "5",  "6", "7", "8", "9", ".", ",",
                           "!", "?", ";", ":", "'", "\"", "(", ")", "[", "]", "-"})
    content.pieces.push_back({std::string(mark), -5.0f, tw::unigram_wire::normal});
  for (const auto& word : words) {
    content.pieces.push_back({"\u2581" + word, -1.0f, tw::unigram_wire::normal});
    const auto chars = platform::unicode::graphemeClusters(word);
    if (capitalised && !chars.empty()) {
      const auto upper = platform::unicode::toUpper(chars.front()) + word.substr(chars.front().size());
      if (upper != word) content.pieces.push_back({"\u2581" + upper, -1.0f, tw::unigram_wire::normal});
    }
  }
  content.byteFallback = 1;
  return tw::unigramModelBytes(content);
}

inline UnigramTokenizer plannerTokenizer(const std::vector<std::string>& words = {}, bool capitalised = true) {
  return UnigramTokenizer(plannerTokenizerBytes(words, capitalised));
}

}  // namespace dezerezizi::pockettts_test
