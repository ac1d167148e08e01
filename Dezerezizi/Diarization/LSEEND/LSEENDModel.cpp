/*
 * Finds, opens, checks and runs a model. load locates the files, downloading them if needed, and
 * constructs the object; the constructor reads and validates the metadata and compares the
 * declared probability output with it. predict relies on those checks, runs a chunk under the
 * model's lock, and copies the rows after the warm-up out of the input's array into a compact
 * vector.
 */
#include "Dezerezizi/Diarization/LSEEND/LSEENDModel.h"

#include <string>

#include "Dezerezizi/Diarization/LSEEND/LSEENDError.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/FolderDownload.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::MultiArray;

namespace {

const AppLogger& modelLogger() {
  // Built on first use; C++ makes the initialisation of a local static thread-safe.
  static const AppLogger logger("LS-EEND Model");
  return logger;
}

platform::ml::Model openModel(const fs::path& url, platform::ml::ComputeUnits units) {
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = units;
  return platform::ml::Model::load(url, configuration);
}

LSEENDMetadata readMetadata(const platform::ml::Model& model) {
  const auto& entries = model.modelDescription().metadata.creatorDefined;
  const auto found = entries.find("config");
  if (found == entries.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
  LSEENDMetadata metadata = LSEENDMetadata::decode(found->second);
  // Decoding alone accepts any numbers, so this must come before the metadata reaches code that
  // allocates or divides by it.
  metadata.validate();
  return metadata;
}

// A model whose probabilities do not fit the rows the metadata promises
// would fail on every chunk; it is refused once, here.
void checkProbabilities(const platform::ml::Model& model, const LSEENDMetadata& m) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  const auto found = outputs.find("probs");
  // The same shape LSEENDInput gives the probability array it binds as output backing.
  const platform::ml::Shape expected{1, m.chunkSize, m.maxSpeakers};
  if (found == outputs.end())
    throw LSEENDError::initializationFailed("Unsupported LS-EEND model: no probs output, expected " +
                                            platform::ml::shapeText(expected));
  const auto& shape = found->second.multiArrayConstraint.shape;
  // An empty shape declares nothing to compare with, so such a model is accepted.
  if (!shape.empty() && shape != expected)
    throw LSEENDError::initializationFailed("Unsupported LS-EEND model: probs is " + platform::ml::shapeText(shape) +
                                            ", expected " + platform::ml::shapeText(expected));
}

std::string stridesText(const platform::ml::Shape& strides) {
  std::string out = "[";
  for (std::size_t i = 0; i < strides.size(); ++i) out += (i ? ", " : "") + std::to_string(strides[i]);
  return out + "]";
}

}  // namespace

// readMetadata reads model_, which works because model_ is declared before metadata_ in the class;
// members are initialised in declaration order, whatever the order written here.
LSEENDModel::LSEENDModel(const fs::path& modelURL, platform::ml::ComputeUnits computeUnits)
    : model_(openModel(modelURL, computeUnits)), metadata_(readMetadata(model_)) {
  checkProbabilities(model_, metadata_);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
  // Held until the rows are copied, not just for the model call, so that no other predict on this
  // model can rewrite the input's arrays in between. Calls on one model therefore run one after
  // another.
  std::lock_guard hold(lock_);
  (void)model_.prediction(input, input.predictionOptions());
  const std::int64_t valid = metadata_.chunkSize - input.warmupFrames();
  const std::int64_t speakers = metadata_.maxSpeakers;
  // A chunk made up entirely of warm-up gives no rows, but the model has already run, so its new
  // state is in place for the next chunk.
  if (valid < 1 || speakers < 1) return {};
  const MultiArray& probs = input.outputProbs();
  const auto& strides = probs.strides();
  // The copy below takes each row as one run of adjacent floats, which holds only for an innermost
  // stride of 1.
  if (strides.empty() || strides.back() != 1)
    throw LSEENDError::inferenceFailed(
        "Probs innermost stride must be 1. CoreML model produced strides: " + stridesText(strides) + ".");
  // Rows may be padded, so their distance comes from the strides. With strides 160, 16, 1, ten
  // speakers and 3 warm-up frames, reading starts at float 48 and moves on by 16 per row, while
  // the result is packed by 10.
  const std::int64_t rowStride = strides.size() >= 2 ? strides[1] : speakers;
  std::vector<float> out(static_cast<std::size_t>(valid * speakers));
  const float* source = probs.data<float>() + input.warmupFrames() * rowStride;
  for (std::int64_t r = 0; r < valid; ++r) std::copy_n(source + r * rowStride, speakers, out.data() + r * speakers);
  return out;
}

// Only builds the path; the disk is not touched.
fs::path LSEENDModel::modelLocation(const fs::path& modelsRoot, ModelNames::LSEEND::Variant variant,
                                    ModelNames::LSEEND::StepSize stepSize) {
  const Repo repo = ModelNames::LSEEND::repo(variant);
  return modelsRoot / std::string(repo.folderName()) / std::string(repo.subPath().value_or("")) /
         ModelNames::LSEEND::modelPath(variant, stepSize);
}

std::shared_ptr<LSEENDModel> LSEENDModel::load(ModelNames::LSEEND::Variant variant,
                                               ModelNames::LSEEND::StepSize stepSize,
                                               std::optional<fs::path> cacheDirectory,
                                               platform::ml::ComputeUnits computeUnits, std::stop_token stop) {
  const fs::path root = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  fs::create_directories(root);
  const Repo repo = ModelNames::LSEEND::repo(variant);
  const std::string modelPath = ModelNames::LSEEND::modelPath(variant, stepSize);
  const std::string relative = std::string(repo.subPath().value_or("")) + "/" + modelPath;
  const fs::path repoFolder = root / std::string(repo.folderName());
  const fs::path location = repoFolder / relative;
  std::error_code ignored;
  // The error code overload does not throw: a location that cannot be examined counts as absent
  // and leads to a download attempt.
  if (!fs::exists(location, ignored)) {
    modelLogger().info("Models not found in cache at " + location.string() + "; downloading " + relative + "\u2026");
    DownloadConfig download;
    download.timeout = 1800;
    download.minStallBytes = 1048576;
    download.stallWindow = 120;
    download.maxConcurrentFiles = 4;
    ModelHub::downloadSubPath(repo, relative, repoFolder, download, {}, {}, std::nullopt, std::move(stop));
  }
  // A download that returns normally does not prove that the model is where it is expected.
  // Checking again gives an error naming the location, rather than whatever opening a missing path
  // would raise.
  if (!fs::exists(location, ignored))
    throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + location.string() +
                                            ". " + "Expected HF path: " + modelPath);
  // Each call opens the model anew; callers that are to share one model and its lock must share
  // this pointer.
  return std::make_shared<LSEENDModel>(location, computeUnits);
}

}  // namespace dezerezizi
