// Helpers of the speaker tests: a clock that moves only when told,
// and unit vectors pointing in chosen directions.
#pragma once

#include <cmath>
#include <vector>

#include "Dezerezizi/Diarization/Speakers/Speaker.h"

namespace dezerezizi::speakertest {

struct ManualClock {
  double seconds = 1000;
  SpeakerClock clock() {
    return [this] { return platform::Date{seconds}; };
  }
};

// Unit vector of `size` values along axis `axis`.
inline std::vector<float> axis(std::size_t axis, std::size_t size = 256) {
  std::vector<float> v(size, 0.0f);
  v[axis] = 1.0f;
  return v;
}

inline float norm(const std::vector<float>& v) { return std::sqrt(sumOfSquares(v)); }

inline RawEmbedding entry(const std::string& id, const std::vector<float>& e, double at) {
  return RawEmbedding(id, e, platform::Date{at});
}

}  // namespace dezerezizi::speakertest
