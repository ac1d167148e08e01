/*
 * Turns text into token ids by byte-level BPE and builds the tables this needs. encodeByteLevel
 * cuts the text with a regex, turns the bytes of each match into symbols, lets applyMerges join
 * them by rank and looks the results up in the vocabulary. AddedTokenSplitter works apart from
 * that path and cuts whole added tokens out of a text. The functions keep no shared state and take
 * their tables from the caller. Lookups succeed only if the tables were keyed through
 * canonicalToken, as both merge readers do.
 */
#include "Dezerezizi/Chatterbox/ByteLevelBpe.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/foundation/Text/Regex.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::bpe {

namespace unicode = platform::unicode;

ByteChars makeByteChars() {
  ByteChars chars;
  char32_t next = 256;
  for (int byte = 0; byte < 256; ++byte) {
    const bool kept = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
    // `next` advances just for bytes that are not kept, since the other branch is not evaluated.
    // Byte 0 gets U+0100, 32 gets U+0120, 127 gets U+0121 and 173, the last one, gets U+0143.
    unicode::appendUtf8(chars[static_cast<std::size_t>(byte)], kept ? static_cast<char32_t>(byte) : next++);
  }
  return chars;
}

std::vector<std::string> byteSymbols(std::string_view piece, const ByteChars& byteChars) {
  std::vector<std::string> symbols;
  symbols.reserve(piece.size());
  // A plain char may be signed, so without the cast bytes from 128 up could index below the table.
  // "é" is the bytes C3 A9 and gives two symbols, "Ã" and "©".
  for (const char c : piece) symbols.push_back(byteChars[static_cast<unsigned char>(c)]);
  return symbols;
}

std::string canonicalToken(std::string_view text) {
  if (unicode::isQuickNfc(text)) return std::string(text);
  return unicode::normalizeNfc(text);
}

namespace {
constexpr std::int64_t noRank = -1;

// The rank of the pair, with `key` as scratch.
std::int64_t pairRank(const MergeRanks& ranks, const std::string& left, const std::string& right, std::string& key) {
  // When both sides are known to be in NFC, the key is built in the scratch string, whose buffer
  // is reused from pair to pair.
  if (unicode::isQuickNfc(left) && unicode::isQuickNfc(right)) {
    key.assign(left);
    key += ' ';
    key += right;
  } else {
    key = canonicalToken(left) + ' ' + canonicalToken(right);
  }
  const auto found = ranks.find(std::string_view(key));
  return found == ranks.end() ? noRank : found->second;
}
}  // namespace

std::vector<std::string> applyMerges(std::vector<std::string> symbols, const MergeRanks& ranks) {
  // The size test also protects the subtraction below, which would wrap for an empty list.
  if (symbols.size() < 2 || ranks.empty()) return symbols;
  std::string key;
  // The rank of each adjacent pair; a merge changes only its neighbours'.
  std::vector<std::int64_t> pairs(symbols.size() - 1);
  // pairs[i] holds the rank of symbols i and i + 1, so `pairs` stays one shorter than `symbols`;
  // each merge has to keep both in step.
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) pairs[i] = pairRank(ranks, symbols[i], symbols[i + 1], key);
  while (symbols.size() >= 2) {
    std::size_t best = pairs.size();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      // The strict comparison keeps the leftmost of equal ranks. best == pairs.size() means that
      // nothing has been found yet.
      if (pairs[i] != noRank && (best == pairs.size() || pairs[i] < pairs[best])) best = i;
    }
    if (best == pairs.size()) break;
    symbols[best] += symbols[best + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    // For a, b, c, d with best = 1 the symbols are now a, bc, d. Dropping the rank of (b, c)
    // leaves the old ranks of (a, b) and (c, d) at 0 and 1, which the next two lines replace with
    // those of (a, bc) and (bc, d). At either end one neighbour is missing.
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(best));
    if (best > 0) pairs[best - 1] = pairRank(ranks, symbols[best - 1], symbols[best], key);
    if (best < pairs.size()) pairs[best] = pairRank(ranks, symbols[best], symbols[best + 1], key);
  }
  return symbols;
}

namespace {
std::size_t characterCount(std::string_view text) {
  if (text.empty()) return 0;
  // The boundaries include both ends of the text, so n characters give n + 1 of them.
  return unicode::graphemeClusterBoundaries(text).size() - 1;
}
}  // namespace

void sortAddedTokensByLength(std::vector<AddedToken>& tokens) {
  std::vector<std::pair<std::size_t, AddedToken>> counted;
  counted.reserve(tokens.size());
  // Each length is counted once, not in every comparison. std::move is just a cast here, so the
  // content is still whole when characterCount reads it.
  for (auto& token : tokens) counted.emplace_back(characterCount(token.content), std::move(token));
  std::stable_sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = std::move(counted[i].second);
}

AddedTokenSplitter::AddedTokenSplitter(const std::vector<AddedToken>& tokens) {
  for (const auto& token : tokens) {
    const std::size_t characters = characterCount(token.content);
    if (characters > 0) candidates_.push_back({token.content, token.id, characters});
  }
}

std::vector<Segment> AddedTokenSplitter::split(std::string_view text, bool onlyAtBracket) const {
  std::vector<Segment> segments;
  if (text.empty()) return segments;
  if (candidates_.empty()) {
    segments.push_back(Segment::textRun(std::string(text)));
    return segments;
  }
  // `i` counts characters, while bounds[i] is the byte offset where character i starts.
  const auto bounds = unicode::graphemeClusterBoundaries(text);
  const std::size_t count = bounds.size() - 1;
  // Pieces of a text in NFC need no normalising to be compared.
  const bool textIsQuick = unicode::isQuickNfc(text);
  std::size_t pendingStart = 0;
  std::size_t i = 0;
  while (i < count) {
    // The character must be a single byte: a "[" carrying a combining mark is a longer cluster and
    // does not count.
    if (onlyAtBracket && !(bounds[i + 1] - bounds[i] == 1 && text[bounds[i]] == '[')) {
      ++i;
      continue;
    }
    const Candidate* match = nullptr;
    for (const auto& candidate : candidates_) {
      if (candidate.characters > count - i) continue;
      const auto piece = text.substr(bounds[i], bounds[i + candidate.characters] - bounds[i]);
      // Normalising is left for pieces that may not be in NFC: "e" followed by U+0301 still
      // matches a token "é", as both are one character.
      if (piece == candidate.content ||
          (!textIsQuick && !unicode::isQuickNfc(piece) && unicode::normalizeNfc(piece) == candidate.content)) {
        match = &candidate;
        break;
      }
    }
    if (match == nullptr) {
      ++i;
      continue;
    }
    if (bounds[i] > pendingStart)
      segments.push_back(Segment::textRun(std::string(text.substr(pendingStart, bounds[i] - pendingStart))));
    segments.push_back(Segment::added(match->id));
    // With the token "[b]" in "a[b]c", the match at 1 emits "a" and the id, then moves both marks
    // to 4, so "c" is left for the tail. Adjacent tokens get no empty text segment between them.
    i += match->characters;
    pendingStart = bounds[i];
  }
  if (pendingStart < text.size()) segments.push_back(Segment::textRun(std::string(text.substr(pendingStart))));
  return segments;
}

void encodeByteLevel(std::string_view text, const platform::regex::Regex& split, const MergeRanks& ranks,
                     const TokenIds& vocab, const ByteChars& byteChars, std::vector<std::int64_t>& ids) {
  if (text.empty()) return;
  for (const auto& match : split.allMatches(text)) {
    const auto range = match.range();
    // Each match is merged on its own, so no merge crosses a match border.
    const auto merged = applyMerges(byteSymbols(text.substr(range.start, range.size()), byteChars), ranks);
    // Byte symbols are all below U+0300, so they are in NFC as they stand.
    for (const auto& symbol : merged) {
      const auto found = vocab.find(std::string_view(symbol));
      if (found != vocab.end()) ids.push_back(found->second);
    }
  }
}

std::optional<std::int64_t> jsonInteger(const nlohmann::json& value) {
  // This test must come first, because is_number_integer is also true for unsigned values and the
  // range check would be skipped.
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

MergeRanks mergeRanksFromJson(const nlohmann::json& merges) {
  MergeRanks ranks;
  std::int64_t rank = 0;
  for (const auto& element : merges) {
    if (element.is_string()) {
      ranks.insert_or_assign(canonicalToken(element.get_ref<const std::string&>()), rank);
    } else if (element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string()) {
      ranks.insert_or_assign(
          canonicalToken(element[0].get_ref<const std::string&>() + " " + element[1].get_ref<const std::string&>()),
          rank);
    }
    // Skipped elements count too: ["a b", 5, ["b", "c"]] gives ranks 0 and 2.
    ++rank;
  }
  return ranks;
}

MergeRanks mergeRanksFromText(std::string_view text) {
  MergeRanks ranks;
  std::int64_t rank = 0;
  std::size_t start = 0;
  // The last line ends at text.size(), which puts `start` one past it and ends the loop. A final
  // line feed gives one more empty line, which is dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto line = text.substr(start, end - start);
    // The rank grows just for kept lines, so "#x", "a b", "b c" gives "a b" rank 0 and "b c" rank
    // 1.
    if (!line.empty() && line.front() != '#') ranks.insert_or_assign(canonicalToken(line), rank++);
    start = end + 1;
  }
  return ranks;
}

}  // namespace dezerezizi::bpe
