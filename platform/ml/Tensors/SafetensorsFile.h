// A safetensors file (an 8-byte little-endian header length, a JSON header
// naming each tensor's dtype, shape and byte span, then the tensors' bytes),
// mapped read-only. The file is untrusted: before any tensor is read, every
// header entry must be well formed, its span inside the data region, no two
// spans may overlap, and a span must hold exactly its shape's elements of its
// dtype. Failures are SafetensorsError naming the file and, where one is at
// fault, the tensor, with the kind of fault for callers that tell them apart.
//
//   const auto file = SafetensorsFile::open(folder / "model.safetensors");
//   const auto& bias = file.tensor("lm_head.bias");   // dtype, shape
//   std::vector<float> values = file.floats("lm_head.bias");
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class MappedFile;
}

namespace platform::ml {

class SafetensorsError : public std::runtime_error {
 public:
  enum class Kind {
    unreadable,    // the file cannot be opened or mapped
    truncated,     // shorter than the header length
    headerLength,  // the header length passes the file or the limit
    notJson,
    notObject,     // the header is JSON but not an object
    metadata,      // "__metadata__" is not an object of strings
    entry,         // a tensor is not described by an object
    dtype,         // missing or unknown
    shape,         // missing, not sizes, or too many elements
    offsets,       // not an ascending pair of whole numbers
    outsideData,   // the span passes the data region
    sizeMismatch,  // the span does not hold the shape's elements of the dtype
    overlap,       // two tensors share bytes
    noTensor,      // asked for a tensor the file does not have
    notFloat,      // asked for floats from another dtype, or into the wrong count
  };
  // "<file>: <detail>", as the message.
  SafetensorsError(Kind kind, std::string file, std::string detail);
  Kind kind() const noexcept { return kind_; }
  const std::string& file() const noexcept { return file_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  Kind kind_;
  std::string file_;
  std::string detail_;
};

class SafetensorsFile {
 public:
  struct Tensor {
    std::string dtype;                // "F32", "F16", "BF16", "I64", …
    std::vector<std::int64_t> shape;  // empty for a scalar
    std::int64_t begin = 0;           // byte span in the data region
    std::int64_t end = 0;
    std::int64_t elements() const;
  };

  // Largest header read; the format's own writer stays far below it.
  static constexpr std::int64_t maxHeaderBytes = std::int64_t{100} << 20;

  // Throws SafetensorsError for a file that is not a well-formed
  // safetensors file; `name` stands for the file in messages (default: its
  // file name).
  static SafetensorsFile open(const std::filesystem::path& path, std::string name = {});
  // The same checks over bytes held elsewhere (kept alive by the caller).
  static SafetensorsFile parse(std::span<const std::byte> bytes, std::string name);

  const std::string& name() const noexcept { return name_; }
  const std::map<std::string, Tensor>& tensors() const noexcept { return tensors_; }
  // The "__metadata__" member's string pairs.
  const std::map<std::string, std::string>& metadata() const noexcept { return metadata_; }
  bool contains(const std::string& tensor) const { return tensors_.contains(tensor); }
  // Throws SafetensorsError when the file has no such tensor.
  const Tensor& tensor(const std::string& tensor) const;
  // The tensor's bytes, inside the mapping.
  std::span<const std::byte> bytes(const std::string& tensor) const;
  // Its elements widened to floats: F32, F16 and BF16 only.
  std::vector<float> floats(const std::string& tensor) const;
  // The same into `out`, which must hold exactly the tensor's elements.
  void readFloats(const std::string& tensor, std::span<float> out) const;

  // Bytes of one element of a dtype the format names, 0 for any other.
  static std::int64_t elementSize(std::string_view dtype) noexcept;

 private:
  SafetensorsFile() = default;
  std::shared_ptr<const MappedFile> mapping_;
  std::span<const std::byte> data_;  // the data region
  std::string name_;
  std::map<std::string, Tensor> tensors_;
  std::map<std::string, std::string> metadata_;
};

}  // namespace platform::ml
