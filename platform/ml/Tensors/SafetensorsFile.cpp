#include "platform/ml/Tensors/SafetensorsFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Files/MappedFile.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/onnxrt/Core/DataType.h"

namespace platform::ml {

namespace {

// A JSON number that is an integer (unsigned or signed) within int64.
std::optional<std::int64_t> integerOf(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

SafetensorsError::SafetensorsError(Kind kind, std::string file, std::string detail)
    : std::runtime_error(file + ": " + detail), kind_(kind), file_(std::move(file)), detail_(std::move(detail)) {}

std::int64_t SafetensorsFile::Tensor::elements() const {
  std::int64_t n = 1;
  for (const std::int64_t d : shape) n *= d;  // checked when the header was read
  return n;
}

std::int64_t SafetensorsFile::elementSize(std::string_view dtype) noexcept {
  if (dtype == "F64" || dtype == "I64" || dtype == "U64") return 8;
  if (dtype == "F32" || dtype == "I32" || dtype == "U32") return 4;
  if (dtype == "F16" || dtype == "BF16" || dtype == "I16" || dtype == "U16") return 2;
  if (dtype == "I8" || dtype == "U8" || dtype == "BOOL" || dtype == "F8_E5M2" || dtype == "F8_E4M3") return 1;
  return 0;
}

SafetensorsFile SafetensorsFile::open(const std::filesystem::path& path, std::string name) {
  if (name.empty()) name = path.filename().string();
  std::shared_ptr<const MappedFile> mapping;
  try {
    mapping = MappedFile::open(path);
  } catch (const std::filesystem::filesystem_error& e) {
    throw SafetensorsError(SafetensorsError::Kind::unreadable, name,
                           std::string("cannot be read (") + e.code().message() + ")");
  }
  SafetensorsFile file = parse(mapping->bytes(), std::move(name));
  file.mapping_ = std::move(mapping);
  return file;
}

SafetensorsFile SafetensorsFile::parse(std::span<const std::byte> bytes, std::string name) {
  using Kind = SafetensorsError::Kind;
  const auto fail = [&](Kind kind, std::string detail) { return SafetensorsError(kind, name, std::move(detail)); };
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (size < 8) throw fail(Kind::truncated, "too short for a header length (" + std::to_string(size) + " bytes)");
  std::uint64_t declared = 0;
  for (int i = 7; i >= 0; --i) declared = (declared << 8) | std::to_integer<std::uint64_t>(bytes[static_cast<std::size_t>(i)]);
  if (declared > static_cast<std::uint64_t>(maxHeaderBytes) || static_cast<std::int64_t>(declared) > size - 8) {
    throw fail(Kind::headerLength, "the header length " + std::to_string(declared) + " passes the file's " +
                                       std::to_string(size) + " bytes");
  }
  const auto headerBytes = static_cast<std::int64_t>(declared);
  const auto* headerStart = reinterpret_cast<const char*>(bytes.data()) + 8;
  nlohmann::json header;
  try {
    header = nlohmann::json::parse(headerStart, headerStart + headerBytes);
  } catch (const nlohmann::json::exception&) {
    throw fail(Kind::notJson, "the header is not JSON");
  }
  if (!header.is_object()) throw fail(Kind::notObject, "the header is not a JSON object");

  SafetensorsFile file;
  // A copy: `fail` still names the file in the checks below.
  file.name_ = name;
  file.data_ = bytes.subspan(static_cast<std::size_t>(8 + headerBytes));
  const auto payload = static_cast<std::int64_t>(file.data_.size());
  for (const auto& item : header.items()) {
    // Named, not bound: a lambda may not capture a structured binding in clang's C++20.
    const std::string& key = item.key();
    const nlohmann::json& value = item.value();
    const auto bad = [&](Kind kind, const std::string& what) {
      return fail(kind, "tensor " + cutForMessage(key) + ": " + what);
    };
    if (key == "__metadata__") {
      if (!value.is_object()) throw fail(Kind::metadata, "__metadata__ is not an object");
      for (const auto& [k, v] : value.items()) {
        if (!v.is_string()) throw fail(Kind::metadata, "__metadata__ " + cutForMessage(k) + " is not a string");
        file.metadata_.emplace(k, v.get<std::string>());
      }
      continue;
    }
    if (!value.is_object()) throw bad(Kind::entry, "not an object");
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string()) throw bad(Kind::dtype, "no dtype");
    if (shape == value.end() || !shape->is_array()) throw bad(Kind::shape, "no shape");
    if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2) {
      throw bad(Kind::offsets, "no data_offsets pair");
    }
    Tensor t;
    t.dtype = dtype->get<std::string>();
    const std::int64_t itemSize = elementSize(t.dtype);
    if (itemSize == 0) throw bad(Kind::dtype, "unknown dtype " + cutForMessage(t.dtype));
    std::int64_t count = 1;
    for (const auto& dimension : *shape) {
      const auto d = integerOf(dimension);
      if (!d || *d < 0) throw bad(Kind::shape, "a dimension is not a whole number of 0 or more");
      t.shape.push_back(*d);
      if (__builtin_mul_overflow(count, *d, &count)) throw bad(Kind::shape, "its shape has too many elements");
    }
    std::int64_t spanBytes = 0;
    if (__builtin_mul_overflow(count, itemSize, &spanBytes)) throw bad(Kind::shape, "its shape has too many elements");
    const auto begin = integerOf((*offsets)[0]);
    const auto end = integerOf((*offsets)[1]);
    if (!begin || !end || *begin < 0 || *begin > *end) {
      throw bad(Kind::offsets, "its data_offsets are not an ascending pair");
    }
    if (*end > payload) {
      throw bad(Kind::outsideData, "its bytes " + std::to_string(*begin) + "…" + std::to_string(*end) +
                                       " pass the data's " + std::to_string(payload) + " bytes");
    }
    if (*end - *begin != spanBytes) {
      throw bad(Kind::sizeMismatch, std::to_string(*end - *begin) + " bytes for shape " +
                                        cutForMessage(shapeText(t.shape)) + " of " + t.dtype + " (" +
                                        std::to_string(spanBytes) + " bytes)");
    }
    t.begin = *begin;
    t.end = *end;
    file.tensors_.emplace(key, std::move(t));
  }

  // Spans in file order; an empty tensor overlaps nothing.
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, const std::string*>> ordered;
  for (const auto& [key, t] : file.tensors_) {
    if (t.end > t.begin) ordered.push_back({{t.begin, t.end}, &key});
  }
  std::sort(ordered.begin(), ordered.end());
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    if (ordered[i].first.first < ordered[i - 1].first.second) {
      throw fail(Kind::overlap, "tensors " + cutForMessage(*ordered[i - 1].second) + " and " +
                                    cutForMessage(*ordered[i].second) + " share bytes");
    }
  }
  return file;
}

const SafetensorsFile::Tensor& SafetensorsFile::tensor(const std::string& tensor) const {
  const auto found = tensors_.find(tensor);
  if (found == tensors_.end()) throw SafetensorsError(SafetensorsError::Kind::noTensor, name_, "no tensor " + tensor);
  return found->second;
}

std::span<const std::byte> SafetensorsFile::bytes(const std::string& name) const {
  const Tensor& t = tensor(name);
  return data_.subspan(static_cast<std::size_t>(t.begin), static_cast<std::size_t>(t.end - t.begin));
}

std::vector<float> SafetensorsFile::floats(const std::string& name) const {
  std::vector<float> values(static_cast<std::size_t>(tensor(name).elements()));
  readFloats(name, values);
  return values;
}

void SafetensorsFile::readFloats(const std::string& name, std::span<float> out) const {
  const Tensor& t = tensor(name);
  const auto count = static_cast<std::size_t>(t.elements());
  if (out.size() != count) {
    throw SafetensorsError(SafetensorsError::Kind::notFloat, name_,
                           "tensor " + name + " has " + std::to_string(count) + " elements, not " +
                               std::to_string(out.size()));
  }
  const std::span<const std::byte> source = bytes(name);
  if (t.dtype == "F32") {
    if (count > 0) std::memcpy(out.data(), source.data(), count * sizeof(float));
    return;
  }
  if (t.dtype != "F16" && t.dtype != "BF16") {
    throw SafetensorsError(SafetensorsError::Kind::notFloat, name_,
                           "tensor " + name + " is " + t.dtype + ", not a float type");
  }
  // Through a small aligned buffer: the halves may sit at any address.
  constexpr std::size_t chunk = 8192;
  std::uint16_t halves[chunk];
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(chunk, count - done);
    std::memcpy(halves, source.data() + 2 * done, 2 * n);
    if (t.dtype == "F16") {
      onnxrt::halvesToFloats(halves, out.data() + done, static_cast<std::int64_t>(n));
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t bits = static_cast<std::uint32_t>(halves[i]) << 16;
        std::memcpy(&out[done + i], &bits, sizeof bits);
      }
    }
    done += n;
  }
}

}  // namespace platform::ml
