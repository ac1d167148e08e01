/*
 * Computes a result's length in seconds and joins the results of several pieces into one. Joining
 * walks the pieces twice, first to size the arrays and then to append and sum, so the order of the
 * span becomes the order of the audio.
 */
#include "Dezerezizi/Kokoro/KokoroAneSynthesisResult.h"

namespace dezerezizi {

double KokoroAneSynthesisResult::duration() const noexcept {
  // Guards the division; with a rate set, 48000 samples at 24000 Hz give 2.0 seconds.
  if (sampleRate == 0) return 0;
  return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
}

KokoroAneSynthesisResult KokoroAneSynthesisResult::merged(std::span<const KokoroAneSynthesisResult> pieces) {
  KokoroAneSynthesisResult out;
  if (pieces.empty()) return out;
  out.sampleRate = pieces.front().sampleRate;
  // Starts true because the loop ANDs into it; the default false would stay false whatever the
  // pieces hold.
  out.usedFastVocoder = true;
  std::size_t samples = 0, ids = 0, durations = 0;
  for (const auto& piece : pieces) {
    samples += piece.samples.size();
    ids += piece.inputIds.size();
    durations += piece.predictedDurations.size();
  }
  out.samples.reserve(samples);
  out.inputIds.reserve(ids);
  out.predictedDurations.reserve(durations);
  for (const auto& piece : pieces) {
    out.samples.insert(out.samples.end(), piece.samples.begin(), piece.samples.end());
    out.inputIds.insert(out.inputIds.end(), piece.inputIds.begin(), piece.inputIds.end());
    out.predictedDurations.insert(out.predictedDurations.end(), piece.predictedDurations.begin(),
                                  piece.predictedDurations.end());
    out.encoderTokens += piece.encoderTokens;
    out.acousticFrames += piece.acousticFrames;
    out.timings += piece.timings;
    out.usedFastVocoder = out.usedFastVocoder && piece.usedFastVocoder;
  }
  return out;
}

}  // namespace dezerezizi
