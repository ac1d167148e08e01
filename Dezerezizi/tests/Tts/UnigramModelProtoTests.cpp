/*
 * Checks the reader of unigram model files, which are protobuf messages decoded by hand. Most
 * tests describe a model as plain data, have the support writer turn it into bytes, and compare
 * what parseModel returns; where the exact layout matters, WireWriter puts the fields together one
 * by one. Failures are compared by the kind held in ParseError. The last test calls readVarint
 * directly, with its position and end arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/UnigramModelProto.h"
#include "Dezerezizi/tests/support/UnigramModelWriter.h"

namespace dezerezizi {
namespace {

using ProtoReader = UnigramModelProto;
using ProtoPieceType = UnigramModelProto::PieceType;
using ProtoErrorKind = UnigramModelProto::ParseError::Kind;
using testing::UnigramModelContent;
using testing::UnigramPieceContent;
namespace wire = testing::unigram_wire;

// Gives the kind of a parse failure, or nullopt when the bytes parse. Only ParseError is caught,
// so an exception of another type escapes and fails the calling test.
std::optional<ProtoErrorKind> protoErrorOf(std::string_view bytes) {
  try {
    ProtoReader::parseModel(bytes);
  } catch (const ProtoReader::ParseError& error) {
    return error.kind();
  }
  return std::nullopt;
}

TEST(UnigramModelProto, EmptyFileHasNoPiecesAndNoByteFallback) {
  // Zero bytes are a valid protobuf message with no fields set, so this is a model and not an
  // error.
  EXPECT_EQ(ProtoReader::parseModel(""), (ProtoReader::Model{{}, false}));
}

TEST(UnigramModelProto, MissingPieceFieldsTakeTheirDefaults) {
  UnigramModelContent content;
  // Each row leaves out other fields: no text reads as "", no score as 0, no type as normal. The
  // empty last row must still count as a piece, since ids depend on position.
  content.pieces = {{"\u2581hello", -2.5f, wire::userDefined}, {std::nullopt, -1.0f, std::nullopt},
                 {"x", std::nullopt, wire::control}, {}};
  const auto model = ProtoReader::parseModel(testing::unigramModelBytes(content));
  EXPECT_EQ(model.pieces, (std::vector<ProtoReader::Piece>{{"\u2581hello", -2.5f, ProtoPieceType::userDefined},
                                                     {"", -1.0f, ProtoPieceType::normal},
                                                     {"x", 0.0f, ProtoPieceType::control},
                                                     {"", 0.0f, ProtoPieceType::normal}}));
}

TEST(UnigramModelProto, PieceTypesByWireValue) {
  // Numbers outside 1 to 6 read as normal. The value 1 << 32 | 2 shows that the whole varint is
  // compared: cut to 32 bits it would be 2 and read as unknown.
  const std::vector<std::pair<std::uint64_t, ProtoPieceType>> cases = {
      {1, ProtoPieceType::normal},          {2, ProtoPieceType::unknown}, {3, ProtoPieceType::control},
      {4, ProtoPieceType::userDefined},     {5, ProtoPieceType::unused},  {6, ProtoPieceType::byte},
      {0, ProtoPieceType::normal},          {7, ProtoPieceType::normal},  {1ull << 32 | 2, ProtoPieceType::normal},
      {0xFFFFFFFFFFFFFFFFull, ProtoPieceType::normal},
  };
  for (const auto& [value, type] : cases) {
    UnigramModelContent content;
    content.pieces = {{"p", 0.5f, value}};
    EXPECT_EQ(ProtoReader::parseModel(testing::unigramModelBytes(content)).pieces.at(0).type, type) << value;
  }
}

TEST(UnigramModelProto, ScoresAreLittleEndianSingles) {
  for (const float score : {-0.0f, 1.5f, -17.25f, std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::infinity()}) {
    UnigramModelContent content;
    content.pieces = {{"p", score, wire::normal}};
    const float read = ProtoReader::parseModel(testing::unigramModelBytes(content)).pieces.at(0).score;
    // Compares bits because -0.0f == 0.0f holds, so a lost sign would pass an ordinary comparison.
    EXPECT_EQ(std::memcmp(&read, &score, sizeof score), 0) << score;
  }
  // NaN equals nothing, itself included, and only its being a NaN is checked, not its bits.
  UnigramModelContent nan;
  nan.pieces = {{"p", std::numeric_limits<float>::quiet_NaN(), wire::normal}};
  EXPECT_TRUE(std::isnan(ProtoReader::parseModel(testing::unigramModelBytes(nan)).pieces.at(0).score));
}

TEST(UnigramModelProto, ByteFallbackComesFromTheTrainerSettingsAlone) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> byteFallback;
    bool normalizer;
    bool expected;
  };
  // A non-zero value switches the fallback on. The large case, 1 << 40, has 32 zero low bits, so
  // cutting it to 32 bits would turn it into false.
  const std::vector<Case> cases = {
      {"field 35 = 1", 1, false, true},
      {"field 35 = 0", 0, false, false},
      {"field 35 large", 1ull << 40, false, true},
      {"no trainer settings", std::nullopt, false, false},
      {"normaliser settings say yes", std::nullopt, true, false},
      {"both", 0, true, false},
  };
  for (const auto& c : cases) {
    UnigramModelContent content;
    content.pieces = {{"a", -1.0f, wire::normal}};
    content.byteFallback = c.byteFallback;
    content.normalizerSettings = c.normalizer;
    EXPECT_EQ(ProtoReader::parseModel(testing::unigramModelBytes(content)).byteFallback, c.expected) << c.name;
  }
  // Of two trainer settings messages the later one counts, whole.
  testing::WireWriter twice;
  // The first message sets field 35 to 1 and the second holds only field 7. Merging the two, as
  // protobuf usually does with a repeated singular message, would keep the 1 and give true; here
  // the second replaces the first.
  twice.bytesField(2, testing::WireWriter().varintField(35, 1).bytes()).bytesField(2, testing::WireWriter().varintField(7, 1).bytes());
  EXPECT_FALSE(ProtoReader::parseModel(twice.bytes()).byteFallback);
  // Within one message, the last field 35.
  testing::WireWriter repeated;
  // The values arrive as 1, 0, 2. The last one counts, and 2 is non-zero, hence true.
  repeated.bytesField(2, testing::WireWriter().varintField(35, 1).varintField(35, 0).varintField(35, 2).bytes());
  EXPECT_TRUE(ProtoReader::parseModel(repeated.bytes()).byteFallback);
}

TEST(UnigramModelProto, UnknownFieldsAreSkippedAtEveryLevel) {
  UnigramModelContent content;
  content.pieces = {{"<unk>", 0.0f, wire::unknown}, {"\u2581a", -1.25f, wire::normal}, {"<0x41>", 0.0f, wire::byte}};
  content.byteFallback = 1;
  // Read before the unknown fields are switched on, as the result the noisy bytes must reproduce.
  const auto plain = ProtoReader::parseModel(testing::unigramModelBytes(content));
  content.unknownFields = true;
  const std::string noisy = testing::unigramModelBytes(content);
  // Proves that the writer really added something; otherwise the comparison below would hold
  // trivially.
  EXPECT_GT(noisy.size(), testing::unigramModelBytes({content.pieces, content.byteFallback}).size());
  EXPECT_EQ(ProtoReader::parseModel(noisy), plain);
  // Turns the fallback off with the unknown fields still present, so none of them can be mistaken
  // for the setting.
  content.byteFallback = 0;
  EXPECT_FALSE(ProtoReader::parseModel(testing::unigramModelBytes(content)).byteFallback);
}

TEST(UnigramModelProto, BrokenFilesFailWithTheirError) {
  using Broken = testing::BrokenUnigramModel;
  // The kinds divide by cause: data that stops too early is unexpectedEnd, bytes that no
  // continuation could make valid are invalidData, and text that is not UTF-8, encoded surrogates
  // included, is invalidUtf8.
  const std::vector<std::pair<Broken, ProtoErrorKind>> cases = {
      {Broken::lengthPastEnd, ProtoErrorKind::unexpectedEnd},
      {Broken::nestedLengthPastEnd, ProtoErrorKind::unexpectedEnd},
      {Broken::fixed32CutOff, ProtoErrorKind::unexpectedEnd},
      {Broken::fixed64CutOff, ProtoErrorKind::unexpectedEnd},
      {Broken::varintCutOff, ProtoErrorKind::unexpectedEnd},
      {Broken::keyCutOff, ProtoErrorKind::unexpectedEnd},
      {Broken::wireType3, ProtoErrorKind::invalidData},
      {Broken::wireType4, ProtoErrorKind::invalidData},
      {Broken::wireType6, ProtoErrorKind::invalidData},
      {Broken::elevenByteVarint, ProtoErrorKind::invalidData},
      {Broken::invalidUtf8Text, ProtoErrorKind::invalidUtf8},
      {Broken::surrogateText, ProtoErrorKind::invalidUtf8},
  };
  for (const auto& [form, kind] : cases) {
    EXPECT_EQ(protoErrorOf(testing::brokenUnigramModelBytes(form)), kind) << static_cast<int>(form);
  }
  // A length that cannot be added to the position is the same failure.
  EXPECT_EQ(protoErrorOf(testing::WireWriter().key(1, 2).varint(0xFFFFFFFFFFFFFFF0ull).bytes()),
            ProtoErrorKind::unexpectedEnd);
  EXPECT_STRNE(ProtoReader::ParseError(ProtoErrorKind::invalidUtf8).what(), "");
}

TEST(UnigramModelProto, VarintsOfUpToTenBytes) {
  // readVarint moves position past what it read, so position must end at the size: a value that is
  // right but leaves bytes over fails too.
  const auto read = [](std::string bytes) {
    std::size_t position = 0;
    const auto value = ProtoReader::readVarint(bytes, position, bytes.size());
    EXPECT_EQ(position, bytes.size());
    return value;
  };
  // Built with a count because the literal "\0" would convert to an empty string.
  EXPECT_EQ(read(std::string(1, '\0')), 0u);
  // 0xAC gives its low seven bits, 44, and 0x02 adds 2 * 128 = 256, which makes 300.
  EXPECT_EQ(read("\xAC\x02"), 300u);
  EXPECT_EQ(read(testing::WireWriter().varint(0xFFFFFFFFFFFFFFFFull).bytes()), 0xFFFFFFFFFFFFFFFFull);
  // The tenth byte gives bit 63 alone.
  EXPECT_EQ(read(std::string(9, '\x80') + "\x7F"), 1ull << 63);
  // Takes the end apart from the bytes, so that a varint can be cut off by its message while more
  // bytes follow.
  const auto errorOf = [](std::string bytes, std::size_t end) -> std::optional<ProtoErrorKind> {
    std::size_t position = 0;
    try {
      ProtoReader::readVarint(bytes, position, end);
    } catch (const ProtoReader::ParseError& error) {
      return error.kind();
    }
    return std::nullopt;
  };
  EXPECT_EQ(errorOf("", 0), ProtoErrorKind::unexpectedEnd);
  EXPECT_EQ(errorOf("\x80\x80", 2), ProtoErrorKind::unexpectedEnd);
  EXPECT_EQ(errorOf("\x80\x01", 1), ProtoErrorKind::unexpectedEnd) << "the end of the message, not of the bytes";
  // The tenth byte still announces another one. That alone is the error, even though the eleventh
  // byte is present and would end the number.
  EXPECT_EQ(errorOf(std::string(10, '\x80') + "\x01", 11), ProtoErrorKind::invalidData);
}

}  // namespace
}  // namespace dezerezizi
