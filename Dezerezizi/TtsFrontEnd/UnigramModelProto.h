// A reader of unigram subword model files ("tokenizer.model", protobuf wire
// format) written by hand, without a protobuf library. It keeps only what
// the tokenizer needs: the pieces with their scores and types, and the
// byte-fallback switch of the trainer settings; everything else is skipped
// unread. Pure functions over the file's bytes, read in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi {

struct UnigramModelProto {
  // Wire values 1 to 6, in this order; any other value reads as normal.
  enum class PieceType { normal, unknown, control, userDefined, unused, byte };

  struct Piece {
    std::string piece;  // UTF-8
    float score = 0;
    PieceType type = PieceType::normal;
    bool operator==(const Piece&) const = default;
  };

  class ParseError : public std::exception {
   public:
    enum class Kind {
      invalidData,    // a wire type the reader does not accept, or a varint of more than ten bytes
      unexpectedEnd,  // a field or length runs past its message, or the data ends inside a varint
      invalidUtf8,    // a piece text that is not UTF-8
    };
    explicit ParseError(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

   private:
    Kind kind_;
  };

  struct Model {
    std::vector<Piece> pieces;  // a piece's id is its position
    bool byteFallback = false;
    bool operator==(const Model&) const = default;
  };

  // The whole file; the empty file is a model without pieces. Throws
  // ParseError; nothing partial is returned.
  static Model parseModel(std::string_view bytes);

  // Each step reads within [.., end) of the same bytes.
  // A varint at `position`, which moves past it.
  static std::uint64_t readVarint(std::string_view bytes, std::size_t& position, std::size_t end);
  // One piece message over [start, end).
  static Piece parsePiece(std::string_view bytes, std::size_t start, std::size_t end);
  // The trainer settings message over [start, end): its field 35.
  static bool readByteFallback(std::string_view bytes, std::size_t start, std::size_t end);
};

}  // namespace dezerezizi
