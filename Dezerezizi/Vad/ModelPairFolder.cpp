/*
 * Finds, fetches and loads the two models of whichever family it was built with. download settles
 * the folder and returns its path, from which loadModelFile then loads one model per call.
 * modelsExist is a lighter question: it looks only for the two names, not at whether their
 * contents are complete.
 */
#include "Dezerezizi/Vad/ModelPairFolder.h"

#include <system_error>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "platform/ml/Folder/ModelCompiler.h"

namespace dezerezizi {

namespace fs = std::filesystem;

namespace {

std::string compiledName(std::string_view name) { return std::string(name) + ".mlmodelc"; }

}  // namespace

fs::path ModelPairFolder::folder() const {
  return MLModelConfigurationUtils::defaultModelsDirectory() / std::string(family_.repo.folderName());
}

fs::path ModelPairFolder::download(bool force, const ProgressHandler& progress, std::stop_token stop) const {
  const fs::path base = MLModelConfigurationUtils::defaultModelsDirectory();
  const fs::path target = folder();
  // Only the branch where both models are complete returns early; after a forced removal, or with
  // either model incomplete, control falls through to the download.
  if (force) {
    std::error_code ignored;
    fs::remove_all(target, ignored);
  } else if (!ModelHub::isModelMissingOrIncomplete(compiledName(family_.preprocessor), target) &&
             !ModelHub::isModelMissingOrIncomplete(compiledName(family_.model), target)) {
    logger_.info(std::string(family_.presentLog) + target.string());
    return target;
  }
  logger_.info(family_.downloadingLog);
  ModelHub::downloadRepo(family_.repo, base, std::nullopt, {}, DownloadConfig::defaults(), progress, std::nullopt,
                         stop);
  return target;
}

bool ModelPairFolder::modelsExist(const fs::path& directory) const {
  std::error_code error;
  // The error_code form gives false instead of throwing, so a path that cannot be examined counts
  // as absent.
  return fs::exists(directory / compiledName(family_.preprocessor), error) &&
         fs::exists(directory / compiledName(family_.model), error);
}

platform::ml::Model ModelPairFolder::loadModelFile(std::string_view name, const fs::path& directory,
                                                   const platform::ml::ModelConfiguration& configuration) const {
  const fs::path compiled = directory / compiledName(name);
  const fs::path package = directory / (std::string(name) + ".mlpackage");
  std::error_code error;
  if (fs::exists(compiled, error)) return platform::ml::Model::load(compiled, configuration);
  if (!fs::exists(package, error)) throw ASRError::processingFailed(std::string(family_.notFound) + std::string(name));
  // The compiler's result lives in a private temporary folder of its own;
  // the loaded model no longer needs it.
  const fs::path built = platform::ml::compileModel(package);
  // Runs after success and after failure. The error_code form keeps a failed removal from
  // replacing the load error being rethrown, or from spoiling a load that succeeded.
  const auto removeBuilt = [&] {
    std::error_code ignored;
    fs::remove_all(built.parent_path(), ignored);
  };
  try {
    auto model = platform::ml::Model::load(built, configuration);
    removeBuilt();
    return model;
  } catch (...) {
    removeBuilt();
    throw;
  }
}

}  // namespace dezerezizi
