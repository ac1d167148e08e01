/*
 * Adds up stage times, within one record or across two. Both functions name each field by hand, so
 * a new field must be added to both, whereas the defaulted comparison picks it up by itself.
 */
#include "Dezerezizi/Kokoro/KokoroAneStageTimings.h"

namespace dezerezizi {

double KokoroAneStageTimings::total() const noexcept {
  double sum = albert;
  sum += postAlbert;
  sum += alignment;
  sum += prosody;
  sum += noise;
  sum += vocoder;
  sum += tail;
  sum += nativeSource;
  sum += decoder;
  sum += generator;
  return sum;
}

KokoroAneStageTimings& KokoroAneStageTimings::operator+=(const KokoroAneStageTimings& other) noexcept {
  albert += other.albert;
  postAlbert += other.postAlbert;
  alignment += other.alignment;
  prosody += other.prosody;
  noise += other.noise;
  vocoder += other.vocoder;
  tail += other.tail;
  nativeSource += other.nativeSource;
  decoder += other.decoder;
  generator += other.generator;
  return *this;
}

}  // namespace dezerezizi
