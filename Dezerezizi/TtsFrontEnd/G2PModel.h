// The English neural grapheme-to-phoneme model: one word to its phoneme
// tokens through a small encoder-decoder network on the CPU, for the words a
// pronunciation lexicon lacks. `shared` hands out one model per models
// folder to the whole process, so its vocabulary and networks load once;
// each model runs one operation at a time under its own lock.
//
//   auto model = G2PModel::shared();
//   std::optional<std::vector<std::string>> tokens = model->phonemize("zyzzyva");
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

// Tells whether the environment has a variable of that name (any value, the
// empty one included). The models ask it for "CI" when loading fails.
using EnvironmentLookup = std::function<bool(std::string_view name)>;
// The process environment.
bool processEnvironmentHas(std::string_view name);

class G2PModelError : public std::exception {
 public:
  enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

  // "Failed to load G2P g2p_vocab.json: " + detail.
  static G2PModelError vocabLoadFailed(std::string detail);
  // "Failed to load G2P CoreML model: " + detail.
  static G2PModelError modelLoadFailed(std::string detail);
  // "G2P encoder prediction failed."
  static G2PModelError encoderPredictionFailed();
  // "G2P decoder prediction failed."
  static G2PModelError decoderPredictionFailed();

  Kind kind() const noexcept { return kind_; }
  // The case's text; empty for the prediction failures.
  const std::string& message() const noexcept { return message_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  G2PModelError(Kind kind, std::string message, std::string description)
      : kind_(kind), message_(std::move(message)), description_(std::move(description)) {}

  Kind kind_;
  std::string message_;
  std::string description_;
};

class G2PModel {
 public:
  // Keys are single characters (extended grapheme clusters) in NFC.
  using GraphemeMap = std::unordered_map<std::string, std::int64_t>;
  using PhonemeMap = std::unordered_map<std::int64_t, std::string>;
  struct SpecialIds {
    std::int64_t bos = 1;
    std::int64_t eos = 2;
    std::int64_t unk = 3;
    bool operator==(const SpecialIds&) const = default;
  };
  static constexpr int maxDecodeSteps = 64;

  // Reads nothing. No models folder means the default one.
  explicit G2PModel(std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                    EnvironmentLookup environmentHas = processEnvironmentHas);

  // The process-wide model of that models folder, made unloaded when no live
  // one is held; callable from any thread, never fails. Models of released
  // entries are pruned when a new one is made.
  static std::shared_ptr<G2PModel> shared(const std::optional<std::filesystem::path>& modelsDirectory = std::nullopt);
  // The folder (or the synthesis cache root + "Models") with "." and ".."
  // removed and symbolic links resolved where it exists; the empty text
  // when no folder is given and the cache root cannot be made.
  static std::string cacheKey(const std::optional<std::filesystem::path>& modelsDirectory);

  const std::optional<std::filesystem::path>& modelsDirectory() const noexcept { return modelsDirectory_; }
  // modelsDirectory (or the cache root + "Models") + "kokoro". Throws what
  // making the cache root throws.
  std::filesystem::path modelDirectory() const;

  // Loads the vocabulary and both networks unless all are loaded. Throws
  // G2PModelError (vocabLoadFailed, modelLoadFailed), the reading or JSON
  // parsing error of the vocabulary, and ModelError from loading a network.
  // The vocabulary stays loaded when a network fails.
  void loadIfNeeded();

  // The word's phoneme tokens in order; none when the network gave no
  // phoneme, or when loading failed while the environment has "CI" (after a
  // warning naming the word). Throws what loading throws, and
  // encoderPredictionFailed or decoderPredictionFailed.
  std::optional<std::vector<std::string>> phonemize(std::string_view word);

  // What the encoder is given for a word: bos, each character's id (unk when
  // the vocabulary lacks it), eos; none until the vocabulary is loaded.
  std::optional<std::vector<std::int32_t>> inputIds(std::string_view word) const;

  // The loaded state, copied under the lock.
  std::optional<GraphemeMap> graphemeToId() const;
  std::optional<PhonemeMap> idToPhoneme() const;
  SpecialIds specialIds() const;
  bool networksLoaded() const;

 private:
  void loadLocked();
  void loadVocabulary(const std::filesystem::path& folder);
  std::vector<std::int32_t> inputIdsLocked(std::string_view word) const;
  std::vector<std::int32_t> decodeLocked(const platform::ml::MultiArray& hidden) const;

  const AppLogger logger_{"com.dezerezizi.tts", "G2PModel"};
  const std::optional<std::filesystem::path> modelsDirectory_;
  const EnvironmentLookup environmentHas_;

  mutable std::mutex mutex_;
  std::optional<GraphemeMap> graphemeToId_;
  std::optional<PhonemeMap> idToPhoneme_;
  SpecialIds special_;
  std::optional<platform::ml::Model> encoder_;
  std::optional<platform::ml::Model> decoder_;
};

namespace g2p_detail {

// The index of the highest score in row [0, m - 1, ...] of logits shaped
// [1, m', V] with m' >= m (the lowest index among equal scores; 0 when V is
// 0); none for any other shape.
std::optional<std::int64_t> bestNextId(const platform::ml::MultiArray& logits, std::int64_t m);

// A one-row 32-bit integer array [1, ids.size()].
platform::ml::MultiArray rowOfIds(const std::vector<std::int32_t>& ids);

}  // namespace g2p_detail

}  // namespace dezerezizi
