// One run of Exporter::exportFiles: its outputs, the files it has created
// so far (to remove them all on failure) and the steps of the run. Used by
// the exporting thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "TirlowEngine/Export/ExportWorkFolder.h"
#include "TirlowEngine/Export/Exporter.h"
#include "TirlowEngine/Export/StreamCache.h"

namespace tirlow {

struct ExportSearch;

class ExportJob {
 public:
  using Channels = std::vector<std::vector<float>>;

  ExportJob(const Exporter& exporter, ExportOptions options, std::vector<Exporter::Output> outputs,
            Exporter::Progress progress, std::stop_token token);

  // Folder checks, the stale-file sweep, the free-space check, one probe
  // encoder per output and the stream cache.
  void prepare();
  // The measuring render, which fills the stream cache: each output's
  // loudness (LUFS, −infinity when nothing was measurable).
  std::vector<double> measure();
  // measure(), the search loop with its checks, the move into place.
  ExportResult run();
  // Removes the stream cache after a successful run.
  void finishCache() noexcept;
  // After a failure: abandons encoders, removes every file created.
  void cleanUp() noexcept;

  // Checks of written files. Each throws the incomplete-file error
  // (AudioError::diskFull when the destination is almost full).
  void verifyFile(const std::filesystem::path& url, std::size_t output, const AudioEncoder& encoder);
  void checkMP3(const std::filesystem::path& url, std::size_t output, const AudioEncoder& encoder);
  // Loudness (LUFS) and true peak (dBTP) of a decoded lossy file.
  std::pair<double, double> measureFile(const std::filesystem::path& url, std::size_t output,
                                        const AudioEncoder& encoder);
  // Renames the temporary files (in output order) to their final names,
  // never replacing a file; answers the final paths.
  std::vector<std::filesystem::path> moveIntoPlace(const std::vector<std::filesystem::path>& temporaries);

  const std::set<std::filesystem::path>& temporary() const noexcept { return temporary_; }
  const std::vector<std::filesystem::path>& moved() const noexcept { return moved_; }
  const std::vector<std::string>& names() const noexcept { return names_; }
  bool cached() const noexcept { return cached_; }

  // The pieces [from, to) an MP3 probe of `frames` frames at `rate` is cut
  // into, each starting on an MP3 frame of the whole render; none when the
  // render is too short to be worth cutting.
  static std::vector<std::pair<std::int64_t, std::int64_t>> probePieces(std::int64_t frames, double rate);
  static constexpr double probePieceSeconds = 15;
  static constexpr std::int64_t probePiecesAtMost = 8;
  static constexpr std::int64_t probeAlignment = 1152;
  // Frames each piece is encoded before it starts, for the limiter and
  // the encoder to settle as they would be in the whole render.
  static constexpr std::int64_t probeLeadFrames = 40 * probeAlignment;
  // dB added to a probe's true peak before the search sees it: the encoder
  // reaches each piece but the first in another state than in the whole
  // render, and the decoded peaks there differ by about a tenth of a dB.
  static constexpr double probePeakMargin = 0.15;

  // The decoded loudness (LUFS) and true peak (dBTP) an MP3 encoding render
  // of `output` at this gain and trim would give, estimated from the cached
  // render's pieces encoded and decoded side by side; nothing when the job
  // cannot probe. Throws AudioError::cancelled once stopped.
  std::optional<std::pair<double, double>> probe(std::size_t output, double gainDB, double trimDB, double ceiling);
  // Probes the first gain of `output`'s search and makes the search start
  // from the gain and trim it goes on with after that probe; leaves it as it
  // is when the job cannot probe.
  void probeStart(std::size_t output, ExportSearch& search);

  // ".tirlow-export-" + a new upper-case UUID + "." + extension.
  static std::string temporaryName(std::string_view extension);
  // Whether a folder entry is one of those names.
  static bool isTemporaryName(std::string_view name);

 private:
  using Consumer = std::function<void(std::size_t, Channels)>;

  void checkFolder() const;
  void sweepStaleFiles() const;
  // `background`: wrapped to run on its own thread when the exporter allows it.
  std::shared_ptr<AudioEncoder> makeEncoder(std::size_t output, bool background = false);
  void discard(const std::filesystem::path& url) noexcept;
  // A new temporary's path, listed before the file is made.
  std::filesystem::path newTemporary(std::string_view extension);
  void runPass(int index, const std::vector<std::size_t>& active, bool measuring, const Consumer& consume);
  void report(std::int64_t done, int pass);
  std::pair<std::int64_t, std::int64_t> expectedFrames(const AudioEncoder& encoder) const;
  [[noreturn]] void incomplete(std::size_t output, std::int64_t frames, std::int64_t expected) const;

  const Exporter& exporter_;
  const ExportRenderSource& graph_;
  ExportOptions options_;
  std::filesystem::path cacheFolder_;      // where the stream cache goes
  std::filesystem::path temporaryFolder_;  // where the encoded files are written
  bool cacheBesideFiles_ = true;           // the cache shares the destination's volume
  // The files written beside the person's files while a work folder on
  // another volume holds the cache; gone with the job.
  std::optional<ExportWorkFolder::Record> elsewhere_;
  std::vector<Exporter::Output> outputs_;
  Exporter::Progress progress_;
  std::stop_token token_;
  double shown_ = 0;
  std::set<std::filesystem::path> temporary_;
  std::vector<std::filesystem::path> moved_;
  std::vector<std::shared_ptr<AudioEncoder>> encoders_;
  std::vector<std::string> names_;
  std::unique_ptr<StreamCache> cache_;
  bool cached_ = false;
};

}  // namespace tirlow
