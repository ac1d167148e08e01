#include "TirlowEngine/Export/LameEncoder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/DiskSpace.h"
#include "TirlowEngine/Export/ExportError.h"

namespace tirlow {

namespace {

constexpr std::array<int, 9> mp3Rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// The library counts frames in an int: longer blocks go in pieces.
constexpr std::size_t largestPiece = 1 << 20;

}  // namespace

int LameEncoder::outputRate(double inputRate) {
  const double rounded = std::round(inputRate);
  for (const int rate : mp3Rates) {
    if (rounded <= rate) return rate;
  }
  return mp3Rates.back();
}

LameEncoder::LameEncoder(std::shared_ptr<const LameLibrary> library, const EncoderRequest& request)
    : library_(std::move(library)), url_(request.url), name_(request.name), channels_(request.channels) {
  if (!library_) throw ExportError::formatUnavailable(ExportFormat::mp3);
  if (channels_ < 1 || channels_ > 2) throw ExportError::encoderFailed(name_, -1);
  int error = 0;
  handle_ = ExportFile::create(url_, 0666, error);
  if (error != 0) {
    if (DiskSpace::isDiskFullStatus(error) || DiskSpace::isLowOnSpace(url_)) throw AudioError::diskFull();
    throw ExportError::cannotWrite(name_);
  }
  state_ = library_->lameInit();
  if (!state_) {
    (void)handle_.close();
    throw ExportError::encoderFailed(name_, -1);
  }
  const int inputRate = int(std::clamp(std::round(request.sampleRate), 1.0, double(INT_MAX)));
  const int rate = outputRate(request.sampleRate);
  fileSampleRate_ = rate;
  library_->setNumChannels(state_, int(channels_));
  library_->setInSampleRate(state_, inputRate);
  library_->setOutSampleRate(state_, rate);
  library_->setVBR(state_, 0);
  library_->setBitRate(state_, bitRateKbps);
  library_->setMode(state_, channels_ == 1 ? mono : jointStereo);
  library_->setQuality(state_, quality);
  library_->setWriteVbrTag(state_, 1);
  library_->setWriteID3TagAutomatic(state_, 0);
  if (const int result = library_->initParams(state_); result < 0) {
    abandon();
    throw ExportError::encoderFailed(name_, result);
  }
}

LameEncoder::~LameEncoder() { abandon(); }

void LameEncoder::failFileOperation(int error) {
  if (DiskSpace::isDiskFullStatus(error) || DiskSpace::isLowOnSpace(url_)) throw AudioError::diskFull();
  throw ExportError::encoderFailed(name_, -1);
}

void LameEncoder::writeBytes(std::size_t count) {
  if (count == 0) return;
  DiskSpace::checkRoom(url_, std::int64_t(count));
  if (const int error = handle_.write(output_.data(), count)) failFileOperation(error);
}

void LameEncoder::write(const std::vector<std::vector<float>>& channels) {
  if (!state_) throw ExportError::encoderFailed(name_, -1);
  const std::size_t frames = channels.empty() ? 0 : channels.front().size();
  for (std::size_t from = 0; from < frames;) {
    const std::size_t n = std::min(largestPiece, frames - from);
    const std::size_t capacity = n + n / 4 + flushBytes;
    if (output_.size() < capacity) output_.assign(capacity, 0);
    const float* left = channels.front().data() + from;
    const float* right = channels.back().data() + from;
    const int result = library_->encodeFloat(state_, left, right, int(n), output_.data(), int(capacity));
    if (result < 0) throw ExportError::encoderFailed(name_, result);
    writeBytes(std::size_t(result));
    from += n;
  }
}

void LameEncoder::finish() {
  if (!state_) return;
  if (output_.size() < flushBytes) output_.assign(flushBytes, 0);
  const int result = library_->flush(state_, output_.data(), int(output_.size()));
  if (result < 0) throw ExportError::encoderFailed(name_, result);
  writeBytes(std::size_t(result));
  std::vector<unsigned char> tag(tagBytes, 0);
  const std::size_t tagSize = library_->lameTagFrame(state_, tag.data(), tag.size());
  if (tagSize > 0 && tagSize <= tagBytes) {
    if (const int error = handle_.seek(0)) failFileOperation(error);
    if (const int error = handle_.write(tag.data(), tagSize)) failFileOperation(error);
  }
  if (const int error = handle_.sync()) failFileOperation(error);
  if (const int error = handle_.close()) failFileOperation(error);
  library_->close(state_);
  state_ = nullptr;
}

void LameEncoder::abandon() noexcept {
  if (!state_) return;
  LameLibrary::State state = state_;
  state_ = nullptr;
  library_->close(state);
  (void)handle_.close();
}

}  // namespace tirlow
