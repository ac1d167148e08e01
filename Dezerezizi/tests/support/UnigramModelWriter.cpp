/*
 * Builds model files in the protobuf wire format by appending to a byte string. WireWriter's
 * append calls share one buffer and return the writer, so they chain, and call order is byte
 * order. A nested message is first filled in a writer of its own, because its length has to stand
 * before its content. Whole models go through unigramModelBytes, which gets each piece from
 * unigramPieceBytes; broken ones are one good piece followed by a faulty tail.
 */
#include "Dezerezizi/tests/support/UnigramModelWriter.h"

#include <cmath>
#include <cstring>
#include <random>
#include <set>

namespace dezerezizi::testing {

WireWriter& WireWriter::varint(std::uint64_t value) {
  // Seven bits a byte, lowest first, with the high bit set while more follow: 300 gives AC 02. The
  // test comes last so that zero still writes one byte.
  do {
    auto byte = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    if (value != 0) byte |= 0x80;
    bytes_.push_back(static_cast<char>(byte));
  } while (value != 0);
  return *this;
}

WireWriter& WireWriter::key(std::uint64_t field, unsigned wireType) { return varint((field << 3) | wireType); }

WireWriter& WireWriter::varintField(std::uint64_t field, std::uint64_t value) { return key(field, 0).varint(value); }

WireWriter& WireWriter::fixed32Field(std::uint64_t field, std::uint32_t bits) {
  key(field, 5);
  // Shifting gives little-endian order whatever the host's own order is.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return *this;
}

WireWriter& WireWriter::floatField(std::uint64_t field, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return fixed32Field(field, bits);
}

WireWriter& WireWriter::fixed64Field(std::uint64_t field, std::uint64_t bits) {
  key(field, 1);
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return *this;
}

WireWriter& WireWriter::bytesField(std::uint64_t field, std::string_view bytes) {
  key(field, 2).varint(bytes.size());
  bytes_.append(bytes);
  return *this;
}

// Adds neither key nor length, which lets callers write lengths that don't match the content.
WireWriter& WireWriter::raw(std::string_view bytes) {
  bytes_.append(bytes);
  return *this;
}

namespace {

// Fields no reader level uses, one of each accepted wire type, and the
// level's own field numbers with wire types it does not read.
void unknownFieldsOf(WireWriter& out, std::uint64_t knownVarint, std::uint64_t knownBytes) {
  out.varintField(17, 0xFFFFFFFFFFFFFFFFull);
  out.fixed64Field(18, 0x0102030405060708ull);
  // The explicit length keeps the trailing zero byte, which a plain C string would lose.
  out.bytesField(19, std::string("\x08\x01\x12\x00", 4));
  out.fixed32Field(20, 0xDEADBEEF);
  out.fixed32Field(knownVarint, 7);
  out.varintField(knownBytes, 3);
}

}  // namespace

std::string unigramPieceBytes(const UnigramPieceContent& piece, bool unknownFields) {
  WireWriter out;
  if (unknownFields) unknownFieldsOf(out, 3, 1);
  // Presence decides, not the value: an empty text or a score of 0 is still written.
  if (piece.text) out.bytesField(1, *piece.text);
  if (piece.score) out.floatField(2, *piece.score);
  if (piece.type) out.varintField(3, *piece.type);
  // Known numbers with other wire types again, now after the real fields, where a reader that went
  // by number alone would overwrite the real values.
  if (unknownFields) out.varintField(2, 9).bytesField(3, "x");
  return out.bytes();
}

std::string unigramModelBytes(const UnigramModelContent& content) {
  WireWriter out;
  if (content.unknownFields) unknownFieldsOf(out, 2, 1);
  for (const auto& piece : content.pieces) out.bytesField(1, unigramPieceBytes(piece, content.unknownFields));
  if (content.byteFallback) {
    WireWriter trainer;
    if (content.unknownFields) {
      unknownFieldsOf(trainer, 35, 35);
      // Neighbours of field 35, and a number whose low 32 bits are 35, which a reader cutting
      // field numbers to 32 bits would mistake for it.
      trainer.varintField(34, 1).varintField(36, 1).varintField(35ull + (1ull << 32), 1);
    }
    // Has to follow the unknown fields: they already hold a varint 3 under field 35, and in
    // protobuf the last value wins.
    trainer.varintField(35, *content.byteFallback);
    if (content.unknownFields) trainer.fixed32Field(35, 0);
    out.bytesField(2, trainer.bytes());
  }
  if (content.normalizerSettings) {
    WireWriter normalizer;
    normalizer.bytesField(1, "nmt_nfkc").varintField(35, 1).varintField(3, 1);
    out.bytesField(3, normalizer.bytes());
  }
  if (content.unknownFields) out.fixed64Field(99, 1);
  return out.bytes();
}

std::string brokenUnigramModelBytes(BrokenUnigramModel form) {
  const std::string good = unigramPieceBytes({"a", -1.0f, unigram_wire::normal});
  WireWriter out;
  out.bytesField(1, good);
  switch (form) {
    case BrokenUnigramModel::lengthPastEnd:
      // The good piece is 10 bytes (3 of text, 5 of score, 2 of type), so this length says 11 with
      // 10 left.
      out.key(1, 2).varint(good.size() + 1).raw(good);
      break;
    case BrokenUnigramModel::nestedLengthPastEnd: {
      WireWriter piece;
      // Only the inner length is wrong, 9 for 3 bytes; the piece's own length fits the file.
      piece.key(1, 2).varint(9).raw("abc");
      out.bytesField(1, piece.bytes());
      break;
    }
    case BrokenUnigramModel::fixed32CutOff: {
      WireWriter piece;
      piece.bytesField(1, "b").key(2, 5).raw("\x00\x00\x80");
      out.bytesField(1, piece.bytes());
      break;
    }
    case BrokenUnigramModel::fixed64CutOff:
      out.key(40, 1).raw(std::string("\x01\x02\x03\x04\x05", 5));
      break;
    case BrokenUnigramModel::varintCutOff:
      out.key(41, 0).raw("\xFF\xFF");
      break;
    case BrokenUnigramModel::keyCutOff: {
      WireWriter piece;
      // 0x98 has its high bit set, so the key needs another byte; 98 02 would be field 35 as a
      // varint.
      piece.bytesField(1, "c").raw("\x98");
      out.bytesField(1, piece.bytes());
      break;
    }
    case BrokenUnigramModel::wireType3:
      out.key(1, 3);
      break;
    case BrokenUnigramModel::wireType4: {
      WireWriter trainer;
      trainer.varintField(35, 1).key(7, 4);
      out.bytesField(2, trainer.bytes());
      break;
    }
    case BrokenUnigramModel::wireType6:
      out.key(5, 6).varint(1);
      break;
    case BrokenUnigramModel::elevenByteVarint: {
      WireWriter piece;
      // Ten bytes that each announce another, then the last; a 64-bit value never needs more than
      // ten.
      piece.bytesField(1, "d").key(3, 0).raw(std::string(10, '\x81')).raw("\x01");
      out.bytesField(1, piece.bytes());
      break;
    }
    case BrokenUnigramModel::invalidUtf8Text:
      out.bytesField(1, unigramPieceBytes({std::string("\xE2\x96", 2), -1.0f, unigram_wire::normal}));
      break;
    case BrokenUnigramModel::surrogateText:
      out.bytesField(1, unigramPieceBytes({std::string("\xED\xA0\x80", 3), -1.0f, unigram_wire::normal}));
      break;
  }
  return out.bytes();
}

// The result has exactly count pieces from 312 up: 3 special, 256 byte and 53 single-letter or
// marker pieces.
std::string generatedUnigramModelBytes(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  UnigramModelContent content;
  content.byteFallback = 1;
  content.pieces.push_back({"<unk>", 0.0f, unigram_wire::unknown});
  content.pieces.push_back({"<s>", 0.0f, unigram_wire::control});
  content.pieces.push_back({"</s>", 0.0f, unigram_wire::control});
  static constexpr char hex[] = "0123456789ABCDEF";
  for (int b = 0; b < 256 && content.pieces.size() < count; ++b) {
    // Two upper-case hex digits: 171 gives "<0xAB>".
    content.pieces.push_back({std::string("<0x") + hex[b >> 4] + hex[b & 15] + ">", 0.0f, unigram_wire::byte});
  }
  // Letters by English frequency, so that common short pieces come first.
  static constexpr std::string_view letters = "etaoinshrdlcumwfgypbvkjxqz";
  std::set<std::string> seen;
  std::geometric_distribution<int> letterRank(0.18);
  std::geometric_distribution<int> extraLength(0.35);
  std::size_t rank = 0;
  const auto add = [&](std::string text) {
    // A repeated text returns before the rank moves, so ranks have no gaps: scores start at -1,
    // then about -1.69.
    if (!seen.insert(text).second) return;
    ++rank;
    content.pieces.push_back({std::move(text), -std::log(static_cast<float>(rank)) - 1.0f, unigram_wire::normal});
  };
  add("\u2581");
  for (char c : letters) add(std::string(1, c));
  for (char c : letters) add("\u2581" + std::string(1, c));
  while (content.pieces.size() < count) {
    std::string text = random() % 5 < 3 ? "\u2581" : "";
    // Between 2 and 14 letters.
    const int length = 2 + std::min(extraLength(random), 12);
    // The distribution has no upper bound, so ranks past the 26 letters all fall on the last one.
    for (int i = 0; i < length; ++i) text += letters[static_cast<std::size_t>(std::min(letterRank(random), 25))];
    add(std::move(text));
  }
  return unigramModelBytes(content);
}

}  // namespace dezerezizi::testing
