#include "Dezerezizi/Vocabulary/ARPALanguageModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "platform/onnxrt/Core/LargeMemory.h"

namespace dezerezizi {

namespace fs = std::filesystem;

namespace {

const AppLogger& arpaLogger() {
  static const AppLogger logger("ARPALanguageModel");
  return logger;
}

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing beyond U+10FFFF). ASCII runs are checked eight bytes at a time.
bool isValidUtf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

// White space and line breaks, ASCII and Unicode, at the ends of a line.
std::size_t spaceAtStart(std::string_view s) noexcept {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  if (n == 0) return 0;
  const unsigned char c = u[0];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  // U+0085, U+00A0
  if (c == 0xC2 && n >= 2 && (u[1] == 0x85 || u[1] == 0xA0)) return 2;
  if (n >= 3) {
    // U+1680
    if (c == 0xE1 && u[1] == 0x9A && u[2] == 0x80) return 3;
    // U+2000 ... U+200A, U+2028, U+2029, U+202F, U+205F
    if (c == 0xE2 && u[1] == 0x80 && (u[2] <= 0x8A || u[2] == 0xA8 || u[2] == 0xA9 || u[2] == 0xAF)) return 3;
    if (c == 0xE2 && u[1] == 0x81 && u[2] == 0x9F) return 3;
    // U+3000
    if (c == 0xE3 && u[1] == 0x80 && u[2] == 0x80) return 3;
  }
  return 0;
}

std::size_t spaceAtEnd(std::string_view s) noexcept {
  const std::size_t n = s.size();
  if (n == 0) return 0;
  const auto last = static_cast<unsigned char>(s[n - 1]);
  if (last < 0x80) return last == ' ' || (last >= '\t' && last <= '\r') ? 1 : 0;
  for (std::size_t length = 2; length <= 3 && length <= n; ++length) {
    if (spaceAtStart(s.substr(n - length)) == length) return length;
  }
  return 0;
}

std::string_view trimmed(std::string_view s) noexcept {
  for (std::size_t k; (k = spaceAtStart(s)) != 0;) s.remove_prefix(k);
  for (std::size_t k; (k = spaceAtEnd(s)) != 0;) s.remove_suffix(k);
  return s;
}

// ASCII white space and line breaks at the ends of a line that has no
// other bytes: the same as `trimmed` there.
std::string_view trimmedAscii(std::string_view s) noexcept {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The first line feed in [p, end), or end; `high` is set when a byte
// before it is not ASCII (the line then needs the whole UTF-8 check).
const char* findLineFeed(const char* p, const char* const end, bool& high) noexcept {
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  unsigned highs = 0;
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)));
    const auto tops = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (feeds) {
      highs |= tops & ((feeds & (0u - feeds)) - 1);
      high = high || highs != 0;
      return p + __builtin_ctz(feeds);
    }
    highs |= tops;
  }
  high = high || highs != 0;
#endif
  for (; p != end && *p != '\n'; ++p) high = high || static_cast<unsigned char>(*p) >= 0x80;
  return p;
}

// Lines of a file read in 64 KiB chunks; only the bytes not yet returned
// are held. A line is a view into the reader, valid until the next call.
class ARPALineReader {
 public:
  enum class Status { line, end, invalidUtf8 };
  static constexpr std::size_t chunkSize = 65536;

  // Sixteen bytes past the buffer stay readable, so that a line's last
  // bytes load as a whole block of sixteen.
  static constexpr std::size_t slack = 16;

  explicit ARPALineReader(int fd) : fd_(fd), buffer_(makeBuffer(2 * chunkSize)) {}
  ARPALineReader(const ARPALineReader&) = delete;
  ARPALineReader& operator=(const ARPALineReader&) = delete;
  ~ARPALineReader() { ::close(fd_); }  // an error on closing changes nothing read

  // None unless a regular file (or a pipe) opens for reading: a folder
  // opens on Linux but reads nothing.
  static std::optional<int> open(const fs::path& file) {
    int fd;
    do {
      fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
      ::close(fd);
      return std::nullopt;
    }
    return fd;
  }

  // The error of a failed read, which ended the file early; 0 when none.
  int readError() const noexcept { return readError_; }

#if defined(__SSE2__)
  // The next line when it is the usual data line, found with its fields in
  // one look at the 64 bytes from its start: ASCII, a line feed among them,
  // beginning with a digit or "-" (so neither empty, a marker nor a header
  // count), and nothing to trim but one carriage return at its end. Its
  // space and tab bytes come back as a mask, bit i for byte i; the bytes
  // past the line count as separators. False, and nothing taken, for any
  // other line, which `nextLine` then reads.
  bool nextPlainLine(std::string_view& line, std::uint64_t& separators) noexcept {
    const char* const data = buffer_.get() + start_;
    if (size_ - start_ < 64) return false;
    const auto first = static_cast<unsigned char>(data[0]);
    if (first != '-' && static_cast<unsigned>(first - '0') > 9) return false;
    const __m128i feed = _mm_set1_epi8('\n'), space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
    std::uint64_t feeds = 0, spaces = 0, highs = 0;
    for (int block = 0; block < 4; ++block) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * block));
      const int shift = 16 * block;
      feeds |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)))) << shift;
      spaces |= static_cast<std::uint64_t>(static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab)))))
                << shift;
      highs |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes))) << shift;
    }
    if (feeds == 0) return false;
    const auto length = static_cast<std::size_t>(__builtin_ctzll(feeds));
    const std::uint64_t before = (feeds - 1) & ~feeds;  // the bytes before the line feed
    if (highs & before) return false;
    std::size_t end = length;
    if (data[end - 1] == '\r') --end;
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (end == 0 || isSpace(data[end - 1])) return false;
    start_ += length + 1;
    line = std::string_view(data, end);
    separators = (spaces & before) | ~std::uint64_t{0} << end;
    return true;
  }
#endif

  Status nextLine(std::string_view& line) {
    for (;;) {
      const char* const begin = buffer_.get() + start_;
      const std::size_t available = size_ - start_;
      const char* const feed = findLineFeed(begin + scanned_, begin + available, high_);
      if (feed != begin + available) {
        const auto length = static_cast<std::size_t>(feed - begin);
        start_ += length + 1;
        scanned_ = 0;
        return take(std::string_view(begin, length), line);
      }
      scanned_ = available;
      if (eof_) {
        if (available == 0) return Status::end;
        start_ = size_;
        scanned_ = 0;
        return take(std::string_view(begin, available), line);
      }
      fill();
    }
  }

 private:
  // Zeroed: the bytes past the data that a block load takes in are defined.
  static std::unique_ptr<char[]> makeBuffer(std::size_t capacity) { return std::make_unique<char[]>(capacity + slack); }

  // An ASCII line needs neither the UTF-8 check nor the Unicode trimming.
  Status take(std::string_view raw, std::string_view& line) noexcept {
    const bool ascii = !high_;
    high_ = false;
    if (ascii) {
      line = trimmedAscii(raw);
      return Status::line;
    }
    if (!isValidUtf8(raw)) return Status::invalidUtf8;
    line = trimmed(raw);
    return Status::line;
  }

  void fill() {
    // Drop what was returned, then make room for a whole chunk.
    if (start_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + start_, size_ - start_);
      size_ -= start_;
      start_ = 0;
    }
    if (capacity_ - size_ < chunkSize) {
      // A line longer than the buffer.
      auto larger = makeBuffer(2 * capacity_);
      std::memcpy(larger.get(), buffer_.get(), size_);
      buffer_ = std::move(larger);
      capacity_ *= 2;
    }
    ssize_t got;
    do {
      got = ::read(fd_, buffer_.get() + size_, chunkSize);
    } while (got < 0 && errno == EINTR);
    // A read error ends the file like its end does; the caller reports it.
    if (got < 0) readError_ = errno;
    const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
    size_ += n;
    if (n == 0) eof_ = true;
  }

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 2 * chunkSize;
  std::size_t size_ = 0;     // bytes read into the buffer
  std::size_t start_ = 0;    // first byte not yet returned
  std::size_t scanned_ = 0;  // bytes after start_ known to hold no line feed
  bool high_ = false;        // and whether one of them is not ASCII
  bool eof_ = false;
  int readError_ = 0;
};

bool startsWith(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool isSeparator(char c) noexcept { return c == ' ' || c == '\t'; }

// The first space or tab from `p` on, eight bytes at a time: a byte equal
// to either makes its lane zero after the exclusive-or, and the lowest lane
// found zero is exact.
const char* nextSeparator(const char* p, const char* const end) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t spaces = word ^ (ones * ' '), tabs = word ^ (ones * '\t');
    const std::uint64_t found = ((spaces - ones) & ~spaces & highs) | ((tabs - ones) & ~tabs & highs);
    if (found) return p + (__builtin_ctzll(found) >> 3);
    p += 8;
  }
  while (p != end && !isSeparator(*p)) ++p;
  return p;
}

// The first `capacity` fields of a line of at most 64 bytes whose space
// and tab bytes, and every bit past the line, are set in `separators`.
std::size_t fieldsOf(const char* data, std::size_t n, std::uint64_t separators, std::string_view* fields,
                     std::size_t capacity) noexcept {
  const std::uint64_t before = separators << 1 | 1;
  std::uint64_t firsts = ~separators & before;  // a field's first byte
  std::uint64_t afters = separators & ~before;  // the byte after a field's last
  std::size_t count = 0;
  for (; count < capacity && firsts; ++count) {
    const auto first = static_cast<std::size_t>(__builtin_ctzll(firsts));
    // A field that ends the 64th byte has no byte after it in the mask.
    const std::size_t after = afters ? static_cast<std::size_t>(__builtin_ctzll(afters)) : n;
    fields[count] = std::string_view(data + first, after - first);
    firsts &= firsts - 1;
    afters &= afters - 1;
  }
  return count;
}

// Fields separated by runs of spaces and tabs: the first `capacity` of
// them and their count, which stops at `capacity` where the bytes are
// looked at sixteen at a time (the loader uses no more). The line is one
// of the reader's: the fifteen bytes after it can be read.
std::size_t splitFields(std::string_view line, std::string_view* fields, std::size_t capacity) noexcept {
#if defined(__SSE2__)
  const char* const data = line.data();
  const std::size_t n = line.size();
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  const auto separatorsAt = [&](std::size_t base) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base));
    return static_cast<std::uint64_t>(static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab)))));
  };
  if (n <= 64) {
    // The usual line: one mask of its separators, the bytes after it
    // separating, and the fields read off its edges without a loop per
    // block.
    std::uint64_t separators = separatorsAt(0);
    if (n > 16) separators |= separatorsAt(16) << 16;
    if (n > 32) separators |= separatorsAt(32) << 32;
    if (n > 48) separators |= separatorsAt(48) << 48;
    if (n < 64) separators |= ~std::uint64_t{0} << n;
    return fieldsOf(data, n, separators, fields, capacity);
  }
  std::size_t begun = 0, ended = 0;
  unsigned carry = 1;  // what comes before the line separates
  for (std::size_t base = 0; base < n && ended < capacity; base += 16) {
    auto separators = static_cast<unsigned>(separatorsAt(base));
    // The bytes after the line separate.
    if (n - base < 16) separators = (separators | 0xFFFFu << (n - base)) & 0xFFFFu;
    const unsigned before = ((separators << 1) | carry) & 0xFFFFu;
    unsigned firsts = ~separators & before & 0xFFFFu;  // a field's first byte
    unsigned afters = separators & ~before & 0xFFFFu;  // the byte after a field's last
    carry = separators >> 15;
    // Fields begin and end by turns: the k-th end closes the k-th field.
    for (; firsts && begun < capacity; firsts &= firsts - 1) {
      fields[begun++] = std::string_view(data + base + __builtin_ctz(firsts), 0);
    }
    for (; afters && ended < begun; afters &= afters - 1, ++ended) {
      const char* const first = fields[ended].data();
      fields[ended] = std::string_view(first, static_cast<std::size_t>(data + base + __builtin_ctz(afters) - first));
    }
  }
  if (ended < begun) {
    const char* const first = fields[ended].data();
    fields[ended] = std::string_view(first, static_cast<std::size_t>(data + n - first));
  }
  return begun;
#else
  std::size_t count = 0;
  const char* p = line.data();
  const char* const end = p + line.size();
  while (p != end) {
    while (p != end && isSeparator(*p)) ++p;
    if (p == end) break;
    const char* const fieldEnd = nextSeparator(p, end);
    if (count < capacity) fields[count] = std::string_view(p, static_cast<std::size_t>(fieldEnd - p));
    ++count;
    p = fieldEnd;
  }
  return count;
#endif
}

// Whether two words are equal, without a call for short ones: two
// overlapping loads inside both, as the words are copied.
bool sameWord(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8 && n <= 16) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a.data(), 8);
    std::memcpy(&a1, a.data() + n - 8, 8);
    std::memcpy(&b0, b.data(), 8);
    std::memcpy(&b1, b.data() + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    std::uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a.data(), 4);
    std::memcpy(&a1, a.data() + n - 4, 4);
    std::memcpy(&b0, b.data(), 4);
    std::memcpy(&b1, b.data() + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return a == b;
}

float backoffOf(const std::string_view* fields, std::size_t count, std::size_t index) {
  if (index >= count) return 0;
  float value;
  return StringUtils::parseFloat(fields[index], value) ? value * ARPALanguageModel::ln10 : 0.0f;
}

// The bigram lines in file order, put into their previous word's map at
// the end of the load, each map filled at once in its final size. A file's
// lines under one previous word may come in runs far apart, and filling
// the maps as the lines come would touch them all over memory. A line's
// next word is kept at once in the arena the maps are built in, where it
// stays as the map's key; what else the line needs until then (the word's
// length and the entry) is a short record written in order into large
// blocks. On a virtual machine the first touch of fresh memory costs more
// than the parsing, so the load touches little fresh memory, on 2 MiB
// pages.
class PendingBigrams {
 public:
  using Entry = ARPALanguageModel::Entry;
  using Inner = ARPALanguageModel::WordMap<Entry>;
  using Outer = ARPALanguageModel::WordMap<Inner>;

  PendingBigrams() : arena_(std::make_shared<WordMapArena>()) {}

  // A line under the outer map's entry at `previous`; `next` is in the
  // reader's buffer, 16 bytes readable from its start.
  void add(std::size_t previous, std::string_view next, const Entry& entry) {
    const std::size_t bytes = recordBytes(next.size());
    const bool newChunk = bytes > left_;
    if (newChunk) addChunk(bytes);
    const std::string_view kept = arena_->keepPadded(next);
    // A run's records stay in one chunk and its words follow one another.
    if (newChunk || runs_.empty() || runs_.back().previous != previous || runs_.back().count == maximumRun ||
        kept.data() != keyCursor_) {
      runs_.push_back({cursor_, kept.data(), static_cast<std::uint32_t>(previous), 0});
    }
    keyCursor_ = kept.data() + kept.size();
    Run& run = runs_.back();
    ++run.count;
    char* p = cursor_;
    if (next.size() < longWord) {
      *p++ = static_cast<char>(next.size());
    } else {
      *p++ = static_cast<char>(longWord);
      const std::uint64_t size = next.size();
      std::memcpy(p, &size, sizeof size);
      p += sizeof size;
    }
    std::memcpy(p, &entry, sizeof entry);
    cursor_ += bytes;
    left_ -= bytes;
  }

  void buildInto(Outer& bigrams) {
    const std::size_t words = bigrams.size();
    std::vector<std::size_t> lines(words, 0);
    for (const Run& run : runs_) lines[run.previous] += run.count;
    // The runs of each previous word in file order, by a counting sort.
    std::vector<std::size_t> start(words + 1, 0);
    for (const Run& run : runs_) ++start[run.previous + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<std::size_t> order(runs_.size());
    {
      std::vector<std::size_t> next(start.begin(), start.end() - 1);
      for (std::size_t r = 0; r < runs_.size(); ++r) order[next[runs_[r].previous]++] = r;
    }
    std::size_t bytes = 0;
    for (std::size_t previous = 0; previous < words; ++previous) {
      if (lines[previous] > 0) bytes += Inner::arenaBytes(lines[previous], 0);
    }
    arena_->reserve(bytes);
    for (std::size_t previous = 0; previous < words; ++previous) {
      if (lines[previous] == 0) continue;
      auto& inner = (bigrams.begin() + static_cast<std::ptrdiff_t>(previous))->second;
      inner.reserveIn(arena_, lines[previous], 0);
      for (std::size_t k = start[previous]; k < start[previous + 1]; ++k) {
        const Run& run = runs_[order[k]];
        // The runs lie far apart: the next one's first lines are asked
        // for while this one is put in.
        if (k + 1 < runs_.size()) {
          const Run& following = runs_[order[k + 1]];
          __builtin_prefetch(following.first);
          __builtin_prefetch(following.firstKey);
        }
        const char* p = run.first;
        const char* key = run.firstKey;
        for (std::uint32_t i = 0; i < run.count; ++i) {
          std::size_t size = static_cast<unsigned char>(*p++);
          if (size == longWord) {
            std::uint64_t longSize;
            std::memcpy(&longSize, p, sizeof longSize);
            p += sizeof longSize;
            size = static_cast<std::size_t>(longSize);
          }
          Entry entry;
          std::memcpy(&entry, p, sizeof entry);
          p += sizeof entry;
          inner.insert_or_assign_kept(std::string_view(key, size), WordViewHash::ofPadded(key, size), entry);
          key += size;
        }
      }
    }
  }

 private:
  static constexpr std::size_t chunkBytes = std::size_t{4} << 20;  // the least that gets 2 MiB pages
  static constexpr std::size_t longWord = 255;                     // a length byte of 255: eight bytes of length follow
  static constexpr std::uint32_t maximumRun = 0xFFFFFFFFu;

  // Consecutive lines under one previous word.
  struct Run {
    const char* first;
    const char* firstKey;  // in the arena; the run's words one after another
    std::uint32_t previous;
    std::uint32_t count;
  };

  static std::size_t recordBytes(std::size_t word) noexcept {
    return 1 + (word < longWord ? 0 : sizeof(std::uint64_t)) + sizeof(Entry);
  }

  void addChunk(std::size_t bytes) {
    const std::size_t size = std::max(bytes, chunkBytes);
    auto block = platform::onnxrt::allocateLarge(size, 64);
    if (!block) throw std::bad_alloc();
    cursor_ = static_cast<char*>(block.get());
    left_ = size;
    chunks_.push_back(std::move(block));
  }

  std::shared_ptr<WordMapArena> arena_;
  std::vector<platform::onnxrt::LargeBlock> chunks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
  const char* keyCursor_ = nullptr;  // where the next kept word would follow the last
  std::vector<Run> runs_;
};

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const fs::path& file) {
  const auto fd = ARPALineReader::open(file);
  if (!fd) throw ARPAError::cannotOpen(file.string());
  ARPALineReader reader(*fd);

  enum class Section { none, unigrams, bigrams, other };
  ARPALanguageModel model;
  Section section = Section::none;
  std::size_t lineNumber = 0;
  // Bigram files are grouped by previous word: keep its place at hand. The
  // view is of the outer map's key, whose bytes never move.
  PendingBigrams pending;
  std::string_view lastPrevious;
  std::size_t lastPreviousAt = 0;
  bool havePrevious = false;

  // A data line with its first fields: all of them in the two sections
  // read, else the first alone, whose number is still checked.
  const auto dataLine = [&](std::string_view line, const std::string_view* fields, std::size_t count) {
    float probability;
    if (!StringUtils::parseFloat(fields[0], probability)) {
      arpaLogger().warning("Skipping malformed ARPA line: " + std::string(line));
      return;
    }
    const float logProb = probability * ln10;
    if (section == Section::unigrams && count >= 2) {
      model.unigrams.insert_or_assign(fields[1], Entry{logProb, backoffOf(fields, count, 2)});
    } else if (section == Section::bigrams && count >= 3) {
      if (!havePrevious || !sameWord(fields[1], lastPrevious)) {
        const auto found = model.bigrams.try_emplace(fields[1]).first;
        lastPreviousAt = static_cast<std::size_t>(found - model.bigrams.begin());
        lastPrevious = found->first;
        havePrevious = true;
      }
      pending.add(lastPreviousAt, fields[2], Entry{logProb, backoffOf(fields, count, 3)});
    }
  };

  std::string_view line;
  std::string_view fields[4];
  for (;;) {
#if defined(__SSE2__)
    if (std::uint64_t separators; reader.nextPlainLine(line, separators)) {
      ++lineNumber;
      const bool kept = section == Section::unigrams || section == Section::bigrams;
      dataLine(line, fields, fieldsOf(line.data(), line.size(), separators, fields, kept ? 4 : 1));
      continue;
    }
#endif
    const auto status = reader.nextLine(line);
    if (status == ARPALineReader::Status::end) {
      if (reader.readError()) {
        arpaLogger().warning("ARPA file " + file.string() + ": read failed after line " + std::to_string(lineNumber) +
                             " (" + std::strerror(reader.readError()) + "); the rest of the file was not read");
      }
      break;
    }
    ++lineNumber;
    if (status == ARPALineReader::Status::invalidUtf8) {
      arpaLogger().warning("ARPA file " + file.string() + ": invalid UTF-8 at line " + std::to_string(lineNumber) +
                           "; the rest of the file was not read");
      break;
    }
    if (line.empty() || startsWith(line, "\\data\\")) continue;
    if (line == "\\end\\") break;
    if (line.front() == '\\') {
      section = line == "\\1-grams:" ? Section::unigrams : line == "\\2-grams:" ? Section::bigrams : Section::other;
      // Room for as many previous words as there are words: the index
      // then never grows. Memory reserved and not used is never touched;
      // room that cannot be had only leaves the index to grow.
      if (section == Section::bigrams && model.bigrams.empty()) {
        try {
          model.bigrams.reserve(model.unigrams.size());
        } catch (const std::bad_alloc&) {
        }
      }
      continue;
    }
    if (startsWith(line, "ngram ")) continue;

    if (section != Section::unigrams && section != Section::bigrams) {
      // Nothing of the line is kept; it begins with its first field (it is
      // trimmed).
      const char* const first = line.data();
      fields[0] = std::string_view(first, static_cast<std::size_t>(nextSeparator(first, first + line.size()) - first));
      dataLine(line, fields, 1);
      continue;
    }
    dataLine(line, fields, splitFields(line, fields, 4));
  }
  pending.buildInto(model.bigrams);
  return model;
}

float ARPALanguageModel::logProbability(std::string_view word, std::optional<std::string_view> previous) const {
  float backoff = 0;
  if (previous) {
    const auto inner = bigrams.find(*previous);
    if (inner != bigrams.end()) {
      const auto entry = inner->second.find(word);
      if (entry != inner->second.end()) return entry->second.logProb;
    }
    const auto previousEntry = unigrams.find(*previous);
    if (previousEntry != unigrams.end()) backoff = previousEntry->second.backoff;
  }
  const auto entry = unigrams.find(word);
  return backoff + (entry != unigrams.end() ? entry->second.logProb : unknownLogProb);
}

}  // namespace dezerezizi
