// A project package's document, "project.json", read as the editor opens it.

#include "fuzz/FuzzSupport.h"

#include "TirlowCore/Project/ProjectPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto package = tirlow::fuzz::scratchFolder() / "Fuzzed.tirlow";
  tirlow::fuzz::writeFile(package / tirlow::ProjectPackage::kDocumentName, tirlow::fuzz::asText(data, size));
  tirlow::fuzz::expectTypedErrors([&] { tirlow::ProjectPackage::read(package); });
  return 0;
}
