// Every node test of the ONNX conformance data whose operators and element
// types the runtime claims must pass: the model read from its bytes,
// planned, and run on each of its data sets.

#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Ops/OpFactory.h"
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

const fs::path nodeTests = "/usr/share/libonnx-testdata/data/node";

// Cases of claimed operators that use a feature the runtime leaves out.
const std::map<std::string, std::string> leftOut = {
    {"test_batchnorm_epsilon_training_mode", "training mode"},
    {"test_batchnorm_example_training_mode", "training mode"},
    {"test_convtranspose_3d", "three spatial axes"},
    {"test_add_uint8", "8-bit integers are for the quantized operators"},
    {"test_clip_default_int8_inbounds", "8-bit integers are for the quantized operators"},
    {"test_clip_default_int8_max", "8-bit integers are for the quantized operators"},
    {"test_clip_default_int8_min", "8-bit integers are for the quantized operators"},
    {"test_div_uint8", "8-bit integers are for the quantized operators"},
    {"test_max_int8", "8-bit integers are for the quantized operators"},
    {"test_max_uint8", "8-bit integers are for the quantized operators"},
    {"test_maxpool_2d_uint8", "8-bit integers are for the quantized operators"},
    {"test_min_int8", "8-bit integers are for the quantized operators"},
    {"test_min_uint8", "8-bit integers are for the quantized operators"},
    {"test_mul_uint8", "8-bit integers are for the quantized operators"},
    {"test_sub_uint8", "8-bit integers are for the quantized operators"},
};

struct Case {
  std::string name;
  fs::path folder;
};

bool tensorType(const onnx::ValueInfoProto& v) {
  if (!v.type().has_tensor_type()) return false;
  return dataTypeFromOnnx(v.type().tensor_type().elem_type()).has_value();
}

std::vector<Case> claimedCases() {
  const std::vector<std::string> ops = supportedOperators();
  const std::set<std::string> supported(ops.begin(), ops.end());
  std::vector<Case> cases;
  for (const auto& entry : fs::directory_iterator(nodeTests)) {
    const std::string name = entry.path().filename().string();
    if (leftOut.count(name)) continue;
    onnx::ModelProto model;
    const std::string bytes = test::readFile((entry.path() / "model.onnx").string());
    if (!model.ParseFromString(bytes)) continue;
    bool claimed = model.graph().node_size() > 0;
    for (const auto& node : model.graph().node()) {
      if (node.op_type() != "Constant" && !supported.count(node.op_type())) claimed = false;
      if (!node.domain().empty()) claimed = false;
    }
    for (const auto& v : model.graph().input()) claimed = claimed && tensorType(v);
    for (const auto& v : model.graph().output()) claimed = claimed && tensorType(v);
    if (claimed) cases.push_back({name, entry.path()});
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

// Runs one case; returns an empty string or what went wrong.
std::string runCase(const Case& c) {
  try {
    const Graph graph = Graph::read(test::readFile((c.folder / "model.onnx").string()));
    Plan plan(graph.intoTyped());
    Session session(plan);
    int sets = 0;
    for (int set = 0;; ++set) {
      const fs::path data = c.folder / ("test_data_set_" + std::to_string(set));
      if (!fs::exists(data)) break;
      ++sets;
      std::vector<Tensor> inputs;
      for (int i = 0; fs::exists(data / ("input_" + std::to_string(i) + ".pb")); ++i) {
        inputs.push_back(test::readTensorFile((data / ("input_" + std::to_string(i) + ".pb")).string()));
      }
      const auto outputs = session.run(inputs);
      for (std::size_t i = 0; i < outputs.size(); ++i) {
        const fs::path expectedFile = data / ("output_" + std::to_string(i) + ".pb");
        if (!fs::exists(expectedFile)) return "missing expected output " + std::to_string(i);
        const Tensor expected = test::readTensorFile(expectedFile.string());
        // The tolerances of ONNX's own backend tests.
        auto near = test::tensorsNear(outputs[i], expected, 1e-7, 1e-3);
        if (!near) return "output " + std::to_string(i) + ": " + near.message();
      }
    }
    if (sets == 0) return "no data sets";
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TEST(Conformance, EveryClaimedNodeTestPasses) {
  const std::vector<Case> cases = claimedCases();
  ASSERT_FALSE(cases.empty());
  std::vector<std::string> passed;
  for (const Case& c : cases) {
    const std::string failure = runCase(c);
    EXPECT_EQ(failure, "") << c.name;
    if (failure.empty()) passed.push_back(c.name);
  }
  std::cout << "Conformance: " << passed.size() << " of " << cases.size() << " claimed node tests pass:";
  for (const auto& name : passed) std::cout << " " << name;
  std::cout << "\n";
}

}  // namespace
}  // namespace platform::onnxrt
