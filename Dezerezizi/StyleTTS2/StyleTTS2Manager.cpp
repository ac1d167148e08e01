/*
 * Builds the engine's components, publishes them under one mutex and routes each kind of request
 * through them. Text goes through the phonemizer, the chunker and the symbol encoder to the
 * synthesizer, while IPA enters at the encoder and ids go in directly. Each request works on
 * copies from `components()`, so a concurrent `cleanup` can't destroy an object in use.
 * `initialize` has to succeed first; until then, and again after `cleanup`, requests throw
 * notInitialized.
 */
#include "Dezerezizi/StyleTTS2/StyleTTS2Manager.h"

#include <exception>
#include <string>
#include <unordered_set>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2TextCleaner.h"
#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "Dezerezizi/TtsFrontEnd/SynthesisText.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"

namespace dezerezizi {

namespace fs = std::filesystem;

namespace {

// The logger is built on first use, and C++ makes that initialization thread-safe.
const AppLogger& managerLogger() {
  static const AppLogger instance("com.zoviva", "StyleTTS2Manager");
  return instance;
}

// Rethrowing is how the stored exception gets its type back. The pointer must not be null, so
// callers pass std::current_exception() from inside a catch block.
std::string managerDescribe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The phoneme string's chunks of at most 255 characters, cut after a blank
// or a break character where the window has one.
std::vector<std::string> managerPhonemeChunks(std::string_view phonemes) {
  // Splitting works on the elements of `ttstext::characters`, not on bytes, so the limit counts
  // characters and a cut falls between two of them. The ranges index this vector and exclude their
  // end.
  const auto views = ttstext::characters(phonemes);
  const std::vector<std::string> characters(views.begin(), views.end());
  std::vector<std::string> chunks;
  for (const CharacterRange& range :
       splitSynthesisText(characters, StyleTTS2Constants::maxPhonemeChunkLength, synthesisBreakCharacters())) {
    std::string chunk;
    for (std::size_t i = range.start; i < range.end; ++i) chunk += characters[i];
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, ComputeUnits computeUnits, Loader loader)
    : directory_(std::move(directory)), computeUnits_(computeUnits), loader_(std::move(loader)) {}

// If `initialize` throws, the unique_ptr destroys the half-built manager and the caller gets only
// the exception.
std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::make(std::optional<fs::path> directory, ComputeUnits computeUnits,
                                                         Loader loader) {
  auto manager = std::make_unique<StyleTTS2Manager>(std::move(directory), computeUnits, std::move(loader));
  manager->initialize();
  return manager;
}

// The synthesizer stands for all components because `initialize` sets it in its last locked block
// together with the others. `store_` would not do, as it is set earlier and survives a later
// failure.
bool StyleTTS2Manager::isInitialized() const {
  std::lock_guard lock(mutex_);
  return synthesizer_ != nullptr;
}

void StyleTTS2Manager::initialize() {
  if (isInitialized()) return;
  managerLogger().info(
      "StyleTTS2 phonemizer mirrors Kokoro: pronunciation lexicon-cache lookup first, BART G2P CoreML for OOV. "
      "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");

  auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_, loader_);
  // Loading comes before publishing, so a store whose load threw never becomes visible through
  // `store()`.
  store->loadIfNeeded();
  {
    // The store is published before the remaining steps so that `cleanup` can still unload its
    // models if one of them throws. A later `initialize` builds a new store and replaces this one.
    std::lock_guard lock(mutex_);
    store_ = store;
  }

  StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
  const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory_);
  const std::shared_ptr<G2PModel> g2p = G2PModel::shared(directory_);
  g2p->loadIfNeeded();

  const auto& symbols = StyleTTS2TextCleaner::symbols();
  const std::unordered_set<std::string> allowed(symbols.begin(), symbols.end());
  // Declared outside the try because the phonemizer is built from it whether or not the cache
  // loads.
  LexiconAssetCache::Snapshot lexicon;
  try {
    LexiconAssetCache cache;
    cache.load(lexiconFolder, allowed, StyleTTS2ResourceDownloader::lexiconCacheFile);
    lexicon = cache.snapshot();
    managerLogger().info("Loaded pronunciation lexicon cache: " + std::to_string(lexicon.wordToPhonemes.size()) +
                         " lower entries, " + std::to_string(lexicon.caseSensitiveWordToPhonemes.size()) +
                         " case-sensitive entries");
  } catch (...) {
    managerLogger().warning("Lexicon cache load failed (" + managerDescribe(std::current_exception()) +
                            "); falling back to G2P-only path");
    // Both maps are emptied, so the phonemizer never starts from a partly filled lexicon.
    lexicon = {};
  }

  // The word tables are moved rather than copied, and handed over as shared read-only objects.
  StyleTTS2Phonemizer phonemizer(
      std::make_shared<const StyleTTS2Phonemizer::Lexicon>(std::move(lexicon.wordToPhonemes)),
      std::make_shared<const StyleTTS2Phonemizer::Lexicon>(std::move(lexicon.caseSensitiveWordToPhonemes)),
      StyleTTS2Phonemizer::modelG2P(g2p));
  auto extractor = std::make_shared<const StyleTTS2MelExtractor>();
  auto synthesizer = std::make_shared<const StyleTTS2Synthesizer>(store);
  {
    // The three components are swapped in under a single lock, so `components()` sees either all
    // of them or none, never a mix from two initializations.
    std::lock_guard lock(mutex_);
    phonemizer_ = std::move(phonemizer);
    melExtractor_ = std::move(extractor);
    synthesizer_ = std::move(synthesizer);
  }
  managerLogger().info("StyleTTS2 ready (compute units: " + std::string(platform::ml::name(computeUnits_)) + ")");
}

// Returns copies made under the lock. The shared pointers keep the extractor and synthesizer alive
// for the caller after the manager has let go of them.
StyleTTS2Manager::Components StyleTTS2Manager::components() const {
  std::lock_guard lock(mutex_);
  return {phonemizer_, melExtractor_, synthesizer_};
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::readReference(const StyleTTS2MelExtractor& extractor,
                                                               const fs::path& audio) const {
  ReferenceAudioObserver observer;
  {
    std::lock_guard lock(mutex_);
    observer = referenceObserver_;
  }
  // The observer was copied out and runs unlocked, so it may call back into the manager without
  // deadlocking on the non-recursive mutex. It runs before the read, so it also hears of files
  // that then fail.
  if (observer) observer(audio);
  std::vector<float> samples;
  // Whatever the converter throws becomes one error kind carrying its text. Extraction stays
  // outside the try, so its own errors keep their type.
  try {
    const AudioConverter converter(StyleTTS2Constants::sampleRate, AudioConverter::ResamplerQuality::balanced, false);
    samples = converter.resampleAudioFile(audio);
  } catch (...) {
    throw StyleTTS2Error::unsupportedReferenceAudio(managerDescribe(std::current_exception()));
  }
  return extractor.extract(samples);
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::requireReference(const StyleTTS2MelExtractor& extractor,
                                                                  const fs::path& audio) const {
  ReferenceMel mel = readReference(extractor, audio);
  if (mel.frames <= 0) {
    throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + audio.filename().string() +
                                                    " yielded 0 mel frames");
  }
  return mel;
}

std::vector<float> StyleTTS2Manager::synthesize(std::string_view text, const fs::path& referenceAudio,
                                                std::uint64_t seed, float alpha, float beta) {
  const auto phonemizer = components().phonemizer;
  if (!phonemizer) throw StyleTTS2Error::notInitialized();
  const std::string phonemes = phonemizer->phonemize(text);
  const auto chunks = managerPhonemeChunks(phonemes);
  // No chunk or one chunk needs no joining, so the whole phoneme string is encoded at once; an
  // empty phoneme string takes this path too.
  if (chunks.size() < 2) return synthesizeWhole(StyleTTS2TextCleaner::encode(phonemes, true), referenceAudio, seed, alpha, beta);

  const auto extractor = components().melExtractor;
  if (!extractor) throw StyleTTS2Error::notInitialized();
  // The reference is read before the first chunk, so an unusable recording fails before any
  // synthesis is spent.
  const ReferenceMel mel = requireReference(*extractor, referenceAudio);
  std::vector<float> out;
  for (const auto& chunk : chunks) {
    // Every chunk is encoded as an utterance of its own, with its own pad. At one id per
    // character, 255 characters and the pad make 256 ids, the largest bucket.
    const auto tokens = StyleTTS2TextCleaner::encode(chunk, true);
    // The synthesizer is fetched again for each chunk. A `cleanup` between two chunks therefore
    // ends the call with notInitialized, and the samples gathered so far are lost.
    const auto synthesizer = components().synthesizer;
    if (!synthesizer) throw StyleTTS2Error::notInitialized();
    const auto samples = synthesizer->synthesize(tokens, mel.mel, mel.frames, seed, alpha, beta);
    out.insert(out.end(), samples.begin(), samples.end());
  }
  return out;
}

std::vector<float> StyleTTS2Manager::synthesizeWhole(std::vector<std::int32_t> tokens, const fs::path& referenceAudio,
                                                     std::uint64_t seed, float alpha, float beta) {
  // One snapshot serves the whole call. The phonemizer is not checked, since the ids are already
  // made.
  const auto [phonemizer, extractor, synthesizer] = components();
  if (!extractor || !synthesizer) throw StyleTTS2Error::notInitialized();
  const ReferenceMel mel = requireReference(*extractor, referenceAudio);
  return synthesizer->synthesize(tokens, mel.mel, mel.frames, seed, alpha, beta);
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(std::string_view ipa, const fs::path& referenceAudio,
                                                   std::uint64_t seed, float alpha, float beta) {
  return synthesizeWhole(StyleTTS2TextCleaner::encode(ipa, true), referenceAudio, seed, alpha, beta);
}

std::vector<float> StyleTTS2Manager::synthesizeTokenIds(std::span<const std::int32_t> tokenIds,
                                                        const fs::path& referenceAudio, std::uint64_t seed, float alpha,
                                                        float beta) {
  return synthesizeWhole(std::vector<std::int32_t>(tokenIds.begin(), tokenIds.end()), referenceAudio, seed, alpha,
                         beta);
}

std::vector<float> StyleTTS2Manager::synthesizeTokenIds(std::span<const std::int32_t> tokenIds,
                                                        std::span<const float> referenceMel, std::int64_t frames,
                                                        std::uint64_t seed, float alpha, float beta) {
  // Only the synthesizer is needed here: no file is read and the observer is not called.
  const auto synthesizer = components().synthesizer;
  if (!synthesizer) throw StyleTTS2Error::notInitialized();
  // The synthesizer refuses a mel that is not 80 × frames values.
  return synthesizer->synthesize(tokenIds, referenceMel, frames, seed, alpha, beta);
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::referenceMel(const fs::path& audio) const {
  const auto extractor = components().melExtractor;
  if (!extractor) throw StyleTTS2Error::notInitialized();
  return readReference(*extractor, audio);
}

void StyleTTS2Manager::cleanup() {
  std::shared_ptr<StyleTTS2ModelStore> store;
  {
    std::lock_guard lock(mutex_);
    store = store_;
  }
  // Unloading is explicit because callers of `store()` or a running request may still hold the
  // store, so dropping the pointer alone might not free the models. It runs outside the lock to
  // keep other calls from waiting on it.
  if (store) store->unload();
  std::lock_guard lock(mutex_);
  // The reference observer is not reset, so it stays in place for the next `initialize`.
  store_.reset();
  phonemizer_.reset();
  melExtractor_.reset();
  synthesizer_.reset();
}

std::shared_ptr<StyleTTS2ModelStore> StyleTTS2Manager::store() const {
  std::lock_guard lock(mutex_);
  return store_;
}

void StyleTTS2Manager::setReferenceAudioObserver(ReferenceAudioObserver observer) {
  std::lock_guard lock(mutex_);
  // An empty function turns reporting off, as `readReference` tests it before calling.
  referenceObserver_ = std::move(observer);
}

}  // namespace dezerezizi
