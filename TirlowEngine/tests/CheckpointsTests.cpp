#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include "PreparingSupport.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Preparing/Checkpoints.h"
#include "TirlowEngine/Preparing/MixFileSamples.h"
#include "TirlowEngine/Preparing/PrepareRun.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/AtomicFile.h"

using namespace tirlow;
using tirlow::testing::Scratch;
namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::string kName(64, 'a');

template <class F>
platform::PlatformError platformErrorOf(F&& body) {
  try {
    body();
  } catch (const platform::PlatformError& error) {
    return error;
  }
  ADD_FAILURE() << "no PlatformError";
  return platform::PlatformError::posix(0);
}

}  // namespace

TEST(CheckpointsTest, FolderNameIsTheInputFingerprint) {
  Scratch scratch;
  const auto track = scratch.track("a.wav", 100);
  const auto name = Checkpoints::folderName({track});
  EXPECT_TRUE(Checkpoints::isFolderName(name));
  EXPECT_EQ(name, Checkpoints::folderName({track}));
  const auto other = scratch.track("b.wav", 100, 16000, 0.5f);
  EXPECT_NE(Checkpoints::folderName({track, other}), Checkpoints::folderName({other, track}));
  const auto error = platformErrorOf([&] { Checkpoints::folderName({scratch.path("missing.wav")}); });
  EXPECT_EQ(error.path(), scratch.path("missing.wav"));
}

TEST(CheckpointsTest, SaveWritesTheEnvelopeAndLoadReadsItBack) {
  Scratch scratch;
  const Checkpoints folder{scratch.path("cache") / kName};
  const PrepareRun::Reading record{100, std::numeric_limits<double>::quiet_NaN(), 1};
  folder.save(record, PrepareStep::reading);
  const auto text = readText(folder.fileURL(PrepareStep::reading));
  EXPECT_EQ(folder.fileURL(PrepareStep::reading).filename(), "reading.json");
  EXPECT_NE(text.find("\"format\":2"), std::string::npos);
  EXPECT_NE(text.find("\"step\":\"reading\""), std::string::npos);
  EXPECT_NE(text.find("\"duration\":\"nan\""), std::string::npos);
  const auto loaded = folder.load<PrepareRun::Reading>(PrepareStep::reading);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->sampleCount, 100);
  EXPECT_TRUE(std::isnan(loaded->duration));
  // A second save replaces the first whole.
  folder.save(PrepareRun::Reading{7, 1.5, 2}, PrepareStep::reading);
  EXPECT_EQ(folder.load<PrepareRun::Reading>(PrepareStep::reading), (PrepareRun::Reading{7, 1.5, 2}));
}

TEST(CheckpointsTest, LoadTreatsEveryMismatchAsAbsent) {
  Scratch scratch;
  const Checkpoints folder{scratch.path(kName)};
  struct Case {
    const char* what;
    PrepareStep step;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"format 1", PrepareStep::reading, R"({"format":1,"step":"reading","body":{"sampleCount":1,"duration":1,"trackCount":1}})"},
      {"another step", PrepareStep::transcribing, R"({"format":2,"step":"aligning","body":{"model":"","words":[]}})"},
      {"bare inf", PrepareStep::reading, R"({"format":2,"step":"reading","body":{"sampleCount":1,"duration":inf,"trackCount":1}})"},
      {"unknown step", PrepareStep::reading, R"({"format":2,"step":"Reading","body":{"sampleCount":1,"duration":1,"trackCount":1}})"},
      {"no body", PrepareStep::reading, R"({"format":2,"step":"reading"})"},
      {"wrong body", PrepareStep::reading, R"({"format":2,"step":"reading","body":{"sampleCount":1}})"},
      {"not json", PrepareStep::reading, "{"},
  };
  for (const auto& c : cases) {
    writeText(folder.fileURL(c.step), c.text);
    if (c.step == PrepareStep::reading) {
      EXPECT_FALSE(folder.load<PrepareRun::Reading>(c.step)) << c.what;
    } else {
      EXPECT_FALSE(folder.load<PrepareRun::Transcribing>(c.step)) << c.what;
    }
  }
  EXPECT_FALSE(Checkpoints{scratch.path("nothing")}.load<PrepareRun::Reading>(PrepareStep::reading));
  writeText(folder.fileURL(PrepareStep::reading),
            R"({"body":{"duration":"-inf","trackCount":1,"sampleCount":1},"step":"reading","format":2})");
  const auto loaded = folder.load<PrepareRun::Reading>(PrepareStep::reading);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->duration, -std::numeric_limits<double>::infinity());
}

namespace {

// Fails every write of the step's file (its temporary file and its rename)
// with `error` at `at`, for as long as it lives.
struct StepFileFault {
  StepFileFault(PrepareStep step, int error, platform::files::WriteStep at) {
    const std::string name = std::string(rawValue(step)) + ".json";
    platform::files::setFaultHookForTesting([=](platform::files::WriteStep s, const fs::path& path) {
      return s == at && path.filename().string().find(name) != std::string::npos ? error : 0;
    });
  }
  ~StepFileFault() { platform::files::setFaultHookForTesting({}); }
  StepFileFault(const StepFileFault&) = delete;
  StepFileFault& operator=(const StepFileFault&) = delete;
};

}  // namespace

TEST(CheckpointsTest, ARecordThatMeetsAFullDiskIsKeptUntilThereIsRoom) {
  using platform::files::WriteStep;
  const PrepareRun::Reading record{100, 2.5, 1};
  for (const int error : {ENOSPC, EDQUOT}) {
    for (const auto at : {WriteStep::create, WriteStep::write, WriteStep::sync, WriteStep::rename}) {
      SCOPED_TRACE(::testing::Message() << "errno " << error << " at step " << static_cast<int>(at));
      Scratch scratch;
      const Checkpoints folder{scratch.path("cache") / kName};
      {
        const StepFileFault full(PrepareStep::reading, error, at);
        std::exception_ptr failure;
        try {
          folder.save(record, PrepareStep::reading);
        } catch (...) {
          failure = std::current_exception();
        }
        EXPECT_TRUE(isDiskFull(failure));
        EXPECT_FALSE(fs::exists(folder.fileURL(PrepareStep::reading)));
        // Still no room: the record is given from memory, and stays there.
        EXPECT_EQ(folder.load<PrepareRun::Reading>(PrepareStep::reading), record);
        EXPECT_FALSE(fs::exists(folder.fileURL(PrepareStep::reading)));
      }
      // Room again: loading saves it.
      EXPECT_EQ(folder.load<PrepareRun::Reading>(PrepareStep::reading), record);
      EXPECT_NE(readText(folder.fileURL(PrepareStep::reading)).find("\"sampleCount\":100"), std::string::npos);
      // Saved, it is the file that counts: a damaged one is absent.
      writeText(folder.fileURL(PrepareStep::reading), "{");
      EXPECT_FALSE(folder.load<PrepareRun::Reading>(PrepareStep::reading));
      for (const auto& entry : fs::directory_iterator(folder.folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".writing-"), std::string::npos) << entry.path();
      }
    }
  }
}

TEST(CheckpointsTest, AKeptRecordGoesWithItsStepsAndOtherFailuresKeepNothing) {
  using platform::files::WriteStep;
  const PrepareRun::Reading record{100, 2.5, 1};
  const auto keptAfterFailedSave = [&](const Checkpoints& folder, int error) {
    const StepFileFault fault(PrepareStep::reading, error, WriteStep::write);
    EXPECT_THROW(folder.save(record, PrepareStep::reading), platform::PlatformError);
    return folder.load<PrepareRun::Reading>(PrepareStep::reading).has_value();
  };
  {
    Scratch scratch;
    const Checkpoints folder{scratch.path("cache") / kName};
    EXPECT_TRUE(keptAfterFailedSave(folder, ENOSPC));
    folder.clear(PrepareStep::reading);
    EXPECT_FALSE(folder.load<PrepareRun::Reading>(PrepareStep::reading));
  }
  {
    Scratch scratch;
    const Checkpoints folder{scratch.path("cache") / kName};
    EXPECT_TRUE(keptAfterFailedSave(folder, EDQUOT));
    // Clearing later steps keeps it.
    folder.clear(PrepareStep::transcribing);
    EXPECT_TRUE(keptAfterFailedSave(folder, EDQUOT));
    folder.removeAll();
    EXPECT_FALSE(folder.load<PrepareRun::Reading>(PrepareStep::reading));
  }
  for (const int error : {EIO, EACCES, EROFS}) {
    Scratch scratch;
    const Checkpoints folder{scratch.path("cache") / kName};
    EXPECT_FALSE(keptAfterFailedSave(folder, error)) << error;
  }
}

TEST(CheckpointsTest, IsDiskFullByErrorType) {
  using platform::ErrorDomain;
  using platform::FileOperation;
  using platform::PlatformError;
  const auto underFile = [](int error) {
    return PlatformError(ErrorDomain::file, platform::fileError::writeUnknown, "x",
                         std::make_shared<const PlatformError>(PlatformError::posix(error, "x")));
  };
  const struct {
    const char* what;
    std::exception_ptr error;
    bool full;
  } cases[] = {
      {"file domain from ENOSPC", std::make_exception_ptr(PlatformError::fromErrno(ENOSPC, FileOperation::write, "x")), true},
      {"file domain from EDQUOT", std::make_exception_ptr(PlatformError::fromErrno(EDQUOT, FileOperation::write, "x")), true},
      {"posix ENOSPC", std::make_exception_ptr(PlatformError::posix(ENOSPC, "x")), true},
      {"posix EDQUOT", std::make_exception_ptr(PlatformError::posix(EDQUOT, "x")), true},
      {"posix ENOSPC underneath", std::make_exception_ptr(underFile(ENOSPC)), true},
      {"filesystem error ENOSPC",
       std::make_exception_ptr(fs::filesystem_error("w", "x", std::error_code(ENOSPC, std::generic_category()))), true},
      {"system error EDQUOT", std::make_exception_ptr(std::system_error(EDQUOT, std::system_category())), true},
      {"audio diskFull", std::make_exception_ptr(AudioError::diskFull()), true},
      {"posix EIO", std::make_exception_ptr(PlatformError::posix(EIO, "x")), false},
      {"file domain from EROFS", std::make_exception_ptr(PlatformError::fromErrno(EROFS, FileOperation::write, "x")), false},
      {"posix EIO underneath", std::make_exception_ptr(underFile(EIO)), false},
      {"file code 28, not ENOSPC", std::make_exception_ptr(PlatformError(ErrorDomain::file, ENOSPC, "x")), false},
      {"filesystem error EACCES",
       std::make_exception_ptr(fs::filesystem_error("w", "x", std::error_code(EACCES, std::generic_category()))), false},
      {"audio damaged", std::make_exception_ptr(AudioError::damaged("a.wav")), false},
      {"runtime error", std::make_exception_ptr(std::runtime_error("no space")), false},
      {"none", nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDiskFull(c.error), c.full) << c.what;
}

TEST(CheckpointsTest, ClearRemovesFromAStepOn) {
  Scratch scratch;
  const Checkpoints folder{scratch.path(kName)};
  auto fill = [&] {
    for (const auto step : kAllPrepareSteps) writeText(folder.fileURL(step), "{}");
    writeText(folder.folder / "mix16k.f32", "");
    writeText(folder.folder / "mix16k.f32.partial", "");
  };
  fill();
  folder.clear(PrepareStep::aligning);
  EXPECT_TRUE(fs::exists(folder.fileURL(PrepareStep::reading)));
  EXPECT_TRUE(fs::exists(folder.fileURL(PrepareStep::transcribing)));
  EXPECT_FALSE(fs::exists(folder.fileURL(PrepareStep::aligning)));
  EXPECT_FALSE(fs::exists(folder.fileURL(PrepareStep::findingFillers)));
  EXPECT_FALSE(fs::exists(folder.fileURL(PrepareStep::labellingSpeakers)));
  EXPECT_TRUE(fs::exists(folder.folder / "mix16k.f32"));
  fill();
  folder.clear(PrepareStep::reading);
  for (const auto step : kAllPrepareSteps) EXPECT_FALSE(fs::exists(folder.fileURL(step)));
  EXPECT_FALSE(fs::exists(folder.folder / "mix16k.f32"));
  EXPECT_TRUE(fs::exists(folder.folder / "mix16k.f32.partial"));
  Checkpoints{scratch.path("missing")}.clear(PrepareStep::reading);
}

TEST(CheckpointsTest, RemoveAllDeletesOnlyCheckpointFoldersAndNeverFollowsLinks) {
  Scratch scratch;
  for (const std::string& bad : {std::string("abc"), std::string(63, 'a') + "A", std::string(65, 'a'),
                                std::string(63, 'a') + "g"}) {
    const Checkpoints folder{scratch.path(bad)};
    writeText(folder.folder / "reading.json", "{}");
    const auto error = platformErrorOf([&] { folder.removeAll(); });
    EXPECT_TRUE(error.is(platform::ErrorDomain::file, platform::fileError::writeNoPermission)) << bad;
    EXPECT_EQ(error.path(), folder.folder);
    EXPECT_TRUE(fs::exists(folder.folder / "reading.json")) << bad;
  }
  Checkpoints{scratch.path(kName)}.removeAll();  // nothing there: nothing happens

  const Checkpoints folder{scratch.path(kName)};
  writeText(folder.folder / "reading.json", "{}");
  writeText(folder.folder / "sub" / "deep.txt", "x");
  writeText(scratch.path("outside") / "keep.txt", "keep");
  fs::create_directory_symlink(scratch.path("outside"), folder.folder / "link");
  folder.removeAll();
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder.folder)));
  EXPECT_EQ(readText(scratch.path("outside") / "keep.txt"), "keep");

  // A checkpoint "folder" that is itself a link: the link goes, not its target.
  const Checkpoints linked{scratch.path(std::string(64, 'b'))};
  fs::create_directory_symlink(scratch.path("outside"), linked.folder);
  linked.removeAll();
  EXPECT_FALSE(fs::exists(fs::symlink_status(linked.folder)));
  EXPECT_EQ(readText(scratch.path("outside") / "keep.txt"), "keep");
}

TEST(CheckpointsTest, RequiredSpace) {
  EXPECT_EQ(Checkpoints::requiredSpace(100, false, 10.0), 400 + 43000 + 104857600);
  EXPECT_EQ(Checkpoints::requiredSpace(100, true, 10.0), 43000 + 104857600);
  EXPECT_EQ(Checkpoints::requiredSpace(100, true, 10.0001), 43001 + 104857600);
  EXPECT_EQ(Checkpoints::requiredSpace(0, false, 0), 104857600);
}

TEST(MixFileTest, OpenChecksTheExactSize) {
  Scratch scratch;
  const auto folder = scratch.path(kName);
  EXPECT_FALSE(MixFile::open(folder, 2));
  writeText(folder / "mix16k.f32", std::string(8, '\0'));
  EXPECT_EQ(MixFile::open(folder, 2), (MixFile{folder / "mix16k.f32", 2}));
  EXPECT_FALSE(MixFile::open(folder, 1));
  EXPECT_FALSE(MixFile::open(folder, 3));
  writeText(folder / "mix16k.f32", std::string(9, '\0'));
  EXPECT_FALSE(MixFile::open(folder, 2));
  writeText(folder / "mix16k.f32", std::string(7, '\0'));
  EXPECT_FALSE(MixFile::open(folder, 2));
}

TEST(MixFileTest, WriterWritesThroughAPartialFileAndReadsBack) {
  Scratch scratch;
  const auto url = scratch.path(kName) / "mix16k.f32";
  MixFile mix;
  {
    MixWriter writer(url);
    EXPECT_EQ(writer.partial(), scratch.path(kName) / "mix16k.f32.partial");
    writer.append(std::vector<float>{0.5f, -1.0f});
    writer.append(std::vector<float>{2.0f});
    EXPECT_FALSE(fs::exists(url));
    EXPECT_TRUE(fs::exists(writer.partial()));
    EXPECT_EQ(writer.count(), 3);
    mix = writer.finish();
    EXPECT_FALSE(fs::exists(writer.partial()));
  }
  EXPECT_EQ(mix, (MixFile{url, 3}));
  EXPECT_EQ(fs::file_size(url), 12u);
  struct stat info {};
  ASSERT_EQ(::stat(url.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~[] { const auto m = ::umask(0); ::umask(m); return m; }());
  EXPECT_EQ(mix.read(), (std::vector<float>{0.5f, -1.0f, 2.0f}));

  fs::resize_file(url, 10);
  const auto error = platformErrorOf([&] { mix.read(); });
  EXPECT_TRUE(error.is(platform::ErrorDomain::file, platform::fileError::readCorruptFile));
  EXPECT_EQ(error.path(), url);

  fs::resize_file(url, 0);
  EXPECT_TRUE((MixFile{url, 0}.read().empty()));
  fs::remove(url);
  EXPECT_TRUE(platformErrorOf([&] { (MixFile{url, 0}).read(); }).is(platform::ErrorDomain::posix, ENOENT));
}

TEST(MixFileTest, SamplesAreReadFromTheFileWindowByWindow) {
  Scratch scratch;
  const auto url = scratch.path(kName) / "mix16k.f32";
  std::vector<float> values(1000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.25f - 7.0f;
  MixFile mix;
  {
    MixWriter writer(url);
    writer.append(values);
    mix = writer.finish();
  }
  const MixFileSamples samples(mix);
  EXPECT_EQ(samples.sampleCount(), 1000);
  // Each copy as a source in memory gives it: before the start counts from
  // 0, past the end stops there, and what lies beyond is left alone.
  const dezerezizi::ArrayAudioSampleSource memory(values);
  struct Case {
    std::int64_t offset, count;
  };
  for (const Case c : {Case{0, 1000}, Case{10, 5}, Case{-3, 4}, Case{995, 10}, Case{1000, 4}, Case{2000, 1}, Case{5, 0},
                       Case{5, -2}}) {
    std::vector<float> got(16 + static_cast<std::size_t>(std::max<std::int64_t>(c.count, 0)), 42.0f);
    std::vector<float> expected = got;
    samples.copySamples(got.data(), c.offset, c.count);
    memory.copySamples(expected.data(), c.offset, c.count);
    EXPECT_EQ(got, expected) << c.offset << " " << c.count;
  }
  // Several readers at once share the one file.
  std::vector<std::future<bool>> readers;
  for (int k = 0; k < 4; ++k) {
    readers.push_back(std::async(std::launch::async, [&, k] {
      bool same = true;
      for (std::int64_t at = k; at < 1000; at += 37) {
        float value = 0;
        samples.copySamples(&value, at, 1);
        same = same && value == values[static_cast<std::size_t>(at)];
      }
      return same;
    }));
  }
  for (auto& reader : readers) EXPECT_TRUE(reader.get());

  // A file shorter than the mix is refused at once, and one cut short
  // later fails the read that reaches past its end.
  fs::resize_file(url, 3996);
  EXPECT_TRUE(platformErrorOf([&] {
                MixFileSamples{mix};
              }).is(platform::ErrorDomain::file, platform::fileError::readCorruptFile));
  float head[4] = {};
  samples.copySamples(head, 0, 4);
  EXPECT_EQ(head[3], values[3]);
  const auto error = platformErrorOf([&] {
    float tail[2] = {};
    samples.copySamples(tail, 998, 2);
  });
  EXPECT_TRUE(error.is(platform::ErrorDomain::file, platform::fileError::readCorruptFile));
  EXPECT_EQ(error.path(), url);
  fs::remove(url);
  EXPECT_TRUE(platformErrorOf([&] { MixFileSamples{mix}; }).is(platform::ErrorDomain::posix, ENOENT));
}

TEST(MixFileTest, AnUnfinishedWriterLeavesNothing) {
  Scratch scratch;
  const auto url = scratch.path(kName) / "mix16k.f32";
  {
    MixWriter writer(url);
    writer.append(std::vector<float>{1.0f});
  }
  EXPECT_FALSE(fs::exists(url));
  EXPECT_FALSE(fs::exists(scratch.path(kName) / "mix16k.f32.partial"));
}

TEST(MixFileTest, ThePartialFileIsNeverOpenedThroughALink) {
  Scratch scratch;
  const auto url = scratch.path(kName) / "mix16k.f32";
  writeText(scratch.path("victim"), "precious");
  fs::create_directories(url.parent_path());
  fs::create_symlink(scratch.path("victim"), scratch.path(kName) / "mix16k.f32.partial");
  const auto error = platformErrorOf([&] { MixWriter writer(url); });
  EXPECT_TRUE(error.is(platform::ErrorDomain::posix, ELOOP));
  EXPECT_EQ(readText(scratch.path("victim")), "precious");
}

TEST(MixFileTest, WriteFailuresByName) {
  struct Case {
    const char* what;
    ssize_t result;
    int error;
    bool diskFull;
    int code;
  };
  const std::vector<Case> cases = {
      {"ENOSPC", -1, ENOSPC, true, 0},
      {"EDQUOT", -1, EDQUOT, true, 0},
      {"EIO", -1, EIO, false, EIO},
      {"nothing written", 0, 0, false, EIO},
  };
  Scratch scratch;
  const auto url = scratch.path(kName) / "mix16k.f32";
  for (const auto& c : cases) {
    int calls = 0;
    MixWriter::setWriteHookForTesting([&](int fd, const void* data, std::size_t size) -> ssize_t {
      ++calls;
      if (calls == 1) {
        errno = EINTR;
        return -1;
      }
      if (calls == 2) return ::write(fd, data, size / 2);  // a short write goes on
      errno = c.error;
      return c.result;
    });
    MixWriter writer(url);
    try {
      writer.append(std::vector<float>(8, 1.0f));
      ADD_FAILURE() << c.what << ": no error";
    } catch (const AudioError& error) {
      EXPECT_TRUE(c.diskFull) << c.what;
      EXPECT_EQ(error, AudioError::diskFull());
    } catch (const platform::PlatformError& error) {
      EXPECT_FALSE(c.diskFull) << c.what;
      EXPECT_TRUE(error.is(platform::ErrorDomain::posix, c.code)) << c.what;
      EXPECT_EQ(error.path(), writer.partial());
    }
    EXPECT_EQ(writer.count(), 0) << c.what;
    MixWriter::setWriteHookForTesting({});
  }
}

TEST(CheckpointLockTest, ASecondHolderWaitsAndStaysCancellable) {
  Scratch scratch;
  const Checkpoints folder{scratch.path("cache") / kName};
  std::stop_source stop;
  {
    const CheckpointLock first(folder, {});
    EXPECT_TRUE(fs::exists(scratch.path("cache") / (kName + ".lock")));
    std::thread waiter([&] {
      EXPECT_THROW(CheckpointLock(folder, stop.get_token()), platform::Cancelled);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop.request_stop();
    waiter.join();
  }
  const CheckpointLock again(folder, {});  // released with its holder
}

namespace {

// How many of this process's descriptors are open on the file at `path`.
int openDescriptorsOn(const fs::path& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return 0;
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0 && info.st_dev == target.st_dev && info.st_ino == target.st_ino) {
      ++count;
    }
  }
  return count;
}

}  // namespace

// Letting go removes the lock file; a waiter left holding the removed file
// takes the one at the path, so a third locker still has to wait.
TEST(CheckpointLockTest, TheHolderRemovesItsFileAndAWaiterTakesThePathsFile) {
  Scratch scratch;
  const Checkpoints folder{scratch.path("cache") / kName};
  const auto file = CheckpointLock::lockFile(folder);
  {
    const CheckpointLock alone(folder, {});
    EXPECT_TRUE(fs::exists(file));
  }
  EXPECT_FALSE(fs::exists(file));

  auto first = std::make_unique<CheckpointLock>(folder, std::stop_token{});
  std::promise<void> acquired;
  std::promise<void> release;
  std::thread waiter([&] {
    const CheckpointLock second(folder, {});
    acquired.set_value();
    release.get_future().wait();
  });
  // The waiter has the first holder's file open before that one lets go.
  while (openDescriptorsOn(file) < 2) std::this_thread::yield();
  first.reset();
  acquired.get_future().wait();
  EXPECT_TRUE(fs::exists(file));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(CheckpointLock(folder, stopped.get_token()), platform::Cancelled);
  release.set_value();
  waiter.join();
  EXPECT_FALSE(fs::exists(file));
}

// The clean-up removes the lock files of processes that died and leaves
// held ones and everything else.
TEST(CheckpointLockTest, CleanUpRemovesOnlyUnheldLockFiles) {
  Scratch scratch;
  const auto cache = scratch.path("cache");
  const Checkpoints held{cache / kName};
  const std::string stale(64, 'b');
  writeText(cache / (stale + ".lock"), "");
  writeText(cache / "notes.lock", "");
  writeText(cache / (std::string(64, 'c') + ".lockx"), "");
  fs::create_directories(cache / stale);
  const CheckpointLock holding(held, {});
  CheckpointLock::removeUnheld(cache);
  EXPECT_FALSE(fs::exists(cache / (stale + ".lock")));
  EXPECT_TRUE(fs::exists(CheckpointLock::lockFile(held)));
  EXPECT_TRUE(fs::exists(cache / "notes.lock"));
  EXPECT_TRUE(fs::exists(cache / (std::string(64, 'c') + ".lockx")));
  EXPECT_TRUE(fs::is_directory(cache / stale));
  CheckpointLock::removeUnheld(scratch.path("nowhere"));  // no cache: nothing happens
}

// The start's sweep: folders nobody needs go with what they hold; needed
// ones, held ones, links, other names and other files stay, and `needed` is
// asked only about folders it could remove.
TEST(CheckpointSweepTest, RemovesOnlyUnneededFoldersNoRunHolds) {
  Scratch scratch;
  const auto cache = scratch.path("cache");
  const std::string orphan(64, 'a'), kept(64, 'b'), held(64, 'c'), linked(64, 'd'), refused(64, 'e');
  writeText(cache / orphan / "reading.json", "{}");
  writeText(cache / orphan / "mix16k.f32.partial", "partial");
  writeText(cache / (orphan + ".lock"), "");  // left by a killed run
  writeText(cache / kept / "reading.json", "{}");
  writeText(cache / held / "reading.json", "{}");
  writeText(cache / refused / "reading.json", "{}");
  writeText(scratch.path("elsewhere") / "precious.txt", "mine");
  fs::create_directory_symlink(scratch.path("elsewhere"), cache / linked);
  writeText(cache / "open-projects.json", "[]");
  writeText(cache / "notes" / "reading.json", "{}");
  writeText(cache / (std::string(63, 'f') + "g") / "reading.json", "{}");

  const CheckpointLock holding(Checkpoints{cache / held}, {});
  std::vector<std::string> asked;
  const int removed = Checkpoints::removeUnneeded(cache, [&](const std::string& name) {
    asked.push_back(name);
    if (name == refused) throw std::runtime_error("cannot tell");
    return name == kept;
  });
  EXPECT_EQ(removed, 1);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{orphan, kept, refused}));
  EXPECT_FALSE(fs::exists(cache / orphan));
  EXPECT_FALSE(fs::exists(cache / (orphan + ".lock")));
  EXPECT_TRUE(fs::exists(cache / kept / "reading.json"));
  EXPECT_FALSE(fs::exists(cache / (kept + ".lock")));
  EXPECT_TRUE(fs::exists(cache / held / "reading.json"));
  EXPECT_TRUE(fs::exists(CheckpointLock::lockFile(Checkpoints{cache / held})));
  EXPECT_TRUE(fs::exists(cache / refused / "reading.json"));
  EXPECT_TRUE(fs::is_symlink(cache / linked));
  EXPECT_EQ(readText(scratch.path("elsewhere") / "precious.txt"), "mine");
  EXPECT_TRUE(fs::exists(cache / "open-projects.json"));
  EXPECT_TRUE(fs::exists(cache / "notes" / "reading.json"));
  EXPECT_TRUE(fs::exists(cache / (std::string(63, 'f') + "g") / "reading.json"));

  EXPECT_EQ(Checkpoints::removeUnneeded(scratch.path("nowhere"), [](const std::string&) { return false; }), 0);
}

// A run that waited for the sweep's lock of its folder goes on in a folder
// of its own making.
TEST(CheckpointSweepTest, ARunWaitingForTheSweepTakesTheFolderAfterIt) {
  Scratch scratch;
  const auto cache = scratch.path("cache");
  const Checkpoints folder{cache / std::string(64, 'a')};
  writeText(folder.folder / "reading.json", "{}");
  std::thread run;
  const int removed = Checkpoints::removeUnneeded(cache, [&](const std::string&) {
    run = std::thread([&] {
      const CheckpointLock lock(folder, {});
      EXPECT_FALSE(fs::exists(folder.fileURL(PrepareStep::reading)));
      writeText(folder.fileURL(PrepareStep::reading), "{\"new\":1}");
    });
    // The run has the sweep's lock file open before the sweep lets go.
    while (openDescriptorsOn(CheckpointLock::lockFile(folder)) < 2) std::this_thread::yield();
    return false;
  });
  run.join();
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(readText(folder.fileURL(PrepareStep::reading)), "{\"new\":1}");
  EXPECT_FALSE(fs::exists(CheckpointLock::lockFile(folder)));
}
