// "Install this folder as pack X" for tests, benches and the build's
// scripted packs: the folder goes through the store's own build of a
// shipped folder, so it lands where the store puts a built pack (the pack
// kind's inner folder) with the marker the store writes, and nothing else
// lays out a whole pack by hand.
#pragma once

#include <filesystem>
#include <string_view>

#include "TirlowEngine/LanguagePacks/PackRecipe.h"

namespace tirlow::testing {

// The built-in recipe of the pack; an alignment pack of another language
// takes the English one's, renamed.
PackRecipe builtInRecipe(std::string_view id);

// Installs the folder's content as the pack `id` under the models root,
// replacing any pack of that id, and returns the folder the content lies in.
std::filesystem::path installFolderAsPack(const std::filesystem::path& folder, std::string_view id,
                                          const std::filesystem::path& modelsRoot);

// Where the content of the pack `id` lies once installed so.
std::filesystem::path installedContent(std::string_view id, const std::filesystem::path& modelsRoot);

}  // namespace tirlow::testing
