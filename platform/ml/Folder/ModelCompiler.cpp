#include "platform/ml/Folder/ModelCompiler.h"

#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/Model/Model.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/onnxrt/Core/OnnxError.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace platform::ml {

namespace fs = std::filesystem;
namespace rt = platform::onnxrt;
using Code = ModelError::Code;

namespace {

MultiArrayDataType featureType(rt::DataType type, const std::string& value) {
  switch (type) {
    case rt::DataType::float16: return MultiArrayDataType::float16;
    case rt::DataType::float32: return MultiArrayDataType::float32;
    case rt::DataType::int32:
    case rt::DataType::int64: return MultiArrayDataType::int32;
    case rt::DataType::boolean: break;
    case rt::DataType::int8:
    case rt::DataType::uint8:
      throw ModelError(Code::unsupportedModel, value, "8-bit integer values are no model feature");
  }
  throw ModelError(Code::unsupportedModel, value, "boolean values are no model feature");
}

// Fixed where every extent is known, else a range from 1 up where one is not.
MultiArrayConstraint constraintOf(MultiArrayDataType type, const rt::DimShape& dims) {
  MultiArrayConstraint c;
  c.dataType = type;
  bool fixed = true;
  for (const rt::Dim& dim : dims) {
    if (dim.isConstant()) {
      c.shape.push_back(dim.value());
      c.shapeConstraint.sizeRangeForDimension.push_back({dim.value(), dim.value()});
    } else {
      fixed = false;
      c.shape.push_back(1);
      c.shapeConstraint.sizeRangeForDimension.push_back({1, std::nullopt});
    }
  }
  if (fixed) {
    c.shapeConstraint.sizeRangeForDimension.clear();
  } else {
    c.shapeConstraint.type = ShapeConstraintType::range;
  }
  return c;
}

const StateMetadata* stateReading(const std::vector<StateMetadata>& states, const std::string& input) {
  for (const StateMetadata& s : states) {
    if (s.input == input) return &s;
  }
  return nullptr;
}

bool isStateOutput(const std::vector<StateMetadata>& states, const std::string& output) {
  return std::any_of(states.begin(), states.end(), [&](const StateMetadata& s) { return s.output == output; });
}

[[noreturn]] void compileFailure(const fs::path& package, const std::exception& cause) {
  throw ModelError(Code::compilationFailed, package.string(), cause.what());
}

}  // namespace

FunctionMetadata describeGraph(std::string_view onnxBytes, std::string functionName, std::vector<StateMetadata> states) {
  FunctionMetadata function;
  function.name = std::move(functionName);
  try {
    rt::Graph graph = rt::Graph::read(onnxBytes);
    const std::vector<std::string> inputNames = graph.inputNames();
    for (std::size_t k = 0; k < inputNames.size(); ++k) {
      const rt::Fact& fact = graph.inputFact(k);
      if (!fact.type) throw ModelError(Code::invalidModel, inputNames[k], "the graph leaves the input's type open");
      if (const StateMetadata* state = stateReading(states, inputNames[k])) {
        graph.setInputFact(k, *fact.type, rt::dimsOf(state->description.multiArrayConstraint.shape));
        continue;
      }
      if (!fact.shape) throw ModelError(Code::invalidModel, inputNames[k], "the graph leaves the input's rank open");
      rt::DimShape dims = *fact.shape;
      for (std::size_t d = 0; d < dims.size(); ++d) {
        if (!dims[d].isKnown()) dims[d] = graph.symbol(inputNames[k] + ":" + std::to_string(d));
      }
      function.inputs.push_back({inputNames[k], FeatureType::multiArray,
                                 constraintOf(featureType(*fact.type, inputNames[k]), dims)});
      graph.setInputFact(k, *fact.type, std::move(dims));
    }
    const rt::TypedGraph typed = graph.intoTyped();
    const std::vector<std::string> outputNames = typed.outputNames();
    for (std::size_t i = 0; i < outputNames.size(); ++i) {
      if (isStateOutput(states, outputNames[i])) continue;
      const rt::Fact& fact = typed.outputFact(i);
      function.outputs.push_back({outputNames[i], FeatureType::multiArray,
                                  constraintOf(featureType(*fact.type, outputNames[i]), *fact.shape)});
    }
  } catch (const ModelError&) {
    throw;
  } catch (const rt::OnnxError& e) {
    using Kind = rt::OnnxError::Kind;
    const bool unsupported = e.kind() == Kind::unsupportedModel || e.kind() == Kind::unsupportedOperator;
    throw ModelError(unsupported ? Code::unsupportedModel : Code::invalidModel, function.name, e.what());
  } catch (const std::bad_alloc&) {
    throw ModelError(Code::allocationFailed, function.name, "while the graph was read");
  }
  function.states = std::move(states);
  return function;
}

void compileModel(const fs::path& package, const fs::path& destination) {
  std::error_code error;
  if (!fs::is_directory(package, error)) {
    throw ModelError(Code::compilationFailed, package.string(), "is not a model package folder");
  }
  ModelFolderMetadata metadata;
  std::map<std::string, std::string> graphs;
  try {
    const std::string manifest = readModelFile(package / packageManifestFileName, maxMetadataBytes);
    const json::Value document = json::parse(manifest);
    const json::Decoder decoder(document);
    metadata.formatVersion = decoder.required<int>("formatVersion");
    metadata.metadata = decoder.optional<ModelMetadata>("metadata", {});
    const json::Decoder functions = decoder.child("functions");
    for (std::size_t i = 0; i < functions.arraySize(); ++i) {
      const json::Decoder entry = functions.element(i);
      const std::string name = entry.required<std::string>("name");
      if (!isSafeFunctionName(name)) throw ModelError(Code::invalidModel, name, "not a usable function name");
      std::string bytes = readModelFile(package / packageDataFolderName / (name + ".onnx"), maxGraphBytes);
      FunctionMetadata function =
          describeGraph(bytes, name, entry.optional<std::vector<StateMetadata>>("states", {}));
      if (auto inputs = entry.optional<std::vector<FeatureDescription>>("inputs")) function.inputs = std::move(*inputs);
      if (auto outputs = entry.optional<std::vector<FeatureDescription>>("outputs")) {
        function.outputs = std::move(*outputs);
      }
      metadata.functions.push_back(std::move(function));
      graphs.emplace(name, std::move(bytes));
    }
    metadata.defaultFunctionName = decoder.optional<std::string>(
        "defaultFunctionName", metadata.functions.empty() ? std::string(defaultFunctionName) : metadata.functions[0].name);
    metadata.validate();
  } catch (const json::DecodingError& e) {
    throw ModelError(Code::compilationFailed, (package / packageManifestFileName).string(),
                     e.path().empty() ? e.detail() : e.path() + ": " + e.detail());
  } catch (const ModelError& e) {
    if (e.code() == Code::compilationFailed) throw;
    compileFailure(package, e);
  }

  writeModelFolder(destination, metadata, graphs);
  // The folder holds the graphs now: their bytes would stay resident beside
  // the loads below (a large model's weights twice over).
  graphs.clear();
  // Only a folder every function of which loads counts as compiled.
  try {
    // The loads keep their packed weights, so that later ones need not pack.
    for (const FunctionMetadata& f : metadata.functions) {
      Model::loadKeepingPackedWeights(destination, {.functionName = f.name});
    }
  } catch (const ModelError& e) {
    fs::remove_all(destination, error);
    compileFailure(package, e);
  }
}

fs::path compileModel(const fs::path& package) {
  PrivateTempFolder folder = PrivateTempFolder::create("tirlow-ml-compiled-");
  fs::path destination = folder.path() / (package.stem().string() + std::string(modelFolderExtension));
  compileModel(package, destination);
  folder.keep();
  return destination;
}

}  // namespace platform::ml
