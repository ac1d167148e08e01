// What an export wrote: one record per file, and whether the later passes
// read the cached first render back instead of rendering again.
#pragma once

#include <filesystem>
#include <vector>

#include "TirlowEngine/SoundChain/LoudnessFit.h"

namespace tirlow {

struct ExportedFile {
  std::filesystem::path url;  // final location
  double loudness = 0;        // LUFS of the written audio (decoded for lossy formats)
  double truePeak = 0;        // dBTP, measured the same way
  double gainDB = 0;          // gain of the kept encoding render
  LoudnessFit::Outcome outcome = LoudnessFit::Outcome::noLoudness;
  bool peakOverCeiling = false;  // kept render's true peak above −1.5 dBTP
  int renders = 0;               // encoding renders, the measuring render not counted

  bool operator==(const ExportedFile&) const = default;
};

struct ExportResult {
  std::vector<ExportedFile> files;
  bool cached = false;

  bool operator==(const ExportResult&) const = default;

  bool anyPeakOverCeiling() const {
    for (const auto& file : files) {
      if (file.peakOverCeiling) return true;
    }
    return false;
  }
};

}  // namespace tirlow
