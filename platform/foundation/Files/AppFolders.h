// Where the applications keep their files, after the XDG base directories:
// data in $XDG_DATA_HOME (default ~/.local/share), caches in $XDG_CACHE_HOME
// (default ~/.cache). Relative values of those variables are ignored.
#pragma once

#include <filesystem>

namespace platform::folders {

std::filesystem::path home();
std::filesystem::path dataHome();
std::filesystem::path cacheHome();
// $TMPDIR when it is absolute, else /tmp.
std::filesystem::path temporary();

// <data>/Tirlow
std::filesystem::path tirlowData();
// <cache>/Tirlow
std::filesystem::path tirlowCache();
// <data>/Dezerezizi/Models: the speech package's models folder.
std::filesystem::path dezereziziModels();

// The read-only resources folder share/tirlow/<relative> beside the
// executable, or one or two levels up as in the build tree; beside the
// executable when none exists.
std::filesystem::path resourcesBesideExecutable(const std::filesystem::path& relative);

}  // namespace platform::folders
