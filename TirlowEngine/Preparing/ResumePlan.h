// Which stored step records still describe the current tracks, language
// choice and installed models, and how much space the run may need. A record
// is reused only when every earlier one is; the plan reads records, pack
// markers and the size of the mix, never audio, and writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "TirlowEngine/Preparing/PrepareRun.h"

namespace tirlow {

struct ResumePlan {
  std::int64_t expected = 0;  // 16 kHz samples the mix must hold
  double duration = 0;        // the longest track, seconds
  std::int64_t trackCount = 0;
  std::optional<std::string> transcriptionModel;
  std::string fillerModel;
  std::optional<std::string> speakerModel;
  std::optional<MixFile> mix;
  std::optional<PrepareRun::Transcribing> transcribing;
  std::optional<PrepareRun::Aligning> aligning;
  std::optional<PrepareRun::Fillers> fillers;
  std::optional<PrepareRun::Speakers> speakers;
  std::int64_t needed = 0;

  // Throws what FillerStep::model throws.
  static ResumePlan make(const AudioSources& sources, const Checkpoints& folder, const PrepareRun::Steps& steps,
                         const std::optional<std::string>& requestedLanguage, PrepareStep from, bool withoutPack);
};

}  // namespace tirlow
