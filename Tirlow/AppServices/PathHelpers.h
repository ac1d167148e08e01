// Path comparison, free space and the installed language packs, as the app
// model and the scripted store use them. Plain functions, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Tirlow/AppServices/AppLanguage.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"

namespace tirlow {

inline constexpr const char* kRecogniserPack = PackKinds::recogniserID;
inline constexpr const char* kSpeakerPack = PackKinds::speakersID;

// Lower-cased path with symbolic links resolved where the path exists.
std::string canonicalPath(const std::filesystem::path& path);
// True when `path` is `folder` or lies inside it, also through links, and
// always for a path holding "..".
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);
// Free bytes of the volume holding `path` or its nearest existing ancestor.
std::int64_t volumeFreeSpace(const std::filesystem::path& path);
// Bytes of the regular files below `folder`, 0 when it cannot be listed.
std::int64_t folderByteCount(const std::filesystem::path& folder);

// The real models folder: the data folder ($XDG_DATA_HOME/Tirlow), "Models".
std::filesystem::path defaultModelsFolder();
// The recogniser, speaker and every language's pack installed under `models`.
std::set<std::string> scanInstalledModels(const std::filesystem::path& models, const std::vector<AppLanguage>& languages);
bool hasRequiredModels(const std::set<std::string>& installed, const std::vector<AppLanguage>& languages);

// Where playback and export take the noise model from: the archive in
// `models` when one lies there (a person's own), else the one shipped in the
// resources folder; `models` itself when neither exists, which reads as
// missing.
std::filesystem::path noiseModelArchive(const std::filesystem::path& models);

}  // namespace tirlow
