// The interface through which an export's output chains hand rendered
// audio to a file writer, and the request an encoder is made from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TirlowEngine/Export/ExportFormat.h"

namespace tirlow {

class LameLibrary;

struct EncoderRequest {
  ExportFormat format = ExportFormat::wav;
  std::filesystem::path url;  // the file to create (it does not exist yet)
  std::string name;           // the output's file name, for error texts
  double sampleRate = 48000;  // rate of the blocks the encoder is given
  std::int64_t channels = 1;
  std::shared_ptr<const LameLibrary> lame;  // MP3 only
  bool largeWAV = false;                    // WAV only: the RF64 form
};

// Calling order: write any number of times, then finish() for a file to
// keep or abandon() for one to drop. After either, write fails with
// ExportError::encoderFailed(name, −1) and the other two do nothing.
// Nothing here deletes the file.
class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;

  virtual const std::filesystem::path& url() const = 0;
  // The rate stored in the file; it may differ from the blocks' rate.
  virtual double fileSampleRate() const = 0;
  // Exactly the request's channel count, all of one length.
  virtual void write(const std::vector<std::vector<float>>& channels) = 0;
  virtual void finish() = 0;
  virtual void abandon() noexcept = 0;
};

}  // namespace tirlow
