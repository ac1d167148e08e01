#include "TirlowEngine/Export/ExportJob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <thread>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/BackgroundEncoder.h"
#include "TirlowEngine/Export/Chain.h"
#include "TirlowEngine/Export/DiskSpace.h"
#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/Export/ExportSearch.h"
#include "TirlowEngine/Export/FileNames.h"
#include "TirlowEngine/SoundChain/LoudnessMeter.h"
#include "TirlowEngine/SoundChain/Precondition.h"
#include "platform/foundation/Crypto/Uuid.h"

namespace tirlow {

namespace {

constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();
constexpr const char* cacheExtension = "cache";

std::string folderName(const std::filesystem::path& folder) {
  auto name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();
  return name.string();
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

ExportJob::ExportJob(const Exporter& exporter, ExportOptions options, std::vector<Exporter::Output> outputs,
                     Exporter::Progress progress, std::stop_token token)
    : exporter_(exporter),
      graph_(*exporter.graph),
      options_(std::move(options)),
      outputs_(std::move(outputs)),
      progress_(std::move(progress)),
      token_(std::move(token)) {
  for (const auto& output : outputs_) {
    names_.push_back(FileNames::fileName(options_.baseName, output.speaker, options_.format));
  }
  cacheFolder_ = options_.folder;
  temporaryFolder_ = options_.folder;
  if (exporter.workFolder) {
    struct stat work {}, destination {};
    const bool known = ::stat(exporter.workFolder->c_str(), &work) == 0 && S_ISDIR(work.st_mode);
    if (known) {
      cacheFolder_ = *exporter.workFolder;
      cacheBesideFiles_ = ::stat(options_.folder.c_str(), &destination) == 0 && destination.st_dev == work.st_dev;
      if (cacheBesideFiles_)
        temporaryFolder_ = *exporter.workFolder;
      else
        elsewhere_.emplace(*exporter.workFolder);
    }
  }
}

std::string ExportJob::temporaryName(std::string_view extension) {
  return std::string(Exporter::temporaryPrefix) + platform::randomUuidText() + "." + std::string(extension);
}

bool ExportJob::isTemporaryName(std::string_view name) {
  const std::string_view prefix = Exporter::temporaryPrefix;
  if (name.substr(0, prefix.size()) != prefix) return false;
  const std::string_view rest = name.substr(prefix.size());
  if (rest.size() < 38) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? rest[i] != '-' : !isUpperHex(rest[i])) return false;
  }
  if (rest[36] != '.') return false;
  const std::string_view extension = rest.substr(37);
  return extension == cacheExtension || exportFormatFromRawValue(extension).has_value();
}

void ExportJob::checkFolder() const {
  std::error_code error;
  const auto& folder = options_.folder;
  if (!std::filesystem::is_directory(folder, error) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
    throw ExportError::cannotWrite(folderName(folder));
  }
}

void ExportJob::sweepStaleFiles() const {
  std::error_code error;
  std::filesystem::directory_iterator entries(options_.folder, error);
  if (error) return;
  const std::time_t now = std::time(nullptr);
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!isTemporaryName(name)) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (double(now - info.st_mtime) > Exporter::staleSeconds) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

void ExportJob::prepare() {
  checkFolder();
  sweepStaleFiles();
  const std::int64_t estimate = exporter_.estimatedBytes(options_);
  const auto free = DiskSpace::availableCapacity(options_.folder);
  if (free && *free < estimate + DiskSpace::safetyMargin) throw AudioError::diskFull();

  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    auto probe = makeEncoder(i);
    probe->abandon();
    discard(probe->url());
  }
  encoders_.clear();

  const std::int64_t channels = !options_.perSpeaker ? graph_.mixdownChannelCount()
                                : graph_.trackChannels().empty() ? 0
                                                                 : graph_.trackChannels().back().upper;
  // On another volume the cache needs only its own room there.
  const auto cacheFree = cacheBesideFiles_ ? free : DiskSpace::availableCapacity(cacheFolder_);
  const std::int64_t besides = cacheBesideFiles_ ? estimate : 0;
  if (exporter_.allowsCache && cacheFree && channels > 0 &&
      *cacheFree >= besides + graph_.totalFrames() * channels * 4 + DiskSpace::safetyMargin) {
    const auto url = cacheFolder_ / temporaryName(cacheExtension);
    try {
      cache_ = std::make_unique<StreamCache>(url, channels);
      temporary_.insert(url);
    } catch (...) {
      cache_.reset();
    }
  }
}

std::shared_ptr<AudioEncoder> ExportJob::makeEncoder(std::size_t output, bool background) {
  const auto& out = outputs_[output];
  const auto url = newTemporary(rawValue(options_.format));
  EncoderRequest request;
  request.format = options_.format;
  request.url = url;
  request.name = names_[output];
  request.sampleRate = graph_.sampleRate();
  request.channels = out.fileChannels;
  request.lame = exporter_.lame;
  request.largeWAV = options_.format == ExportFormat::wav &&
                     std::llround(double(out.fileChannels) * double(graph_.totalFrames()) * 3 + 4096) >
                         exporter_.wavLimitBytes;
  std::shared_ptr<AudioEncoder> encoder = exporter_.makeEncoder(request);
  if (background && exporter_.encodesInBackground) encoder = std::make_shared<BackgroundEncoder>(std::move(encoder));
  encoders_.push_back(encoder);
  return encoder;
}

std::filesystem::path ExportJob::newTemporary(std::string_view extension) {
  const auto url = temporaryFolder_ / temporaryName(extension);
  // Recorded before it exists, so a kill at any point leaves it findable.
  if (elsewhere_) elsewhere_->add(url);
  temporary_.insert(url);
  return url;
}

void ExportJob::discard(const std::filesystem::path& url) noexcept {
  std::error_code ignored;
  std::filesystem::remove(url, ignored);
  temporary_.erase(url);
}

void ExportJob::report(std::int64_t done, int pass) {
  const double passes = isLossy(options_.format) ? 5 : 4;
  const std::int64_t total = graph_.totalFrames();
  const double f = total < 1 ? 1 : std::min(double(done) / double(total), 1.0);
  const double p = std::min((f + pass) / passes, 0.999);
  if (p > shown_) {
    shown_ = p;
    if (progress_) progress_(p);
  }
}

void ExportJob::runPass(int index, const std::vector<std::size_t>& active, bool measuring, const Consumer& consume) {
  std::int64_t done = 0;
  const auto handle = [&](const Channels& block) {
    if (token_.stop_requested()) throw AudioError::cancelled();
    if (measuring && cache_) {
      try {
        cache_->append(block);
      } catch (...) {
        temporary_.erase(cache_->url());
        cache_->remove();
        cache_.reset();
      }
    }
    for (const std::size_t i : active) {
      const auto& range = outputs_[i].channels;
      precondition(range.lower >= 0 && range.upper <= std::int64_t(block.size()), "ExportJob",
                   "a rendered block lacks an output's channels");
      Channels slice(block.begin() + long(range.lower), block.begin() + long(range.upper));
      if (outputs_[i].fileChannels < range.count()) slice = foldChannels(slice, outputs_[i].fileChannels);
      consume(i, std::move(slice));
    }
    done += block.empty() ? 0 : std::int64_t(block.front().size());
    report(done, index);
  };
  if (!measuring && cached_ && cache_) {
    StreamCache::Reader reader(cache_->url(), cache_->channels(), cache_->frames());
    int chunks = 0;
    for (auto chunk = reader.next(); !chunk.empty(); chunk = reader.next()) {
      handle(chunk);
      if (++chunks % 8 == 0) std::this_thread::yield();
    }
  } else {
    auto stream = graph_.render(0, Exporter::renderBlockFrames, !options_.perSpeaker);
    while (auto block = stream->next(token_)) handle(block->channels);
  }
  if (token_.stop_requested()) throw AudioError::cancelled();
  if (done != graph_.totalFrames()) throw ExportError::renderIncomplete(done, graph_.totalFrames());
}

std::vector<double> ExportJob::measure() {
  const std::size_t count = outputs_.size();
  std::vector<std::size_t> everyOutput(count);
  for (std::size_t i = 0; i < count; ++i) everyOutput[i] = i;

  std::vector<LoudnessMeter> meters;
  for (const auto& output : outputs_) meters.emplace_back(output.fileChannels, graph_.sampleRate());
  runPass(0, everyOutput, true, [&](std::size_t i, Channels channels) { meters[i].add(channels); });
  if (cache_) {
    try {
      cache_->finish();
      cached_ = cache_->frames() == graph_.totalFrames();
    } catch (...) {
      cached_ = false;
    }
    if (!cached_) {
      temporary_.erase(cache_->url());
      cache_->remove();
      cache_.reset();
    }
  }
  std::vector<double> loudness;
  for (const auto& meter : meters) loudness.push_back(meter.integratedLoudness());
  return loudness;
}

ExportResult ExportJob::run() {
  const std::size_t count = outputs_.size();
  const std::vector<double> measured = measure();

  const double target = options_.loudness.lufs();
  const bool lossy = isLossy(options_.format);
  std::vector<ExportSearch> searches;
  std::vector<std::optional<double>> next;
  // Per output the file of its kept render, and the file of this render.
  std::vector<std::optional<std::filesystem::path>> keptFiles(count), written(count);
  std::vector<double> loudness(count, negativeInfinity), peaks(count, negativeInfinity);
  for (std::size_t i = 0; i < count; ++i) {
    searches.emplace_back(target, lossy, measured[i]);
    probeStart(i, searches.back());
    next.push_back(searches.back().firstGain());
  }

  for (int pass = 1; std::any_of(next.begin(), next.end(), [](const auto& g) { return g.has_value(); }); ++pass) {
    std::vector<std::size_t> active;
    std::vector<std::optional<Chain>> chains(count);
    std::vector<double> gains(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
      if (!next[i]) continue;
      auto encoder = makeEncoder(i, true);
      written[i] = encoder->url();
      gains[i] = *next[i];
      chains[i].emplace(gains[i], searches[i].trimDB, outputs_[i].fileChannels, searches[i].limiterCeiling,
                        graph_.sampleRate(), encoder);
      active.push_back(i);
    }
    runPass(pass, active, false, [&](std::size_t i, Channels channels) { chains[i]->process(std::move(channels)); });
    for (const std::size_t i : active) {
      double l = chains[i]->finish();
      double p = chains[i]->peak.dbtp;
      const AudioEncoder& encoder = *chains[i]->encoder;
      switch (options_.format) {
        case ExportFormat::wav:
        case ExportFormat::flac: verifyFile(*written[i], i, encoder); break;
        case ExportFormat::m4a: std::tie(l, p) = measureFile(*written[i], i, encoder); break;
        case ExportFormat::mp3:
          checkMP3(*written[i], i, encoder);
          std::tie(l, p) = measureFile(*written[i], i, encoder);
          break;
      }
      next[i] = searches[i].record(gains[i], l, p);
      // Only the kept render's file stays.
      if (searches[i].keptRender == searches[i].renders) {
        if (keptFiles[i]) discard(*keptFiles[i]);
        keptFiles[i] = written[i];
        loudness[i] = l;
        peaks[i] = p;
      } else {
        discard(*written[i]);
      }
      written[i].reset();
    }
    encoders_.clear();
  }

  std::vector<std::filesystem::path> temporaries;
  for (const auto& url : keptFiles) temporaries.push_back(*url);
  const auto finals = moveIntoPlace(temporaries);

  ExportResult result;
  result.cached = cached_;
  for (std::size_t i = 0; i < count; ++i) {
    ExportedFile file;
    file.url = finals[i];
    file.loudness = loudness[i];
    file.truePeak = peaks[i];
    file.gainDB = searches[i].gainDB();
    file.outcome = searches[i].outcome();
    file.peakOverCeiling = searches[i].peakOverCeiling();
    file.renders = searches[i].renders;
    result.files.push_back(file);
  }
  return result;
}

void ExportJob::finishCache() noexcept {
  if (!cache_) return;
  temporary_.erase(cache_->url());
  cache_->remove();
  cache_.reset();
}

void ExportJob::cleanUp() noexcept {
  for (const auto& encoder : encoders_) encoder->abandon();
  encoders_.clear();
  std::error_code ignored;
  for (const auto& url : temporary_) std::filesystem::remove(url, ignored);
  for (const auto& url : moved_) std::filesystem::remove(url, ignored);
  temporary_.clear();
  moved_.clear();
  if (cache_) {
    cache_->remove();
    cache_.reset();
  }
}

}  // namespace tirlow
