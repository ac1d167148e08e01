#include "noisereducer/src/runtime/gzip_reader.h"

#include "noisereducer/src/runtime/error.h"

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <zlib.h>

namespace noisereducer {

struct gzip_reader::stream {
  z_stream z{};
};

gzip_reader::gzip_reader(int fd) : fd_(fd), stream_(std::make_unique<stream>()), input_(input_buffer_bytes) {
  // 16 + 15: a gzip wrapper only (no zlib or raw deflate), 32 KiB window.
  const int status = inflateInit2(&stream_->z, 16 + MAX_WBITS);
  if (status != Z_OK) {
    throw error(std::string("cannot start the gzip decoder: ") + (stream_->z.msg ? stream_->z.msg : zError(status)));
  }
}

gzip_reader::~gzip_reader() { inflateEnd(&stream_->z); }

bool gzip_reader::refill() {
  if (file_ended_) return false;
  for (;;) {
    const ssize_t got = ::read(fd_, input_.data(), input_.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw error(system_error_text(errno));
    }
    if (got == 0) {
      file_ended_ = true;
      return false;
    }
    any_input_ = true;
    stream_->z.next_in = input_.data();
    stream_->z.avail_in = static_cast<uInt>(got);
    return true;
  }
}

std::size_t gzip_reader::read(std::byte* out, std::size_t size) {
  if (size == 0) return 0;
  z_stream& z = stream_->z;
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(size > UINT_MAX ? UINT_MAX : size);
  const uInt wanted = z.avail_out;
  while (z.avail_out == wanted) {
    if (stream_ended_) {
      // Another gzip member may follow the one that ended.
      if (z.avail_in == 0 && !refill()) return 0;
      const int reset = inflateReset(&z);
      if (reset != Z_OK) throw error("cannot restart the gzip decoder");
      stream_ended_ = false;
    }
    if (z.avail_in == 0 && !refill()) {
      if (!any_input_) throw error("the file is empty, not gzip data");
      throw error("the gzip data ends early (the file is truncated)");
    }
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      stream_ended_ = true;
    } else if (status == Z_BUF_ERROR) {
      // No progress possible with this input; more is read above.
      if (z.avail_in != 0) throw error("the gzip decoder made no progress");
    } else if (status != Z_OK) {
      throw error(std::string("invalid gzip data: ") + (z.msg ? z.msg : zError(status)));
    }
  }
  return wanted - z.avail_out;
}

}  // namespace noisereducer
