// The MP3 encoder library, opened at run time and bound to the functions
// the MP3 encoder calls. Opened libraries stay open and cached for the life
// of the process, one per path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "TirlowEngine/Export/ExportFormat.h"

namespace tirlow {

class LameLibrary {
 public:
  // The library's opaque encoder state.
  using State = void*;

  void* handle = nullptr;
  State (*lameInit)() = nullptr;
  int (*close)(State) = nullptr;
  int (*setNumChannels)(State, int) = nullptr;
  int (*setInSampleRate)(State, int) = nullptr;
  int (*setOutSampleRate)(State, int) = nullptr;
  int (*setBitRate)(State, int) = nullptr;
  int (*setVBR)(State, int) = nullptr;
  int (*setMode)(State, int) = nullptr;
  int (*setQuality)(State, int) = nullptr;
  int (*setWriteVbrTag)(State, int) = nullptr;
  int (*setWriteID3TagAutomatic)(State, int) = nullptr;
  int (*initParams)(State) = nullptr;
  int (*encodeFloat)(State, const float*, const float*, int, unsigned char*, int) = nullptr;
  int (*flush)(State, unsigned char*, int) = nullptr;
  std::size_t (*lameTagFrame)(State, unsigned char*, std::size_t) = nullptr;

  // The library at `path`, from the cache or newly opened (all symbols
  // resolved now, kept local) and bound. Throws
  // ExportError::formatUnavailable(mp3) and caches nothing when it does not
  // open or lacks a function, so a later call tries again.
  static std::shared_ptr<const LameLibrary> load(const std::filesystem::path& path);

  // Where Debian installs the library, when it is there.
  static std::optional<std::filesystem::path> defaultPath();

  // Paths in the cache, for tests.
  static std::vector<std::filesystem::path> cachedPaths();
};

// The formats this machine writes, in case order: wav, m4a and flac
// always, mp3 when the library at `lamePath` loads.
std::vector<ExportFormat> availableExportFormats(const std::optional<std::filesystem::path>& lamePath);

}  // namespace tirlow
