// Decodes a gzip file (RFC 1952, one or more members) from an open file
// descriptor through a 32 KiB input buffer. Untrusted input: a damaged or
// truncated stream is an error, never a partial success.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace noisereducer {

class byte_source {
 public:
  virtual ~byte_source() = default;
  // Up to `size` bytes into `out`; 0 only at the end. Throws
  // noisereducer::error.
  virtual std::size_t read(std::byte* out, std::size_t size) = 0;
};

class gzip_reader final : public byte_source {
 public:
  static constexpr std::size_t input_buffer_bytes = 32 * 1024;

  // Borrows `fd`, which must stay open while the reader is used. Throws
  // noisereducer::error when the decoder cannot be set up.
  explicit gzip_reader(int fd);
  ~gzip_reader() override;
  gzip_reader(const gzip_reader&) = delete;
  gzip_reader& operator=(const gzip_reader&) = delete;

  std::size_t read(std::byte* out, std::size_t size) override;

 private:
  bool refill();

  struct stream;
  int fd_;
  std::unique_ptr<stream> stream_;
  std::vector<unsigned char> input_;
  bool file_ended_ = false;
  bool stream_ended_ = false;
  bool any_input_ = false;
};

}  // namespace noisereducer
