/*
 * Turns custom terms into a list of token boosts for each decoding step. make does the costly work
 * once: it writes the terms as piece forms, indexes the vocabulary by normalised text and builds a
 * trie over the forms. During decoding the caller alternates candidates and observe, which share
 * the recent text in tail_ and the cached list. Whatever changes the tail also drops the cache.
 */
#include "Dezerezizi/Nemotron/NemotronVocabularyBias.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

constexpr char32_t wordStartMarker = 0x2581;

// Covers kana, Hangul syllables and the ideograph blocks below U+10000; ideographs above that do
// not count.
bool isCJK(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

std::u32string scalarsOf(std::string_view text) {
  std::u32string out;
  // decodeNextLossy moves i forward itself, so the loop has no step of its own.
  for (std::size_t i = 0; i < text.size();) out.push_back(platform::unicode::decodeNextLossy(text, i));
  return out;
}

// A character (grapheme cluster) is whitespace when its first scalar is.
bool isWhitespaceCluster(std::string_view character) {
  std::size_t i = 0;
  return !character.empty() &&
         platform::unicode::isWhitespaceOrNewline(platform::unicode::decodeNextLossy(character, i));
}

// Must fold text exactly as pieceForm does, lower case and then NFC, or the lookups in
// addContinuations would miss.
std::u32string normalisedPiece(std::string_view text) {
  return scalarsOf(platform::unicode::normalizeNfc(platform::unicode::toLower(text)));
}

}  // namespace

bool NemotronVocabularyBias::containsCJK(std::string_view text) {
  for (const char32_t c : scalarsOf(text)) {
    if (isCJK(c)) return true;
  }
  return false;
}

float NemotronVocabularyBias::effectiveBoost(const CustomVocabularyTerm& term, float defaultBoost) {
  const auto& weight = term.weight();
  // A weight above the maximum is not clamped: 10 with a default of 4.5 gives 4.5, not 6. Zero and
  // negative weights are returned as they are, which makes surfaceForms yield nothing.
  if (weight && !std::isnan(*weight) && *weight <= maxPerTokenWeight) return *weight;
  return defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::surfaceForms(const CustomVocabularyTerm& term, float defaultBoost) {
  std::vector<std::string> forms;
  // Written as a negated comparison so that a NaN default also ends here.
  if (!(effectiveBoost(term, defaultBoost) > 0)) return forms;
  std::vector<std::string> candidates{term.text()};
  if (term.aliases()) candidates.insert(candidates.end(), term.aliases()->begin(), term.aliases()->end());
  for (const std::string& form : candidates) {
    std::size_t visible = 0;
    for (const std::string& character : platform::unicode::graphemeClusters(form)) {
      if (!isWhitespaceCluster(character)) ++visible;
    }
    if (visible >= 3 || (visible >= 2 && containsCJK(form))) forms.push_back(form);
  }
  return forms;
}

std::u32string NemotronVocabularyBias::pieceForm(std::string_view form) {
  const std::string s = platform::unicode::normalizeNfc(platform::unicode::toLower(form));
  const std::u32string all = scalarsOf(s);
  const bool firstIsCJK = !all.empty() && isCJK(all.front());
  std::u32string out;
  // A flag, so a run of spaces gives one marker and trailing spaces give none.
  bool afterSpace = true;
  for (const std::string& character : platform::unicode::graphemeClusters(s)) {
    if (isWhitespaceCluster(character)) {
      afterSpace = true;
      continue;
    }
    if (afterSpace && !firstIsCJK) out.push_back(wordStartMarker);
    afterSpace = false;
    out += scalarsOf(character);
  }
  return out;
}

std::optional<NemotronVocabularyBias> NemotronVocabularyBias::make(
    const std::vector<CustomVocabularyTerm>& terms, const std::unordered_map<std::int64_t, std::string>& tokenTexts,
    float defaultBoost) {
  NemotronVocabularyBias bias;
  for (const CustomVocabularyTerm& term : terms) {
    const float boost = effectiveBoost(term, defaultBoost);
    for (const std::string& form : surfaceForms(term, defaultBoost)) {
      bias.entries_.push_back(Entry{pieceForm(form), boost});
      // The tail never needs more scalars than the longest form, since older text cannot take part
      // in a match.
      bias.tailCap_ = std::max(bias.tailCap_, bias.entries_.back().pieceForm.size());
    }
  }
  if (bias.entries_.empty()) return std::nullopt;
  // Sorted ids, so every id list and the candidate order are fixed.
  std::vector<std::int64_t> ids;
  ids.reserve(tokenTexts.size());
  for (const auto& [id, text] : tokenTexts) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (const std::int64_t id : ids) {
    const std::string& text = tokenTexts.at(id);
    // Language tags and other control tokens.
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>') continue;
    std::u32string piece = normalisedPiece(text);
    // Pieces that differ only in case share a key, so one text can stand for several ids.
    bias.idsByPiece_[piece].push_back(id);
    bias.pieceById_[id] = std::move(piece);
  }
  for (std::size_t k = 0; k < bias.entries_.size(); ++k) {
    TrieNode* node = bias.trieRoot_.get();
    for (const char32_t c : bias.entries_[k].pieceForm) {
      auto& child = node->children[c];
      if (!child) child = std::make_unique<TrieNode>();
      node = child.get();
      // Each node on the path lists the form, not just the last one, so a partial match finds
      // every form with that beginning.
      node->entryIndices.push_back(k);
    }
  }
  // Needs idsByPiece_ filled, so it comes after the vocabulary loop.
  for (const Entry& entry : bias.entries_) {
    bias.addContinuations(entry.pieceForm, 0, bias.freshStartCandidates_, entry.boost);
  }
  return bias;
}

// Offers each piece that equals a prefix of what is left of the form after offset. With
// "▁new▁york" and offset 4, the prefixes tried are "▁y", "▁yo", "▁yor" and "▁york". A fully
// matched form has nothing left and adds nothing.
void NemotronVocabularyBias::addContinuations(const std::u32string& form, std::size_t offset,
                                              std::map<std::int64_t, float>& candidates, float boost) const {
  if (offset >= form.size()) return;
  std::u32string prefix;
  std::size_t count = 0;
  for (std::size_t p = offset; p < form.size(); ++p) {
    prefix.push_back(form[p]);
    if (form[p] != wordStartMarker) ++count;
    if (prefix.size() == 1 && prefix[0] == wordStartMarker) continue;
    const auto found = idsByPiece_.find(prefix);
    if (found == idsByPiece_.end()) continue;
    // At the start of a form, a marker with a single letter says too little: "▁n" is passed over
    // and "▁ne" is offered. Forms without a marker are exempt.
    if (offset == 0 && form[0] == wordStartMarker && count < 2) continue;
    for (const std::int64_t id : found->second) {
      // When several forms want the same token, the highest boost stays; boosts are not summed.
      const auto at = candidates.find(id);
      if (at == candidates.end() || at->second < boost) candidates[id] = boost;
    }
  }
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
  if (cached_) return *cached_;
  std::map<std::int64_t, float> m = freshStartCandidates_;
  const std::size_t n = tail_.size();
  if (n > 0) {
    const std::size_t c = std::min(tailCap_, n);
    // Each suffix of the tail is walked from the trie root. For the tail "▁in▁new", the suffix at
    // i = 3 reaches a node, and its length n - i = 4 is the offset already emitted.
    for (std::size_t i = n - c; i < n; ++i) {
      const TrieNode* node = trieRoot_.get();
      for (std::size_t j = i; j < n && node; ++j) {
        const auto child = node->children.find(tail_[j]);
        node = child == node->children.end() ? nullptr : child->second.get();
      }
      if (!node) continue;
      for (const std::size_t k : node->entryIndices)
        addContinuations(entries_[k].pieceForm, n - i, m, entries_[k].boost);
    }
  }
  std::vector<Candidate> list;
  list.reserve(m.size());
  for (const auto& [id, boost] : m) list.push_back(Candidate{id, boost});
  cached_ = std::move(list);
  return *cached_;
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
  const auto found = pieceById_.find(tokenId);
  // A token without a piece leaves both the tail and the cached list as they are.
  if (found == pieceById_.end()) return;
  tail_ += found->second;
  if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
  cached_.reset();
}

void NemotronVocabularyBias::reset() {
  tail_.clear();
  cached_.reset();
}

}  // namespace dezerezizi
