// The MP3 encoder: 128 kbit/s constant bit rate through the LAME library,
// with its Xing/LAME tag rewritten over the first frame at the end so that
// decoders know the exact length, and no ID3 tag.
#pragma once

#include <memory>
#include <vector>

#include "TirlowEngine/Export/AudioEncoder.h"
#include "TirlowEngine/Export/ExportFile.h"
#include "TirlowEngine/Export/LameLibrary.h"

namespace tirlow {

class LameEncoder final : public AudioEncoder {
 public:
  static constexpr int bitRateKbps = 128;
  static constexpr int quality = 2;
  static constexpr int jointStereo = 1;
  static constexpr int mono = 3;
  static constexpr std::size_t flushBytes = 7200;
  static constexpr std::size_t tagBytes = 8192;

  // One or two channels. Throws ExportError::cannotWrite when the file
  // cannot be made, ExportError::encoderFailed when the library gives no
  // state or refuses its settings, AudioError::diskFull for a full volume.
  LameEncoder(std::shared_ptr<const LameLibrary> library, const EncoderRequest& request);
  ~LameEncoder() override;

  const std::filesystem::path& url() const override { return url_; }
  double fileSampleRate() const override { return fileSampleRate_; }
  void write(const std::vector<std::vector<float>>& channels) override;
  void finish() override;
  void abandon() noexcept override;

  // MP3 rates: the input rate rounded (halves away from zero), then the
  // next rate of the table at or above it, 48000 at most.
  static int outputRate(double inputRate);

 private:
  void writeBytes(std::size_t count);
  [[noreturn]] void failFileOperation(int error);

  std::shared_ptr<const LameLibrary> library_;
  LameLibrary::State state_ = nullptr;
  std::filesystem::path url_;
  std::string name_;
  double fileSampleRate_ = 0;
  ExportFile handle_;
  std::int64_t channels_;
  std::vector<unsigned char> output_;
};

}  // namespace tirlow
