// What an edit keeps of the source: spans in source order, each followed by
// room tone. Plans live in memory only; they are derived again after every
// change.
#pragma once

#include <vector>

#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/Model/Word.h"

namespace tirlow {

struct KeptSegment {
  TimeRange source;
  double roomToneAfter = 0;  // seconds of room tone after the span; 0 for none

  KeptSegment() = default;
  KeptSegment(TimeRange source, double roomToneAfter) : source(source), roomToneAfter(roomToneAfter) {}

  bool operator==(const KeptSegment&) const = default;
};

struct EditPlan {
  std::vector<KeptSegment> kept;

  EditPlan() = default;
  explicit EditPlan(std::vector<KeptSegment> kept) : kept(std::move(kept)) {}

  bool operator==(const EditPlan&) const = default;

  // Edited length: kept audio plus room tone.
  double duration() const;

  // Whether the plan cuts the word: less than half of it (less 1e-9 s) is
  // kept; a word without length is cut unless a segment holds its start.
  bool removesWord(const Word& word) const;

  // The part of the plan that plays between two edited times.
  std::vector<KeptSegment> excerpt(double from, double to) const;
};

}  // namespace tirlow
