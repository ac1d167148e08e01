// The waveform's peak levels per source file, kept on disk in one folder
// shared by every project: read from "<key>.peaks" when it decodes, else
// computed from the recording and written there. The files are untrusted:
// their size is checked before anything is allocated.
#pragma once

#include <filesystem>
#include <stop_token>
#include <vector>

#include "Tirlow/Shared/Task.h"
#include "TirlowEngine/Audio/WaveformPeaks.h"

namespace tirlow {

// How far the editor's waveform has come.
struct WaveformState {
  enum class Kind { ready, building, failed };
  Kind kind = Kind::building;
  std::vector<WaveformPeaks> peaks;  // with ready: one per source, in source order

  static WaveformState ready(std::vector<WaveformPeaks> peaks) { return {Kind::ready, std::move(peaks)}; }
  static WaveformState building() { return {Kind::building, {}}; }
  static WaveformState failed() { return {Kind::failed, {}}; }
  bool operator==(const WaveformState&) const = default;
};

struct WaveformCache {
  std::filesystem::path folder;  // need not exist yet

  // Largest cache file read; a longer one is recomputed. Far above the
  // level 0 of any recording (a day at 192 kHz is about 260 MB).
  static constexpr std::uintmax_t kLargestFile = std::uintmax_t(1) << 30;

  // One peak value per URL, in order, worked out one after the other on a
  // background thread of low priority; the first failure ends the call with
  // its error (AudioError::cancelled once `token` is stopped).
  Task<std::vector<WaveformPeaks>> peaks(std::vector<std::filesystem::path> urls, std::stop_token token = {}) const;

  // The work for one source, on the calling thread.
  WaveformPeaks load(const std::filesystem::path& url, std::stop_token token = {}) const;
  std::filesystem::path fileFor(const std::string& key) const { return folder / (key + ".peaks"); }
};

}  // namespace tirlow
