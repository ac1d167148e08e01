// The safetensors reader on files built here byte by byte: well-formed
// tensors read back in each float dtype, and every malformed header is
// refused before a tensor is read, with a message naming the file and, where
// one is at fault, the tensor.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ml/Tensors/SafetensorsFile.h"

namespace {

using platform::ml::SafetensorsError;
using platform::ml::SafetensorsFile;

// The 8-byte little-endian header length, the header, the data.
std::vector<std::byte> fileOf(const std::string& header, const std::vector<std::uint8_t>& data,
                              std::uint64_t declared = ~std::uint64_t{0}) {
  if (declared == ~std::uint64_t{0}) declared = header.size();
  std::vector<std::byte> bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::byte>((declared >> (8 * i)) & 0xff));
  for (const char c : header) bytes.push_back(static_cast<std::byte>(c));
  for (const std::uint8_t b : data) bytes.push_back(static_cast<std::byte>(b));
  return bytes;
}

std::vector<std::uint8_t> bytesOf(const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TEST(SafetensorsFile, ReadsEachFloatDtype) {
  // F32 [2]: 1.5, -2; F16 [2]: 1.0 (0x3c00), -0.5 (0xb800); BF16 [1]: 3.0 (0x4040).
  std::vector<std::uint8_t> data = bytesOf({1.5f, -2.0f});
  for (const std::uint8_t b : {0x00, 0x3c, 0x00, 0xb8, 0x40, 0x40}) data.push_back(b);
  const std::string header =
      R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
      R"("h":{"dtype":"F16","shape":[1,2],"data_offsets":[8,12]},"b":{"dtype":"BF16","shape":[1],"data_offsets":[12,14]},)"
      R"("n":{"dtype":"I64","shape":[0],"data_offsets":[14,14]}})";
  const auto bytes = fileOf(header, data);
  const SafetensorsFile file = SafetensorsFile::parse(bytes, "w.safetensors");
  EXPECT_EQ(file.metadata().at("format"), "pt");
  EXPECT_EQ(file.floats("a"), (std::vector<float>{1.5f, -2.0f}));
  EXPECT_EQ(file.tensor("h").shape, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(file.floats("h"), (std::vector<float>{1.0f, -0.5f}));
  EXPECT_EQ(file.floats("b"), (std::vector<float>{3.0f}));
  EXPECT_EQ(file.tensor("n").elements(), 0);
  EXPECT_THROW(file.floats("n"), SafetensorsError);
  EXPECT_THROW(file.tensor("missing"), SafetensorsError);
}

TEST(SafetensorsFile, RefusesMalformedFilesNamingTheFile) {
  const std::vector<std::uint8_t> eight(8, 0);
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
    const char* says;
  };
  const auto tensor = [](const std::string& body) { return R"({"t":)" + body + "}"; };
  const Case cases[] = {
      {"too short", std::vector<std::byte>(5), "too short"},
      {"a header longer than the file", fileOf("{}", {}, 100), "the header length 100"},
      {"a header that is not JSON", fileOf("{\"t\":", eight), "not JSON"},
      {"a header that is a list", fileOf("[1,2]", eight), "not a JSON object"},
      {"an unknown dtype", fileOf(tensor(R"({"dtype":"F7","shape":[2],"data_offsets":[0,8]})"), eight),
       "tensor t: unknown dtype F7"},
      {"a negative dimension", fileOf(tensor(R"({"dtype":"F32","shape":[-2],"data_offsets":[0,8]})"), eight),
       "tensor t: a dimension"},
      {"a span past the data", fileOf(tensor(R"({"dtype":"F32","shape":[4],"data_offsets":[0,16]})"), eight),
       "tensor t: its bytes 0…16 pass the data's 8 bytes"},
      {"a span of the wrong size", fileOf(tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[0,8]})"), eight),
       "tensor t: 8 bytes for shape"},
      {"descending offsets", fileOf(tensor(R"({"dtype":"F32","shape":[0],"data_offsets":[8,0]})"), eight),
       "tensor t: its data_offsets"},
      {"a shape whose size overflows",
       fileOf(tensor(R"({"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,8]})"), eight),
       "tensor t: its shape has too many elements"},
      {"overlapping tensors",
       fileOf(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},"b":{"dtype":"F32","shape":[1],"data_offsets":[2,6]}})",
              eight),
       "tensors a and b share bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      (void)SafetensorsFile::parse(c.bytes, "model.safetensors");
      ADD_FAILURE() << "accepted";
    } catch (const SafetensorsError& e) {
      EXPECT_EQ(e.file(), "model.safetensors");
      EXPECT_EQ(std::string(e.what()).rfind("model.safetensors: ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
