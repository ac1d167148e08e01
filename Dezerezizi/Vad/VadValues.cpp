/*
 * Turns segment times in seconds into sample positions: at 16000 Hz, 0.75 s is sample 12000.
 */
#include "Dezerezizi/Vad/VadValues.h"

namespace dezerezizi {

std::int64_t VadSegment::startSample(double sampleRate) const {
  return static_cast<std::int64_t>(startTime * sampleRate);
}

std::int64_t VadSegment::endSample(double sampleRate) const { return static_cast<std::int64_t>(endTime * sampleRate); }

}  // namespace dezerezizi
