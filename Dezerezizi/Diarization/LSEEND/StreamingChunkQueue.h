// A growing float buffer that hands out overlapping chunks with context:
// each chunk is `chunk` frames plus the left and right context, and the
// next one starts `chunk` frames later. The stream starts with the left
// context as zeros. Consumed floats are dropped in bulk, only when an
// append would outgrow the buffer's capacity.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dezerezizi {

struct StreamingChunkQueue {
  std::int64_t stride = 1;
  std::int64_t contextFloats = 0;
  std::int64_t chunkFloats = 0;
  std::int64_t paddedChunkFloats = 0;
  std::int64_t leftContextFloats = 0;
  std::int64_t head = 0;
  std::vector<float> buffer;

  StreamingChunkQueue(std::int64_t chunkSize, std::int64_t leftContext, std::int64_t rightContext, std::int64_t stride);

  std::int64_t available() const { return static_cast<std::int64_t>(buffer.size()) - head; }
  bool hasChunk() const { return available() >= paddedChunkFloats; }
  bool isEmpty() const { return buffer.empty(); }
  std::int64_t readyChunkCount() const;

  void append(std::span<const float> values);
  void append(float value, std::int64_t count);

  // Views into `buffer`, valid until the next append or reset.
  std::optional<std::span<const float>> popChunk();
  std::optional<std::span<const float>> popAllChunks();

  void reset();

  friend bool operator==(const StreamingChunkQueue& a, const StreamingChunkQueue& b) {
    return a.stride == b.stride && a.contextFloats == b.contextFloats && a.chunkFloats == b.chunkFloats &&
           a.leftContextFloats == b.leftContextFloats && a.head == b.head && a.buffer == b.buffer;
  }

 private:
  void makeRoom(std::int64_t count);
};

}  // namespace dezerezizi
