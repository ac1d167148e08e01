// Turns the edit of one project into audio files: one file of the mix, or
// one per speaker track. It renders the edit once to measure each output,
// searches each output's gain to the loudness target under the true-peak
// ceiling (re-reading the first render from a stream cache when there is
// room), checks every written file and moves the files into place without
// replacing anything. A failure or cancellation leaves nothing it created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "TirlowEngine/Export/AudioEncoder.h"
#include "TirlowEngine/Export/ExportOptions.h"
#include "TirlowEngine/Export/ExportResult.h"
#include "TirlowEngine/Export/LameLibrary.h"
#include "TirlowEngine/SoundChain/ExportRenderSource.h"

namespace tirlow {

class Exporter {
 public:
  using EncoderFactory = std::function<std::shared_ptr<AudioEncoder>(const EncoderRequest&)>;
  using Progress = std::function<void(double)>;

  static constexpr std::int64_t largeWAVLimit = 4293918719;  // 2^32 − 2^20 − 1
  static constexpr std::int64_t renderBlockFrames = 8192;
  static constexpr std::int64_t decodeBlockFrames = 65536;
  static constexpr const char* temporaryPrefix = ".tirlow-export-";
  static constexpr double staleSeconds = 86400;

  struct Output {
    ChannelRange channels;
    std::optional<std::string> speaker;
    std::int64_t fileChannels = 0;
    bool operator==(const Output&) const = default;
  };

  // Loads the MP3 library when a path is given; a library that does not
  // load leaves MP3 unavailable, without an error.
  Exporter(std::shared_ptr<const ExportRenderSource> graph, std::vector<std::string> speakerNames,
           const std::optional<std::filesystem::path>& lamePath = std::nullopt);

  std::shared_ptr<const ExportRenderSource> graph;
  std::vector<std::string> speakerNames;
  std::shared_ptr<const LameLibrary> lame;
  // Makes the encoder of one temporary file; callable from any thread.
  EncoderFactory makeEncoder;
  std::int64_t wavLimitBytes = largeWAVLimit;
  bool allowsCache = true;
  // Each output's encoder runs on a thread of its own during the encoding
  // renders (the file is the same either way).
  bool encodesInBackground = true;
  // An MP3 output's loudness search measures its first gain on a probe
  // (pieces of the cached render encoded and decoded side by side), and its
  // encoding renders start from where the search goes on from there.
  bool probesMP3Search = true;
  // Where the temporaries go instead of the destination (the process's
  // export work folder): the stream cache always, the encoded files when the
  // folder is on the destination's volume, so they still move into place by
  // renaming. Otherwise the folder lists the encoded files written beside
  // the destination's, for the sweep after a kill.
  std::optional<std::filesystem::path> workFolder;

  // wav, m4a, flac, and mp3 when the library is loaded.
  std::vector<ExportFormat> formats() const;
  std::vector<Output> outputs(const ExportOptions& options) const;
  // Bytes all files of the export will take.
  std::int64_t estimatedBytes(const ExportOptions& options) const;

  // Runs the export on the calling thread. `progress` is called on it,
  // between blocks, with rising values up to 1. Throws ExportError,
  // AudioError (diskFull, cancelled once `token` is stopped, the render's
  // own cases) and passes the render's other errors on.
  ExportResult exportFiles(const ExportOptions& options, const Progress& progress, std::stop_token token) const;
  // The same, answering only the written files in output order.
  std::vector<std::filesystem::path> exportURLs(const ExportOptions& options, const Progress& progress,
                                                std::stop_token token) const;

  // The encoder the exporter installs: the system encoder for WAV, M4A and
  // FLAC, the MP3 encoder over `lame` (formatUnavailable without it).
  static std::shared_ptr<AudioEncoder> defaultEncoder(const EncoderRequest& request);
};

}  // namespace tirlow
