#include "TirlowEngine/Export/SystemEncoder.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/DiskSpace.h"
#include "TirlowEngine/Export/ExportError.h"
#include "platform/audio/Encoding/FfmpegFileEncoder.h"
#include "platform/audio/Encoding/WavFileWriter.h"

namespace tirlow {

namespace {

constexpr std::array<int, 9> aacRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

constexpr std::array<int, 23> aacBitRates = {8000,   12000,  16000,  20000,  24000,  28000,  32000,  40000,
                                             48000,  56000,  64000,  72000,  80000,  96000,  112000, 128000,
                                             144000, 160000, 192000, 224000, 256000, 288000, 320000};

// At most 6 bits per sample and channel (6144 bits per 1024-sample frame),
// and 160 kbit/s per channel.
constexpr double bitsPerSampleCeiling = 6;
constexpr int perChannelCeiling = 160000;
constexpr int perChannelFloor = 8000;

}  // namespace

std::vector<int> SystemEncoder::supportedAACBitRates(int channels, double sampleRate) {
  std::vector<int> rates;
  if (channels < 1 || !(sampleRate > 0)) return rates;
  const double highest = std::min(double(perChannelCeiling) * channels, bitsPerSampleCeiling * sampleRate * channels);
  const double lowest = double(perChannelFloor) * channels;
  for (const int rate : aacBitRates) {
    if (rate >= lowest && rate <= highest) rates.push_back(rate);
  }
  return rates;
}

int SystemEncoder::chooseAACBitRate(int preferred, int channels, double sampleRate) {
  return chooseAACBitRate(preferred, supportedAACBitRates(channels, sampleRate));
}

int SystemEncoder::chooseAACBitRate(int preferred, const std::vector<int>& rates) {
  if (rates.empty()) return preferred;
  int chosen = 0;
  for (const int rate : rates) {
    if (rate <= preferred) chosen = std::max(chosen, rate);
  }
  return chosen > 0 ? chosen : *std::min_element(rates.begin(), rates.end());
}

double SystemEncoder::aacFileRate(double sampleRate) {
  const double rounded = std::round(sampleRate);
  for (const int rate : aacRates) {
    if (rate >= rounded) return rate == rounded ? sampleRate : rate;
  }
  return aacRates.back();
}

SystemEncoder::SystemEncoder(const EncoderRequest& request)
    : url_(request.url), name_(request.name), channels_(request.channels), fileSampleRate_(request.sampleRate) {
  if (channels_ < 1 || channels_ * 3 > 0xFFFFFFFFll || request.format == ExportFormat::mp3) {
    throw ExportError::encoderFailed(name_, -1);
  }
  if (request.format == ExportFormat::m4a) fileSampleRate_ = aacFileRate(request.sampleRate);

  int error = 0;
  file_ = ExportFile::create(url_, 0666, error);
  if (error != 0) {
    if (DiskSpace::isDiskFullStatus(error) || DiskSpace::isLowOnSpace(url_)) throw AudioError::diskFull();
    throw ExportError::cannotWrite(name_);
  }
  open_ = true;
  pointers_.resize(std::size_t(channels_));

  if (request.format == ExportFormat::wav) {
    wav_ = std::make_unique<platform::audio::WavFileWriter>(file_, int(channels_), request.sampleRate,
                                                            request.largeWAV);
    if (const int status = wav_->start()) fail(status, true);
    return;
  }
  platform::audio::FfmpegFileEncoder::Settings settings;
  settings.channels = int(channels_);
  settings.inputRate = request.sampleRate;
  settings.fileRate = int(std::lround(fileSampleRate_));
  if (request.format == ExportFormat::flac) {
    settings.codec = platform::audio::FfmpegFileEncoder::Codec::flac;
  } else {
    settings.codec = platform::audio::FfmpegFileEncoder::Codec::aacInMpeg4;
    const int preferred = channels_ == 1 ? 64000 : 128000;
    settings.bitRate = chooseAACBitRate(preferred, int(channels_), fileSampleRate_);
  }
  codec_ = std::make_unique<platform::audio::FfmpegFileEncoder>(file_);
  if (const int status = codec_->open(settings)) fail(status, true);
}

SystemEncoder::~SystemEncoder() { abandon(); }

void SystemEncoder::fail(int status, bool creating) {
  const int sinkError = codec_ ? codec_->sinkError() : -status;
  if (DiskSpace::isDiskFullStatus(status) || DiskSpace::isDiskFullStatus(sinkError) ||
      DiskSpace::isLowOnSpace(url_)) {
    if (creating) abandon();
    throw AudioError::diskFull();
  }
  if (creating) {
    abandon();
    // A header that could not be written is a file that could not be made.
    if (wav_ || (codec_ && codec_->sinkError() != 0)) throw ExportError::cannotWrite(name_);
  }
  throw ExportError::encoderFailed(name_, status);
}

void SystemEncoder::write(const std::vector<std::vector<float>>& channels) {
  if (!open_) throw ExportError::encoderFailed(name_, -1);
  const std::size_t frames = channels.empty() ? 0 : channels.front().size();
  if (frames == 0) return;
  DiskSpace::checkRoom(url_, channels_ * std::int64_t(frames) * 4);
  for (std::size_t c = 0; c < pointers_.size(); ++c) pointers_[c] = channels[c].data();
  const int status = wav_ ? wav_->write(pointers_.data(), frames) : codec_->write(pointers_.data(), frames);
  if (status != 0) fail(status, false);
}

void SystemEncoder::finish() {
  if (!open_) return;
  open_ = false;
  int status = wav_ ? wav_->finish() : codec_->finish();
  // On disk before the file is moved over any earlier export of the same name.
  if (status == 0) {
    if (const int syncError = file_.sync()) status = -syncError;
  }
  const int closeError = file_.close();
  if (status == 0 && closeError != 0) status = -closeError;
  if (status != 0) fail(status, false);
}

void SystemEncoder::abandon() noexcept {
  if (!open_) return;
  open_ = false;
  (void)file_.close();
}

}  // namespace tirlow
