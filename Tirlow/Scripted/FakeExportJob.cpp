/*
 * Plays a scripted export that leaves tiny real files behind, so a successful outcome names files
 * that exist. FakeExportMaker reduces a request to a duration, a track count, speaker names and
 * the shared clock; the job's script then decides whether exportFiles counts up progress, throws,
 * or goes straight to write. Files come from write alone, after the last progress report, so a run
 * that is cancelled or scripted to fail creates none.
 */
#include "Tirlow/Scripted/FakeExportJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "Tirlow/Playback/PlaybackGraphs.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/Export/FileNames.h"

namespace tirlow {

using namespace std::chrono_literals;

FakeExportJob::FakeExportJob(Script script, double duration, int tracks, std::vector<std::string> speakerNames,
                             std::shared_ptr<EditorClock> clock)
    : script(script),
      duration(duration),
      tracks(std::max(tracks, 1)),
      speakerNames(std::move(speakerNames)),
      clock_(std::move(clock)) {}

// The size of one file is cut to whole bytes before multiplying: 10 s gives 1,764,000 bytes, and
// 3,528,000 with one file per speaker and two tracks.
std::int64_t FakeExportJob::estimatedBytes(const ExportOptions& options) const {
  const auto bytes = static_cast<std::int64_t>(duration * static_cast<double>(kBytesPerSecond));
  return bytes * (options.perSpeaker ? tracks : 1);
}

Task<ExportOutcome> FakeExportJob::exportFiles(ExportOptions options, ExportProgress progress,
                                               std::stop_token stop) {
  // The copy keeps the clock alive across suspensions; the job must still outlive the task, whose
  // later steps read its members.
  auto clock = clock_;
  switch (script) {
    case Script::slow:
      for (int step = 1; step <= kSlowSteps; ++step) {
        try {
          // A throw from the sleep is swallowed, so the check after it alone turns a stop into
          // cancelled. 150 waits of 200 ms make 30 s on the clock.
          co_await clock->sleep(200ms);
        } catch (...) {
        }
        if (stop.stop_requested()) throw AudioError::cancelled();
        progress(static_cast<double>(step) / kSlowSteps);
      }
      co_return write(options);
    case Script::diskFull:
      if (!stop.stop_requested()) co_await clock->sleep(300ms);
      throw AudioError::diskFull();
    case Script::cannotWrite:
      throw ExportError::cannotWrite(options.folder.filename().string());
    case Script::limited:
      progress(1);
      co_return write(options);
  }
  co_return ExportOutcome{};
}

ExportOutcome FakeExportJob::write(const ExportOptions& options) const {
  std::vector<std::optional<std::string>> outputs;
  if (options.perSpeaker) {
    // Tracks beyond the given names are numbered: 3 tracks and one name give that name, then
    // Speaker 2 and Speaker 3.
    for (int i = 0; i < tracks; ++i)
      outputs.push_back(static_cast<std::size_t>(i) < speakerNames.size() ? speakerNames[i]
                                                                          : "Speaker " + std::to_string(i + 1));
  } else {
    outputs.push_back(std::nullopt);
  }
  ExportOutcome outcome;
  outcome.limited = script == Script::limited;
  const double loudness = outcome.limited ? kLimitedLoudness : options.loudness.lufs();
  for (const auto& speaker : outputs) {
    auto name = FileNames::baseName(options.baseName);
    if (speaker) name += " \u2013 " + FileNames::baseName(*speaker);
    name += "." + std::string(tirlow::rawValue(options.format));
    const auto url = options.folder / name;
    // Never replaces a file that is there.
    const int fd = ::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Two equal speaker names end here too, since the second finds the first one's file; files
    // already written stay.
    if (fd < 0) throw ExportError::cannotWrite(name);
    static constexpr std::string_view kContent = "fake export";
    const auto written = ::write(fd, kContent.data(), kContent.size());
    ::close(fd);
    // A short write counts as a failure as well.
    if (written != static_cast<ssize_t>(kContent.size())) throw ExportError::cannotWrite(name);
    outcome.files.push_back({url, loudness});
  }
  return outcome;
}

Task<std::shared_ptr<ExportJob>> FakeExportMaker::makeJob(ExportRequest request) {
  const int tracks = request.graphs && request.graphs->tracks().size() >= 2
                         ? static_cast<int>(request.graphs->tracks().size())
                         : 1;
  co_return std::make_shared<FakeExportJob>(script, request.plan.duration(), tracks, request.speakerNames, clock_);
}

}  // namespace tirlow
