// The language-pack manifest as it comes from the network.

#include "fuzz/FuzzSupport.h"

#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "platform/foundation/Json/JsonCoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tirlow::fuzz::expectTypedErrors(
      [&] { platform::json::decodeText<tirlow::ModelManifest>(tirlow::fuzz::asText(data, size)); });
  return 0;
}
