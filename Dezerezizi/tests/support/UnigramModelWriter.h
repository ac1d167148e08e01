// Unigram subword model files ("tokenizer.model") written byte by byte in
// the protobuf wire format, for tests, fuzz seeds and benchmarks: pieces
// with or without each field, any wire value as a piece type, trainer
// settings with the byte-fallback field, normaliser settings, unknown fields
// of every accepted wire type at every level, and each broken form.
//
//   UnigramModelContent content;
//   content.pieces = {{"<unk>", 0.0f, 2}, {"\u2581hello", -1.5f}};
//   content.byteFallback = true;
//   std::string bytes = unigramModelBytes(content);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi::testing {

// The wire format's pieces: keys, varints, fixed-width and length-delimited
// fields, appended in order.
class WireWriter {
 public:
  WireWriter& varint(std::uint64_t value);
  WireWriter& key(std::uint64_t field, unsigned wireType);
  WireWriter& varintField(std::uint64_t field, std::uint64_t value);
  WireWriter& fixed32Field(std::uint64_t field, std::uint32_t bits);
  WireWriter& floatField(std::uint64_t field, float value);
  WireWriter& fixed64Field(std::uint64_t field, std::uint64_t bits);
  WireWriter& bytesField(std::uint64_t field, std::string_view bytes);
  WireWriter& raw(std::string_view bytes);

  const std::string& bytes() const noexcept { return bytes_; }

 private:
  std::string bytes_;
};

// The piece type's wire values.
namespace unigram_wire {
inline constexpr std::uint64_t normal = 1, unknown = 2, control = 3, userDefined = 4, unused = 5, byte = 6;
}

struct UnigramPieceContent {
  // Each field is written when present: text (field 1), score (field 2,
  // fixed32), type (field 3, any wire value).
  std::optional<std::string> text;
  std::optional<float> score;
  std::optional<std::uint64_t> type;
};

struct UnigramModelContent {
  std::vector<UnigramPieceContent> pieces;
  // A trainer settings message (field 2) holding field 35 with this value.
  std::optional<std::uint64_t> byteFallback;
  // A normaliser settings message (field 3) that says byte fallback, to
  // show it is never read.
  bool normalizerSettings = false;
  // Unknown fields of wire types 0, 1, 2 and 5, and known field numbers
  // with other wire types, in the model, every piece and the trainer
  // settings.
  bool unknownFields = false;
};

// One piece message's bytes.
std::string unigramPieceBytes(const UnigramPieceContent& piece, bool unknownFields = false);
// The whole file.
std::string unigramModelBytes(const UnigramModelContent& content);

enum class BrokenUnigramModel {
  lengthPastEnd,         // a piece's length runs past the file
  nestedLengthPastEnd,   // a piece's text length runs past its piece
  fixed32CutOff,         // a score cut off by the end of its piece
  fixed64CutOff,         // an unknown fixed64 field cut off by the end of the file
  varintCutOff,          // the file ends inside a varint
  keyCutOff,             // a piece ends inside a key
  wireType3,             // a group start
  wireType4,             // a group end, inside the trainer settings
  wireType6,
  elevenByteVarint,      // a type of eleven bytes
  invalidUtf8Text,       // a piece text with a cut-off sequence
  surrogateText,         // a piece text holding an encoded surrogate
};

std::string brokenUnigramModelBytes(BrokenUnigramModel form);

// A seeded model of `count` pieces in the shape of a trained one: an unknown
// piece, the 256 byte pieces (byte fallback on), then normal pieces over
// lower-case letters, most of them starting with "▁", scored by falling
// frequency. The same seed gives the same bytes.
std::string generatedUnigramModelBytes(std::size_t count, std::uint64_t seed);

}  // namespace dezerezizi::testing
