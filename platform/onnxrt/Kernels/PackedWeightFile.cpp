/*
 * Stores packed matrices in one file and maps them back read-only: a fixed 64-byte header, a table
 * of entries, then the payloads, each starting at a multiple of 4096. Writing fixes the whole
 * layout in memory first, then streams it to a temporary file that is renamed into place. Opening
 * checks the header, copies the table out of the mapping and leaves the payloads where they are.
 * Lookup scans that table and hands out matrices over the mapped bytes, passing the shared mapping
 * along with them.
 */
#include "platform/onnxrt/Kernels/PackedWeightFile.h"

#include "platform/onnxrt/Core/OnnxError.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>

namespace platform::onnxrt {

namespace fs = std::filesystem;

namespace packed_file {

constexpr char magic[8] = {'T', 'L', 'W', 'P', 'A', 'C', 'K', '2'};
// Written in the machine's own byte order: a machine of the opposite order reads 0x04030201 and
// rejects the file, so no field is ever swapped.
constexpr std::uint32_t byteOrder = 0x01020304;
constexpr std::size_t headerBytes = 64;
constexpr std::size_t payloadAlignment = 4096;
// Caps the table at 1,048,576 entries, 64 MiB, whatever count a header claims.
constexpr std::uint32_t maxEntries = 1u << 20;

struct Header {
  char magic[8];
  std::uint32_t byteOrder;
  std::uint32_t count;
  std::uint64_t graphDigest;
};

using Entry = PackedWeightFile::Entry;
// Entries go to and from the file as raw bytes, so this struct is the file format. The fields add
// up to 64 (16 + 24 + 8 + 16), which leaves no padding; changing one changes the format.
static_assert(std::is_trivially_copyable_v<Entry> && sizeof(Entry) == 64);
static_assert(sizeof(Header) <= headerBytes);

[[noreturn]] void damaged(const fs::path& path, const std::string& detail) {
  throw OnnxError(OnnxError::Kind::malformedModel, path.string() + ": " + detail);
}

// munmap needs the length as well as the address, so the deleter carries it.
struct Unmap {
  std::size_t bytes;
  void operator()(const void* p) const noexcept { ::munmap(const_cast<void*>(p), bytes); }
};

// write may take fewer bytes than asked, so this goes on from where it stopped, and retries when a
// signal interrupts. Zero bytes is a no-op, which the padding calls rely on.
void writeAll(int fd, const void* data, std::size_t bytes, const fs::path& path) {
  const auto* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fs::filesystem_error("cannot be written", path, std::error_code(errno, std::generic_category()));
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
}

}  // namespace packed_file

// Failures of the system calls are reported as a malformed model too; only a differing digest
// gives null. Once `mapping_` is set, every throw or early return unmaps the file through it.
std::shared_ptr<const PackedWeightFile> PackedWeightFile::open(const fs::path& path, std::uint64_t graphDigest) {
  using namespace packed_file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block the load
  if (fd < 0) damaged(path, std::string("cannot be read: ") + std::strerror(errno));
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular || static_cast<std::uint64_t>(info.st_size) < headerBytes) {
    ::close(fd);
    damaged(path, "is no packed weight file");
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // Saved at once, since close may change errno. The mapping itself outlives the descriptor.
  const int mapError = errno;
  ::close(fd);
  if (p == MAP_FAILED) damaged(path, std::string("cannot be mapped: ") + std::strerror(mapError));
  auto file = std::make_shared<PackedWeightFile>();
  file->mapping_ = std::shared_ptr<const void>(p, Unmap{size});
  file->base_ = static_cast<const std::byte*>(p);

  Header header;
  std::memcpy(&header, p, sizeof header);
  if (std::memcmp(header.magic, magic, sizeof magic) != 0 || header.byteOrder != byteOrder) {
    damaged(path, "is no packed weight file of this runtime");
  }
  // Dividing the space left, rather than multiplying the count, cannot overflow, and the size
  // check above keeps the subtraction from wrapping. A 200-byte file has room for (200 - 64) / 64
  // = 2 entries.
  if (header.count > maxEntries || header.count > (size - headerBytes) / sizeof(Entry)) damaged(path, "is cut short");
  if (header.graphDigest != graphDigest) return nullptr;
  file->entries_.resize(header.count);
  if (header.count > 0) std::memcpy(file->entries_.data(), file->base_ + headerBytes, header.count * sizeof(Entry));
  for (const Entry& e : file->entries_) {
    // The order matters: `size - e.offset` is evaluated only once the offset is known to be within
    // the file. Adding offset and bytes instead could wrap round and pass.
    const bool inside = e.offset % payloadAlignment == 0 && e.offset <= size && e.bytes <= size - e.offset;
    if (!inside) damaged(path, "holds a packing outside the file");
  }
  return file;
}

std::shared_ptr<const PackedMatrix> PackedWeightFile::find(std::uint64_t originOffset, std::uint64_t originBytes,
                                                           bool transB, std::int64_t k, std::int64_t n, float alpha,
                                                           std::int64_t batch) const {
  // Alpha is compared by its bits, as it was stored: 0.0 and -0.0 are different packings, and a
  // NaN matches the same NaN.
  std::uint32_t alphaBits = 0;
  std::memcpy(&alphaBits, &alpha, sizeof alphaBits);
  for (const Entry& e : entries_) {
    const bool same = e.originOffset == originOffset && e.originBytes == originBytes && e.k == k && e.n == n &&
                      e.batch == batch && e.alphaBits == alphaBits && (e.transB != 0) == transB;
    // The storage byte comes from the file, so its range is checked before it is cast to the enum;
    // an entry with a larger value is passed over.
    if (!same || e.storage > static_cast<std::uint8_t>(PackedMatrix::Storage::float16)) continue;
    // Null where this processor or precision packs otherwise: packed anew.
    return PackedMatrix::over(k, n, static_cast<PackedMatrix::Storage>(e.storage), base_ + e.offset, e.bytes,
                              mapping_);
  }
  return nullptr;
}

std::size_t PackedWeightFile::write(const fs::path& path, std::uint64_t graphDigest, PackedWeights& weights) {
  using namespace packed_file;
  std::vector<Entry> entries;
  // Runs parallel to `entries`, index for index, and shares ownership so the packed data stays
  // alive until it is written.
  std::vector<std::shared_ptr<const PackedMatrix>> payloads;
  std::set<std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t, std::int64_t, std::uint32_t, bool>> seen;
  for (const PackedWeights::Recorded& r : weights.recorded()) {
    const PackedMatrix& m = *r.packed;
    Entry e;
    e.originOffset = r.originOffset;
    e.originBytes = r.originBytes;
    e.k = m.rows();
    e.n = m.columns();
    e.batch = r.batch;
    std::memcpy(&e.alphaBits, &r.alpha, sizeof e.alphaBits);
    e.transB = r.transB ? 1 : 0;
    e.storage = static_cast<std::uint8_t>(m.storage());
    e.bytes = m.storageBytes();
    // The key holds the same fields that `find` compares, so a later duplicate could never be
    // found; only the first is kept.
    if (!seen.emplace(e.originOffset, e.originBytes, e.k, e.n, e.batch, e.alphaBits, r.transB).second) continue;
    entries.push_back(e);
    payloads.push_back(r.packed);
  }
  // Rounds up to the next multiple of 4096. Three entries end at 64 + 3 * 64 = 256, so the first
  // payload starts at 4096; if it takes 5000 bytes it ends at 9096 and the next starts at 12288.
  const auto aligned = [](std::uint64_t at) { return (at + payloadAlignment - 1) / payloadAlignment * payloadAlignment; };
  std::uint64_t offset = aligned(headerBytes + entries.size() * sizeof(Entry));
  for (Entry& e : entries) {
    e.offset = offset;
    offset = aligned(offset + e.bytes);
  }

  static std::atomic<unsigned> serial{0};
  // Process id and counter keep concurrent writers apart, and O_EXCL refuses a name that exists
  // already. Being beside the target keeps the rename in one directory.
  const fs::path temporary = path.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw fs::filesystem_error("cannot be created", temporary, std::error_code(errno, std::generic_category()));
  }
  try {
    // Zero-filled, so the header bytes past the struct are the same in every file. With no entries
    // the file is just these 64 bytes, which `open` accepts.
    std::vector<char> head(headerBytes + entries.size() * sizeof(Entry), 0);
    Header header{};
    std::memcpy(header.magic, magic, sizeof magic);
    header.byteOrder = byteOrder;
    header.count = static_cast<std::uint32_t>(entries.size());
    header.graphDigest = graphDigest;
    std::memcpy(head.data(), &header, sizeof header);
    if (!entries.empty()) std::memcpy(head.data() + headerBytes, entries.data(), entries.size() * sizeof(Entry));
    writeAll(fd, head.data(), head.size(), temporary);
    // The file position so far. The gap up to an aligned offset is at most 4095 bytes, so one
    // block of zeros covers it: after a 256-byte head it is 3840.
    std::uint64_t at = head.size();
    const std::vector<char> zeros(payloadAlignment, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      writeAll(fd, zeros.data(), entries[i].offset - at, temporary);
      const std::size_t used = payloads[i]->packedBytes();
      writeAll(fd, payloads[i]->packedData(), used, temporary);
      // The slack is read past the end, never used: zeros, so that the
      // file says the same every time.
      writeAll(fd, zeros.data(), entries[i].bytes - used, temporary);
      at = entries[i].offset + entries[i].bytes;
    }
    // Whole on disk before it is in place: a torn file would map as wrong
    // weights, not fail.
    if (::fsync(fd) != 0) {
      throw fs::filesystem_error("cannot be written", temporary, std::error_code(errno, std::generic_category()));
    }
    ::close(std::exchange(fd, -1));
    fs::rename(temporary, path);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    // With an error code, remove reports failure without throwing, so the exception that led here
    // is the one passed on.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
  return entries.size();
}

}  // namespace platform::onnxrt
