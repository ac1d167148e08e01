/*
 * Drives speech synthesis from text to samples: text is cut into sentences, turned into phonemes,
 * cut again into pieces that fit the model, encoded as token ids and synthesized piece by piece
 * into one buffer. English voices go through a normalizer and a lexicon phonemizer that is built
 * on first use, while other voices need the G2P engine that v13 loads. The entry points take
 * mutex_ and pass the work to helpers ending in Locked, which expect it to be held. initialize has
 * to load the model store before text can be phonemized.
 */
#include "Dezerezizi/Paradee/ParadeeManager.h"

#include <algorithm>
#include <unordered_set>

#include "Dezerezizi/Kokoro/KokoroAneResourceDownloader.h"
#include "Dezerezizi/Paradee/ParadeeConstants.h"
#include "Dezerezizi/Paradee/ParadeeError.h"
#include "Dezerezizi/Paradee/ParadeeSynthesizer.h"
#include "Dezerezizi/TtsFrontEnd/EnglishTextNormalizer.h"
#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "Dezerezizi/TtsFrontEnd/SynthesisText.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace D = KokoroAneResourceDownloader;
namespace unicode = platform::unicode;

namespace {

// Classifies a grapheme cluster by its first scalar; empty input gives U+0000, which is neither a
// space nor a line break.
char32_t firstScalar(std::string_view character) {
  std::size_t position = 0;
  return character.empty() ? U'\0' : unicode::decodeNext(character, position);
}

// CR LF is one grapheme cluster, so splitSentences meets it as U+000D and sees a single break.
bool isLineBreak(char32_t scalar) noexcept {
  switch (scalar) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

bool isHorizontalWhitespace(std::string_view character) {
  const char32_t scalar = firstScalar(character);
  return scalar == U'\t' || unicode::isSpaceSeparator(scalar);
}

bool isEnglish(ParadeeVoice voice) noexcept {
  const ParadeeLanguage spoken = language(voice);
  return spoken == ParadeeLanguage::americanEnglish || spoken == ParadeeLanguage::britishEnglish;
}

// The search resumes after the inserted text, so a replacement that contains the search string is
// not replaced again. The search string must not be empty, because find would then match at every
// position and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string accentWord(bool british) { return british ? "British" : "American"; }

}  // namespace

ParadeeManager::ParadeeManager(ParadeeVersion version, ParadeeVariant variant, std::optional<fs::path> directory,
                               platform::ml::ComputeUnits computeUnits)
    : store_(version, variant, directory, computeUnits), englishG2P_(G2PModel::shared(directory)), version_(version) {}

// Without a list, the available voices are taken. An empty list is different: it checks no voice
// and prepares no English front end, but still loads the models.
void ParadeeManager::initialize(std::optional<std::vector<ParadeeVoice>> voices, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  const std::vector<ParadeeVoice> chosen =
      voices ? *voices : std::vector<ParadeeVoice>(availableVoices().begin(), availableVoices().end());
  // Checked before the loads, so an unsupported voice fails without their cost.
  for (const ParadeeVoice voice : chosen) validateVoice(voice);
  store_.loadIfNeeded(stop);
  // phonemizeLocked refuses to work for v13 without this engine, even for an English voice.
  if (version_ == ParadeeVersion::v13) store_.loadG2PIfNeeded(stop);
  if (std::any_of(chosen.begin(), chosen.end(), isEnglish)) prepareEnglishFrontendLocked(stop);
}

bool ParadeeManager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return store_.hasModels();
}

// The observer is called while mutex_ is held, so replacing it from another thread waits for a
// running synthesis to finish.
void ParadeeManager::setPieceObserver(PieceObserver observer) {
  std::lock_guard lock(mutex_);
  pieceObserver_ = std::move(observer);
}

bool ParadeeManager::englishFrontendReady() const {
  std::lock_guard lock(mutex_);
  return englishFrontendReady_;
}

// Becomes true once a phonemizer with its lexicon has been cached; the fallbacks that
// englishPhonemizerLocked returns without a lexicon do not count.
bool ParadeeManager::hasEnglishPhonemizer(bool british) const {
  std::lock_guard lock(mutex_);
  return (british ? britishPhonemizer_ : americanPhonemizer_).has_value();
}

// Tests against the voices of this manager's version and takes no lock itself, so it can be called
// with mutex_ held.
void ParadeeManager::validateVoice(ParadeeVoice voice) const {
  const auto offered = voices(version_);
  if (std::find(offered.begin(), offered.end(), voice) == offered.end()) {
    throw ParadeeError::unsupportedVoice(std::string(rawValue(voice)), std::string(rawValue(version_)));
  }
}

std::vector<float> ParadeeManager::synthesize(std::string_view text, ParadeeVoice voice, float speed,
                                              std::uint64_t seed, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  validateVoice(voice);
  std::vector<std::string> pieces;
  // The whole text becomes phonemes before the first sample is made, so an error in a late
  // sentence surfaces before any synthesis. Splitting by sentence first means that no piece spans
  // two sentences.
  for (const std::string& sentence : splitSentences(text)) {
    platform::throwIfCancelled(stop);
    for (std::string& piece : splitPhonemes(phonemizeLocked(sentence, voice, stop))) {
      pieces.push_back(std::move(piece));
    }
  }
  return synthesizePiecesLocked(pieces, voice, speed, seed, stop);
}

// Takes phonemes as given, so neither the English front end nor the G2P engine is involved.
std::vector<float> ParadeeManager::synthesizePhonemes(std::string_view phonemes, ParadeeVoice voice, float speed,
                                                      std::uint64_t seed, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  validateVoice(voice);
  return synthesizePiecesLocked(splitPhonemes(phonemes), voice, speed, seed, stop);
}

std::string ParadeeManager::phonemize(std::string_view text, ParadeeVoice voice, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  return phonemizeLocked(text, voice, stop);
}

std::string ParadeeManager::phonemizeLocked(std::string_view text, ParadeeVoice voice, std::stop_token stop) {
  validateVoice(voice);
  // The vocabulary serves as the sign that the store is loaded. It is checked before the English
  // branch, which could otherwise start fetching assets for a manager that is not initialized.
  if (!store_.vocab()) throw ParadeeError::notInitialized();
  std::shared_ptr<const ParadeeG2P> g2p;
  if (version_ == ParadeeVersion::v13) {
    g2p = store_.g2p();
    if (!g2p) throw ParadeeError::notInitialized();
  }
  if (isEnglish(voice)) {
    prepareEnglishFrontendLocked(stop);
    const bool british = isBritish(voice);
    const KokoroAneEnglishPhonemizer phonemizer = englishPhonemizerLocked(british, stop);
    const std::string normalized = EnglishTextNormalizer::normalize(text);
    // g2p is null here for versions other than v13, so the phonemizer has to cope without it.
    std::string phonemes = phonemizer.phonemize(normalized, g2p.get(), british, *englishG2P_);
    // Rewrites the IPA tap U+027E as "T" and the glottal stop U+0294 as "t". The first result is a
    // capital, which the second replacement does not touch.
    return replaceAll(replaceAll(std::move(phonemes), "\u027E", "T"), "\u0294", "t");
  }
  // Other languages have no second route to phonemes, so without the engine the voice is reported
  // as unsupported for this version.
  if (!g2p) throw ParadeeError::unsupportedVoice(std::string(rawValue(voice)), std::string(rawValue(version_)));
  return g2p->phonemizeText(text, language(voice));
}

// The cached phonemizers go with the store because their punctuation and lexicon were chosen by
// its vocabulary. englishFrontendReady_ keeps its value, so a later English call does not repeat
// the preparation.
void ParadeeManager::cleanup() {
  std::lock_guard lock(mutex_);
  store_.unload();
  americanPhonemizer_.reset();
  britishPhonemizer_.reset();
}

void ParadeeManager::prepareEnglishFrontend(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  prepareEnglishFrontendLocked(stop);
}

void ParadeeManager::prepareEnglishFrontendLocked(std::stop_token stop) {
  if (englishFrontendReady_) return;
  // These steps may throw, and the flag is set after the last of them, so a failed or cancelled
  // attempt is run again from the start by the next call. The false asks for the American lexicon;
  // the British one is requested when its phonemizer is first built.
  D::ensureSharedG2PAssets(store_.directory(), {}, stop);
  englishG2P_->loadIfNeeded();
  D::ensureEnglishLexiconCache(store_.directory(), false, stop);
  englishFrontendReady_ = true;
}

KokoroAneEnglishPhonemizer ParadeeManager::englishPhonemizer(bool british, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  return englishPhonemizerLocked(british, stop);
}

// Returns the cached phonemizer for the accent or builds one. A missing vocabulary, folder or
// lexicon gives a phonemizer without word lists, which is not cached, so the next call tries
// again.
KokoroAneEnglishPhonemizer ParadeeManager::englishPhonemizerLocked(bool british, std::stop_token stop) {
  std::optional<KokoroAneEnglishPhonemizer>& cached = british ? britishPhonemizer_ : americanPhonemizer_;
  if (cached) return *cached;
  KokoroAneEnglishPhonemizer phonemizer;
  phonemizer.british = british;
  const std::shared_ptr<const KokoroAneVocab> vocab = store_.vocab();
  if (!vocab) {
    logger_.warning(accentWord(british) + " English lexicon unavailable (" +
                    ParadeeError::notInitialized().localizedDescription() + "); using BART G2P only");
    return phonemizer;
  }
  for (std::string& symbol : vocab->punctuation()) phonemizer.allowedPunctuation.insert(std::move(symbol));
  const std::optional<fs::path> folder = D::ensureEnglishLexiconCache(store_.directory(), british, stop);
  if (!folder) return phonemizer;
  LexiconAssetCache& cache = british ? britishLexiconCache_ : americanLexiconCache_;
  std::unordered_set<std::string> tokens;
  // The vocabulary's symbols go to the lexicon load as the set of tokens the model knows.
  for (const auto& [symbol, id] : vocab->map()) tokens.insert(symbol);
  try {
    // Cancellation is passed on and not treated as a missing lexicon; otherwise a stopped request
    // would carry on with the fallback. Other errors are logged and cost the lexicon, not the
    // call.
    cache.load(*folder, tokens, LexiconAssetCache::cacheFileName(british));
  } catch (const platform::Cancelled&) {
    throw;
  } catch (...) {
    logger_.warning(accentWord(british) + " English lexicon unavailable (" +
                    platform::exceptionText(std::current_exception()) + "); using BART G2P only");
    return phonemizer;
  }
  LexiconAssetCache::Snapshot lexicon = cache.snapshot();
  phonemizer.wordToPhonemes = std::move(lexicon.wordToPhonemes);
  phonemizer.caseSensitiveWordToPhonemes = std::move(lexicon.caseSensitiveWordToPhonemes);
  // cached refers to the member for this accent, so this assignment is what later calls find.
  cached = phonemizer;
  return phonemizer;
}

std::vector<float> ParadeeManager::synthesizePieces(const std::vector<std::string>& pieces, ParadeeVoice voice,
                                                    float speed, std::uint64_t seed, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  return synthesizePiecesLocked(pieces, voice, speed, seed, stop);
}

// Turns the pieces into samples in order and joins them without a gap. The voice is not validated
// here; synthesize and synthesizePhonemes do that before they call.
std::vector<float> ParadeeManager::synthesizePiecesLocked(const std::vector<std::string>& pieces, ParadeeVoice voice,
                                                          float speed, std::uint64_t seed, std::stop_token stop) {
  const ParadeeModelStore::Models models = store_.currentModels();
  const std::shared_ptr<const KokoroAneVocab> vocab = store_.currentVocab();
  std::optional<std::int32_t> voiceId;
  // v10 is run without a voice id; for other versions it is the voice's position.
  if (version_ != ParadeeVersion::v10) voiceId = position(voice);
  std::vector<float> samples;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    platform::throwIfCancelled(stop);
    const std::vector<std::int32_t> ids = vocab->encode(pieces[i]);
    // A piece with too few tokens adds no sound and is not reported to the observer, but it still
    // uses up its index. The seed is seed + i, so with seed 7 the third piece gets 9 whether or
    // not the second was skipped.
    if (ids.size() < ParadeeConstants::minTokens) continue;
    const std::vector<float> chunk =
        ParadeeSynthesizer::synthesizeChunk(ids, voiceId, seed + i, models.text, models.acoustic, speed);
    samples.insert(samples.end(), chunk.begin(), chunk.end());
    if (pieceObserver_) pieceObserver_(i);
  }
  // Reached when there were no pieces or none gave samples, so a caller never receives an empty
  // buffer.
  if (samples.empty()) throw ParadeeError::inputProcessingFailed("no speakable phonemes in input");
  return samples;
}

std::vector<std::string> ParadeeManager::splitSentences(std::string_view text) {
  std::vector<std::string> sentences;
  std::vector<std::string> current;
  // Ends the current sentence: trims tabs and spaces at both ends, drops it if nothing is left,
  // and clears the buffer for the next one.
  const auto close = [&] {
    std::size_t begin = 0;
    std::size_t end = current.size();
    while (begin < end && isHorizontalWhitespace(current[begin])) ++begin;
    while (end > begin && isHorizontalWhitespace(current[end - 1])) --end;
    std::string sentence;
    for (std::size_t i = begin; i < end; ++i) sentence += current[i];
    if (!sentence.empty()) sentences.push_back(std::move(sentence));
    current.clear();
  };
  bool skipping = false;
  for (std::string& character : unicode::graphemeClusters(text)) {
    const char32_t first = firstScalar(character);
    const bool white = unicode::isWhiteSpace(first);
    // After a sentence has been closed at a blank, the rest of the whitespace is passed over, so
    // several spaces or empty lines make one boundary.
    if (skipping) {
      if (white) continue;
      skipping = false;
    }
    bool ends = isLineBreak(first);
    if (!ends && !current.empty()) {
      const std::string& prev = current.back();
      // Latin end marks need whitespace after them, so "3.14" stays whole, while a danda ends the
      // sentence at whatever follows. The mark must be the last character: in "Go!" followed by a
      // closing quote and a space, the quote is the previous character and no split happens.
      ends = (white && (prev == "." || prev == "!" || prev == "?" || prev == "\u2026")) || prev == "\u0964" ||
             prev == "\u0965";
    }
    if (ends) {
      close();
      // The character at hand opens the next sentence unless it is blank.
      if (white) {
        skipping = true;
        continue;
      }
    }
    current.push_back(std::move(character));
  }
  // The last sentence has no boundary after it and is closed here; for blank text this adds
  // nothing.
  close();
  return sentences;
}

std::vector<std::string> ParadeeManager::splitPhonemes(std::string_view phonemes) {
  std::vector<std::string> characters;
  // Splits by scalar and not by grapheme cluster, because the limit passed below counts scalars. A
  // combining mark therefore counts as one of its own.
  for (std::size_t i = 0; i < phonemes.size();) {
    std::string character;
    unicode::appendUtf8(character, unicode::decodeNext(phonemes, i));
    characters.push_back(std::move(character));
  }
  std::vector<std::string> pieces;
  if (characters.empty()) return pieces;
  for (const CharacterRange& range : splitSynthesisText(
           characters, static_cast<std::int64_t>(ParadeeConstants::maxPhonemeScalars), synthesisBreakCharacters())) {
    std::string piece;
    // Ranges are half open and index into characters, one scalar per element, so a piece cannot
    // cut a UTF-8 sequence.
    for (std::size_t i = range.start; i < range.end; ++i) piece += characters[i];
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace dezerezizi
