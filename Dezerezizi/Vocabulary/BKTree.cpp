/*
 * Builds a tree of vocabulary terms in which the key of each parent-child link is the edit
 * distance between the two nodes' texts, then answers fuzzy lookups by walking it. The constructor
 * fills a node array and links it by index; `search` reads that array and the shared term list
 * without changing either. Both compare precomputed character keys, so a distance counts
 * characters rather than bytes.
 */
#include "Dezerezizi/Vocabulary/BKTree.h"

#include <optional>
#include <utility>

#include "Dezerezizi/Foundation/StringUtils.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {
int distanceBetween(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  return static_cast<int>(StringUtils::levenshteinDistance(a, b));
}
}  // namespace

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms)
    : terms_(std::make_shared<const std::vector<CustomVocabularyTerm>>(terms)), termCount_(terms.size()) {
  auto nodes = std::make_shared<std::vector<Node>>();
  nodes->reserve(terms.size());
  // Each group of a partition becomes one child: its first entry is the
  // child's node, the rest are partitioned under it by distance.
  struct Group {
    std::optional<std::size_t> parent;
    int distance = 0;
    std::vector<std::size_t> entries;  // node indices already made, in input order
  };
  // Node i stands for term i, so the grouping below can use one index for both.
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const std::string& text = terms[i].textLowercased();
    nodes->push_back({i, text, StringUtils::characterKeys(text), {}});
  }
  if (!terms.empty()) {
    std::vector<Group> work;
    Group all;
    for (std::size_t i = 0; i < terms.size(); ++i) all.entries.push_back(i);
    work.push_back(std::move(all));
    while (!work.empty()) {
      Group group = std::move(work.back());
      work.pop_back();
      const std::size_t head = group.entries.front();
      // Runs only once the parent is a head itself; the first group has no parent and its head
      // becomes the root.
      if (group.parent) (*nodes)[*group.parent].children[group.distance] = head;
      std::map<int, std::vector<std::size_t>> byDistance;
      for (std::size_t i = 1; i < group.entries.size(); ++i) {
        const std::size_t entry = group.entries[i];
        // Duplicate texts land in group 0 and form a chain of distance-0 children, so none is
        // lost.
        byDistance[distanceBetween((*nodes)[entry].characters, (*nodes)[head].characters)].push_back(entry);
      }
      for (auto& [d, entries] : byDistance) work.push_back({head, d, std::move(entries)});
    }
    // The root must sit at index 0: it is entry 0 by construction.
  }
  nodes_ = std::move(nodes);
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, int maxDistance) const {
  std::vector<SearchResult> results;
  if (nodes_->empty() || maxDistance < 0) return results;
  const auto q = StringUtils::characterKeys(platform::unicode::toLower(query));
  std::vector<std::size_t> stack = {0};
  while (!stack.empty()) {
    const Node& node = (*nodes_)[stack.back()];
    stack.pop_back();
    const int d = distanceBetween(q, node.characters);
    if (d <= maxDistance) results.push_back({(*terms_)[node.term], node.normalizedText, d});
    // Everything below a link keyed k lies exactly k from this node, so a hit there needs k within
    // `maxDistance` of d. With d = 3 and `maxDistance` = 1, only links 2 to 4 are followed.
    const int low = std::max(0, d - maxDistance);
    const int high = d + maxDistance;
    for (auto it = node.children.lower_bound(low); it != node.children.end() && it->first <= high; ++it) {
      stack.push_back(it->second);
    }
  }
  return results;
}

}  // namespace dezerezizi
