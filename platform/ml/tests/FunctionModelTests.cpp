// Models made from a description and a function: the inputs are checked
// as for any model, states start as the described zero buffers, the
// configuration reads back, and outputs come back as the function made them.
#include <gtest/gtest.h>

#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/testing/FunctionModel.h"

namespace platform::ml {
namespace {

using Type = MultiArrayDataType;
using Code = ModelError::Code;

Model counter(ModelConfiguration configuration = {}) {
  ModelDescription d;
  d.inputDescriptionsByName.emplace("x", test::featureOf("x", Type::float32, {1, 4}));
  d.stateDescriptionsByName.emplace("count", test::featureOf("count", Type::float16, {2}));
  return test::functionModel(
      d,
      [](const FeatureProvider& in, const test::StateBuffers& state) {
        const MultiArray& count = state.at("count");
        count.setValue(0, count.value(0) + 1);
        // A float64 output with padded strides, and no output for "x".
        auto* memory = new double[8]{};
        MultiArray y(memory, {2}, Type::float64, {4}, [](void* p) { delete[] static_cast<double*>(p); });
        y.setValue(0, in.featureValue("x")->multiArrayValue().value(3));
        y.setValue(1, count.value(0));
        return DictionaryFeatureProvider({{"y", y}});
      },
      configuration, "Counter.mlmodelc");
}

TEST(FunctionModel, ChecksInputsKeepsStateAndReturnsOutputsAsMade) {
  const Model model = counter({.computeUnits = ComputeUnits::cpuAndGPU});
  EXPECT_EQ(model.configuration().computeUnits, ComputeUnits::cpuAndGPU);
  EXPECT_EQ(model.folder(), "Counter.mlmodelc");
  const State state = model.makeState();
  EXPECT_EQ(state.stateNames(), (std::vector<std::string>{"count"}));
  EXPECT_EQ(state.multiArray("count").dataType(), Type::float16);
  EXPECT_EQ(state.multiArray("count").value(0), 0.0);

  MultiArray x({1, 4}, Type::float32);
  x.setValue(3, 2.5);
  model.prediction(DictionaryFeatureProvider({{"x", x}}), state);
  const auto out = model.prediction(DictionaryFeatureProvider({{"x", x}}), state);
  const MultiArray y = *out.multiArray("y");
  EXPECT_EQ(y.dataType(), Type::float64);
  EXPECT_EQ(y.strides(), (Shape{4}));
  EXPECT_EQ(y.value(0), 2.5);
  EXPECT_EQ(y.value(1), 2.0);
  EXPECT_FALSE(out.multiArray("x").has_value());
  // Without a state each prediction starts from zero.
  EXPECT_EQ(model.prediction(DictionaryFeatureProvider({{"x", x}})).multiArray("y")->value(1), 1.0);

  const auto codeOf = [&](const DictionaryFeatureProvider& in) {
    try {
      model.prediction(in, state);
    } catch (const ModelError& e) {
      return e.code();
    }
    return Code::predictionFailed;
  };
  EXPECT_EQ(codeOf(DictionaryFeatureProvider()), Code::featureMissing);
  EXPECT_EQ(codeOf(DictionaryFeatureProvider({{"x", MultiArray({1, 5}, Type::float32)}})), Code::shapeNotAllowed);
  EXPECT_EQ(codeOf(DictionaryFeatureProvider({{"x", MultiArray({1, 4}, Type::int32)}})), Code::featureTypeMismatch);
  // A state of another model does not fit.
  ModelDescription other;
  other.stateDescriptionsByName.emplace("count", test::featureOf("count", Type::float32, {2}));
  const Model wrong = test::functionModel(
      other, [](const FeatureProvider&, const test::StateBuffers&) { return DictionaryFeatureProvider(); });
  try {
    model.prediction(DictionaryFeatureProvider({{"x", x}}), wrong.makeState());
    ADD_FAILURE() << "foreign state accepted";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), Code::invalidState);
  }
}

}  // namespace
}  // namespace platform::ml
