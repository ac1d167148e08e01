// The paragraphs of a transcript and the tokens each paragraph shows: words,
// filler sounds and pauses with their review state. Pure values; the project
// editor caches the layout per transcript and builds one ParagraphInput per
// paragraph from it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "TirlowEngine/Model/Decision.h"
#include "TirlowEngine/Model/EditPlan.h"
#include "TirlowEngine/Model/Suggestion.h"
#include "TirlowEngine/Model/Transcript.h"

namespace tirlow {

// A closed range of word indices, first and last included.
struct WordRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool contains(std::int64_t index) const { return index >= first && index <= last; }
  bool operator==(const WordRange&) const = default;
};

struct TranscriptBlock {
  std::int64_t id = 0;
  std::optional<std::int64_t> turn;  // index into the transcript's turns
  std::int64_t fallbackSpeaker = 0;
  bool isFirstOfTurn = true;
  std::vector<std::int64_t> words;  // ascending
  double start = 0;
  double windowEnd = std::numeric_limits<double>::infinity();

  bool containsWord(std::int64_t index) const;
  // The part of `selection` that lies in this block.
  std::optional<WordRange> clippedSelection(const std::optional<WordRange>& selection) const;
  bool operator==(const TranscriptBlock&) const = default;
};

// The actions on a filler or pause token.
enum class TokenAction { remove, keep, play };

struct TranscriptToken {
  struct Word {
    std::int64_t index = 0;
    bool operator==(const Word&) const = default;
  };
  struct Filler {
    std::string id;
    std::vector<std::int64_t> words;  // this paragraph's words of the filler; may be empty
    bool operator==(const Filler&) const = default;
  };
  struct Pause {
    std::string id;
    double seconds = 0;
    double limit = 0;
    bool operator==(const Pause&) const = default;
  };
  using Kind = std::variant<Word, Filler, Pause>;
  enum class State { plain, suggested, removed, kept };

  std::string id;  // "word-<index>", or the suggestion's id
  Kind kind;
  State state = State::plain;
  bool isCurrent = false;
  std::string text;
  double start = 0;

  bool isWord() const { return std::holds_alternative<Word>(kind); }
  bool isFiller() const { return std::holds_alternative<Filler>(kind); }
  bool isPause() const { return std::holds_alternative<Pause>(kind); }
  // The suggestion id of a filler or pause; none for a word.
  std::optional<std::string> suggestionID() const;
  bool operator==(const TranscriptToken&) const = default;
};

// Everything one paragraph view draws; compared as a whole.
struct ParagraphInput {
  TranscriptBlock block;
  std::int64_t speaker = 0;
  std::string name;
  std::vector<TranscriptToken> tokens;
  std::optional<WordRange> selection;
  std::optional<std::int64_t> playheadWord;
  double fontSize = 17;
  bool operator==(const ParagraphInput&) const = default;
};

struct TranscriptLayout {
  std::vector<TranscriptBlock> blocks;
  std::vector<std::int64_t> blockOfWord;  // block id per word index

  bool operator==(const TranscriptLayout&) const = default;

  // Paragraphs of one turn: cut at 80 words, at a sentence end from 40
  // words or from kParagraphSeconds, and at kLongestParagraphSeconds.
  static constexpr double kParagraphSeconds = 60;
  static constexpr double kLongestParagraphSeconds = 90;
  static TranscriptLayout build(const Transcript& transcript);

  static std::vector<TranscriptToken> tokens(const TranscriptBlock& block, const std::vector<std::int64_t>& blockOfWord,
                                             const std::vector<tirlow::Word>& words,
                                             const std::vector<Suggestion>& suggestions, const Decisions& decisions,
                                             const std::optional<std::string>& currentID, const EditPlan& plan,
                                             double pauseLimit);

  // The filler words (isFillerWord) that overlap (start, end).
  static std::vector<std::int64_t> fillerWords(const std::vector<tirlow::Word>& words, double start, double end);

  // The paragraph to scroll to for a suggestion, or none.
  static std::optional<std::int64_t> blockForSuggestion(SuggestionKind kind, const std::vector<tirlow::Word>& words,
                                                        const std::vector<TranscriptBlock>& blocks,
                                                        const std::vector<std::int64_t>& blockOfWord, double start,
                                                        double end);

  // Of `candidates` (turn indices in start order), the turn nearest `time`.
  static std::int64_t nearestTurn(const std::vector<std::int64_t>& candidates, const std::vector<SpeakerTurn>& turns,
                                  double time);
};

}  // namespace tirlow
