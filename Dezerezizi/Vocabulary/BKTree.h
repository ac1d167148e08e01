// An index of vocabulary terms by the edit distance between their
// lower-cased texts (aliases are not indexed): a search visits only the
// subtrees the triangle inequality leaves open. Built once, never changed.
//
//   BKTree tree(vocabulary.terms);
//   for (const auto& hit : tree.search("corvno", 2)) use(hit.term, hit.distance);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Vocabulary/CustomVocabularyTerm.h"

namespace dezerezizi {

class BKTree {
 public:
  struct SearchResult {
    CustomVocabularyTerm term;
    std::string normalizedText;
    int distance = 0;
  };

  explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

  bool isEmpty() const noexcept { return nodes_->empty(); }
  std::size_t count() const noexcept { return termCount_; }

  // Every term within `maxDistance` edits of the lower-cased query, in no
  // fixed order; none for a negative distance.
  std::vector<SearchResult> search(std::string_view query, int maxDistance) const;

 private:
  // Nodes live in one array (children by index), so neither building nor
  // destroying a deep tree recurses.
  struct Node {
    std::size_t term;  // index into terms_
    std::string normalizedText;
    std::vector<std::uint64_t> characters;  // of normalizedText, for the distances
    std::map<int, std::size_t> children;
  };

  std::shared_ptr<const std::vector<CustomVocabularyTerm>> terms_;
  std::shared_ptr<const std::vector<Node>> nodes_;  // nodes_[0] is the root
  std::size_t termCount_ = 0;
};

}  // namespace dezerezizi
