// Custom vocabulary pushed into greedy transducer decoding as a per-token
// logit bonus. Each term (and each alias) becomes a form written the way
// the vocabulary's pieces are written ("New York" -> "▁new▁york"); a trie
// over the forms follows the text emitted so far, and every step is
// offered the tokens that would start a form and those that would continue
// a form whose beginning was just emitted, each with its term's boost. The
// candidate list is made at most once per emitted token. One owner at a
// time; no lock of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Dezerezizi/Vocabulary/CustomVocabularyTerm.h"

namespace dezerezizi {

class NemotronVocabularyBias {
 public:
  static constexpr float maxPerTokenWeight = 6.0f;
  static constexpr float managerDefaultBoost = 4.5f;

  struct Candidate {
    std::int64_t tokenId = 0;
    float boost = 0;
    bool operator==(const Candidate&) const = default;
  };
  struct Entry {
    std::u32string pieceForm;
    float boost = 0;
  };
  struct TrieNode {
    std::unordered_map<char32_t, std::unique_ptr<TrieNode>> children;
    std::vector<std::size_t> entryIndices;
  };

  // None when no term yields a form. `tokenTexts`: id -> piece text, the
  // ids below the vocabulary size only.
  static std::optional<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                    const std::unordered_map<std::int64_t, std::string>& tokenTexts,
                                                    float defaultBoost);

  // The candidates for the text emitted so far (ordered by token id).
  const std::vector<Candidate>& candidates();
  // Records an emitted token; ids without a piece (tags, blank) change
  // nothing.
  void observe(std::int64_t tokenId);
  void reset();
  // The recent text alone, so a failed chunk can put it back.
  struct History {
    std::u32string tail;
  };
  History history() const { return {tail_}; }
  void restoreHistory(History history) {
    tail_ = std::move(history.tail);
    cached_.reset();
  }

  // The term's text and aliases that are long enough (3 non-whitespace
  // characters, 2 with a CJK scalar), none when its boost is not positive.
  static std::vector<std::string> surfaceForms(const CustomVocabularyTerm& term, float defaultBoost);
  // Lower-cased, NFC, whitespace dropped, "▁" before each word unless the
  // form begins with a CJK character.
  static std::u32string pieceForm(std::string_view form);
  static bool containsCJK(std::string_view text);
  static float effectiveBoost(const CustomVocabularyTerm& term, float defaultBoost);

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  const std::u32string& tail() const noexcept { return tail_; }
  std::size_t tailCap() const noexcept { return tailCap_; }
  bool hasCachedCandidates() const noexcept { return cached_.has_value(); }

 private:
  NemotronVocabularyBias() = default;
  void addContinuations(const std::u32string& form, std::size_t offset, std::map<std::int64_t, float>& candidates,
                        float boost) const;

  std::vector<Entry> entries_;
  std::shared_ptr<TrieNode> trieRoot_ = std::make_shared<TrieNode>();
  std::map<std::int64_t, float> freshStartCandidates_;
  std::unordered_map<std::u32string, std::vector<std::int64_t>> idsByPiece_;
  std::unordered_map<std::int64_t, std::u32string> pieceById_;
  std::u32string tail_;
  std::size_t tailCap_ = 0;
  std::optional<std::vector<Candidate>> cached_;
};

}  // namespace dezerezizi
