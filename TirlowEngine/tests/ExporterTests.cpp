#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <set>
#include <fstream>
#include <ctime>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <stop_token>

#include "ExportFixtures.h"
#include "SyntheticRender.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Export/DiskSpace.h"
#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/Export/ExportJob.h"
#include "TirlowEngine/Export/ExportWorkFolder.h"
#include "TirlowEngine/Export/Exporter.h"
#include "TirlowEngine/Export/SystemEncoder.h"
#include "TirlowEngine/SoundChain/LoudnessMeter.h"
#include "TirlowEngine/SoundChain/TruePeak.h"

namespace tirlow {
namespace {

using testing::SyntheticRender;
using testing::SyntheticTrack;

std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

template <class Error, class Action>
Error thrown(Action&& action) {
  try {
    action();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "nothing was thrown";
  throw std::logic_error("nothing thrown");
}

class ExporterTest : public ::testing::Test {
 protected:
  static std::shared_ptr<SyntheticRender> twoSpeakers(std::int64_t frames = 48000 * 4) {
    return std::make_shared<SyntheticRender>(
        48000, frames,
        std::vector<SyntheticTrack>{{SyntheticTrack::Kind::speech, 1, 0.1, 1}, {SyntheticTrack::Kind::speech, 2, 0.03, 2}});
  }

  ExportOptions options(ExportFormat format, bool perSpeaker = false, std::string base = "Talk") const {
    ExportOptions o;
    o.format = format;
    o.loudness = LoudnessTarget::podcastStereo();
    o.perSpeaker = perSpeaker;
    o.folder = folder.path();
    o.baseName = std::move(base);
    return o;
  }

  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("export-");
};

// Every format, one file and one per speaker: exact frame counts by our
// reader and by ffmpeg, loudness within 0.5 LU of the target by our meter
// and by libebur128, true peak under the ceiling.
TEST_F(ExporterTest, EveryFormatMeetsTheTargetWithExactLengths) {
  const auto graph = twoSpeakers();
  Exporter exporter(graph, {"Ann", "Bo"}, LameLibrary::defaultPath());
  ASSERT_EQ(exporter.formats().size(), 4u);
  for (const auto format : allExportFormats) {
    for (const bool perSpeaker : {false, true}) {
      SCOPED_TRACE(std::string(rawValue(format)) + (perSpeaker ? " per speaker" : " mix"));
      const auto result = exporter.exportFiles(options(format, perSpeaker), {}, {});
      EXPECT_TRUE(result.cached);
      ASSERT_EQ(result.files.size(), perSpeaker ? 2u : 1u);
      // The limiter holds lossless files under −1.5 dBTP; lossy files are
      // limited to −1.8 before encoding and their decoded peak is held
      // under −1.5 by the trim.
      const double ceiling = -1.5;
      for (std::size_t i = 0; i < result.files.size(); ++i) {
        const auto& file = result.files[i];
        const std::string ext = std::string(rawValue(format));
        const std::string expectedName =
            perSpeaker ? std::string("Talk \u2013 ") + (i == 0 ? "Ann." : "Bo.") + ext : "Talk." + ext;
        EXPECT_EQ(file.url, folder.path() / expectedName);
        EXPECT_EQ(file.outcome, LoudnessFit::Outcome::reached);
        EXPECT_NEAR(file.loudness, -16, 0.5);
        EXPECT_LE(file.truePeak, ceiling);
        EXPECT_GE(file.renders, 1);
        EXPECT_LE(file.renders, isLossy(format) ? 4 : 3);
        EXPECT_FALSE(file.peakOverCeiling);

        const auto source = AudioSource::open(file.url);
        EXPECT_EQ(source->info().frames, graph->totalFrames());
        const auto decoded = testing::decodeWithFfmpeg(file.url);
        const std::int64_t channels = perSpeaker ? (i == 0 ? 1 : 2) : 2;
        EXPECT_EQ(decoded.channels, channels);
        if (format == ExportFormat::m4a) {
          EXPECT_EQ(testing::mpeg4EditList(file.url).duration, graph->totalFrames());
        } else {
          EXPECT_EQ(decoded.frames(), graph->totalFrames());
        }
        testing::Channels audio = decoded.samples;
        for (auto& channel : audio) channel.resize(std::size_t(graph->totalFrames()));
        const auto reference = testing::referenceLevels(audio, 48000);
        EXPECT_NEAR(reference.loudness, -16, 0.5);
        // What the export reported (its chain, or our reader's decode for
        // lossy files) agrees with the reference on ffmpeg's decode.
        EXPECT_NEAR(file.loudness, reference.loudness, 0.05);
        EXPECT_NEAR(file.truePeak, reference.truePeak, 0.15);
        EXPECT_LE(reference.truePeak, ceiling + 0.05);
        LoudnessMeter meter(channels, 48000);
        meter.add(audio);
        EXPECT_NEAR(meter.integratedLoudness(), -16, 0.5);
      }
      for (const auto& file : result.files) std::filesystem::remove(file.url);
      EXPECT_TRUE(folderEntries(folder.path()).empty());
    }
  }
}

TEST_F(ExporterTest, OutputsAndEstimates) {
  const auto graph = std::make_shared<SyntheticRender>(48000, 48000 * 60,
                                                       std::vector<SyntheticTrack>{{SyntheticTrack::Kind::speech, 2}});
  Exporter exporter(graph, {});
  EXPECT_EQ(exporter.estimatedBytes(options(ExportFormat::wav)), 17284096);
  EXPECT_EQ(exporter.estimatedBytes(options(ExportFormat::flac)), 12968192);
  EXPECT_EQ(exporter.estimatedBytes(options(ExportFormat::mp3)), 961024);
  EXPECT_EQ(exporter.estimatedBytes(options(ExportFormat::m4a)), 975346);

  const auto six = std::make_shared<SyntheticRender>(
      48000, 4800, std::vector<SyntheticTrack>{{SyntheticTrack::Kind::speech, 6}, {SyntheticTrack::Kind::speech, 1}});
  Exporter many(six, {"Ann", "  \n"});
  EXPECT_EQ(many.outputs(options(ExportFormat::mp3)), (std::vector<Exporter::Output>{{{0, 6}, std::nullopt, 2}}));
  EXPECT_EQ(many.outputs(options(ExportFormat::wav)), (std::vector<Exporter::Output>{{{0, 6}, std::nullopt, 6}}));
  EXPECT_EQ(many.outputs(options(ExportFormat::flac, true)),
            (std::vector<Exporter::Output>{{{0, 6}, "Ann", 6}, {{6, 7}, "Speaker 2", 1}}));
  Exporter unnamed(six, {});
  EXPECT_EQ(unnamed.outputs(options(ExportFormat::wav, true))[0].speaker, "Speaker 1");
}

TEST_F(ExporterTest, SixChannelMixBecomesATwoChannelMp3) {
  const auto six = std::make_shared<SyntheticRender>(48000, 48000 * 2,
                                                     std::vector<SyntheticTrack>{{SyntheticTrack::Kind::speech, 6}});
  Exporter exporter(six, {}, LameLibrary::defaultPath());
  const auto result = exporter.exportFiles(options(ExportFormat::mp3), {}, {});
  EXPECT_EQ(AudioSource::open(result.files.at(0).url)->info().channels, 2);
}

TEST_F(ExporterTest, RefusalsBeforeAnythingIsWritten) {
  const auto graph = twoSpeakers(4800);
  Exporter noLame(graph, {}, std::filesystem::path("/nonexistent/libmp3lame.so.0"));
  EXPECT_EQ(noLame.formats().size(), 3u);
  auto missing = options(ExportFormat::mp3);
  missing.folder = folder.path() / "gone";
  // MP3 without its library fails before the folder is even looked at.
  EXPECT_EQ(thrown<ExportError>([&] { noLame.exportFiles(missing, {}, {}); }),
            ExportError::formatUnavailable(ExportFormat::mp3));
  missing.format = ExportFormat::wav;
  EXPECT_EQ(thrown<ExportError>([&] { noLame.exportFiles(missing, {}, {}); }), ExportError::cannotWrite("gone"));

  int encoders = 0;
  Exporter counted(graph, {});
  counted.makeEncoder = [&](const EncoderRequest& request) {
    ++encoders;
    return Exporter::defaultEncoder(request);
  };
  DiskSpace::Override space({[](const auto&) { return std::optional<std::int64_t>(1'000'000); },
                             [](const auto&) { return std::optional<std::int64_t>(1'000'000); }});
  EXPECT_EQ(thrown<AudioError>([&] { counted.exportFiles(options(ExportFormat::wav), {}, {}); }).kind(),
            AudioError::Kind::diskFull);
  EXPECT_EQ(encoders, 0);
  EXPECT_TRUE(folderEntries(folder.path()).empty());
}

TEST_F(ExporterTest, ProgressRisesThroughThePasses) {
  const auto graph = twoSpeakers(48000 * 2);
  Exporter exporter(graph, {});
  std::vector<double> values;
  std::vector<int> rendersSeen;
  graph->beforeBlock = [&](std::int64_t) { rendersSeen.push_back(graph->renders.load()); };
  const auto result = exporter.exportFiles(options(ExportFormat::wav), [&](double p) { values.push_back(p); }, {});
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_TRUE(std::adjacent_find(values.begin(), values.end()) == values.end());  // strictly rising
  const int renders = result.files[0].renders;
  // Every value before 1 stays inside the passes that were made.
  EXPECT_LE(values[values.size() - 2], (1.0 + renders) / 4);
  EXPECT_GE(values[values.size() - 2], (0.9 + renders) / 4);
  // With the cache the graph rendered once.
  EXPECT_TRUE(result.cached);
  EXPECT_EQ(graph->renders.load(), 1);
}

TEST_F(ExporterTest, WithoutACacheEveryPassRenders) {
  const auto graph = twoSpeakers(48000);
  Exporter exporter(graph, {});
  {
    // The cache cannot be written: the export goes on without it.
    ExportFile::FaultOverride fault([](const std::filesystem::path& path, auto, auto) {
      return path.extension() == ".cache" ? EIO : 0;
    });
    const auto result = exporter.exportFiles(options(ExportFormat::flac), {}, {});
    EXPECT_FALSE(result.cached);
    EXPECT_EQ(graph->renders.load(), 1 + result.files[0].renders);
  }
  graph->renders = 0;
  exporter.allowsCache = false;
  const auto result = exporter.exportFiles(options(ExportFormat::flac, false, "Again"), {}, {});
  EXPECT_FALSE(result.cached);
  EXPECT_EQ(graph->renders.load(), 1 + result.files[0].renders);
}

TEST_F(ExporterTest, SilenceIsWrittenOnceWithoutLoudness) {
  const auto graph = std::make_shared<SyntheticRender>(48000, 48000, std::vector<SyntheticTrack>{{SyntheticTrack::Kind::silence, 2}});
  Exporter exporter(graph, {});
  const auto result = exporter.exportFiles(options(ExportFormat::wav), {}, {});
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].outcome, LoudnessFit::Outcome::noLoudness);
  EXPECT_EQ(result.files[0].renders, 1);
  EXPECT_EQ(result.files[0].gainDB, 0);
  EXPECT_EQ(AudioSource::open(result.files[0].url)->info().frames, 48000);
}

TEST_F(ExporterTest, PeakyAudioNeedsTooMuchLimiting) {
  const auto graph = std::make_shared<SyntheticRender>(48000, 48000 * 3, std::vector<SyntheticTrack>{{SyntheticTrack::Kind::clicks, 1, 0.9}});
  Exporter exporter(graph, {});
  const auto result = exporter.exportFiles(options(ExportFormat::wav), {}, {});
  const auto& file = result.files.at(0);
  EXPECT_GT(file.renders, 1);
  EXPECT_EQ(file.outcome, LoudnessFit::Outcome::needsTooMuchLimiting);
  EXPECT_LE(file.truePeak, -1.5);
}

TEST_F(ExporterTest, LargeWavUsesRf64) {
  const auto graph = twoSpeakers(48000);
  Exporter exporter(graph, {});
  exporter.wavLimitBytes = 1000;
  const auto result = exporter.exportFiles(options(ExportFormat::wav), {}, {});
  const auto bytes = testing::fileBytes(result.files.at(0).url);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RF64");
  EXPECT_EQ(testing::decodeWithFfmpeg(result.files[0].url).frames(), 48000);
}

TEST_F(ExporterTest, CancellingDuringTheSecondEncodingRenderLeavesNothing) {
  const auto graph = std::make_shared<SyntheticRender>(48000, 48000 * 3, std::vector<SyntheticTrack>{{SyntheticTrack::Kind::clicks, 1, 0.9}});
  Exporter exporter(graph, {});
  std::stop_source stop;
  const auto error = thrown<AudioError>([&] {
    exporter.exportFiles(options(ExportFormat::wav), [&](double p) {
      if (p > 2.5 / 4) stop.request_stop();
    }, stop.get_token());
  });
  EXPECT_EQ(error.kind(), AudioError::Kind::cancelled);
  EXPECT_TRUE(folderEntries(folder.path()).empty());
}

TEST_F(ExporterTest, RenderThatEndsEarly) {
  const auto graph = twoSpeakers(48000);
  graph->endAfter = 8192 * 3;
  Exporter exporter(graph, {});
  EXPECT_EQ(thrown<ExportError>([&] { exporter.exportFiles(options(ExportFormat::wav), {}, {}); }),
            ExportError::renderIncomplete(8192 * 3, 48000));
  EXPECT_TRUE(folderEntries(folder.path()).empty());
}

TEST_F(ExporterTest, AVolumeThatFillsDuringTheExportLeavesNoPartialFile) {
  for (const auto format : {ExportFormat::wav, ExportFormat::m4a, ExportFormat::flac, ExportFormat::mp3}) {
    const auto graph = twoSpeakers(48000 * 3);
    Exporter exporter(graph, {}, LameLibrary::defaultPath());
    std::atomic<std::int64_t> written{0};
    std::atomic<bool> full{false};
    // The volume takes 60 kB of export files, then is full.
    ExportFile::FaultOverride fault([&](const std::filesystem::path& path, auto, std::size_t size) {
      if (path.extension() == ".cache") return 0;
      if (full || (written += std::int64_t(size)) > 60'000) {
        full = true;
        return ENOSPC;
      }
      return 0;
    });
    DiskSpace::Override space({[&](const auto&) { return std::optional<std::int64_t>(full ? 4096 : 1'000'000'000); },
                               [&](const auto&) { return std::optional<std::int64_t>(full ? 4096 : 1'000'000'000); }});
    const auto error = thrown<AudioError>([&] { exporter.exportFiles(options(format), {}, {}); });
    EXPECT_EQ(error.kind(), AudioError::Kind::diskFull) << rawValue(format);
    EXPECT_TRUE(folderEntries(folder.path()).empty()) << rawValue(format);
  }
}

TEST_F(ExporterTest, TakenNamesGetTheNextNumber) {
  const auto graph = twoSpeakers(4800 * 2);
  Exporter exporter(graph, {"Ann", "Bo"});
  std::ofstream(folder.path() / "Episode.wav") << "x";
  EXPECT_EQ(exporter.exportURLs(options(ExportFormat::wav, false, "Episode"), {}, {}),
            std::vector<std::filesystem::path>{folder.path() / "Episode 2.wav"});
  EXPECT_EQ(exporter.exportURLs(options(ExportFormat::wav, false, "Episode"), {}, {}),
            std::vector<std::filesystem::path>{folder.path() / "Episode 3.wav"});
  EXPECT_EQ(testing::fileBytes(folder.path() / "Episode.wav").size(), 1u);  // untouched
  std::ofstream(folder.path() / "Show \u2013 Ann.flac") << "x";
  EXPECT_EQ(exporter.exportURLs(options(ExportFormat::flac, true, "Show"), {}, {}),
            (std::vector<std::filesystem::path>{folder.path() / "Show 2 \u2013 Ann.flac", folder.path() / "Show 2 \u2013 Bo.flac"}));
}

TEST_F(ExporterTest, StaleTemporaryFilesAreSweptAfterADay) {
  const auto make = [&](const std::string& name, double hoursAgo) {
    const auto path = folder.path() / name;
    std::ofstream(path) << "x";
    const std::time_t when = std::time(nullptr) - std::time_t(hoursAgo * 3600);
    struct utimbuf times {when, when};
    ::utime(path.c_str(), &times);
  };
  const std::string old = ExportJob::temporaryName("wav");
  const std::string recent = ExportJob::temporaryName("cache");
  make(old, 25);
  make(recent, 1);
  make(".tirlow-export-notes.txt", 25);  // not one of ours
  Exporter exporter(twoSpeakers(4800), {});
  const auto result = exporter.exportFiles(options(ExportFormat::wav), {}, {});
  std::vector<std::string> kept = {".tirlow-export-notes.txt", recent, "Talk.wav"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(folderEntries(folder.path()), kept);
  EXPECT_TRUE(ExportJob::isTemporaryName(old));
  EXPECT_FALSE(ExportJob::isTemporaryName(".tirlow-export-1234.wav"));
}

// With a work folder the renders never lie beside the person's files: while
// the export runs, the destination holds nothing of it, the work folder the
// cache and the encoded file; at the end only the exported file remains.
TEST_F(ExporterTest, TemporariesLiveInTheWorkFolder) {
  const auto cache = platform::PrivateTempFolder::create("export-cache-");
  auto work = ExportWorkFolder::claim(cache.path() / "Export");
  const auto graph = twoSpeakers(48000 * 2);
  Exporter exporter(graph, {});
  exporter.workFolder = work.path();
  std::set<std::string> seenBeside;
  std::set<std::string> seenInWork;
  // Looked at between blocks of every pass, the encoding ones included.
  const auto look = [&](double) {
    for (const auto& name : folderEntries(folder.path())) seenBeside.insert(name);
    for (const auto& name : folderEntries(work.path()))
      seenInWork.insert(name.substr(name.rfind('.') + 1));
  };
  const auto result = exporter.exportFiles(options(ExportFormat::flac), look, {});
  EXPECT_TRUE(result.cached);
  // Only the exported file itself, once moved into place.
  EXPECT_TRUE(seenBeside.empty() || seenBeside == std::set<std::string>{"Talk.flac"});
  EXPECT_EQ(seenInWork, (std::set<std::string>{"cache", "flac"}));
  EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"Talk.flac"});
  EXPECT_TRUE(folderEntries(work.path()).empty());
}

// A process that is killed leaves its work folder; the next sweep removes it
// whatever its age, and never one whose process still runs.
TEST(ExportWorkFolder, TheSweepRemovesWhatEndedProcessesLeftAndNothingElse) {
  const auto cache = platform::PrivateTempFolder::create("export-cache-");
  const auto root = cache.path() / "Export";
  auto mine = ExportWorkFolder::claim(root);
  std::ofstream(mine.path() / "render.cache") << "mine";
  // A process that holds its lock while it runs, then is killed.
  const auto lock = root / "export-1-A.lock";
  std::filesystem::create_directories(root / "export-1-A");
  std::ofstream(root / "export-1-A/big.cache") << std::string(4096, 'x');
  const auto ready = root / "held";
  // The shell takes the lock on a descriptor of its own and becomes the
  // sleep, so the lock lives exactly as long as that one process. The touch
  // that signals readiness must not inherit the descriptor: under load it
  // can outlive the sleep by long enough to keep the lock past the kill.
  const std::string script = "exec 9>'" + lock.string() + "'; /usr/bin/flock 9; touch '" + ready.string() +
                             "' 9>&-; exec sleep 600";
  std::vector<std::string> arguments = {"/bin/sh", "-c", script};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t holder = 0;
  ASSERT_EQ(::posix_spawn(&holder, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  while (!std::filesystem::exists(ready)) {
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, WNOHANG), 0) << "the lock holder ended early";
    std::this_thread::yield();
  }
  // Left by an ended process: a folder and its free lock, a folder whose lock is gone.
  std::filesystem::create_directories(root / "export-2-B");
  std::ofstream(root / "export-2-B.lock");
  std::filesystem::create_directories(root / "export-3-C");
  std::ofstream(root / "notes.txt") << "not ours";

  EXPECT_EQ(ExportWorkFolder::sweep(root), 2);
  std::vector<std::string> left = {mine.path().filename().string(), mine.path().filename().string() + ".lock",
                                   "export-1-A", "export-1-A.lock", "held", "notes.txt"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(folderEntries(root), left);
  EXPECT_TRUE(std::filesystem::exists(mine.path() / "render.cache"));

  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(ExportWorkFolder::sweep(root), 1);
  EXPECT_FALSE(std::filesystem::exists(root / "export-1-A"));
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_TRUE(std::filesystem::exists(mine.path()));

  const auto path = mine.path();
  { ExportWorkFolder gone = std::move(mine); }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".lock"));
}

// Export caches on a RAM-backed volume and destinations in the build tree:
// two volumes, so the encoded files are written beside the person's files.
platform::PrivateTempFolder otherVolumeCache() {
  return platform::PrivateTempFolder::create("export-cache-", "/dev/shm");
}

platform::PrivateTempFolder buildTreeFolder(std::string_view prefix) {
  return platform::PrivateTempFolder::create(prefix, TIRLOW_BINARY_DIR);
}

bool sameVolume(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat one {}, two {};
  return ::stat(a.c_str(), &one) == 0 && ::stat(b.c_str(), &two) == 0 && one.st_dev == two.st_dev;
}

std::vector<std::string> temporaryEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& name : folderEntries(folder))
    if (ExportJob::isTemporaryName(name)) names.push_back(name);
  return names;
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// While an export writes beside the person's files, its work folder lists
// each of them before it is made; when the export ends,
// completed or cancelled, the list goes with the files.
TEST_F(ExporterTest, FilesWrittenOnAnotherVolumeAreRecordedInTheWorkFolder) {
  struct Case {
    const char* name;
    bool cancel;
  };
  for (const Case& c : {Case{"completed", false}, Case{"cancelled", true}}) {
    SCOPED_TRACE(c.name);
    const auto cache = otherVolumeCache();
    const auto destination = buildTreeFolder("export-destination-");
    ASSERT_FALSE(sameVolume(cache.path(), destination.path()));
    auto work = ExportWorkFolder::claim(cache.path() / "Export");
    Exporter exporter(twoSpeakers(48000 * 2), {});
    exporter.workFolder = work.path();
    auto o = options(ExportFormat::wav);
    o.folder = destination.path();
    std::stop_source stop;
    std::set<std::string> besideWhileEncoding;
    bool everyOneRecorded = true;
    const auto look = [&](double p) {
      if (p <= 0.25) return;  // the measuring render writes only the cache
      std::string listed;
      for (const auto& name : folderEntries(work.path()))
        if (ExportWorkFolder::isRecordName(name)) listed += fileText(work.path() / name);
      for (const auto& name : temporaryEntries(destination.path())) {
        besideWhileEncoding.insert(name);
        const std::string entry = (destination.path() / name).string() + '\0';
        if (listed.find(entry) == std::string::npos) everyOneRecorded = false;
      }
      if (c.cancel) stop.request_stop();
    };
    if (c.cancel) {
      EXPECT_EQ(thrown<AudioError>([&] { exporter.exportFiles(o, look, stop.get_token()); }),
                AudioError::cancelled());
      EXPECT_TRUE(folderEntries(destination.path()).empty());
    } else {
      EXPECT_TRUE(exporter.exportFiles(o, look, {}).cached);
      EXPECT_EQ(folderEntries(destination.path()), std::vector<std::string>{"Talk.wav"});
    }
    EXPECT_FALSE(besideWhileEncoding.empty());
    EXPECT_TRUE(everyOneRecorded);
    EXPECT_TRUE(folderEntries(work.path()).empty());
  }
}

// The child of the test below: this program again, told its folders in the
// environment. It exports with its work folder on another volume than the
// destination and, once the encoding render writes beside the person's
// files, says so and waits to be killed.
constexpr const char* kExportChildCache = "TIRLOW_TEST_EXPORT_CHILD_CACHE";
constexpr const char* kExportChildFolder = "TIRLOW_TEST_EXPORT_CHILD_FOLDER";

TEST(ExportChild, DISABLED_ExportsUntilKilled) {
  const char* cache = std::getenv(kExportChildCache);
  const char* folder = std::getenv(kExportChildFolder);
  ASSERT_NE(cache, nullptr);
  ASSERT_NE(folder, nullptr);
  const std::filesystem::path destination = std::filesystem::path(folder) / "Talk";
  auto work = ExportWorkFolder::claim(cache);
  Exporter exporter(std::make_shared<SyntheticRender>(48000, 48000 * 4,
                                                      std::vector<SyntheticTrack>{{SyntheticTrack::Kind::speech, 2, 0.1, 1}}),
                    {});
  exporter.workFolder = work.path();
  ExportOptions o;
  o.format = ExportFormat::m4a;
  o.folder = destination;
  o.baseName = "Talk";
  exporter.exportFiles(
      o,
      [&](double p) {
        if (p < 0.3 || temporaryEntries(destination).empty()) return;
        std::ofstream(std::filesystem::path(folder) / "child-ready") << "writing";
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      {});
  FAIL() << "the export ended before it was killed";
}

// An export killed while it writes to another volume than the export cache
// leaves a hidden partial file beside the person's files; the next sweep of
// the cache removes it with the work folder, and leaves the person's files
// and another export's temporary in that folder alone.
TEST(ExportWorkFolder, TheSweepRemovesWhatAKilledExportLeftOnAnotherVolume) {
  const auto cache = otherVolumeCache();
  const auto folder = buildTreeFolder("export-killed-");
  ASSERT_FALSE(sameVolume(cache.path(), folder.path()));
  const auto root = cache.path() / "Export";
  const auto destination = folder.path() / "Talk";
  std::filesystem::create_directories(destination);
  const std::string another = ExportJob::temporaryName("m4a");
  std::ofstream(destination / another) << "another export's";
  std::ofstream(destination / "Notes.txt") << "the person's";

  std::string cacheVariable = std::string(kExportChildCache) + "=" + root.string();
  std::string folderVariable = std::string(kExportChildFolder) + "=" + folder.path().string();
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
  environment.push_back(cacheVariable.data());
  environment.push_back(folderVariable.data());
  environment.push_back(nullptr);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=ExportChild.DISABLED_ExportsUntilKilled";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* arguments[] = {program.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environment.data()), 0);
  bool ready = false;
  for (int i = 0; i < 12000 && !ready; ++i) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) break;  // ended early: its output says why
    ready = std::filesystem::exists(folder.path() / "child-ready");
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(ready) << "the child never reached the state it is killed in";
  ASSERT_EQ(temporaryEntries(destination).size(), 2u);  // the partial file beside another's

  EXPECT_EQ(ExportWorkFolder::sweep(root), 1);
  std::vector<std::string> left = {another, "Notes.txt"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(folderEntries(destination), left);
  EXPECT_TRUE(folderEntries(root).empty());
}

// What an ended run's list names goes only when it is a regular file with a
// temporary's name; the lists of a living run, a link,
// a folder, the person's own file and an entry cut short by a kill stay.
TEST(ExportWorkFolder, TheSweepRemovesOnlyRecordedTemporaries) {
  const auto cache = platform::PrivateTempFolder::create("export-cache-");
  const auto root = cache.path() / "Export";
  const auto beside = platform::PrivateTempFolder::create("export-beside-");
  auto alive = ExportWorkFolder::claim(root);
  const auto dead = root / "export-9-DEAD";
  std::filesystem::create_directories(dead);
  std::ofstream(root / "export-9-DEAD.lock");

  struct Entry {
    const char* what;
    std::string name;
    enum { file, link, folder } kind;
    bool removed;
  };
  const std::vector<Entry> entries = {
      {"a partial file", ExportJob::temporaryName("m4a"), Entry::file, true},
      {"a partial cache", ExportJob::temporaryName("cache"), Entry::file, true},
      {"the person's file", "Talk.m4a", Entry::file, false},
      {"a link with a temporary's name", ExportJob::temporaryName("wav"), Entry::link, false},
      {"a folder with a temporary's name", ExportJob::temporaryName("flac"), Entry::folder, false},
  };
  std::ofstream(beside.path() / "target.txt") << "linked";
  std::string list;
  for (const auto& entry : entries) {
    const auto path = beside.path() / entry.name;
    switch (entry.kind) {
      case Entry::file: std::ofstream(path) << entry.what; break;
      case Entry::link: std::filesystem::create_symlink(beside.path() / "target.txt", path); break;
      case Entry::folder: std::filesystem::create_directories(path); break;
    }
    list += path.string() + '\0';
  }
  const std::string cut = ExportJob::temporaryName("mp3");
  const std::string living = ExportJob::temporaryName("mp3");
  for (const auto& name : {cut, living}) std::ofstream(beside.path() / name) << "x";
  list += (beside.path() / cut).string();  // no NUL: the kill came mid-entry
  std::ofstream(dead / "elsewhere-1.list", std::ios::binary) << list;
  {
    ExportWorkFolder::Record record(alive.path());
    ASSERT_TRUE(record.add(beside.path() / living));

    EXPECT_EQ(ExportWorkFolder::sweep(root), 1);
    for (const auto& entry : entries) {
      EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(beside.path() / entry.name)), !entry.removed)
          << entry.what;
    }
    EXPECT_TRUE(std::filesystem::exists(beside.path() / "target.txt"));
    for (const auto& name : {cut, living}) EXPECT_TRUE(std::filesystem::exists(beside.path() / name));
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(record.path()));
  }
  EXPECT_TRUE(folderEntries(alive.path()).empty());
}

TEST_F(ExporterTest, AFailedMoveIsUndone) {
  const auto graph = twoSpeakers(4800);
  Exporter exporter(graph, {"Ann", "Bo"});
  ExportJob job(exporter, options(ExportFormat::wav, true), exporter.outputs(options(ExportFormat::wav, true)), {}, {});
  const auto first = folder.path() / ExportJob::temporaryName("wav");
  const auto second = folder.path() / ExportJob::temporaryName("wav");  // never written: its rename fails
  std::ofstream(first) << "one";
  const auto error = thrown<ExportError>([&] { job.moveIntoPlace({first, second}); });
  EXPECT_EQ(error, ExportError::cannotWrite("Talk \u2013 Bo.wav"));
  EXPECT_TRUE(std::filesystem::exists(first));  // moved back
  EXPECT_TRUE(job.moved().empty());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "Talk \u2013 Ann.wav"));
}

}  // namespace
}  // namespace tirlow
