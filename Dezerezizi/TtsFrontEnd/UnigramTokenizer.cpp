#include "Dezerezizi/TtsFrontEnd/UnigramTokenizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

constexpr std::string_view wordMark = "\u2581";

std::int64_t scalarCount(std::string_view text) {
  std::int64_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scalars of a well-formed text: where each begins (and the end), the
// first position from each on whose NFC quick check is not "yes", and the
// first from each on where a mark's combining class falls below the one
// before it. A stretch [i, e) is in NFC as it stands when e is at most both
// the first of the former from i and the first of the latter after i.
struct ScalarLayout {
  std::vector<std::size_t> offsets;
  std::vector<char32_t> scalars;
  std::vector<std::size_t> firstIrregular;
  std::vector<std::size_t> firstMisordered;
  // Bit 0: not "yes" under the NFC quick check; bit 1: misordered.
  std::vector<std::uint8_t> flags;

  // Fills the vectors anew, keeping what they hold room for.
  void layOut(std::string_view text) {
    offsets.clear();
    scalars.clear();
    flags.clear();
    offsets.reserve(text.size() + 1);
    scalars.reserve(text.size());
    flags.reserve(text.size());
    std::uint8_t lastClass = 0;
    // Marked text repeats one scalar, the word mark, throughout: ICU is
    // asked about a scalar only when it differs from the last one asked,
    // and about the word mark once per process.
    static const std::pair<bool, std::uint8_t> wordMarkProperties{
        platform::unicode::nfcQuickCheck(U'\u2581') != platform::unicode::QuickCheck::yes,
        platform::unicode::canonicalCombiningClass(U'\u2581')};
    char32_t knownScalar = U'\u2581';
    bool knownIrregular = wordMarkProperties.first;
    std::uint8_t knownClass = wordMarkProperties.second;
    std::size_t at = 0;
    while (at < text.size()) {
      offsets.push_back(at);
      const auto lead = static_cast<unsigned char>(text[at]);
      if (lead < 0x80) {
        scalars.push_back(lead);
        flags.push_back(0);
        lastClass = 0;
        ++at;
        continue;
      }
      const char32_t scalar = platform::unicode::decodeNext(text, at);
      scalars.push_back(scalar);
      if (scalar != knownScalar) {
        knownScalar = scalar;
        knownIrregular = platform::unicode::nfcQuickCheck(scalar) != platform::unicode::QuickCheck::yes;
        knownClass = platform::unicode::canonicalCombiningClass(scalar);
      }
      const bool misordered = knownClass != 0 && lastClass > knownClass;
      flags.push_back(static_cast<std::uint8_t>((knownIrregular ? 1 : 0) | (misordered ? 2 : 0)));
      lastClass = knownClass;
    }
    offsets.push_back(text.size());
    const std::size_t n = scalars.size();
    firstIrregular.assign(n + 2, n);
    firstMisordered.assign(n + 2, n);
    for (std::size_t i = n; i-- > 0;) {
      firstIrregular[i] = (flags[i] & 1) != 0 ? i : firstIrregular[i + 1];
      firstMisordered[i] = (flags[i] & 2) != 0 ? i : firstMisordered[i + 1];
    }
  }
};

struct ViterbiStep {
  std::int64_t id = 0;  // -1: an unknown step
  std::size_t start = 0;
};

struct ViterbiScratch {
  ScalarLayout layout;
  std::vector<float> best;
  std::vector<ViterbiStep> back;
};

// A quick hash of short byte strings, eight bytes at a time.
std::uint64_t pieceHash(std::string_view text) noexcept {
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  // The bytes where a little-endian memcpy puts them, without a call.
  std::uint64_t tail = 0;
  for (std::size_t i = at; i < text.size(); ++i)
    tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * (i - at));
  hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return hash ^ (hash >> 29);
}

// The part of a hash a slot keeps; never 0, which marks a free slot.
std::uint32_t pieceTag(std::uint64_t hash) noexcept { return static_cast<std::uint32_t>(hash >> 32) | 1u; }

}  // namespace

void UnigramTokenizer::PieceTable::reserve(std::size_t entries) {
  std::size_t slots = 64;
  while (slots < 2 * entries) slots *= 2;
  if (slots > tags_.size()) rehash(slots);
}

const std::int64_t* UnigramTokenizer::PieceTable::find(std::string_view key) const noexcept {
  if (tags_.empty()) return nullptr;
  const std::uint64_t hash = pieceHash(key);
  const std::uint32_t tag = pieceTag(hash);
  const std::size_t mask = tags_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    if (tags_[at] == 0) return nullptr;
    if (tags_[at] != tag) continue;
    const Entry& entry = entries_[at];
    if (entry.length == key.size() && std::memcmp(bytes_.data() + entry.offset, key.data(), key.size()) == 0) {
      return &entry.id;
    }
  }
}

std::size_t UnigramTokenizer::PieceTable::store(std::string_view bytes) {
  const std::size_t offset = bytes_.size();
  bytes_.append(bytes);
  return offset;
}

std::pair<std::int64_t*, bool> UnigramTokenizer::PieceTable::emplace(std::size_t offset, std::size_t length,
                                                                     std::int64_t id) {
  // At most half full, so that a miss ends after a few slots.
  if (2 * (used_ + 1) > tags_.size()) rehash(std::max<std::size_t>(64, tags_.size() * 2));
  const std::string_view key(bytes_.data() + offset, length);
  const std::uint64_t hash = pieceHash(key);
  const std::uint32_t tag = pieceTag(hash);
  const std::size_t mask = tags_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    if (tags_[at] == 0) {
      tags_[at] = tag;
      entries_[at] = {offset, length, id};
      ++used_;
      return {&entries_[at].id, true};
    }
    Entry& entry = entries_[at];
    if (tags_[at] == tag && entry.length == length && std::memcmp(bytes_.data() + entry.offset, key.data(), length) == 0) {
      return {&entry.id, false};
    }
  }
}

void UnigramTokenizer::PieceTable::rehash(std::size_t slots) {
  std::vector<std::uint32_t> oldTags = std::move(tags_);
  std::vector<Entry> oldEntries = std::move(entries_);
  tags_.assign(slots, 0);
  entries_.assign(slots, Entry{});
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < oldTags.size(); ++i) {
    if (oldTags[i] == 0) continue;
    const Entry& entry = oldEntries[i];
    std::size_t at = pieceHash(std::string_view(bytes_.data() + entry.offset, entry.length)) & mask;
    while (tags_[at] != 0) at = (at + 1) & mask;
    tags_[at] = oldTags[i];
    entries_[at] = entry;
  }
}

UnigramTokenizer::UnigramTokenizer(std::string_view modelData) {
  using Type = UnigramModelProto::PieceType;
  byteToId_.fill(-1);
  const UnigramModelProto::Model model = UnigramModelProto::parseModel(modelData);
  scores_.reserve(model.pieces.size());
  float lowestNormal = std::numeric_limits<float>::infinity();
  bool anyNormal = false;
  // Most pieces share their starts with others: a few entries each.
  pieces_.reserve(model.pieces.size() * 4);
  const auto enter = [&](const std::string& text, std::int64_t id) {
    const std::string key = nfcKey(text);
    if (key.empty()) {
      // Never a candidate (a candidate holds a scalar), but a piece.
      if (!emptyPieceId_) ++pieceCount_;
      emptyPieceId_ = id;
      return;
    }
    const std::size_t offset = pieces_.store(key);
    auto [entry, made] = pieces_.emplace(offset, key.size(), id);
    if (!made) {
      if (*entry < 0) ++pieceCount_;
      *entry = id;
    } else {
      ++pieceCount_;
      // Every start of the key that ends between scalars leads on to it,
      // longest first: once one is present, so are all shorter ones.
      for (std::size_t cut = key.size() - 1; cut > 0; --cut) {
        if ((static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) continue;
        if (!pieces_.emplace(offset, cut, -1).second) break;
      }
    }
    maxPieceLength_ = std::max(maxPieceLength_, scalarCount(text));
  };
  for (std::size_t index = 0; index < model.pieces.size(); ++index) {
    const auto& piece = model.pieces[index];
    const auto id = static_cast<std::int64_t>(index);
    switch (piece.type) {
      case Type::normal:
        enter(piece.piece, id);
        scores_.push_back(piece.score);
        if (!std::isnan(piece.score)) {
          anyNormal = true;
          lowestNormal = std::min(lowestNormal, piece.score);
        }
        break;
      case Type::userDefined:
        enter(piece.piece, id);
        scores_.push_back(0.1f * static_cast<float>(static_cast<std::int64_t>(piece.piece.size()) - 1));
        break;
      case Type::unknown:
        if (!unknownId_) unknownId_ = id;
        scores_.push_back(piece.score);
        break;
      case Type::byte:
        if (model.byteFallback) {
          if (const auto value = bytePieceValue(piece.piece)) {
            byteToId_[*value] = id;
            hasBytePieces_ = true;
          }
        }
        scores_.push_back(piece.score);
        break;
      case Type::control:
      case Type::unused:
        scores_.push_back(piece.score);
        break;
    }
  }
  unknownScore_ = anyNormal ? lowestNormal - 10.0f : -10.0f;
}

std::optional<std::uint8_t> UnigramTokenizer::bytePieceValue(std::string_view text) {
  // Six characters of which the middle two are hexadecimal digits: six
  // ASCII bytes, since any other character would be more than one byte.
  if (text.size() != 6 || text.substr(0, 3) != "<0x" || text[5] != '>') return std::nullopt;
  const int high = hexDigitValue(text[3]);
  const int low = hexDigitValue(text[4]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

std::optional<std::vector<std::int64_t>> UnigramTokenizer::byteFallbackIds(char32_t scalar) const {
  if (!hasBytePieces_) return std::nullopt;
  std::string bytes;
  platform::unicode::appendUtf8(bytes, scalar);
  std::vector<std::int64_t> ids;
  ids.reserve(bytes.size());
  for (const char byte : bytes) {
    const std::int64_t id = byteToId_[static_cast<unsigned char>(byte)];
    if (id < 0) return std::nullopt;
    ids.push_back(id);
  }
  return ids;
}

std::optional<std::int64_t> UnigramTokenizer::pieceId(std::string_view text) const {
  const std::string normal = isQuickNfc(text) ? std::string(text) : platform::unicode::normalizeNfc(text);
  if (normal.empty()) return emptyPieceId_;
  const std::int64_t* found = pieces_.find(normal);
  if (!found || *found < 0) return std::nullopt;
  return *found;
}

std::optional<std::int64_t> UnigramTokenizer::byteId(std::uint8_t byte) const {
  if (byteToId_[byte] < 0) return std::nullopt;
  return byteToId_[byte];
}

std::vector<std::int64_t> UnigramTokenizer::encode(std::string_view text) const {
  if (text.empty()) return {};
  std::string marked(wordMark);
  marked.reserve(text.size() * 2 + wordMark.size());
  for (const char c : text) {
    if (c == ' ') {
      marked += wordMark;
    } else {
      marked += c;
    }
  }
  return viterbiEncode(marked);
}

std::vector<std::int64_t> UnigramTokenizer::viterbiEncode(std::string_view input) const {
  std::string repaired;
  if (!platform::unicode::isValidUtf8(input)) {
    repaired = platform::unicode::decodeUtf8Lossy(input);
    input = repaired;
  }
  // Kept per thread, so that the many short texts a chunk planner counts
  // take no fresh memory; let go after a long text.
  thread_local ViterbiScratch scratch;
  struct Release {
    ViterbiScratch& kept;
    ~Release() {
      if (kept.layout.offsets.capacity() > 8192) kept = ViterbiScratch();
    }
  } release{scratch};
  auto& layout = scratch.layout;
  layout.layOut(input);
  const std::size_t n = layout.scalars.size();
  if (n == 0) return {};

  auto& best = scratch.best;
  auto& back = scratch.back;
  best.assign(n + 1, -std::numeric_limits<float>::infinity());
  back.assign(n + 1, ViterbiStep{});
  best[0] = 0;
  const auto longest = static_cast<std::size_t>(maxPieceLength_);
  std::string normalised;

  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t last = std::min(n, i + longest);
    // Ends up to here take the text as it stands; later ones in NFC.
    const std::size_t plainEnd = std::min({last, layout.firstIrregular[i], layout.firstMisordered[i + 1]});
    bool singleScalarPiece = false;
    const auto consider = [&](std::size_t end, std::int64_t id) {
      if (end == i + 1) singleScalarPiece = true;
      const float candidate = best[i] + scores_[static_cast<std::size_t>(id)];
      if (best[end] < candidate) {
        best[end] = candidate;
        back[end] = {id, i};
      }
    };
    for (std::size_t end = i + 1; end <= plainEnd; ++end) {
      const std::int64_t* found =
          pieces_.find(input.substr(layout.offsets[i], layout.offsets[end] - layout.offsets[i]));
      if (!found) break;  // no piece starts with this stretch
      if (*found >= 0) consider(end, *found);
    }
    for (std::size_t end = std::max(plainEnd, i) + 1; end <= last; ++end) {
      normalised = platform::unicode::normalizeNfc(
          input.substr(layout.offsets[i], layout.offsets[end] - layout.offsets[i]));
      const std::int64_t* found = pieces_.find(normalised);
      if (found && *found >= 0) consider(end, *found);
    }
    if (!singleScalarPiece) {
      const float candidate = best[i] + unknownScore_;
      if (best[i + 1] < candidate) {
        best[i + 1] = candidate;
        back[i + 1] = {-1, i};
      }
    }
  }

  std::vector<std::int64_t> reversed;
  bool followedByBareUnknown = false;
  for (std::size_t position = n; position > 0;) {
    const ViterbiStep step = back[position];
    if (step.id >= 0) {
      reversed.push_back(step.id);
      followedByBareUnknown = false;
    } else if (const auto bytes = byteFallbackIds(layout.scalars[step.start])) {
      reversed.insert(reversed.end(), bytes->rbegin(), bytes->rend());
      followedByBareUnknown = false;
    } else {
      // A run of uncovered scalars without byte pieces is one unknown id.
      if (unknownId_ && !followedByBareUnknown) reversed.push_back(*unknownId_);
      followedByBareUnknown = true;
    }
    position = step.start;
  }
  std::reverse(reversed.begin(), reversed.end());
  return reversed;
}

}  // namespace dezerezizi
