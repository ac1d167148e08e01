// Builders of model folders and files on disk for the download tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "platform/foundation/Crypto/Sha256.h"

namespace dezerezizi::testing {

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program text of a compiled model whose one function reads its
// weights from weights/main.onnx.
inline std::string modelProgram(std::string_view weights = "weights/main.onnx") {
  return "program(1.0)\n{\n  func main() [blob = \"@model_path/" + std::string(weights) + "\"];\n}\n";
}

// A complete compiled model folder: coremldata.bin, model.mil, weights.
inline void writeCompiledModel(const std::filesystem::path& folder, std::string_view weights = "weights-bytes") {
  writeFile(folder / "coremldata.bin", "{\"functions\":[\"main\"]}");
  writeFile(folder / "model.mil", modelProgram());
  writeFile(folder / "weights" / "main.onnx", weights);
}

inline std::string sha256Hex(std::string_view bytes) { return platform::Sha256::hex(platform::Sha256::of(bytes)); }

inline std::string gitBlobSha1(std::string_view bytes) {
  ModelHub::HashState state(ModelHub::HashState::Algorithm::sha1);
  state.update("blob " + std::to_string(bytes.size()));
  state.update(std::string_view("\0", 1));
  state.update(bytes);
  return state.finishHex();
}

}  // namespace dezerezizi::testing
