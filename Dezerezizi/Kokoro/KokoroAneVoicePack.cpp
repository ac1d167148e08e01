/*
 * Reads voice packs from JSON or from a raw float file and picks the style vectors for a given
 * text length. Both routes end in the constructor, which enforces the value count. JSON rows are
 * first gathered by number and then appended in ascending order, giving the layout that binaryData
 * writes out and load reads back. styleVectors can therefore index the storage without further
 * checks.
 */
#include "Dezerezizi/Kokoro/KokoroAneVoicePack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/RegularFile.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

// load and binaryData move raw bytes between file and floats with no byte swap, which is right
// only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "voice packs are stored little-endian");

namespace {

// The row number of a key written as k in plain decimal (1 to 510), else 0.
std::size_t voicePackRowKey(std::string_view key) {
  // Three digits at most keep the value below 1000, so it cannot overflow. Refusing a leading zero
  // leaves one spelling per row: "7" is row 7, "007" is ignored.
  if (key.empty() || key.size() > 3 || key[0] == '0') return 0;
  std::size_t value = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  // 511 to 999 are well-formed numbers but name no row.
  return value <= KokoroAneVoicePack::rowCount ? value : 0;
}

// Appends the row's 256 values; false when the value is not an array of
// exactly 256 numbers.
bool appendVoicePackRow(const platform::json::Value& value, std::vector<float>& out) {
  constexpr std::size_t n = KokoroAneVoicePack::rowLength;
  // A list of numbers can also arrive as one packed block of doubles, 256 × 8 = 2048 bytes for a
  // row.
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != platform::json::kPackedNumbersSubtype) return false;
    if (bytes.size() != n * sizeof(double)) return false;
    const std::uint8_t* data = bytes.data();
    for (std::size_t i = 0; i < n; ++i) {
      double number;
      // Copied out byte by byte because the block need not be aligned for double.
      std::memcpy(&number, data + i * sizeof(double), sizeof number);
      out.push_back(static_cast<float>(number));
    }
    return true;
  }
  if (!value.is_array() || value.size() != n) return false;
  // All elements are checked before the first is appended, so a rejected row leaves out unchanged.
  for (const auto& element : value) {
    if (!element.is_number()) return false;
  }
  for (const auto& element : value) out.push_back(static_cast<float>(element.get<double>()));
  return true;
}

}  // namespace

KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
  // The single gate for the size rule; styleVectors relies on it to stay in bounds.
  if (storage_.size() != valueCount) {
    throw KokoroAneError::invalidVoicePack("expected " + std::to_string(valueCount) + " fp32 elements, got " +
                                           std::to_string(storage_.size()));
  }
}

std::vector<float> KokoroAneVoicePack::decodeJSON(std::string_view bytes) {
  const platform::json::Value document = platform::json::parse(bytes);
  // Only an object or an array may stand at the top, as the reader of the
  // original form takes them; a lone value is a syntax error there.
  if (!document.is_object() && !document.is_array() && !document.is_binary()) {
    throw platform::json::DecodingError(platform::json::DecodingError::Kind::dataCorrupted, "",
                                        "a voice pack is an object, not a lone value");
  }
  if (!document.is_object()) throw KokoroAneError::invalidVoicePack("JSON voice pack is not an object");
  // One pass over the members finds every row; other keys are ignored.
  std::array<const platform::json::Value*, rowCount + 1> rows{};
  for (const auto& [key, value] : document.items()) {
    // Keeps a pointer into document, which outlives its use below. Slot 0 stays unused, as 0 means
    // "not a row key".
    if (const std::size_t row = voicePackRowKey(key)) rows[row] = &value;
  }
  std::vector<float> values;
  values.reserve(valueCount);
  // Goes by number and not by the order of the members, where "10" may come before "2".
  for (std::size_t k = 1; k <= rowCount; ++k) {
    if (rows[k] == nullptr || !appendVoicePackRow(*rows[k], values)) {
      throw KokoroAneError::invalidVoicePack("JSON voice pack row " + std::to_string(k) +
                                             " missing or not 256 numbers");
    }
  }
  // Building a pack applies the count check once more; the vector is then moved out of the
  // temporary, not copied.
  return KokoroAneVoicePack(std::move(values)).storage_;
}

// Accepts any number of values; a full pack gives 522240 bytes.
std::string KokoroAneVoicePack::binaryData(std::span<const float> values) {
  std::string bytes(values.size_bytes(), '\0');
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), values.size_bytes());
  return bytes;
}

KokoroAneVoicePack KokoroAneVoicePack::load(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) throw KokoroAneError::voicePackMissing(path);
  const platform::UniqueFd fd = platform::files::openRegularFile(path);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    throw platform::PlatformError::fromErrno(errno, platform::FileOperation::read, path);
  // Read straight into the values; the size is a hint, and a file that
  // changes meanwhile is read to its end all the same.
  const auto hinted = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0);
  // The extra value leaves room after a file of the hinted size: 522240 bytes fill 130560 of
  // 130561 values, and the next read reports the end without growing. It also keeps the vector
  // from being empty, so doubling works.
  std::vector<float> values(hinted / sizeof(float) + 1);
  std::size_t filled = 0;
  for (;;) {
    // Room must never be zero, because a read of zero bytes returns 0 and would pass for the end
    // of the file.
    if (filled == values.size() * sizeof(float)) values.resize(values.size() * 2);
    // Worked out anew on each pass, since resizing may have moved the storage.
    auto* target = reinterpret_cast<char*>(values.data()) + filled;
    const std::size_t room = values.size() * sizeof(float) - filled;
    const ssize_t got = platform::retryOnInterrupt([&] { return ::read(fd.get(), target, room); });
    if (got < 0) throw platform::PlatformError::fromErrno(errno, platform::FileOperation::read, path);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Must come before the final resize, whose division would silently drop one to three trailing
  // bytes.
  if (filled % sizeof(float) != 0) {
    throw KokoroAneError::invalidVoicePack("file size " + std::to_string(filled) +
                                           " is not a multiple of sizeof(Float)=4");
  }
  values.resize(filled / sizeof(float));
  return KokoroAneVoicePack(std::move(values));
}

// A count of 5 picks row 4, which starts at value 4 × 256 = 1024: the timbre half is 1024 to 1151,
// styleS 1152 to 1279. A count of 0 uses row 0, and 600 uses row 509.
KokoroAneVoicePack::StyleVectors KokoroAneVoicePack::styleVectors(std::int64_t tokenCount) const {
  const std::int64_t row = std::clamp<std::int64_t>(tokenCount - 1, 0, static_cast<std::int64_t>(rowCount) - 1);
  const auto base = storage_.begin() + row * static_cast<std::int64_t>(rowLength);
  const auto half = static_cast<std::int64_t>(halfLength);
  return {std::vector<float>(base + half, base + 2 * half), std::vector<float>(base, base + half)};
}

}  // namespace dezerezizi
