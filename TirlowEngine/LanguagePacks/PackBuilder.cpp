#include "TirlowEngine/LanguagePacks/PackBuilder.h"

#include <cmath>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "TirlowEngine/Export/DiskSpace.h"
#include "TirlowEngine/LanguagePacks/ConverterRun.h"
#include "TirlowEngine/LanguagePacks/ModelStoreError.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/FreeSpace.h"
#include "platform/foundation/Files/UniqueFd.h"

namespace tirlow {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* lockName = "lock";

[[noreturn]] void failedOn(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

bool anythingAt(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::string lowerHex(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The models folder's build lock: an flock on ".staging/lock", held for a
// whole build and released by the kernel when the process dies.
class BuildLock {
 public:
  static std::optional<BuildLock> tryTake(const Layout& layout) { return tryTakeIn(PackBuilder::stagingRoot(layout)); }
  // Waits while another process builds in the same models folder, calling
  // `waiting` once when it has to.
  static BuildLock take(const Layout& layout, std::stop_token stop, const std::function<void()>& waiting) {
    return takeIn(PackBuilder::stagingRoot(layout), stop, waiting);
  }
  // The same over a shared source cache: one process at a time writes it.
  static BuildLock takeIn(const fs::path& folder, std::stop_token stop, const std::function<void()>& waiting) {
    for (bool told = false;; told = true) {
      if (auto lock = tryTakeIn(folder)) return std::move(*lock);
      if (!told && waiting) waiting();
      platform::throwIfCancelled(stop);
      std::this_thread::sleep_for(200ms);
    }
  }
  static std::optional<BuildLock> tryTakeIn(const fs::path& folder) {
    auto fd = open(folder);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::nullopt;
      failedOn("cannot lock the models folder", folder, errno);
    }
    return BuildLock(std::move(fd));
  }

 private:
  explicit BuildLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  static platform::UniqueFd open(const fs::path& folder) {
    fs::create_directories(folder);
    platform::UniqueFd fd(::open((folder / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) failedOn("cannot lock the models folder", folder, errno);
    return fd;
  }
  platform::UniqueFd fd_;
};

// Everything in the staging folder but the lock; the caller holds it.
void clearStaging(const Layout& layout) {
  std::error_code error;
  for (fs::directory_iterator it(PackBuilder::stagingRoot(layout), error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() == lockName) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// A new, empty staging folder for one build.
fs::path makeStaging(const Layout& layout, const std::string& id) {
  auto pattern = (PackBuilder::stagingRoot(layout) / (id + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) failedOn("cannot make the staging folder", pattern, errno);
  return pattern;
}

// Removes a folder when the build leaves early.
struct RemovedOnExit {
  fs::path path;
  ~RemovedOnExit() {
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void syncPath(const fs::path& path, bool folder) {
  platform::UniqueFd fd(::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC));
  if (!fd) failedOn("cannot open the built pack", path, errno);
  if (::fsync(fd.get()) != 0) failedOn("cannot write the built pack", path, errno);
}

// Every file and folder of the tree on disk, so that a marker never stands
// beside data still in memory.
void syncTree(const fs::path& root) {
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    const auto type = it->symlink_status().type();
    if (type == fs::file_type::regular) syncPath(it->path(), false);
    if (type == fs::file_type::directory) syncPath(it->path(), true);
  }
  syncPath(root, true);
}

bool isEmptyFolder(const fs::path& folder) {
  std::error_code error;
  return !fs::is_directory(folder, error) || fs::is_empty(folder, error);
}

// The built pack folder takes the place of `folder` in one step: exchanged
// with the old pack when there is one, which then lies in `built`.
void putInPlace(const fs::path& built, const fs::path& folder) {
  if (!anythingAt(folder)) {
    fs::rename(built, folder);
    return;
  }
  if (::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) failedOn("cannot put the pack in place", folder, errno);
  // A file system without exchange: the old pack steps aside first.
  auto aside = built;
  aside += ".old";
  fs::rename(folder, aside);
  fs::rename(built, folder);
  fs::rename(aside, built);
}

// Progress of the build once every file is in: the bytes stay whole.
class BuildReporter {
 public:
  BuildReporter(const PackRecipe& recipe, const PackBuilder::Context& context)
      : id_(recipe.id), total_(recipe.downloadBytes()), interval_(context.progressInterval),
        continuation_(context.continuation) {}
  // Within the interval only a step of a hundredth or more is told: a
  // converter that reports seldom is shown at once, one that reports at
  // every tensor is not a flood.
  void building(double fraction, bool throttled) {
    const auto now = Transfer::Clock::now();
    if (throttled && last_ && now - *last_ < interval_ && std::abs(fraction - lastFraction_) < 0.01) return;
    last_ = now;
    lastFraction_ = fraction;
    if (continuation_) continuation_->send({id_, total_, total_, fraction});
  }
  // The converter is done; the pack is written to disk and moved in place.
  void finishing() {
    if (continuation_) continuation_->send({id_, total_, total_, 1.0, DownloadProgress::Activity::finishing});
  }
  void finished() {
    if (continuation_) continuation_->send({id_, total_, total_, std::nullopt});
  }
  void waiting(std::int64_t present) {
    if (continuation_) continuation_->send({.id = id_, .received = present, .total = total_, .waiting = true});
  }

 private:
  std::string id_;
  std::int64_t total_;
  Transfer::Clock::duration interval_;
  std::shared_ptr<Transfer::ProgressChannel> continuation_;
  std::optional<Transfer::Clock::time_point> last_;
  double lastFraction_ = 0;
};

void fetchSources(const PackRecipe& recipe, const PackBuilder::Context& context) {
  const auto& hub = *recipe.hub;
  const auto folder = PackBuilder::sourcesFolder(context.layout, recipe);
  Transfer::Reporter reporter{recipe.id, recipe.downloadBytes(), context.progressInterval, context.continuation,
                              std::nullopt, true};
  std::int64_t counter = PackBuilder::presentBytes(context.layout, recipe);
  reporter.report(counter, false);
  for (const auto& file : hub.files) {
    const auto destination = folder / file.path;
    // A file is moved here only once it matched its digest, and a commit's
    // files never change.
    if (fileSize(destination) == file.bytes) continue;
    const auto partial = partialPath(destination);
    const auto remote = hub.fileURL(*context.hubURL, file);
    fs::create_directories(destination.parent_path());
    auto refuse = [&] {
      std::error_code ignored;
      fs::remove(partial, ignored);
      return ModelStoreError::checksumMismatch(file.path);
    };
    try {
      Transfer::fetch(file.bytes, remote, partial, *context.session, counter, reporter, context.stop, context.retries);
    } catch (const Transfer::FileDiffers&) {
      throw refuse();
    } catch (const ResponseStatusError& answer) {
      if (answer.status() == 401 || answer.status() == 403 || answer.status() == 404)
        throw ModelStoreError::notServed(hub.repository);
      throw;
    }
    const auto size = fileSize(partial);
    if ((!size && file.bytes > 0) || (size && *size < file.bytes))
      throw platform::net::UrlError(platform::net::urlError::networkConnectionLost, remote.absoluteString());
    if (size && *size > file.bytes) throw refuse();
    reporter.report(counter, false, DownloadProgress::Activity::checking);
    if (Transfer::sha256Hex(partial, context.stop) != lowerHex(file.sha256)) throw refuse();
    if (anythingAt(destination)) fs::remove_all(destination);
    fs::rename(partial, destination);
  }
  reporter.report(counter, false);
}

// The maker's files of a recipe whose pack is installed at its version:
// nothing reads them, and a run stopped between putting the pack in place
// and removing them would otherwise leave them for good. The caller holds
// the lock of the source cache, or `lockFirst` asks to take it here; while
// another process holds it, the files stay for that process to handle.
void dropSources(const PackRecipe& recipe, const PackBuilder::Context& context, bool lockFirst) {
  if (context.keepSources || !recipe.hub) return;
  const auto sources = PackBuilder::sourcesRoot(context.layout) / recipe.id;
  if (!anythingAt(sources)) return;
  std::optional<BuildLock> lock;
  if (lockFirst) {
    lock = context.layout.sourcesCache.empty() ? BuildLock::tryTake(context.layout)
                                               : BuildLock::tryTakeIn(PackBuilder::sourcesRoot(context.layout));
    if (!lock) return;
  }
  std::error_code ignored;
  fs::remove_all(sources, ignored);
}

bool outOfRoom(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& e) {
    return DiskSpace::isDiskFullStatus(e.code().value());
  } catch (...) {
    return false;
  }
}

void copyBundle(const fs::path& bundle, const fs::path& out, std::stop_token stop) {
  for (fs::recursive_directory_iterator it(bundle), end; it != end; ++it) {
    platform::throwIfCancelled(stop);
    const auto target = out / fs::relative(it->path(), bundle);
    const auto type = it->symlink_status().type();
    if (type == fs::file_type::directory)
      fs::create_directories(target);
    else if (type == fs::file_type::regular)
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing);
  }
}

}  // namespace

fs::path PackBuilder::sourcesFolder(const Layout& layout, const PackRecipe& recipe) {
  return sourcesRoot(layout) / recipe.id / (recipe.hub ? recipe.hub->commit : std::string("local"));
}

std::int64_t PackBuilder::presentBytes(const Layout& layout, const PackRecipe& recipe) {
  if (!recipe.hub) return 0;
  const auto folder = sourcesFolder(layout, recipe);
  std::int64_t sum = 0;
  for (const auto& file : recipe.hub->files) {
    const auto destination = folder / file.path;
    if (fileSize(destination) == file.bytes) {
      sum += file.bytes;
    } else if (auto partial = fileSize(partialPath(destination)); partial && *partial <= file.bytes) {
      sum += *partial;
    }
  }
  return sum;
}

std::int64_t PackBuilder::missingBytes(const Layout& layout, const PackRecipe& recipe) {
  if (layout.installedVersion(recipe.id) == recipe.version) return 0;
  return std::max<std::int64_t>(0, recipe.downloadBytes() - presentBytes(layout, recipe));
}

bool PackBuilder::isAvailable(const PackRecipe& recipe, const Context& context) {
  if (recipe.hub && !context.hubURL) return false;
  if (!recipe.converter.empty()) return context.findConverter && context.findConverter(recipe.converter).has_value();
  return !recipe.bundle.empty() && context.findBundle && context.findBundle(recipe.bundle).has_value();
}

void PackBuilder::sweep(const Layout& layout) {
  std::error_code error;
  if (!fs::is_directory(stagingRoot(layout), error)) return;
  if (auto lock = BuildLock::tryTake(layout)) clearStaging(layout);
}

void PackBuilder::install(const PackRecipe& recipe, const Context& context) {
  const auto folder = context.layout.packFolder(recipe.id);
  BuildReporter reporter(recipe, context);
  if (Layout::readMarker(folder).value_or(Layout::Marker{}).version == recipe.version) {
    dropSources(recipe, context, true);
    reporter.finished();
    return;
  }
  // Look before fetching gigabytes that nothing could build.
  std::optional<std::vector<std::string>> converter;
  std::optional<fs::path> bundle;
  if (!recipe.converter.empty()) {
    converter = context.findConverter ? context.findConverter(recipe.converter) : std::nullopt;
    if (!converter) throw ModelStoreError::converterMissing(recipe.converter);
  } else {
    bundle = context.findBundle ? context.findBundle(recipe.bundle) : std::nullopt;
    if (!bundle) throw ModelStoreError::converterMissing(recipe.bundle);
  }
  if (recipe.hub && !context.hubURL) throw ModelStoreError::notServed(recipe.hub->repository);

  const auto waiting = [&] { reporter.waiting(presentBytes(context.layout, recipe)); };
  auto lock = BuildLock::take(context.layout, context.stop, waiting);
  // Builds in other models folders share that cache (taken second, always).
  std::optional<BuildLock> sourcesLock;
  if (!context.layout.sourcesCache.empty())
    sourcesLock.emplace(BuildLock::takeIn(sourcesRoot(context.layout), context.stop, waiting));
  // Another process may have built it while this one waited.
  if (Layout::readMarker(folder).value_or(Layout::Marker{}).version == recipe.version) {
    dropSources(recipe, context, false);
    reporter.finished();
    return;
  }
  // Nothing else builds now: whatever is staged was left by a build that
  // ended without cleaning up.
  clearStaging(context.layout);

  if (recipe.hub) fetchSources(recipe, context);
  reporter.building(0, false);

  RemovedOnExit staging{makeStaging(context.layout, recipe.id)};
  const auto built = staging.path / recipe.id;
  const auto out = built / recipe.outPath;
  try {
    fs::create_directories(out);
    if (converter) {
      ConverterRun::Events events;
      events.progress = [&](double fraction) { reporter.building(fraction, true); };
      ConverterRun::run(*converter, sourcesFolder(context.layout, recipe), out, recipe.checkpointArguments(), events,
                        context.stop);
    } else {
      copyBundle(*bundle, out, context.stop);
    }
    platform::throwIfCancelled(context.stop);
    if (isEmptyFolder(out)) throw ModelStoreError::buildFailed("the converter wrote nothing");
    reporter.finishing();

    Layout::writeMarker(built, Layout::Marker{recipe.version});
    syncTree(built);
  } catch (const platform::Cancelled&) {
    throw;
  } catch (...) {
    // A converter that found the disk full says only that a file could not
    // be written: judged by the room left beside what it staged, before
    // that is removed.
    const auto failure = std::current_exception();
    const std::int64_t staged = platform::folderBytes(staging.path);
    const std::int64_t rest = std::max<std::int64_t>(recipe.builtBytes - staged, 0);
    const bool full = outOfRoom(failure) || (context.freeSpace && context.freeSpace() < rest + (1 << 20));
    if (!full) throw;
    { RemovedOnExit removed{std::exchange(staging.path, {})}; }
    // The build's size with the store's tenth of margin, against the room
    // there is once its half is gone.
    const std::int64_t size = std::max(recipe.builtBytes, staged);
    throw ModelStoreError::notEnoughSpace(roomNeeded(size), context.freeSpace ? context.freeSpace() : 0);
  }
  fs::create_directories(context.layout.root);
  putInPlace(built, folder);
  syncPath(context.layout.root, true);

  std::error_code ignored;
  if (!context.keepSources) {
    fs::remove_all(sourcesRoot(context.layout) / recipe.id, ignored);
  } else {
    // Files of other commits are never read again.
    const auto kept = sourcesFolder(context.layout, recipe);
    std::vector<fs::path> others;
    std::error_code listing;
    for (fs::directory_iterator it(kept.parent_path(), listing), end; !listing && it != end; it.increment(listing))
      if (it->path() != kept) others.push_back(it->path());
    for (const auto& other : others) fs::remove_all(other, ignored);
  }
  reporter.finished();
}

}  // namespace tirlow
