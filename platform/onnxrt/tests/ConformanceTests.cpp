// The ONNX conformance data: every case of the node, pytorch-converted,
// pytorch-operator and simple sets is read from its bytes, planned and run
// on each of its data sets, unless it is left out for a reason the test
// names. Each case runs as read, optimised, and with its inputs made
// constants, so that every rewrite and every folding rule is held to the
// same outputs. What decides a case is data: the operators the runtime registers
// and the element types it reads, so a case runs as soon as its operator
// is built. The test prints the pass list and every case left out.

#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"
#include "platform/onnxrt/Ops/OpFactory.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

namespace platform::onnxrt {
namespace {

namespace fs = std::filesystem;

const fs::path dataRoot = "/usr/share/libonnx-testdata/data";
const char* const sets[] = {"node", "pytorch-converted", "pytorch-operator", "simple"};

// Cases of built operators that use a feature the runtime leaves out.
const std::map<std::string, std::string> leftOutCases = {
    {"test_batchnorm_epsilon_training_mode", "training mode"},
    {"test_batchnorm_example_training_mode", "training mode"},
};

// Operators outside the inference set the runtime covers.
const std::map<std::string, std::string> outsideTheSet = {
    {"Adagrad", "training"},
    {"Adam", "training"},
    {"Momentum", "training"},
    {"Gradient", "training"},
    {"NegativeLogLikelihoodLoss", "training loss"},
    {"SoftmaxCrossEntropyLoss", "training loss"},
    {"Bernoulli", "random generator"},
    {"RandomNormal", "random generator"},
    {"RandomNormalLike", "random generator"},
    {"RandomUniform", "random generator"},
    {"RandomUniformLike", "random generator"},
    {"Multinomial", "random generator"},
    {"StringNormalizer", "strings"},
    {"TfIdfVectorizer", "strings"},
    {"RegexFullMatch", "strings"},
    {"ConcatFromSequence", "sequences"},
    {"SequenceAt", "sequences"},
    {"SequenceConstruct", "sequences"},
    {"SequenceEmpty", "sequences"},
    {"SequenceErase", "sequences"},
    {"SequenceInsert", "sequences"},
    {"SequenceLength", "sequences"},
    {"SequenceMap", "sequences"},
    {"SplitToSequence", "sequences"},
    {"Optional", "optionals"},
    {"OptionalGetElement", "optionals"},
    {"OptionalHasElement", "optionals"},
};

struct Case {
  std::string name;  // set/case
  fs::path folder;
};

struct Selection {
  std::vector<Case> run;
  std::vector<std::pair<std::string, std::string>> leftOut;  // case, reason
};

void collectOperators(const onnx::GraphProto& graph, std::set<std::string>& ops) {
  for (const auto& node : graph.node()) {
    ops.insert(node.domain().empty() || node.domain() == "ai.onnx" ? node.op_type() : node.domain() + "." + node.op_type());
    for (const auto& a : node.attribute()) {
      if (a.has_g()) collectOperators(a.g(), ops);
      for (const auto& g : a.graphs()) collectOperators(g, ops);
    }
  }
}

// Why a value's type keeps the case out, or empty.
std::string typeReason(const onnx::ValueInfoProto& v) {
  if (!v.type().has_tensor_type()) return "sequences or optionals";
  const int code = v.type().tensor_type().elem_type();
  if (!dataTypeFromOnnx(code)) return "element type " + std::string(onnxTypeName(code));
  return {};
}

// Why the case is left out, or empty when it runs.
std::string reasonToLeaveOut(const std::string& caseName, const onnx::ModelProto& model,
                             const std::set<std::string>& built) {
  if (auto it = leftOutCases.find(caseName); it != leftOutCases.end()) return it->second;
  if (caseName.rfind("test_training_", 0) == 0) return "training mode";
  std::set<std::string> ops;
  collectOperators(model.graph(), ops);
  for (const auto& op : ops) {
    if (auto it = outsideTheSet.find(op); it != outsideTheSet.end()) return "outside the inference set (" + it->second + ": " + op + ")";
    if (op.rfind("ai.onnx.preview.training.", 0) == 0) return "outside the inference set (training: " + op + ")";
  }
  for (const auto& v : model.graph().input()) {
    if (auto r = typeReason(v); !r.empty()) return r;
  }
  for (const auto& v : model.graph().output()) {
    if (auto r = typeReason(v); !r.empty()) return r;
  }
  for (const auto& op : ops) {
    if (op != "Constant" && !built.count(op)) return "operator not built: " + op;
  }
  return {};
}

Selection selectCases(const std::vector<std::pair<std::string, fs::path>>& folders) {
  const std::vector<std::string> names = supportedOperators();
  const std::set<std::string> built(names.begin(), names.end());
  Selection s;
  for (const auto& [set, folder] : folders) {
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_directory()) continue;
      const std::string name = set + "/" + entry.path().filename().string();
      onnx::ModelProto model;
      const std::string bytes = test::readFile((entry.path() / "model.onnx").string());
      if (!model.ParseFromString(bytes)) {
        s.leftOut.emplace_back(name, "the model does not parse");
        continue;
      }
      std::string reason = reasonToLeaveOut(entry.path().filename().string(), model, built);
      // Models of the quantized set wait for its operators.
      if (!reason.empty() && model.doc_string() == "quantized") reason += " (quantized set)";
      if (reason.empty()) {
        s.run.push_back({name, entry.path()});
      } else {
        s.leftOut.emplace_back(name, reason);
      }
    }
  }
  std::sort(s.run.begin(), s.run.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  std::sort(s.leftOut.begin(), s.leftOut.end());
  return s;
}

// What went wrong in `outputs` against the data set's expected outputs, or
// empty.
std::string compareOutputs(std::span<const Tensor> outputs, const fs::path& data) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const fs::path expectedFile = data / ("output_" + std::to_string(i) + ".pb");
    if (!fs::exists(expectedFile)) return "missing expected output " + std::to_string(i);
    const Tensor expected = test::readTensorFile(expectedFile.string());
    // The tolerances of ONNX's own backend tests.
    auto near = test::tensorsNear(outputs[i], expected, 1e-7, 1e-3);
    if (!near) return "output " + std::to_string(i) + ": " + near.message();
  }
  return {};
}

// Runs one case three ways: as read, optimised, and with its inputs made
// constants so that folding computes the whole graph; returns an empty
// string or what went wrong (and which way).
std::string runCase(const Case& c) {
  std::string way = "as read";
  try {
    const std::string bytes = test::readFile((c.folder / "model.onnx").string());
    const TypedGraph typed = Graph::read(bytes).intoTyped();
    TypedGraph optimised = typed;
    optimised.optimise();
    Session plain{Plan(typed)};
    Session fast{Plan(std::move(optimised))};
    int count = 0;
    for (int set = 0;; ++set) {
      const fs::path data = c.folder / ("test_data_set_" + std::to_string(set));
      if (!fs::exists(data)) break;
      ++count;
      std::vector<Tensor> inputs;
      for (int i = 0; fs::exists(data / ("input_" + std::to_string(i) + ".pb")); ++i) {
        inputs.push_back(test::readTensorFile((data / ("input_" + std::to_string(i) + ".pb")).string()));
      }
      way = "as read";
      if (auto failure = compareOutputs(plain.run(inputs), data); !failure.empty()) return way + ", " + failure;
      way = "optimised";
      if (auto failure = compareOutputs(fast.run(inputs), data); !failure.empty()) return way + ", " + failure;
      way = "from constants";
      TypedGraph folded = Graph::read(test::withInputsAsConstants(bytes, inputs)).intoTyped();
      folded.optimise();
      Session constant{Plan(std::move(folded))};
      if (auto failure = compareOutputs(constant.run(std::span<const Tensor>{}), data); !failure.empty()) return way + ", " + failure;
    }
    if (count == 0) return "no data sets";
  } catch (const std::exception& e) {
    return way + ", " + e.what();
  }
  return {};
}

void runSelection(const Selection& selection) {
  std::vector<std::string> passed;
  for (const Case& c : selection.run) {
    const std::string failure = runCase(c);
    EXPECT_EQ(failure, "") << c.name;
    if (failure.empty()) passed.push_back(c.name);
  }
  std::cout << "Conformance: " << passed.size() << " of " << selection.run.size() << " cases run pass:";
  for (const auto& name : passed) std::cout << " " << name;
  std::cout << "\nConformance: " << selection.leftOut.size() << " cases left out:\n";
  std::map<std::string, int> reasons;
  for (const auto& [name, reason] : selection.leftOut) {
    std::cout << "  " << name << ": " << reason << "\n";
    ++reasons[reason.substr(0, std::min(reason.find(':'), reason.find(" (")))];
  }
  for (const auto& [reason, count] : reasons) std::cout << "Conformance: left out " << count << " x " << reason << "\n";
}

TEST(Conformance, EveryCaseOfTheBuiltOperatorsPasses) {
  std::vector<std::pair<std::string, fs::path>> folders;
  for (const char* set : sets) folders.emplace_back(set, dataRoot / set);
  const Selection selection = selectCases(folders);
  ASSERT_FALSE(selection.run.empty());
  runSelection(selection);
}

// Operator sets 18 to 21 as exporters write them, against numpy.
TEST(Conformance, ExporterFormModelsMatchNumpy) {
  const Selection selection = selectCases({{"exporter", ONNXRT_EXPORTER_MODELS_DIR}});
  ASSERT_GE(selection.run.size(), 4u);
  runSelection(selection);
}

}  // namespace
}  // namespace platform::onnxrt
