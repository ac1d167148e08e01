// The Paradee grapheme-to-phoneme engine: the G2P data file with the neural
// model that spells a word from its language and one character of context
// on each side. Words come from the language's lexicon where it has them;
// all others of one request share model predictions of at most 64 rows.
// Also the whole-text front end of the Hindi, French and Spanish voices
// (ParadeeG2PText.cpp) and its number reading (ParadeeNumberReading.cpp).
//
// A value: copies share the data and the model. It holds no mutable state
// and predicts on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "Dezerezizi/Paradee/ParadeeConfiguration.h"
#include "Dezerezizi/Paradee/ParadeeG2PData.h"
#include "Dezerezizi/TtsFrontEnd/WordG2P.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class ParadeeG2P final : public WordG2P {
 public:
  static constexpr std::size_t batchSize = 64;
  static constexpr std::size_t maxWordScalars = 60;

  // One word to pronounce, with the lower-cased neighbouring letters or "#".
  struct Job {
    std::string word;
    std::string left;
    std::string right;
    bool operator==(const Job&) const = default;
  };
  struct NeuralJob {
    ParadeeLanguage language;
    std::string left;
    std::string word;
    std::string right;
  };

  // Called with the inputs before every model prediction; it may watch
  // them (tests and benchmarks count predictions) or throw to fail it.
  using PredictionHook = std::function<void(const platform::ml::FeatureProvider& inputs)>;

  ParadeeG2P(std::shared_ptr<const ParadeeG2PData> data, platform::ml::Model model, PredictionHook hook = {});

  const ParadeeG2PData& data() const noexcept { return *data_; }
  const std::shared_ptr<const ParadeeG2PData>& sharedData() const noexcept { return data_; }
  const platform::ml::Model& model() const noexcept { return model_; }

  // One English word: none when it holds a decimal digit or, trimmed of
  // - . , / : ' at its ends, no letter or numeric scalar; else the
  // lower-cased English lexicon's entry, else one single-row prediction.
  std::optional<std::string> phonemize(std::string_view word, bool british) const override;

  // One phoneme string per job, in order: the in-context lexicon entry when
  // it is not empty, else the word entry (exact case, even when empty),
  // else the model. Throws ParadeeError.
  std::vector<std::string> phonemizeJobs(const std::vector<Job>& jobs, ParadeeLanguage language) const;

  std::vector<std::string> runNeural(const std::vector<NeuralJob>& jobs) const;
  // Language tag, left context, "<s1>", the first 60 scalars of the
  // lower-cased word, "<s2>", right context; "<unk>" for anything the
  // vocabulary lacks and for a context that is not one scalar.
  std::vector<std::int32_t> encodeRow(ParadeeLanguage language, std::string_view left, std::string_view word,
                                      std::string_view right) const;
  std::vector<std::int32_t> inputIds(std::u32string_view scalars) const;
  std::int32_t fallbackId() const noexcept { return fallbackId_; }
  // One prediction over rows padded to the longest; throws ParadeeError.
  std::vector<std::string> predictBatch(const std::vector<std::vector<std::int32_t>>& rows) const;
  // Connectionist decoding with blank 0: repeats count once, and ids
  // outside the output vocabulary (negative ones too) are dropped.
  std::string decodeBest(std::span<const std::int32_t> ids) const;

  // The output ids of each row of a prediction: 3 x rowLengths[b] of them
  // from line b of "best", int32 as is, float32 truncated toward zero,
  // read through the strides. Throws ParadeeError::predictionFailed for a
  // missing output, another data type, a shape of rank below 2 or too
  // small for the rows, and a float that is no 32-bit integer.
  static std::vector<std::vector<std::int32_t>> readBest(const platform::ml::FeatureProvider& output,
                                                         std::span<const std::size_t> rowLengths);

  // ---- Text front end ----

  // A chunk's word: the chunk between its leading and trailing strippable
  // scalars.
  struct Word {
    std::u32string core;
    std::size_t start = 0;
    bool lead = false;
    bool trail = false;
    bool operator==(const Word&) const = default;
  };
  // Verbatim text, or the index of a job.
  using Part = std::variant<std::string, std::size_t>;
  struct Context {
    std::string left;
    std::string right;
    bool operator==(const Context&) const = default;
  };

  // The phonemes of a whole text: chunks joined by single spaces, with no
  // U+002D anywhere. Throws what phonemizeJobs throws.
  std::string phonemizeText(std::string_view text, ParadeeLanguage language) const;

  static const std::unordered_map<ParadeeLanguage, std::string>& percentWords();
  static bool isZeroWidth(char32_t scalar) noexcept;
  static bool isStrippable(char32_t scalar) noexcept;
  static bool isWordScalar(char32_t scalar) noexcept;

  static std::u32string normalizeText(std::string_view text, ParadeeLanguage language, std::string_view percentWord);
  static std::vector<std::u32string> splitChunks(std::u32string_view scalars);
  static std::optional<Word> makeWord(std::u32string_view chunk);
  static std::vector<std::optional<Context>> contexts(const std::vector<std::optional<Word>>& words);
  static std::optional<Context> context(std::size_t index, const std::vector<std::optional<Word>>& words);
  // Maximal runs of decimal digits (true) and of other scalars (false).
  static std::vector<std::pair<bool, std::u32string>> splitDigitRuns(std::u32string_view scalars);
  static std::u32string_view trimScalars(std::u32string_view scalars, std::u32string_view set) noexcept;

  // ---- Number reading ----

  using NumberTable = ParadeeG2PData::StringMap;

  // The number words joined by one space; "" for the English languages.
  static std::string readNumber(std::uint64_t value, ParadeeLanguage language, const NumberTable& numbers,
                                std::string_view context);
  static std::vector<std::string> hindiNumberWords(std::uint64_t value, const NumberTable& numbers);
  static std::vector<std::string> frenchNumberWords(std::uint64_t value, const NumberTable& numbers, bool top);
  static std::vector<std::string> spanishNumberWords(std::uint64_t value, const NumberTable& numbers);
  static std::vector<std::string> spanishThousandsWords(std::uint64_t value, const NumberTable& numbers);
  // A word-initial b, d or ɡ (after any stress marks) softened to β, ð or ɣ
  // unless a pause or a nasal (for d also l) comes before.
  static std::string spanishLenition(std::string_view word, std::string_view previous);
  static bool containsScalars(std::string_view haystack, std::string_view needle);

 private:
  std::shared_ptr<const ParadeeG2PData> data_;
  platform::ml::Model model_;
  PredictionHook hook_;
  std::int32_t fallbackId_ = 0;
};

}  // namespace dezerezizi
