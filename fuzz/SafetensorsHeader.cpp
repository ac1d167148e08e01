// A PocketTts voice file: the bytes read as a safetensors header and as a
// voice's cache snapshot. Every span must lie inside the bytes, and every
// layer must hold what its shape says.

#include <optional>

#include "Dezerezizi/PocketTts/PocketTtsConstantsLoader.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using dezerezizi::PocketTtsConstantsLoader;
  const auto bytes = tirlow::fuzz::asText(data, size);
  tirlow::fuzz::expectTypedJsonErrors([&] {
    const auto tensors = PocketTtsConstantsLoader::parseSafetensors(bytes, "fuzz");
    for (const auto& [name, tensor] : tensors) {
      if (tensor.byteOffset < 8 || tensor.byteCount < 0 ||
          tensor.byteCount > static_cast<std::int64_t>(size) - tensor.byteOffset) {
        tirlow::fuzz::fault("a tensor's span leaves the file", name.c_str());
      }
    }
  });
  const auto file = tirlow::fuzz::scratchFolder() / "fuzz.safetensors";
  tirlow::fuzz::writeFile(file, bytes);
  tirlow::fuzz::expectTypedJsonErrors([&] {
    const auto snapshot = PocketTtsConstantsLoader::loadVoiceCacheSnapshot(file, "fuzz");
    for (const auto& layer : snapshot.layers) {
      if (layer.cache.size() != static_cast<std::size_t>(2 * snapshot.cacheSeqLen * 16 * 64)) {
        tirlow::fuzz::fault("a layer's cache disagrees with its shape", "");
      }
    }
  });
  return 0;
}
