/*
 * Turns a CTC model's frame scores into text, either from the best token of each frame or by a
 * prefix beam search that can weigh in a word language model. The beam search picks each frame's
 * candidate tokens, extends the kept beams into `next`, sums the paths that collapse to one
 * prefix, and keeps the best. Prefixes are trie nodes and beams hold node ids, which stay valid
 * while the node array grows; references to nodes do not. The trie points into the caller's
 * vocabulary, which must stay unchanged until the search returns.
 */
#include "Dezerezizi/Vocabulary/CtcBeamSearch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace dezerezizi {

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr std::string_view wordMarker = "\xe2\x96\x81";  // U+2581

// Tab or a Unicode space separator at the start / end (its byte length).
std::size_t separatorAtStart(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  if (u[0] == ' ' || u[0] == '\t') return 1;
  if (s.size() >= 2 && u[0] == 0xC2 && u[1] == 0xA0) return 2;
  if (s.size() >= 3) {
    if (u[0] == 0xE1 && u[1] == 0x9A && u[2] == 0x80) return 3;                   // U+1680
    if (u[0] == 0xE2 && u[1] == 0x80 && (u[2] <= 0x8A || u[2] == 0xAF)) return 3;  // U+2000-200A, U+202F
    if (u[0] == 0xE2 && u[1] == 0x81 && u[2] == 0x9F) return 3;                   // U+205F
    if (u[0] == 0xE3 && u[1] == 0x80 && u[2] == 0x80) return 3;                   // U+3000
  }
  return 0;
}

// Tries the last one, two and three bytes as one whole separator. The match must fill the suffix:
// for text ending in " ab" the three-byte try finds a one-byte space at its start, and 1 != 3
// keeps the letters.
std::size_t separatorAtEnd(std::string_view s) noexcept {
  for (std::size_t length = 1; length <= 3 && length <= s.size(); ++length) {
    if (separatorAtStart(s.substr(s.size() - length)) == length) return length;
  }
  return 0;
}

bool startsWithMarker(std::string_view piece) noexcept { return piece.substr(0, wordMarker.size()) == wordMarker; }

// Ordering key of a score: NaN sorts below everything.
float rankKey(float score) noexcept { return std::isnan(score) ? negativeInfinity : score; }

// The `k` best tokens of a frame other than the blank, highest score first
// and the lower id first among equals, without sorting the whole frame.
void selectCandidates(const float* scores, std::size_t v, std::int64_t blankId, std::size_t k,
                      std::vector<std::pair<float, std::int32_t>>& out) {
  out.clear();
  if (k == 0) return;
  const bool blankInside = blankId >= 0 && static_cast<std::uint64_t>(blankId) < v;
  const std::size_t available = v - (blankInside ? 1 : 0);
  // Both sides hold rankKey values. A raw NaN compares false with everything and would break the
  // strict ordering that partial_sort relies on.
  const auto better = [](const std::pair<float, std::int32_t>& a, const std::pair<float, std::int32_t>& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  };
  // Inserting into a sorted list is cheap only while `k` is small against the frame. With 1025
  // scores including the blank, 1024 are available: k = 40 takes the running list below, while k =
  // 256 or more collects everything and sorts in part.
  if (k >= available / 4) {
    for (std::size_t id = 0; id < v; ++id) {
      if (blankInside && id == static_cast<std::size_t>(blankId)) continue;
      out.emplace_back(rankKey(scores[id]), static_cast<std::int32_t>(id));
    }
    const std::size_t keep = std::min(k, out.size());
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(), better);
    out.resize(keep);
    return;
  }
  // A running list of the k best; ids come in ascending order, so a score
  // equal to one held goes after it.
  out.reserve(k + 1);
  for (std::size_t id = 0; id < v; ++id) {
    if (blankInside && id == static_cast<std::size_t>(blankId)) continue;
    const float key = rankKey(scores[id]);
    // A full list turns away a score that merely equals its worst entry, because the entry held
    // has the lower id.
    if (out.size() == k && !(key > out.back().first)) continue;
    auto at = out.end();
    while (at != out.begin() && !((at - 1)->first >= key)) --at;
    out.insert(at, {key, static_cast<std::int32_t>(id)});
    if (out.size() > k) out.pop_back();
  }
}

// Children of the prefix trie: (parent node, token) -> child node, in one
// open-addressed table (no allocation per entry).
class ChildTable {
 public:
  // The slot count stays a power of two, since grow() doubles it, so `& mask_` can stand in for a
  // remainder.
  ChildTable() : slots_(1024, empty), mask_(1023) {}

  // The child's id; `make` gives a new one when there is none.
  template <class Make>
  std::int32_t findOrAdd(std::int32_t parent, std::int32_t token, Make&& make) {
    // Parent in the high half and token in the low half, so distinct pairs give distinct keys:
    // parent 2 with token 5 is 2 * 2^32 + 5.
    const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(parent)) << 32) |
                              static_cast<std::uint32_t>(token);
    // Linear probing up to the pair's own slot or the first free one. Entries are never removed,
    // so a free slot proves the pair absent, and the table is kept at most half full, so the loop
    // ends.
    for (std::size_t i = mix(key) & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.child < 0) {
        // `make` must not call back into this table: a grow() in between would leave the index `i`
        // pointing at the wrong slot.
        const std::int32_t child = make();
        slots_[i] = {key, child};
        // The 513th entry in 1024 slots makes 1026 > 1024 and doubles the table.
        if (++count_ * 2 > slots_.size()) grow();
        return child;
      }
      if (slot.key == key) return slot.child;
    }
  }

 private:
  struct Slot {
    std::uint64_t key;
    std::int32_t child;
  };
  // A negative child marks a free slot. The key cannot do so, because 0 is the real key of token 0
  // under the root.
  static constexpr Slot empty{0, -1};
  // Folds the high bits into the low ones that the mask keeps. Without this, the same token under
  // different parents would start probing at the same slot.
  static std::size_t mix(std::uint64_t key) noexcept {
    key ^= key >> 31;
    key *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(key ^ (key >> 29));
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2, empty);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    // Positions are worked out anew because the mask has gained a bit. The keys are already
    // unique, so only a free slot is looked for.
    for (const Slot& slot : old) {
      if (slot.child < 0) continue;
      std::size_t i = mix(slot.key) & mask_;
      while (slots_[i].child >= 0) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_;
  std::size_t count_ = 0;
};

// Text that stays where it is for the whole search, in large chunks.
class TextArena {
 public:
  char* allocate(std::size_t n) {
    // The rest of the current chunk is given up when a request does not fit, and a request above
    // 2^20 bytes gets a chunk of its own size. Growing `chunks_` moves the owning pointers and not
    // the text, so addresses handed out hold as long as the arena.
    if (n > available_) {
      const std::size_t size = std::max<std::size_t>(n, 1 << 20);
      chunks_.push_back(std::make_unique<char[]>(size));
      next_ = chunks_.back().get();
      available_ = size;
    }
    char* at = next_;
    next_ += n;
    available_ -= n;
    return at;
  }

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  std::size_t available_ = 0;
};

// The prefix trie: one node per collapsed prefix, children by token. With
// a language model each node also holds what every path to it spelled: the
// length of the word being spelled (its text is made only when a word is
// scored), the last completed word and the language-model score earned.
class PrefixTrie {
 public:
  static constexpr std::int32_t root = 0;
  struct Node {
    std::int32_t parent;
    std::int32_t token;  // -1 at the root
    float lmScore;
    // The term depends on the node's word and the word before it, both fixed by the path from the
    // root, so one computation per node is enough.
    bool termKnown = false;
    float term = 0;                   // the score of this node's word when it completes
    std::size_t wordLength = 0;       // pieces joined, without the marker
    // Null together with a non-zero `wordLength` means the text has not been joined yet.
    const char* wordText = nullptr;   // made on first need
    // A view into the vocabulary or the arena, so copying a node copies no text.
    std::string_view previous;        // the last completed word
    bool hasPrevious = false;
  };

  PrefixTrie(const std::vector<const std::string*>& pieces, const CtcBeamSearchOptions& options,
             std::size_t expectedNodes)
      : pieces_(pieces), options_(options) {
    nodes_.reserve(expectedNodes);
    nodes_.push_back(Node{-1, -1, 0});
  }

  std::int32_t child(std::int32_t parent, std::int32_t token) {
    return children_.findOrAdd(parent, token, [&] {
      // Built as a local and pushed last, because extend() refers to the parent inside `nodes_`
      // and a push can move the array.
      Node node{parent, token, nodes_[static_cast<std::size_t>(parent)].lmScore};
      if (options_.languageModel) extend(parent, token, node);
      nodes_.push_back(node);
      return static_cast<std::int32_t>(nodes_.size() - 1);
    });
  }

  const Node& operator[](std::int32_t id) const { return nodes_[static_cast<std::size_t>(id)]; }

  // The bonus plus the weighted model score of the node's word after its
  // previous word.
  float term(std::int32_t id) {
    if (!nodes_[static_cast<std::size_t>(id)].termKnown) {
      const std::string_view text = word(id);
      Node& node = nodes_[static_cast<std::size_t>(id)];
      const auto previous = node.hasPrevious ? std::optional<std::string_view>(node.previous) : std::nullopt;
      // Needs a language model, which both callers check for. A bonus of 0.5, a weight of 0.3 and
      // a log probability of -2 give 0.5 - 0.6 = -0.1.
      node.term = options_.wordBonus + options_.lmWeight * options_.languageModel->logProbability(text, previous);
      node.termKnown = true;
    }
    return nodes_[static_cast<std::size_t>(id)].term;
  }

  std::vector<std::int64_t> prefix(std::int32_t id) const {
    std::vector<std::int64_t> tokens;
    for (; id != root; id = nodes_[static_cast<std::size_t>(id)].parent) {
      tokens.push_back(nodes_[static_cast<std::size_t>(id)].token);
    }
    std::reverse(tokens.begin(), tokens.end());
    return tokens;
  }

 private:
  std::string_view piece(std::int32_t token) const {
    const std::string* text = pieces_[static_cast<std::size_t>(token)];
    return text ? std::string_view(*text) : std::string_view();
  }

  // The node's word, made from the nearest ancestor whose word is known.
  std::string_view word(std::int32_t id) {
    chain_.clear();
    for (std::int32_t at = id;;) {
      Node& node = nodes_[static_cast<std::size_t>(at)];
      // The root has word length 0, so the walk stops there at the latest and never follows its
      // parent of -1.
      if (node.wordLength == 0 || node.wordText) break;
      chain_.push_back(at);
      at = node.parent;
    }
    // Farthest ancestor first, so that a parent's text exists before its child copies it. For
    // "▁he", "ll", "o" the first node points into the vocabulary, then "hell" and "hello" are made
    // in the arena. A node in the chain has a parent with a non-empty word; otherwise extend()
    // would have pointed it at its own piece.
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
      Node& node = nodes_[static_cast<std::size_t>(*it)];
      const Node& parent = nodes_[static_cast<std::size_t>(node.parent)];
      const std::string_view text = piece(node.token);
      char* out = arena_.allocate(node.wordLength);
      std::memcpy(out, parent.wordText, parent.wordLength);
      std::memcpy(out + parent.wordLength, text.data(), text.size());
      node.wordText = out;
    }
    const Node& node = nodes_[static_cast<std::size_t>(id)];
    return node.wordLength ? std::string_view(node.wordText, node.wordLength) : std::string_view();
  }

  void extend(std::int32_t parentId, std::int32_t token, Node& node) {
    const std::string_view text = piece(token);
    if (startsWithMarker(text)) {
      // A marker piece completes the parent's word, which is scored only now because any earlier
      // piece could still have been extended. The score therefore arrives one piece late, and the
      // last word of a beam has to be scored after the final frame.
      if (nodes_[static_cast<std::size_t>(parentId)].wordLength > 0) {
        node.lmScore += term(parentId);
        node.previous = word(parentId);
        node.hasPrevious = true;
      } else {
        // The parent spells nothing (the root, or a bare marker), so there is no word to score and
        // the older previous word carries on.
        node.previous = nodes_[static_cast<std::size_t>(parentId)].previous;
        node.hasPrevious = nodes_[static_cast<std::size_t>(parentId)].hasPrevious;
      }
      node.wordLength = text.size() - wordMarker.size();
      node.wordText = text.data() + wordMarker.size();  // the vocabulary outlives the search
    } else {
      const Node& parent = nodes_[static_cast<std::size_t>(parentId)];
      node.previous = parent.previous;
      node.hasPrevious = parent.hasPrevious;
      node.wordLength = parent.wordLength + text.size();
      // Text that needs no joining is shared: the first piece of a word points into the
      // vocabulary, and an empty piece takes the parent's pointer, which may still be null. Other
      // nodes stay null until word() is asked, so words that are never scored cost no copying.
      if (text.empty() || parent.wordLength == 0) node.wordText = text.empty() ? parent.wordText : text.data();
    }
  }

  const std::vector<const std::string*>& pieces_;
  const CtcBeamSearchOptions& options_;
  std::vector<Node> nodes_;
  ChildTable children_;
  TextArena arena_;
  std::vector<std::int32_t> chain_;
};

// The log probabilities of one prefix, kept apart by whether its paths end in a blank or in the
// prefix's last token. The split is what tells a held token from a true repeat.
struct Hypothesis {
  std::int32_t node;
  float pBlank;
  float pNonBlank;
};

// The word-tracking rule along a finished prefix, for the beam handed back.
void spell(const std::string* piece, CtcBeam& beam) {
  const std::string_view text = piece ? std::string_view(*piece) : std::string_view();
  // Follows the same rule as PrefixTrie::extend, but on owned strings. After "▁he", "llo", "▁wo"
  // the previous word is "hello" and the pieces hold "wo".
  if (startsWithMarker(text)) {
    std::string word;
    for (const auto& p : beam.wordPieces) word += p;
    if (!word.empty()) beam.prevWord = word;
    beam.wordPieces.clear();
    if (text.size() > wordMarker.size()) beam.wordPieces.emplace_back(text.substr(wordMarker.size()));
  } else {
    beam.wordPieces.emplace_back(text);
  }
}

std::optional<std::vector<std::vector<float>>> framesOf(const platform::ml::MultiArray& array) {
  if (array.rank() != 3) return std::nullopt;
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  std::vector<std::vector<float>> frames;
  // Only the first batch entry is read. An empty batch gives an empty list of frames, while a
  // wrong rank gives none; both decode to empty text.
  if (shape[0] < 1) return frames;
  const std::int64_t t = shape[1];
  const std::int64_t v = shape[2];
  frames.resize(static_cast<std::size_t>(t));
  const bool floats = array.dataType() == platform::ml::MultiArrayDataType::float32;
  const float* data = floats ? array.data<float>() : nullptr;
  for (std::int64_t i = 0; i < t; ++i) {
    auto& row = frames[static_cast<std::size_t>(i)];
    row.resize(static_cast<std::size_t>(v));
    for (std::int64_t j = 0; j < v; ++j) {
      if (floats) {
        // The strides count elements here, as `data` is a float pointer, and following them
        // handles rows that are not packed tightly.
        row[static_cast<std::size_t>(j)] = data[i * strides[1] + j * strides[2]];
      } else {
        const std::int64_t index[3] = {0, i, j};
        row[static_cast<std::size_t>(j)] = static_cast<float>(array.value(index));
      }
    }
  }
  return frames;
}

}  // namespace

float CtcBeam::logAddExp(float a, float b) {
  // Computes ln(e^a + e^b); two scores of ln 0.25 give ln 0.5. The early returns keep two
  // impossible scores from becoming infinity minus infinity, which is NaN. Taking out the larger
  // value keeps the sum from underflowing: -200 and -200 give about -199.3, where a direct exp
  // would round to 0 in float.
  if (a == negativeInfinity) return b;
  if (b == negativeInfinity) return a;
  const float m = std::max(a, b);
  return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodePieces(const std::vector<std::int64_t>& ids, const CtcPieceVocabulary& vocabulary) {
  std::string joined;
  for (const std::int64_t id : ids) {
    const auto found = vocabulary.find(id);
    // Ids without a piece are skipped.
    if (found != vocabulary.end()) joined += found->second;
  }
  std::string text;
  text.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size();) {
    // Works on the joined bytes, so a marker split over two pieces is still found. "▁he", "llo",
    // "▁wo" become " hello wo", and the trimming below drops the leading space.
    if (joined.compare(i, wordMarker.size(), wordMarker) == 0) {
      text += ' ';
      i += wordMarker.size();
    } else {
      text += joined[i++];
    }
  }
  std::string_view view(text);
  for (std::size_t k; (k = separatorAtStart(view)) != 0;) view.remove_prefix(k);
  for (std::size_t k; (k = separatorAtEnd(view)) != 0;) view.remove_suffix(k);
  return std::string(view);
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcPieceVocabulary& vocabulary,
                            std::int64_t blankId) {
  std::vector<std::int64_t> ids;
  std::optional<std::int64_t> previous;
  for (const auto& frame : logProbs) {
    if (frame.empty()) continue;
    std::size_t best = 0;
    float bestScore = frame[0];
    for (std::size_t i = 1; i < frame.size(); ++i) {
      if (frame[i] > bestScore) {
        best = i;
        bestScore = frame[i];
      }
    }
    const auto token = static_cast<std::int64_t>(best);
    // Repeats collapse unless something stands between them. Since `previous` also records blanks,
    // the frames a, a, blank, a give "aa", while a, a, a give "a".
    if (token != blankId && token != previous) ids.push_back(token);
    previous = token;
  }
  return decodePieces(ids, vocabulary);
}

std::string ctcGreedyDecode(const platform::ml::MultiArray& logits, const CtcPieceVocabulary& vocabulary,
                            std::int64_t blankId) {
  const auto frames = framesOf(logits);
  return frames ? ctcGreedyDecode(*frames, vocabulary, blankId) : std::string();
}

std::optional<CtcBeam> ctcPrefixBeamSearchBest(const std::vector<std::vector<float>>& logProbs,
                                               const CtcPieceVocabulary& vocabulary,
                                               const CtcBeamSearchOptions& options) {
  if (logProbs.empty() || logProbs.front().empty()) return std::nullopt;
  // The first frame sets the width for the whole search: later scores beyond it are not read, and
  // shorter frames are padded.
  const std::size_t v = logProbs.front().size();
  // A negative width counts as 0, which leaves no beams after the first frame and so ends in no
  // result.
  const auto beamWidth = static_cast<std::size_t>(std::max(options.beamWidth, 0));
  const auto candidateCount = static_cast<std::size_t>(std::max(options.tokenCandidates, 0));
  const bool blankInside = options.blankId >= 0 && static_cast<std::uint64_t>(options.blankId) < v;

  std::vector<const std::string*> pieces(v, nullptr);
  for (const auto& [id, text] : vocabulary) {
    if (id >= 0 && static_cast<std::uint64_t>(id) < v) pieces[static_cast<std::size_t>(id)] = &text;
  }
  // Every frame adds at most beams x candidates nodes.
  const std::size_t perFrame = std::min<std::size_t>(beamWidth, 4096) * std::min<std::size_t>(candidateCount, v);
  // A reservation only, capped at 2^18 nodes so that long input does not claim memory up front;
  // the trie can still grow past it.
  PrefixTrie trie(pieces, options, std::min<std::size_t>(logProbs.size() * perFrame + 1, std::size_t(1) << 18));

  // The search starts from the empty prefix with probability 1, held as log 0 on the blank side.
  // No token has been read, so the non-blank side is impossible.
  std::vector<Hypothesis> beams{{PrefixTrie::root, 0.0f, negativeInfinity}};
  std::vector<Hypothesis> next;
  std::vector<std::int32_t> slotOf(1, -1);  // node -> index in `next`
  std::vector<std::pair<float, std::int32_t>> candidates;
  std::vector<float> padded;
  std::vector<std::pair<float, std::int32_t>> ranked;

  for (const auto& row : logProbs) {
    // A short frame's missing scores are impossible.
    const float* scores = row.data();
    if (row.size() < v) {
      padded.assign(v, negativeInfinity);
      std::copy(row.begin(), row.end(), padded.begin());
      scores = padded.data();
    }
    const float blank = blankInside ? scores[options.blankId] : negativeInfinity;
    selectCandidates(scores, v, options.blankId, candidateCount, candidates);

    next.clear();
    const auto add = [&](std::int32_t node, bool nonBlank, float p) {
      // Resized before the reference below is taken, as growth would leave it dangling. Doubling
      // keeps repeated growth rare.
      if (slotOf.size() <= static_cast<std::size_t>(node)) slotOf.resize(static_cast<std::size_t>(node) * 2 + 1, -1);
      std::int32_t& slot = slotOf[static_cast<std::size_t>(node)];
      if (slot >= 0) {
        float& field = nonBlank ? next[static_cast<std::size_t>(slot)].pNonBlank : next[static_cast<std::size_t>(slot)].pBlank;
        // Another path of this frame already reached the prefix, so the probabilities are summed
        // instead of keeping two entries for one prefix.
        field = CtcBeam::logAddExp(field, p);
        return;
      }
      slot = static_cast<std::int32_t>(next.size());
      next.push_back(nonBlank ? Hypothesis{node, negativeInfinity, p} : Hypothesis{node, p, negativeInfinity});
    };

    for (const Hypothesis& b : beams) {
      const float total = CtcBeam::logAddExp(b.pBlank, b.pNonBlank);
      // A blank leaves the prefix as it is, whichever way its paths ended.
      add(b.node, false, blank + total);
      // Copied by value, because trie.child() below can move the nodes. At the root it is -1,
      // which equals no candidate id.
      const std::int32_t last = trie[b.node].token;
      for (const auto& [key, token] : candidates) {
        const float s = scores[token];
        // A repeated token extends the prefix only across a blank; without one it is the same
        // token held on. With pBlank = -1, pNonBlank = -2 and s = -0.5, prefix "a" stays "a" at
        // -2.5 and becomes "aa" at -1.5.
        if (token == last) {
          add(b.node, true, b.pNonBlank + s);
          add(trie.child(b.node, token), true, b.pBlank + s);
        } else {
          add(trie.child(b.node, token), true, total + s);
        }
      }
    }

    // The best `beamWidth`, the earlier entry first among equal scores.
    ranked.clear();
    for (std::size_t i = 0; i < next.size(); ++i) {
      const Hypothesis& h = next[i];
      // The language-model score counts completed words only, so the word still being spelled does
      // not affect the ranking yet.
      ranked.emplace_back(rankKey(CtcBeam::logAddExp(h.pBlank, h.pNonBlank) + trie[h.node].lmScore),
                          static_cast<std::int32_t>(i));
      // Undoes only the entries this frame used, which leaves `slotOf` all -1 for the next frame
      // without clearing it whole.
      slotOf[static_cast<std::size_t>(h.node)] = -1;
    }
    const auto better = [](const std::pair<float, std::int32_t>& a, const std::pair<float, std::int32_t>& b) {
      return a.first > b.first || (a.first == b.first && a.second < b.second);
    };
    const std::size_t keep = std::min(beamWidth, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(), better);
    beams.clear();
    for (std::size_t i = 0; i < keep; ++i) beams.push_back(next[static_cast<std::size_t>(ranked[i].second)]);
  }

  // The last word of each beam is scored at the end.
  std::optional<std::size_t> best;
  float bestScore = 0;
  std::vector<float> finalLm(beams.size());
  for (std::size_t i = 0; i < beams.size(); ++i) {
    finalLm[i] = trie[beams[i].node].lmScore;
    // No later marker will close this word, so its term is added here. This can change the order
    // of the beams, which is why the best is searched for again.
    if (options.languageModel && trie[beams[i].node].wordLength > 0) finalLm[i] += trie.term(beams[i].node);
    const float score = CtcBeam::logAddExp(beams[i].pBlank, beams[i].pNonBlank) + finalLm[i];
    // The strict comparison keeps the earlier beam among equals. The first beam is taken whatever
    // its score, so a result exists whenever a beam is left.
    if (!best || rankKey(score) > rankKey(bestScore)) {
      best = i;
      bestScore = score;
    }
  }
  if (!best) return std::nullopt;

  CtcBeam beam;
  beam.prefix = trie.prefix(beams[*best].node);
  beam.pBlank = beams[*best].pBlank;
  beam.pNonBlank = beams[*best].pNonBlank;
  beam.lmScore = finalLm[*best];
  if (options.languageModel) {
    // The word fields are filled only with a language model. Indexing `pieces` needs no range
    // check, as prefix tokens come from candidates below `v`.
    for (const std::int64_t token : beam.prefix) spell(pieces[static_cast<std::size_t>(token)], beam);
  }
  return beam;
}

std::string ctcPrefixBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcPieceVocabulary& vocabulary,
                                const ARPALanguageModel* languageModel, int beamWidth, std::int64_t blankId,
                                int tokenCandidates, float lmWeight, float wordBonus) {
  const auto best = ctcPrefixBeamSearchBest(
      logProbs, vocabulary, {languageModel, beamWidth, blankId, tokenCandidates, lmWeight, wordBonus});
  return best ? decodePieces(best->prefix, vocabulary) : std::string();
}

std::string ctcPrefixBeamSearch(const platform::ml::MultiArray& logits, const CtcPieceVocabulary& vocabulary,
                                const ARPALanguageModel* languageModel, int beamWidth, std::int64_t blankId,
                                int tokenCandidates, float lmWeight, float wordBonus) {
  const auto frames = framesOf(logits);
  if (!frames) return {};
  return ctcPrefixBeamSearch(*frames, vocabulary, languageModel, beamWidth, blankId, tokenCandidates, lmWeight,
                             wordBonus);
}

}  // namespace dezerezizi
