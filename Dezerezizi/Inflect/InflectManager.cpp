#include "Dezerezizi/Inflect/InflectManager.h"

#include <exception>
#include <unordered_set>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Inflect/InflectError.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2TextCleaner.h"
#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "Dezerezizi/TtsFrontEnd/SynthesisText.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace fs = std::filesystem;

namespace {

const AppLogger& inflectManagerLogger() {
  static const AppLogger instance("com.zoviva", "InflectManager");
  return instance;
}

std::string inflectDescribe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void inflectAppendScalars(std::vector<std::string>& out, std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    std::string scalar;
    platform::unicode::appendUtf8(scalar, platform::unicode::decodeNext(text, position));
    out.push_back(std::move(scalar));
  }
}

}  // namespace

InflectManager::InflectManager(InflectVariant variant, std::optional<fs::path> directory, ComputeUnits computeUnits,
                               float noiseScale, float speed, Loader loader)
    : variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      noiseScale_(noiseScale),
      speed_(speed),
      loader_(std::move(loader)) {}

std::unique_ptr<InflectManager> InflectManager::make(InflectVariant variant, std::optional<fs::path> directory,
                                                     ComputeUnits computeUnits, Loader loader) {
  auto manager = std::make_unique<InflectManager>(variant, std::move(directory), computeUnits,
                                                  InflectConstants::defaultNoiseScale, InflectConstants::defaultSpeed,
                                                  std::move(loader));
  manager->initialize();
  return manager;
}

const std::vector<std::string>& InflectManager::inflectSymbols() {
  static const std::vector<std::string> symbols = [] {
    std::vector<std::string> out{"_"};
    inflectAppendScalars(out, StyleTTS2TextCleaner::punctuation);
    inflectAppendScalars(out, StyleTTS2TextCleaner::letters);
    inflectAppendScalars(out, StyleTTS2TextCleaner::lettersIPA);
    return out;
  }();
  return symbols;
}

const std::unordered_map<char32_t, std::int32_t>& InflectManager::scalarToId() {
  static const std::unordered_map<char32_t, std::int32_t> table = [] {
    std::unordered_map<char32_t, std::int32_t> out;
    const auto& symbols = inflectSymbols();
    for (std::size_t id = 0; id < symbols.size(); ++id) {
      std::size_t position = 0;
      out.insert_or_assign(platform::unicode::decodeNext(symbols[id], position), static_cast<std::int32_t>(id));
    }
    return out;
  }();
  return table;
}

std::vector<std::int32_t> InflectManager::encodePhonemes(std::string_view phonemes) {
  const auto& table = scalarToId();
  std::vector<std::int32_t> ids;
  ids.reserve(phonemes.size());
  for (std::size_t position = 0; position < phonemes.size();) {
    if (const auto found = table.find(platform::unicode::decodeNext(phonemes, position)); found != table.end()) {
      ids.push_back(found->second);
    }
  }
  return ids;
}

std::vector<std::int32_t> InflectManager::intersperseBlanks(std::span<const std::int32_t> ids) {
  std::vector<std::int32_t> out(2 * ids.size() + 1, 0);
  for (std::size_t i = 0; i < ids.size(); ++i) out[2 * i + 1] = ids[i];
  return out;
}

std::int64_t InflectManager::pauseSamples(std::string_view chunk) {
  const auto first = chunk.find_first_not_of(" \t");
  if (first == std::string_view::npos) return 1920;
  const auto trimmed = chunk.substr(first, chunk.find_last_not_of(" \t") - first + 1);
  const std::string_view last = ttstext::characters(trimmed).back();
  if (last == "?") return 6720;
  if (last == "!") return 5760;
  if (last == ".") return 5280;
  if (last == ";") return 3840;
  if (last == ":") return 3120;
  if (last == ",") return 2160;
  return 1920;
}

bool InflectManager::isInitialized() const {
  std::lock_guard lock(mutex_);
  return synthesizer_.has_value();
}

std::shared_ptr<InflectModelStore> InflectManager::store() const {
  std::lock_guard lock(mutex_);
  return store_;
}

void InflectManager::initialize() {
  if (isInitialized()) return;
  auto store = std::make_shared<InflectModelStore>(variant_, directory_, computeUnits_, loader_);
  store->loadIfNeeded();
  {
    std::lock_guard lock(mutex_);
    store_ = store;
    synthesizer_ = InflectSynthesizer{store, variant_};
  }

  const std::string name(InflectVariants::rawValue(variant_));
  try {
    StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory_);
    const std::shared_ptr<G2PModel> g2p = G2PModel::shared(directory_);
    g2p->loadIfNeeded();
    const auto& symbols = inflectSymbols();
    const std::unordered_set<std::string> allowed(symbols.begin(), symbols.end());
    LexiconAssetCache cache;
    cache.load(lexiconFolder, allowed, StyleTTS2ResourceDownloader::lexiconCacheFile);
    auto lexicon = cache.snapshot();
    const std::size_t entries = lexicon.wordToPhonemes.size();
    StyleTTS2Phonemizer phonemizer(
        std::make_shared<const StyleTTS2Phonemizer::Lexicon>(std::move(lexicon.wordToPhonemes)),
        std::make_shared<const StyleTTS2Phonemizer::Lexicon>(std::move(lexicon.caseSensitiveWordToPhonemes)),
        StyleTTS2Phonemizer::modelG2P(g2p));
    {
      std::lock_guard lock(mutex_);
      phonemizer_ = std::move(phonemizer);
    }
    inflectManagerLogger().info("Inflect " + name + " ready \u2014 lexicon " + std::to_string(entries) +
                                " entries, compute " + std::string(platform::ml::name(computeUnits_)));
  } catch (...) {
    const std::string error = inflectDescribe(std::current_exception());
    inflectManagerLogger().warning("English frontend load failed (" + error +
                                   "); text synthesis unavailable, use synthesize(ipa:). Detail: " + error);
    StyleTTS2Phonemizer fallback(StyleTTS2Phonemizer::Lexicon{}, StyleTTS2Phonemizer::Lexicon{});
    std::lock_guard lock(mutex_);
    phonemizer_ = std::move(fallback);
  }
}

std::vector<float> InflectManager::synthesize(std::string_view text, std::uint64_t seed) {
  std::optional<StyleTTS2Phonemizer> phonemizer;
  {
    std::lock_guard lock(mutex_);
    phonemizer = phonemizer_;
  }
  if (!phonemizer) throw InflectError::notInitialized();
  std::string phonemes;
  try {
    phonemes = phonemizer->phonemize(text);
  } catch (...) {
    throw InflectError::phonemizationFailed(inflectDescribe(std::current_exception()));
  }
  return synthesizeIpa(phonemes, seed);
}

std::vector<float> InflectManager::synthesizeIpa(std::string_view ipa, std::uint64_t seed) {
  std::optional<InflectSynthesizer> synthesizer;
  {
    std::lock_guard lock(mutex_);
    synthesizer = synthesizer_;
  }
  if (!synthesizer) throw InflectError::notInitialized();
  const auto views = ttstext::characters(ipa);
  const std::vector<std::string> characters(views.begin(), views.end());
  std::vector<std::string> chunks;
  for (const CharacterRange& range :
       splitSynthesisText(characters, InflectConstants::maxPhonemeChunkLength, synthesisBreakCharacters())) {
    std::string chunk;
    for (std::size_t i = range.start; i < range.end; ++i) chunk += characters[i];
    chunks.push_back(std::move(chunk));
  }
  if (chunks.empty()) throw InflectError::inputProcessingFailed("no speakable phonemes in input");

  std::vector<float> output;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto ids = intersperseBlanks(encodePhonemes(chunks[i]));
    if (ids.size() < 2) continue;
    if (i > 0) output.insert(output.end(), static_cast<std::size_t>(pauseSamples(chunks[i - 1])), 0.0f);
    const auto samples = synthesizer->synthesize(ids, seed + i, noiseScale_, speed_);
    output.insert(output.end(), samples.begin(), samples.end());
  }
  if (output.empty()) throw InflectError::inputProcessingFailed("synthesis produced no audio");
  return output;
}

void InflectManager::cleanup() {
  std::shared_ptr<InflectModelStore> store;
  {
    std::lock_guard lock(mutex_);
    store = store_;
  }
  if (store) store->unload();
  std::lock_guard lock(mutex_);
  store_.reset();
  synthesizer_.reset();
  phonemizer_.reset();
}

}  // namespace dezerezizi
