// The synthesis cache folder: <cache home>/dezerezizi (~/.cache/dezerezizi
// unless XDG_CACHE_HOME says otherwise), with the engines' models in its
// "Models" folder. Both are made on demand.
#pragma once

#include <filesystem>

namespace dezerezizi {

struct TtsCacheDirectory {
  // Creates the folder and its missing parents when nothing is at the path;
  // anything already there (folder or not) counts as present. Throws
  // platform::PlatformError when the folder cannot be made.
  static std::filesystem::path baseDirectory();
  // baseDirectory() / "Models", made the same way.
  static std::filesystem::path modelsDirectory();
};

}  // namespace dezerezizi
