// A published CTC checkpoint of the wav2vec 2.0 family as its maker ships
// it: "config.json" (the architecture), "preprocessor_config.json" (the
// input's rate and normalisation, where shipped), "vocab.json" (token to class),
// "README.md" (the model card, for its licence) and "model.safetensors"
// (the weights under their published names). Everything read is checked
// against what the aligner's graph builds; a checkpoint it cannot build is a
// CheckpointError naming the file and what is wrong.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "TirlowEngine/Analysis/models/AlignerGraph.h"
#include "platform/ml/Tensors/SafetensorsFile.h"

namespace tirlow::aligner {

class CheckpointError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Checkpoint {
  Architecture architecture;
  nlohmann::ordered_json vocabulary;  // as published: token to class
  std::int64_t blank = 0;             // the padding token, CTC's blank
  std::optional<std::int64_t> wordDelimiter;
  std::string letterCase;  // "upper" or "lower", from the vocabulary's letters
  std::string licence;     // the model card's licence id

  // Reads the four small files of `source`.
  static Checkpoint read(const std::filesystem::path& source);
};

// The weights of "model.safetensors", checked before any is read: every
// tensor the graph needs is there, of a float dtype and its expected shape.
// A weight-normalised convolution stored as "…weight_g" and "…weight_v" is
// recombined (g · v / ‖v‖, the norm over the axes where g has extent 1).
class CheckpointWeights {
 public:
  CheckpointWeights(const std::filesystem::path& file, const Architecture& architecture);

  // Reads each tensor as the graph asks; `progress` hears the fraction of
  // the needed values read so far.
  Weights weights(std::function<void(double)> progress = {}) const;
  std::vector<float> read(const ExpectedTensor& tensor) const;

 private:
  platform::ml::SafetensorsFile file_;
  std::vector<ExpectedTensor> expected_;
  std::int64_t totalElements_ = 0;
};

// The file at `name` inside `source`, which must be a regular file there
// (a link may point only inside `source`).
std::filesystem::path sourceFile(const std::filesystem::path& source, const std::string& name);

}  // namespace tirlow::aligner
