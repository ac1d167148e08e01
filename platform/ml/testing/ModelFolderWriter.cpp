#include "platform/ml/testing/ModelFolderWriter.h"

#include "platform/ml/Folder/ModelCompiler.h"

#include <fstream>
#include <stdexcept>

namespace platform::ml::test {

namespace fs = std::filesystem;

std::string onnxFromText(std::string_view text, const onnxrt::test::Initializers& initializers) {
  return onnxrt::test::modelFromText(text, initializers);
}

ModelFolderMetadata folderMetadata(const std::vector<TestFunction>& functions, const ModelMetadata& metadata,
                                   std::optional<std::string> defaultFunction) {
  ModelFolderMetadata folder;
  folder.metadata = metadata;
  for (const TestFunction& f : functions) {
    FunctionMetadata described = describeGraph(f.onnx, f.name, f.states);
    for (FeatureDescription& input : described.inputs) {
      auto given = f.inputConstraints.find(input.name);
      if (given != f.inputConstraints.end()) input.multiArrayConstraint = given->second;
    }
    folder.functions.push_back(std::move(described));
  }
  folder.defaultFunctionName = defaultFunction.value_or(functions.empty() ? std::string(defaultFunctionName)
                                                                          : functions.front().name);
  return folder;
}

fs::path writeModelFolder(const fs::path& parent, std::string_view name, const std::vector<TestFunction>& functions,
                          const ModelMetadata& metadata, std::optional<std::string> defaultFunction) {
  const fs::path destination = parent / (std::string(name) + std::string(modelFolderExtension));
  std::map<std::string, std::string> graphs;
  for (const TestFunction& f : functions) graphs.emplace(f.name, f.onnx);
  writeModelFolder(destination, folderMetadata(functions, metadata, std::move(defaultFunction)), graphs);
  return destination;
}

fs::path writeModelFolder(const fs::path& parent, std::string_view name, std::string onnx) {
  TestFunction function;
  function.onnx = std::move(onnx);
  return writeModelFolder(parent, name, std::vector<TestFunction>{function});
}

fs::path writeModelPackage(const fs::path& parent, std::string_view name, const std::vector<TestFunction>& functions,
                           const ModelMetadata& metadata) {
  const fs::path package = parent / (std::string(name) + std::string(modelPackageExtension));
  fs::create_directories(package / packageDataFolderName);
  json::Value manifest = json::Value::object();
  manifest["formatVersion"] = ModelFolderMetadata::currentFormatVersion;
  manifest["metadata"] = json::encode(metadata);
  json::Value list = json::Value::array();
  for (const TestFunction& f : functions) {
    json::Value entry = json::Value::object();
    entry["name"] = f.name;
    entry["states"] = json::encode(f.states);
    list.push_back(std::move(entry));
    std::ofstream(package / packageDataFolderName / (f.name + ".onnx"), std::ios::binary) << f.onnx;
  }
  manifest["functions"] = std::move(list);
  std::ofstream(package / packageManifestFileName) << json::dump(manifest, {.sortedKeys = false, .pretty = true});
  return package;
}

MultiArrayConstraint fixedConstraint(MultiArrayDataType type, Shape shape) {
  MultiArrayConstraint c;
  c.dataType = type;
  c.shape = std::move(shape);
  return c;
}

MultiArrayConstraint enumeratedConstraint(MultiArrayDataType type, std::vector<Shape> shapes) {
  if (shapes.empty()) throw std::invalid_argument("an enumerated constraint needs a shape");
  MultiArrayConstraint c;
  c.dataType = type;
  c.shape = shapes.front();
  c.shapeConstraint.type = ShapeConstraintType::enumerated;
  c.shapeConstraint.enumeratedShapes = std::move(shapes);
  return c;
}

MultiArrayConstraint rangeConstraint(MultiArrayDataType type, std::vector<SizeRange> ranges) {
  MultiArrayConstraint c;
  c.dataType = type;
  for (const SizeRange& r : ranges) c.shape.push_back(r.lowerBound);
  c.shapeConstraint.type = ShapeConstraintType::range;
  c.shapeConstraint.sizeRangeForDimension = std::move(ranges);
  return c;
}

StateMetadata stateOf(std::string name, MultiArrayDataType type, Shape shape, std::string input, std::string output) {
  StateMetadata state;
  state.description.name = std::move(name);
  state.description.type = FeatureType::state;
  state.description.multiArrayConstraint = fixedConstraint(type, std::move(shape));
  state.input = std::move(input);
  state.output = std::move(output);
  return state;
}

}  // namespace platform::ml::test
