#include "platform/audio/File/Mp3FrameIndex.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <tuple>

#include "platform/audio/File/FileWindow.h"
#include "platform/audio/File/MpegAudioHeader.h"

namespace platform::audio {

namespace {

// How far past the tags the first frame may start.
constexpr std::uint64_t kFirstFrameSearch = 64 * 1024;
constexpr std::size_t kCachedIndexes = 8;

std::optional<MpegAudioHeader> headerAt(FileWindow& file, std::uint64_t offset) {
  auto bytes = file.bytes(offset, 4);
  if (bytes.empty()) return std::nullopt;
  return MpegAudioHeader::parse(bytes);
}

// A frame whose successor is a frame of the same stream (or which ends the
// file exactly) is taken as real rather than a stray sync pattern.
std::optional<MpegAudioHeader> confirmedFrameAt(FileWindow& file, std::uint64_t offset,
                                                const MpegAudioHeader* stream) {
  auto header = headerAt(file, offset);
  if (!header || (stream && !header->sameStream(*stream))) return std::nullopt;
  const std::uint64_t next = offset + static_cast<std::uint64_t>(header->frameBytes);
  if (next > file.fileSize()) return std::nullopt;
  if (next == file.fileSize()) return header;
  auto following = headerAt(file, next);
  if (!following || !following->sameStream(*header)) return std::nullopt;
  return header;
}

std::uint64_t afterId3v2Tags(FileWindow& file) {
  std::uint64_t offset = 0;
  for (;;) {
    auto tag = file.bytes(offset, 10);
    if (tag.empty() || std::memcmp(tag.data(), "ID3", 3) != 0) return offset;
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i) size = size * 128 + (tag[i] & 0x7F);
    offset += size + ((tag[5] & 0x10) ? 20 : 10);
  }
}

// The containers we read through libavformat announce themselves in their
// first bytes; searching them for MPEG frames would only cost time (every
// piece of a render reopens its file).
bool startsWithOtherContainer(FileWindow& file) {
  auto head = file.bytesUpTo(0, 12);
  const auto is = [&](std::size_t at, const char* magic) {
    const std::size_t length = std::strlen(magic);
    return head.size() >= at + length && std::memcmp(head.data() + at, magic, length) == 0;
  };
  return is(0, "RIFF") || is(0, "RF64") || is(0, "FORM") || is(0, "caff") || is(0, "fLaC") || is(4, "ftyp");
}

bool isTagFrame(FileWindow& file, std::uint64_t offset, const MpegAudioHeader& header) {
  const std::uint64_t xing = offset + 4 + (header.crc ? 2 : 0) + static_cast<std::uint64_t>(header.sideInfoBytes());
  auto at = file.bytes(xing, 4);
  if (!at.empty() && (std::memcmp(at.data(), "Xing", 4) == 0 || std::memcmp(at.data(), "Info", 4) == 0)) {
    return true;
  }
  auto vbri = file.bytes(offset + 4 + 32, 4);
  return !vbri.empty() && std::memcmp(vbri.data(), "VBRI", 4) == 0;
}

struct Identity {
  dev_t device;
  ino_t inode;
  off_t size;
  std::int64_t modifiedSeconds;
  long modifiedNanoseconds;
  bool operator==(const Identity&) const = default;
};

std::mutex cacheMutex;
std::list<std::pair<Identity, std::shared_ptr<const Mp3FrameIndex>>> cache;

}  // namespace

std::shared_ptr<const Mp3FrameIndex> Mp3FrameIndex::scan(int fd, std::uint64_t fileSize) {
  FileWindow file(fd, fileSize);
  if (startsWithOtherContainer(file)) return nullptr;
  const std::uint64_t start = afterId3v2Tags(file);

  std::optional<MpegAudioHeader> first;
  std::uint64_t offset = start;
  for (; offset < fileSize && offset - start < kFirstFrameSearch; ++offset) {
    if ((first = confirmedFrameAt(file, offset, nullptr))) break;
  }
  if (!first) return nullptr;

  auto index = std::make_shared<Mp3FrameIndex>();
  index->sampleRate = first->sampleRate;
  index->channels = first->mono ? 1 : 2;
  index->samplesPerFrame = first->samplesPerFrame;
  if (isTagFrame(file, offset, *first)) offset += static_cast<std::uint64_t>(first->frameBytes);

  index->offsets.reserve(static_cast<std::size_t>((fileSize - offset) / static_cast<std::uint64_t>(first->frameBytes) + 16));
  index->sizes.reserve(index->offsets.capacity());
  while (offset < fileSize) {
    auto header = headerAt(file, offset);
    if (header && header->sameStream(*first) && offset + static_cast<std::uint64_t>(header->frameBytes) <= fileSize) {
      index->offsets.push_back(offset);
      index->sizes.push_back(static_cast<std::uint16_t>(header->frameBytes));
      offset += static_cast<std::uint64_t>(header->frameBytes);
      continue;
    }
    // Lost sync (junk between frames, or tags at the end): look for the
    // next confirmed frame of the same stream.
    std::uint64_t probe = offset + 1;
    while (probe < fileSize && !confirmedFrameAt(file, probe, &*first)) ++probe;
    offset = probe;
  }
  if (index->offsets.empty()) return nullptr;
  return index;
}

std::shared_ptr<const Mp3FrameIndex> Mp3FrameIndex::forFile(int fd, const struct stat& status) {
  const Identity identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
                          status.st_mtim.tv_nsec};
  {
    std::lock_guard lock(cacheMutex);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->first == identity) {
        cache.splice(cache.begin(), cache, it);
        return cache.front().second;
      }
    }
  }
  auto index = scan(fd, static_cast<std::uint64_t>(status.st_size));
  if (index) {
    std::lock_guard lock(cacheMutex);
    cache.emplace_front(identity, index);
    if (cache.size() > kCachedIndexes) cache.pop_back();
  }
  return index;
}

}  // namespace platform::audio
