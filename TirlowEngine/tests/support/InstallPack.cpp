/*
 * Installs a plain folder as a language pack by adapting a built-in recipe and running it through
 * PackBuilder. The recipe lookup also fixes the inner folder of the content, so the path returned
 * after an install matches the place the builder was told to use.
 */
#include "TirlowEngine/tests/support/InstallPack.h"

#include <stdexcept>
#include <string>

#include "TirlowEngine/LanguagePacks/PackBuilder.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"

namespace tirlow::testing {

namespace fs = std::filesystem;

PackRecipe builtInRecipe(std::string_view id) {
  if (const auto* recipe = PackRecipe::find(PackRecipe::builtIn(), id)) return *recipe;
  if (!id.starts_with(PackKinds::alignerPrefix)) throw std::invalid_argument("no pack kind is " + std::string(id));
  // Only the id and the content folder change; the version stays the English recipe's and is part
  // of that folder's path.
  PackRecipe recipe = *PackRecipe::find(PackRecipe::builtIn(), PackKinds::alignerID("en"));
  recipe.id = std::string(id);
  recipe.outPath = PackKinds::aligner(id).contentFolder(recipe.version);
  return recipe;
}

fs::path installedContent(std::string_view id, const fs::path& modelsRoot) {
  return Layout{modelsRoot}.packFolder(std::string(id)) / builtInRecipe(id).outPath;
}

fs::path installFolderAsPack(const fs::path& folder, std::string_view id, const fs::path& modelsRoot) {
  PackRecipe recipe = builtInRecipe(id);
  // With no hub and no converter left, the named bundle is the recipe's source, and findBundle
  // below answers any name with the given folder.
  recipe.hub.reset();
  recipe.converter.clear();
  recipe.bundle = "folder";
  PackBuilder::Context context;
  context.layout = Layout{modelsRoot};
  context.findBundle = [folder](std::string_view) { return std::optional<fs::path>(folder); };
  // The store would keep a pack of the same version; the folder may be new.
  fs::remove_all(context.layout.packFolder(recipe.id));
  PackBuilder::install(recipe, context);
  return installedContent(id, modelsRoot);
}

}  // namespace tirlow::testing
