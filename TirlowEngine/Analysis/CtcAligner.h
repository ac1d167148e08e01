// The word aligner of "Finding word edges": a per-language CTC acoustic
// model from an alignment pack ("align-<language>", holding
// "Aligner.mlmodelc" and its contract "vocab.json"), and the alignment that
// moves the recogniser's word times onto the edges the model sees.
//
//   auto folder = CTCAligner::locatePack("de-AT", modelsRoot);  // align-de
//   CTCAligner aligner = CTCAligner::load(folder);
//   words = aligner.align(words, mix16k, [](double fraction) { ... }, stop);
//
// With hum spellings set, a word whose frames the model hears as a hum far
// likelier than as its own letters becomes a filler word.
//
// Words that cannot be aligned keep their times, except words without tokens
// between two words of one path, which share the span between those. The
// model runs at most two
// windows at a time; `align` blocks its thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TirlowEngine/Analysis/CtcAlignerError.h"
#include "TirlowEngine/Model/Word.h"

namespace tirlow {

struct CTCAligner {
  // The validated content of "vocab.json".
  struct Contract {
    enum class LetterCase { upper, lower };
    enum class ComputeUnits { cpuOnly };
    static constexpr ComputeUnits allComputeUnits[] = {ComputeUnits::cpuOnly};

    struct Replacement {
      std::string from;
      std::string to;
      bool operator==(const Replacement&) const = default;
    };

    std::unordered_map<std::string, std::int64_t> vocabulary;
    std::int64_t blank = 0;
    std::optional<std::int64_t> wordDelimiter;
    LetterCase letterCase = LetterCase::upper;
    std::vector<Replacement> replacements;  // ascending by `from`
    std::int64_t sampleRate = 16000;
    double frameSeconds = 0;
    std::int64_t minSamples = 1;
    std::int64_t maxSamples = 1;
    std::string inputName;
    std::string outputName;
    ComputeUnits computeUnits = ComputeUnits::cpuOnly;

    bool operator==(const Contract&) const = default;

    // Reads the bytes of "vocab.json"; every failure is
    // CTCAlignerError::invalidPack(file, reason), the first failing check's.
    static Contract read(std::string_view bytes, const std::filesystem::path& file);
  };

  // Per-frame log-probabilities, row-major: class c at frame t is at
  // t * classes + c.
  struct LogProbabilities {
    std::int64_t frames = 0;
    std::int64_t classes = 0;
    std::vector<float> values;
  };

  // One model call on a contiguous slice of 16 kHz samples; may run on
  // several threads at once.
  using Model = std::function<LogProbabilities(std::span<const float>)>;
  using Progress = std::function<void(double)>;

  // One run of words (indices first ..< end) and the audio span cut for it.
  struct Segment {
    std::size_t firstWord = 0;
    std::size_t endWord = 0;
    double start = 0;
    double end = 0;
    bool operator==(const Segment&) const = default;
  };

  // One model window: the segment's start time, samples [sampleBegin,
  // sampleEnd) of the mix, the class ids to align and each one's word
  // index (-1 for a word delimiter).
  struct Job {
    double start = 0;
    std::int64_t sampleBegin = 0;
    std::int64_t sampleEnd = 0;
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> owners;
    // The words whose frames are heard for a hum: neither filler words
    // already nor closing a sentence.
    std::vector<std::int64_t> listened;
  };

  // Word index to its first and last frame, and the listened words heard
  // as hums; nothing when the job has no alignment.
  using FrameRanges = std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>>;
  struct Aligned {
    FrameRanges ranges;
    std::vector<std::int64_t> hums;
  };
  using Answer = std::optional<Aligned>;

  // How much likelier, as a natural logarithm, a hum spelling must make a
  // word's frames than its own letters. Real words the model hears an "m"
  // in stay well below even; a hum the recogniser spelt as a word lies
  // above.
  static constexpr double humMargin = 2.0;

  Contract contract;
  Model model;
  int predictions = 2;
  // The spellings of a hesitation hum in the contract's letters ("HMM",
  // "M" …); none: no word is heard for one.
  std::vector<std::string> humSpellings;

  // The hum spellings a language's hesitations are heard for: English
  // only, where the recogniser spells a held "hmm" as a word.
  static std::vector<std::string> humSpellingsFor(std::string_view language);
  // "align-" and the code's first subtag, lower-cased: en-US, EN and en_gb
  // all give "align-en".
  static std::string packID(std::string_view language);
  // The one version folder of the language's installed pack. Throws
  // CTCAlignerError: packNotInstalled, or invalidPack unless exactly one
  // version is there.
  static std::filesystem::path locatePack(std::string_view language, const std::filesystem::path& root);
  // Loads a version folder's contract and its model once: the two
  // predictions that may run at once share its weights, each on a session
  // of its own. Throws CTCAlignerError::invalidPack, and
  // platform::ml::ModelError when the model does not load.
  // `reducedPrecision` overrides the model's own metadata.
  static CTCAligner load(const std::filesystem::path& versionFolder, std::optional<bool> reducedPrecision = std::nullopt);

  // The words with new start and end for every aligned word; everything
  // else, the order and the length unchanged. Throws CTCAlignerError for
  // a model answer of the wrong form, the model's own errors, and
  // platform::Cancelled once running windows have finished.
  std::vector<Word> align(const std::vector<Word>& words, std::span<const float> samples,
                          const Progress& progress = {}, std::stop_token stop = {}) const;

  // Runs of words: a new one after a gap of more than 0.5 s, before a word
  // ending more than 25 s after the run's first start, or before a word
  // whose padded end would pass the longest window.
  static std::vector<Segment> segments(const std::vector<Word>& words, double totalDuration, double longestWindow);
  // The word's text normalised as the contract asks: NFC, letter case,
  // replacements.
  static std::string normalized(std::string_view text, const Contract& contract);
  // Class ids of a normalised word, one Unicode scalar at a time; "|" and
  // scalars outside the vocabulary are dropped.
  static std::vector<std::int64_t> tokens(std::string_view normalizedWord, const Contract& contract);
  // The jobs of the words' segments over a mix of `sampleCount` samples.
  std::vector<Job> jobs(const std::vector<Word>& words, std::int64_t sampleCount) const;
  // One answer per job, in job order.
  std::vector<Answer> runJobs(const std::vector<Job>& jobs, std::span<const float> samples,
                              const Progress& progress = {}, std::stop_token stop = {}) const;
  Answer alignJob(const Job& job, std::span<const float> samples) const;
  // By how much the likeliest hum spelling beats the word's own tokens over
  // frames first..last of the answer (each spelling with or without a word
  // delimiter on either side), as a natural logarithm; nothing unless some
  // frame's likeliest class is a hum's last letter, for a word without
  // tokens, or without hum spellings.
  std::optional<double> humAdvantage(const LogProbabilities& output, std::int64_t first, std::int64_t last,
                                     std::span<const std::int64_t> own) const;
};

}  // namespace tirlow
