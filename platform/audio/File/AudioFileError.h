// The one error of the audio file reader: the file is not audio it can
// decode, or reading it failed. The detail is for logs, never for users.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::audio {

class AudioFileError : public std::runtime_error {
 public:
  enum class Kind {
    cannotOpen,  // missing, unreadable, or not a recording the decoders know
    readFailed,  // a read or a decode failed after the file was opened
  };

  AudioFileError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace platform::audio
