#include "Dezerezizi/Vocabulary/CtcBeamSearch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
  const auto better = [](const std::pair<float, std::int32_t>& a, const std::pair<float, std::int32_t>& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  };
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
    if (out.size() == k && !(key > out.back().first)) continue;
    auto at = out.end();
    while (at != out.begin() && !((at - 1)->first >= key)) --at;
    out.insert(at, {key, static_cast<std::int32_t>(id)});
    if (out.size() > k) out.pop_back();
  }
}

// The prefix trie: one node per collapsed prefix, children by token. With
// a language model each node also holds what every path to it spelled:
// the word being spelled, the last completed word and the language-model
// score earned.
class PrefixTrie {
 public:
  static constexpr std::int32_t root = 0;
  struct Node {
    std::int32_t parent;
    std::int32_t token;  // -1 at the root
    float lmScore;
    std::int32_t previousWord;  // index into `words`, -1 for none
    std::string word;           // pieces joined, without the marker
  };

  PrefixTrie(const std::vector<const std::string*>& pieces, const CtcBeamSearchOptions& options)
      : pieces_(pieces), options_(options) {
    nodes_.push_back(Node{-1, -1, 0, -1, {}});
  }

  std::int32_t child(std::int32_t parent, std::int32_t token) {
    const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(parent)) << 32) |
                              static_cast<std::uint32_t>(token);
    const auto [slot, inserted] = children_.try_emplace(key, static_cast<std::int32_t>(nodes_.size()));
    if (!inserted) return slot->second;
    Node node{parent, token, nodes_[static_cast<std::size_t>(parent)].lmScore,
              nodes_[static_cast<std::size_t>(parent)].previousWord, {}};
    if (options_.languageModel) extend(nodes_[static_cast<std::size_t>(parent)], token, node);
    nodes_.push_back(std::move(node));
    return slot->second;
  }

  const Node& operator[](std::int32_t id) const { return nodes_[static_cast<std::size_t>(id)]; }
  std::size_t size() const { return nodes_.size(); }
  const std::string& word(std::int32_t index) const { return words_[static_cast<std::size_t>(index)]; }

  // The model's score of the parent's word, earned when a word completes.
  float term(const std::string& word, std::int32_t previousWord) const {
    const auto previous =
        previousWord >= 0 ? std::optional<std::string_view>(words_[static_cast<std::size_t>(previousWord)]) : std::nullopt;
    return options_.wordBonus + options_.lmWeight * options_.languageModel->logProbability(word, previous);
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
  void extend(const Node& parent, std::int32_t token, Node& node) {
    const std::string* piece = pieces_[static_cast<std::size_t>(token)];
    const std::string_view text = piece ? std::string_view(*piece) : std::string_view();
    if (startsWithMarker(text)) {
      if (!parent.word.empty()) {
        node.lmScore += term(parent.word, parent.previousWord);
        words_.push_back(parent.word);
        node.previousWord = static_cast<std::int32_t>(words_.size() - 1);
      }
      node.word.assign(text.substr(wordMarker.size()));
    } else {
      node.word.reserve(parent.word.size() + text.size());
      node.word.assign(parent.word).append(text);
    }
  }

  const std::vector<const std::string*>& pieces_;
  const CtcBeamSearchOptions& options_;
  std::vector<Node> nodes_;
  std::unordered_map<std::uint64_t, std::int32_t> children_;
  std::vector<std::string> words_;
};

struct Hypothesis {
  std::int32_t node;
  float pBlank;
  float pNonBlank;
};

// The word-tracking rule along a finished prefix, for the beam handed back.
void spell(const std::string* piece, CtcBeam& beam) {
  const std::string_view text = piece ? std::string_view(*piece) : std::string_view();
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
  if (a == negativeInfinity) return b;
  if (b == negativeInfinity) return a;
  const float m = std::max(a, b);
  return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodePieces(const std::vector<std::int64_t>& ids, const CtcPieceVocabulary& vocabulary) {
  std::string joined;
  for (const std::int64_t id : ids) {
    const auto found = vocabulary.find(id);
    if (found != vocabulary.end()) joined += found->second;
  }
  std::string text;
  text.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size();) {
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
    for (std::size_t i = 1; i < frame.size(); ++i) {
      if (frame[i] > frame[best]) best = i;
    }
    const auto token = static_cast<std::int64_t>(best);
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
  const std::size_t v = logProbs.front().size();
  const auto beamWidth = static_cast<std::size_t>(std::max(options.beamWidth, 0));
  const auto candidateCount = static_cast<std::size_t>(std::max(options.tokenCandidates, 0));
  const bool blankInside = options.blankId >= 0 && static_cast<std::uint64_t>(options.blankId) < v;

  std::vector<const std::string*> pieces(v, nullptr);
  for (const auto& [id, text] : vocabulary) {
    if (id >= 0 && static_cast<std::uint64_t>(id) < v) pieces[static_cast<std::size_t>(id)] = &text;
  }
  PrefixTrie trie(pieces, options);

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
      if (slotOf.size() <= static_cast<std::size_t>(node)) slotOf.resize(trie.size() * 2, -1);
      std::int32_t& slot = slotOf[static_cast<std::size_t>(node)];
      if (slot >= 0) {
        float& field = nonBlank ? next[static_cast<std::size_t>(slot)].pNonBlank : next[static_cast<std::size_t>(slot)].pBlank;
        field = CtcBeam::logAddExp(field, p);
        return;
      }
      slot = static_cast<std::int32_t>(next.size());
      next.push_back(nonBlank ? Hypothesis{node, negativeInfinity, p} : Hypothesis{node, p, negativeInfinity});
    };

    for (const Hypothesis& b : beams) {
      const float total = CtcBeam::logAddExp(b.pBlank, b.pNonBlank);
      add(b.node, false, blank + total);
      const std::int32_t last = trie[b.node].token;
      for (const auto& [key, token] : candidates) {
        const float s = scores[token];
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
      ranked.emplace_back(rankKey(CtcBeam::logAddExp(h.pBlank, h.pNonBlank) + trie[h.node].lmScore),
                          static_cast<std::int32_t>(i));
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
    const auto& node = trie[beams[i].node];
    finalLm[i] = node.lmScore;
    if (options.languageModel && !node.word.empty()) finalLm[i] += trie.term(node.word, node.previousWord);
    const float score = CtcBeam::logAddExp(beams[i].pBlank, beams[i].pNonBlank) + finalLm[i];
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
