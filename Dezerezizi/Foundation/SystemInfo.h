// A one-line description of the host for the log, and probes of the
// process's memory, read from the kernel (/proc, uname, sysconf). A failed
// probe gives an absent value, never an error.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

struct SystemInfo {
  struct Host {
    std::string kernelRelease;
    std::string machine;
    std::string chip;
    long activeProcessors = 0;
    long processors = 0;
    std::uint64_t physicalMemory = 0;
  };

  // "Linux <release> arch=<machine>, chip=<chip>, cores=<active>/<all>,
  // mem=<size>, rosetta=false".
  static std::string summary();
  static std::string summary(const Host& host);
  static Host currentHost();

  // Resident set now and at its peak; the footprint is the process's own
  // memory (anonymous resident plus swapped out). Linux keeps no peak of
  // the footprint, so its peak is the peak resident set.
  static std::optional<std::uint64_t> residentMemoryBytes();
  static std::optional<std::uint64_t> peakResidentMemoryBytes();
  static std::optional<std::uint64_t> physicalFootprintBytes();
  static std::optional<std::int64_t> peakPhysicalFootprintBytes();

  // The processor's name from /proc/cpuinfo text: "model name", else
  // "Hardware", else "UnknownChip".
  static std::string chipName(std::string_view cpuinfo);
  // A "<key>:  <number> kB" line of /proc/self/status text, in bytes.
  static std::optional<std::uint64_t> statusBytes(std::string_view status, std::string_view key);
  // Binary units (1024): "512 bytes", "16 GB", "7.5 GB", "1.5 MB".
  static std::string byteCountText(std::uint64_t bytes);
};

// Writes the host description to the log once per process (or per
// reporter), whichever thread asks first.
class SystemInfoReporter {
 public:
  static SystemInfoReporter& shared();
  void logOnce(const AppLogger& logger);

 private:
  std::mutex mutex_;
  bool didLog_ = false;
};

}  // namespace dezerezizi
