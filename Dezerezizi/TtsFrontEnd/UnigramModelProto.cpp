/*
 * Decodes a unigram model from protobuf wire bytes by walking nested messages in place. The model
 * parser loops over top-level fields and hands the byte range of each piece or settings message to
 * its own parser, which loops the same way. All three loops share one field reader, which moves a
 * common position forward and throws when a field does not fit its message. Fields with another
 * number or wire type are stepped over, so they do not disturb the result.
 */
#include "Dezerezizi/TtsFrontEnd/UnigramModelProto.h"

#include <cstring>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

using ProtoError = UnigramModelProto::ParseError;

// One field of a message: its number, wire type and where its value lies.
struct WireField {
  std::uint64_t number = 0;
  unsigned wireType = 0;
  std::uint64_t varint = 0;  // wire type 0
  // Offsets into the whole buffer, not the enclosing message, so a nested message can be parsed
  // over [begin, end) without copying.
  std::size_t begin = 0;     // wire types 1, 2 and 5: the value's bytes
  std::size_t end = 0;
};

// Reads the field at `position` and moves past it.
WireField readWireField(std::string_view bytes, std::size_t& position, std::size_t end) {
  WireField field;
  // The low three bits are the wire type, the rest the field number: key 0x15 is 21, so number 2
  // with wire type 5, a piece's score.
  const std::uint64_t key = UnigramModelProto::readVarint(bytes, position, end);
  field.number = key >> 3;
  field.wireType = static_cast<unsigned>(key & 7);
  switch (field.wireType) {
    case 0:
      field.varint = UnigramModelProto::readVarint(bytes, position, end);
      break;
    case 1:
    case 5: {
      const std::size_t width = field.wireType == 1 ? 8 : 4;
      // readVarint never leaves position beyond end, so the subtraction cannot wrap.
      if (width > end - position) throw ProtoError(ProtoError::Kind::unexpectedEnd);
      field.begin = position;
      position += width;
      field.end = position;
      break;
    }
    case 2: {
      const std::uint64_t length = UnigramModelProto::readVarint(bytes, position, end);
      // Compared as 64 bits before the cast below, so a huge length is refused rather than
      // truncated or added to position.
      if (length > end - position) throw ProtoError(ProtoError::Kind::unexpectedEnd);
      field.begin = position;
      position += static_cast<std::size_t>(length);
      field.end = position;
      break;
    }
    default:
      // The extent of such a field is not known here, so it cannot be stepped over and the whole
      // parse fails.
      throw ProtoError(ProtoError::Kind::invalidData);
  }
  return field;
}

UnigramModelProto::PieceType pieceTypeOf(std::uint64_t wire) {
  using Type = UnigramModelProto::PieceType;
  switch (wire) {
    case 1: return Type::normal;
    case 2: return Type::unknown;
    case 3: return Type::control;
    case 4: return Type::userDefined;
    case 5: return Type::unused;
    case 6: return Type::byte;
    default: return Type::normal;
  }
}

}  // namespace

const char* UnigramModelProto::ParseError::what() const noexcept {
  switch (kind_) {
    case Kind::invalidData: return "The unigram model file holds data of an unknown form.";
    case Kind::unexpectedEnd: return "The unigram model file ends inside a field.";
    case Kind::invalidUtf8: return "A piece of the unigram model file is not UTF-8 text.";
  }
  return "The unigram model file cannot be read.";
}

// Seven bits per byte, lowest group first, with the high bit set while more follow: AC 02 gives
// 0x2C + (2 << 7) = 44 + 256 = 300. The limit is the enclosing message's end, so a varint cannot
// run into the next message.
std::uint64_t UnigramModelProto::readVarint(std::string_view bytes, std::size_t& position, std::size_t end) {
  if (position >= end) throw ParseError(ParseError::Kind::unexpectedEnd);
  std::uint64_t value = 0;
  for (int index = 0; index < 10; ++index) {
    if (position >= end) throw ParseError(ParseError::Kind::unexpectedEnd);
    const auto byte = static_cast<unsigned char>(bytes[position++]);
    if (index == 9) {
      // The tenth byte holds bit 63 alone and must end the varint.
      if (byte & 0x80) throw ParseError(ParseError::Kind::invalidData);
      return value | (static_cast<std::uint64_t>(byte & 1) << 63);
    }
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
    if (!(byte & 0x80)) return value;
  }
  throw ParseError(ParseError::Kind::invalidData);
}

// Absent fields keep the defaults of Piece, and a repeated field overwrites the earlier value.
UnigramModelProto::Piece UnigramModelProto::parsePiece(std::string_view bytes, std::size_t start, std::size_t end) {
  Piece piece;
  std::size_t position = start;
  while (position < end) {
    const WireField field = readWireField(bytes, position, end);
    if (field.number == 1 && field.wireType == 2) {
      const std::string_view text = bytes.substr(field.begin, field.end - field.begin);
      if (!platform::unicode::isValidUtf8(text)) throw ParseError(ParseError::Kind::invalidUtf8);
      piece.piece.assign(text);
    } else if (field.number == 2 && field.wireType == 5) {
      std::uint32_t bits = 0;
      // The score is stored lowest byte first; building the integer by shifts gives the same bits
      // on any host. 00 00 80 BF becomes 0xBF800000, which is -1.0f.
      for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(bytes[field.begin + i]);
      std::memcpy(&piece.score, &bits, sizeof bits);
    } else if (field.number == 3 && field.wireType == 0) {
      piece.type = pieceTypeOf(field.varint);
    }
  }
  return piece;
}

bool UnigramModelProto::readByteFallback(std::string_view bytes, std::size_t start, std::size_t end) {
  bool byteFallback = false;
  std::size_t position = start;
  while (position < end) {
    const WireField field = readWireField(bytes, position, end);
    if (field.number == 35 && field.wireType == 0) byteFallback = field.varint != 0;
  }
  return byteFallback;
}

UnigramModelProto::Model UnigramModelProto::parseModel(std::string_view bytes) {
  Model model;
  std::size_t position = 0;
  while (position < bytes.size()) {
    const WireField field = readWireField(bytes, position, bytes.size());
    if (field.number == 1 && field.wireType == 2) {
      // Appended in file order even when the message is empty, because the index in this vector is
      // the piece's id.
      model.pieces.push_back(parsePiece(bytes, field.begin, field.end));
    } else if (field.number == 2 && field.wireType == 2) {
      // A later settings message replaces the earlier answer entirely: without field 35 it sets
      // the switch back to false.
      model.byteFallback = readByteFallback(bytes, field.begin, field.end);
    }
  }
  return model;
}

}  // namespace dezerezizi
