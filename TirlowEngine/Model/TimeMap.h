// Translates between source time and the edited time of a plan. Piecewise
// linear: each kept segment is a piece of slope 1, and a bridge joins each
// removed span to the room tone that replaces it, so a time inside a cut
// maps into that room tone (or onto where the next segment begins).
#pragma once

#include <vector>

#include "TirlowEngine/Model/EditPlan.h"

namespace tirlow {

struct TimeMap {
  struct Piece {
    double sourceStart = 0;
    double sourceLength = 0;
    double editedStart = 0;
    double editedLength = 0;
  };

  std::vector<Piece> pieces;
  double sourceStart = 0;           // start of the first kept segment
  double sourceEnd = 0;             // end of the last kept segment
  double lastSegmentEditedEnd = 0;  // where the last segment's audio ends
  double editedEnd = 0;             // edited length, final room tone included

  TimeMap() = default;
  explicit TimeMap(const EditPlan& plan);

  double editedTime(double sourceTime) const;
  double sourceTime(double editedTime) const;
};

}  // namespace tirlow
