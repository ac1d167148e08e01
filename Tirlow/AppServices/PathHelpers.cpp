/*
 * Compares paths that may not exist yet, measures space and finds which language packs are
 * present. The containment test has two stages: lower-cased text from canonicalPath first, then
 * device and inode numbers, for a folder reachable under several names. The pack scan gives a set
 * of ids, which hasRequiredModels checks without going back to the disk. No state is kept between
 * calls.
 */
#include "Tirlow/AppServices/PathHelpers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include "TirlowEngine/Analysis/EngineResources.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/SoundChain/RenderGraph.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Files/FreeSpace.h"

namespace tirlow {
namespace {

// Folds byte by byte; the unsigned char parameter keeps bytes above 127 inside the range
// std::tolower accepts.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_normal()) {
    auto text = part.string();
    if (text.empty() || text == "/") continue;
    parts.push_back(text);
  }
  return parts;
}

// A count of 0 gives "/", so a caller can shorten a path one component at a time down to the root.
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path.empty() ? "/" : path;
}

}  // namespace

// Since realpath fails on a missing path, trailing components are cut off until the rest resolves,
// then put back in order. With /data/link pointing to /mnt/Disk, /data/link/New/Pack cuts "Pack",
// then "New", resolves to /mnt/Disk and gives /mnt/disk/new/pack.
std::string canonicalPath(const std::filesystem::path& input) {
  auto standard = std::filesystem::absolute(input).lexically_normal().string();
  if (standard.size() > 1 && standard.back() == '/') standard.pop_back();
  std::string current = standard;
  std::vector<std::string> removed;
  std::string result;
  while (true) {
    char buffer[PATH_MAX];
    if (::realpath(current.c_str(), buffer)) {
      result = buffer;
      for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        if (result.empty() || result.back() != '/') result += "/";
        result += *it;
      }
      break;
    }
    if (current == "/" || current.empty()) {
      result = standard;
      break;
    }
    auto slash = current.find_last_of('/');
    removed.push_back(current.substr(slash + 1));
    current = slash == 0 ? "/" : current.substr(0, slash);
  }
  return lower(result);
}

bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Normalising removes ".." as text, which can name another place than the file system reaches
  // when a link comes before it. Such a path counts as inside without a look at the disk.
  for (const auto& part : path)
    if (part == "..") return true;
  const auto a = canonicalPath(path);
  const auto b = canonicalPath(folder);
  // The added slash keeps /a/models-old from counting as inside /a/models; the root already ends
  // in one.
  if (a == b || a.starts_with(b == "/" ? b : b + "/")) return true;

  // File identity: the folder's nearest existing ancestor and its missing tail.
  auto folderParts = components(std::filesystem::absolute(folder));
  struct stat folderStat {};
  std::size_t kept = folderParts.size();
  while (true) {
    if (::stat(joined(folderParts, kept).c_str(), &folderStat) == 0) break;
    if (kept == 0) return false;
    --kept;
  }
  std::vector<std::string> tail;
  for (std::size_t i = kept; i < folderParts.size(); ++i) tail.push_back(lower(folderParts[i]));

  auto pathParts = components(std::filesystem::absolute(path));
  // Tries the whole path, then each shorter prefix down to "/", for the same device and inode as
  // the folder's existing ancestor. If /mnt/a and /bind/a are one directory and /mnt/a/Models is
  // missing, the tail is "models"; /bind/a/models/x matches at count 2, where what lies below is
  // "models", "x" and starts with that tail.
  for (std::size_t count = pathParts.size() + 1; count-- > 0;) {
    struct stat s {};
    if (::stat(joined(pathParts, count).c_str(), &s) != 0) continue;
    if (s.st_dev != folderStat.st_dev || s.st_ino != folderStat.st_ino) continue;
    std::vector<std::string> below;
    for (std::size_t i = count; i < pathParts.size(); ++i) below.push_back(lower(pathParts[i]));
    if (below.size() >= tail.size() && std::equal(tail.begin(), tail.end(), below.begin())) return true;
  }
  return false;
}

std::int64_t volumeFreeSpace(const std::filesystem::path& path) { return platform::availableSpace(path); }

std::int64_t folderByteCount(const std::filesystem::path& folder) { return platform::folderBytes(folder); }

std::filesystem::path defaultModelsFolder() { return platform::folders::tirlowData() / "Models"; }

std::set<std::string> scanInstalledModels(const std::filesystem::path& models, const std::vector<AppLanguage>& languages) {
  std::vector<std::string> candidates = {kRecogniserPack, kSpeakerPack};
  for (const auto& language : languages) candidates.push_back(language.pack);
  Layout layout{models};
  std::set<std::string> installed;
  for (const auto& id : candidates) {
    // A pack whose look-up throws counts as not installed, and the scan goes on with the others.
    try {
      if (layout.installedFolder(id)) installed.insert(id);
    } catch (const std::exception&) {
    }
  }
  return installed;
}

// Needs both shared packs and at least one language's pack; an empty language list gives false.
bool hasRequiredModels(const std::set<std::string>& installed, const std::vector<AppLanguage>& languages) {
  if (!installed.contains(kRecogniserPack) || !installed.contains(kSpeakerPack)) return false;
  return std::any_of(languages.begin(), languages.end(),
                     [&](const AppLanguage& language) { return installed.contains(language.pack); });
}

std::filesystem::path noiseModelArchive(const std::filesystem::path& models) {
  std::error_code error;
  const auto own = models / RenderGraph::noiseModelFileName;
  if (std::filesystem::is_regular_file(own, error)) return own;
  const auto shipped = EngineResources::folder() / RenderGraph::noiseModelFileName;
  if (std::filesystem::is_regular_file(shipped, error)) return shipped;
  return models;
}

}  // namespace tirlow
