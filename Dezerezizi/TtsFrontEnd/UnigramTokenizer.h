// Text to the token ids of a unigram subword vocabulary: word boundaries are
// marked with "▁" (U+2581), then the segmentation with the highest total
// piece score is found by dynamic programming, with a penalised unknown step
// and optional byte fallback for what no piece covers. Built once from the
// model file's bytes and immutable after, so any number of threads may
// encode at once.
//
//   UnigramTokenizer tokenizer(platform::files::readWholeFile(folder / "tokenizer.model"));
//   std::vector<std::int64_t> ids = tokenizer.encode("Hello world");
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/UnigramModelProto.h"

namespace dezerezizi {

class UnigramTokenizer {
 public:
  // Throws UnigramModelProto::ParseError.
  explicit UnigramTokenizer(std::string_view modelData);

  // The ids of the text in order: every space becomes "▁" and one "▁" goes
  // in front, nothing else changes. Never fails; ill-formed UTF-8 counts as
  // U+FFFD.
  std::vector<std::int64_t> encode(std::string_view text) const;
  // The segmentation of text that is already marked.
  std::vector<std::int64_t> viterbiEncode(std::string_view text) const;

  // "<0xHH>" with two hexadecimal digits of either case: the byte; any other
  // text: none.
  static std::optional<std::uint8_t> bytePieceValue(std::string_view text);
  // The byte pieces of a scalar's UTF-8 bytes in order; none without byte
  // pieces or when one of its bytes has none.
  std::optional<std::vector<std::int64_t>> byteFallbackIds(char32_t scalar) const;

  // One score per piece id: the model's, or for a user-defined piece
  // 0.1 x (its UTF-8 length - 1).
  const std::vector<float>& scores() const noexcept { return scores_; }
  // The id of a normal or user-defined piece; texts compare under canonical
  // equivalence.
  std::optional<std::int64_t> pieceId(std::string_view text) const;
  // The number of normal and user-defined pieces.
  std::size_t pieceCount() const noexcept { return pieceCount_; }
  // The most Unicode scalars of any normal or user-defined piece.
  std::int64_t maxPieceLength() const noexcept { return maxPieceLength_; }
  // The byte piece of a byte value; only with byte fallback on.
  std::optional<std::int64_t> byteId(std::uint8_t byte) const;
  // The first unknown piece.
  std::optional<std::int64_t> unknownId() const noexcept { return unknownId_; }
  // The lowest normal score (NaN ignored) - 10, or -10 without one.
  float unknownScore() const noexcept { return unknownScore_; }

 private:
  // Piece texts in NFC to their ids, and every shorter start of one (cut
  // between scalars) to -1, so that a search from one position stops as
  // soon as no piece can begin with what it has read. Open addressing over
  // one buffer of key bytes, in which a start shares its piece's bytes.
  class PieceTable {
   public:
    // Room for about this many entries before the table grows.
    void reserve(std::size_t entries);
    // The id under the key; none when absent.
    const std::int64_t* find(std::string_view key) const noexcept;
    // Appends key bytes to the buffer; where they begin.
    std::size_t store(std::string_view bytes);
    // The entry of the stored bytes [offset, offset + length), made with
    // `id` when absent; whether it was made.
    std::pair<std::int64_t*, bool> emplace(std::size_t offset, std::size_t length, std::int64_t id);

   private:
    struct Entry {
      std::size_t offset = 0;
      std::size_t length = 0;
      std::int64_t id = 0;
    };
    void rehash(std::size_t slots);

    // Probing reads only the tags (part of each key's hash, 0 for a free
    // slot), so a search stays in a small array; entries are read on a
    // matching tag.
    std::vector<std::uint32_t> tags_;
    std::vector<Entry> entries_;
    std::size_t used_ = 0;
    std::string bytes_;
  };

  std::vector<float> scores_;
  PieceTable pieces_;
  std::optional<std::int64_t> emptyPieceId_;
  std::size_t pieceCount_ = 0;
  std::int64_t maxPieceLength_ = 0;
  std::array<std::int64_t, 256> byteToId_{};
  bool hasBytePieces_ = false;
  std::optional<std::int64_t> unknownId_;
  float unknownScore_ = -10.0f;
};

}  // namespace dezerezizi
