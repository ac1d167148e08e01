#include "Dezerezizi/ModelRegistry/DownloadProgress.h"

#include <algorithm>

namespace dezerezizi {

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

void ConcurrentProgress::report(int completedFiles) {
  std::int64_t bytesDone = state_.completedBytes;
  for (const auto& [index, bytes] : state_.inFlightBytes) bytesDone += bytes;
  double ratio = 1;
  if (totalFiles_ >= 1) {
    ratio = totalBytes_ >= 1 ? static_cast<double>(bytesDone) / static_cast<double>(totalBytes_)
                             : static_cast<double>(completedFiles) / totalFiles_;
  }
  ratio = std::min(ratio, 1.0);
  state_.maxFraction = std::max(state_.maxFraction, reporter_.downloadPhaseWeight * ratio);
  reporter_.report(state_.maxFraction, DownloadPhase::downloading(completedFiles, totalFiles_));
}

void ConcurrentProgress::updateInFlight(std::int64_t bytes, int index) {
  if (totalBytes_ <= 0) return;
  std::lock_guard lock(mutex_);
  state_.inFlightBytes[index] = bytes;
  report(state_.completedFiles);
}

int ConcurrentProgress::completeFile(int index, std::int64_t listedSize) {
  std::lock_guard lock(mutex_);
  state_.inFlightBytes.erase(index);
  state_.completedBytes += std::max<std::int64_t>(listedSize, 0);
  state_.completedFiles += 1;
  report(state_.completedFiles);
  return state_.completedFiles;
}

}  // namespace dezerezizi
