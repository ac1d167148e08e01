// Safetensors files for tests and generators: tensors of the dtypes F32,
// F16, BF16, I32 and I64 laid out one after another, an optional
// "__metadata__" member, and every broken form the readers refuse. Output
// is the same bytes on every run.
//
//   SafetensorsLayout layout;
//   layout.tensors.push_back(f16Tensor("text_emb", {2, 3}, values));
//   writeSafetensors(folder / "tables.safetensors", layout);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dezerezizi::testing {

struct SafetensorsTensor {
  std::string name;
  std::string dtype;  // as written: "F32", "F16", "BF16", "I32", "I64" or any text
  std::vector<std::int64_t> shape;
  std::string bytes;  // little-endian elements
  // Written in place of the real shape or offsets, for broken files.
  std::optional<nlohmann::ordered_json> shapeOverride;
  std::optional<nlohmann::ordered_json> offsetsOverride;
};

SafetensorsTensor f32Tensor(std::string name, std::vector<std::int64_t> shape, std::span<const float> values);
// Rounded to the nearest half (ties to even).
SafetensorsTensor f16Tensor(std::string name, std::vector<std::int64_t> shape, std::span<const float> values);
// The upper half of each float, rounded to nearest even.
SafetensorsTensor bf16Tensor(std::string name, std::vector<std::int64_t> shape, std::span<const float> values);
SafetensorsTensor i32Tensor(std::string name, std::vector<std::int64_t> shape, std::span<const std::int32_t> values);
SafetensorsTensor i64Tensor(std::string name, std::vector<std::int64_t> shape, std::span<const std::int64_t> values);
// Any dtype text over raw bytes.
SafetensorsTensor rawTensor(std::string name, std::string dtype, std::vector<std::int64_t> shape, std::string bytes);

// A large F16 table of values in (-1, 1) drawn from `seed`, made straight as
// halves. `halfValue` gives the float of element i without the bytes.
SafetensorsTensor patternedF16Tensor(std::string name, std::vector<std::int64_t> shape, std::uint64_t seed);
float patternedF16Value(std::uint64_t seed, std::uint64_t index);

struct SafetensorsLayout {
  std::vector<SafetensorsTensor> tensors;
  // Written first, as "__metadata__", when present.
  std::optional<nlohmann::ordered_json> metadata;
  // The header is padded with spaces to a multiple of 8 bytes, as the
  // format's own writer does, so the data starts aligned.
  bool alignHeader = true;
};

// The header text: metadata, then each tensor with its dtype, shape and
// consecutive data offsets, in order.
std::string safetensorsHeader(const SafetensorsLayout& layout);
// 8-byte little-endian header length, header, tensor bytes.
std::string safetensorsBytes(const SafetensorsLayout& layout);
// The same bytes written to `path`, tensor by tensor (no copy of the whole).
void writeSafetensors(const std::filesystem::path& path, const SafetensorsLayout& layout);

// A file from its parts, with a declared header length that may lie
// (default: the header's true length).
std::string safetensorsFromParts(std::string_view header, std::string_view data,
                                 std::optional<std::int64_t> declaredLength = std::nullopt);

// One broken form each, around a valid F32 tensor "t" of 2 values.
enum class SafetensorsDefect {
  truncatedHeader,      // 7 bytes
  emptyHeader,          // header length 0, nothing after it
  negativeHeaderLength,
  headerLengthPastEnd,
  headerNotObject,      // a JSON array
  headerNotJson,
  offsetsPastData,      // [0, 10] over 8 data bytes
  negativeDimension,
  threeOffsets,
  reversedOffsets,
  entryNotObject,
  dtypeNotString,
};
std::vector<SafetensorsDefect> allSafetensorsDefects();
std::string brokenSafetensors(SafetensorsDefect defect);
std::string_view defectName(SafetensorsDefect defect);

// A deterministic draw of 64 bits (SplitMix64), for generated data.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() noexcept {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound).
  std::uint64_t below(std::uint64_t bound) noexcept { return bound == 0 ? 0 : next() % bound; }

 private:
  std::uint64_t state_;
};

}  // namespace dezerezizi::testing
