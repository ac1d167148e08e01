/*
 * Spells a word as character ids, runs the encoder once over them, then runs the decoder step by
 * step until it emits the end id, and maps the resulting ids back to phoneme text. The vocabulary
 * JSON supplies both id maps and the special ids, and must be loaded before the networks are used.
 * Methods ending in Locked expect the caller to hold mutex_; the public ones take it themselves
 * and must not call each other while holding it, because std::mutex is not recursive. A separate
 * process-wide table, with its own mutex, finds a live model by its folder.
 */
#include "Dezerezizi/TtsFrontEnd/G2PModel.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace ml = platform::ml;

// getenv needs a terminated string, which a string_view does not promise, hence the copy. A
// variable set to the empty text still gives a non-null pointer and counts as present.
bool processEnvironmentHas(std::string_view name) { return std::getenv(std::string(name).c_str()) != nullptr; }

// The description must be composed before detail is moved into the error, or it would end with an
// emptied string.
G2PModelError G2PModelError::vocabLoadFailed(std::string detail) {
  std::string description = "Failed to load G2P " + std::string(ModelNames::G2P::vocabularyFile) + ": " + detail;
  return {Kind::vocabLoadFailed, std::move(detail), std::move(description)};
}

G2PModelError G2PModelError::modelLoadFailed(std::string detail) {
  std::string description = "Failed to load G2P CoreML model: " + detail;
  return {Kind::modelLoadFailed, std::move(detail), std::move(description)};
}

G2PModelError G2PModelError::encoderPredictionFailed() {
  return {Kind::encoderPredictionFailed, {}, "G2P encoder prediction failed."};
}

G2PModelError G2PModelError::decoderPredictionFailed() {
  return {Kind::decoderPredictionFailed, {}, "G2P decoder prediction failed."};
}

namespace {

// Weak pointers keep the table from owning models: when the last user lets go, the networks are
// freed and only an expired entry remains. The mutex guards the map, not the models in it.
struct G2PSharedTable {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<G2PModel>> models;
};

// A function-local static is built on first use, even with several threads arriving at once, so
// callers during static initialisation also find it ready.
G2PSharedTable& g2pSharedTable() {
  static G2PSharedTable table;
  return table;
}

G2PModelError invalidVocabulary() { return G2PModelError::vocabLoadFailed("invalid JSON structure"); }

// An integer JSON value that fits in 32 bits; none for any other value.
std::optional<std::int64_t> g2pInt32(const nlohmann::ordered_json& value) {
  // The unsigned case comes first because is_number_integer is also true for unsigned values, and
  // reading a huge one as signed would wrap: 18446744073709551615 would become -1 and pass the
  // range check. Here it is refused, as is 3000000000, which exceeds 2147483647. A float such as
  // 1.0 falls through to none.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return v;
  }
  return std::nullopt;
}

}  // namespace

namespace g2p_detail {

// Only row m - 1 is read, the prediction that follows the last of m tokens; with m = 3 and logits
// of shape [1, 5, V] that is row 2. The strict comparison keeps the first of equal scores and
// passes over NaN, so a row holding nothing but NaN yields 0.
std::optional<std::int64_t> bestNextId(const ml::MultiArray& logits, std::int64_t m) {
  const ml::Shape& shape = logits.shape();
  if (shape.size() != 3 || shape[0] < 1 || m < 1 || shape[1] < m) return std::nullopt;
  const std::int64_t vocabulary = shape[2];
  std::int64_t best = 0;
  float bestScore = -std::numeric_limits<float>::infinity();
  // Returns before any offset is computed, since an empty row has no element at [0, m - 1, 0] to
  // point to.
  if (vocabulary == 0) return best;
  const std::array<std::int64_t, 3> first{0, m - 1, 0};
  if (logits.dataType() == ml::MultiArrayDataType::float32) {
    const float* row = logits.data<float>() + logits.storageOffset(first);
    // Neighbouring scores need not be adjacent in memory, so the walk steps by the last axis's
    // stride rather than by one.
    const std::int64_t stride = logits.strides()[2];
    for (std::int64_t v = 0; v < vocabulary; ++v) {
      const float score = row[v * stride];
      if (score > bestScore) {
        bestScore = score;
        best = v;
      }
    }
    return best;
  }
  // Other element types go through the generic accessor and are compared as float; only the last
  // coordinate changes between reads.
  std::array<std::int64_t, 3> at = first;
  for (std::int64_t v = 0; v < vocabulary; ++v) {
    at[2] = v;
    const auto score = static_cast<float>(logits.value(at));
    if (score > bestScore) {
      bestScore = score;
      best = v;
    }
  }
  return best;
}

ml::MultiArray rowOfIds(const std::vector<std::int32_t>& ids) {
  ml::MultiArray array({1, static_cast<std::int64_t>(ids.size())}, ml::MultiArrayDataType::int32);
  std::int32_t* data = array.data<std::int32_t>();
  for (std::size_t i = 0; i < ids.size(); ++i) data[i] = ids[i];
  return array;
}

}  // namespace g2p_detail

G2PModel::G2PModel(std::optional<fs::path> modelsDirectory, EnvironmentLookup environmentHas)
    : modelsDirectory_(std::move(modelsDirectory)), environmentHas_(std::move(environmentHas)) {}

std::string G2PModel::cacheKey(const std::optional<fs::path>& modelsDirectory) {
  fs::path folder;
  if (modelsDirectory) {
    folder = *modelsDirectory;
  } else {
    // A cache root that cannot be made gives the empty key here instead of an exception, which
    // lets shared hand out a model anyway. The failure then surfaces at load time, when
    // modelDirectory asks for the same root again.
    try {
      folder = TtsCacheDirectory::baseDirectory() / "Models";
    } catch (const std::exception&) {
      return {};
    }
  }
  // Normalising keeps a trailing separator: "a/./b/" becomes "a/b/", whose file name is empty, and
  // taking the parent gives "a/b". The relative-path test leaves a bare root such as "/" as it is.
  fs::path normal = folder.lexically_normal();
  // "a/b/" and "a/b" are one folder.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  // If links cannot be resolved, the lexical form serves as the key, so a file system error does
  // not throw.
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(normal, error);
  return (error ? normal : resolved).string();
}

// The key is worked out before locking because it touches the file system. The lock then spans
// both lookup and insertion, so two threads asking for one folder cannot each make a model.
// Construction under the lock is cheap, as it loads nothing. The model keeps the path as its first
// caller spelled it, not the normalised key.
std::shared_ptr<G2PModel> G2PModel::shared(const std::optional<fs::path>& modelsDirectory) {
  const std::string key = cacheKey(modelsDirectory);
  G2PSharedTable& table = g2pSharedTable();
  std::lock_guard lock(table.mutex);
  if (auto found = table.models.find(key); found != table.models.end()) {
    // The last owner may have released the model since it was stored; lock then gives null and a
    // new model replaces the entry below.
    if (auto model = found->second.lock()) return model;
  }
  std::erase_if(table.models, [](const auto& entry) { return entry.second.expired(); });
  auto model = std::make_shared<G2PModel>(modelsDirectory);
  table.models[key] = model;
  return model;
}

fs::path G2PModel::modelDirectory() const {
  const fs::path models = modelsDirectory_ ? *modelsDirectory_ : TtsCacheDirectory::baseDirectory() / "Models";
  return models / Repo(Repo::kokoro).folderName();
}

void G2PModel::loadIfNeeded() {
  std::lock_guard lock(mutex_);
  loadLocked();
}

// Everything is parsed into locals and stored only at the end, so a throw part way leaves any
// earlier vocabulary untouched. The caller must hold mutex_.
void G2PModel::loadVocabulary(const fs::path& folder) {
  const fs::path path = folder / ModelNames::G2P::vocabularyFile;
  std::error_code error;
  if (!fs::exists(path, error)) {
    throw G2PModelError::vocabLoadFailed(std::string(ModelNames::G2P::vocabularyFile) + " not found at " +
                                         path.string());
  }
  const std::string text = platform::files::readWholeFile(path);
  // File order, so that of two keys for one character the later one wins.
  const auto document = nlohmann::ordered_json::parse(text);
  if (!document.is_object()) throw invalidVocabulary();
  const auto graphemes = document.find("grapheme_to_id");
  const auto phonemes = document.find("id_to_phoneme");
  if (graphemes == document.end() || !graphemes->is_object()) throw invalidVocabulary();
  if (phonemes == document.end() || !phonemes->is_object()) throw invalidVocabulary();

  GraphemeMap graphemeToId;
  // The id is checked before the key's length, so a bad id rejects the whole vocabulary even under
  // a key that would be skipped. One character has two boundaries, its start and its end; "ab" has
  // three and is ignored.
  for (const auto& [key, value] : graphemes->items()) {
    const auto id = g2pInt32(value);
    if (!id) throw invalidVocabulary();
    // Only keys of exactly one character count.
    if (platform::unicode::graphemeClusterBoundaries(key).size() == 2) graphemeToId.insert_or_assign(nfcKey(key), *id);
  }
  PhonemeMap idToPhoneme;
  // JSON object names are text, so "12" is parsed to the number 12. A name that is not a decimal
  // number is skipped, while a value that is not a string rejects the file.
  for (const auto& [key, value] : phonemes->items()) {
    if (!value.is_string()) throw invalidVocabulary();
    if (const auto id = StringUtils::parseSignedDecimal(key)) idToPhoneme.insert_or_assign(*id, value.get<std::string>());
  }
  // Starts from the current ids, so a special id that the file omits, or gives as a non-integer,
  // keeps its present value. An integer beyond 32 bits is an error instead.
  SpecialIds special = special_;
  const auto readSpecial = [&](const char* name, std::int64_t& id) {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_number_integer()) return;
    const auto value = g2pInt32(*found);
    if (!value) throw invalidVocabulary();
    id = *value;
  };
  readSpecial("bos_token_id", special.bos);
  readSpecial("eos_token_id", special.eos);
  readSpecial("unk_token_id", special.unk);

  graphemeToId_ = std::move(graphemeToId);
  idToPhoneme_ = std::move(idToPhoneme);
  special_ = special;
  logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
               std::to_string(idToPhoneme_->size()) + " phonemes)");
}

void G2PModel::loadLocked() {
  // All three must be present to skip loading. After a network failure the next call therefore
  // reads the vocabulary again and retries both networks.
  if (graphemeToId_ && encoder_ && decoder_) return;
  const fs::path folder = modelDirectory();
  loadVocabulary(folder);
  // Both files are looked for before either is loaded, so a missing decoder is reported without
  // the cost of loading the encoder.
  for (std::string_view name : {ModelNames::G2P::encoderFile, ModelNames::G2P::decoderFile}) {
    const fs::path path = folder / name;
    std::error_code error;
    if (!fs::exists(path, error)) {
      throw G2PModelError::modelLoadFailed(std::string(name) + " not found at " + path.string());
    }
  }
  ml::ModelConfiguration configuration;
  configuration.computeUnits = ml::ComputeUnits::cpuOnly;
  encoder_ = ml::Model::load(folder / ModelNames::G2P::encoderFile, configuration);
  decoder_ = ml::Model::load(folder / ModelNames::G2P::decoderFile, configuration);
  logger_.info("Loaded G2P CoreML models");
}

// With the default special ids, "cat" gives five ids: 1, the ids of c, a and t, then 2. Lookup
// uses the same NFC key as loading, so composed and decomposed forms of a letter find one entry.
// The vocabulary must already be loaded, as graphemeToId_ is dereferenced unchecked.
std::vector<std::int32_t> G2PModel::inputIdsLocked(std::string_view word) const {
  // Every id was checked to fit in 32 bits when the vocabulary was read.
  std::vector<std::int32_t> ids{static_cast<std::int32_t>(special_.bos)};
  const auto boundaries = platform::unicode::graphemeClusterBoundaries(word);
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const std::string_view character = word.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
    const auto found = graphemeToId_->find(nfcKey(character));
    ids.push_back(static_cast<std::int32_t>(found != graphemeToId_->end() ? found->second : special_.unk));
  }
  ids.push_back(static_cast<std::int32_t>(special_.eos));
  return ids;
}

// Greedy decoding: each step feeds the whole sequence so far, takes the best next id and appends
// it, with no state carried between steps but the sequence. The result begins with bos and never
// holds eos. Reaching maxDecodeSteps is not an error; it returns what was gathered, at most 65 ids
// with bos.
std::vector<std::int32_t> G2PModel::decodeLocked(const ml::MultiArray& hidden) const {
  std::vector<std::int32_t> sequence{static_cast<std::int32_t>(special_.bos)};
  for (int step = 0; step < maxDecodeSteps; ++step) {
    const auto m = static_cast<std::int64_t>(sequence.size());
    ml::MultiArray positions({1, m}, ml::MultiArrayDataType::int32);
    std::int32_t* position = positions.data<std::int32_t>();
    // Positions count from 2, so a sequence of three tokens gets 2, 3, 4.
    for (std::int64_t i = 0; i < m; ++i) position[i] = static_cast<std::int32_t>(i + 2);
    ml::MultiArray mask({1, m, m}, ml::MultiArrayDataType::float32);
    float* cell = mask.data<float>();
    // Cells above the diagonal get a large negative value, which keeps a position from attending
    // to later ones. For m = 3 these are (0,1), (0,2) and (1,2), at flat indices 1, 2 and 5. Other
    // cells keep the value the array starts with.
    for (std::int64_t i = 0; i < m; ++i) {
      for (std::int64_t j = i + 1; j < m; ++j) cell[i * m + j] = -10000.0f;
    }
    ml::DictionaryFeatureProvider input({{"decoder_input_ids", g2p_detail::rowOfIds(sequence)},
                                         {"encoder_hidden_states", hidden},
                                         {"position_ids", positions},
                                         {"causal_mask", mask}});
    std::optional<ml::MultiArray> logits;
    try {
      logits = decoder_->prediction(input).multiArray("logits");
    } catch (const std::exception&) {
      throw G2PModelError::decoderPredictionFailed();
    }
    const auto best = logits ? g2p_detail::bestNextId(*logits, m) : std::nullopt;
    // A missing output, an unexpected shape and an id too large for the 32-bit sequence all end as
    // the same decoder error.
    if (!best || *best > std::numeric_limits<std::int32_t>::max()) throw G2PModelError::decoderPredictionFailed();
    if (*best == special_.eos) break;
    sequence.push_back(static_cast<std::int32_t>(*best));
  }
  return sequence;
}

// The lock is held from loading through the last decoder step, so concurrent calls on one model
// run one after another.
std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view word) {
  std::lock_guard lock(mutex_);
  try {
    loadLocked();
  } catch (...) {
    // The lookup may be an empty std::function, and calling that would throw, so it is tested
    // first. Outside CI the bare throw passes on the original exception with its type intact.
    if (environmentHas_ && environmentHas_("CI")) {
      logger_.warning("G2P unavailable in CI, returning nil for word: " + std::string(word));
      return std::nullopt;
    }
    throw;
  }
  if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

  const std::vector<std::int32_t> ids = inputIdsLocked(word);
  std::optional<ml::MultiArray> hidden;
  try {
    hidden = encoder_->prediction(ml::DictionaryFeatureProvider({{"input_ids", g2p_detail::rowOfIds(ids)}}))
                 .multiArray("encoder_hidden_states");
  } catch (const std::exception&) {
    throw G2PModelError::encoderPredictionFailed();
  }
  // The encoder ran but its result lacks the expected output; callers see the same error as for a
  // failed run.
  if (!hidden) throw G2PModelError::encoderPredictionFailed();

  std::vector<std::string> tokens;
  for (const std::int32_t id : decodeLocked(*hidden)) {
    // Drops id 0 and the special ids, among them the bos that heads every decoded sequence. An id
    // without a phoneme entry is skipped silently. With the default ids, 1, 7, 3, 9 leaves the
    // phonemes of 7 and 9.
    if (id == 0 || id == special_.bos || id == special_.eos || id == special_.unk) continue;
    if (const auto found = idToPhoneme_->find(id); found != idToPhoneme_->end()) tokens.push_back(found->second);
  }
  if (tokens.empty()) return std::nullopt;
  return tokens;
}

std::optional<std::vector<std::int32_t>> G2PModel::inputIds(std::string_view word) const {
  std::lock_guard lock(mutex_);
  if (!graphemeToId_) return std::nullopt;
  return inputIdsLocked(word);
}

std::optional<G2PModel::GraphemeMap> G2PModel::graphemeToId() const {
  std::lock_guard lock(mutex_);
  return graphemeToId_;
}

std::optional<G2PModel::PhonemeMap> G2PModel::idToPhoneme() const {
  std::lock_guard lock(mutex_);
  return idToPhoneme_;
}

G2PModel::SpecialIds G2PModel::specialIds() const {
  std::lock_guard lock(mutex_);
  return special_;
}

bool G2PModel::networksLoaded() const {
  std::lock_guard lock(mutex_);
  return encoder_.has_value() && decoder_.has_value();
}

}  // namespace dezerezizi
