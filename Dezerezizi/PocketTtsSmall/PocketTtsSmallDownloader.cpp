/*
 * Decides from the presence of a few files whether a pack can be used from the cache, and
 * otherwise has ModelHub fetch its folder. ensurePack builds the path, tests each name from
 * requiredFiles under it, and hands shouldSkip to the download as its filter. The two lists must
 * agree: a required file that shouldSkip rejects would stay absent and bring on a download at each
 * call.
 */
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallDownloader.h"

#include <algorithm>
#include <utility>

#include "Dezerezizi/ModelRegistry/FolderDownload.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/PocketTts/PocketTtsConstants.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"

namespace dezerezizi::PocketTtsSmallDownloader {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;

namespace {

// The entries shared by all models, built once on first use. Callers get a reference to the one
// static list, so they must copy it before adding to it.
const std::vector<std::string>& packFilesBeforeVoice() {
  static const std::vector<std::string> files = [] {
    const std::string state(Names::pocketStateFile), mimi(Names::mimiDecoderFile);
    const std::string constants(Names::constantsFolder);
    return std::vector<std::string>{state + "/coremldata.bin",
                                    state + "/model.mil",
                                    mimi + "/coremldata.bin",
                                    mimi + "/model.mil",
                                    "arch.json",
                                    "pocket_state.json",
                                    constants + "/tokenizer.model",
                                    constants + "/text_embed_table.bin"};
  }();
  return files;
}

}  // namespace

const AppLogger& logger() {
  static const AppLogger instance("PocketTtsSmallDownloader");
  return instance;
}

DownloadConfig downloadConfig() { return DownloadConfig{1800, 1'048'576, 120, 4}; }

std::vector<std::string> requiredFiles(PocketTtsSmallModel model) {
  // Plain auto makes a copy here, so the voice file is appended to this call's list and not to the
  // shared one.
  auto files = packFilesBeforeVoice();
  files.push_back(std::string(Names::constantsFolder) + "/" + std::string(defaultVoice(model)) + ".safetensors");
  return files;
}

bool shouldSkip(std::string_view path) {
  std::vector<std::string_view> components;
  // Splits at slashes and drops empty parts: "a//b/" gives "a" and "b". When no slash is left, end
  // becomes the path's size and start passes it, which ends the loop.
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (components.empty()) return false;
  const std::string_view last = components.back();
  if (last == ".DS_Store" || last.ends_with(".wav") || last == "manifest.json") return true;
  bool modelSeen = false;
  for (const std::string_view component : components) {
    if (component.ends_with(".mlpackage") || component == "constants") return true;
    // The first compiled model folder on the path decides. One nested deeper inside an accepted
    // model is not compared with the two names.
    if (!modelSeen && component.ends_with(".mlmodelc")) {
      modelSeen = true;
      if (component != Names::pocketStateFile && component != Names::mimiDecoderFile) return true;
    }
  }
  return false;
}

fs::path ensurePack(PocketTtsSmallModel model, const std::optional<fs::path>& directory, ProgressHandler progress,
                    std::stop_token stop) {
  const fs::path root = directory ? *directory : TtsCacheDirectory::baseDirectory();
  const fs::path repository =
      root / std::string(PocketTtsConstants::modelsDirectoryName) / std::string(Repo(Repo::pocketTts).folderName());
  const std::string subpath(packSubpath(model));
  const fs::path pack = repository / subpath;
  const std::string name(rawValue(model));

  bool complete = true;
  for (const auto& file : requiredFiles(model)) {
    if (!fs::exists(pack / file)) {
      complete = false;
      break;
    }
  }
  if (complete) {
    logger().info("PocketTTS " + name + " pack found in cache");
    return pack;
  }
  logger().info("Downloading PocketTTS " + name + " pack (" + subpath + ")...");
  // Takes the repository folder and the sub-path separately, while the checks above use the two
  // joined as pack.
  ModelHub::downloadSubPath(Repo::pocketTts, subpath, repository, downloadConfig(), std::move(progress), shouldSkip,
                            std::nullopt, stop);
  return pack;
}

}  // namespace dezerezizi::PocketTtsSmallDownloader
