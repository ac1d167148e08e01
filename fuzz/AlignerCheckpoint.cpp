// A maker's CTC checkpoint as the aligner's converter reads it: its
// configuration, input settings, vocabulary, model card and weights, as five
// parts of one input (an empty part is a file the maker did not ship).
// Whatever passes must be one the graph can be built from: every tensor the
// graph asks for is read with its shape's count of values.

#include <filesystem>

#include "TirlowEngine/Analysis/models/AlignerCheckpoint.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace tirlow::aligner;
  const auto input = tirlow::fuzz::parts(tirlow::fuzz::asText(data, size), 5);
  const fs::path source = tirlow::fuzz::scratchFolder() / "checkpoint";
  fs::remove_all(source);
  fs::create_directories(source);
  const char* names[] = {"config.json", "preprocessor_config.json", "vocab.json", "README.md", "model.safetensors"};
  for (std::size_t i = 0; i < 5; ++i) {
    if (!input[i].empty()) tirlow::fuzz::writeFile(source / names[i], input[i]);
  }
  tirlow::fuzz::expectTypedJsonErrors([&] {
    const Checkpoint checkpoint = Checkpoint::read(source);
    if (checkpoint.blank < 0 || checkpoint.blank >= checkpoint.architecture.classes)
      tirlow::fuzz::fault("the blank lies outside the classes", "");
    if (checkpoint.letterCase != "upper" && checkpoint.letterCase != "lower")
      tirlow::fuzz::fault("the vocabulary's case is neither", checkpoint.letterCase.c_str());
    const CheckpointWeights weights(sourceFile(source, "model.safetensors"), checkpoint.architecture);
    const Weights read = weights.weights();
    for (const ExpectedTensor& tensor : expectedTensors(checkpoint.architecture)) {
      std::int64_t count = 1;
      for (const std::int64_t d : tensor.shape) count *= d;
      if (static_cast<std::int64_t>(read(tensor).size()) != count)
        tirlow::fuzz::fault("a weight disagrees with its shape", tensor.name.c_str());
    }
  });
  return 0;
}
