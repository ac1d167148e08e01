#include "platform/ml/testing/FunctionModel.h"

#include "platform/ml/testing/ModelFolderWriter.h"

namespace platform::ml::test {

Model functionModel(ModelDescription description, ModelFunction function, ModelConfiguration configuration,
                    std::filesystem::path folder) {
  return FunctionModelMaker::make(std::move(description), std::move(function), std::move(configuration),
                                  std::move(folder));
}

FeatureDescription featureOf(std::string name, MultiArrayDataType type, Shape shape) {
  FeatureDescription d;
  d.name = std::move(name);
  d.multiArrayConstraint = fixedConstraint(type, std::move(shape));
  return d;
}

}  // namespace platform::ml::test
