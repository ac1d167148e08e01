// A "Content-Range" header of a resumed download. The parse only reads the
// numbers; the download judges them against what it holds.

#include "fuzz/FuzzSupport.h"

#include "TirlowEngine/LanguagePacks/Transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tirlow::fuzz::expectTypedErrors(
      [&] { tirlow::Transfer::parseContentRange(std::string(tirlow::fuzz::asText(data, size))); });
  return 0;
}
