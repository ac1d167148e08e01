#include "platform/ml/Folder/ModelFolder.h"

#include "platform/ml/Arrays/ElementCopy.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/UniqueFd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

namespace platform::ml {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxFunctions = 256;
constexpr std::size_t maxFeatures = 4096;
constexpr std::size_t maxEnumeratedShapes = 4096;
constexpr std::size_t maxNameLength = 1024;
constexpr std::int64_t maxExtent = std::int64_t{1} << 40;

[[noreturn]] void invalid(const std::string& subject, const std::string& detail) {
  throw ModelError(ModelError::Code::invalidModel, subject, detail);
}

}  // namespace

std::string readModelFile(const fs::path& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));  // a FIFO must not block the load
  if (!fd) invalid(path.string(), std::string("cannot be read: ") + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) invalid(path.string(), "is not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    invalid(path.string(), std::to_string(info.st_size) + " bytes, more than the " + std::to_string(limit) + " allowed");
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) invalid(path.string(), std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A file that shrank while it was read is as damaged as a short one.
  if (done != bytes.size()) invalid(path.string(), "changed while it was read");
  return bytes;
}

namespace {

std::string graphReference(std::string_view function) {
  return "\"@model_path/" + std::string(modelWeightsFolderName) + "/" + std::string(function) + ".onnx\"";
}

void checkName(const std::string& what, const std::string& name) {
  if (name.empty()) invalid(what, "has no name");
  if (name.size() > maxNameLength) invalid(what, "has a name longer than " + std::to_string(maxNameLength) + " bytes");
}

void checkShape(const std::string& subject, const Shape& shape) {
  if (shape.size() > maxArrayRank) invalid(subject, "more than " + std::to_string(maxArrayRank) + " dimensions");
  for (std::int64_t extent : shape) {
    if (extent < 0 || extent > maxExtent) invalid(subject, "extent " + std::to_string(extent) + " in " + shapeText(shape));
  }
}

// `forInput`: the default shape must itself be accepted.
void checkConstraint(const std::string& subject, const MultiArrayConstraint& c, bool forInput) {
  checkShape(subject, c.shape);
  const ShapeConstraint& sc = c.shapeConstraint;
  switch (sc.type) {
    case ShapeConstraintType::fixed: break;
    case ShapeConstraintType::enumerated:
      if (sc.enumeratedShapes.empty() || sc.enumeratedShapes.size() > maxEnumeratedShapes) {
        invalid(subject, std::to_string(sc.enumeratedShapes.size()) + " enumerated shapes");
      }
      for (const Shape& s : sc.enumeratedShapes) {
        checkShape(subject, s);
        if (s.size() != c.shape.size()) invalid(subject, "enumerated shape " + shapeText(s) + " of another rank");
      }
      break;
    case ShapeConstraintType::range:
      if (sc.sizeRangeForDimension.size() != c.shape.size()) {
        invalid(subject, std::to_string(sc.sizeRangeForDimension.size()) + " ranges for " +
                             std::to_string(c.shape.size()) + " dimensions");
      }
      for (const SizeRange& r : sc.sizeRangeForDimension) {
        if (r.lowerBound < 0 || r.lowerBound > maxExtent || (r.upperBound && (*r.upperBound < r.lowerBound || *r.upperBound > maxExtent))) {
          invalid(subject, "a size range is empty or out of bounds");
        }
      }
      break;
  }
  if (forInput && !c.allows(c.shape)) invalid(subject, "default shape " + shapeText(c.shape) + " outside its constraint");
}

}  // namespace

json::Value StateMetadata::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("name", description.name)
      .field("multiArrayConstraint", description.multiArrayConstraint)
      .field("input", input)
      .field("output", output)
      .done();
}

StateMetadata StateMetadata::fromJson(const json::Decoder& decoder) {
  StateMetadata state;
  state.description = FeatureDescription::fromJson(decoder);
  state.description.type = FeatureType::state;
  state.input = decoder.required<std::string>("input");
  state.output = decoder.required<std::string>("output");
  return state;
}

json::Value FunctionMetadata::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("name", name)
      .field("inputs", inputs)
      .field("outputs", outputs)
      .field("states", states)
      .done();
}

FunctionMetadata FunctionMetadata::fromJson(const json::Decoder& decoder) {
  FunctionMetadata function;
  function.name = decoder.required<std::string>("name");
  function.inputs = decoder.required<std::vector<FeatureDescription>>("inputs");
  function.outputs = decoder.required<std::vector<FeatureDescription>>("outputs");
  function.states = decoder.optional<std::vector<StateMetadata>>("states", {});
  return function;
}

json::Value ModelFolderMetadata::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("formatVersion", formatVersion)
      .field("defaultFunctionName", defaultFunctionName)
      .field("functions", functions)
      .field("metadata", metadata)
      .done();
}

ModelFolderMetadata ModelFolderMetadata::fromJson(const json::Decoder& decoder) {
  ModelFolderMetadata folder;
  folder.formatVersion = decoder.required<int>("formatVersion");
  if (folder.formatVersion != currentFormatVersion) {
    decoder.fail(json::DecodingError::Kind::dataCorrupted,
                 "format version " + std::to_string(folder.formatVersion) + " is not " +
                     std::to_string(currentFormatVersion));
  }
  folder.functions = decoder.required<std::vector<FunctionMetadata>>("functions");
  folder.defaultFunctionName = decoder.optional<std::string>(
      "defaultFunctionName", folder.functions.empty() ? std::string(ml::defaultFunctionName) : folder.functions[0].name);
  folder.metadata = decoder.optional<ModelMetadata>("metadata", {});
  return folder;
}

const FunctionMetadata* ModelFolderMetadata::function(std::string_view name) const noexcept {
  for (const FunctionMetadata& f : functions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool isSafeFunctionName(std::string_view name) noexcept {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

void ModelFolderMetadata::validate() const {
  if (formatVersion != currentFormatVersion) invalid("formatVersion", std::to_string(formatVersion));
  if (functions.empty()) invalid("functions", "the model has no function");
  if (functions.size() > maxFunctions) invalid("functions", std::to_string(functions.size()) + " functions");
  std::set<std::string> functionNames;
  for (const FunctionMetadata& f : functions) {
    if (!isSafeFunctionName(f.name)) invalid("function \"" + f.name + "\"", "not a usable function name");
    if (!functionNames.insert(f.name).second) invalid("function \"" + f.name + "\"", "named twice");
    if (f.inputs.size() + f.outputs.size() + f.states.size() > maxFeatures) invalid(f.name, "too many features");
    if (f.outputs.empty() && f.states.empty()) invalid(f.name, "the function has no output and keeps no state");
    // Graph value names that the function reads and writes, each once.
    std::set<std::string> reads;
    std::set<std::string> writes;
    std::set<std::string> features;
    for (const FeatureDescription& d : f.inputs) {
      checkName("an input of " + f.name, d.name);
      if (!reads.insert(d.name).second || !features.insert(d.name).second) invalid(d.name, "named twice");
      checkConstraint("input \"" + d.name + "\"", d.multiArrayConstraint, true);
    }
    for (const FeatureDescription& d : f.outputs) {
      checkName("an output of " + f.name, d.name);
      if (!writes.insert(d.name).second || !features.insert(d.name).second) invalid(d.name, "named twice");
      checkConstraint("output \"" + d.name + "\"", d.multiArrayConstraint, false);
    }
    for (const StateMetadata& s : f.states) {
      const std::string subject = "state \"" + s.description.name + "\"";
      checkName("a state of " + f.name, s.description.name);
      checkName(subject, s.input);
      checkName(subject, s.output);
      if (!features.insert(s.description.name).second) invalid(subject, "named twice");
      if (!reads.insert(s.input).second) invalid(subject, "its input \"" + s.input + "\" is read twice");
      if (!writes.insert(s.output).second) invalid(subject, "its output \"" + s.output + "\" is written twice");
      const MultiArrayConstraint& c = s.description.multiArrayConstraint;
      if (c.shapeConstraint.type != ShapeConstraintType::fixed) invalid(subject, "a state has one fixed shape");
      if (c.dataType == MultiArrayDataType::float64) invalid(subject, "float64 states are not supported");
      checkShape(subject, c.shape);
      std::size_t bytes = elementSize(c.dataType);
      for (std::int64_t extent : c.shape) {
        if (extent != 0 && bytes > maxStateBytes / static_cast<std::size_t>(extent)) {
          invalid(subject, shapeText(c.shape) + " is larger than " + std::to_string(maxStateBytes) + " bytes");
        }
        bytes *= static_cast<std::size_t>(extent);
      }
    }
  }
  if (!function(defaultFunctionName)) invalid("defaultFunctionName", "no function \"" + defaultFunctionName + "\"");
}

ModelFolderMetadata readModelFolderMetadata(const fs::path& folder) {
  std::error_code error;
  const auto status = fs::status(folder, error);
  if (!fs::exists(status)) throw ModelError(ModelError::Code::modelNotFound, folder.string());
  if (!fs::is_directory(status)) invalid(folder.string(), "is not a folder");
  const std::string text = readModelFile(folder / modelMetadataFileName, maxMetadataBytes);
  ModelFolderMetadata metadata;
  try {
    metadata = json::decodeText<ModelFolderMetadata>(text);
  } catch (const json::DecodingError& e) {
    invalid((folder / modelMetadataFileName).string(), e.path().empty() ? e.detail() : e.path() + ": " + e.detail());
  }
  metadata.validate();
  return metadata;
}

MappedModelFile::MappedModelFile(MappedModelFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedModelFile& MappedModelFile::operator=(MappedModelFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void MappedModelFile::release() noexcept {
  if (data_) ::munmap(const_cast<void*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

namespace {

// Mapped instead of copied: a gigabyte of weights is not read twice, nor
// read at all where nothing needs it; pages are read as they are touched.
MappedModelFile mapModelFile(const fs::path& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));  // a FIFO must not block the load
  if (!fd) invalid(path.string(), std::string("cannot be read: ") + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) invalid(path.string(), "is not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    invalid(path.string(), std::to_string(info.st_size) + " bytes, more than the " + std::to_string(limit) + " allowed");
  }
  if (info.st_size == 0) return {};
  const auto size = static_cast<std::size_t>(info.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (p == MAP_FAILED) invalid(path.string(), std::string("cannot be mapped: ") + std::strerror(errno));
  ::madvise(p, size, MADV_SEQUENTIAL);
  return MappedModelFile(p, size);
}

}  // namespace

MappedModelFile mapFunctionGraph(const fs::path& folder, std::string_view function) {
  if (!isSafeFunctionName(function)) invalid(std::string(function), "not a usable function name");
  const std::string program = readModelFile(folder / modelProgramFileName, maxProgramBytes);
  const std::size_t last = program.find_last_not_of(" \t\r\n");
  if (last == std::string::npos || program[last] != '}') invalid((folder / modelProgramFileName).string(), "is cut short");
  if (program.find(graphReference(function)) == std::string::npos) {
    invalid((folder / modelProgramFileName).string(), "does not name the graph of \"" + std::string(function) + "\"");
  }
  return mapModelFile(folder / modelWeightsFolderName / (std::string(function) + ".onnx"), maxGraphBytes);
}

std::string modelProgramText(const ModelFolderMetadata& metadata) {
  std::string text = "program(1.0)\n{\n";
  for (const FunctionMetadata& f : metadata.functions) {
    text += "    func " + f.name + " = onnx(" + graphReference(f.name) + ");\n";
  }
  text += "}\n";
  return text;
}

namespace {

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw ModelError(ModelError::Code::compilationFailed, path.string(), "cannot be written");
}

}  // namespace

void writeModelFolder(const fs::path& destination, const ModelFolderMetadata& metadata,
                      const std::map<std::string, std::string>& graphs) {
  metadata.validate();
  for (const FunctionMetadata& f : metadata.functions) {
    if (!graphs.count(f.name)) throw ModelError(ModelError::Code::compilationFailed, f.name, "no graph for the function");
  }
  std::error_code error;
  if (fs::exists(fs::symlink_status(destination, error))) {
    throw ModelError(ModelError::Code::compilationFailed, destination.string(), "already exists");
  }
  const fs::path parent = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  const fs::path staging = parent / ("." + destination.filename().string() + "-" + randomSuffix() + ".tmp");
  try {
    fs::create_directory(staging);
    fs::create_directory(staging / modelWeightsFolderName);
    writeFile(staging / modelMetadataFileName, json::dump(json::encode(metadata), {.sortedKeys = false, .pretty = true}));
    writeFile(staging / modelProgramFileName, modelProgramText(metadata));
    for (const FunctionMetadata& f : metadata.functions) {
      writeFile(staging / modelWeightsFolderName / (f.name + ".onnx"), graphs.at(f.name));
    }
    fs::rename(staging, destination);
  } catch (const fs::filesystem_error& e) {
    fs::remove_all(staging, error);
    throw ModelError(ModelError::Code::compilationFailed, destination.string(), e.code().message());
  } catch (...) {
    fs::remove_all(staging, error);
    throw;
  }
}

}  // namespace platform::ml
