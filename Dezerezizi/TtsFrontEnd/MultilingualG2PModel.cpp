/*
 * Turns a word into phoneme characters with a byte-level encoder and decoder pair, and holds the
 * table of languages the pair is prompted with. phonemize loads the networks if needed, encodes
 * the language prefix and the word as byte ids, runs the encoder once, and then picks output ids
 * one at a time until the end token or the step limit. The ids are turned back into UTF-8 and
 * split into characters. Instances are shared per models directory, and each one's mutex guards
 * its networks.
 */
#include "Dezerezizi/TtsFrontEnd/MultilingualG2PModel.h"

#include <limits>
#include <map>
#include <system_error>

#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace ml = platform::ml;

namespace {

using LanguageCase = MultilingualG2PLanguage::Case;

struct LanguageRow {
  std::string_view rawValue;
  std::array<std::string_view, 2> voicePrefixes;
};

// Indexed by the numeric value of the language case, so the rows must stay in the order of
// MultilingualG2PLanguage::Case.
constexpr std::array<LanguageRow, MultilingualG2PLanguage::caseCount> languageTable{{
    {"eng-us", {"af", "am"}},
    {"eng-uk", {"bf", "bm"}},
    {"spa", {"ef", "em"}},
    {"fra", {"ff", "fm"}},
    {"hin", {"hf", "hm"}},
    {"ita", {"if", "im"}},
    {"jpn", {"jf", "jm"}},
    {"por-bz", {"pf", "pm"}},
    {"cmn", {"zf", "zm"}},
}};

constexpr std::array<MultilingualG2PLanguage, MultilingualG2PLanguage::caseCount> allLanguages{
    LanguageCase::americanEnglish, LanguageCase::britishEnglish, LanguageCase::spanish,
    LanguageCase::french,          LanguageCase::hindi,          LanguageCase::italian,
    LanguageCase::japanese,        LanguageCase::brazilianPortuguese, LanguageCase::mandarinChinese};

const LanguageRow& languageRow(MultilingualG2PLanguage language) noexcept {
  return languageTable[static_cast<std::size_t>(language.value())];
}

// Holds weak pointers, so the table does not keep a model alive: its networks go when the last
// user lets go of it.
struct MultilingualSharedTable {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<MultilingualG2PModel>> models;
};

MultilingualSharedTable& multilingualSharedTable() {
  static MultilingualSharedTable table;
  return table;
}

// A character that is empty once space separators and tabs are trimmed.
bool isBlankCharacter(std::string_view character) {
  // An empty view counts as blank. A line feed is neither a tab nor a space separator, so it is
  // kept.
  std::size_t at = 0;
  while (at < character.size()) {
    const char32_t scalar = platform::unicode::decodeNext(character, at);
    if (scalar != U'\t' && !platform::unicode::isSpaceSeparator(scalar)) return false;
  }
  return true;
}

}  // namespace

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromRawValue(std::string_view rawValue) noexcept {
  for (auto language : allLanguages) {
    if (languageRow(language).rawValue == rawValue) return language;
  }
  return std::nullopt;
}

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromVoice(std::string_view voiceIdentifier) {
  const auto boundaries = platform::unicode::graphemeClusterBoundaries(voiceIdentifier);
  // n characters have n + 1 boundaries, so fewer than three mean a voice of less than two
  // characters. For "ff_x" boundaries[2] is 2, and the prefix "ff" gives French. The comparison is
  // case-sensitive.
  if (boundaries.size() < 3) return std::nullopt;
  const std::string_view prefix = voiceIdentifier.substr(0, boundaries[2]);
  for (auto language : allLanguages) {
    for (std::string_view candidate : languageRow(language).voicePrefixes) {
      if (candidate == prefix) return language;
    }
  }
  return std::nullopt;
}

std::span<const MultilingualG2PLanguage> MultilingualG2PLanguage::allCases() noexcept { return allLanguages; }

std::string_view MultilingualG2PLanguage::rawValue() const noexcept { return languageRow(*this).rawValue; }

std::array<std::string_view, 2> MultilingualG2PLanguage::voicePrefixes() const noexcept {
  return languageRow(*this).voicePrefixes;
}

// French gives "<fra>: ", with the space at the end.
std::string MultilingualG2PLanguage::promptPrefix() const { return "<" + std::string(rawValue()) + ">: "; }

MultilingualG2PError MultilingualG2PError::modelLoadFailed(std::string detail) {
  // Built before detail is moved into the error.
  std::string description = "Failed to load multilingual G2P CoreML model: " + detail;
  return {Kind::modelLoadFailed, std::move(detail), std::move(description)};
}

MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
  return {Kind::encoderPredictionFailed, {}, "Multilingual G2P encoder prediction failed."};
}

MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
  return {Kind::decoderPredictionFailed, {}, "Multilingual G2P decoder prediction failed."};
}

MultilingualG2PModel::MultilingualG2PModel(std::optional<fs::path> modelsDirectory, EnvironmentLookup environmentHas)
    : modelsDirectory_(std::move(modelsDirectory)), environmentHas_(std::move(environmentHas)) {}

std::shared_ptr<MultilingualG2PModel> MultilingualG2PModel::shared(const std::optional<fs::path>& modelsDirectory) {
  const std::string key = G2PModel::cacheKey(modelsDirectory);
  MultilingualSharedTable& table = multilingualSharedTable();
  // Held over both the search and the insertion, so two callers with the same key cannot each
  // create a model.
  std::lock_guard lock(table.mutex);
  if (auto found = table.models.find(key); found != table.models.end()) {
    // The entry may outlive its model; lock then gives null and a new model replaces it below.
    if (auto model = found->second.lock()) return model;
  }
  // Clears the entries of models that are gone, so the table does not grow with each directory
  // once used.
  std::erase_if(table.models, [](const auto& entry) { return entry.second.expired(); });
  // Nothing is read from disk at this point; the networks load on the first load or phonemize.
  auto model = std::make_shared<MultilingualG2PModel>(modelsDirectory);
  table.models[key] = model;
  return model;
}

fs::path MultilingualG2PModel::modelDirectory() const {
  const fs::path models = modelsDirectory_ ? *modelsDirectory_ : TtsCacheDirectory::baseDirectory() / "Models";
  return models / Repo(Repo::kokoro).folderName();
}

void MultilingualG2PModel::loadIfNeeded() { load(); }

void MultilingualG2PModel::load() {
  std::lock_guard lock(mutex_);
  loadLocked();
}

// The caller must hold mutex_. If loading the decoder throws, encoder_ is set and decoder_ is not,
// so the next call does not return early but loads both again.
void MultilingualG2PModel::loadLocked() {
  if (encoder_ && decoder_) return;
  const fs::path folder = modelDirectory();
  // Both files are looked for before either is loaded, so a missing decoder is reported without
  // first loading the encoder.
  for (std::string_view name : {ModelNames::MultilingualG2P::encoderFile, ModelNames::MultilingualG2P::decoderFile}) {
    const fs::path path = folder / name;
    std::error_code error;
    if (!fs::exists(path, error)) {
      throw MultilingualG2PError::modelLoadFailed(std::string(name) + " not found at " + path.string());
    }
  }
  ml::ModelConfiguration configuration;
  configuration.computeUnits = ml::ComputeUnits::cpuOnly;
  encoder_ = ml::Model::load(folder / ModelNames::MultilingualG2P::encoderFile, configuration);
  decoder_ = ml::Model::load(folder / ModelNames::MultilingualG2P::decoderFile, configuration);
  logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

// One id per UTF-8 byte, not per character: "é" in French gives 7 prefix bytes and 2 word bytes,
// so 9 ids. The cast to unsigned char matters where char is signed; without it the byte C3 would
// count as -61 instead of 195.
std::vector<std::int32_t> MultilingualG2PModel::inputIds(std::string_view word, MultilingualG2PLanguage language) {
  const std::string text = language.promptPrefix() + std::string(word);
  std::vector<std::int32_t> ids;
  ids.reserve(text.size());
  for (const char byte : text) ids.push_back(static_cast<unsigned char>(byte) + byteOffset);
  return ids;
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(std::string_view word,
                                                                        MultilingualG2PLanguage language) {
  // Held for the whole call, so words sent to one model are phonemized one after another.
  std::lock_guard lock(mutex_);
  try {
    loadLocked();
  } catch (...) {
    // Where the environment has CI, a failed load means no result instead of an error. The lookup
    // may be empty, hence the first test.
    if (environmentHas_ && environmentHas_("CI")) {
      logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + std::string(word));
      return std::nullopt;
    }
    throw;
  }
  if (!encoder_ || !decoder_) return std::nullopt;

  const std::vector<std::int32_t> ids = inputIds(word, language);
  const auto n = static_cast<std::int64_t>(ids.size());
  ml::MultiArray attentionMask({1, n}, ml::MultiArrayDataType::int32);
  std::int32_t* mask = attentionMask.data<std::int32_t>();
  // One row without padding, so every position is marked as real input. The decoder gets the same
  // mask along with the encoder's output.
  for (std::int64_t i = 0; i < n; ++i) mask[i] = 1;
  std::optional<ml::MultiArray> hidden;
  try {
    hidden = encoder_
                 ->prediction(ml::DictionaryFeatureProvider(
                     {{"input_ids", g2p_detail::rowOfIds(ids)}, {"attention_mask", attentionMask}}))
                 .multiArray("last_hidden_state");
  } catch (const std::exception&) {
    throw MultilingualG2PError::encoderPredictionFailed();
  }
  // An output without "last_hidden_state" is reported like a failed prediction.
  if (!hidden) throw MultilingualG2PError::encoderPredictionFailed();

  // The pad token serves as the start token of the decoder. It is not part of the result, which is
  // why the byte loop below begins at 1.
  std::vector<std::int32_t> sequence{padTokenId};
  for (int step = 0; step < maxDecodeSteps; ++step) {
    // The whole sequence is fed again at each step: 1 id at step 0, 2 at step 1 and so on. m tells
    // bestNextId how long it is.
    const auto m = static_cast<std::int64_t>(sequence.size());
    ml::DictionaryFeatureProvider input({{"decoder_input_ids", g2p_detail::rowOfIds(sequence)},
                                         {"encoder_hidden_states", *hidden},
                                         {"encoder_attention_mask", attentionMask}});
    std::optional<ml::MultiArray> logits;
    try {
      logits = decoder_->prediction(input).multiArray("logits");
    } catch (const std::exception&) {
      throw MultilingualG2PError::decoderPredictionFailed();
    }
    const auto best = logits ? g2p_detail::bestNextId(*logits, m) : std::nullopt;
    // The upper bound protects the cast to 32 bits below.
    if (!best || *best > std::numeric_limits<std::int32_t>::max()) throw MultilingualG2PError::decoderPredictionFailed();
    // The end token is not appended. Without one the loop stops after maxDecodeSteps, and what was
    // produced so far is used.
    if (*best == eosTokenId) break;
    sequence.push_back(static_cast<std::int32_t>(*best));
  }

  std::string bytes;
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    const std::int32_t id = sequence[i];
    // Undoes inputIds: the 256 ids from byteOffset on are bytes, and other ids, such as special
    // tokens, are dropped.
    if (id >= byteOffset && id <= 255 + byteOffset) bytes.push_back(static_cast<char>(id - byteOffset));
  }
  // Output that stops in the middle of a character is not valid UTF-8 and gives none, as does
  // output without bytes. Output of nothing but spaces gets past this and gives an empty list.
  if (bytes.empty() || !platform::unicode::isValidUtf8(bytes)) return std::nullopt;

  std::vector<std::string> characters;
  // Splitting by grapheme cluster keeps a combining mark with its base: for "ɛ̃ t" the boundaries
  // are 0, 4, 5, 6, and with the space dropped the result is "ɛ̃" and "t".
  const auto boundaries = platform::unicode::graphemeClusterBoundaries(bytes);
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const std::string_view character = std::string_view(bytes).substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
    if (!isBlankCharacter(character)) characters.emplace_back(character);
  }
  return characters;
}

bool MultilingualG2PModel::networksLoaded() const {
  // Waits for a running load or phonemize, so a half-finished load is not seen.
  std::lock_guard lock(mutex_);
  return encoder_.has_value() && decoder_.has_value();
}

}  // namespace dezerezizi
