/*
 * Turns text into speech on top of a model store and a synthesizer. initialize builds a store, has
 * it load, reads the scalar table from the store's folder and hands both to a new synthesizer;
 * synthesize then copies that synthesizer, cuts the text into chunks and joins their audio with
 * silence; cleanup takes store and synthesizer away again. The two members are set and cleared
 * together under the mutex, so testing the synthesizer alone tells whether the manager is ready.
 */
#include "Dezerezizi/Supertonic3/Supertonic3Manager.h"

#include <cmath>
#include <exception>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "Dezerezizi/Supertonic3/Supertonic3TextChunker.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

namespace fs = std::filesystem;

namespace {

const AppLogger& supertonicManagerLogger() {
  static const AppLogger instance("com.zoviva", "Supertonic3Manager");
  return instance;
}

// One try spans the read, the parse and the element decodes, so whichever throws a std::exception,
// the caller sees unicodeIndexerLoadFailed with the cause's text. Order is kept: element i of the
// file becomes table[i].
std::vector<std::int64_t> readSupertonicIndexer(const fs::path& file) {
  try {
    const platform::json::Value document = platform::json::parse(platform::files::readWholeFile(file));
    const platform::json::Decoder decoder(document);
    std::vector<std::int64_t> table;
    table.reserve(decoder.arraySize());
    // Long arrays come back packed; the integer decode still refuses 3.5.
    for (std::size_t i = 0; i < decoder.arraySize(); ++i) table.push_back(decoder.element(i).decode<std::int64_t>());
    return table;
  } catch (const std::exception& error) {
    throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
  }
}

}  // namespace

Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, ComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimatorOption,
                                       Supertonic3ModelStore::Loader loader, Supertonic3Noise::RandomSource random)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      vectorEstimatorOption_(vectorEstimatorOption),
      loader_(std::move(loader)),
      random_(std::move(random)) {}

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::make(std::optional<fs::path> directory,
                                                             ComputeUnits computeUnits,
                                                             Supertonic3VectorEstimator vectorEstimatorOption,
                                                             Supertonic3ModelStore::Loader loader,
                                                             Supertonic3Noise::RandomSource random) {
  // Held by pointer because the manager can be neither copied nor moved. If initialize throws, the
  // pointer destroys the manager and the caller gets the error instead of a half-ready object.
  auto manager = std::make_unique<Supertonic3Manager>(std::move(directory), computeUnits, vectorEstimatorOption,
                                                      std::move(loader), std::move(random));
  manager->initialize();
  return manager;
}

bool Supertonic3Manager::isInitialized() const {
  std::lock_guard lock(mutex_);
  return synthesizer_.has_value();
}

std::string_view Supertonic3Manager::computeUnitsName(ComputeUnits units) noexcept {
  switch (units) {
    case ComputeUnits::cpuOnly:
      return "cpuOnly";
    case ComputeUnits::cpuAndGPU:
      return "cpuAndGPU";
    case ComputeUnits::all:
      return "all";
    case ComputeUnits::cpuAndNeuralEngine:
      return "cpuAndNeuralEngine";
  }
  return "unknown";
}

void Supertonic3Manager::initialize() {
  // A shortcut, not a guard: the lock is released on return, so two threads can both pass here and
  // load a store each. The second check, under the lock below, lets the first to finish win; the
  // other's store is dropped.
  if (isInitialized()) return;
  // The settings are copied out of the members, not moved, because an initialize after cleanup
  // builds a new store from them.
  auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_, loader_);
  // Must come before the folder and the table path are asked for: the store learns its folder only
  // in this call, and unicodeIndexerURL throws notInitialized until then.
  store->loadIfNeeded();
  if (!store->repoDirectory()) throw Supertonic3Error::notInitialized();
  Supertonic3UnicodeProcessor processor(readSupertonicIndexer(store->unicodeIndexerURL()));
  // The synthesizer gets its own shared pointer to the store, which leaves the local one free to
  // be moved into store_ below.
  Supertonic3Synthesizer synthesizer(AppLogger("com.zoviva", "Supertonic3Synthesizer"), store, std::move(processor),
                                     random_);
  {
    std::lock_guard lock(mutex_);
    // An initialize that finished meanwhile keeps its models.
    if (synthesizer_) return;
    store_ = std::move(store);
    synthesizer_.emplace(std::move(synthesizer));
  }
  supertonicManagerLogger().info("Supertonic-3 ready (compute units: " + std::string(computeUnitsName(computeUnits_)) +
                                 ")");
}

std::vector<float> Supertonic3Manager::pauseSamples(float pauseSeconds, std::int64_t sampleRate) {
  // Computed in double and cut down to whole samples: 0.3f s at 44,100 Hz gives about 13230.0005,
  // so 13,230 zeros. The range test comes before the cast because converting NaN, an infinity or a
  // value too large for the integer type is undefined.
  const double samples = static_cast<double>(pauseSeconds) * static_cast<double>(sampleRate);
  // 2^31: a pause of about 13 hours at 44.1 kHz, far past any use.
  if (!std::isfinite(samples) || samples > 2147483648.0) {
    throw Supertonic3Error::inferenceFailed(
        "pause", "pause of " + platform::json::shortestText(pauseSeconds) + " s is not a usable length");
  }
  // Covers negative lengths as well as fractions of a sample: 0.00002 s at 44,100 Hz is 0.88
  // samples and gives no silence. The cast below therefore sees values from 1 to 2^31.
  if (samples < 1.0) return {};
  return std::vector<float>(static_cast<std::size_t>(samples), 0.0f);
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(std::string_view text, std::string_view language,
                                                          const Supertonic3VoiceStyle& voiceStyle, int steps,
                                                          float speed, float pauseSeconds) {
  // A copy of its own keeps this call's synthesizer alive when cleanup resets the member on
  // another thread, and lets the lock go before the slow work starts.
  std::optional<Supertonic3Synthesizer> synthesizer;
  {
    std::lock_guard lock(mutex_);
    synthesizer = synthesizer_;
  }
  if (!synthesizer) throw Supertonic3Error::notInitialized();
  if (steps < 0) {
    throw Supertonic3Error::inferenceFailed("vector_estimator",
                                            "steps must not be negative (got " + std::to_string(steps) + ")");
  }
  const std::vector<std::string> chunks =
      Supertonic3TextChunker::chunkText(text, Supertonic3Constants::chunkLimit(language));
  if (chunks.empty()) throw Supertonic3Error::emptyText();
  // Built once and reused for each gap. It is computed even when the text makes a single chunk, so
  // an unusable pause is refused whatever the length of the text.
  const std::vector<float> pause = pauseSamples(pauseSeconds, synthesizer->store()->config().ae.sampleRate);

  // The first chunk is spoken outside the loop, so silence falls only between chunks: three chunks
  // of 2.0, 1.5 and 1.0 s with a 0.3 s pause make two gaps and a duration of 5.1 s.
  Supertonic3Synthesizer::Result first = synthesizer->synthesize(chunks.front(), language, voiceStyle, steps, speed);
  Result result{std::move(first.samples), first.duration};
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    const Supertonic3Synthesizer::Result chunk = synthesizer->synthesize(chunks[i], language, voiceStyle, steps, speed);
    result.samples.insert(result.samples.end(), pause.begin(), pause.end());
    result.samples.insert(result.samples.end(), chunk.samples.begin(), chunk.samples.end());
    result.duration += chunk.duration + pauseSeconds;
  }
  return result;
}

void Supertonic3Manager::cleanup() {
  // The store is taken out under the lock but unloaded after it, because unload waits for the
  // store's own mutex, which can be held for a whole model load. Waiting inside would block the
  // manager's other calls too.
  std::shared_ptr<Supertonic3ModelStore> store;
  {
    std::lock_guard lock(mutex_);
    store = std::move(store_);
    store_.reset();
    synthesizer_.reset();
  }
  // Unloads explicitly instead of relying on the last pointer going away: a caller of store() may
  // still hold the store, and its models are dropped even then. A second cleanup finds null and
  // does nothing.
  if (store) store->unload();
}

// Null before initialize has succeeded and after cleanup. The returned pointer shares ownership,
// so the store object outlives a later cleanup, though its models do not.
std::shared_ptr<Supertonic3ModelStore> Supertonic3Manager::store() const {
  std::lock_guard lock(mutex_);
  return store_;
}

}  // namespace dezerezizi
