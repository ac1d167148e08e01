/*
 * Downloads packs file by file so that a stopped run can go on where it ended. Transfer::run
 * checks the room for all items and then installs them in order. For each file, install calls
 * fetch, which repeats fetchOnce until the partial file is long enough or the attempts run out;
 * the digest is checked before the partial file takes its final name. One byte counter runs
 * through all these calls and feeds the Reporter. The marker is written last, so its presence
 * means that every file was checked.
 */
#include "TirlowEngine/LanguagePacks/Transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>

#include "Dezerezizi/ModelRegistry/RetryPolicy.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/UniqueFd.h"
#include "platform/foundation/Net/UrlError.h"

namespace tirlow {

namespace fs = std::filesystem;
namespace RetryPolicy = dezerezizi::RetryPolicy;
using platform::net::HttpRequest;
using platform::net::UrlError;
namespace urlError = platform::net::urlError;

namespace {

[[noreturn]] void throwErrno(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A decimal signed 64-bit integer, with an optional sign; digits only.
std::optional<std::int64_t> parseSigned(std::string_view text, bool allowPlus) {
  if (allowPlus && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  // from_chars reads a minus but no plus, which is why the plus is stripped above. Text left over,
  // as in "12x", or a value too large for 64 bits gives no number.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size, const fs::path& path) {
  while (size > 0) {
    // A write may take only part of the data, so the loop moves on by what was taken and repeats a
    // call that a signal interrupted.
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno("cannot write the download", path, errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

platform::UniqueFd createEmpty(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) throwErrno("cannot create the download", path, errno);
  return fd;
}

void removeFolderQuietly(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

bool somethingAt(const fs::path& path) {
  std::error_code error;
  // The link itself is examined, so a dangling symbolic link also counts as something that is in
  // the way.
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::string lowered(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

void Transfer::Reporter::report(std::int64_t counter, bool throttled, DownloadProgress::Activity activity) {
  const auto now = Clock::now();
  // Only throttled reports can be dropped, and the interval runs from the last report that was let
  // through. Changes of state are reported unthrottled so they cannot get lost between byte
  // counts.
  if (throttled && last && now - *last < interval) return;
  last = now;
  if (!continuation) return;
  DownloadProgress event{id, std::clamp<std::int64_t>(counter, 0, total), total, std::nullopt, activity};
  // A checking or connecting event does not start the building phase, even when the count is
  // already full.
  if (buildsAfter && event.received >= total && activity == DownloadProgress::Activity::transferring)
    event.building = 0.0;
  continuation->send(std::move(event));
}

std::optional<Transfer::ContentRange> Transfer::parseContentRange(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  if (text.rfind("bytes ", 0) != 0) return std::nullopt;
  text.remove_prefix(6);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  const auto span = text.substr(0, slash);
  const auto dash = span.find('-');
  if (dash == std::string_view::npos || span.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
  auto first = parseSigned(span.substr(0, dash), false);
  auto last = parseSigned(span.substr(dash + 1), false);
  auto total = parseSigned(text.substr(slash + 1), false);
  if (!first || !last || !total) return std::nullopt;
  // A range that ends before it starts or past the whole is no range.
  if (*last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::string Transfer::sha256Hex(const fs::path& file, std::stop_token stop) {
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throwErrno("cannot read the download", file, errno);
  platform::Sha256 digest;
  std::vector<std::uint8_t> chunk(1u << 20);
  for (;;) {
    // Asked before every chunk of 1 MiB, so a cancel need not wait until a file of gigabytes is
    // hashed.
    platform::throwIfCancelled(stop);
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("cannot read the download", file, errno);
    }
    if (got == 0) break;
    digest.update(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
  }
  std::string text;
  for (const auto& piece : hexDigest(digest.finish())) text += piece;
  return text;
}

namespace {

// One request for what the partial file lacks. `answered` tells whether
// the hub's answer was accepted before anything went wrong.
void fetchOnce(std::int64_t expected, const platform::net::Url& remote, const fs::path& partial,
               platform::net::HttpSession& session, std::int64_t& counter, Transfer::Reporter& reporter,
               std::stop_token stop, bool& answered) {
  using FileDiffers = Transfer::FileDiffers;
  answered = false;
  auto partialSize = fileSize(partial);
  std::int64_t have = partialSize.value_or(0);
  // More bytes than the file has cannot be its beginning, so resuming is pointless and the
  // download starts from zero.
  if (have > expected) {
    std::error_code error;
    if (!fs::remove(partial, error) && error) throw fs::filesystem_error("cannot remove the download", partial, error);
    partialSize.reset();
    have = 0;
  }
  if (have == expected) {
    // Reached for a file of zero bytes: no request is made, but the caller hashes and renames the
    // partial file, so it has to exist.
    if (!partialSize) createEmpty(partial);
    return;
  }

  HttpRequest request(remote.absoluteString());
  request.timeout = Transfer::requestTimeout;
  // Sizes and ranges are compared with the stored file's bytes; a compressed body would have other
  // lengths and could not be resumed at the same offset.
  request.headers.set("Accept-Encoding", "identity");
  // With 100 bytes on disk this asks for "bytes=100-", everything from offset 100 to the end.
  if (have > 0) request.headers.set("Range", "bytes=" + std::to_string(have) + "-");

  // Until the host answers, nothing moves: say what the wait is.
  reporter.report(counter, false, DownloadProgress::Activity::connecting);
  auto stream = session.bytes(std::move(request), stop);
  const auto& response = checkResponse(&stream.response(), {200, 206});

  if (response.statusCode != 206) {
    if (auto length = response.header("Content-Length")) {
      if (auto value = parseSigned(*length, true); value && *value != expected) throw FileDiffers();
    }
    // A 200 sends the whole file even if a range was asked for. The bytes on disk leave the count
    // and the file is emptied; otherwise they would be counted twice and the body appended to
    // them.
    if (have > 0) counter -= have;
    createEmpty(partial);
    have = 0;
  } else {
    if (have < 1) throw UrlError(urlError::badServerResponse, remote.absoluteString());
    // With 100 of 500 bytes present only "bytes 100-499/500" fits. Another start is a faulty
    // answer, while another total or an early end means that the hub holds a different file. Both
    // are thrown before `answered` is set, so neither is retried.
    const auto range = Transfer::parseContentRange(response.header("Content-Range"));
    if (!range || range->first != have) throw UrlError(urlError::badServerResponse, remote.absoluteString());
    if (range->total != expected || range->last != expected - 1) throw FileDiffers();
    // A length that is not the range's own makes the answer contradict
    // itself: reading on would wait for bytes that never come, or take
    // more than the range holds.
    if (auto length = response.header("Content-Length")) {
      const auto value = parseSigned(*length, true);
      if (value && *value != range->last - range->first + 1)
        throw UrlError(urlError::badServerResponse, remote.absoluteString());
    }
  }

  // From here on a lost connection counts as a body that broke off, which lets fetch try again.
  answered = true;
  // Opened without creating or truncating: the file exists by now, either emptied above or holding
  // the bytes to continue from.
  platform::UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) throwErrno("cannot open the download", partial, errno);
  if (have > 0 && ::lseek(fd.get(), 0, SEEK_END) < 0) throwErrno("cannot open the download", partial, errno);

  // The host answered: the count of bytes takes over from the wait.
  reporter.report(counter, false);
  std::int64_t remaining = expected - have;
  std::vector<std::uint8_t> buffer(Transfer::writeBufferSize);
  std::size_t filled = 0;
  auto flush = [&] {
    if (filled == 0) return;
    writeAll(fd.get(), buffer.data(), filled, partial);
    // Raised only after the write succeeded, so the count does not run ahead of the disk.
    counter += static_cast<std::int64_t>(filled);
    filled = 0;
  };
  // What arrived goes to disk (and into the count) when the buffer is full
  // and at least every interval, so that a slow body shows progress and a
  // killed run keeps its bytes.
  auto flushed = Transfer::Clock::now();
  const auto writeOut = [&](bool timed) {
    flush();
    flushed = Transfer::Clock::now();
    // The stop is looked at after the flush, so a cancelled download keeps what had arrived.
    platform::throwIfCancelled(stop);
    reporter.report(counter, !timed);
  };
  try {
    for (;;) {
      const std::span<std::byte> space(reinterpret_cast<std::byte*>(buffer.data()) + filled, buffer.size() - filled);
      // Bytes waiting in the buffer limit the read to the next flush time, and no result means
      // that this time came. With an empty buffer there is nothing to save, so the read has no
      // deadline. A full buffer is written out at once below, so `space` has room here and a read
      // of 0 means the end of the body.
      const std::optional<std::size_t> got =
          filled > 0 ? stream.read(space, flushed + reporter.interval) : std::optional(stream.read(space));
      if (!got) {
        writeOut(true);
        continue;
      }
      // The body may end before `remaining` reaches 0; that is no error here, as fetch compares
      // the size and asks for the rest.
      if (*got == 0) break;
      // Tested before the bytes are added to the buffer's fill, so the surplus is neither written
      // nor counted.
      if (static_cast<std::int64_t>(*got) > remaining) throw FileDiffers();
      filled += *got;
      remaining -= static_cast<std::int64_t>(*got);
      if (Transfer::Clock::now() - flushed >= reporter.interval) {
        writeOut(true);
      } else if (filled == buffer.size()) {
        writeOut(false);
      }
    }
    flush();
  } catch (const FileDiffers&) {
    std::error_code ignored;
    // A body that is too long belongs to another file, so nothing of it is worth resuming. The
    // descriptor is closed before its file is removed.
    fd.reset();
    fs::remove(partial, ignored);
    throw;
  } catch (...) {
    // Whatever arrived stays for the next attempt.
    try {
      // A failure of this write is swallowed so that the caller sees the error that ended the
      // download.
      flush();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

// Each attempt continues from the partial file. A body that ended early or lost its connection and
// a passing status are tried again; every other error leaves at once. After the last attempt there
// is no wait: the caller gets the status error with the number of attempts, or CutShort when the
// body stayed incomplete.
void Transfer::fetch(std::int64_t expected, const platform::net::Url& remote, const fs::path& partial,
                     platform::net::HttpSession& session, std::int64_t& counter, Reporter& reporter,
                     std::stop_token stop, const Retries& retries) {
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr passing;
    std::optional<double> retryAfter;
    try {
      bool answered = false;
      try {
        fetchOnce(expected, remote, partial, session, counter, reporter, stop, answered);
      } catch (const UrlError& transport) {
        // The hub answered, then the body broke off: tried again from what
        // arrived, as a body that ended early is.
        if (!answered || transport.code() != urlError::networkConnectionLost) throw;
      }
      if (fileSize(partial).value_or(0) >= expected) return;
    } catch (const ResponseStatusError& answer) {
      if (!answer.isPassing()) throw;
      if (attempt >= retries.attempts)
        throw ResponseStatusError(answer.status(), answer.failingUrl(), answer.retryAfter(), attempt);
      passing = std::current_exception();
      retryAfter = answer.retryAfter();
    }
    if (!passing && attempt >= retries.attempts) {
      auto name = partial.filename().string();
      // Cuts the suffix so the error names the real file: "model.safetensors.part" becomes
      // "model.safetensors". The name must end in ".part", as the characters are dropped without a
      // look.
      name.resize(name.size() - std::string_view(".part").size());
      throw CutShort(name, fileSize(partial).value_or(0), expected, attempt);
    }
    using Seconds = std::chrono::duration<double>;
    // The delay depends on the attempt, the host's own Retry-After (0 when it gave none) and the
    // configured first and longest waits, all in seconds.
    const double wait = RetryPolicy::retryDelay(attempt, Seconds(retries.firstWait).count(), retryAfter.value_or(0),
                                                Seconds(retries.longestWait).count());
    RetryPolicy::timing().sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(wait)), stop);
  }
}

void Transfer::install(const ModelItem& item, const Context& context) {
  const auto folder = context.layout.packFolder(item.id);
  Reporter reporter{item.id, item.totalBytes(), context.progressInterval, context.continuation, std::nullopt};

  // A marker of this version ends the work without looking at the files. A marker of another
  // version drops the whole folder. No marker means an unfinished download, whose files are kept
  // and checked below.
  if (auto marker = Layout::readMarker(folder)) {
    if (marker->version == item.version) {
      reporter.report(reporter.total, false);
      return;
    }
    fs::remove_all(folder);
  }
  fs::create_directories(folder);
  // Counted only after a stale folder is gone, or its files would appear as progress.
  std::int64_t counter = context.layout.presentBytes(item);
  reporter.report(counter, false);

  for (const auto& file : item.files) {
    const auto destination = folder / file.path;
    const auto partial = partialPath(destination);
    // Lowered so that a digest written in capitals still matches the computed text.
    const auto expected = lowered(file.sha256);
    if (fileSize(destination) == file.bytes) {
      // Without a current marker a complete file may be left from an older
      // version of the pack: keep it only when it is this version's file.
      reporter.report(counter, false, DownloadProgress::Activity::checking);
      if (sha256Hex(destination, context.stop) == expected) continue;
      fs::remove(destination);
      // The rejected file was part of the starting count; without this its bytes would count twice
      // once fetched again.
      counter -= file.bytes;
    }
    fs::create_directories(destination.parent_path());
    try {
      fetch(file.bytes, context.baseURL.appendingPath(file.path), partial, *context.session, counter, reporter,
            context.stop, context.retries);
    } catch (const FileDiffers&) {
      // Drops the entire pack folder, finished files included, so the next run starts from
      // nothing.
      removeFolderQuietly(folder);
      throw ModelStoreError::checksumMismatch(file.path);
    }
    const auto size = fileSize(partial);
    if ((!size && file.bytes > 0) || (size && *size < file.bytes)) {
      throw UrlError(urlError::networkConnectionLost, context.baseURL.appendingPath(file.path).absoluteString());
    }
    if (size && *size > file.bytes) {
      removeFolderQuietly(folder);
      throw ModelStoreError::checksumMismatch(file.path);
    }
    reporter.report(counter, false, DownloadProgress::Activity::checking);
    // Hashed under its partial name, so a fetched file gets its final name only after its content
    // matched.
    if (sha256Hex(partial, context.stop) != expected) {
      removeFolderQuietly(folder);
      throw ModelStoreError::checksumMismatch(file.path);
    }
    // Whatever is here failed the size test above. It may be a folder, which a rename could not
    // replace with a file.
    if (somethingAt(destination)) fs::remove_all(destination);
    fs::rename(partial, destination);
  }

  // A last look at all files, kept and fetched alike, because the marker written next makes later
  // runs skip them.
  for (const auto& file : item.files) {
    const auto destination = folder / file.path;
    if (fileSize(destination) != file.bytes) {
      throw platform::PlatformError(platform::ErrorDomain::file, platform::fileError::noSuchFile, destination);
    }
  }
  Layout::writeMarker(folder, Layout::Marker{item.version});
  reporter.report(reporter.total, false);
}

void Transfer::checkRoom(std::int64_t missing, const std::function<std::int64_t()>& freeSpace) {
  if (missing <= 0) return;
  const std::int64_t needed = roomNeeded(missing);
  // An unknown amount of free space counts as none, so the download is refused; with nothing
  // missing, the check has already passed above.
  const std::int64_t free = freeSpace ? freeSpace() : 0;
  if (free < needed) throw ModelStoreError::notEnoughSpace(needed, free);
}

void Transfer::run(const std::vector<ModelItem>& items, const Context& context) {
  // The room is checked for all items together before the first byte is fetched. An error in one
  // item stops the rest, but those installed before it stay.
  checkRoom(context.layout.missingBytes(items), context.freeSpace);
  for (const auto& item : items) install(item, context);
}

}  // namespace tirlow
