// A model folder: its metadata, program text and graph, as three parts of
// one input, loaded as a model.

#include "fuzz/FuzzSupport.h"

#include "platform/ml/Folder/ModelFolder.h"
#include "platform/ml/Model/Model.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = tirlow::fuzz::parts(tirlow::fuzz::asText(data, size), 3);
  const auto folder = tirlow::fuzz::scratchFolder() / "Fuzzed.mlmodelc";
  std::filesystem::remove_all(folder);
  tirlow::fuzz::writeFile(folder / platform::ml::modelMetadataFileName, input[0]);
  tirlow::fuzz::writeFile(folder / platform::ml::modelProgramFileName, input[1]);
  tirlow::fuzz::writeFile(folder / platform::ml::modelWeightsFolderName / "main.onnx", input[2]);
  tirlow::fuzz::expectTypedErrors([&] { platform::ml::Model::load(folder); });
  return 0;
}
