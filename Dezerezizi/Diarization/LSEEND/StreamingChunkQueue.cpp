/*
 * Unread floats lie in one vector from `head` to its end. A pop returns a view of a padded chunk
 * and moves `head` by the core size alone, so the context floats stay for the next chunk. An
 * append goes through makeRoom() first, which may shift the unread part to the front.
 */
#include "Dezerezizi/Diarization/LSEEND/StreamingChunkQueue.h"

#include <algorithm>

namespace dezerezizi {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkSize, std::int64_t leftContext, std::int64_t rightContext,
                                         std::int64_t frameStride)
    : stride(frameStride),
      contextFloats((leftContext + rightContext) * frameStride),
      chunkFloats(chunkSize * frameStride),
      paddedChunkFloats(chunkSize * frameStride + (leftContext + rightContext) * frameStride),
      leftContextFloats(leftContext * frameStride) {
  // Reserving before the zeros go in gives the vector room for two padded chunks from the start.
  buffer.reserve(static_cast<std::size_t>(2 * paddedChunkFloats));
  buffer.assign(static_cast<std::size_t>(leftContextFloats), 0.0f);
}

std::int64_t StreamingChunkQueue::readyChunkCount() const {
  if (chunkFloats <= 0) return 0;
  // The context is needed once, however many chunks follow: with 4 floats per chunk, 3 of context
  // and 11 available, (11 - 3) / 4 gives 2.
  return std::max<std::int64_t>(0, (available() - contextFloats) / chunkFloats);
}

void StreamingChunkQueue::makeRoom(std::int64_t count) {
  if (static_cast<std::int64_t>(buffer.size()) + count <= static_cast<std::int64_t>(buffer.capacity())) return;
  // The capacity stays the same, but the floats move, so views handed out earlier no longer show
  // their chunk.
  buffer.erase(buffer.begin(), buffer.begin() + head);
  head = 0;
}

void StreamingChunkQueue::append(std::span<const float> values) {
  makeRoom(static_cast<std::int64_t>(values.size()));
  buffer.insert(buffer.end(), values.begin(), values.end());
}

void StreamingChunkQueue::append(float value, std::int64_t count) {
  if (count <= 0) return;
  makeRoom(count);
  buffer.insert(buffer.end(), static_cast<std::size_t>(count), value);
}

std::optional<std::span<const float>> StreamingChunkQueue::popChunk() {
  if (available() < paddedChunkFloats) return std::nullopt;
  const std::span<const float> chunk(buffer.data() + head, static_cast<std::size_t>(paddedChunkFloats));
  head += chunkFloats;
  return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
  if (available() < paddedChunkFloats) return std::nullopt;
  const std::int64_t k = std::max<std::int64_t>(1, (available() - contextFloats) / chunkFloats);
  // Neighbouring chunks share their context, so k chunks take k cores and a single context, not k
  // padded chunks.
  const std::span<const float> chunks(buffer.data() + head, static_cast<std::size_t>(k * chunkFloats + contextFloats));
  head += k * chunkFloats;
  return chunks;
}

void StreamingChunkQueue::reset() {
  head = 0;
  buffer.clear();
  buffer.insert(buffer.end(), static_cast<std::size_t>(leftContextFloats), 0.0f);
}

}  // namespace dezerezizi
