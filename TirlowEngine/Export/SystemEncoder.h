// The encoder for WAV, FLAC and M4A files: our own WAVE/RF64 writer for
// 24-bit PCM, and FFmpeg's FLAC and AAC codecs (AAC at a constant bit rate,
// at most 48 kHz: higher rates are converted on the way in).
#pragma once

#include <memory>
#include <vector>

#include "TirlowEngine/Export/AudioEncoder.h"
#include "TirlowEngine/Export/ExportFile.h"

namespace platform::audio {
class FfmpegFileEncoder;
class WavFileWriter;
}  // namespace platform::audio

namespace tirlow {

class SystemEncoder final : public AudioEncoder {
 public:
  // A WAV, M4A or FLAC request. Throws ExportError::cannotWrite when the
  // file cannot be created, ExportError::encoderFailed when the codec
  // refuses its settings, AudioError::diskFull for a full volume.
  explicit SystemEncoder(const EncoderRequest& request);
  ~SystemEncoder() override;

  const std::filesystem::path& url() const override { return url_; }
  double fileSampleRate() const override { return fileSampleRate_; }
  void write(const std::vector<std::vector<float>>& channels) override;
  void finish() override;
  void abandon() noexcept override;

  // The AAC bit rates (bits per second) offered for these channels at this
  // file rate: a fixed table of ours, rising.
  static std::vector<int> supportedAACBitRates(int channels, double sampleRate);
  // The largest offered rate not above `preferred`; the smallest offered
  // when all are above; `preferred` when none is offered.
  static int chooseAACBitRate(int preferred, int channels, double sampleRate);
  static int chooseAACBitRate(int preferred, const std::vector<int>& offered);
  // The rate of an M4A file for blocks at `sampleRate`: at most 48000, and
  // one of the rates the AAC codec takes (the next one up otherwise).
  static double aacFileRate(double sampleRate);

 private:
  [[noreturn]] void fail(int status, bool creating);

  std::filesystem::path url_;
  std::string name_;
  std::int64_t channels_;
  double fileSampleRate_;
  ExportFile file_;
  std::unique_ptr<platform::audio::WavFileWriter> wav_;
  std::unique_ptr<platform::audio::FfmpegFileEncoder> codec_;
  std::vector<const float*> pointers_;
  bool open_ = false;
};

}  // namespace tirlow
