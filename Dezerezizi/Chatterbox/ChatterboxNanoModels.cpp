/*
 * Loading for the Nano engine turns a capacity into a repository description, hands it to the
 * shared chatterboxassets code, and packs what comes back into one ChatterboxNanoModels value. The
 * capacity picks the flow and vocoder files, while the prefill, the decode and the auxiliary files
 * are the same for both. The tokenizer, tables and voice are read by a callback given to the
 * shared loader, checked against each other, and then moved into the result beside the four
 * compiled models.
 */
#include "Dezerezizi/Chatterbox/ChatterboxNanoModels.h"

#include "Dezerezizi/ModelRegistry/ModelNames.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace NanoNames = ModelNames::ChatterboxNano;

namespace {

const AppLogger& nanoModelsLogger() {
  static const AppLogger instance("com.zoviva", "ChatterboxNanoModels");
  return instance;
}

// The order of the model files matters: load takes the results by position, 0 to 3, as prefill,
// decode, flow and vocoder.
chatterboxassets::Repository repository(ChatterboxNanoOutputCapacity capacity) {
  const bool extended = capacity == ChatterboxNanoOutputCapacity::extended;
  return {Repo::chatterboxNano,
          extended ? std::optional<std::string>("extended") : std::nullopt,
          {std::string(NanoNames::prefillFile), std::string(NanoNames::decodeFile), std::string(flowModel(capacity)),
           std::string(vocoderModel(capacity))},
          ChatterboxNanoModels::auxFiles(),
          "Chatterbox Nano assets found in cache at ",
          "Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026",
          "chatterbox-nano ",
          &nanoModelsLogger()};
}

}  // namespace

const std::vector<std::string>& ChatterboxNanoModels::auxFiles() {
  static const std::vector<std::string> files{
      std::string(NanoNames::tablesFile), std::string(NanoNames::defaultVoiceFile),
      std::string(NanoNames::vocabularyFile), std::string(NanoNames::mergesFile),
      std::string(NanoNames::addedTokensFile)};
  return files;
}

ChatterboxNanoModels::AuxAssets ChatterboxNanoModels::loadAuxAssets(const fs::path& repoDir) {
  auto tokenizer = std::make_shared<ChatterboxNanoTokenizer>(repoDir / std::string(NanoNames::vocabularyFile),
                                                             repoDir / std::string(NanoNames::mergesFile),
                                                             repoDir / std::string(NanoNames::addedTokensFile));
  auto tables = std::make_shared<ChatterboxTables::Nano>(
      ChatterboxTables::Nano::load(repoDir / std::string(NanoNames::tablesFile)));
  auto voice = std::make_shared<ChatterboxTables::Voice>(
      ChatterboxTables::Voice::load(repoDir / std::string(NanoNames::defaultVoiceFile)));
  ChatterboxTables::validate(*tables, *voice);
  // Text ids later index rows of textEmb without a bounds check, so an id at or past the row count
  // must fail here, at load time.
  tokenizer->validateIds(tables->textEmb.rows);
  return {std::move(tokenizer), std::move(tables), std::move(voice)};
}

// The standard capacity serves for both, because auxFiles does not depend on the capacity.
void ChatterboxNanoModels::downloadAuxAssets(const fs::path& repoDir, std::stop_token stop) {
  chatterboxassets::downloadAuxAssets(repository(ChatterboxNanoOutputCapacity::standard), repoDir, stop);
}

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity, ProgressHandler progressHandler,
                                                std::stop_token stop, const ChatterboxModelLoader& loader) {
  const fs::path repoDir =
      chatterboxassets::baseFolder(directory) / std::string(Repo(Repo::chatterboxNano).folderName());
  // Filled by the callback through a reference, so it is declared before the load call and read
  // only after that call has returned.
  AuxAssets assets;
  auto models = chatterboxassets::load(repository(capacity), repoDir, progressHandler, stop, loader,
                                       [&] { assets = loadAuxAssets(repoDir); });
  return {models[0],
          models[1],
          models[2],
          models[3],
          capacity,
          std::move(assets.tokenizer),
          std::move(assets.tables),
          std::move(assets.voice),
          repoDir};
}

}  // namespace dezerezizi
