// What the person asked an export for: the format, the loudness target, one
// file or one per speaker, the destination folder and the base file name as
// typed (FileNames makes it safe).
#pragma once

#include <filesystem>
#include <string>

#include "TirlowEngine/Export/ExportFormat.h"
#include "TirlowEngine/SoundChain/LoudnessTarget.h"

namespace tirlow {

struct ExportOptions {
  ExportFormat format = ExportFormat::wav;
  LoudnessTarget loudness = LoudnessTarget::podcastStereo();
  bool perSpeaker = false;
  std::filesystem::path folder;
  std::string baseName;
};

}  // namespace tirlow
