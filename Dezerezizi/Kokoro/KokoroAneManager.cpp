/*
 * Turns text into speech audio: prepareText normalizes the text and makes phonemes by the rules of
 * the manager's language, synthesizeDetailed cuts these into chunks, synthesizeChunk runs the
 * model on each, and the pieces are merged and, for the byte-returning calls, wrapped as WAV.
 * Model assets, vocabulary and voice packs come from a shared store that is loaded on demand, so
 * initialize is a warm-up. The mutex guards the default voice, the pause table, the custom
 * lexicon, the cached English phonemizer and its ready flag; it is held for short copies and
 * swaps, not across loading or synthesis.
 */
#include "Dezerezizi/Kokoro/KokoroAneManager.h"

#include <cmath>

#include "Dezerezizi/Foundation/AudioWAV.h"
#include "Dezerezizi/Kokoro/KokoroAneResourceDownloader.h"
#include "Dezerezizi/Kokoro/KokoroAneSynthesizer.h"
#include "Dezerezizi/Kokoro/KokoroAneVocab.h"
#include "Dezerezizi/TtsFrontEnd/EnglishTextNormalizer.h"
#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "Dezerezizi/TtsFrontEnd/SynthesisText.h"
#include "Dezerezizi/TtsLanguages/French/FrenchG2P.h"
#include "Dezerezizi/TtsLanguages/Japanese/JapaneseG2P.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinG2P.h"
#include "Dezerezizi/TtsLanguages/Spanish/SpanishG2P.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/System/OperatingSystemVersion.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace D = KokoroAneResourceDownloader;
namespace U = platform::unicode;
using Language = FstTextNormalizer::Language;

namespace {

// The phoneme string, one Character per scalar.
std::vector<std::string> scalarCharacters(std::string_view text) {
  // Positions in this vector are the offsets that chunk ranges and source-character maps use, so a
  // combining mark counts as an entry of its own. Each entry keeps its original UTF-8 bytes: "ˈa"
  // gives two entries, of two bytes and one byte.
  std::vector<std::string> out;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    U::decodeNext(text, position);
    out.emplace_back(text.substr(start, position - start));
  }
  return out;
}

// Counts as scalarCharacters does, without building the strings; the byte size would be too large
// for IPA text, where most symbols take two bytes.
std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < text.size(); ++count) U::decodeNext(text, position);
  return count;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, or a match would be found at every step and the
// loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Accepts ASCII letters and punctuation, accented Latin, IPA and Greek ranges, phonetic extensions
// and some typographic punctuation. ASCII digits (0x30 to 0x39) are left out on purpose of the
// ranges, as are kana and kanji, so text holding any of these takes the normal Japanese path.
bool isJapanesePassThroughScalar(char32_t s) {
  return (s >= 0x20 && s <= 0x2F) || (s >= 0x3A && s <= 0x40) || (s >= 0x5B && s <= 0x60) || (s >= 0x7B && s <= 0x7E) ||
         (s >= U'A' && s <= U'Z') || (s >= U'a' && s <= U'z') || s == 0xAB || s == 0xBB || (s >= 0xC0 && s <= 0x3FF) ||
         (s >= 0x1D00 && s <= 0x1DBF) || (s >= 0x2010 && s <= 0x2027) || (s >= 0x2039 && s <= 0x203A);
}

// One scalar outside the set is enough to refuse the whole text: "kaɕi" passes, "kaɕi 5" does not.
// Empty text is refused too, since the loop alone would accept it.
bool isJapanesePassThrough(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t position = 0; position < text.size();) {
    if (!isJapanesePassThroughScalar(U::decodeNext(text, position))) return false;
  }
  return true;
}

bool containsLetter(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    if (U::isLetter(U::decodeNext(text, position))) return true;
  }
  return false;
}

// Stops output without a single letter, such as bare punctuation or an empty string, before it
// reaches synthesis. The caller passes its original text as input, so the message quotes what the
// user wrote and not the normalized form.
std::string checkedG2POutput(std::string phonemes, std::string_view input) {
  if (!containsLetter(phonemes)) {
    throw KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '" + std::string(input) + "'.");
  }
  return phonemes;
}

// The one kind of error that synthesizeChunk answers by halving its input; other kinds go on to
// the caller.
bool isCapError(const KokoroAneError& error) { return error.kind() == KokoroAneError::Kind::acousticFramesExceedCap; }

}  // namespace

// A store passed in is used as it is, and directory, computeUnits, version and vocoderPrecision
// then have no effect; they serve to build a store when none is given. The variant is kept in
// either case, as it picks the language path here. The G2P model is looked up by the store's
// directory, so store_ has to be initialized before englishG2P_.
KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> store, KokoroAneVersion version,
                                   KokoroAneVocoderPrecision vocoderPrecision)
    : store_(store
                 ? std::move(store)
                 : std::make_shared<KokoroAneModelStore>(directory, computeUnits, variant, version, vocoderPrecision)),
      variant_(variant),
      englishG2P_(G2PModel::shared(store_->directory())),
      englishLexiconCache_(std::make_unique<LexiconAssetCache>()),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(dezerezizi::defaultVoice(variant))) {}

KokoroAneManager::~KokoroAneManager() = default;

void KokoroAneManager::initialize(const std::optional<std::set<std::string>>& preloadVoices) {
  const auto os = platform::currentOperatingSystemVersion();
  if (os.major == 26 && (os.minor == 4 || os.minor == 5)) {
    logger_.warning(
        "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis (EXC_BAD_ACCESS in "
        "libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the 26.6 line still crashes. See " +
        std::string(issueTrackerHost) + "/Zoviva/Dezerezizi/issues/844");
  }
  // The store comes first, then what the language needs on top. Results of the front-end calls are
  // dropped: they are made so that the first synthesis doesn't have to wait for them. Mandarin and
  // Japanese fetch their G2P from the store in prepareText.
  store_->loadIfNeeded();
  switch (variant_) {
    case KokoroAneVariant::english:
      prepareEnglishFrontend();
      break;
    case KokoroAneVariant::mandarin:
    case KokoroAneVariant::japanese:
      break;
    case KokoroAneVariant::spanish:
      store_->spanishLexicon();
      break;
    case KokoroAneVariant::french:
      store_->frenchG2P();
      D::ensureMultilingualG2PModels(store_->directory());
      break;
  }
  if (preloadVoices) {
    for (const auto& voice : *preloadVoices) store_->voicePack(voice);
  }
}

bool KokoroAneManager::isAvailable() const { return store_->isLoaded(); }

// The name is stored as given and first used when synthesizeChunk asks the store for the voice
// pack. A voice passed to a synthesis call takes precedence.
void KokoroAneManager::setDefaultVoice(std::string voice) {
  std::lock_guard lock(mutex_);
  defaultVoice_ = std::move(voice);
}

std::string KokoroAneManager::defaultVoice() const {
  std::lock_guard lock(mutex_);
  return defaultVoice_;
}

KokoroAnePauses::PauseTable KokoroAneManager::punctuationPauses() const {
  std::lock_guard lock(mutex_);
  return punctuationPauses_;
}

void KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  store_->setMandarinCustomLexicon(std::move(lexicon));
}

// Replaces the whole table, so characters absent from the new map lose their earlier setting.
// Lengths become whole frames of 25 ms, rounded to the nearest and held between 1 and
// maxPauseFrames: 310 ms is 12.4 and gives 12 frames, while 10 ms, zero or a negative length gives
// 1.
void KokoroAneManager::setPunctuationPauses(const std::map<std::string, std::chrono::nanoseconds>& pauses) {
  KokoroAnePauses::PauseTable table;
  for (const auto& [character, length] : pauses) {
    const double milliseconds = static_cast<double>(length.count()) / 1e6;
    double frames = std::round(milliseconds / 25.0);
    if (!(frames <= KokoroAneConstants::maxPauseFrames)) frames = KokoroAneConstants::maxPauseFrames;
    if (frames <= 1) frames = 1;
    table[character] = static_cast<std::int32_t>(frames);
  }
  // The table is built before the lock is taken, so a reader sees either the old table or the
  // complete new one.
  std::lock_guard lock(mutex_);
  punctuationPauses_ = std::move(table);
}

void KokoroAneManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
  std::lock_guard lock(mutex_);
  englishCustomLexicon_ = std::move(lexicon);
  // The cached phonemizer holds its own copy of the custom lexicon, so it must be dropped for the
  // new words to take effect; the next English request builds another.
  englishPhonemizer_.reset();
}

// The lock is released while assets are fetched and loaded, so two first callers may both go
// through these steps. The flag is set last: if a step throws, it stays false and the next call
// tries again.
void KokoroAneManager::prepareEnglishFrontend() {
  {
    std::lock_guard lock(mutex_);
    if (englishFrontendReady_) return;
  }
  D::ensureSharedG2PAssets(store_->directory());
  englishG2P_->loadIfNeeded();
  D::ensureEnglishLexiconCache(store_->directory(), false);
  std::lock_guard lock(mutex_);
  englishFrontendReady_ = true;
}

// Returns the cached phonemizer or builds one from the vocabulary and the lexicon cache. Without a
// usable lexicon it returns a reduced one that knows the custom words and leaves the rest to the
// rules and the neural model. That reduced one isn't cached, so a later call tries the full
// lexicon again.
std::shared_ptr<const KokoroAneEnglishPhonemizer> KokoroAneManager::resolveEnglishPhonemizer() {
  std::unordered_map<std::string, std::string> custom;
  {
    std::lock_guard lock(mutex_);
    if (englishPhonemizer_) return englishPhonemizer_;
    custom = englishCustomLexicon_;
  }
  std::unordered_set<std::string> punctuation;
  // Both sets are captured by reference and copied when the lambda runs. A failure to load the
  // vocabulary therefore gives a phonemizer with no allowed punctuation, and a later failure gives
  // one with the vocabulary's punctuation.
  const auto fallback = [&] {
    auto out = std::make_shared<KokoroAneEnglishPhonemizer>();
    out->customLexicon = custom;
    out->allowedPunctuation = punctuation;
    return std::shared_ptr<const KokoroAneEnglishPhonemizer>(std::move(out));
  };
  const auto unavailable = [&](const std::exception_ptr& error) {
    logger_.warning("English lexicon unavailable (" + platform::exceptionText(error) + "); using BART G2P only");
    return fallback();
  };
  std::shared_ptr<const KokoroAneVocab> vocab;
  try {
    store_->loadIfNeeded();
    vocab = store_->vocabulary();
  } catch (...) {
    return unavailable(std::current_exception());
  }
  for (const auto& symbol : vocab->punctuation()) punctuation.insert(symbol);
  const auto folder = D::ensureEnglishLexiconCache(store_->directory(), false);
  // A missing folder takes the fallback without the warning that a thrown error gets.
  if (!folder) return fallback();
  std::unordered_set<std::string> tokens;
  for (const auto& [symbol, id] : vocab->map()) tokens.insert(symbol);
  try {
    englishLexiconCache_->load(*folder, tokens, "us_lexicon_cache.json");
  } catch (...) {
    return unavailable(std::current_exception());
  }
  auto snapshot = englishLexiconCache_->snapshot();
  auto built = std::make_shared<KokoroAneEnglishPhonemizer>();
  built->wordToPhonemes = std::move(snapshot.wordToPhonemes);
  built->caseSensitiveWordToPhonemes = std::move(snapshot.caseSensitiveWordToPhonemes);
  // The custom words and punctuation can be moved from here on, because no path below calls
  // fallback, which reads them.
  built->customLexicon = std::move(custom);
  built->allowedPunctuation = std::move(punctuation);
  std::lock_guard lock(mutex_);
  englishPhonemizer_ = built;
  return built;
}

std::string KokoroAneManager::englishPhonemes(std::string_view normalized) {
  const auto phonemizer = resolveEnglishPhonemizer();
  std::string out = phonemizer->phonemize(normalized, *englishG2P_);
  // Runs on the finished string, so the flap is rewritten whether it came from a lexicon, a custom
  // word or the neural model.
  replaceAll(out, "ɾ", "T");
  return out;
}

std::string KokoroAneManager::phonemizeEnglish(std::string_view text) {
  prepareEnglishFrontend();
  return englishPhonemes(EnglishTextNormalizer::normalize(text));
}

// The pending load is picked up before unload and waited for after it, so cleanup returns once
// that load has ended. The custom lexicon, voice and pauses survive; the phonemizer is rebuilt on
// next use.
void KokoroAneManager::cleanup() {
  const auto inFlight = store_->loadInFlight();
  store_->unload();
  if (inFlight) inFlight->wait();
  std::lock_guard lock(mutex_);
  englishPhonemizer_.reset();
}

// Fills phonemes on every path. normalizedText stays empty where text is passed through as
// phonemes, and sourceCharacters is set just for Mandarin text that went through its G2P.
KokoroAneManager::PreparedText KokoroAneManager::prepareText(std::string_view text) {
  PreparedText prepared;
  switch (variant_) {
    case KokoroAneVariant::english: {
      std::string normalized = EnglishTextNormalizer::normalize(text);
      prepared.phonemes = englishPhonemes(normalized);
      prepared.normalizedText = std::move(normalized);
      break;
    }
    case KokoroAneVariant::mandarin: {
      store_->loadIfNeeded();
      std::string normalized = FstTextNormalizer::normalize(text, Language::mandarin);
      // Text without Hanzi is taken to be phonemes already and skips the G2P, though it has been
      // through the normalizer by then.
      if (!MandarinG2P::containsHanzi(normalized)) {
        prepared.phonemes = std::move(normalized);
        break;
      }
      const auto g2p = store_->mandarinG2P();
      MandarinG2P::Result result = g2p->phonemize(normalized);
      prepared.phonemes = std::move(result.phonemes);
      // Keys are scalar offsets into the phoneme string, which lets synthesizeDetailed cut this
      // map along with the text.
      prepared.sourceCharacters.emplace();
      for (auto& [offset, character] : result.punctuationMap) {
        prepared.sourceCharacters->emplace(offset, std::move(character));
      }
      prepared.normalizedText = std::move(normalized);
      break;
    }
    case KokoroAneVariant::japanese: {
      // The test looks at the raw text, before any normalization, so phoneme input reaches the
      // model unchanged.
      if (isJapanesePassThrough(text)) {
        prepared.phonemes = std::string(text);
        break;
      }
      std::string normalized =
          FstTextNormalizer::normalize(JapaneseKanaPipeline::prenormalize(text), Language::japanese);
      const auto g2p = store_->japaneseG2P();
      prepared.phonemes = g2p->phonemize(normalized);
      prepared.normalizedText = std::move(normalized);
      break;
    }
    case KokoroAneVariant::spanish: {
      std::string normalized = FstTextNormalizer::normalize(text, Language::spanish);
      const auto lexicon = store_->spanishLexicon();
      prepared.phonemes = checkedG2POutput(SpanishG2P::phonemize(normalized, *lexicon), text);
      prepared.normalizedText = std::move(normalized);
      break;
    }
    case KokoroAneVariant::french: {
      std::string normalized = FstTextNormalizer::normalize(text, Language::french);
      const auto g2p = store_->frenchG2P();
      prepared.phonemes = checkedG2POutput(g2p->phonemize(normalized), text);
      prepared.normalizedText = std::move(normalized);
      break;
    }
  }
  return prepared;
}

std::string KokoroAneManager::phonemes(std::string_view text) { return prepareText(text).phonemes; }

// Splits long phoneme strings up front, synthesizes the chunks in order and merges the audio. The
// result carries the normalized text and phonemes of the whole input, whatever the number of
// chunks.
KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(std::string_view text,
                                                              const std::optional<std::string>& voice, float speed,
                                                              std::stop_token stop) {
  PreparedText prepared = prepareText(text);
  const std::vector<std::string> characters = scalarCharacters(prepared.phonemes);
  const auto ranges = splitSynthesisText(characters, KokoroAneConstants::maxChunkLength, synthesisBreakCharacters());

  struct Chunk {
    std::string text;
    std::optional<KokoroAnePauses::SourceCharacters> map;
  };
  std::vector<Chunk> chunks;
  for (const auto& range : ranges) {
    Chunk chunk;
    for (std::size_t i = range.start; i < range.end; ++i) chunk.text += characters[i];
    if (prepared.sourceCharacters) {
      chunk.map.emplace();
      for (const auto& [offset, character] : *prepared.sourceCharacters) {
        // Offsets are shifted to count from the chunk's start, and the end is exclusive. For a
        // chunk covering 100 to 180, offset 130 becomes 30, and offset 180 belongs to a chunk that
        // starts there. Entries between chunks, where the splitter trimmed, are dropped.
        if (offset >= static_cast<std::int64_t>(range.start) && offset < static_cast<std::int64_t>(range.end)) {
          chunk.map->emplace(offset - static_cast<std::int64_t>(range.start), character);
        }
      }
    }
    chunks.push_back(std::move(chunk));
  }

  // With no chunk to speak, the phoneme string goes on whole, so the result or error comes from
  // synthesizeChunk.
  if (chunks.empty()) {
    return synthesizeChunk(prepared.phonemes, prepared.normalizedText, voice,
                           prepared.sourceCharacters ? &*prepared.sourceCharacters : nullptr, speed, stop);
  }
  if (chunks.size() == 1) {
    // The chunk as trimmed runs; the result keeps the whole string.
    KokoroAneSynthesisResult result = synthesizeChunk(chunks.front().text, prepared.normalizedText, voice,
                                                      chunks.front().map ? &*chunks.front().map : nullptr, speed, stop);
    result.phonemes = prepared.phonemes;
    return result;
  }
  std::vector<KokoroAneSynthesisResult> pieces;
  pieces.reserve(chunks.size());
  for (const auto& chunk : chunks) {
    platform::throwIfCancelled(stop);
    // A piece gets no normalized text, since that belongs to the whole input and is set on the
    // merged result below.
    pieces.push_back(synthesizeChunk(chunk.text, std::nullopt, voice, chunk.map ? &*chunk.map : nullptr, speed, stop));
  }
  KokoroAneSynthesisResult merged = KokoroAneSynthesisResult::merged(pieces);
  merged.normalizedText = std::move(prepared.normalizedText);
  merged.phonemes = std::move(prepared.phonemes);
  return merged;
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailedPhonemes(std::string_view phonemes,
                                                                      const std::optional<std::string>& voice,
                                                                      float speed, std::stop_token stop) {
  // Skips both the front end and the splitting by length; input too long for the model is handled
  // by the halving in synthesizeChunk.
  return synthesizeChunk(phonemes, std::nullopt, voice, nullptr, speed, stop);
}

// Synthesizes one phoneme string and, if the model reports too many acoustic frames, splits it and
// calls itself on both halves. Frame counts depend on more than text length, so a chunk within the
// length limit can still need this.
KokoroAneSynthesisResult KokoroAneManager::synthesizeChunk(std::string_view phonemes,
                                                           std::optional<std::string> normalizedText,
                                                           const std::optional<std::string>& voice,
                                                           const KokoroAnePauses::SourceCharacters* sourceCharacters,
                                                           float speed, std::stop_token stop) {
  store_->loadIfNeeded();
  const auto vocab = store_->vocabulary();
  std::string voiceName;
  KokoroAnePauses::PauseTable pauses;
  {
    // Voice and pauses are copied under the lock, so setters aren't blocked while the model runs.
    std::lock_guard lock(mutex_);
    voiceName = voice ? *voice : defaultVoice_;
    pauses = punctuationPauses_;
  }
  const auto pack = store_->voicePack(voiceName);
  const std::vector<std::int32_t> ids = vocab->encode(phonemes);
  // The style is picked by the number of phoneme scalars, not by the number of ids that encode
  // returned.
  const auto style = pack->styleVectors(static_cast<std::int64_t>(scalarCount(phonemes)));
  const std::vector<KokoroAnePauses::Span> spans = KokoroAnePauses::spans(phonemes, *vocab, sourceCharacters, pauses);
  try {
    KokoroAneSynthesisResult result =
        store_->version() == KokoroAneVersion::v3
            ? store_->synthesizeV3(ids, style.styleS, style.styleTimbre, spans, speed, stop)
            : KokoroAneSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, spans, *store_, speed, stop);
    // Moved after synthesis has succeeded; if the cap error is thrown above, the handler still
    // holds the text for the merged result.
    result.normalizedText = std::move(normalizedText);
    result.phonemes = std::string(phonemes);
    return result;
  } catch (const KokoroAneError& error) {
    if (!isCapError(error)) throw;
    const auto halves = KokoroAnePauses::splitInHalf(phonemes, spans, sourceCharacters);
    // Where no split is possible the cap error itself goes to the caller, which also ends the
    // recursion.
    if (!halves) throw;
    std::vector<KokoroAneSynthesisResult> pieces;
    for (const auto& half : *halves) {
      platform::throwIfCancelled(stop);
      // A half that is still too long is split again by the same path, with its own part of the
      // source characters.
      pieces.push_back(synthesizeChunk(half.text, std::nullopt, voice,
                                       half.sourceCharacters ? &*half.sourceCharacters : nullptr, speed, stop));
    }
    KokoroAneSynthesisResult merged = KokoroAneSynthesisResult::merged(pieces);
    merged.normalizedText = std::move(normalizedText);
    merged.phonemes = std::string(phonemes);
    return merged;
  }
}

// Failures of the WAV writer come out as KokoroAneError, so callers of the byte-returning methods
// meet one error type for conversion.
std::vector<std::byte> KokoroAneManager::wav(const KokoroAneSynthesisResult& result) {
  try {
    return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
  } catch (const std::exception& error) {
    throw KokoroAneError::audioConversionFailed(error.what());
  }
}

std::vector<std::byte> KokoroAneManager::synthesize(std::string_view text, const std::optional<std::string>& voice,
                                                    float speed, std::stop_token stop) {
  return wav(synthesizeDetailed(text, voice, speed, stop));
}

std::vector<std::byte> KokoroAneManager::synthesizePhonemes(std::string_view phonemes,
                                                            const std::optional<std::string>& voice, float speed,
                                                            std::stop_token stop) {
  return wav(synthesizeDetailedPhonemes(phonemes, voice, speed, stop));
}

}  // namespace dezerezizi
