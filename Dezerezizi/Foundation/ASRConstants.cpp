#include "Dezerezizi/Foundation/ASRConstants.h"

#include <algorithm>
#include <cmath>

namespace dezerezizi {

std::int64_t ASRConstants::minimumSampleCount(double rate) {
  return static_cast<std::int64_t>(std::trunc(rate * minimumAudioSeconds));
}

std::int64_t ASRConstants::encoderFrameCount(std::int64_t samples) {
  if (samples <= 0) return 0;
  return (samples + samplesPerEncoderFrame - 1) / samplesPerEncoderFrame;
}

std::set<std::int64_t> ASRConstants::punctuationTokenIds(const Vocabulary& vocabulary) {
  std::set<std::int64_t> ids;
  for (const auto& [id, text] : vocabulary) {
    std::string_view rest = text;
    if (rest.starts_with(wordBoundaryMarker)) {
      rest.remove_prefix(wordBoundaryMarker.size());
    } else if (rest.starts_with(' ')) {
      rest.remove_prefix(1);
    }
    if (std::find(sentenceEndingPunctuation.begin(), sentenceEndingPunctuation.end(), rest) !=
        sentenceEndingPunctuation.end()) {
      ids.insert(id);
    }
  }
  return ids;
}

}  // namespace dezerezizi
