#include "platform/ml/Model/ModelAsset.h"

#include "platform/ml/Folder/ModelFolder.h"

namespace platform::ml {

ModelAsset ModelAsset::fromFolder(const std::filesystem::path& folder) {
  const ModelFolderMetadata metadata = readModelFolderMetadata(folder);
  ModelAsset asset;
  asset.folder_ = folder;
  for (const FunctionMetadata& f : metadata.functions) asset.functionNames_.push_back(f.name);
  asset.defaultFunctionName_ = metadata.defaultFunctionName;
  return asset;
}

}  // namespace platform::ml
