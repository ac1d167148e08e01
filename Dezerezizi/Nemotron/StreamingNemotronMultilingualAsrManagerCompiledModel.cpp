// A network asset as a loadable compiled folder: the one that is there, or
// its package compiled once and kept beside it.
#include <system_error>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Folder/ModelCompiler.h"

namespace dezerezizi {

namespace fs = std::filesystem;

namespace {

bool itemExists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// A rename, or across file systems a copy beside the target renamed into
// place, so the target never appears half written.
std::error_code moveIntoPlace(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error != std::errc::cross_device_link) return error;
  const fs::path staging = to.parent_path() / ("." + to.filename().string() + "." + platform::randomSuffix());
  error.clear();
  fs::copy(from, staging, fs::copy_options::recursive, error);
  if (!error) fs::rename(staging, to, error);
  if (error) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
  return error;
}

}  // namespace

fs::path StreamingNemotronMultilingualAsrManager::resolveCompiledModel(const fs::path& directory,
                                                                       std::string_view compiledName,
                                                                       std::string_view packageName) {
  const fs::path compiled = directory / compiledName;
  if (itemExists(compiled)) return compiled;
  const fs::path package = directory / packageName;
  if (!itemExists(package))
    throw ASRError::processingFailed("Could not find " + std::string(compiledName) + " or " + std::string(packageName) +
                                     " in " + directory.string());
  const fs::path cache = directory / (fs::path(compiledName).replace_extension().string() + ".mlmodelc");
  if (itemExists(cache)) return cache;
  logger_.info("Compiling " + std::string(packageName) + " to .mlmodelc (first run only)...");
  const fs::path temporary = platform::ml::compileModel(package);
  const auto dropTemporary = [&] {
    std::error_code ignored;
    fs::remove_all(temporary.parent_path(), ignored);
  };
  // Another manager may have finished first: what stands there is a whole
  // compiled folder (it was moved there in one step), and removing it could
  // pull it away from a load in progress.
  if (itemExists(cache)) {
    dropTemporary();
    return cache;
  }
  std::error_code error = moveIntoPlace(temporary, cache);
  if (!error || itemExists(cache)) {
    dropTemporary();
    return cache;
  }
  logger_.warning("Could not cache compiled model next to .mlpackage (" + error.message() + "); using temp path.");
  return temporary;
}

}  // namespace dezerezizi
