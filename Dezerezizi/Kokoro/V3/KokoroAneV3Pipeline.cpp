/*
 * Loads the v3 models into one map by key and runs them one at a time through predict. loadAll
 * fills the map, the bucket lists and the optional native source; synthesize later picks keys from
 * them, so the key spellings here and there must agree. loadModel reuses a compiled folder or
 * builds and installs one. The per-folder mutexes and the two counters are shared by every
 * pipeline in the process.
 */
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Pipeline.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "Dezerezizi/Kokoro/KokoroAneTensors.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Assets.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Error.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/ml/Folder/ModelCompiler.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace T = KokoroAneTensors;
using platform::ml::ComputeUnits;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// Atomic because pipelines in different threads share these counters, and lock() belongs to one
// pipeline only.
std::atomic<std::uint64_t> compiledPackages{0};
std::atomic<std::uint64_t> convertedInputs{0};

DictionaryFeatureProvider runModel(const Model& model, std::string_view, const DictionaryFeatureProvider& in) {
  return model.prediction(in);
}

// Looks at the link itself, so a dangling symbolic link counts as present and gets removed rather
// than blocking the later move.
bool itemExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Our "UUID": 32 random hexadecimal digits.
std::string stagingSuffix() {
  std::string text = platform::randomUuidText();
  std::erase(text, '-');
  return text;
}

// Loaders of one compiled folder in this process take turns. Without it a
// loader that found the folder incomplete could remove the one another
// loader had just installed, while that loader was reading it.
std::mutex& turnFor(const fs::path& compiled) {
  // guard covers only the lookup, so loaders of different folders don't wait for each other.
  // Entries are never erased, which keeps the returned reference valid. The normalized key makes
  // "a/./b" and "a/b" share one mutex.
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> turns;
  const std::lock_guard lock(guard);
  auto& turn = turns[compiled.lexically_normal().string()];
  if (!turn) turn = std::make_unique<std::mutex>();
  return *turn;
}

}  // namespace

namespace KokoroAneV3PipelineCounters {
std::uint64_t compilations() noexcept { return compiledPackages.load(); }
std::uint64_t conversions() noexcept { return convertedInputs.load(); }
}  // namespace KokoroAneV3PipelineCounters

KokoroAneV3Pipeline::KokoroAneV3Pipeline(const fs::path& baseDirectory, const fs::path& fastDirectory,
                                         const fs::path& decoderDirectory, const KokoroAneComputeUnits& computeUnits)
    : predictor_(runModel) {
  loadAll(baseDirectory, fastDirectory, decoderDirectory, computeUnits);
}

KokoroAneV3Pipeline::KokoroAneV3Pipeline(Models models, std::vector<int> albertBuckets, std::vector<int> decoderBuckets,
                                         std::optional<KokoroAneV3NativeSource> source)
    : models_(std::move(models)),
      albertBuckets_(std::move(albertBuckets)),
      decoderBuckets_(std::move(decoderBuckets)),
      source_(std::move(source)),
      predictor_(runModel) {}

// An empty function restores the plain model run, so predict never calls an empty predictor_.
void KokoroAneV3Pipeline::setPredictor(Predictor predictor) {
  predictor_ = predictor ? std::move(predictor) : Predictor(runModel);
}

void KokoroAneV3Pipeline::loadAll(const fs::path& base, const fs::path& fast, const fs::path& decoder,
                                  const KokoroAneComputeUnits& units) {
  // On any error the members loaded so far go with the half-built object.
  albertBuckets_ = bucketSizes(fast, "KokoroAlbert_");
  // Checked before any model is loaded, so a folder without buckets fails before the costly
  // compilations.
  if (albertBuckets_.empty()) throw KokoroAneV3Error::missingModel("Static buckets");
  for (const KokoroAneStage stage : allKokoroAneStages) {
    std::string key(rawValue(stage));
    // Upper-cases the first letter, as synthesize spells its keys: 'p' - 'a' + 'A' is 'P', so
    // "postAlbert" becomes "PostAlbert". The raw value must start with a lowercase ASCII letter.
    key[0] = static_cast<char>(key[0] - 'a' + 'A');
    const std::string name = fs::path(modelFileName(stage)).stem().string();
    models_.emplace(key, loadModel(base, name, units.forStage(stage), true));
  }
  for (const int bucket : albertBuckets_) {
    const std::string size = std::to_string(bucket);
    models_.emplace("Albert_" + size, loadModel(fast, "KokoroAlbert_" + size, ComputeUnits::cpuAndNeuralEngine, false));
  }
  // With any other tail unit, source_ and decoderBuckets_ stay empty and the decoder folder isn't
  // even listed; synthesize then takes the flexible stages for each utterance.
  if (units.tail != ComputeUnits::cpuAndGPU) return;

  source_ = KokoroAneV3NativeSource::load(fast / "native-source.json");
  decoderBuckets_ = bucketSizes(decoder, "KokoroDecoderPre_");
  if (decoderBuckets_.empty()) throw KokoroAneV3Error::missingModel("Static buckets");
  for (const int bucket : decoderBuckets_) {
    const std::string size = std::to_string(bucket);
    models_.emplace("Decoder_" + size,
                    loadModel(decoder, "KokoroDecoderPre_" + size, ComputeUnits::cpuAndNeuralEngine, false));
  }
  models_.emplace("SourceGenerator", loadModel(fast, "KokoroSourceGenerator", ComputeUnits::cpuAndGPU, false));
}

std::vector<int> KokoroAneV3Pipeline::bucketSizes(const fs::path& folder, std::string_view prefix) {
  // The set merges a bucket's package and its compiled folder into one size and gives the
  // ascending order that the bucket search relies on.
  std::set<int> sizes;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::path& path = entry.path();
    const std::string extension = path.extension().string();
    // Also skips leftover staging folders: "X.mlmodelc.<hex>" has the extension ".<hex>".
    if (extension != ".mlpackage" && extension != ".mlmodelc") continue;
    const std::string name = path.filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string stem = path.stem().string();
    const std::string_view rest = std::string_view(stem).substr(prefix.size());
    int value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // The whole remainder must be a number that fits an int: "128" counts, while "", "128b" and an
    // overflowing number are skipped.
    if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) continue;
    sizes.insert(value);
  }
  return {sizes.begin(), sizes.end()};
}

void KokoroAneV3Pipeline::removeItemIfPresent(const fs::path& path) noexcept {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Tries the compiled folder first, then compiles the package, copies the result beside its final
// place, moves it in and loads it from there. A compiled folder that fails to load is deleted, and
// its error reaches the caller only when there is no package to rebuild from.
Model KokoroAneV3Pipeline::loadModel(const fs::path& folder, const std::string& name, ComputeUnits computeUnits,
                                     bool allowLowPrecisionAccumulationOnGPU) {
  const fs::path compiled = folder / (name + ".mlmodelc");
  const fs::path package = folder / (name + ".mlpackage");
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  configuration.allowLowPrecisionAccumulationOnGPU = allowLowPrecisionAccumulationOnGPU;
  // Held until return, compilation included, so a second loader of the same folder waits and then
  // finds it installed.
  const std::lock_guard turn(turnFor(compiled));

  if (KokoroAneV3Assets::isCompiledModel(compiled)) {
    try {
      return Model::load(compiled, configuration);
    } catch (...) {
      // Fetched or compiled again next time.
      removeItemIfPresent(compiled);
      if (!itemExists(package)) throw;
    }
  } else if (itemExists(compiled)) {
    // An incomplete folder has to go, because the move below doesn't replace an existing one.
    removeItemIfPresent(compiled);
  }
  if (!itemExists(package)) throw KokoroAneV3Error::missingModel(name);

  const fs::path temporary = platform::ml::compileModel(package);
  ++compiledPackages;
  // The compiler's private folder, which holds nothing else.
  const fs::path temporaryFolder = temporary.parent_path();
  // Staged in the destination's own folder so that the final step is a plain rename; the copy
  // before it may cross file systems. The random suffix keeps loaders in other processes from
  // sharing a staging name.
  const fs::path staging = compiled.string() + "." + stagingSuffix();
  const auto cleanUp = [&] {
    removeItemIfPresent(staging);
    removeItemIfPresent(temporaryFolder);
  };
  try {
    fs::copy(temporary, staging, fs::copy_options::recursive);
  } catch (...) {
    cleanUp();
    throw;
  }
  try {
    platform::files::moveItem(staging, compiled);
  } catch (...) {
    // Another loader installed its folder first: that one is used.
    if (!itemExists(compiled)) {
      cleanUp();
      throw;
    }
  }
  try {
    // Loads from the installed folder, not the temporary one, so cleanUp can delete the latter.
    // After a successful move the staging path is gone and its removal does nothing.
    Model model = Model::load(compiled, configuration);
    cleanUp();
    return model;
  } catch (...) {
    cleanUp();
    throw;
  }
}

DictionaryFeatureProvider KokoroAneV3Pipeline::predict(std::string_view key, Inputs inputs, KokoroAneV3Timings& timings,
                                                       std::stop_token stop) const {
  const auto found = models_.find(key);
  if (found == models_.end()) throw KokoroAneV3Error::missingModel(std::string(key));
  const Model& model = found->second;
  // Starts before the conversions, so the recorded time includes them.
  const auto start = std::chrono::steady_clock::now();

  const auto& declared = model.modelDescription().inputDescriptionsByName;
  for (auto& [name, value] : inputs) {
    const auto description = declared.find(name);
    // An input the model doesn't declare is passed on unchanged.
    if (description == declared.end()) continue;
    const MultiArrayDataType wanted = description->second.multiArrayConstraint.dataType;
    const MultiArray& given = value.multiArrayValue();
    if (given.dataType() == wanted) continue;
    if (wanted == MultiArrayDataType::float16) {
      // The converted copy is complete before value is overwritten, so given stays valid as its
      // source.
      value = convertedArray(given, T::float16Copy);
    } else if (wanted == MultiArrayDataType::float32) {
      value = convertedArray(given, T::float32Copy);
    } else {
      // Other declared types, such as integers, are left for the model itself to accept or reject.
      continue;
    }
    ++convertedInputs;
  }
  platform::throwIfCancelled(stop);

  DictionaryFeatureProvider out = predictor_(model, key, DictionaryFeatureProvider(std::move(inputs)));
  // Reached only when the prediction returns, so a failed run leaves no entry. A second run under
  // the same key overwrites the first.
  timings.insert_or_assign(std::string(key),
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  return out;
}

MultiArray KokoroAneV3Pipeline::convertedArray(const MultiArray& array, CopyRoutine copy) {
  return copy(array.shape(), array);
}

MultiArray KokoroAneV3Pipeline::resizeLastAxis(const MultiArray& array, std::int64_t n) {
  const auto& shape = array.shape();
  const int rank = array.rank();
  if ((rank != 2 && rank != 3) || shape[0] != 1 || array.dataType() != MultiArrayDataType::float16 || n < 1) {
    throw KokoroAneV3Error::invalidInput("Invalid resize shape");
  }
  // For shape {1, 3, 10} and n = 4, kept is 4 and the output rows start at elements 0, 4 and 8.
  // With n = 12, kept is 10 and each row's last two elements aren't written below, so they keep
  // the zeros of the new array.
  platform::ml::Shape resized = shape;
  resized.back() = n;
  MultiArray out = T::makeAlignedArray(resized, MultiArrayDataType::float16);
  const std::int64_t channels = rank == 3 ? shape[1] : 1;
  // Strides count elements, not bytes. The source may have gaps between rows or elements, so its
  // own strides are followed, while the output is written as packed rows of n.
  const std::int64_t channelStride = rank == 3 ? array.strides()[1] : 0;
  const std::int64_t step = array.strides().back();
  const std::int64_t kept = std::min(n, shape.back());
  // Float16 values are moved as raw 16-bit patterns, so no rounding takes place.
  const auto* from = static_cast<const std::uint16_t*>(array.dataPointer());
  auto* to = static_cast<std::uint16_t*>(out.dataPointer());
  for (std::int64_t c = 0; c < channels; ++c) {
    const std::uint16_t* source = from + c * channelStride;
    std::uint16_t* target = to + c * n;
    if (step == 1) {
      std::memcpy(target, source, static_cast<std::size_t>(kept) * sizeof(std::uint16_t));
    } else {
      for (std::int64_t j = 0; j < kept; ++j) target[j] = source[j * step];
    }
  }
  return out;
}

}  // namespace dezerezizi
