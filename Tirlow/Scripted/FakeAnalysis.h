// The fixed analyses of scripted runs, built from data compiled in: the
// two-speaker German sample with its review decisions, crossed-out ranges
// and speaker names; synthetic transcripts of any length; a short review
// analysis; and a level plan with fixed values. Pure: same result every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/Model/Decision.h"
#include "TirlowEngine/SoundChain/LevelPlan.h"

namespace tirlow::FakeAnalysis {

struct Piece {
  struct WordPiece {
    std::string text;
    std::optional<std::string> mark;
    bool operator==(const WordPiece&) const = default;
  };
  struct PausePiece {
    double seconds = 0;
    std::optional<std::string> mark;
    bool operator==(const PausePiece&) const = default;
  };
  std::variant<WordPiece, PausePiece> value;
  bool operator==(const Piece&) const = default;
};

// The pieces of one script line's text.
std::vector<Piece> parse(const std::string& text);

struct Sample {
  Analysis analysis;
  Decisions decisions;
  std::vector<TimeRange> deleted;
  std::vector<std::string> speakerNames;
};

Sample sample();
Analysis synthetic(std::int64_t words);
Analysis review();

}  // namespace tirlow::FakeAnalysis

namespace tirlow {
LevelPlan fakeLevelPlan(const Analysis& analysis);
}
