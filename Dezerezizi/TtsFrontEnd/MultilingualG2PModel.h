// The byte-level neural grapheme-to-phoneme model: a word of one of nine
// languages to its phoneme symbols through an encoder-decoder network on the
// CPU that reads the UTF-8 bytes of a language tag and the word and writes
// the bytes of the pronunciation, so it needs no vocabulary. Shared per
// models folder like the English model, with a table of its own and the
// same key; each model runs one operation at a time under its own lock.
//
//   auto model = MultilingualG2PModel::shared();
//   auto symbols = model->phonemize("bonjour", MultilingualG2PLanguage::Case::french);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class MultilingualG2PLanguage {
 public:
  enum class Case {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
  };
  static constexpr std::size_t caseCount = 9;

  constexpr MultilingualG2PLanguage(Case value) noexcept : value_(value) {}  // NOLINT: cases convert like enum values

  // Exact, case-sensitive match of a raw value ("eng-us"); else none.
  static std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view rawValue) noexcept;
  // The language whose voice prefix equals the identifier's first two
  // characters, case-sensitively ("af_heart" is American English); none for
  // an identifier of fewer than two characters or an unknown prefix.
  static std::optional<MultilingualG2PLanguage> fromVoice(std::string_view voiceIdentifier);
  // In declaration order.
  static std::span<const MultilingualG2PLanguage> allCases() noexcept;

  constexpr Case value() const noexcept { return value_; }
  // The network's name of the language: "eng-us", "eng-uk", "spa", "fra",
  // "hin", "ita", "jpn", "por-bz", "cmn".
  std::string_view rawValue() const noexcept;
  // The two voice prefixes, female then male ("af", "am").
  std::array<std::string_view, 2> voicePrefixes() const noexcept;
  // "<" + raw value + ">: ".
  std::string promptPrefix() const;

  friend constexpr bool operator==(MultilingualG2PLanguage a, MultilingualG2PLanguage b) noexcept {
    return a.value_ == b.value_;
  }

 private:
  Case value_;
};

class MultilingualG2PError : public std::exception {
 public:
  enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

  // "Failed to load multilingual G2P CoreML model: " + detail.
  static MultilingualG2PError modelLoadFailed(std::string detail);
  // "Multilingual G2P encoder prediction failed."
  static MultilingualG2PError encoderPredictionFailed();
  // "Multilingual G2P decoder prediction failed."
  static MultilingualG2PError decoderPredictionFailed();

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  MultilingualG2PError(Kind kind, std::string message, std::string description)
      : kind_(kind), message_(std::move(message)), description_(std::move(description)) {}

  Kind kind_;
  std::string message_;
  std::string description_;
};

class MultilingualG2PModel {
 public:
  static constexpr std::int32_t padTokenId = 0;  // also the decoder's start id
  static constexpr std::int32_t eosTokenId = 1;
  static constexpr std::int32_t byteOffset = 3;  // a byte's id is its value + 3
  static constexpr int maxDecodeSteps = 128;

  // Reads nothing. No models folder means the default one.
  explicit MultilingualG2PModel(std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                EnvironmentLookup environmentHas = processEnvironmentHas);

  // The process-wide model of that models folder, keyed by
  // G2PModel::cacheKey; callable from any thread, never fails.
  static std::shared_ptr<MultilingualG2PModel> shared(
      const std::optional<std::filesystem::path>& modelsDirectory = std::nullopt);

  const std::optional<std::filesystem::path>& modelsDirectory() const noexcept { return modelsDirectory_; }
  // modelsDirectory (or the cache root + "Models") + "kokoro".
  std::filesystem::path modelDirectory() const;

  // Loads both networks unless both are loaded. Throws modelLoadFailed for
  // a missing network folder and ModelError when a network cannot be
  // loaded (the encoder stays loaded when only the decoder fails).
  void loadIfNeeded();
  void load();

  // The pronunciation as one text per character (extended grapheme
  // cluster), blanks dropped; none when nothing usable was decoded, or when
  // loading failed while the environment has "CI" (after a warning naming
  // the word). Throws what loading throws, and the prediction failures.
  std::optional<std::vector<std::string>> phonemize(std::string_view word, MultilingualG2PLanguage language);

  // The encoder's ids for a word: each byte of the prompt and the word + 3.
  static std::vector<std::int32_t> inputIds(std::string_view word, MultilingualG2PLanguage language);

  bool networksLoaded() const;

 private:
  void loadLocked();

  const AppLogger logger_{"com.dezerezizi.tts", "MultilingualG2PModel"};
  const std::optional<std::filesystem::path> modelsDirectory_;
  const EnvironmentLookup environmentHas_;

  mutable std::mutex mutex_;
  std::optional<platform::ml::Model> encoder_;
  std::optional<platform::ml::Model> decoder_;
};

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::MultilingualG2PLanguage> {
  std::size_t operator()(dezerezizi::MultilingualG2PLanguage language) const noexcept {
    return std::hash<int>{}(static_cast<int>(language.value()));
  }
};
