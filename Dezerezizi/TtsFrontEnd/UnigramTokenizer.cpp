#include "Dezerezizi/TtsFrontEnd/UnigramTokenizer.h"

#include <algorithm>
#include <cmath>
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

  explicit ScalarLayout(std::string_view text) {
    offsets.reserve(text.size() + 1);
    scalars.reserve(text.size());
    std::vector<bool> irregular;
    std::vector<bool> misordered;
    irregular.reserve(text.size());
    misordered.reserve(text.size());
    std::uint8_t lastClass = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      offsets.push_back(at);
      const auto lead = static_cast<unsigned char>(text[at]);
      if (lead < 0x80) {
        scalars.push_back(lead);
        irregular.push_back(false);
        misordered.push_back(false);
        lastClass = 0;
        ++at;
        continue;
      }
      const char32_t scalar = platform::unicode::decodeNext(text, at);
      scalars.push_back(scalar);
      irregular.push_back(platform::unicode::nfcQuickCheck(scalar) != platform::unicode::QuickCheck::yes);
      const std::uint8_t combiningClass = platform::unicode::canonicalCombiningClass(scalar);
      misordered.push_back(combiningClass != 0 && lastClass > combiningClass);
      lastClass = combiningClass;
    }
    offsets.push_back(text.size());
    const std::size_t n = scalars.size();
    firstIrregular.assign(n + 2, n);
    firstMisordered.assign(n + 2, n);
    for (std::size_t i = n; i-- > 0;) {
      firstIrregular[i] = irregular[i] ? i : firstIrregular[i + 1];
      firstMisordered[i] = misordered[i] ? i : firstMisordered[i + 1];
    }
  }
};

}  // namespace

UnigramTokenizer::UnigramTokenizer(std::string_view modelData) {
  using Type = UnigramModelProto::PieceType;
  byteToId_.fill(-1);
  const UnigramModelProto::Model model = UnigramModelProto::parseModel(modelData);
  scores_.reserve(model.pieces.size());
  float lowestNormal = std::numeric_limits<float>::infinity();
  bool anyNormal = false;
  const auto enter = [&](const std::string& text, std::int64_t id) {
    std::string key = nfcKey(text);
    // Every start of the key that ends between scalars leads on to it.
    for (std::size_t cut = 1; cut < key.size(); ++cut) {
      if ((static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) continue;
      pieces_.try_emplace(key.substr(0, cut), -1);
    }
    auto [at, inserted] = pieces_.try_emplace(std::move(key), id);
    if (!inserted) {
      if (at->second < 0) ++pieceCount_;
      at->second = id;
    } else {
      ++pieceCount_;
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
  const auto found = isQuickNfc(text) ? pieces_.find(text) : pieces_.find(platform::unicode::normalizeNfc(text));
  if (found == pieces_.end() || found->second < 0) return std::nullopt;
  return found->second;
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
  const ScalarLayout layout(input);
  const std::size_t n = layout.scalars.size();
  if (n == 0) return {};

  struct Step {
    std::int64_t id = 0;  // -1: an unknown step
    std::size_t start = 0;
  };
  std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
  std::vector<Step> back(n + 1);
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
      const auto found = pieces_.find(input.substr(layout.offsets[i], layout.offsets[end] - layout.offsets[i]));
      if (found == pieces_.end()) break;  // no piece starts with this stretch
      if (found->second >= 0) consider(end, found->second);
    }
    for (std::size_t end = std::max(plainEnd, i) + 1; end <= last; ++end) {
      normalised = platform::unicode::normalizeNfc(
          input.substr(layout.offsets[i], layout.offsets[end] - layout.offsets[i]));
      const auto found = pieces_.find(normalised);
      if (found != pieces_.end() && found->second >= 0) consider(end, found->second);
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
    const Step step = back[position];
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
