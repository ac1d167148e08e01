// Where an encoder's bytes go: a file, or anything a test puts in its
// place. Every call answers 0 or the errno value of its failure, so that
// the owner can tell a full volume from other failures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::audio {

class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Writes all `size` bytes at the current position, which moves on.
  virtual int write(const void* data, std::size_t size) = 0;
  // Moves to an absolute byte offset.
  virtual int seek(std::int64_t offset) = 0;
  virtual std::int64_t position() const = 0;
  // Bytes in the file so far.
  virtual std::int64_t size() const = 0;
};

}  // namespace platform::audio
