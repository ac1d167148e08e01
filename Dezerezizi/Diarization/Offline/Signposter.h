// Signpost intervals around the diarizer's long numeric steps. The desktop
// platform's points-of-interest tracing has no counterpart here, so these
// are hooks that do nothing; they keep the interval names in one place.
#pragma once

#include <string_view>

namespace dezerezizi {

struct Signposter {
  static constexpr std::string_view subsystem = "com.dezerezizi.diarization";

  class Interval {
   public:
    explicit Interval(std::string_view) {}
    Interval(const Interval&) = delete;
    Interval& operator=(const Interval&) = delete;
    ~Interval() { end(); }  // an interval left by an early return closes too
    void end() {}
  };

  Interval beginInterval(std::string_view name) const { return Interval(name); }
};

}  // namespace dezerezizi
