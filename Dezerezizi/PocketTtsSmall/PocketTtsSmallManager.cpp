/*
 * Speech requests run here against whichever pack was loaded last. A load swaps in models and
 * constants together and raises a generation number; each request copies that set under the mutex,
 * then works on its copies unlocked, so a later load cannot pull the pack from under it. A request
 * takes an engine, gets the voice's snapshot from the cache or prepares it on that engine, and
 * hands both to a session. The convenience calls stack on top: stream, then joined samples, then
 * WAV bytes, then a file. When the last reference to an engine goes, its deleter clears it and
 * offers it back to the shelf, provided the generation still matches.
 */
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallManager.h"

#include <algorithm>
#include <utility>

#include "Dezerezizi/Foundation/AudioWAV.h"
#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Phonon/PhononTextNormalizer.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsPostProcessing.h"
#include "Dezerezizi/PocketTts/SeededRNG.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallDownloader.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallEngine.h"
#include "platform/foundation/Files/AtomicFile.h"

namespace dezerezizi {

namespace {

constexpr double sampleRate = PocketTtsPostProcessing::sampleRate;
constexpr const char *notInitialized = "PocketTTS small model not initialized";

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// At most one idle engine, of the load it was made for.
struct PocketTtsSmallManager::EngineShelf {
  std::mutex mutex;
  // Follows the manager's load count. An engine is taken or put back only while its own generation
  // equals this one, so an engine built on a replaced pack is never handed to a request for the
  // new one.
  std::uint64_t generation = 0;
  std::unique_ptr<PocketTtsSmallEngine> idle;
};

const AppLogger &PocketTtsSmallManager::logger() {
  static const AppLogger instance("PocketTtsSmallManager");
  return instance;
}

// The free function needs its namespace here, because inside the class the plain name finds the
// member function. The shelf is made at once, so load and takeEngine use it without a null check.
PocketTtsSmallManager::PocketTtsSmallManager(PocketTtsSmallModel model, std::optional<std::string> defaultVoice,
                                             platform::ml::ComputeUnits computeUnits,
                                             PocketTtsSmallMimiPrecision mimiPrecision)
    : model(model),
      computeUnits(computeUnits),
      mimiPrecision(mimiPrecision),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(dezerezizi::defaultVoice(model))),
      engineShelf_(std::make_shared<EngineShelf>()) {}

std::string PocketTtsSmallManager::defaultVoice() const {
  std::lock_guard lock(mutex_);
  return defaultVoice_;
}

bool PocketTtsSmallManager::isLoaded() const {
  std::lock_guard lock(mutex_);
  // load sets models_ and constants_ under one lock, so testing either one tells whether a pack is
  // loaded.
  return models_.has_value();
}

std::optional<PocketTtsSmallArch> PocketTtsSmallManager::architecture() const {
  std::lock_guard lock(mutex_);
  if (!constants_) return std::nullopt;
  return constants_->arch;
}

void PocketTtsSmallManager::initialize(const std::optional<std::filesystem::path> &directory, ProgressHandler progress,
                                       std::stop_token stop) {
  const auto pack = PocketTtsSmallDownloader::ensurePack(model, directory, std::move(progress), stop);
  load(pack);
}

void PocketTtsSmallManager::load(const std::filesystem::path &packFolder) {
  // Everything read from the pack is read before the lock is taken. An exception therefore leaves
  // the old pack in service, and requests go on using it while the new one loads.
  auto constants = std::make_shared<const PocketTtsSmallConstants>(PocketTtsSmallConstants::load(packFolder));
  // The clock starts after the constants are read, so the logged time covers the models alone.
  const auto start = now();
  auto models = PocketTtsSmallModels::load(packFolder, computeUnits, mimiPrecision);
  const double seconds = secondsBetween(start, now());
  const auto line = loadLine(model, constants->arch, mimiPrecision, seconds);
  std::unique_ptr<PocketTtsSmallEngine> stale;  // the earlier pack's, freed outside the locks
  {
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
    constants_ = std::move(constants);
    voiceCache_.clear();
    // Raised under the same lock that swaps the models, so a request that copies both can never
    // pair one pack's models with another's number. It starts at 0, so the first load is
    // generation 1.
    ++loadGeneration_;
    // The shelf's mutex is taken inside mutex_ here and alone everywhere else. Code holding the
    // shelf's mutex must not take mutex_, or the two orders could deadlock.
    std::lock_guard shelfLock(engineShelf_->mutex);
    engineShelf_->generation = loadGeneration_;
    stale = std::move(engineShelf_->idle);
  }
  stale.reset();
  logger().info(line);
}

void PocketTtsSmallManager::setDefaultVoice(std::string voice) {
  std::lock_guard lock(mutex_);
  defaultVoice_ = std::move(voice);
}

std::vector<std::string> PocketTtsSmallManager::availableVoices() const {
  std::shared_ptr<const PocketTtsSmallConstants> constants;
  {
    std::lock_guard lock(mutex_);
    // The shared copy keeps the constants alive if a load replaces them while the voices are being
    // listed.
    constants = constants_;
  }
  if (!constants) throw PocketTTSError::modelNotFound(notInitialized);
  return constants->availableVoices();
}

std::shared_ptr<PocketTtsSmallSession> PocketTtsSmallManager::makeSession(std::optional<std::string> voice,
                                                                          std::optional<float> temperature,
                                                                          std::optional<std::uint64_t> seed) {
  std::shared_ptr<const PocketTtsSmallConstants> constants;
  std::optional<PocketTtsSmallModels> models;
  std::string name;
  std::shared_ptr<const PocketTtsStateEngine::Fp16Snapshot> snapshot;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (!models_) throw PocketTTSError::modelNotFound(notInitialized);
    constants = constants_;
    models = models_;
    name = voice ? std::move(*voice) : defaultVoice_;
    if (const auto found = voiceCache_.find(name); found != voiceCache_.end()) snapshot = found->second;
    generation = loadGeneration_;
  }
  const float resolved = temperature ? *temperature : constants->arch.temperature;
  // Checked before an engine is taken, so a refused temperature costs no engine.
  PocketTtsSynthesizer::checkTemperature(resolved);
  auto engine = takeEngine(generation, std::move(*models), constants);
  if (!snapshot) {
    // A name that is not a cache voice is tried as an embedding voice, whose rows have to be run
    // through the engine to fill its caches.
    if (constants->hasCacheVoice(name)) {
      snapshot = std::make_shared<const PocketTtsStateEngine::Fp16Snapshot>(
          engine->makeVoiceSnapshot(constants->loadCacheVoice(name)));
    } else {
      const auto embedded = constants->loadEmbeddingVoice(name);
      // A prefill continues from the engine's current position, so the position must be 0 for the
      // snapshot to hold this voice and nothing before it.
      engine->reset();
      engine->prefill(embedded.embedding, embedded.rows);
      snapshot = std::make_shared<const PocketTtsStateEngine::Fp16Snapshot>(engine->snapshot());
    }
    // Preparation ran unlocked, so a load may have come between. If this request copied generation
    // 1 and the count is now 2, the snapshot still serves this session but stays out of the new
    // pack's cache.
    std::lock_guard lock(mutex_);
    // Two first requests may both get here; the later snapshot stays.
    if (generation == loadGeneration_) voiceCache_[name] = snapshot;
  }
  PocketTtsSmallSession::Fields fields{
      .engine = std::move(engine),
      .constants = constants,
      .voiceSnapshot = std::move(snapshot),
      .temperature = resolved,
      .rng = SeededRNG(seed ? *seed : SeededRNG::systemSeed()),
      .textNormalizer = {},
  };
  // The lambda captures nothing, so it stays valid in a session that outlives the manager. Other
  // models leave the function empty.
  if (model == PocketTtsSmallModel::phonon31m)
    fields.textNormalizer = [](std::string_view text) { return PhononTextNormalizer::normalize(text); };
  auto session = PocketTtsSmallSession::make(std::move(fields));
  session->start();
  return session;
}

std::shared_ptr<PocketTtsSmallEngine> PocketTtsSmallManager::takeEngine(
    std::uint64_t generation, PocketTtsSmallModels models, std::shared_ptr<const PocketTtsSmallConstants> constants) {
  std::unique_ptr<PocketTtsSmallEngine> engine;
  {
    std::lock_guard lock(engineShelf_->mutex);
    // Moving the pointer out empties the shelf, so two requests at once cannot get the same
    // engine. On a mismatch the idle engine stays where it is.
    if (engineShelf_->generation == generation) engine = std::move(engineShelf_->idle);
  }
  // Built outside the shelf's lock, so a slow construction does not hold up engines coming back.
  if (!engine) engine = std::make_unique<PocketTtsSmallEngine>(std::move(models), std::move(constants));
  // Call only with the shelf's mutex held. The generation is copied in because the deleter uses
  // this long after the call has returned.
  const auto hasRoom = [generation](const EngineShelf &shelf) { return shelf.generation == generation && !shelf.idle; };
  // The deleter holds the shelf weakly: once the manager is gone, a returning engine is simply
  // freed.
  return std::shared_ptr<PocketTtsSmallEngine>(
      engine.release(), [shelf = std::weak_ptr<EngineShelf>(engineShelf_), hasRoom](PocketTtsSmallEngine *used) {
        // Owned from the first line, so every early return frees the engine. Being declared before
        // the locks, it is also destroyed after they are released.
        std::unique_ptr<PocketTtsSmallEngine> owned(used);
        const auto kept = shelf.lock();
        if (!kept) return;
        {
          std::lock_guard lock(kept->mutex);
          // A first look, to spare clearing an engine that would be dropped anyway.
          if (!hasRoom(*kept)) return;
        }
        // Nothing of the last session's state may reach the next one.
        try {
          // Clearing runs unlocked, and its exceptions must not leave a deleter. An engine that
          // could not be cleared is freed, not kept.
          owned->clear();
        } catch (...) {
          return;
        }
        std::lock_guard lock(kept->mutex);
        // Asked again because the shelf may have changed during the clearing. If two engines
        // return together, both can pass the first look; the first to lock here is kept and the
        // other is freed.
        if (hasRoom(*kept)) kept->idle = std::move(owned);
      });
}

PocketTtsSynthesizer::FrameStream PocketTtsSmallManager::synthesizeStream(std::string_view text,
                                                                          std::optional<std::string> voice,
                                                                          std::optional<float> temperature,
                                                                          std::optional<std::uint64_t> seed) {
  auto session = makeSession(std::move(voice), temperature, seed);
  // The text is copied because the caller's view may end before the last frame is made.
  session->enqueue(std::string(text));
  session->finish();
  return session->frames();
}

std::vector<float> PocketTtsSmallManager::synthesizeSamples(std::string_view text, std::optional<std::string> voice,
                                                            std::optional<float> temperature,
                                                            std::optional<std::uint64_t> seed, bool postProcess) {
  // The time includes taking an engine and preparing the voice, so the first request for a voice
  // also carries that cost.
  const auto start = now();
  auto frames = synthesizeStream(text, std::move(voice), temperature, seed);
  std::vector<float> samples;
  std::int64_t count = 0;
  while (auto frame = frames.receive()) {
    samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
    ++count;
  }
  // Works on the joined samples, not frame by frame, and counts towards the logged time.
  if (postProcess) PocketTtsPostProcessing::apply(samples);
  logger().info(timingLine(model, count, samples.size(), secondsBetween(start, now())));
  return samples;
}

std::vector<std::byte> PocketTtsSmallManager::synthesize(std::string_view text, std::optional<std::string> voice,
                                                         std::optional<float> temperature,
                                                         std::optional<std::uint64_t> seed, bool postProcess) {
  return AudioWAV::data(synthesizeSamples(text, std::move(voice), temperature, seed, postProcess), sampleRate, true);
}

void PocketTtsSmallManager::synthesizeToFile(std::string_view text, const std::filesystem::path &destination,
                                             std::optional<std::string> voice, std::optional<float> temperature,
                                             std::optional<std::uint64_t> seed) {
  // The destination is touched only once the speech is complete.
  const auto wav = synthesize(text, std::move(voice), temperature, seed, true);
  // The bytes are viewed, not copied, and the explicit size lets zero bytes through.
  platform::files::writeFileAtomically(destination,
                                       std::string_view(reinterpret_cast<const char *>(wav.data()), wav.size()));
}

std::string PocketTtsSmallManager::loadLine(PocketTtsSmallModel model, const PocketTtsSmallArch &arch,
                                            PocketTtsSmallMimiPrecision precision, double seconds) {
  return "Loaded PocketTTS " + std::string(rawValue(model)) + " (" + std::to_string(arch.dModel) + "-d, " +
         std::to_string(arch.numLayers) + "L, mimi " + std::string(rawValue(precision)) + ") in " + diarization::fixedText(seconds, 2) +
         "s";
}

std::string PocketTtsSmallManager::timingLine(PocketTtsSmallModel model, std::int64_t frames, std::size_t samples,
                                              double elapsedSeconds) {
  // At 24 kHz, 25 frames of 80 ms are 48000 samples, or 2 s of audio; made in 0.5 s, that gives a
  // factor of 4.0. Above 1 is faster than playback.
  const double audioSeconds = static_cast<double>(samples) / sampleRate;
  // The floor of one microsecond avoids dividing by zero when a replaced clock stands still.
  const double factor = audioSeconds / std::max(elapsedSeconds, 0.000001);
  return std::string(rawValue(model)) + ": " + std::to_string(frames) + " frames, " + diarization::fixedText(audioSeconds, 2) +
         "s audio in " + diarization::fixedText(elapsedSeconds * 1000, 0) + "ms (RTFx " + diarization::fixedText(factor, 1) + ")";
}

void PocketTtsSmallManager::setClock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

std::chrono::steady_clock::time_point PocketTtsSmallManager::now() const {
  Clock clock;
  {
    std::lock_guard lock(mutex_);
    // Copied so the clock runs unlocked and may itself call the manager. The mutex is not
    // recursive, so this function must not be called with mutex_ held.
    clock = clock_;
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace dezerezizi
