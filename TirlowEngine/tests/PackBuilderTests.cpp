/*
 * Runs pack installs end to end against a local HTTPS server that plays the hub, with small shell
 * scripts as converters and a private temporary folder for the store. The fixture holds one recipe
 * with two served files; a test changes the recipe, the converter script or the options, calls
 * install(), then checks the stored exception, the progress events and the folder tree together.
 * Options have to be set before the call, because context() copies them at that moment. Further
 * tests run the converter runner on its own, the model store on top of the builder, and the
 * validation of the built-in recipes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/LanguagePacks/ConverterRun.h"
#include "TirlowEngine/LanguagePacks/ModelStore.h"
#include "TirlowEngine/LanguagePacks/PackBuilder.h"
#include "TirlowEngine/tests/FolderTree.h"
#include "TirlowEngine/tests/LanguagePackFixture.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Errors/ExceptionText.h"

using namespace tirlow;
using namespace tirlow::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The result of one install: its progress events in the order they were received, and the
// exception it threw, which is null on success.
struct BuildOutcome {
  std::vector<DownloadProgress> events;
  std::exception_ptr failure;

  // Rethrows the stored exception to find out its type. Success and a failure of some other type
  // both give nullopt, so a test that needs to know there was no failure must look at failure
  // itself.
  template <class E>
  std::optional<E> error() const {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const E& error) {
      return error;
    } catch (...) {
    }
    return std::nullopt;
  }
};

bool processEnded(pid_t pid) {
  // Bounded: a killed process is gone long before this.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    // Signal 0 delivers nothing and only asks whether the pid exists. Only ESRCH counts as ended,
    // so a refusal for another reason keeps polling, and so does a process that has exited but has
    // not been reaped yet.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class PackBuilderTest : public ::testing::Test {
 protected:
  PackBuilderTest()
      : server({"hub.test"}),
        folder(platform::PrivateTempFolder::create("tirlow-builds-")),
        layout{folder.path() / "Models"},
        hubURL(*platform::net::Url::parse("https://hub.test")) {
    // The session gets the server's own trust and connection overrides, because hub.test is a
    // reserved name that public DNS does not resolve.
    NetworkPolicy::Options options;
    options.trust = server.trust();
    options.connectionOverrides = server.connectionOverrides();
    session = NetworkPolicy::session(hubURL, "1.0", options);

    recipe.id = "align-xx";
    recipe.version = "v2";
    recipe.licence = "Apache-2.0";
    recipe.credit = "a maker's model";
    recipe.outPath = "packs/align-xx/v2";
    // remotePath() spells out the same 40 letters, so a change of the commit here has to be made
    // there too, or the recipe asks for paths that are not served.
    recipe.hub = HubSource{"maker/model", std::string(40, 'a'), {}};
    recipe.hub->files.push_back(serve("config.json", "{\"layers\": 2}"));
    // Several of the transfer's 256 KiB buffers, so progress comes between.
    recipe.hub->files.push_back(serve("weights/model.bin", bytesOf(700'000, 7)));
    recipe.converter = "convert-test";
    recipe.builtBytes = 1000;
    converter("convert-test", R"(
echo "stage reading"
echo "progress 0.25"
cp "$src/config.json" "$out/config.json"
cat "$src/weights/model.bin" | wc -c > "$out/weights-size.txt"
echo "Apache-2.0 text" > "$out/LICENSE.txt"
echo "progress 1"
)");
  }

  // Serves the content and returns the matching table entry, with its real hash and size. A test
  // that serves a path again and drops the result leaves the recipe with the old hash, which is
  // how a checksum mismatch is made.
  ModelFile serve(const std::string& path, const std::string& content) {
    server.serveBytes(remotePath(path), content);
    return ModelFile{path, sha256Text(content), static_cast<std::int64_t>(content.size())};
  }
  std::string remotePath(const std::string& path) const {
    return "/maker/model/resolve/" + std::string(40, 'a') + "/" + path;
  }

  // A converter script: $src and $out are its folders.
  void converter(const std::string& name, const std::string& body) {
    const auto path = folder.path() / "bin" / name;
    // The runner passes --source, the source folder, --out and the output folder, so $2 and $4 are
    // the two folders. With set -e a command that fails ends the script with an error instead of
    // letting the build look complete. Writing a name again replaces its script for the next
    // install.
    writeFile(path, "#!/bin/sh\nset -e\nsrc=\"$2\"\nout=\"$4\"\n" + body);
    ::chmod(path.c_str(), 0755);
    converters[name] = path;
  }

  // Options are copied now, but the two finders capture this and look in the maps when they are
  // called. A converter replaced later is therefore still found, and the context must not be used
  // after the fixture is gone.
  PackBuilder::Context context(std::shared_ptr<Transfer::ProgressChannel> channel, std::stop_token stop = {}) {
    PackBuilder::Context result;
    result.retries = Transfer::Retries{4, 10ms, 30s};
    result.hubURL = hubURL;
    result.layout = layout;
    result.session = session;
    result.findConverter = [this](std::string_view name) -> std::optional<std::vector<std::string>> {
      auto found = converters.find(std::string(name));
      if (found == converters.end()) return std::nullopt;
      return std::vector<std::string>{found->second.string()};
    };
    result.findBundle = [this](std::string_view name) -> std::optional<fs::path> {
      auto found = bundles.find(std::string(name));
      if (found == bundles.end()) return std::nullopt;
      return found->second;
    };
    // With no interval, progress is not held back by time, so tests can look for one particular
    // fraction such as 0.25.
    result.progressInterval = 0ms;
    result.continuation = std::move(channel);
    result.stop = std::move(stop);
    result.keepSources = keepSources;
    result.freeSpace = freeSpace;
    return result;
  }

  // Runs the build on the calling thread, and nobody reads the channel until it has ended. The
  // exception is kept rather than passed on, so that a failed build's events can be checked as
  // well.
  BuildOutcome install(const PackRecipe& what) {
    auto channel = Transfer::ProgressChannel::make();
    BuildOutcome outcome;
    try {
      PackBuilder::install(what, context(channel));
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    // Reached after success and failure alike; the events are drained only once nothing more can
    // be sent.
    channel->finish();
    while (auto event = channel->tryReceive()) outcome.events.push_back(*event);
    return outcome;
  }

  // Runs the install on a thread and stops it once the converter reports
  // its first progress.
  BuildOutcome installStoppedWhileBuilding() {
    auto channel = Transfer::ProgressChannel::make();
    std::stop_source stop;
    BuildOutcome outcome;
    // The worker writes only outcome.failure and this thread writes only outcome.events, so the
    // two need no lock; the failure is read after the join.
    std::thread worker([&] {
      try {
        PackBuilder::install(recipe, context(channel, stop.get_token()));
      } catch (...) {
        outcome.failure = std::current_exception();
      }
      // Has to run after a failure too: the loop below blocks in receive() until the channel is
      // finished, and would otherwise never end.
      channel->finish();
    });
    while (auto event = channel->receive()) {
      outcome.events.push_back(*event);
      // The start of a build is already reported as 0, before the script has said anything.
      // Waiting for more than 0 makes sure that the converter is running when the stop arrives.
      if (event->building && *event->building > 0) stop.request_stop();
    }
    worker.join();
    return outcome;
  }

  fs::path pack() const { return layout.root / recipe.id; }
  std::size_t hubRequests(const std::string& path) const { return server.requestsFor(remotePath(path)).size(); }
  // The lock file stays in the staging root between builds, so a store with no build left over
  // shows exactly one entry, "lock".
  std::set<std::string> staged() const { return treeEntries(PackBuilder::stagingRoot(layout)); }

  platform::testing::LocalHttpsServer server;
  platform::PrivateTempFolder folder;
  // Built from the path of folder, so it must stay declared after it: members are initialised in
  // the order of their declaration, whatever order the constructor lists them in.
  Layout layout;
  platform::net::Url hubURL;
  std::shared_ptr<platform::net::HttpSession> session;
  PackRecipe recipe;
  std::map<std::string, fs::path> converters;
  std::map<std::string, fs::path> bundles;
  bool keepSources = false;
  // Empty unless a test sets it; context() hands it on as it is.
  std::function<std::int64_t()> freeSpace;
};

// Holds the lock another process's build would hold on a folder of the
// store's (a lock of its own open file, so it stands against this process
// too).
struct HeldLock {
  explicit HeldLock(const fs::path& folder) {
    fs::create_directories(folder);
    // O_CLOEXEC keeps a converter started meanwhile from inheriting the descriptor. An inherited
    // copy would keep the lock held after release() has closed this one.
    fd = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB makes a lock that is already taken fail the test at once instead of hanging it.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { release(); }
  void release() {
    // The event loop, the patience thread and the destructor may each call release(). The exchange
    // gives the descriptor to one of them only, so it is closed once and a number reused since
    // then is not closed by mistake. Closing it drops the lock.
    if (const int held = fd.exchange(-1); held >= 0) ::close(held);
  }
  std::atomic<int> fd = -1;
};

}  // namespace

TEST_F(PackBuilderTest, BuildsThePackInPlaceWithItsMarkerAndProgress) {
  const auto outcome = install(recipe);
  ASSERT_FALSE(outcome.failure) << platform::exceptionText(outcome.failure);

  EXPECT_EQ(layout.installedVersion(recipe.id), "v2");
  const auto out = pack() / recipe.outPath;
  EXPECT_EQ(readFile(out / "config.json"), "{\"layers\": 2}");
  EXPECT_EQ(readFile(out / "weights-size.txt"), "700000\n");
  EXPECT_TRUE(fs::exists(out / "LICENSE.txt"));

  // Bytes while fetching, the build's fraction once every byte is in, and
  // the finished pack last.
  const auto total = recipe.downloadBytes();
  // At least the opening event, one with bytes, one with the build's fraction and the finished
  // one.
  ASSERT_GE(outcome.events.size(), 4u);
  EXPECT_EQ(outcome.events.front(), (DownloadProgress{"align-xx", 0, total, std::nullopt}));
  EXPECT_EQ(outcome.events.back(), (DownloadProgress{"align-xx", total, total, std::nullopt}));
  bool sawBytes = false, sawQuarter = false;
  std::int64_t lastReceived = 0;
  for (std::size_t i = 0; i + 1 < outcome.events.size(); ++i) {
    const auto& event = outcome.events[i];
    // During the build received already equals total, so it is the building field that keeps such
    // an event from counting as finished. Only the last event has all bytes and no building value.
    EXPECT_FALSE(event.finished()) << i;
    EXPECT_GE(event.received, lastReceived);
    lastReceived = event.received;
    if (!event.building && event.received > 0) sawBytes = true;
    if (event.building) {
      EXPECT_EQ(event.received, total);
    }
    // An optional without a value compares unequal to 0.25, so events from the fetch do not match.
    // The comparison can be exact because 0.25 has an exact binary form.
    if (event.building == 0.25) sawQuarter = true;
  }
  EXPECT_TRUE(sawBytes);
  EXPECT_TRUE(sawQuarter);

  // Nothing staged stays, and the maker's files are dropped once built.
  EXPECT_EQ(staged(), std::set<std::string>{"lock"});
  EXPECT_FALSE(fs::exists(PackBuilder::sourcesRoot(layout) / recipe.id));

  // Installed at this version: nothing is fetched or built again.
  server.clearRequests();
  const auto again = install(recipe);
  EXPECT_FALSE(again.failure);
  // An installed pack still sends one event, the finished one, so a caller that waits on the
  // channel learns that the pack is there.
  EXPECT_EQ(again.events, (std::vector<DownloadProgress>{{"align-xx", total, total, std::nullopt}}));
  EXPECT_TRUE(server.requests().empty());
}


// A converter builds a model family: the checkpoint comes from the recipe,
// so a second checkpoint of the family is a second row.
TEST_F(PackBuilderTest, TheConverterIsToldTheCheckpointItsRecipeNames) {
  // The script's opening lines have already read $src and $out, so shift 4 can drop the two folder
  // options with their values. What is left in "$@" is the checkpoint's arguments, written one to
  // a line.
  converter("convert-family", R"(
shift 4
printf '%s\n' "$@" > "$out/checkpoint.txt"
)");
  PackRecipe first = recipe;
  first.converter = "convert-family";
  PackRecipe second = first;
  second.id = "align-yy";
  second.outPath = "packs/align-yy/v2";
  second.licence = "MIT";
  second.hub = HubSource{"other/model", std::string(40, 'b'), {}};
  const std::string content = "{\"layers\": 3}";
  // Served directly, since remotePath() only knows the first recipe's repository and commit.
  server.serveBytes("/other/model/resolve/" + std::string(40, 'b') + "/config.json", content);
  second.hub->files.push_back(ModelFile{"config.json", sha256Text(content), static_cast<std::int64_t>(content.size())});

  for (const PackRecipe* row : {&first, &second}) {
    SCOPED_TRACE(row->id);
    const auto outcome = install(*row);
    ASSERT_FALSE(outcome.failure) << platform::exceptionText(outcome.failure);
    EXPECT_EQ(readFile(layout.root / row->id / row->outPath / "checkpoint.txt"),
              "--repository\n" + row->hub->repository + "\n--commit\n" + row->hub->commit + "\n--licence\n" +
                  row->licence + "\n");
  }
  PackRecipe bundled;
  bundled.licence = "GPL-3.0-or-later";
  // Without a hub there is no checkpoint to name, so the list is empty even though a licence is
  // set.
  EXPECT_TRUE(bundled.checkpointArguments().empty());
}

TEST_F(PackBuilderTest, ASeldomReportedBuildStepIsToldAtOnceAndTinyOnesAreThrottled) {
  // The steps are 0.4, then 0.001, then 0.2. With the time interval out of reach, the first and
  // the last are large enough to be told and 0.401 is dropped. The script never reports 1, so the
  // 1.0 expected at the end comes from the builder.
  converter("convert-test", R"(
echo "progress 0.4"
echo "progress 0.401"
echo "progress 0.6"
echo "{}" > "$out/config.json"
)");
  auto channel = Transfer::ProgressChannel::make();
  auto slow = context(channel);
  // Far longer than the build: only the size of a step lets it through.
  slow.progressInterval = std::chrono::hours(1);
  ASSERT_NO_THROW(PackBuilder::install(recipe, slow));
  channel->finish();
  std::vector<double> fractions;
  while (auto event = channel->tryReceive())
    if (event->building) fractions.push_back(*event->building);
  // The last byte fetched and the build's start both say 0; the whole
  // fraction comes as the built pack is put in place.
  EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.0, 0.4, 0.6, 1.0}));
}

TEST_F(PackBuilderTest, ASharedSourceCacheServesTheBuildsOfAnotherModelsFolder) {
  // Without this the first build would drop the maker's files once the pack stands, and the second
  // models folder would have to fetch them again.
  keepSources = true;
  layout.sourcesCache = folder.path() / "cache" / "PackSources";
  ASSERT_FALSE(install(recipe).failure);
  // The cache is laid out by pack id and then by commit, so files of different commits do not mix.
  EXPECT_EQ(readFile(layout.sourcesCache / recipe.id / recipe.hub->commit / "config.json"), "{\"layers\": 2}");
  // The shared cache takes the place of the models folder's own .sources, which is not even
  // created.
  EXPECT_FALSE(fs::exists(layout.root / ".sources"));

  // A fresh models folder over the same cache: built, nothing fetched.
  layout.root = folder.path() / "OtherModels";
  server.clearRequests();
  const auto second = install(recipe);
  ASSERT_FALSE(second.failure) << platform::exceptionText(second.failure);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(layout.installedVersion(recipe.id), "v2");
}

TEST_F(PackBuilderTest, AFailedBuildLeavesThePackAsItWasAndARetryFetchesNothing) {
  // An older build stands in the pack folder.
  writeFile(pack() / "packs/align-xx/v1/vocab.json", "old");
  // The marker makes v1 the installed version. The recipe asks for v2, so install() builds instead
  // of returning early.
  Layout::writeMarker(pack(), Layout::Marker{"v1"});
  const auto before = treeEntries(pack());

  converter("convert-test", R"(
echo "progress 0.5"
echo "partial" > "$out/half-written.bin"
echo "model.bin: tensor encoder.3 has shape [2, 3], expected [3, 2]" >&2
exit 3
)");
  const auto failed = install(recipe);
  // The message is the line the converter wrote to its error output; the exit status 3 does not
  // show in it.
  EXPECT_EQ(failed.error<ModelStoreError>(),
            ModelStoreError::buildFailed("model.bin: tensor encoder.3 has shape [2, 3], expected [3, 2]"));
  EXPECT_EQ(treeEntries(pack()), before);
  EXPECT_EQ(layout.installedVersion(recipe.id), "v1");
  EXPECT_EQ(staged(), std::set<std::string>{"lock"});
  // The maker's files stay for the retry.
  EXPECT_EQ(PackBuilder::presentBytes(layout, recipe), recipe.downloadBytes());
  // Present and missing bytes are worked out from the files on disk, so a failed build leaves
  // nothing to fetch.
  EXPECT_EQ(PackBuilder::missingBytes(layout, recipe), 0);

  converter("convert-test", R"(echo "new" > "$out/vocab.json")");
  server.clearRequests();
  const auto retried = install(recipe);
  ASSERT_FALSE(retried.failure) << platform::exceptionText(retried.failure);
  EXPECT_TRUE(server.requests().empty());
  // The version moves from v1 to v2 only now, with the build that succeeded.
  EXPECT_EQ(layout.installedVersion(recipe.id), "v2");
  // The new build replaced the old one whole.
  EXPECT_EQ(treeEntries(pack()),
            (std::set<std::string>{".installed", "packs", "packs/align-xx", "packs/align-xx/v2",
                                   "packs/align-xx/v2/vocab.json"}));
}

TEST_F(PackBuilderTest, KeptSourcesServeTheNextBuild) {
  keepSources = true;
  ASSERT_FALSE(install(recipe).failure);
  EXPECT_EQ(PackBuilder::presentBytes(layout, recipe), recipe.downloadBytes());

  // A new converter version builds again from the kept files.
  auto next = recipe;
  // Only the version and the output path change. The kept files are found by pack id and commit,
  // and both are the same, so the v3 build finds them in place.
  next.version = "v3";
  next.outPath = "packs/align-xx/v3";
  server.clearRequests();
  const auto outcome = install(next);
  ASSERT_FALSE(outcome.failure) << platform::exceptionText(outcome.failure);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(layout.installedVersion(recipe.id), "v3");
  EXPECT_FALSE(fs::exists(pack() / "packs/align-xx/v2"));
}

// A run stopped after the pack was put in place but before the maker's
// files were removed left them; the next run that finds the pack installed
// drops them, unless they are to be kept or another build holds them.
TEST_F(PackBuilderTest, MakersFilesLeftBesideAnInstalledPackAreDropped) {
  const auto sources = PackBuilder::sourcesRoot(layout) / recipe.id;
  const struct {
    const char* what;
    bool keep;
    bool otherBuildRuns;
    bool dropped;
  } cases[] = {
      {"a later run", false, false, true},
      {"a later run that keeps them", true, false, false},
      {"a later run while another builds", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(layout.root);
    // Keeping the files during the first install recreates what an interrupted run leaves: an
    // installed pack with its sources still beside it.
    keepSources = true;
    ASSERT_FALSE(install(recipe).failure);
    ASSERT_EQ(PackBuilder::presentBytes(layout, recipe), recipe.downloadBytes());

    keepSources = c.keep;
    std::optional<HeldLock> other;
    // Taken only after the first install, which would otherwise wait for this lock. The second
    // install returns while it is held, so a pack that is already installed does not wait; it just
    // leaves the sources alone.
    if (c.otherBuildRuns) other.emplace(PackBuilder::stagingRoot(layout));
    server.clearRequests();
    const auto again = install(recipe);
    EXPECT_FALSE(again.failure);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(layout.installedVersion(recipe.id), "v2");
    EXPECT_EQ(fs::exists(sources), !c.dropped);
  }
}

TEST_F(PackBuilderTest, AnInstallWaitingForAnotherSaysSo) {
  // Held before the worker starts, so the install is sure to find the lock taken and its first
  // event has to be the waiting one.
  HeldLock other(PackBuilder::stagingRoot(layout));
  auto channel = Transfer::ProgressChannel::make();
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      PackBuilder::install(recipe, context(channel));
    } catch (...) {
      failure = std::current_exception();
    }
    channel->finish();
  });
  // Bounded: an install that never says it waits is let go after a while.
  std::thread patience([&] {
    // Waits at most 200 times 50 ms, about ten seconds, and ends early once the main thread has
    // released the lock. That is why fd is atomic.
    for (int i = 0; i < 200 && other.fd >= 0; ++i) std::this_thread::sleep_for(50ms);
    other.release();
  });
  std::vector<DownloadProgress> events;
  while (auto event = channel->receive()) {
    events.push_back(*event);
    // Nothing is fetched while it waits; once the other ends it goes on.
    if (event->waiting) {
      // Checked before the release: once the lock is free, the install may start to fetch at any
      // moment.
      EXPECT_TRUE(server.requests().empty());
      other.release();
    }
  }
  worker.join();
  patience.join();
  ASSERT_FALSE(failure) << platform::exceptionText(failure);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (DownloadProgress{.id = "align-xx", .received = 0, .total = recipe.downloadBytes(), .waiting = true}));
  EXPECT_FALSE(events.front().finished());
  // The wait is told once, however long it lasts.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const DownloadProgress& e) { return e.waiting; }), 1);
  EXPECT_TRUE(events.back().finished());
  EXPECT_EQ(layout.installedVersion(recipe.id), "v2");
}

// A converter that finds the disk full says only that a file cannot be
// written; with the room left below what the build still needs, the
// failure is the lack of room, with the build's size.
TEST_F(PackBuilderTest, ABuildThatRunsOutOfRoomSaysHowMuchItNeeds) {
  // The raw string needs its own delimiter, because the script contains a closing bracket followed
  // by a quote, which would end a plain raw string in the middle.
  converter("convert-test", R"sh(
echo "progress 0.5"
echo "partial" > "$out/half-written.bin"
echo "The model package could not be compiled. ($out/weights/main.onnx: cannot be written)" >&2
exit 1
)sh");
  recipe.builtBytes = 50'000'000;
  const struct {
    const char* what;
    std::int64_t free;
    bool outOfRoom;
  } cases[] = {
      {"a full disk", 4096, true},
      {"room for the rest", 60'000'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    freeSpace = [&] { return c.free; };
    const auto failed = install(recipe);
    const auto error = failed.error<ModelStoreError>();
    ASSERT_TRUE(error);
    if (c.outOfRoom) {
      // The build's 50,000,000 bytes plus a tenth make 55,000,000. The fetched files are already
      // on disk and are not counted again. With 4,096 bytes free the error becomes the lack of
      // room; with 60,000,000 free it stays a failed build.
      EXPECT_EQ(*error, ModelStoreError::notEnoughSpace(55'000'000, c.free));
    } else {
      EXPECT_EQ(error->kind(), ModelStoreError::Kind::buildFailed);
    }
    EXPECT_FALSE(fs::exists(pack()));
    EXPECT_EQ(staged(), std::set<std::string>{"lock"});
    // The maker's files stay for the retry.
    EXPECT_EQ(PackBuilder::missingBytes(layout, recipe), 0);
  }
}

TEST_F(PackBuilderTest, StoppingTheBuildEndsTheConverterAndLeavesNothing) {
  const struct {
    const char* name;
    const char* body;
  } converters[] = {
      {"ends on TERM", "echo progress 0.1\necho x > \"$out/part.bin\"\nwhile :; do sleep 0.05; done\n"},
      // One that ignores the stop is killed after the grace period.
      {"ignores TERM", "trap '' TERM\necho progress 0.1\nwhile :; do sleep 0.05; done\n"},
  };
  for (const auto& c : converters) {
    SCOPED_TRACE(c.name);
    converter("convert-test", c.body);
    const auto outcome = installStoppedWhileBuilding();
    // A stop is reported as a cancellation, not as a failed build, although the converter was
    // ended by force.
    EXPECT_TRUE(outcome.error<platform::Cancelled>());
    EXPECT_FALSE(fs::exists(pack()));
    EXPECT_EQ(staged(), std::set<std::string>{"lock"});
    EXPECT_EQ(PackBuilder::missingBytes(layout, recipe), 0);
  }
}

TEST_F(PackBuilderTest, HubAndFileFailuresAreTyped) {
  // Not served here: the hub answers 403 for the first file.
  server.route(remotePath("config.json"), [](const httplib::Request&, httplib::Response& response) {
    response.status = 403;
  });
  // The error names the repository, not the file that was refused.
  EXPECT_EQ(install(recipe).error<ModelStoreError>(), ModelStoreError::notServed("maker/model"));
  EXPECT_FALSE(fs::exists(pack()));

  // A file whose bytes differ from the table: its partial file goes, the
  // complete files stay.
  server.removeRoute(remotePath("config.json"));
  serve("config.json", "{\"layers\": 2}");
  // The returned entry is dropped on purpose: the recipe keeps the old hash, and as the size is
  // the same, only the checksum can tell the files apart.
  serve("weights/model.bin", bytesOf(700'000, 8));
  EXPECT_EQ(install(recipe).error<ModelStoreError>(), ModelStoreError::checksumMismatch("weights/model.bin"));
  const auto sources = PackBuilder::sourcesFolder(layout, recipe);
  EXPECT_TRUE(fs::exists(sources / "config.json"));
  EXPECT_FALSE(fs::exists(sources / "weights/model.bin.part"));
  EXPECT_FALSE(fs::exists(pack()));

  // No converter installed: nothing is fetched.
  server.clearRequests();
  auto missing = recipe;
  missing.converter = "not-installed";
  // The converter is looked up before the fetch, so a missing one costs no download.
  EXPECT_EQ(install(missing).error<ModelStoreError>(), ModelStoreError::converterMissing("not-installed"));
  EXPECT_TRUE(server.requests().empty());

  // No hub configured.
  auto unserved = context(Transfer::ProgressChannel::make());
  unserved.hubURL.reset();
  EXPECT_FALSE(PackBuilder::isAvailable(recipe, unserved));
  EXPECT_THROW(PackBuilder::install(recipe, unserved), ModelStoreError);
}

TEST_F(PackBuilderTest, AnInterruptedFetchResumesWhereItStopped) {
  // Shared with the route's handlers, which keep it alive for as long as the server may still call
  // them.
  const auto body = std::make_shared<const std::string>(bytesOf(700'000, 7));
  // The first answer closes the connection after 300,000 bytes.
  auto first = std::make_shared<std::atomic<bool>>(true);
  server.route(remotePath("weights/model.bin"), [body, first](const httplib::Request& request, httplib::Response& response) {
    std::size_t from = 0;
    if (request.has_header("Range")) {
      // The first six characters are "bytes=". From "bytes=300000-" this leaves "300000-", and
      // stoul stops at the dash, giving 300000.
      from = std::stoul(request.get_header_value("Range").substr(6));
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body->size() - 1) + "/" +
                                               std::to_string(body->size()));
    }
    // True for the first request only, so the second one is served to its end.
    const bool cut = first->exchange(false);
    // The full remaining length is announced even when the answer will be cut, which lets the
    // client see that bytes are missing.
    response.set_content_provider(body->size() - from, "application/octet-stream",
                                  [body, from, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    // Returning false aborts the response. The first call sends
                                    // the bytes up to 300,000, and the next one, at that offset,
                                    // ends the connection.
                                    if (cut && offset >= 300'000) return false;
                                    const auto end = cut ? std::size_t{300'000} : body->size() - from;
                                    // The offset counts from the start of this answer, so the
                                    // start of the requested range is added to find the place in
                                    // the body.
                                    return sink.write(body->data() + from + offset, end - offset);
                                  });
  });
  // The run itself goes on from the bytes that arrived.
  const auto resumed = install(recipe);
  ASSERT_FALSE(resumed.failure) << platform::exceptionText(resumed.failure);
  const auto requests = server.requestsFor(remotePath("weights/model.bin"));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.back().headers.get("Range"), "bytes=300000-");
  EXPECT_EQ(readFile(pack() / recipe.outPath / "weights-size.txt"), "700000\n");
}

TEST_F(PackBuilderTest, AShippedFolderInstallsAsThePack) {
  PackRecipe shipped;
  shipped.id = "diarizer";
  shipped.version = "generated-1";
  shipped.outPath = "hf/maker/speakers/resolve/main";
  shipped.bundle = "speakers";
  bundles["speakers"] = folder.path() / "share" / "speakers";
  writeFile(bundles["speakers"] / "Segmentation.mlmodelc/model.mil", "m");
  writeFile(bundles["speakers"] / "plda.json", "{}");
  const auto outcome = install(shipped);
  ASSERT_FALSE(outcome.failure) << platform::exceptionText(outcome.failure);
  EXPECT_EQ(layout.installedVersion("diarizer"), "generated-1");
  EXPECT_EQ(readFile(layout.root / "diarizer/hf/maker/speakers/resolve/main/Segmentation.mlmodelc/model.mil"), "m");
  EXPECT_EQ(shipped.downloadBytes(), 0);
  // Nothing is downloaded for a shipped folder, so its last event says 0 of 0 bytes.
  EXPECT_EQ(outcome.events.back(), (DownloadProgress{"diarizer", 0, 0, std::nullopt}));
}

TEST_F(PackBuilderTest, AKilledProcessLeavesNoConverterAndTheSweepClearsItsStaging) {
  // The maker's files are in the cache, so the child needs no network.
  keepSources = true;
  ASSERT_FALSE(install(recipe).failure);
  // Without its folder the pack counts as not installed, so the child really builds; the kept
  // sources lie outside that folder.
  fs::remove_all(pack());
  const auto pidFile = folder.path() / "converter.pid";
  // The pid is written to a temporary name and then moved, so the waiting test never reads a file
  // that exists but is still empty.
  converter("convert-test", "echo $$ > \"" + pidFile.string() + ".tmp\"\nmv \"" + pidFile.string() + ".tmp\" \"" +
                                pidFile.string() + "\"\necho x > \"$out/part.bin\"\nwhile :; do sleep 0.05; done\n");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Only the forking thread lives on in the child, so the server's threads are not there. The
  // child has to leave through _exit: returning would run the rest of the test a second time and
  // remove the folder that the parent still uses.
  if (child == 0) {
    try {
      PackBuilder::install(recipe, context(nullptr));
    } catch (...) {
    }
    ::_exit(0);
  }
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(pidFile) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(pidFile));
  const pid_t converterPid = std::stoi(readFile(pidFile));
  // While the build runs, its staging is not swept.
  PackBuilder::sweep(layout);
  // The lock file and at least one staged entry: the sweep leaves them while the child is
  // building.
  EXPECT_GT(staged().size(), 1u);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL gives the child no chance to stop its converter, so this shows that the converter ends
  // without help from the process that started it.
  EXPECT_TRUE(processEnded(converterPid));
  EXPECT_FALSE(fs::exists(pack()));
  PackBuilder::sweep(layout);
  EXPECT_EQ(staged(), std::set<std::string>{"lock"});
}

TEST(ConverterRun, ReadsProgressLines) {
  // Values outside 0 to 1 are clamped, so 2 reads as 1 and -1 as 0. A trailing space is accepted,
  // but further text, a missing number, nan or a capital P makes the line no progress at all.
  const struct {
    const char* line;
    std::optional<double> progress;
  } cases[] = {
      {"progress 0.5", 0.5}, {"progress 1", 1.0},   {"progress 2", 1.0},       {"progress -1", 0.0},
      {"progress x", {}},    {"progress ", {}},     {"progress 0.5 more", {}}, {"Progress 0.5", {}},
      {"progress nan", {}},  {"progress 0.25 ", 0.25}, {"stage Reading the encoder", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ConverterRun::progressOf(c.line), c.progress) << c.line;
}

TEST(ConverterRun, FailuresSayWhatWentWrong) {
  auto folder = platform::PrivateTempFolder::create("tirlow-converter-");
  // Unlike the fixture's converter(), this adds neither set -e nor the folder variables, so each
  // body alone decides how the script ends.
  auto script = [&](const std::string& name, const std::string& body) {
    const auto path = folder.path() / name;
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return std::vector<std::string>{path.string()};
  };
  auto failure = [&](const std::vector<std::string>& command) -> std::optional<ModelStoreError> {
    try {
      ConverterRun::run(command, folder.path(), folder.path(), {}, {}, {});
    } catch (const ModelStoreError& error) {
      return error;
    }
    return std::nullopt;
  };
  EXPECT_EQ(failure({(folder.path() / "absent").string()}), ModelStoreError::converterMissing((folder.path() / "absent").string()));
  // The blank line at the end is skipped; the last line with text becomes the message.
  EXPECT_EQ(failure(script("last-line", "echo first >&2\necho 'the last line' >&2\necho >&2\nexit 1\n")),
            ModelStoreError::buildFailed("the last line"));
  // With nothing on the error output, the message falls back to how the process ended: its exit
  // status here, the signal's number in the next case.
  EXPECT_EQ(failure(script("silent", "exit 4\n")), ModelStoreError::buildFailed("the converter ended with status 4"));
  EXPECT_EQ(failure(script("killed", "kill -9 $$\n")), ModelStoreError::buildFailed("the converter was stopped by signal 9"));
  EXPECT_EQ(failure(script("fine", "echo progress 1\n")), std::nullopt);

  // The arguments come after the command's own, in the protocol's order.
  const auto arguments = folder.path() / "arguments.txt";
  // The quoted "$@" keeps "/src dir" as one argument, so the space in it shows whether the runner
  // passes arguments whole.
  auto command = script("echo-args", "for a in \"$@\"; do echo \"$a\"; done >'" + arguments.string() + "'\n");
  command.push_back("--flag");
  ConverterRun::run(command, "/src dir", "/out", {}, {}, {});
  EXPECT_EQ(readFile(arguments), "--flag\n--source\n/src dir\n--out\n/out\n");
  // The checkpoint's arguments come last.
  ConverterRun::run(command, "/src dir", "/out", {"--commit", "c 1"}, {}, {});
  EXPECT_EQ(readFile(arguments), "--flag\n--source\n/src dir\n--out\n/out\n--commit\nc 1\n");
}

TEST(ConverterRun, AStopReachesAConverterStartedFromAThreadThatBlocksTheStopSignals) {
  // The shell clears its signal mask when it starts; Python, like our
  // converters, keeps the one it was given.
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  auto folder = platform::PrivateTempFolder::create("tirlow-converter-");
  const auto script = folder.path() / "convert";
  // The handler runs only if SIGTERM reaches the converter; one that never
  // sees it is killed after the grace period and leaves no mark.
  writeFile(script,
            "#!/usr/bin/python3\n"
            "import os, signal, sys, time\n"
            "def ended(*_):\n"
            "    open(os.path.join(sys.argv[4], 'ended'), 'w').write('TERM\\n')\n"
            "    sys.exit(1)\n"
            "signal.signal(signal.SIGTERM, ended)\n"
            "print('progress 0.1', flush=True)\n"
            "while True:\n"
            "    time.sleep(0.05)\n");
  ::chmod(script.c_str(), 0755);
  bool cancelled = false;
  // A signal mask belongs to a thread, so blocking the signals in a thread of its own leaves the
  // other tests' mask as it was.
  std::thread run([&] {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::stop_source stop;
    ConverterRun::Events events;
    // The script reports progress only after it has installed its handler, so the stop cannot
    // arrive before Python is ready for it.
    events.progress = [&](double) { stop.request_stop(); };
    try {
      ConverterRun::run({script.string()}, folder.path(), folder.path(), {}, events, stop.get_token());
    } catch (const platform::Cancelled&) {
      cancelled = true;
    }
  });
  run.join();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(readFile(folder.path() / "ended"), "TERM\n");
}

TEST_F(PackBuilderTest, TheStoreListsBuiltPacksAndChecksRoomForTheirBuild) {
  // Shared with the store's function, so the free space can be changed between the two downloads;
  // atomic because the store may ask from another thread.
  const auto free = std::make_shared<std::atomic<std::int64_t>>(0);
  ModelStore::Builds builds;
  builds.recipes = {recipe};
  builds.hubURL = hubURL;
  builds.findConverter = context(nullptr).findConverter;
  // Without the host's manifest, the list consists of the recipes alone, here a single item.
  builds.fetchHostManifest = false;
  ModelStore store(hubURL, layout, session, [free] { return free->load(); }, builds);

  const auto manifest = store.refreshManifest();
  ASSERT_EQ(manifest.items.size(), 1u);
  EXPECT_EQ(manifest.items.front(), recipe.item());
  EXPECT_EQ(store.remainingBytes({"align-xx"}), recipe.downloadBytes());

  // The download and the build must both fit, with the tenth's margin.
  const auto needed = recipe.downloadBytes() + recipe.builtBytes;
  // Adding 9 before the division rounds the tenth up. Here 700,013 bytes of download and 1,000 of
  // build make 701,013; the margin is 70,102, so 771,115 bytes are needed.
  const auto withMargin = needed + (needed + 9) / 10;
  // One byte short is refused before any request is made, while the exact amount further down is
  // enough.
  free->store(withMargin - 1);
  auto refused = store.download({"align-xx"});
  BuildOutcome outcome;
  try {
    // The failure of the download comes out of receive(), so the events have to be read until it
    // throws.
    while (refused.receive()) {
    }
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  EXPECT_EQ(outcome.error<ModelStoreError>(), ModelStoreError::notEnoughSpace(withMargin, withMargin - 1));
  EXPECT_TRUE(server.requests().empty());

  free->store(withMargin);
  auto progress = store.download({"align-xx"});
  std::optional<DownloadProgress> last;
  while (auto event = progress.receive()) last = *event;
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->finished());
  EXPECT_EQ(store.installedIDs(), std::set<std::string>{"align-xx"});
  EXPECT_EQ(store.remainingBytes({"align-xx"}), 0);

  store.remove("align-xx");
  EXPECT_FALSE(fs::exists(pack()));
  // Removing a pack takes the maker's files with it, so nothing of it is left in the sources
  // folder.
  EXPECT_FALSE(fs::exists(PackBuilder::sourcesRoot(layout) / "align-xx"));
}

TEST(PackRecipes, TheBuiltInTableIsValidAndPinned) {
  std::set<std::string> ids;
  for (const auto& recipe : PackRecipe::builtIn()) {
    SCOPED_TRACE(recipe.id);
    EXPECT_NO_THROW(recipe.validate());
    // insert() reports false for an id that is already in the set, so this catches two rows with
    // one id.
    EXPECT_TRUE(ids.insert(recipe.id).second);
    // The two flags must differ: a recipe has either a converter or a bundle, not both and not
    // neither.
    EXPECT_NE(recipe.converter.empty(), recipe.bundle.empty());
    if (recipe.hub) {
      for (const auto& file : recipe.hub->files) {
        EXPECT_EQ(file.sha256.size(), 64u) << file.path;
        EXPECT_GT(file.bytes, 0) << file.path;
      }
    }
  }
  EXPECT_EQ(ids, (std::set<std::string>{tirlow::PackKinds::recogniserID, "align-en", "diarizer"}));

  const struct {
    const char* field;
    std::function<void(PackRecipe&)> change;
    std::string offending;
  } bad[] = {
      {"id", [](PackRecipe& r) { r.id = ".hidden"; }, ".hidden"},
      {"outPath", [](PackRecipe& r) { r.outPath = "../elsewhere"; }, "../elsewhere"},
      {"repository", [](PackRecipe& r) { r.hub->repository = "no-owner"; }, "no-owner"},
      {"repository", [](PackRecipe& r) { r.hub->repository = "owner/../x"; }, "owner/../x"},
      {"commit", [](PackRecipe& r) { r.hub->commit = "main"; }, "main"},
      {"file", [](PackRecipe& r) { r.hub->files.push_back({"/etc/passwd", std::string(64, '0'), 1}); }, "/etc/passwd"},
  };
  for (const auto& c : bad) {
    // A new copy each time, so that one bad field is the only fault. Several changes write through
    // hub, so the first built-in recipe must have one.
    auto recipe = PackRecipe::builtIn().front();
    c.change(recipe);
    try {
      recipe.validate();
      ADD_FAILURE() << c.field << " passed";
    } catch (const ModelManifestError& error) {
      // The error has to carry the offending value itself, not just the right kind.
      EXPECT_EQ(error, ModelManifestError::invalidEntry(c.offending)) << c.field;
    }
  }
  const auto& asr = *PackRecipe::find(PackRecipe::builtIn(), tirlow::PackKinds::recogniserID);
  // The names the converters are installed under.
  EXPECT_EQ(asr.converter, "tirlow-convert-parakeet");
  EXPECT_EQ(PackRecipe::find(PackRecipe::builtIn(), "align-en")->converter, "tirlow-convert-aligner");
  // Uses the last file of the recipe, so model.safetensors has to stay at the end of its list.
  EXPECT_EQ(asr.hub->fileURL(*platform::net::Url::parse("https://huggingface.co"), asr.hub->files.back()).absoluteString(),
            "https://huggingface.co/nvidia/parakeet-tdt-0.6b-v3/resolve/" + asr.hub->commit + "/model.safetensors");
}
