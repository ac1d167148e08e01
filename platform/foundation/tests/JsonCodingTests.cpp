#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/Json/Base64.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Time/Date.h"

namespace pj = platform::json;
using Kind = pj::DecodingError::Kind;

namespace {

struct Inner {
  double start = 0;
  double end = 0;
  bool operator==(const Inner&) const = default;

  pj::Value toJson(const pj::Encoder& encoder) const {
    return pj::ObjectWriter(encoder).field("start", start).field("end", end).done();
  }
  static Inner fromJson(const pj::Decoder& d) { return {d.required<double>("start"), d.required<double>("end")}; }
};

struct Outer {
  std::string name;
  std::vector<Inner> items;
  std::optional<std::string> note;
  float confidence = 0;
  std::int64_t count = 0;
  bool operator==(const Outer&) const = default;

  pj::Value toJson(const pj::Encoder& encoder) const {
    return pj::ObjectWriter(encoder)
        .field("name", name)
        .field("items", items)
        .optionalField("note", note)
        .field("confidence", confidence)
        .field("count", count)
        .done();
  }
  static Outer fromJson(const pj::Decoder& d) {
    return {d.required<std::string>("name"), d.required<std::vector<Inner>>("items"),
            d.optional<std::string>("note"), d.required<float>("confidence"), d.required<std::int64_t>("count")};
  }
};

Kind kindOf(const std::string& text) {
  try {
    pj::decodeText<Outer>(text);
  } catch (const pj::DecodingError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "decoded without error: " << text;
  return Kind::dataCorrupted;
}

std::string pathOf(const std::string& text) {
  try {
    pj::decodeText<Outer>(text);
  } catch (const pj::DecodingError& error) {
    return error.path();
  }
  return "<no error>";
}

}  // namespace

TEST(JsonCoding, WritesKeysInOrderAndRoundTrips) {
  Outer value{"a", {{0, 1.5}, {2.0, 1.0}}, std::nullopt, 0.8f, 7};
  const std::string text = pj::dump(pj::encode(value));
  EXPECT_EQ(text, R"({"name":"a","items":[{"start":0,"end":1.5},{"start":2,"end":1}],"confidence":0.8,"count":7})");
  EXPECT_EQ(pj::decodeText<Outer>(text), value);
}

TEST(JsonCoding, SortedCompactModeSortsEveryLevel) {
  pj::Value value = pj::Value::object();
  value["b"] = 1;
  value["a"] = pj::Value::object();
  value["a"]["z"] = true;
  value["a"]["m"] = nullptr;
  EXPECT_EQ(pj::dump(value, {.sortedKeys = true}), R"({"a":{"m":null,"z":true},"b":1})");
  EXPECT_EQ(pj::dump(value), R"({"b":1,"a":{"z":true,"m":null}})");
}

TEST(JsonCoding, FailuresCarryKindAndPath) {
  struct Case {
    const char* text;
    Kind kind;
    const char* path;
  };
  const Case cases[] = {
      {R"({"items":[],"confidence":1,"count":1})", Kind::keyNotFound, ""},
      {R"({"name":null,"items":[],"confidence":1,"count":1})", Kind::valueNotFound, "name"},
      {R"({"name":1,"items":[],"confidence":1,"count":1})", Kind::typeMismatch, "name"},
      {R"({"name":"a","items":[{"start":0,"end":1},{"start":"x","end":1}],"confidence":1,"count":1})",
       Kind::typeMismatch, "items[1].start"},
      {R"({"name":"a","items":[{"start":0}],"confidence":1,"count":1})", Kind::keyNotFound, "items[0]"},
      {R"({"name":"a","items":{},"confidence":1,"count":1})", Kind::typeMismatch, "items"},
      {R"({"name":"a","items":[],"confidence":1,"count":1.5})", Kind::dataCorrupted, "count"},
      {R"({"name":"a","items":[],"confidence":1e300,"count":1})", Kind::dataCorrupted, "confidence"},
      {R"([1,2])", Kind::typeMismatch, ""},
      {R"({"name":)", Kind::dataCorrupted, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kindOf(c.text), c.kind) << c.text;
    EXPECT_EQ(pathOf(c.text), c.path) << c.text;
  }
}

TEST(JsonCoding, OptionalKeysAcceptMissingAndNullAndUnknownKeysAreIgnored) {
  auto value = pj::decodeText<Outer>(R"({"name":"a","items":[],"note":null,"confidence":1,"count":3.0,"extra":[1]})");
  EXPECT_FALSE(value.note.has_value());
  EXPECT_EQ(value.count, 3);
  value = pj::decodeText<Outer>(R"({"name":"a","items":[],"note":"n","confidence":1,"count":1})");
  EXPECT_EQ(value.note, "n");
}

TEST(JsonCoding, NonFiniteNumbersNeedTheStringOption) {
  const double values[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  const char* texts[] = {"\"inf\"", "\"-inf\"", "\"nan\""};
  pj::CodingOptions strings{.nonFiniteAsStrings = true};
  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW(pj::encode(values[i]), pj::EncodingError);
    EXPECT_EQ(pj::dump(pj::encode(values[i], strings)), texts[i]);
    const double back = pj::decodeText<double>(texts[i], strings);
    if (std::isnan(values[i])) {
      EXPECT_TRUE(std::isnan(back));
    } else {
      EXPECT_EQ(back, values[i]);
    }
    EXPECT_THROW(pj::decodeText<double>(texts[i]), pj::DecodingError);
  }
  EXPECT_THROW(pj::decodeText<double>("\"infinity\"", strings), pj::DecodingError);
}

TEST(JsonCoding, NumbersUseShortestRoundTripText) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{0.1, "0.1"},       {0.75, "0.75"},    {1.0, "1"},      {-0.0, "-0.0"},
                        {1e21, "1e+21"},    {123456.5, "123456.5"}, {5e-324, "5e-324"},
                        {1.0 / 3.0, "0.3333333333333333"}};
  for (const auto& c : cases) {
    const std::string text = pj::dump(pj::encode(c.value));
    EXPECT_EQ(text, c.text);
    const double back = pj::decodeText<double>(text);
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.text;
  }
  // A 32-bit float keeps its own short text and reads back bit for bit.
  for (float f : {0.8f, 0.1f, 1e-7f, 3.4028235e38f, 0.33333334f}) {
    const std::string text = pj::dump(pj::encode(f));
    EXPECT_EQ(pj::decodeText<float>(text), f) << text;
    EXPECT_EQ(text, pj::shortestText(f));
  }
}

TEST(JsonCoding, IntegersAreRangeChecked) {
  EXPECT_EQ(pj::decodeText<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(pj::decodeText<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_THROW(pj::decodeText<std::int64_t>("9223372036854775808"), pj::DecodingError);
  EXPECT_THROW(pj::decodeText<std::int32_t>("2147483648"), pj::DecodingError);
  EXPECT_THROW(pj::decodeText<std::uint32_t>("-1"), pj::DecodingError);
  EXPECT_THROW(pj::decodeText<std::int64_t>("1e30"), pj::DecodingError);
  EXPECT_THROW(pj::decodeText<std::int64_t>("true"), pj::DecodingError);
}

TEST(JsonCoding, StringsAreEscapedAndAlwaysValidUtf8) {
  EXPECT_EQ(pj::dump(pj::Value("a\"b\\c\n\x01/é")), "\"a\\\"b\\\\c\\n\\u0001/é\"");
  EXPECT_EQ(pj::dump(pj::Value(std::string("x\xff" "y"))), "\"x\xEF\xBF\xBDy\"");
  EXPECT_EQ(pj::dump(pj::Value(std::string("\xed\xa0\x80"))), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  const std::string emoji = "\xF0\x9F\x8E\x99";
  EXPECT_EQ(pj::decodeText<std::string>(pj::dump(pj::Value(emoji))), emoji);
}

TEST(JsonCoding, PrettyOutputParsesBack) {
  pj::Value value = pj::parse(R"({"a":[1,{"b":[]}],"c":{}})");
  const std::string pretty = pj::dump(value, {.pretty = true});
  EXPECT_NE(pretty.find("\n  \"a\": ["), std::string::npos);
  EXPECT_EQ(pj::parse(pretty), value);
}

TEST(JsonCoding, StringMapsAreObjects) {
  std::map<std::string, std::optional<int>> map{{"b", 2}, {"a", std::nullopt}};
  const std::string text = pj::dump(pj::encode(map));
  EXPECT_EQ(text, R"({"a":null,"b":2})");
  EXPECT_EQ((pj::decodeText<std::map<std::string, std::optional<int>>>(text)), map);
}

TEST(Base64, EncodesAndDecodesStrictly) {
  struct Case {
    std::string raw;
    std::string text;
  };
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.raw.begin(), c.raw.end());
    EXPECT_EQ(platform::base64Encode(bytes), c.text);
    EXPECT_EQ(platform::base64Decode(c.text), bytes) << c.text;
  }
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9v YmFy", "Zm9-", "=Zm9"}) {
    EXPECT_FALSE(platform::base64Decode(bad).has_value()) << bad;
  }
  EXPECT_THROW(pj::decodeText<platform::Bytes>("\"Zg=\""), pj::DecodingError);
  EXPECT_EQ(pj::decodeText<platform::Bytes>("\"Zm8=\"").data, (std::vector<std::uint8_t>{'f', 'o'}));
}

TEST(Date, CountsFromTwoThousandOne) {
  EXPECT_EQ(platform::Date::fromUnixSeconds(978307200.0).secondsSinceReference, 0.0);
  struct timespec instant{978307201, 500000000};
  EXPECT_DOUBLE_EQ(platform::Date::fromTimespec(instant).secondsSinceReference, 1.5);
  const platform::Date date{725846400.25};
  EXPECT_EQ(pj::dump(pj::encode(date)), "725846400.25");
  EXPECT_EQ(pj::decodeText<platform::Date>("725846400.25"), date);
  EXPECT_GT(platform::Date::now().secondsSinceReference, 7.0e8);
}

TEST(JsonCoding, LongNumberArraysReadAndWriteLikeAnyArray) {
  std::string text = "[";
  for (int i = 0; i < 40; ++i) text += (i ? "," : "") + std::to_string(i) + (i % 3 ? ".5" : "");
  text += "]";
  const pj::Value value = pj::parse(text);
  EXPECT_EQ(pj::dump(value), text);
  EXPECT_EQ(pj::dump(value, {.pretty = true}), pj::dump(pj::Value::parse(text), {.pretty = true}));
  const auto doubles = pj::decode<std::vector<double>>(value);
  ASSERT_EQ(doubles.size(), 40u);
  EXPECT_EQ(doubles[1], 1.5);
  EXPECT_EQ(pj::decode<std::vector<float>>(value)[2], 2.5f);
  // Element by element too, with paths naming the failing element.
  try {
    pj::decode<std::vector<std::int64_t>>(value);
    ADD_FAILURE() << "1.5 decoded as an integer";
  } catch (const pj::DecodingError& error) {
    EXPECT_EQ(error.path(), "[1]");
  }
  std::string big = "[1e300";
  for (int i = 0; i < 20; ++i) big += ",0";
  big += "]";
  try {
    pj::decodeText<std::vector<float>>(big);
    ADD_FAILURE() << "1e300 decoded as a float";
  } catch (const pj::DecodingError& error) {
    EXPECT_EQ(error.path(), "[0]");
    EXPECT_EQ(error.kind(), Kind::dataCorrupted);
  }
}

TEST(JsonCoding, ArraysThatAreNotAllNumbersKeepEveryElement) {
  std::string mixed = "[";
  for (int i = 0; i < 20; ++i) mixed += std::to_string(i) + ",";
  mixed += "\"x\",[1,2],{\"a\":1},null,true,3]";
  EXPECT_EQ(pj::dump(pj::parse(mixed)), mixed);
  // Integers beyond what a double holds exactly keep their digits.
  std::string wide = "[9007199254740993";
  for (int i = 0; i < 20; ++i) wide += ",1";
  wide += "]";
  EXPECT_EQ(pj::dump(pj::parse(wide)), wide);
  EXPECT_EQ(pj::decodeText<std::vector<std::int64_t>>(wide)[0], 9007199254740993);
}

TEST(JsonCoding, NumberArraysEncodeStraightToTextAndDecodeWithoutIt) {
  const std::vector<float> floats{0.8f, -0.0f, 1e-7f, 3.0f};
  const pj::Value encoded = pj::encode(floats);
  EXPECT_EQ(pj::dump(encoded), "[0.8,-0.0,1e-07,3]");
  const auto back = pj::decode<std::vector<float>>(encoded);
  EXPECT_EQ(back, floats);
  EXPECT_TRUE(std::signbit(back[1]));
  const std::vector<double> doubles{std::numeric_limits<double>::quiet_NaN(), 0.1};
  EXPECT_THROW(pj::encode(doubles), pj::EncodingError);
  pj::CodingOptions strings{.nonFiniteAsStrings = true};
  EXPECT_EQ(pj::dump(pj::encode(doubles, strings)), "[\"nan\",0.1]");
  EXPECT_TRUE(std::isnan(pj::decode<std::vector<double>>(pj::encode(doubles, strings), strings)[0]));
  // Inside an object, decoded straight from the encoder's value.
  pj::Value object = pj::Value::object();
  object["values"] = encoded;
  EXPECT_EQ(pj::Decoder(object).required<std::vector<float>>("values"), floats);
}

namespace {
// `levels` containers, each opened by `open` and closed by `close`, around 0.
std::string nested(std::size_t levels, const std::string& open, const std::string& close) {
  std::string text;
  text.reserve(levels * (open.size() + close.size()) + 1);
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += '0';
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}
}  // namespace

TEST(JsonCoding, NestingIsBoundedAndRefusedWithThePath) {
  // As deep as allowed still reads and writes back.
  for (const auto& [open, close] :
       {std::pair<std::string, std::string>{"[", "]"}, {"{\"a\":", "}"}, {"{\"a\":", ",\"b\":0}"}}) {
    const std::string deepest = nested(pj::kMaxJsonDepth, open, close);
    EXPECT_EQ(pj::dump(pj::parse(deepest)), deepest);
  }
  struct Case {
    std::string text;
    std::string pathStart;
  };
  const Case cases[] = {
      {nested(pj::kMaxJsonDepth + 1, "[", "]"), "[0][0][0]"},
      {nested(100000, "[", "]"), "[0][0][0]"},
      {nested(100000, "{\"a\":", "}"), "a.a.a"},
      // A member after a deep one: the member list grows around a deep value.
      {nested(100000, "{\"a\":", ",\"b\":0}"), "a.a.a"},
      {nested(100000, "{\"k\":[1,", "]}"), "k[1].k[1]"},
      // Never closed, as a cut file would be.
      {std::string(200000, '['), "[0][0]"},
  };
  for (const auto& c : cases) {
    try {
      pj::parse(c.text);
      ADD_FAILURE() << "a document of " << c.text.size() << " bytes nested too deep was accepted";
    } catch (const pj::DecodingError& error) {
      EXPECT_EQ(error.kind(), Kind::dataCorrupted);
      EXPECT_EQ(error.path().rfind(c.pathStart, 0), 0u) << error.path().substr(0, 40);
      EXPECT_NE(error.detail().find("512"), std::string::npos) << error.detail();
    }
  }
}

TEST(JsonCoding, RepeatedKeysKeepTheirFirstPlaceAndLastValue) {
  // Small objects and large ones (found through an index) alike.
  for (int extra : {0, 100}) {
    std::string text = R"({"b":1,"a":{"x":[1]},"b":2)";
    std::string expected = R"({"b":3,"a":{"x":[2]})";
    for (int i = 0; i < extra; ++i) {
      text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
      expected += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += R"(,"a":{"x":[2]},"b":3})";
    expected += "}";
    EXPECT_EQ(pj::dump(pj::parse(text)), expected) << extra;
  }
}
