// Elapsed prediction time per stage of one synthesis, in milliseconds. The
// legacy pipeline fills the first seven; the v3 path fills all ten.
#pragma once

namespace dezerezizi {

struct KokoroAneStageTimings {
  double albert = 0;
  double postAlbert = 0;
  double alignment = 0;
  double prosody = 0;
  double noise = 0;
  double vocoder = 0;
  double tail = 0;
  double nativeSource = 0;
  double decoder = 0;
  double generator = 0;

  // All ten, added in field order.
  double total() const noexcept;
  // Field by field.
  KokoroAneStageTimings& operator+=(const KokoroAneStageTimings& other) noexcept;

  bool operator==(const KokoroAneStageTimings&) const = default;
};

}  // namespace dezerezizi
