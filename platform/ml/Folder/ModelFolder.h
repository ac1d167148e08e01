// The model folder "<Name>.mlmodelc/": "coremldata.bin" (our metadata as
// JSON: functions with their inputs, outputs and states, the default
// function and the author's metadata), "model.mil" (a short program text
// naming each function's graph as "@model_path/weights/<function>.onnx" and
// ending with "}") and "weights/<function>.onnx", and from compiling,
// "weights/<function>.packed" (the graph's product weights packed for the
// processor that compiled it, mapped by later loads). A folder is untrusted
// input: every size is checked before anything is read or allocated, and a
// damaged folder is an invalidModel error.
#pragma once

#include "platform/ml/Model/ModelDescription.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml {

inline constexpr std::string_view modelMetadataFileName = "coremldata.bin";
inline constexpr std::string_view modelProgramFileName = "model.mil";
inline constexpr std::string_view modelWeightsFolderName = "weights";
inline constexpr std::string_view modelFolderExtension = ".mlmodelc";
inline constexpr std::string_view modelPackageExtension = ".mlpackage";
inline constexpr std::string_view defaultFunctionName = "main";
// "weights/<function>.packed": the function's product weights packed for
// the processor that compiled the folder (optional; see Model::load).
inline constexpr std::string_view packedWeightsExtension = ".packed";

// Largest files a folder may hold.
inline constexpr std::size_t maxMetadataBytes = std::size_t{16} << 20;
inline constexpr std::size_t maxProgramBytes = std::size_t{1} << 20;
inline constexpr std::size_t maxGraphBytes = std::size_t{2} << 30;
// Largest state buffer a folder may ask for.
inline constexpr std::size_t maxStateBytes = std::size_t{4} << 30;

// A state: a buffer the layer keeps between predictions, read by the graph
// input `input` and replaced by the graph output `output` after each run.
struct StateMetadata {
  FeatureDescription description;  // fixed shape
  std::string input;
  std::string output;

  bool operator==(const StateMetadata&) const = default;
  json::Value toJson(const json::Encoder& encoder) const;
  static StateMetadata fromJson(const json::Decoder& decoder);
};

struct FunctionMetadata {
  std::string name;
  // Input and output names are the graph's value names.
  std::vector<FeatureDescription> inputs;
  std::vector<FeatureDescription> outputs;
  std::vector<StateMetadata> states;

  bool operator==(const FunctionMetadata&) const = default;
  json::Value toJson(const json::Encoder& encoder) const;
  static FunctionMetadata fromJson(const json::Decoder& decoder);
};

struct ModelFolderMetadata {
  static constexpr int currentFormatVersion = 1;

  int formatVersion = currentFormatVersion;
  std::string defaultFunctionName{ml::defaultFunctionName};
  std::vector<FunctionMetadata> functions;
  ModelMetadata metadata;

  const FunctionMetadata* function(std::string_view name) const noexcept;
  // Throws ModelError(invalidModel) naming what is wrong: an unknown format
  // version, no functions, an unsafe or repeated name, a shape of too many
  // dimensions or outside its own constraint, a state that is not fixed or
  // too large.
  void validate() const;

  bool operator==(const ModelFolderMetadata&) const = default;
  json::Value toJson(const json::Encoder& encoder) const;
  static ModelFolderMetadata fromJson(const json::Decoder& decoder);
};

// Function names stand in file names: letters, digits, "_", "-" and ".",
// not first, at most 128 characters.
bool isSafeFunctionName(std::string_view name) noexcept;

// Reads and validates a folder's metadata. Throws ModelError:
// modelNotFound when nothing is at `folder`, invalidModel otherwise.
ModelFolderMetadata readModelFolderMetadata(const std::filesystem::path& folder);
// A file's bytes mapped read-only (a private mapping: pages not yet read
// may still show a change made to the file, so folders are replaced whole,
// by rename, never rewritten in place); unmapped by the destructor or
// release(), so a caller drops them as soon as it has read what it needs.
class MappedModelFile {
 public:
  MappedModelFile() = default;
  MappedModelFile(const void* data, std::size_t size) noexcept : data_(data), size_(size) {}
  ~MappedModelFile() { release(); }
  MappedModelFile(MappedModelFile&& other) noexcept;
  MappedModelFile& operator=(MappedModelFile&& other) noexcept;

  std::string_view bytes() const noexcept { return {static_cast<const char*>(data_), size_}; }
  void release() noexcept;

 private:
  const void* data_ = nullptr;
  std::size_t size_ = 0;
};

// The graph bytes of one function; the program text must name them.
MappedModelFile mapFunctionGraph(const std::filesystem::path& folder, std::string_view function);

// A whole regular file of at most `limit` bytes; anything else is
// ModelError(invalidModel) naming the file.
std::string readModelFile(const std::filesystem::path& path, std::size_t limit);

// The program text of a folder with these functions.
std::string modelProgramText(const ModelFolderMetadata& metadata);

// Writes a complete model folder at `destination`, which must not exist:
// assembled beside it and moved into place whole. `graphs` holds each
// function's ONNX bytes by function name. Throws ModelError
// (compilationFailed) when it cannot be written, invalidModel when the
// metadata is not valid.
void writeModelFolder(const std::filesystem::path& destination, const ModelFolderMetadata& metadata,
                      const std::map<std::string, std::string>& graphs);

}  // namespace platform::ml
