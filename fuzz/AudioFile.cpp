// An audio file of each format the editor opens: the first byte picks the
// name's extension, the rest is the file. Read through the file reader to
// its end and as the 16 kHz mono copy.

#include "fuzz/FuzzSupport.h"

#include "TirlowEngine/Audio/AudioSource.h"
#include "platform/audio/File/AudioFileReader.h"

#include <array>

namespace {

constexpr std::array<const char*, 8> extensions{"wav", "aiff", "aif", "caf", "mp3", "m4a", "flac", "aac"};
// Enough to pass every header and a few packets; a long file says nothing new.
constexpr std::int64_t maxFrames = std::int64_t{1} << 20;

void readThrough(const std::filesystem::path& path) {
  auto reader = platform::audio::AudioFileReader::open(path);
  const int channels = reader->channelCount();
  if (channels <= 0 || channels > 64) return;
  std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels), std::vector<float>(4096));
  std::vector<float*> pointers;
  for (auto& b : buffers) pointers.push_back(b.data());
  std::int64_t total = 0;
  while (total < maxFrames) {
    const std::int64_t got = reader->read(pointers, 4096);
    if (got <= 0) break;
    total += got;
  }
  if (reader->length() > 0) reader->setPosition(reader->length() / 2);
  reader->read(pointers, 4096);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto path = tirlow::fuzz::scratchFolder() / (std::string("fuzzed.") + extensions[data[0] % extensions.size()]);
  tirlow::fuzz::writeFile(path, tirlow::fuzz::asText(data + 1, size - 1));
  tirlow::fuzz::expectTypedErrors([&] { readThrough(path); });
  tirlow::fuzz::expectTypedErrors([&] {
    auto source = tirlow::AudioSource::open(path);
    source->readMono16k();
  });
  return 0;
}
