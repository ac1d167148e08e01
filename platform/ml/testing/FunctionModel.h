// Models made from a description and a function, for tests that script a
// model's outputs. Inputs are checked against the description as for any
// loaded model, `makeState` gives the described zero buffers and the
// configuration reads back as given; the function's outputs are returned
// as they are (any data type and strides, outputs left out), so callers'
// own output checks can be reached.
//
//   ModelDescription description;
//   description.inputDescriptionsByName.emplace("x", featureOf("x", MultiArrayDataType::float32, {1, 4}));
//   Model model = functionModel(description, [](const FeatureProvider& in, const StateBuffers&) {
//     return DictionaryFeatureProvider({{"y", *in.multiArray("x")}});
//   });
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/ml/Model/Model.h"

namespace platform::ml::test {

// The state's buffers by name (empty for a model without states); writes
// through them change the state.
using StateBuffers = std::map<std::string, MultiArray, std::less<>>;
using ModelFunction =
    std::function<DictionaryFeatureProvider(const FeatureProvider& inputs, const StateBuffers& state)>;

Model functionModel(ModelDescription description, ModelFunction function, ModelConfiguration configuration = {},
                    std::filesystem::path folder = {});

// A fixed-shape multi-array description of `name`.
FeatureDescription featureOf(std::string name, MultiArrayDataType type, Shape shape);

struct FunctionModelMaker {
  static Model make(ModelDescription description, ModelFunction function, ModelConfiguration configuration,
                    std::filesystem::path folder) {
    return Model::fromFunction(std::move(description), std::move(function), std::move(configuration),
                               std::move(folder));
  }
};

}  // namespace platform::ml::test
