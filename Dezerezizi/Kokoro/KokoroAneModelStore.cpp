/*
 * Keeps what one language variant needs for synthesis: the stage models or the v3 pipeline, the
 * vocabulary, voice packs and text front ends. Concurrent loads are merged into one, which builds
 * everything in locals and publishes it under the mutex in one step. Voice packs and front ends
 * are made on first request and cached; the slow work runs without the mutex, which is taken again
 * to store the result. Unloading empties the caches and asks a running load to stop, while callers
 * that already hold a shared pointer keep their object. Voice packs and the Mandarin front end
 * need the repository folder that a finished load records.
 */
#include "Dezerezizi/Kokoro/KokoroAneModelStore.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Dezerezizi/Kokoro/KokoroAneResourceDownloader.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Assets.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Error.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneConstants.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsFrontEnd/MultilingualG2PModel.h"
#include "Dezerezizi/TtsLanguages/French/FrenchG2P.h"
#include "Dezerezizi/TtsLanguages/Japanese/JapaneseG2P.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinG2P.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinG2pwModel.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinSegHmm.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace D = KokoroAneResourceDownloader;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;

namespace {

// Formats without regard to the locale, so logs always use a point: 1234.567 with precision 2
// gives "1234.57".
std::string fixed(double value, int precision) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
  return std::string(text, result.ptr);
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The default predictor. It ignores the stage, which is passed for the benefit of replacements set
// through setPredictor().
DictionaryFeatureProvider modelPrediction(const Model& model, KokoroAneStage, const DictionaryFeatureProvider& in) {
  return model.prediction(in);
}

}  // namespace

// Reads and downloads nothing; the work starts with loadIfNeeded() or the first request for a
// front end.
KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant, KokoroAneVersion version,
                                         KokoroAneVocoderPrecision vocoderPrecision)
    : version_(version),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      vocoderPrecision_(vocoderPrecision),
      predictor_(modelPrediction),
      clock_([] { return std::chrono::steady_clock::now(); }) {}

KokoroAneModelStore::~KokoroAneModelStore() {
  // A load on another thread still uses the store: stop it and let it end.
  std::optional<std::shared_future<void>> inFlight = loadInFlight();
  // The future is fetched first and waited for last, when unload() has released the mutex: the
  // loading thread needs that mutex to get to its end. Waiting with wait() and not get() keeps the
  // load's exception out of the destructor.
  unload();
  if (inFlight) inFlight->wait();
}

// Only the vocoder has a file of its own for float32; the other stages use the same file at either
// precision.
std::string KokoroAneModelStore::stageFileName(KokoroAneStage stage, KokoroAneVocoderPrecision precision) {
  if (stage == KokoroAneStage::vocoder && precision == KokoroAneVocoderPrecision::float32) {
    return "KokoroVocoder_v2.mlmodelc";
  }
  return std::string(modelFileName(stage));
}

// The first caller becomes the loader and runs the load on its own thread; callers that arrive
// meanwhile wait on the shared future and get the same outcome, exception included. A failed load
// is forgotten once it ends, so a later call starts afresh.
void KokoroAneModelStore::loadIfNeeded() {
  std::promise<void> promise;
  std::shared_future<void> future;
  std::stop_token stop;
  bool joins = false;
  {
    std::lock_guard lock(mutex_);
    // Checked under the same lock that registers a load, so two callers cannot both decide to
    // start one.
    if (isLoadedLocked()) return;
    if (loading_) {
      future = loading_->future;
      joins = true;
    } else {
      loading_ = Loading{promise.get_future().share(), {}};
      future = loading_->future;
      stop = loading_->stop.get_token();
    }
  }
  // Waits with the mutex released, since the loader has to take it to publish.
  if (joins) {
    future.get();
    return;
  }
  try {
    loadModels(stop);
    // The outcome is set before the entry is cleared, so a caller that slips in between joins a
    // finished future and does not start a second load.
    promise.set_value();
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
  {
    std::lock_guard lock(mutex_);
    // Tokens compare equal only when they share one stop state, so this clears the entry of this
    // very load and no other.
    if (loading_ && loading_->stop.get_token() == stop) loading_.reset();
  }
  // Rethrows the load's failure to the caller that ran it, just as the joined callers see it.
  future.get();
}

std::optional<std::shared_future<void>> KokoroAneModelStore::loadInFlight() const {
  std::lock_guard lock(mutex_);
  if (!loading_) return std::nullopt;
  return loading_->future;
}

void KokoroAneModelStore::loadModels(std::stop_token stop) {
  try {
    if (version_ == KokoroAneVersion::v3) {
      loadV3(stop);
      // The v3 load fetches and publishes the default voice itself, so the call at the end is for
      // the legacy stages only.
      return;
    }
    loadStages(stop);
  } catch (const platform::Cancelled&) {
    // Passed on unchanged, while other errors are examined below for a stop request behind them.
    throw;
  } catch (...) {
    // A download or load that ended because unload() stopped it.
    if (stop.stop_requested()) throw platform::Cancelled();
    throw;
  }
  // Has to follow the stage load, which records the repository folder that voicePack() looks in.
  voicePack(std::string(defaultVoice(variant_)));
}

// Loads all stages into a local map, so a failure or a stop midway leaves the store as it was and
// the models read so far are released.
void KokoroAneModelStore::loadStages(std::stop_token stop) {
  platform::throwIfCancelled(stop);
  NameSet extra;
  // Names the float32 vocoder as an extra file; the loop below then asks for it in place of the
  // usual one.
  if (vocoderPrecision_ == KokoroAneVocoderPrecision::float32) extra.insert("KokoroVocoder_v2.mlmodelc");
  const fs::path folder = D::ensureModels(variant_, directory_, extra, {}, stop);
  logger_.info("Loading 7 KokoroAne CoreML models from " + folder.string() + "...");

  const auto start = std::chrono::steady_clock::now();
  std::map<KokoroAneStage, Model> loaded;
  for (const KokoroAneStage stage : allKokoroAneStages) {
    const std::string name = stageFileName(stage, vocoderPrecision_);
    const fs::path path = folder / name;
    std::error_code error;
    // Gives an error that names the missing file before the model loader is tried on it.
    if (!fs::exists(fs::symlink_status(path, error))) throw KokoroAneError::modelNotLoaded(name);
    platform::ml::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits_.forStage(stage);
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    const auto stageStart = std::chrono::steady_clock::now();
    loaded.emplace(stage, Model::load(path, configuration));
    logger_.info("  loaded " + std::string(modelFileName(stage)) + " in " + fixed(millisecondsSince(stageStart), 0) +
                 " ms");
  }
  logger_.info("All 7 KokoroAne models loaded in " + fixed(millisecondsSince(start) / 1000.0, 2) + "s");

  auto vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(folder / "vocab.json"));
  logger_.info("Loaded vocab (" + std::to_string(vocab->map().size()) + " entries)");

  {
    // Checked under the lock unload() takes, so a stop requested before this
    // point always wins and nothing is published after it.
    std::lock_guard lock(mutex_);
    // Throws with the lock held; the guard releases it and the locals are dropped.
    platform::throwIfCancelled(stop);
    models_ = std::move(loaded);
    vocab_ = std::move(vocab);
    repoDirectory_ = folder;
  }
}

// Hands the model out by value, so a stage can run without holding the mutex. It throws both
// before a load and after unload().
Model KokoroAneModelStore::model(KokoroAneStage stage) const {
  std::lock_guard lock(mutex_);
  const auto found = models_.find(stage);
  if (found == models_.end()) throw KokoroAneError::modelNotLoaded(std::string(modelFileName(stage)));
  return found->second;
}

// For callers that cannot go on without the vocabulary; vocab() returns null in the same
// situation.
std::shared_ptr<const KokoroAneVocab> KokoroAneModelStore::vocabulary() const {
  std::lock_guard lock(mutex_);
  if (!vocab_) throw KokoroAneError::modelNotLoaded("vocab.json");
  return vocab_;
}

std::shared_ptr<const KokoroAneVocab> KokoroAneModelStore::vocab() const {
  std::lock_guard lock(mutex_);
  return vocab_;
}

// The caller must hold mutex_, which is not recursive; isLoaded() is the variant that takes it.
// Legacy stages need all seven models and the vocabulary, v3 its pipeline and the vocabulary.
bool KokoroAneModelStore::isLoadedLocked() const {
  if (version_ == KokoroAneVersion::v3) return v3Pipeline_ && vocab_;
  return models_.size() == allKokoroAneStages.size() && vocab_ != nullptr;
}

bool KokoroAneModelStore::isLoaded() const {
  std::lock_guard lock(mutex_);
  return isLoadedLocked();
}

void KokoroAneModelStore::loadV3(std::stop_token stop) {
  // The checks on system, variant, precision and routing come before any download, so an
  // unsupported setup fails without fetching assets.
  if (!platform::operatingSystemAtLeast(15)) {
    throw KokoroAneError::inputProcessingFailed("ANE-v3 requires macOS 15 / iOS 18 or newer");
  }
  KokoroAneV3Assets::requireSupportedVariant(variant_);
  if (vocoderPrecision_ != KokoroAneVocoderPrecision::float16) {
    throw KokoroAneError::inputProcessingFailed("ANE-v3 does not support the fp32 vocoder yet");
  }
  if (computeUnits_ != KokoroAneComputeUnits::defaultUnits() && computeUnits_ != KokoroAneComputeUnits::aneTailGpu() &&
      computeUnits_ != KokoroAneComputeUnits::aneTailCpu()) {
    throw KokoroAneError::inputProcessingFailed("ANE-v3 supports the default, aneTailGpu or aneTailCpu routing only");
  }
  // Asset preparation is told whether the tail runs on the GPU, so the folder is prepared for the
  // routing the pipeline is built with below.
  const bool tailOnGpu = computeUnits_.tail == platform::ml::ComputeUnits::cpuAndGPU;
  const fs::path folder = KokoroAneV3Assets::prepareAssets(variant_, directory_, tailOnGpu, stop);
  auto vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(folder / "vocab.json"));
  const std::string voice(defaultVoice(variant_));
  auto pack = std::make_shared<const KokoroAneVoicePack>(
      KokoroAneVoicePack::load(KokoroAneV3Assets::ensureVoice(voice, variant_, folder, stop)));
  auto pipeline =
      std::make_shared<KokoroAneV3Pipeline>(folder / "base", folder / "fast", folder / "decoder", computeUnits_);
  std::lock_guard lock(mutex_);
  // Under the lock unload() takes, as for the legacy load.
  platform::throwIfCancelled(stop);
  // Pipeline, vocabulary, voice and folder are set under one lock, so another thread sees either
  // none of this load or all of it.
  v3Pipeline_ = std::move(pipeline);
  vocab_ = std::move(vocab);
  voicePacks_[voice] = std::move(pack);
  repoDirectory_ = folder;
}

// Null for a legacy store, before a load and after unload().
std::shared_ptr<KokoroAneV3Pipeline> KokoroAneModelStore::v3Pipeline() const {
  std::lock_guard lock(mutex_);
  return v3Pipeline_;
}

// Maps the pipeline's named timings onto the fixed stage fields. Split stages are summed:
// "Albert_a" at 3 ms and "Albert_b" at 4 ms give albert 7. Names it does not know are ignored, and
// a stage without an entry reads 0.
KokoroAneStageTimings KokoroAneModelStore::foldV3Timings(const KokoroAneV3Timings& timings) {
  KokoroAneStageTimings out;
  const auto at = [&](std::string_view key) {
    const auto found = timings.find(key);
    return found == timings.end() ? 0.0 : found->second;
  };
  for (const auto& [key, milliseconds] : timings) {
    if (key == "Albert" || key.starts_with("Albert_")) out.albert += milliseconds;
    if (key.starts_with("Decoder_")) out.decoder += milliseconds;
  }
  out.postAlbert = at("PostAlbert");
  out.alignment = at("Alignment");
  out.prosody = at("Prosody");
  out.noise = at("Noise");
  out.vocoder = at("Vocoder");
  out.tail = at("Tail");
  out.nativeSource = at("NativeSource");
  out.generator = at("SourceGenerator");
  return out;
}

// Validates the input, runs the pipeline and repackages its output as the result type the legacy
// path shares. The local shared pointer keeps the pipeline alive if unload() runs meanwhile.
KokoroAneSynthesisResult KokoroAneModelStore::synthesizeV3(std::span<const std::int32_t> inputIds,
                                                           std::span<const float> styleS,
                                                           std::span<const float> styleTimbre,
                                                           std::span<const KokoroAnePauses::Span> pauses, float speed,
                                                           std::stop_token stop) {
  const std::shared_ptr<KokoroAneV3Pipeline> pipeline = v3Pipeline();
  if (!pipeline) throw KokoroAneError::modelNotLoaded("ANE-v3");
  // Timbre goes first and styleS after it. Only the joined length of 256 is checked, so swapped
  // arguments of the right total would pass unnoticed.
  std::vector<float> style(styleTimbre.begin(), styleTimbre.end());
  style.insert(style.end(), styleS.begin(), styleS.end());

  // The smallest and largest positive half-precision values bound the speed.
  constexpr float smallestSpeed = 0x1.0p-24f;
  constexpr float largestSpeed = 65504.0f;
  // The cast to unsigned makes one comparison cover both ends: 0 to 177 pass, 178 fails, and -1
  // becomes 4294967295 and fails too.
  const bool idsValid =
      inputIds.size() >= 2 && inputIds.size() <= 512 &&
      std::all_of(inputIds.begin(), inputIds.end(), [](std::int32_t id) { return static_cast<std::uint32_t>(id) < 178; });
  const bool styleValid =
      style.size() == 256 && std::all_of(style.begin(), style.end(), [](float v) { return std::isfinite(v); });
  // Written so that NaN fails every comparison.
  const bool speedValid = speed >= smallestSpeed && speed <= largestSpeed;
  if (!idsValid || !styleValid || !speedValid) {
    throw KokoroAneV3Error::invalidInput("Expected 2...512 valid tokens, finite 256-value style and positive speed");
  }

  KokoroAneV3Output output;
  {
    // Runs on one pipeline take turns on its own lock. The store's mutex is not held here, so
    // other requests to the store go on during synthesis.
    std::lock_guard running(pipeline->lock());
    output = pipeline->synthesize(inputIds, style, pauses, speed, stop);
  }
  KokoroAneSynthesisResult result;
  result.samples = std::move(output.samples);
  result.sampleRate = KokoroAneConstants::sampleRate;
  result.encoderTokens = static_cast<int>(inputIds.size());
  result.acousticFrames = output.acousticFrames;
  result.inputIds.assign(inputIds.begin(), inputIds.end());
  result.predictedDurations = std::move(output.predictedDurations);
  result.timings = foldV3Timings(output.timings);
  result.usedFastVocoder = output.usedSourceGenerator;
  return result;
}

std::optional<fs::path> KokoroAneModelStore::repoDirectory() const {
  std::lock_guard lock(mutex_);
  return repoDirectory_;
}

// Looks in the cache, then fetches and parses without the mutex. Two threads asking for the same
// new voice may both load it; each gets a usable pack and the later one stays cached.
std::shared_ptr<const KokoroAneVoicePack> KokoroAneModelStore::voicePack(const std::string& name) {
  fs::path repo;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = voicePacks_.find(name); found != voicePacks_.end()) return found->second;
    if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
    // Copied under the lock, because unload() may reset the member while the file is being
    // fetched.
    repo = *repoDirectory_;
  }
  const fs::path file = version_ == KokoroAneVersion::v3 ? KokoroAneV3Assets::ensureVoice(name, variant_, repo)
                                                         : D::ensureVoicePack(name, variant_, repo);
  auto pack = std::make_shared<const KokoroAneVoicePack>(KokoroAneVoicePack::load(file));
  {
    std::lock_guard lock(mutex_);
    voicePacks_[name] = pack;
  }
  logger_.info("Loaded voice pack '" + name + "'");
  return pack;
}

// Does not need loadIfNeeded() first, as the lexicon is located through the store's directory and
// not the repository folder. A lexicon that cannot be loaded is an error here, unlike the Spanish
// one.
std::shared_ptr<FrenchG2P> KokoroAneModelStore::frenchG2P() {
  {
    std::lock_guard lock(mutex_);
    if (frenchG2P_) return frenchG2P_;
  }
  if (variant_ != KokoroAneVariant::french) {
    throw KokoroAneError::inputProcessingFailed("French G2P requested on a non-french store");
  }
  KokoroAneLexicon lexicon = KokoroAneLexicon::load(D::ensureKokoroFile("fr_lexicon_cache.json", directory_));
  // Read now because the lexicon is moved into the front end below.
  const std::size_t entries = lexicon.lower.size();
  auto multilingual = MultilingualG2PModel::shared(directory_);
  const std::optional<fs::path> directory = directory_;
  // Captures the shared model and a copy of the directory but not the store, so a front end still
  // in use may outlive it. The models are ensured when a word reaches the fallback, not while the
  // front end is built. The pieces are joined without a separator: "b", "o", "n" become "bon". No
  // pieces at all gives nullopt and not an empty string.
  auto fallback = [multilingual, directory](const std::string& word) -> std::optional<std::string> {
    D::ensureMultilingualG2PModels(directory);
    const auto pieces = multilingual->phonemize(word, MultilingualG2PLanguage::Case::french);
    if (!pieces) return std::nullopt;
    std::string joined;
    for (const auto& piece : *pieces) joined += piece;
    return joined;
  };
  auto g2p = std::make_shared<FrenchG2P>(std::move(lexicon), std::move(fallback));
  {
    std::lock_guard lock(mutex_);
    frenchG2P_ = g2p;
  }
  logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
  return g2p;
}

// Builds the front end from the required pinyin dictionaries and two optional helpers, the
// segmentation tables and the g2pw model. Needs a finished load, whose folder holds the assets.
std::shared_ptr<const MandarinG2P> KokoroAneModelStore::mandarinG2P() {
  fs::path repo;
  {
    std::lock_guard lock(mutex_);
    if (mandarinG2P_) return mandarinG2P_;
    if (variant_ != KokoroAneVariant::mandarin) {
      throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
    }
    if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
    repo = *repoDirectory_;
  }
  const fs::path assets = D::ensureMandarinG2PAssets(repo);
  auto singles = MandarinPinyinDict::parseSingles(
      platform::files::readWholeFile(assets / std::string(KokoroAneConstants::pinyinSingleFile)));
  auto phrases = MandarinPinyinDict::parsePhrases(
      platform::files::readWholeFile(assets / std::string(KokoroAneConstants::pinyinPhrasesFile)));
  MandarinPinyinDict dict(std::move(phrases), std::move(singles));
  // Sizes for the log are taken before the dictionary is moved into the front end.
  const std::size_t phraseCount = dict.phrases.size();
  const std::size_t singleCount = dict.singles.size();

  std::optional<MandarinSegHmm> segHmm;
  // No folder means no HMM segmentation. Tables that fail to load only cost that feature, but an
  // exception from fetching them is outside the try and ends the call.
  if (const auto folder = D::ensureSegHmmAssets(repo)) {
    try {
      segHmm = MandarinSegHmm{MandarinSegHmmTables::load(*folder)};
      logger_.info("Loaded segmentation HMM tables (emit chars=" + std::to_string(segHmm->tables.emit.size()) + ")");
    } catch (...) {
      logger_.warning("Segmentation HMM tables failed to parse (" + platform::exceptionText(std::current_exception()) +
                      "); HMM segmentation disabled.");
      segHmm.reset();
    }
  }
  auto g2pw = loadG2pwModel(repo);
  const bool hasSegHmm = segHmm.has_value();
  // Null is a normal outcome and is logged as "off".
  const bool hasG2pw = g2pw != nullptr;
  MandarinG2P built(std::move(dict), std::move(segHmm), std::move(g2pw));
  std::shared_ptr<const MandarinG2P> g2p;
  {
    // The lexicon as it stands when the front end is published, so that one
    // set meanwhile is not lost.
    std::lock_guard lock(mutex_);
    built.setCustomLexicon(mandarinCustomLexicon_);
    g2p = mandarinG2P_ = std::make_shared<const MandarinG2P>(std::move(built));
  }
  logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(phraseCount) +
               ", singles=" + std::to_string(singleCount) + ", seghmm=" + (hasSegHmm ? "true" : "false") +
               ", g2pw=" + (hasG2pw ? "on" : "off") + ")");
  return g2p;
}

std::shared_ptr<const MandarinG2pwModel> KokoroAneModelStore::loadG2pwModel(const fs::path& repoDirectory) {
  // The downloader logs a missing folder and the loader a failing one; a
  // cancelled download propagates.
  return MandarinG2pwModel::load(D::ensureG2pwAssets(repoDirectory), logger_);
}

// A published front end is const and shared, so it is copied, changed and swapped, never edited in
// place. With none built yet the lexicon is just kept, and mandarinG2P() applies it when it
// publishes one.
void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  std::lock_guard lock(mutex_);
  if (mandarinG2P_) {
    // Calls running on the old front end finish with it.
    MandarinG2P replaced = *mandarinG2P_;
    replaced.setCustomLexicon(lexicon);
    mandarinG2P_ = std::make_shared<const MandarinG2P>(std::move(replaced));
  }
  // Kept outside the front end and not cleared by unload(), so a front end built after a reload
  // gets it again.
  mandarinCustomLexicon_ = std::move(lexicon);
}

MandarinCustomLexicon KokoroAneModelStore::mandarinCustomLexicon() const {
  std::lock_guard lock(mutex_);
  return mandarinCustomLexicon_;
}

// Works before a load as well: without a recorded repository folder it uses the variant's default
// one, where the Mandarin front end would throw.
std::shared_ptr<const JapaneseG2P> KokoroAneModelStore::japaneseG2P() {
  std::optional<fs::path> repo;
  {
    std::lock_guard lock(mutex_);
    if (japaneseG2P_) return japaneseG2P_;
    repo = repoDirectory_;
  }
  if (variant_ != KokoroAneVariant::japanese) {
    throw KokoroAneError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
  }
  const fs::path folder = repo ? *repo : D::repoDirectory(KokoroAneVariant::japanese, directory_);
  auto g2p = std::make_shared<const JapaneseG2P>(D::ensureJapaneseG2PAssets(folder));
  {
    std::lock_guard lock(mutex_);
    japaneseG2P_ = g2p;
  }
  logger_.info("Loaded Japanese G2P (dictionary + kana rules)");
  return g2p;
}

// A failure to load is not passed on: it yields an empty lexicon, so callers fall back to spelling
// rules. The failure is remembered for a pause during which calls return at once without another
// attempt.
std::shared_ptr<const KokoroAneLexicon> KokoroAneModelStore::spanishLexicon() {
  // One shared instance. It is not put in the cache member, which would end the retries for good.
  static const auto empty = std::make_shared<const KokoroAneLexicon>(KokoroAneLexicon::empty());
  SteadyClock clock;
  {
    std::lock_guard lock(mutex_);
    if (spanishLexiconCache_) return spanishLexiconCache_;
    // Copied so that the check and the new deadline use the same clock even if setClock() runs in
    // between. The check calls it with the mutex held, so a clock must not call back into the
    // store.
    clock = clock_;
    if (spanishLexiconRetryAfter_ && clock() < *spanishLexiconRetryAfter_) return empty;
  }
  try {
    auto lexicon = std::make_shared<const KokoroAneLexicon>(
        KokoroAneLexicon::load(D::ensureKokoroFile("es_lexicon_cache.json", directory_)));
    {
      std::lock_guard lock(mutex_);
      spanishLexiconCache_ = lexicon;
    }
    logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon->lower.size()) + " exceptions)");
    return lexicon;
  } catch (...) {
    logger_.warning("Spanish lexicon unavailable (" + platform::exceptionText(std::current_exception()) +
                    "); using spelling rules only");
    std::lock_guard lock(mutex_);
    // The pause counts from the failure and not from the start of the attempt, so a slow download
    // that fails does not use it up.
    spanishLexiconRetryAfter_ = clock() + spanishLexiconRetryPause;
    return empty;
  }
}

// Returns without waiting for a running load; the destructor adds the wait. The lexicon set by the
// user, the predictor and the clock are kept.
void KokoroAneModelStore::unload() {
  std::lock_guard lock(mutex_);
  // Requested under the mutex the load publishes under, so the load either published before this
  // and is cleared below, or sees the stop and publishes nothing. Stop callbacks run right here
  // with the mutex held, so one that used the store would deadlock. The entry itself is left for
  // the loading thread to clear.
  if (loading_) loading_->stop.request_stop();
  models_.clear();
  v3Pipeline_.reset();
  voicePacks_.clear();
  vocab_.reset();
  repoDirectory_.reset();
  mandarinG2P_.reset();
  frenchG2P_.reset();
  japaneseG2P_.reset();
  spanishLexiconCache_.reset();
  spanishLexiconRetryAfter_.reset();
}

// Returns a copy, so a prediction runs without the mutex and is not affected by a later
// setPredictor().
KokoroAneModelStore::StagePredictor KokoroAneModelStore::predictor() const {
  std::lock_guard lock(mutex_);
  return predictor_;
}

// An empty function restores the default, so the stored predictor can always be called.
void KokoroAneModelStore::setPredictor(StagePredictor predictor) {
  std::lock_guard lock(mutex_);
  predictor_ = predictor ? std::move(predictor) : StagePredictor(modelPrediction);
}

// As with the predictor, an empty function brings back the real steady clock. A deadline already
// set is kept and is compared with the new clock's time.
void KokoroAneModelStore::setClock(SteadyClock clock) {
  std::lock_guard lock(mutex_);
  clock_ = clock ? std::move(clock) : SteadyClock([] { return std::chrono::steady_clock::now(); });
}

}  // namespace dezerezizi
