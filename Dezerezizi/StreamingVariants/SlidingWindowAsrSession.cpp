/*
 * Hands out one sliding-window stream and one engine per audio source, and loads the streams'
 * models on first need. Creations and cleanup take creationMutex_ for their whole run and mutex_
 * only for short reads and writes of the shared state, in that order. Lookups and removals take
 * mutex_ alone, so they do not wait for a model load. A new stream or engine enters its map only
 * once it is ready to use.
 */
#include "Dezerezizi/StreamingVariants/SlidingWindowAsrSession.h"

#include <vector>

namespace dezerezizi {

namespace {

std::string sourceName(AudioSource source) { return std::string(caseName(source)); }

}  // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession() { logger_.info("Created new SlidingWindowAsrSession"); }

// Does not run cleanup(): streams are not cancelled here, the session only gives up its
// references.
SlidingWindowAsrSession::~SlidingWindowAsrSession() = default;

void SlidingWindowAsrSession::initializeModels() {
  std::lock_guard creation(creationMutex_);
  initializeModelsSerialised();
}

// The caller must hold creationMutex_, which keeps the check and the later store from interleaving
// with another load. mutex_ is released in between, so lookups stay responsive during the
// download.
void SlidingWindowAsrSession::initializeModelsSerialised() {
  {
    std::lock_guard lock(mutex_);
    if (loadedModels_) {
      logger_.info("Models already loaded, skipping initialization");
      return;
    }
  }
  logger_.info("Loading ASR models for session...");
  AsrModels models = AsrModels::downloadAndLoad(std::nullopt, AsrModels::defaultLoadConfiguration(), AsrModelVersion::v3);
  {
    std::lock_guard lock(mutex_);
    loadedModels_ = std::move(models);
  }
  logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
  std::lock_guard creation(creationMutex_);
  std::optional<AsrModels> models;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = streams_.find(source); found != streams_.end()) {
      logger_.warning("Stream already exists for source: " + sourceName(source) + ". Returning existing stream.");
      return found->second;
    }
    // A copy, because the stream is given its set by move while the session keeps its own for the
    // next source.
    models = loadedModels_;
  }
  if (!models) {
    // Calls the serialised variant because creationMutex_ is already held here and is not
    // recursive; initializeModels() would lock it a second time.
    initializeModelsSerialised();
    std::lock_guard lock(mutex_);
    models = loadedModels_;
  }
  if (!models) throw SlidingWindowAsrError::modelsNotLoaded();
  logger_.info("Creating new stream for source: " + sourceName(source));
  auto stream = std::make_shared<SlidingWindowAsrManager>(config);
  stream->loadModels(std::move(*models));
  stream->start(source);
  // Recorded last: if loadModels or start throws, the map is unchanged and a later call tries
  // again from the beginning.
  std::lock_guard lock(mutex_);
  streams_[source] = stream;
  return stream;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
  std::lock_guard lock(mutex_);
  const auto found = streams_.find(source);
  return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
  {
    std::lock_guard lock(mutex_);
    if (streams_.erase(source) == 0) return;
  }
  logger_.info("Removed stream for source: " + sourceName(source));
}

// Returns a snapshot: later creations and removals do not show in it, and its references keep the
// streams alive.
std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(AudioSource source,
                                                                           StreamingModelVariant variant) {
  // Held through loadModels() below, so creating an engine for one source also delays creations
  // for the others.
  std::lock_guard creation(creationMutex_);
  {
    std::lock_guard lock(mutex_);
    if (const auto found = engines_.find(source); found != engines_.end()) {
      logger_.warning("Engine already exists for source: " + sourceName(source) + ". Returning existing engine.");
      return found->second;
    }
  }
  logger_.info("Creating " + std::string(variant.displayName()) + " engine for source: " + sourceName(source));
  std::shared_ptr<StreamingAsrManager> engine = variant.createManager();
  engine->loadModels();
  std::lock_guard lock(mutex_);
  engines_[source] = engine;
  return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
  std::lock_guard lock(mutex_);
  const auto found = engines_.find(source);
  return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
  {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) == 0) return;
  }
  logger_.info("Removed engine for source: " + sourceName(source));
}

void SlidingWindowAsrSession::cleanup() {
  std::lock_guard creation(creationMutex_);
  logger_.info("Cleaning up SlidingWindowAsrSession...");
  // Working on copies lets cancel and reset run without mutex_. The copies also outlive the
  // clearing below, so a stream or engine whose last owner is the session is destroyed on return,
  // after mutex_ is released.
  std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams;
  std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
  {
    std::lock_guard lock(mutex_);
    streams = streams_;
    engines = engines_;
  }
  for (const auto& [source, stream] : streams) {
    stream->cancel();
    logger_.info("Cancelled stream for source: " + sourceName(source));
  }
  for (const auto& [source, engine] : engines) {
    try {
      engine->reset();
    } catch (...) {
      // Resetting an engine may fail; cleanup goes on regardless.
    }
    logger_.info("Reset engine for source: " + sourceName(source));
  }
  {
    std::lock_guard lock(mutex_);
    streams_.clear();
    engines_.clear();
    loadedModels_.reset();
  }
  logger_.info("SlidingWindowAsrSession cleanup complete");
}

// Stays false while a first load is running, since the models are stored only after it finishes.
bool SlidingWindowAsrSession::hasLoadedModels() const {
  std::lock_guard lock(mutex_);
  return loadedModels_.has_value();
}

}  // namespace dezerezizi
