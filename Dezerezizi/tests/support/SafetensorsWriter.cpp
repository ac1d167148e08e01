/*
 * Turns typed values into named tensors, lays the tensors out as safetensors files, and produces
 * deliberately malformed files. The typed builders convert their values to little-endian bytes and
 * fill one tensor record through a shared helper. The header text is then derived from those
 * records, and the in-memory and on-disk writers both put its length before it and the tensor
 * bytes after it. Header offsets and data agree because both walk the tensor list in the same
 * order. Malformed files start from one small valid layout and either override a header field or
 * pair hand-made header text with the data.
 */
#include "Dezerezizi/tests/support/SafetensorsWriter.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi::testing {

namespace {

template <class T>
std::string littleEndianBytes(std::span<const T> values) {
  // The values are copied in memory order, which is the file's order just on a little-endian host;
  // on others the build stops here.
  static_assert(std::endian::native == std::endian::little);
  std::string bytes(values.size() * sizeof(T), '\0');
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The span is spelled out because the template cannot deduce T from a vector.
std::string halvesAsBytes(const std::vector<std::uint16_t>& halves) {
  return littleEndianBytes(std::span<const std::uint16_t>(halves));
}

// The shape is not checked against the byte count, and both overrides stay empty, so the header
// shows the real shape and offsets unless a caller sets them later.
SafetensorsTensor tensorOf(std::string name, std::string dtype, std::vector<std::int64_t> shape, std::string bytes) {
  SafetensorsTensor tensor;
  tensor.name = std::move(name);
  tensor.dtype = std::move(dtype);
  tensor.shape = std::move(shape);
  tensor.bytes = std::move(bytes);
  return tensor;
}

// Each element gets its own generator, seeded from seed and index, so any element can be computed
// without drawing those before it. The exponent stays clear of 0 and 31, which rules out zeros,
// subnormals, infinities and NaNs. The largest magnitude is 0x3BFF, about 0.9995.
std::uint16_t patternedHalf(std::uint64_t seed, std::uint64_t index) {
  SplitMix64 draw(seed * 0x2545F4914F6CDD1Dull + index);
  const std::uint64_t bits = draw.next();
  const auto sign = static_cast<std::uint16_t>((bits >> 63) << 15);
  // Exponents 1 to 14: magnitudes from 2^-14 to just under 1.
  const auto exponent = static_cast<std::uint16_t>((1 + (bits >> 32) % 14) << 10);
  const auto mantissa = static_cast<std::uint16_t>(bits & 0x3FF);
  return static_cast<std::uint16_t>(sign | exponent | mantissa);
}

// Lowest byte first, whatever the host order: 300 gives 2C 01 and six zero bytes.
void appendLength(std::string& out, std::uint64_t length) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
}

}  // namespace

SafetensorsTensor f32Tensor(std::string name, std::vector<std::int64_t> shape, std::span<const float> values) {
  return tensorOf(std::move(name), "F32", std::move(shape), littleEndianBytes(values));
}

SafetensorsTensor f16Tensor(std::string name, std::vector<std::int64_t> shape, std::span<const float> values) {
  std::vector<std::uint16_t> halves(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) halves[i] = platform::onnxrt::floatToHalf(values[i]);
  return tensorOf(std::move(name), "F16", std::move(shape), halvesAsBytes(halves));
}

SafetensorsTensor bf16Tensor(std::string name, std::vector<std::int64_t> shape, std::span<const float> values) {
  std::vector<std::uint16_t> halves(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &values[i], 4);
    // Adds just under half of the kept unit, or exactly half when the kept part is odd, so ties go
    // to even: 0x3F808000 becomes 0x3F80, while 0x3F818000 carries up to 0x3F82.
    bits += 0x7FFF + ((bits >> 16) & 1);
    halves[i] = static_cast<std::uint16_t>(bits >> 16);
  }
  return tensorOf(std::move(name), "BF16", std::move(shape), halvesAsBytes(halves));
}

SafetensorsTensor i32Tensor(std::string name, std::vector<std::int64_t> shape, std::span<const std::int32_t> values) {
  return tensorOf(std::move(name), "I32", std::move(shape), littleEndianBytes(values));
}

SafetensorsTensor i64Tensor(std::string name, std::vector<std::int64_t> shape, std::span<const std::int64_t> values) {
  return tensorOf(std::move(name), "I64", std::move(shape), littleEndianBytes(values));
}

SafetensorsTensor rawTensor(std::string name, std::string dtype, std::vector<std::int64_t> shape, std::string bytes) {
  return tensorOf(std::move(name), std::move(dtype), std::move(shape), std::move(bytes));
}

SafetensorsTensor patternedF16Tensor(std::string name, std::vector<std::int64_t> shape, std::uint64_t seed) {
  // Starting at 1 gives an empty shape one element, a scalar; a dimension of 0 gives no bytes.
  std::uint64_t count = 1;
  for (const auto d : shape) count *= static_cast<std::uint64_t>(d);
  std::string bytes(count * 2, '\0');
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint16_t half = patternedHalf(seed, i);
    bytes[2 * i] = static_cast<char>(half & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(half >> 8);
  }
  return tensorOf(std::move(name), "F16", std::move(shape), std::move(bytes));
}

// Shares patternedHalf with the table builder, so it equals the stored element for the same seed
// and index.
float patternedF16Value(std::uint64_t seed, std::uint64_t index) {
  return platform::onnxrt::halfToFloat(patternedHalf(seed, index));
}

std::string safetensorsHeader(const SafetensorsLayout& layout) {
  // The ordered JSON type keeps insertion order, so metadata comes first and tensors follow in
  // layout order.
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  if (layout.metadata) header["__metadata__"] = *layout.metadata;
  std::uint64_t offset = 0;
  for (const auto& tensor : layout.tensors) {
    nlohmann::ordered_json entry;
    entry["dtype"] = tensor.dtype;
    entry["shape"] = tensor.shapeOverride ? *tensor.shapeOverride : nlohmann::ordered_json(tensor.shape);
    // Offsets count from the start of the data, not of the file. They advance by the real byte
    // size even when an override is written, so later tensors keep their true places.
    const std::uint64_t end = offset + tensor.bytes.size();
    entry["data_offsets"] = tensor.offsetsOverride ? *tensor.offsetsOverride : nlohmann::ordered_json::array({offset, end});
    header[tensor.name] = std::move(entry);
    offset = end;
  }
  std::string text = header.dump();
  // The outer remainder avoids padding an already aligned header: 61 bytes get 3 spaces, 64 get
  // none. The spaces count towards the declared header length.
  if (layout.alignHeader) text.append((8 - text.size() % 8) % 8, ' ');
  return text;
}

std::string safetensorsBytes(const SafetensorsLayout& layout) {
  const std::string header = safetensorsHeader(layout);
  std::string bytes;
  appendLength(bytes, header.size());
  bytes += header;
  for (const auto& tensor : layout.tensors) bytes += tensor.bytes;
  return bytes;
}

void writeSafetensors(const std::filesystem::path& path, const SafetensorsLayout& layout) {
  const std::string header = safetensorsHeader(layout);
  std::string start;
  appendLength(start, header.size());
  start += header;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(start.data(), static_cast<std::streamsize>(start.size()));
  for (const auto& tensor : layout.tensors) out.write(tensor.bytes.data(), static_cast<std::streamsize>(tensor.bytes.size()));
  // Closing flushes buffered data, so the single check after it also catches late write errors, as
  // well as a failed open.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string safetensorsFromParts(std::string_view header, std::string_view data, std::optional<std::int64_t> declaredLength) {
  std::string bytes;
  // A negative declared length wraps to a huge unsigned value: -8 is written as F8 followed by
  // seven FF bytes.
  appendLength(bytes, static_cast<std::uint64_t>(declaredLength.value_or(static_cast<std::int64_t>(header.size()))));
  bytes += header;
  bytes += data;
  return bytes;
}

// Kept by hand: a new enumerator also needs adding here, in defectName and in brokenSafetensors,
// which would otherwise return a valid file for it.
std::vector<SafetensorsDefect> allSafetensorsDefects() {
  using D = SafetensorsDefect;
  return {D::truncatedHeader,   D::emptyHeader,      D::negativeHeaderLength, D::headerLengthPastEnd,
          D::headerNotObject,   D::headerNotJson,    D::offsetsPastData,      D::negativeDimension,
          D::threeOffsets,      D::reversedOffsets,  D::entryNotObject,       D::dtypeNotString};
}

std::string_view defectName(SafetensorsDefect defect) {
  switch (defect) {
    case SafetensorsDefect::truncatedHeader: return "truncated-header";
    case SafetensorsDefect::emptyHeader: return "empty-header";
    case SafetensorsDefect::negativeHeaderLength: return "negative-header-length";
    case SafetensorsDefect::headerLengthPastEnd: return "header-length-past-end";
    case SafetensorsDefect::headerNotObject: return "header-not-object";
    case SafetensorsDefect::headerNotJson: return "header-not-json";
    case SafetensorsDefect::offsetsPastData: return "offsets-past-data";
    case SafetensorsDefect::negativeDimension: return "negative-dimension";
    case SafetensorsDefect::threeOffsets: return "three-offsets";
    case SafetensorsDefect::reversedOffsets: return "reversed-offsets";
    case SafetensorsDefect::entryNotObject: return "entry-not-object";
    case SafetensorsDefect::dtypeNotString: return "dtype-not-string";
  }
  return "unknown";
}

std::string brokenSafetensors(SafetensorsDefect defect) {
  const std::vector<float> two = {0.5f, -1.5f};
  SafetensorsLayout layout;
  layout.tensors.push_back(f32Tensor("t", {2}, two));
  // This reference reaches into the layout, so overrides set through it show up in the final
  // safetensorsBytes call. Adding another tensor could invalidate it.
  auto& t = layout.tensors.front();
  const std::string valid = safetensorsBytes(layout);
  switch (defect) {
    // One byte short of the 8-byte length field itself.
    case SafetensorsDefect::truncatedHeader: return valid.substr(0, 7);
    case SafetensorsDefect::emptyHeader: return safetensorsFromParts("", "");
    case SafetensorsDefect::negativeHeaderLength: return safetensorsFromParts(safetensorsHeader(layout), t.bytes, -8);
    case SafetensorsDefect::headerLengthPastEnd: {
      const std::string header = safetensorsHeader(layout);
      // Header and data are all that follow the length field, so this claims exactly one byte more
      // than the file holds.
      return safetensorsFromParts(header, t.bytes, static_cast<std::int64_t>(header.size() + t.bytes.size() + 1));
    }
    case SafetensorsDefect::headerNotObject: return safetensorsFromParts(R"([{"dtype":"F32"}])", t.bytes);
    case SafetensorsDefect::headerNotJson: return safetensorsFromParts(R"({"t": {"dtype": "F32",)", t.bytes);
    case SafetensorsDefect::offsetsPastData: t.offsetsOverride = nlohmann::ordered_json::array({0, 10}); break;
    case SafetensorsDefect::negativeDimension: t.shapeOverride = nlohmann::ordered_json::array({-2}); break;
    case SafetensorsDefect::threeOffsets: t.offsetsOverride = nlohmann::ordered_json::array({0, 4, 8}); break;
    case SafetensorsDefect::reversedOffsets: t.offsetsOverride = nlohmann::ordered_json::array({8, 0}); break;
    case SafetensorsDefect::entryNotObject: {
      return safetensorsFromParts(R"({"t": [0, 8]})", t.bytes);
    }
    case SafetensorsDefect::dtypeNotString: {
      return safetensorsFromParts(R"({"t": {"dtype": 32, "shape": [2], "data_offsets": [0, 8]}})", t.bytes);
    }
  }
  return safetensorsBytes(layout);
}

}  // namespace dezerezizi::testing
