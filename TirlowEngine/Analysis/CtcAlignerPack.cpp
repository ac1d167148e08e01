// Finding an alignment pack, reading its contract and loading its model.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <system_error>
#include <unistd.h>

#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/Analysis/CtcPredictor.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "platform/foundation/Files/RegularFile.h"
#include "platform/foundation/Files/UniqueFd.h"
#include "platform/ml/Model/Model.h"

namespace tirlow {

namespace fs = std::filesystem;
namespace ml = platform::ml;

namespace {

// Both names come from PackKinds, so the aligner looks for the same entries as other users of
// those constants.
constexpr std::string_view vocabularyFileName = PackKinds::alignerContractFile;
constexpr std::string_view modelFolderName = PackKinds::alignerModelFolder;
// Far beyond any real vocabulary; a larger file is not read.
constexpr std::size_t maxVocabularyBytes = std::size_t{64} << 20;

// The whole regular file, or nothing when it cannot be read.
std::optional<std::string> readSmallFile(const fs::path& path) {
  // A failure to open or read, or a file over the limit, comes back as nullopt rather than an
  // exception. An empty file is different: it gives an empty string.
  try {
    const auto fd = platform::files::openRegularFile(path);
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0) {
        // A read interrupted by a signal has delivered nothing, so it is simply tried again.
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (got == 0) return bytes;
      // Checked before appending, on the bytes actually read and not on a size reported
      // beforehand, so the limit holds even if the file grows meanwhile. Exactly 64 MiB still
      // passes; one byte more does not.
      if (bytes.size() + static_cast<std::size_t>(got) > maxVocabularyBytes) return std::nullopt;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A path written as a web address ("https://…") names no folder here.
bool looksLikeAddress(const fs::path& path) {
  const std::string text = path.string();
  const auto colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::string CTCAligner::packID(std::string_view language) { return PackKinds::alignerID(language); }

// Goes from language to identifier, to installed folder, to the one version inside it. No
// identifier or folder means packNotInstalled; a folder without exactly one version means
// invalidPack.
fs::path CTCAligner::locatePack(std::string_view language, const fs::path& root) {
  const std::string id = packID(language);
  // The identifier becomes a folder name only once it passes the rule.
  try {
    validateComponent(id);
  } catch (const ModelManifestError&) {
    // A language that cannot form a valid identifier cannot have a pack, so it is reported as not
    // installed.
    throw CTCAlignerError::packNotInstalled(std::string(language), root);
  }
  const auto packFolder = Layout{root}.installedFolder(id);
  if (!packFolder) throw CTCAlignerError::packNotInstalled(std::string(language), root);

  const PackKinds::Kind kind = PackKinds::aligner(id);
  const fs::path versions = *packFolder / kind.candidates;
  std::vector<std::string> names;
  std::error_code error;
  // Errors go into the error code instead of being thrown. If the folder is missing or cannot be
  // listed, no names are gathered and the count check below reports it.
  for (fs::directory_iterator it(versions, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    // Names starting with a dot, such as .DS_Store, are not versions.
    if (!name.empty() && name.front() != '.') names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::vector<fs::path> found;
  for (const std::string& name : names) {
    const fs::path folder = versions / name;
    std::error_code exists;
    // Only an entry holding the contract file counts as a version, so stray files and folders do
    // not disturb the count.
    if (fs::exists(folder / vocabularyFileName, exists)) found.push_back(folder);
  }
  // No version is preferred over another: two complete folders are refused with "found 2", just as
  // none is with "found 0".
  if (found.size() != 1) {
    throw CTCAlignerError::invalidPack(*packFolder, "expected one pack version in " + kind.candidates + ", found " +
                                                        std::to_string(found.size()));
  }
  return found.front();
}

// Runs the cheap checks on the folder and contract before the model is loaded, then ties contract
// and model together. Contract errors name the vocabulary file; the other pack errors raised here
// name the version folder.
CTCAligner CTCAligner::load(const fs::path& versionFolder, std::optional<bool> reducedPrecision) {
  const auto fail = [&](std::string reason) { return CTCAlignerError::invalidPack(versionFolder, std::move(reason)); };
  if (versionFolder.empty() || looksLikeAddress(versionFolder)) throw fail("a pack is a folder on this computer");
  std::error_code error;
  if (!fs::is_directory(versionFolder, error)) throw fail("there is no such folder");
  const fs::path vocabularyFile = versionFolder / vocabularyFileName;
  const auto bytes = readSmallFile(vocabularyFile);
  if (!bytes) throw fail("vocab.json is missing");
  Contract contract = Contract::read(*bytes, vocabularyFile);

  const fs::path modelFolder = versionFolder / modelFolderName;
  if (!fs::exists(fs::symlink_status(modelFolder, error))) throw fail("Aligner.mlmodelc is missing");
  const ml::ModelConfiguration configuration{.computeUnits = ml::ComputeUnits::cpuOnly,
                                             .reducedPrecision = reducedPrecision};
  // Copies of one loaded model: a second load would hold a second copy of
  // the weights, which the two windows at once can share.
  std::vector<ml::Model> models(2, ml::Model::load(modelFolder, configuration));

  // One description is enough, as both entries are copies of the same model. Checking the names
  // now turns a mismatch into a pack error at load time instead of a failure at the first
  // prediction.
  const ml::ModelDescription& description = models.front().modelDescription();
  if (!description.inputDescriptionsByName.contains(contract.inputName) ||
      !description.outputDescriptionsByName.contains(contract.outputName)) {
    throw fail("the model has no input \"" + contract.inputName + "\" and output \"" + contract.outputName + "\"");
  }

  // Contract::read made the ids run from 0 to size - 1, so the vocabulary size is also the number
  // of columns the model must give. It is taken before the contract is moved below.
  const auto classCount = static_cast<std::int64_t>(contract.vocabulary.size());
  auto predictor = std::make_shared<Predictor>(std::move(models), contract.inputName, contract.outputName, classCount);
  CTCAligner aligner;
  aligner.contract = std::move(contract);
  // The captured shared pointer keeps the pool alive as long as any copy of this function exists,
  // and the copies share its instances.
  aligner.model = [predictor](std::span<const float> samples) { return predictor->predict(samples); };
  // The same 2 as the number of model copies above. Change them together, because the pool runs
  // one prediction per copy.
  aligner.predictions = 2;
  return aligner;
}

}  // namespace tirlow
