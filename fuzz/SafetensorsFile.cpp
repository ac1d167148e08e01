// A safetensors file as the platform reads a maker's checkpoint: the header
// checked, then every tensor's bytes and, for the float types, its values.
// A tensor that passed the checks must lie inside the data and hold what its
// shape says.

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/ml/Tensors/SafetensorsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of the input's exact length, so a read past it is seen.
  std::vector<std::byte> bytes(size);
  if (size > 0) std::memcpy(bytes.data(), data, size);
  tirlow::fuzz::expectTypedJsonErrors([&] {
    const auto file = platform::ml::SafetensorsFile::parse(bytes, "fuzz.safetensors");
    for (const auto& [name, tensor] : file.tensors()) {
      const auto span = file.bytes(name);
      const auto* first = reinterpret_cast<const std::byte*>(span.data());
      if (span.size() > 0 && (first < bytes.data() || first + span.size() > bytes.data() + bytes.size()))
        tirlow::fuzz::fault("a tensor's bytes leave the file", name.c_str());
      const std::int64_t item = platform::ml::SafetensorsFile::elementSize(tensor.dtype);
      if (item <= 0 || tensor.elements() * item != static_cast<std::int64_t>(span.size()))
        tirlow::fuzz::fault("a tensor's bytes disagree with its shape", name.c_str());
      if (tensor.dtype != "F32" && tensor.dtype != "F16" && tensor.dtype != "BF16") continue;
      const std::vector<float> values = file.floats(name);
      if (static_cast<std::int64_t>(values.size()) != tensor.elements())
        tirlow::fuzz::fault("a tensor's values disagree with its shape", name.c_str());
    }
  });
  return 0;
}
