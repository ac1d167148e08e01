#include "TirlowEngine/Export/Exporter.h"

#include <cmath>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/Export/ExportJob.h"
#include "TirlowEngine/Export/FileNames.h"
#include "TirlowEngine/Export/LameEncoder.h"
#include "TirlowEngine/Export/SystemEncoder.h"

namespace tirlow {

namespace {

std::int64_t mp3Channels(ExportFormat format, std::int64_t count) {
  return format == ExportFormat::mp3 && count > 1 ? 2 : count;
}

}  // namespace

Exporter::Exporter(std::shared_ptr<const ExportRenderSource> graph, std::vector<std::string> speakerNames,
                   const std::optional<std::filesystem::path>& lamePath)
    : graph(std::move(graph)), speakerNames(std::move(speakerNames)) {
  if (lamePath) {
    try {
      lame = LameLibrary::load(*lamePath);
    } catch (const ExportError&) {
      lame = nullptr;
    }
  }
  makeEncoder = &Exporter::defaultEncoder;
}

std::shared_ptr<AudioEncoder> Exporter::defaultEncoder(const EncoderRequest& request) {
  if (request.format == ExportFormat::mp3) {
    if (!request.lame) throw ExportError::formatUnavailable(ExportFormat::mp3);
    return std::make_shared<LameEncoder>(request.lame, request);
  }
  return std::make_shared<SystemEncoder>(request);
}

std::vector<ExportFormat> Exporter::formats() const {
  std::vector<ExportFormat> list = {ExportFormat::wav, ExportFormat::m4a, ExportFormat::flac};
  if (lame) list.push_back(ExportFormat::mp3);
  return list;
}

std::vector<Exporter::Output> Exporter::outputs(const ExportOptions& options) const {
  std::vector<Output> list;
  if (!options.perSpeaker) {
    const std::int64_t count = graph->mixdownChannelCount();
    list.push_back({{0, count}, std::nullopt, mp3Channels(options.format, count)});
    return list;
  }
  const auto tracks = graph->trackChannels();
  std::vector<std::string> raw;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const std::string name = i < speakerNames.size() ? speakerNames[i] : std::string();
    raw.push_back(FileNames::isBlank(name) ? "Speaker " + std::to_string(i + 1) : name);
  }
  const auto names = FileNames::speakerNames(raw);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    list.push_back({tracks[i], names[i], mp3Channels(options.format, tracks[i].count())});
  }
  return list;
}

std::int64_t Exporter::estimatedBytes(const ExportOptions& options) const {
  const double frames = double(graph->totalFrames());
  const double seconds = frames / graph->sampleRate();
  std::int64_t total = 0;
  for (const auto& output : outputs(options)) {
    const double c = double(output.fileChannels);
    double bytes = 0;
    switch (options.format) {
      case ExportFormat::wav: bytes = c * frames * 3 + 4096; break;
      case ExportFormat::flac: bytes = c * frames * 3 * 0.75 + 8192; break;
      case ExportFormat::mp3: bytes = seconds * 128000 * 0.125 + 1024; break;
      case ExportFormat::m4a: {
        const int preferred = output.fileChannels == 1 ? 64000 : 128000;
        const double b = SystemEncoder::chooseAACBitRate(preferred, int(output.fileChannels),
                                                         std::min(graph->sampleRate(), 48000.0));
        bytes = seconds * (b + 1500) * 0.125 + 4096;
        break;
      }
    }
    total += std::llround(bytes);
  }
  return total;
}

ExportResult Exporter::exportFiles(const ExportOptions& options, const Progress& progress,
                                   std::stop_token token) const {
  if (options.format == ExportFormat::mp3 && !lame) throw ExportError::formatUnavailable(ExportFormat::mp3);
  ExportJob job(*this, options, outputs(options), progress, token);
  try {
    job.prepare();
    ExportResult result = job.run();
    job.finishCache();
    if (progress) progress(1.0);
    return result;
  } catch (...) {
    job.cleanUp();
    if (token.stop_requested()) throw AudioError::cancelled();
    throw;
  }
}

std::vector<std::filesystem::path> Exporter::exportURLs(const ExportOptions& options, const Progress& progress,
                                                        std::stop_token token) const {
  std::vector<std::filesystem::path> urls;
  for (const auto& file : exportFiles(options, progress, token).files) urls.push_back(file.url);
  return urls;
}

}  // namespace tirlow
