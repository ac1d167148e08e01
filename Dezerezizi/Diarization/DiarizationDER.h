// Diarization error rate on a frame grid: missed speech, false alarm and
// speaker confusion over the reference speech, after the one-to-one speaker
// mapping of largest overlap, with an optional collar around every
// reference boundary.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace dezerezizi {

struct DERSpeakerSegment {
  std::string speaker;
  double start = 0;
  double end = 0;
  bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
  double der = 0;
  double confusion = 0;
  double falseAlarm = 0;
  double miss = 0;
  double totalRefSpeech = 0;
  std::map<std::string, std::string> mapping;  // hypothesis label → reference label
  bool operator==(const DERResult&) const = default;
};

struct DiarizationDER {
  // Throws OfflineDiarizationError.invalidConfiguration for a step that is
  // not positive and finite, a collar that is negative or not finite,
  // segment times that are not finite, or a grid of 2^31 frames or more.
  static DERResult compute(const std::vector<DERSpeakerSegment>& reference,
                           const std::vector<DERSpeakerSegment>& hypothesis, double step, double collar);
};

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::DERSpeakerSegment> {
  std::size_t operator()(const dezerezizi::DERSpeakerSegment& segment) const noexcept;
};
