// What stands between a rendered output and its file, in this order: gain,
// true-peak limiting, removal of the limiter's delay, edge fades, trim,
// loudness and true-peak measurement, the encoder. The meters therefore see
// exactly what is written, and the file holds exactly the rendered frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "TirlowEngine/Export/AudioEncoder.h"
#include "TirlowEngine/Export/EdgeFade.h"
#include "TirlowEngine/SoundChain/LoudnessMeter.h"
#include "TirlowEngine/SoundChain/TruePeak.h"
#include "TirlowEngine/SoundChain/TruePeakLimiter.h"

namespace tirlow {

// Channel k of the result is the mean of input channels k, k + count,
// k + 2·count, …; the input itself when count is at least its channel
// count; nothing when count is 0.
std::vector<std::vector<float>> foldChannels(const std::vector<std::vector<float>>& channels, std::int64_t count);

struct Chain {
  static constexpr std::int64_t fadeFrames = 8;

  float gain;
  float trim;
  TruePeakLimiter limiter;
  std::int64_t delayLeft;
  EdgeFade fade;
  LoudnessMeter meter;
  TruePeakMeter peak;
  std::shared_ptr<AudioEncoder> encoder;

  Chain(double gainDB, double trimDB, std::int64_t channels, double ceilingDBTP, double sampleRate,
        std::shared_ptr<AudioEncoder> encoder);

  // One block of the output's channels, all of one length. Encoder errors
  // propagate.
  void process(std::vector<std::vector<float>> channels);
  // Flushes the limiter and the fade, finishes the encoder and answers the
  // integrated loudness of everything written (−infinity when too little).
  double finish();

 private:
  void dropDelayAndFade(std::vector<std::vector<float>>& channels);
  void write(std::vector<std::vector<float>>& channels);
};

}  // namespace tirlow
