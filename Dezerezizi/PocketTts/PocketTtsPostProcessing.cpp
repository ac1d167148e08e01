/*
 * Runs two AudioPostProcessor filters in turn over the caller's own buffer; a span of 0 to 2
 * samples gets just the first.
 */
#include "Dezerezizi/PocketTts/PocketTtsPostProcessing.h"

#include "Dezerezizi/TtsFrontEnd/AudioPostProcessor.h"

namespace dezerezizi {

void PocketTtsPostProcessing::apply(std::span<float> samples) {
  AudioPostProcessor::highPassFilter(samples, sampleRate, highPassCutoff);
  if (samples.size() >= 3) AudioPostProcessor::highShelf(samples, sampleRate, shelfFrequency, shelfGainDb);
}

}  // namespace dezerezizi
