// A model folder seen as a whole, before any function is loaded: the names
// of its functions (in stored order) and its default function. Each
// function is loaded on its own with `ModelConfiguration::functionName`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::ml {

class ModelAsset {
 public:
  // Reads and checks the folder's metadata; throws ModelError
  // (modelNotFound, invalidModel).
  static ModelAsset fromFolder(const std::filesystem::path& folder);

  const std::filesystem::path& folder() const noexcept { return folder_; }
  const std::vector<std::string>& functionNames() const noexcept { return functionNames_; }
  const std::string& defaultFunctionName() const noexcept { return defaultFunctionName_; }

 private:
  std::filesystem::path folder_;
  std::vector<std::string> functionNames_;
  std::string defaultFunctionName_;
};

}  // namespace platform::ml
