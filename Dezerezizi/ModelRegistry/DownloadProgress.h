// Progress of a model download as every model loader hands it to its
// caller: one fraction of the caller's whole operation and the phase. The
// transfer of files fills its weight of the scale (the whole of a folder
// download, the first half of a load); concurrent transfers add up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace dezerezizi {

struct DownloadPhase {
  enum class Kind { listing, downloading, compiling };
  Kind kind = Kind::listing;
  // downloading
  int completedFiles = 0;
  int totalFiles = 0;
  // compiling; the empty name marks the end
  std::string modelName;

  static DownloadPhase listing() { return {}; }
  static DownloadPhase downloading(int completedFiles, int totalFiles) {
    return {Kind::downloading, completedFiles, totalFiles, {}};
  }
  static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }
  friend bool operator==(const DownloadPhase&, const DownloadPhase&) = default;
};

struct DownloadProgress {
  double fractionCompleted = 0;
  DownloadPhase phase;
  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// Called from the caller's thread and from transfer threads; it must return
// quickly and must not call back into the download.
using ProgressHandler = std::function<void(const DownloadProgress&)>;

struct ProgressReporter {
  ProgressHandler handler;
  // The share of the caller's progress that transferring files occupies.
  double downloadPhaseWeight = 1.0;

  void report(double fraction, DownloadPhase phase) const {
    if (handler) handler(DownloadProgress{fraction, std::move(phase)});
  }
};

// The combined progress of the files of one concurrent download; reported
// fractions never decrease.
class ConcurrentProgress {
 public:
  ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);

  // Bytes written so far of the running file `index`.
  void updateInFlight(std::int64_t bytes, int index);
  // Books a finished file; returns the new count of completed files.
  int completeFile(int index, std::int64_t listedSize);

 private:
  struct Counters {
    std::map<int, std::int64_t> inFlightBytes;
    std::int64_t completedBytes = 0;
    int completedFiles = 0;
    double maxFraction = 0;
  };
  // With the lock held.
  void report(int completedFiles);

  std::mutex mutex_;
  Counters state_;
  const ProgressReporter reporter_;
  const std::int64_t totalBytes_;
  const int totalFiles_;
};

}  // namespace dezerezizi
