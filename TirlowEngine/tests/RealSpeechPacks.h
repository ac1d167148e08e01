// The real packs as the store builds them for a person: the cached
// checkpoint a recipe pins, served by a local hub, fetched, checked and
// converted by PackBuilder::install into a models folder kept between runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/PackBuilder.h"
#include "TirlowEngine/tests/RealSpeechSupport.h"
#include "TirlowEngine/tests/support/LocalHub.h"

namespace tirlow::realspeech {

// Where built packs are kept between runs: a models folder of their own
// ($TIRLOW_CONVERTED_MODELS, by default the user's cache).
inline std::optional<fs::path> builtPacksFolder() {
  if (const char* folder = std::getenv("TIRLOW_CONVERTED_MODELS"); folder && *folder) return fs::path(folder);
  const auto cache = userCacheFolder();
  if (!cache) return std::nullopt;
  return *cache / "built-packs";
}

// The converter as the store runs it, and the files whose change makes a
// kept pack stale.
struct Converter {
  std::vector<std::string> command;
  std::vector<fs::path> files;
};

// The build's converter of the recipe: a Python converter with every
// script beside it, or a program.
inline Converter builtConverter(const PackRecipe& recipe) {
  if (recipe.converter == "tirlow-convert-aligner") return {{TIRLOW_ALIGN_EN_CONVERTER}, {TIRLOW_ALIGN_EN_CONVERTER}};
  const fs::path script = TIRLOW_ASR_CONVERTER;
  Converter converter{{"/usr/bin/python3", "-B", script.string()}, {}};
  for (const auto& entry : fs::directory_iterator(script.parent_path()))
    if (entry.path().extension() == ".py") converter.files.push_back(entry.path());
  std::sort(converter.files.begin(), converter.files.end());
  return converter;
}

struct Build {
  bool built = false;  // false: the kept pack was used
  double seconds = 0;
  std::string failure;
};

// The user's road: the local hub serves the cached checkpoint at the
// recipe's commit, and PackBuilder::install fetches and checks it, runs the
// converter and puts the pack in place in the models folder. A pack kept
// from an earlier run stays while its key (the recipe's layout and pins and
// the converter's files) is the same.
inline Build installBuilt(const PackRecipe& recipe, const fs::path& checkpoint, const fs::path& modelsRoot) {
  // One program at a time checks, builds and keys the models folder's packs:
  // another one's build would otherwise be removed under it.
  const HeldLock lock(modelsRoot / ".build-keys" / ".lock");
  const Converter converter = builtConverter(recipe);
  std::string key = recipe.id + " " + recipe.version + " " + recipe.outPath + "\n";
  for (const ModelFile& file : recipe.hub->files) key += file.path + " " + file.sha256 + "\n";
  for (const fs::path& file : converter.files) key += file.filename().string() + " " + sha256Hex(file) + "\n";
  const fs::path keyFile = modelsRoot / ".build-keys" / recipe.id;
  std::ifstream kept(keyFile);
  std::stringstream keptKey;
  keptKey << kept.rdbuf();
  if (Layout{modelsRoot}.installedVersion(recipe.id) == recipe.version && keptKey.str() == key) return {};

  testing::LocalHub hub;
  hub.serve(*recipe.hub, checkpoint);
  auto context = hub.context(modelsRoot, {{recipe.converter, converter.command}});
  Build result;
  result.built = true;
  const auto started = std::chrono::steady_clock::now();
  try {
    // The store keeps a pack of the recipe's version: a stale key builds anew.
    fs::remove_all(Layout{modelsRoot}.packFolder(recipe.id));
    PackBuilder::install(recipe, context);
  } catch (const std::exception& e) {
    result.failure = recipe.id + ": the store did not build the pack: " + e.what();
    return result;
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fs::create_directories(keyFile.parent_path());
  std::ofstream(keyFile) << key;
  return result;
}

}  // namespace tirlow::realspeech
