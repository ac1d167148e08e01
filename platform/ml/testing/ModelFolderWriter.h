// Tiny model folders (and packages) for tests, from graphs in the ONNX text
// syntax or from the runtime's model builder. Inputs and outputs are
// described from the graph unless a test gives an input's constraint.
//
//   PrivateTempFolder temp = PrivateTempFolder::create("ml-test-");
//   auto folder = test::writeModelFolder(temp.path(), "Doubler", test::onnxFromText(R"(
//     <ir_version: 8, opset_import: ["" : 17]>
//     g (float[1, N] x) => (float[1, N] y) { y = Add(x, x) }
//   )"));
//   Model model = Model::load(folder);
#pragma once

#include "platform/ml/Folder/ModelFolder.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml::test {

struct TestFunction {
  std::string name{defaultFunctionName};
  std::string onnx;  // the graph's bytes
  std::vector<StateMetadata> states;
  // Constraints that replace those described from the graph, by input name.
  std::map<std::string, MultiArrayConstraint> inputConstraints;
};

// ONNX text to model bytes (the runtime's test parser).
std::string onnxFromText(std::string_view text, const onnxrt::test::Initializers& initializers = {});

// The metadata the folder of these functions gets.
ModelFolderMetadata folderMetadata(const std::vector<TestFunction>& functions, const ModelMetadata& metadata = {},
                                   std::optional<std::string> defaultFunction = std::nullopt);

// Writes "<parent>/<name>.mlmodelc" and returns its path.
std::filesystem::path writeModelFolder(const std::filesystem::path& parent, std::string_view name,
                                       const std::vector<TestFunction>& functions, const ModelMetadata& metadata = {},
                                       std::optional<std::string> defaultFunction = std::nullopt);
std::filesystem::path writeModelFolder(const std::filesystem::path& parent, std::string_view name, std::string onnx);

// Writes "<parent>/<name>.mlpackage" with a manifest that leaves every
// input and output to be described from the graphs (states are named).
std::filesystem::path writeModelPackage(const std::filesystem::path& parent, std::string_view name,
                                        const std::vector<TestFunction>& functions, const ModelMetadata& metadata = {});

MultiArrayConstraint fixedConstraint(MultiArrayDataType type, Shape shape);
MultiArrayConstraint enumeratedConstraint(MultiArrayDataType type, std::vector<Shape> shapes);
// Default shape: every range's lower bound.
MultiArrayConstraint rangeConstraint(MultiArrayDataType type, std::vector<SizeRange> ranges);
StateMetadata stateOf(std::string name, MultiArrayDataType type, Shape shape, std::string input, std::string output);

}  // namespace platform::ml::test
