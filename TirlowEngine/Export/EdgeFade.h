// Short linear fades at the very start and end of an output, so that a
// file never starts or stops on a step: the first and last samples are 0.
// The last `length` frames are held back until the end is known.
#pragma once

#include <cstdint>
#include <vector>

namespace tirlow {

struct EdgeFade {
  std::int64_t length = 8;
  std::vector<std::vector<float>> held;
  std::int64_t given = 0;

  EdgeFade(std::int64_t length, std::size_t channels) : length(length), held(channels) {}

  // The frames that may be released now.
  std::vector<std::vector<float>> process(const std::vector<std::vector<float>>& channels);
  // The frames still held, faded out.
  std::vector<std::vector<float>> finish();

 private:
  void fadeIn(std::vector<std::vector<float>>& block);
};

}  // namespace tirlow
