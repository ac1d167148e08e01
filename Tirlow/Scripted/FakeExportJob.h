// The scripted export: no audio, one of four fixed scripts, so that every
// state of the export sheet can be shown on demand and repeatably. Its waits
// run on the editor clock (a hand-moved one in tests).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tirlow/Editor/EditorClock.h"
#include "Tirlow/Export/ExportJobs.h"
#include "Tirlow/Scripted/FakeScript.h"

namespace tirlow {

class FakeExportJob final : public ExportJob {
 public:
  using Script = FakeExportScript;  // read from the launch options

  static constexpr int kSlowSteps = 150;
  static constexpr std::int64_t kBytesPerSecond = 176400;
  static constexpr double kLimitedLoudness = -18.4;

  FakeExportJob(Script script, double duration, int tracks, std::vector<std::string> speakerNames,
                std::shared_ptr<EditorClock> clock);

  std::int64_t estimatedBytes(const ExportOptions& options) const override;
  Task<ExportOutcome> exportFiles(ExportOptions options, ExportProgress progress, std::stop_token stop) override;

  const Script script;
  const double duration;
  const int tracks;
  const std::vector<std::string> speakerNames;

 private:
  ExportOutcome write(const ExportOptions& options) const;
  std::shared_ptr<EditorClock> clock_;
};

class FakeExportMaker final : public ExportJobMaking {
 public:
  explicit FakeExportMaker(FakeExportJob::Script script, std::shared_ptr<EditorClock> clock = nullptr)
      : script(script), clock_(clock ? std::move(clock) : EditorClock::system()) {}
  Task<std::shared_ptr<ExportJob>> makeJob(ExportRequest request) override;
  const FakeExportJob::Script script;

 private:
  std::shared_ptr<EditorClock> clock_;
};

}  // namespace tirlow
