// Model folders: their layout, damaged folders (every one an error, never a
// crash or a large allocation), and compiling packages into folders.

#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/Folder/ModelCompiler.h"
#include "platform/ml/Folder/ModelFolder.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelAsset.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/Core/DataType.h"
#include "platform/onnxrt/Kernels/Simd.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Logging/Log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace platform::ml {
namespace {

namespace fs = std::filesystem;
using Code = ModelError::Code;
using Type = MultiArrayDataType;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

Code loadFailure(const fs::path& folder, const ModelConfiguration& configuration = {}) {
  try {
    Model::load(folder, configuration);
  } catch (const ModelError& e) {
    return e.code();
  }
  ADD_FAILURE() << "the folder loaded";
  return Code::predictionFailed;
}

constexpr const char* affineText = R"(
  <ir_version: 8, opset_import: ["" : 17]>
  g (float[M, N] x) => (float[M, N] y) {
    two = Constant <value_float = 2.0> ()
    y = Mul(x, two)
  }
)";

class ModelFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSinks = log::sinks();
    log::setSinks({std::make_shared<log::MemorySink>()});
  }
  void TearDown() override { log::setSinks(savedSinks); }

  std::vector<std::shared_ptr<log::Sink>> savedSinks;
  PrivateTempFolder temp = PrivateTempFolder::create("ml-folders-");
};

TEST_F(ModelFolders, HoldMetadataProgramAndGraphs) {
  const ModelMetadata author{.author = "Tirlow tests", .versionString = "3"};
  const std::vector<test::TestFunction> functions{{.name = "main", .onnx = test::onnxFromText(affineText)},
                                                  {.name = "enc_5000ms", .onnx = test::onnxFromText(affineText)}};
  const fs::path folder = test::writeModelFolder(temp.path(), "Two", functions, author);
  EXPECT_EQ(folder.filename(), "Two.mlmodelc");

  const std::string program = readText(folder / "model.mil");
  EXPECT_EQ(program.substr(program.find_last_not_of(" \n")), "}\n");
  EXPECT_NE(program.find("\"@model_path/weights/main.onnx\""), std::string::npos);
  EXPECT_NE(program.find("\"@model_path/weights/enc_5000ms.onnx\""), std::string::npos);
  EXPECT_EQ(readText(folder / "weights" / "main.onnx"), functions[0].onnx);

  const ModelFolderMetadata stored = readModelFolderMetadata(folder);
  EXPECT_EQ(stored, test::folderMetadata(functions, author));
  EXPECT_EQ(stored.metadata.author, "Tirlow tests");
  // The stored keys are the field names.
  const json::Value document = json::parse(readText(folder / "coremldata.bin"));
  EXPECT_EQ(document["functions"][0]["inputs"][0]["multiArrayConstraint"]["dataType"], "float32");
  EXPECT_EQ(document["defaultFunctionName"], "main");

  // Nothing is written over an existing folder.
  try {
    writeModelFolder(folder, stored, {{"main", functions[0].onnx}, {"enc_5000ms", functions[1].onnx}});
    ADD_FAILURE() << "written over";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), Code::compilationFailed);
  }
  EXPECT_EQ(fs::remove_all(temp.path() / "Other.mlmodelc"), 0u);
  EXPECT_THROW(writeModelFolder(temp.path() / "Other.mlmodelc", stored, {{"main", functions[0].onnx}}), ModelError);
  EXPECT_FALSE(fs::exists(temp.path() / "Other.mlmodelc"));
  std::size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(temp.path())) leftovers += entry.path().filename() != "Two.mlmodelc";
  EXPECT_EQ(leftovers, 0u);
}

// Edits of the stored metadata.
using Edit = std::function<void(json::Value&)>;

TEST_F(ModelFolders, DamagedFoldersAreErrors) {
  const fs::path valid = test::writeModelFolder(temp.path(), "Valid", test::onnxFromText(affineText));
  ASSERT_NO_THROW(Model::load(valid));

  auto editMetadata = [](Edit edit) {
    return [edit](const fs::path& folder) {
      json::Value document = json::parse(readText(folder / "coremldata.bin"));
      edit(document);
      writeText(folder / "coremldata.bin", json::dump(document));
    };
  };
  const std::string validGraph = readText(valid / "weights" / "main.onnx");
  json::Value hugeState = json::parse(R"({"name": "s", "input": "x", "output": "y",
      "multiArrayConstraint": {"dataType": "float32", "shape": [1048576, 1048576]}})");
  json::Value strayState = json::parse(R"({"name": "s", "input": "s_in", "output": "s_out",
      "multiArrayConstraint": {"dataType": "float32", "shape": [2]}})");

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    Code expected;
  };
  const Case cases[] = {
      {"no folder", [](const fs::path& f) { fs::remove_all(f); }, Code::modelNotFound},
      {"a file, not a folder", [](const fs::path& f) { fs::remove_all(f); writeText(f, "x"); }, Code::invalidModel},
      {"no metadata", [](const fs::path& f) { fs::remove(f / "coremldata.bin"); }, Code::invalidModel},
      {"metadata not JSON", [](const fs::path& f) { writeText(f / "coremldata.bin", "{\"formatVersion\": 1,"); }, Code::invalidModel},
      {"metadata of a folder", [](const fs::path& f) { fs::remove(f / "coremldata.bin"); fs::create_directory(f / "coremldata.bin"); }, Code::invalidModel},
      {"metadata a FIFO", [](const fs::path& f) { fs::remove(f / "coremldata.bin"); ::mkfifo((f / "coremldata.bin").c_str(), 0600); }, Code::invalidModel},
      {"metadata nested deeply", [](const fs::path& f) { writeText(f / "coremldata.bin", std::string(1 << 20, '[')); }, Code::invalidModel},
      {"metadata too large", [](const fs::path& f) { fs::resize_file(f / "coremldata.bin", std::size_t{17} << 20); }, Code::invalidModel},
      {"another format version", editMetadata([](json::Value& d) { d["formatVersion"] = 2; }), Code::invalidModel},
      {"no functions", editMetadata([](json::Value& d) { d["functions"] = json::Value::array(); }), Code::invalidModel},
      {"unknown default function", editMetadata([](json::Value& d) { d["defaultFunctionName"] = "other"; }), Code::invalidModel},
      {"function name leaving the folder", editMetadata([](json::Value& d) { d["functions"][0]["name"] = "../../main"; d["defaultFunctionName"] = "../../main"; }), Code::invalidModel},
      {"negative extent", editMetadata([](json::Value& d) { d["functions"][0]["inputs"][0]["multiArrayConstraint"]["shape"][0] = -1; }), Code::invalidModel},
      {"unknown data type", editMetadata([](json::Value& d) { d["functions"][0]["inputs"][0]["multiArrayConstraint"]["dataType"] = "int8"; }), Code::invalidModel},
      {"a range per dimension", editMetadata([](json::Value& d) { d["functions"][0]["inputs"][0]["multiArrayConstraint"]["shapeConstraint"]["sizeRangeForDimension"].erase(0); }), Code::invalidModel},
      {"an empty range", editMetadata([](json::Value& d) { d["functions"][0]["inputs"][0]["multiArrayConstraint"]["shapeConstraint"]["sizeRangeForDimension"][0] = json::parse(R"({"lowerBound": 5, "upperBound": 2})"); }), Code::invalidModel},
      {"an input named twice", editMetadata([](json::Value& d) { auto& inputs = d["functions"][0]["inputs"]; inputs.push_back(inputs[0]); }), Code::invalidModel},
      {"a huge state", editMetadata([&](json::Value& d) { d["functions"][0]["states"].push_back(hugeState); }), Code::invalidModel},
      {"program cut short", [](const fs::path& f) { writeText(f / "model.mil", "program(1.0)\n{\n    func main = onnx(\"@model_path/weights/main.onnx\""); }, Code::invalidModel},
      {"program naming another graph", [](const fs::path& f) { writeText(f / "model.mil", "program(1.0)\n{\n func main = onnx(\"@model_path/weights/other.onnx\");\n}\n"); }, Code::invalidModel},
      {"no program", [](const fs::path& f) { fs::remove(f / "model.mil"); }, Code::invalidModel},
      {"no graph", [](const fs::path& f) { fs::remove(f / "weights" / "main.onnx"); }, Code::invalidModel},
      {"graph cut short", [&](const fs::path& f) { writeText(f / "weights" / "main.onnx", validGraph.substr(0, validGraph.size() / 2)); }, Code::invalidModel},
      {"graph of noise", [](const fs::path& f) { writeText(f / "weights" / "main.onnx", std::string(300, '\xff')); }, Code::invalidModel},
      {"graph input not described", editMetadata([](json::Value& d) { d["functions"][0]["inputs"] = json::Value::array(); }), Code::invalidModel},
      {"described input not in the graph", editMetadata([](json::Value& d) { d["functions"][0]["inputs"][0]["name"] = "z"; }), Code::invalidModel},
      {"input of another type", editMetadata([](json::Value& d) { d["functions"][0]["inputs"][0]["multiArrayConstraint"]["dataType"] = "int32"; }), Code::invalidModel},
      {"input of another rank", editMetadata([](json::Value& d) {
         d["functions"][0]["inputs"][0]["multiArrayConstraint"] = json::parse(R"({"dataType": "float32", "shape": [1, 2, 3]})"); }), Code::invalidModel},
      {"output not in the graph", editMetadata([](json::Value& d) { d["functions"][0]["outputs"][0]["name"] = "q"; }), Code::invalidModel},
      {"output of another type", editMetadata([](json::Value& d) { d["functions"][0]["outputs"][0]["multiArrayConstraint"]["dataType"] = "int32"; }), Code::invalidModel},
      {"state the graph does not keep", editMetadata([&](json::Value& d) { d["functions"][0]["states"].push_back(strayState); }), Code::invalidModel},
  };
  int index = 0;
  for (const Case& c : cases) {
    const fs::path copy = temp.path() / ("Case" + std::to_string(index++) + ".mlmodelc");
    fs::copy(valid, copy, fs::copy_options::recursive);
    c.damage(copy);
    EXPECT_EQ(loadFailure(copy), c.expected) << c.name;
  }
}

TEST_F(ModelFolders, ConstraintsMustFitTheGraph) {
  // The graph fixes 4 frames; a constraint accepting 8 does not fit it.
  const std::string fixedGraph = test::onnxFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 4] x, float[1, T] m) => (float[1, 4] y, float[1, T] n) {
      y = Identity(x)
      n = Identity(m)
    }
  )");
  auto loads = [&](const char* name, MultiArrayConstraint x, MultiArrayConstraint m) {
    const fs::path folder =
        test::writeModelFolder(temp.path(), name, {{.onnx = fixedGraph, .inputConstraints = {{"x", x}, {"m", m}}}});
    try {
      Model::load(folder);
      return true;
    } catch (const ModelError& e) {
      EXPECT_EQ(e.code(), Code::invalidModel) << name;
      return false;
    }
  };
  const auto anyT = test::rangeConstraint(Type::float32, {{1, 1}, {1, std::nullopt}});
  EXPECT_TRUE(loads("Fits", test::fixedConstraint(Type::float32, {1, 4}), anyT));
  EXPECT_FALSE(loads("Wider", test::enumeratedConstraint(Type::float32, {{1, 4}, {1, 8}}), anyT));
  EXPECT_FALSE(loads("Ranged", test::rangeConstraint(Type::float32, {{1, 1}, {1, 4}}), anyT));
  EXPECT_FALSE(loads("Batch", test::fixedConstraint(Type::float32, {2, 4}), anyT));
  // A pinned symbol is pinned: T = 6 only.
  EXPECT_TRUE(loads("Pinned", test::fixedConstraint(Type::float32, {1, 4}), test::fixedConstraint(Type::float32, {1, 6})));
}

TEST_F(ModelFolders, OperatorsOfOtherDomainsAreNotLoaded) {
  // A model may name an operator of its own; the layer runs only the
  // standard ones and never looks for code that would provide another.
  const std::string graph = test::onnxFromText(R"(
    <ir_version: 8, opset_import: ["" : 17, "com.example.plugin" : 1]>
    g (float[2] x) => (float[2] y) { y = com.example.plugin.Boost(x) }
  )");
  ModelFolderMetadata metadata;
  FunctionMetadata main;
  main.name = "main";
  main.inputs.push_back({"x", FeatureType::multiArray, test::fixedConstraint(Type::float32, {2})});
  main.outputs.push_back({"y", FeatureType::multiArray, test::fixedConstraint(Type::float32, {2})});
  metadata.functions.push_back(main);
  const fs::path folder = temp.path() / "Plugin.mlmodelc";
  writeModelFolder(folder, metadata, {{"main", graph}});
  const Code code = loadFailure(folder);
  EXPECT_TRUE(code == Code::unsupportedModel || code == Code::invalidModel) << ModelError::sentence(code);
}

TEST_F(ModelFolders, PackagesCompileIntoFolders) {
  const StateMetadata acc = test::stateOf("acc", Type::float16, {1, 3}, "acc_in", "acc_out");
  const std::vector<test::TestFunction> functions{
      {.name = "step", .onnx = test::onnxFromText(R"(
         <ir_version: 8, opset_import: ["" : 17]>
         g (float16[1, 3] x, float16[1, 3] acc_in, int64[B] ids) => (float16[1, 3] acc_out, int64[B] ids_out) {
           acc_out = Add(acc_in, x)
           ids_out = Identity(ids)
         }
       )"), .states = {acc}},
      {.name = "main", .onnx = test::onnxFromText(affineText)}};
  const fs::path package = test::writeModelPackage(temp.path(), "Package", functions, {.author = "packager"});
  const fs::path compiled = compileModel(package);
  EXPECT_EQ(compiled.filename(), "Package.mlmodelc");
  const ModelAsset asset = ModelAsset::fromFolder(compiled);
  EXPECT_EQ(asset.functionNames(), (std::vector<std::string>{"step", "main"}));
  EXPECT_EQ(asset.defaultFunctionName(), "step");

  Model step = Model::load(compiled);
  const ModelDescription& d = step.modelDescription();
  EXPECT_EQ(d.metadata.author, "packager");
  EXPECT_EQ(d.inputDescriptionsByName.size(), 2u);
  EXPECT_EQ(d.inputDescriptionsByName.at("x").multiArrayConstraint, test::fixedConstraint(Type::float16, {1, 3}));
  EXPECT_EQ(d.inputDescriptionsByName.at("ids").multiArrayConstraint,
            test::rangeConstraint(Type::int32, {{1, std::nullopt}}));
  EXPECT_EQ(d.outputDescriptionsByName.at("ids_out").multiArrayConstraint.dataType, Type::int32);
  EXPECT_EQ(d.stateDescriptionsByName.at("acc").multiArrayConstraint.dataType, Type::float16);
  EXPECT_EQ(d.outputDescriptionsByName.count("acc_out"), 0u);

  // A half-precision state, fed float32 inputs.
  State state = step.makeState();
  MultiArray x({1, 3}, Type::float32);
  x.setValue(2, 1.5);
  MultiArray ids({2}, Type::int32);
  ids.setValue(1, 42);
  step.prediction(DictionaryFeatureProvider({{"x", x}, {"ids", ids}}), state);
  auto out = step.prediction(DictionaryFeatureProvider({{"x", x}, {"ids", ids}}), state);
  EXPECT_EQ((*out.multiArray("ids_out"))[1], 42);
  EXPECT_EQ(state.multiArray("acc").dataType(), Type::float16);
  EXPECT_EQ(state.multiArray("acc")[2], 3.0);
  fs::remove_all(compiled.parent_path());
}

// x [4, 256] times half weights [256, 192] (cast to float, as exported
// models hold them) times float weights [192, 96]: both large enough to be
// read from the mapped graph and kept packed beside it.
std::string twoProductGraph(std::uint32_t seed) {
  auto values = [&](std::int64_t count, float scale) {
    std::vector<float> v(static_cast<std::size_t>(count));
    std::uint32_t state = seed;
    for (float& x : v) {
      state = state * 1664525u + 1013904223u;
      x = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * scale;
    }
    return v;
  };
  std::vector<std::uint16_t> halves;
  for (float v : values(256 * 192, 0.25f)) halves.push_back(onnxrt::floatToHalf(v));
  onnxrt::Attributes toFloat;
  toFloat.set("to", std::int64_t{1});
  onnxrt::test::ModelBuilder builder;
  builder.input("x", onnxrt::DataType::float32, {4, 256})
      .initializer("w16", onnxrt::Tensor::of<std::uint16_t>({256, 192}, halves))
      .initializer("w32", onnxrt::Tensor::of<float>({192, 96}, values(192 * 96, 0.5f)))
      .node("Cast", {"w16"}, {"w"}, toFloat)
      .node("MatMul", {"x", "w"}, {"h"})
      .node("MatMul", {"h", "w32"}, {"y"})
      .output("y", onnxrt::DataType::float32, {4, 96});
  return builder.bytes();
}

std::vector<double> productOutputs(const fs::path& folder, const ModelConfiguration& configuration = {}) {
  MultiArray x({4, 256}, Type::float32);
  for (std::int64_t i = 0; i < x.count(); ++i) x.setValue(i, static_cast<double>(i % 13) / 6.0 - 1.0);
  const Model model = Model::load(folder, configuration);
  const MultiArray y = *model.prediction(DictionaryFeatureProvider({{"x", x}})).multiArray("y");
  std::vector<double> values;
  for (std::int64_t i = 0; i < y.count(); ++i) values.push_back(y[i]);
  return values;
}

// A compiled folder keeps its products' packed weights beside the graph;
// a load maps them where this processor and precision pack so and the
// graph is the one they were made from, and packs anew otherwise: the
// results are the same bits as those of a folder without them.
TEST_F(ModelFolders, CompiledFoldersMapTheirPackedWeights) {
  const fs::path package = test::writeModelPackage(temp.path(), "Product", {{.onnx = twoProductGraph(1)}});
  const fs::path compiled = temp.path() / "Product.mlmodelc";
  compileModel(package, compiled);
  const fs::path packed = compiled / "weights" / "main.packed";
  ASSERT_TRUE(fs::exists(packed));
  const bool packs = onnxrt::simd::level() != onnxrt::simd::Level::scalar;
  // Two packings, each of 64 KiB at least: not an empty file.
  EXPECT_EQ(fs::file_size(packed) > (std::uintmax_t{128} << 10), packs);

  auto copyOf = [&](const fs::path& from, const std::string& name) {
    const fs::path folder = temp.path() / (name + ".mlmodelc");
    fs::copy(from, folder, fs::copy_options::recursive);
    return folder;
  };
  // The same folder as the generators make them: without packed weights.
  const fs::path plain = copyOf(compiled, "Plain");
  fs::remove(plain / "weights" / "main.packed");
  const fs::path otherPackage = test::writeModelPackage(temp.path(), "Other", {{.onnx = twoProductGraph(2)}});
  const fs::path otherPlain = temp.path() / "OtherPlain.mlmodelc";
  compileModel(otherPackage, otherPlain);
  fs::remove(otherPlain / "weights" / "main.packed");

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    ModelConfiguration configuration;
    fs::path reference;
  };
  const Case cases[] = {
      {"as compiled", [](const fs::path&) {}, {}, plain},
      {"in reduced precision", [](const fs::path&) {}, {.reducedPrecision = true}, plain},
      {"graph replaced by one of other weights",
       [&](const fs::path& f) { fs::copy_file(otherPlain / "weights" / "main.onnx", f / "weights" / "main.onnx",
                                              fs::copy_options::overwrite_existing); },
       {}, otherPlain},
  };
  int index = 0;
  for (const Case& c : cases) {
    const fs::path folder = copyOf(compiled, "Case" + std::to_string(index++));
    c.change(folder);
    EXPECT_EQ(productOutputs(folder, c.configuration), productOutputs(c.reference, c.configuration)) << c.name;
  }
}

// A damaged packed weight file is a damaged folder: an error, never a
// crash or a read outside the file.
TEST_F(ModelFolders, DamagedPackedWeightsAreInvalid) {
  const fs::path package = test::writeModelPackage(temp.path(), "Product", {{.onnx = twoProductGraph(1)}});
  const fs::path compiled = temp.path() / "Product.mlmodelc";
  compileModel(package, compiled);
  const std::string bytes = readText(compiled / "weights" / "main.packed");
  ASSERT_GT(bytes.size(), 4096u);
  const std::string cases[] = {
      "",
      "damaged",
      bytes.substr(0, 64),    // the header, its entries cut off
      bytes.substr(0, 4096),  // the entries, their packings cut off
      "TLWPACK1" + bytes.substr(8),
  };
  int index = 0;
  for (const std::string& damaged : cases) {
    const fs::path folder = temp.path() / ("Damaged" + std::to_string(index) + ".mlmodelc");
    fs::copy(compiled, folder, fs::copy_options::recursive);
    writeText(folder / "weights" / "main.packed", damaged);
    EXPECT_EQ(loadFailure(folder), Code::invalidModel) << "case " << index;
    ++index;
  }
}

// A graph whose large weights are read from the mapped file, cut short
// anywhere: an error, never a read past its end.
TEST_F(ModelFolders, GraphsCutShortAreInvalid) {
  const fs::path folder = test::writeModelFolder(temp.path(), "Product", twoProductGraph(1));
  const std::string bytes = readText(folder / "weights" / "main.onnx");
  ASSERT_GT(bytes.size(), std::size_t{160} << 10);
  for (const std::size_t keep : {std::size_t{1}, std::size_t{40}, bytes.size() / 3, bytes.size() / 2,
                                 bytes.size() - 200, bytes.size() - 1}) {
    writeText(folder / "weights" / "main.onnx", bytes.substr(0, keep));
    EXPECT_EQ(loadFailure(folder), Code::invalidModel) << keep << " of " << bytes.size() << " bytes";
  }
}

TEST_F(ModelFolders, FailedCompilationsLeaveNothing) {
  const std::vector<test::TestFunction> good{{.onnx = test::onnxFromText(affineText)}};
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"no manifest", [](const fs::path& p) { fs::remove(p / "Manifest.json"); }},
      {"manifest not JSON", [](const fs::path& p) { writeText(p / "Manifest.json", "[1, 2"); }},
      {"manifest without functions", [](const fs::path& p) { writeText(p / "Manifest.json", R"({"formatVersion": 1})"); }},
      {"no graph", [](const fs::path& p) { fs::remove(p / "Data" / "main.onnx"); }},
      {"graph of noise", [](const fs::path& p) { writeText(p / "Data" / "main.onnx", "not a model"); }},
      {"state the graph lacks", [](const fs::path& p) {
         writeText(p / "Manifest.json", R"({"formatVersion": 1, "functions": [{"name": "main", "states": [
           {"name": "s", "input": "s_in", "output": "s_out",
            "multiArrayConstraint": {"dataType": "float32", "shape": [2]}}]}]})"); }},
  };
  int index = 0;
  for (const Case& c : cases) {
    const fs::path package = test::writeModelPackage(temp.path(), "P" + std::to_string(index), good);
    c.damage(package);
    const fs::path destination = temp.path() / ("P" + std::to_string(index++) + ".mlmodelc");
    try {
      compileModel(package, destination);
      ADD_FAILURE() << c.name << " compiled";
    } catch (const ModelError& e) {
      EXPECT_EQ(e.code(), Code::compilationFailed) << c.name;
    }
    EXPECT_FALSE(fs::exists(destination)) << c.name;
  }
  const fs::path package = test::writeModelPackage(temp.path(), "Twice", good);
  compileModel(package, temp.path() / "Twice.mlmodelc");
  EXPECT_THROW(compileModel(package, temp.path() / "Twice.mlmodelc"), ModelError);
  EXPECT_THROW(compileModel(temp.path() / "Absent.mlpackage"), ModelError);
}

}  // namespace
}  // namespace platform::ml
