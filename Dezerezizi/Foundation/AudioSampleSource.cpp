#include "Dezerezizi/Foundation/AudioSampleSource.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace dezerezizi {

namespace {
// The range [first, first + n) that a copy reads, or n = 0.
std::pair<std::int64_t, std::int64_t> copyRange(std::int64_t total, std::int64_t offset, std::int64_t count) {
  if (count < 1 || total <= 0) return {0, 0};
  const std::int64_t first = std::max<std::int64_t>(offset, 0);
  if (first >= total) return {0, 0};
  return {first, std::min(count, total - first)};
}
}  // namespace

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  const auto [first, n] = copyRange(sampleCount(), offset, count);
  if (n > 0) std::memcpy(destination, samples.data() + first, static_cast<std::size_t>(n) * sizeof(float));
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const platform::MappedFile> data,
                                                         Encoding encoding_,
                                                         std::optional<std::filesystem::path> temporaryFile,
                                                         std::int64_t count)
    : mappedData(std::move(data)), encoding(encoding_), temporaryFileURL(std::move(temporaryFile)) {
  const auto size = mappedData ? static_cast<std::int64_t>(mappedData->size()) : 0;
  const std::int64_t start = encoding.kind == Encoding::Kind::pcm16 ? std::clamp<std::int64_t>(encoding.dataOffset, 0, size) : 0;
  const std::int64_t width = encoding.kind == Encoding::Kind::pcm16 ? 2 : 4;
  encoding.dataOffset = start;
  sampleCount_ = std::clamp<std::int64_t>(count, 0, (size - start) / width);
}

DiskBackedAudioSampleSource DiskBackedAudioSampleSource::overFloatFile(
    std::shared_ptr<const platform::MappedFile> data, std::filesystem::path temporaryFile) {
  const auto count = data ? static_cast<std::int64_t>(data->size() / 4) : 0;
  return DiskBackedAudioSampleSource(std::move(data), Encoding::float32(), std::move(temporaryFile), count);
}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  const auto [first, n] = copyRange(sampleCount_, offset, count);
  if (n <= 0) return;
  const std::byte* bytes = mappedData->bytes().data();
  if (encoding.kind == Encoding::Kind::float32) {
    std::memcpy(destination, bytes + 4 * first, static_cast<std::size_t>(n) * sizeof(float));
    return;
  }
  const std::byte* pcm = bytes + encoding.dataOffset + 2 * first;
  constexpr float scale = 1.0f / 32768.0f;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto low = static_cast<std::uint16_t>(pcm[2 * i]);
    const auto high = static_cast<std::uint16_t>(pcm[2 * i + 1]);
    destination[i] = static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)))) * scale;
  }
}

void DiskBackedAudioSampleSource::cleanup() const {
  if (!temporaryFileURL) return;
  std::error_code ignored;
  std::filesystem::remove(*temporaryFileURL, ignored);
  // The private folder made for the file goes too, but only once empty.
  const auto folder = temporaryFileURL->parent_path();
  if (folder.filename().string().starts_with("dezerezizi-streaming-")) std::filesystem::remove(folder, ignored);
}

}  // namespace dezerezizi
