/*
 * Splits text into words by finding the cheapest path through a lattice of candidate words. Moving
 * left to right over the characters, tokenize gathers dictionary words and, where needed, unknown
 * words, and links each to its cheapest predecessor. The lists in endingAt, indexed by byte
 * offset, connect a word to those that may precede it. At the end of the text the cheapest final
 * node is picked and its links are followed back to the start.
 */
#include "Dezerezizi/TtsLanguages/Japanese/JapaneseTokenizer.h"

#include <limits>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace unicode = platform::unicode;

namespace {

constexpr std::uint32_t latticeCategoryBits = 0x3FFFF;

struct LatticeScalar {
  std::size_t offset;
  std::size_t length;
  char32_t value;
};

struct LatticeCandidate {
  std::int64_t byteLength;
  std::int64_t leftID;
  std::int64_t rightID;
  std::int64_t cost;
  std::int64_t featureOffset;
  bool isUnknown;
};

// A word placed in the text. The cost is that of the whole cheapest path up to and including this
// word, and `previous` is the index of its predecessor in the node list, -1 for the start node.
struct LatticeNode {
  std::size_t start;
  std::size_t end;
  std::int64_t cost;
  std::int64_t rightID;
  std::int64_t featureOffset;
  bool isUnknown;
  int charType;
  std::int64_t previous;
};

}  // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMorphDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {
  const auto& names = dictionary_->categoryNames();
  for (std::size_t type = 0; type < unknownEntries_.size(); ++type) {
    // Category numbers without a name fall back to the DEFAULT entries. Looking them up once here
    // spares tokenize a search for each unknown word.
    const std::string name = type < names.size() ? names[type] : std::string("DEFAULT");
    unknownEntries_[type] = dictionary_->unknown().exactEntries(name);
  }
}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
  if (text.empty()) return {};
  const JapaneseMorphDictionary& dictionary = *dictionary_;
  const auto& system = dictionary.system();

  std::vector<LatticeScalar> scalars;
  scalars.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t value = unicode::decodeNextLossy(text, at);
    scalars.push_back(LatticeScalar{start, at - start, value});
  }

  std::vector<LatticeNode> nodes;
  nodes.reserve(scalars.size() * 4);
  // The start node has index 0, ends at byte 0 and carries context ID 0, so first words are
  // charged for their connection to it.
  nodes.push_back(LatticeNode{0, 0, 0, 0, -1, false, 0, -1});
  std::vector<std::vector<std::int64_t>> endingAt(text.size() + 1);
  endingAt[0].push_back(0);

  std::vector<LatticeCandidate> candidates;
  std::vector<std::size_t> lengths;
  std::uint32_t runBit = 0;
  std::size_t runEnd = 0;
  for (std::size_t index = 0; index < scalars.size(); ++index) {
    const LatticeScalar& scalar = scalars[index];
    const std::size_t s = scalar.offset;
    // No word ends here, so no path can continue from this position.
    if (endingAt[s].empty()) continue;
    // White space starts no word. Its predecessors are handed on to the next offset, so in "A B"
    // the word B connects straight to A.
    if (unicode::isWhiteSpace(scalar.value)) {
      auto& next = endingAt[s + scalar.length];
      next.insert(next.end(), endingAt[s].begin(), endingAt[s].end());
      continue;
    }

    candidates.clear();
    system.forEachEntry(text, s, text.size(), [&](const JapaneseMorphDictionary::Entry& entry) {
      candidates.push_back(
          LatticeCandidate{entry.byteLength, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, false});
    });

    const auto info = dictionary.charInfo(scalar.value);
    if (candidates.empty() || info.invoke) {
      // A shift by 32 or more is undefined, so such categories get no bit. Nothing then belongs to
      // them, and the unknown word falls back to a single character.
      const std::uint32_t bit =
          info.defaultType < 32 ? (std::uint32_t{1} << info.defaultType) & latticeCategoryBits : 0;
      const auto belongs = [&](std::size_t k) { return (dictionary.charInfo(scalars[k].value).type & bit) != 0; };
      lengths.clear();
      const auto add = [&](std::size_t length) {
        for (const std::size_t known : lengths) {
          if (known == length) return;
        }
        lengths.push_back(length);
      };
      if (info.group) {
        // A position inside a run measured before ends where that run ends,
        // so long runs are walked once.
        std::size_t k = index;
        if (bit != 0 && bit == runBit && index < runEnd) {
          k = runEnd;
        } else {
          while (k < scalars.size() && belongs(k)) ++k;
          if (k > index) {
            runBit = bit;
            runEnd = k;
          }
        }
        // In a run over indexes 2 to 5, runEnd is 6; position 4 reuses it and gets the bytes of
        // characters 4 and 5.
        const std::size_t bytes = (k < scalars.size() ? scalars[k].offset : text.size()) - s;
        if (bytes > 0) add(bytes);
      }
      // Also offers the shorter prefixes. With length 2, a grouped run of four three-byte kana
      // gives 12, 3 and 6 bytes; a run of two gives 6 and 3, as `add` drops the repeat.
      for (std::size_t k = 1; k <= info.length; ++k) {
        const std::size_t last = index + k - 1;
        if (last >= scalars.size() || !belongs(last)) break;
        add(scalars[last].offset + scalars[last].length - s);
      }
      if (lengths.empty()) add(scalar.length);
      const auto& entries = unknownEntries_[info.defaultType & 0xFF];
      for (const std::size_t length : lengths) {
        for (const auto& entry : entries) {
          candidates.push_back(LatticeCandidate{static_cast<std::int64_t>(length), entry.leftID, entry.rightID,
                                                entry.cost, entry.featureOffset, true});
        }
      }
    }

    for (const LatticeCandidate& candidate : candidates) {
      std::int64_t best = -1;
      std::int64_t bestCost = std::numeric_limits<std::int64_t>::max();
      for (const std::int64_t p : endingAt[s]) {
        const LatticeNode& previous = nodes[static_cast<std::size_t>(p)];
        const std::int64_t total =
            previous.cost + candidate.cost + dictionary.connectionCost(previous.rightID, candidate.leftID);
        // Strictly less, so the earlier predecessor wins a tie. For a word costing 30,
        // predecessors at 100 and 120 with connections 50 and 10 total 180 and 160, and the second
        // is linked.
        if (best < 0 || total < bestCost) {
          best = p;
          bestCost = total;
        }
      }
      const std::size_t end = s + static_cast<std::size_t>(candidate.byteLength);
      // The index is taken before push_back, while the size still equals the new node's position.
      endingAt[end].push_back(static_cast<std::int64_t>(nodes.size()));
      nodes.push_back(LatticeNode{s, end, bestCost, candidate.rightID, candidate.featureOffset, candidate.isUnknown,
                                  static_cast<int>(info.defaultType), best});
    }
  }

  std::int64_t chosen = -1;
  std::int64_t chosenCost = 0;
  for (const std::int64_t n : endingAt[text.size()]) {
    // The start node arrives here when the text is nothing but white space; skipping it gives an
    // empty result.
    if (n == 0) continue;
    const LatticeNode& node = nodes[static_cast<std::size_t>(n)];
    // Ending the text is charged as a connection to left ID 0.
    const std::int64_t total = node.cost + dictionary.connectionCost(node.rightID, 0);
    if (chosen < 0 || total < chosenCost) {
      chosen = n;
      chosenCost = total;
    }
  }
  if (chosen < 0) return {};

  std::vector<std::int64_t> path;
  // Stops at the start node, index 0. The path is collected last word first, hence the reverse
  // loop below.
  for (std::int64_t n = chosen; n > 0; n = nodes[static_cast<std::size_t>(n)].previous) path.push_back(n);
  std::vector<Word> words;
  words.reserve(path.size());
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const LatticeNode& node = nodes[static_cast<std::size_t>(*it)];
    Word word;
    word.surface = unicode::decodeUtf8Lossy(text.substr(node.start, node.end - node.start));
    // An unknown word's offset belongs to the other lexicon and would pick unrelated text from
    // this one, so its pron and kana stay empty.
    if (!node.isUnknown) {
      auto fields = system.features(node.featureOffset);
      word.pron = std::move(fields[1]);
      word.kana = std::move(fields[2]);
    }
    word.charType = node.charType;
    word.isUnknown = node.isUnknown;
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace dezerezizi
