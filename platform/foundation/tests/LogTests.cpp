/*
 * Exercises the process-wide log: how arguments are shown or hidden, which types pass the
 * threshold, how a line is laid out, and how entries reach memory and file sinks. Sinks and
 * settings belong to the whole process, so the tests that change them run under a fixture that
 * installs its own and restores the earlier ones. The default file can only be observed in a
 * process that has not yet logged, so one test starts this same program again and has it run a
 * disabled test as the child, handing over two folders through the environment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <sstream>
#include <thread>

#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Logging/Log.h"

namespace fs = std::filesystem;
namespace plog = platform::log;

namespace {
// Installs a memory sink and known settings for one test, and puts the
// process's log back afterwards.
class LogFixture : public ::testing::Test {
 protected:
  // The current sinks and settings are read before they are replaced. In the other order the
  // fixture would save its own and TearDown would leave them installed.
  void SetUp() override {
    savedSinks_ = plog::sinks();
    savedSettings_ = plog::settings();
    sink_ = std::make_shared<plog::MemorySink>();
    plog::setSinks({sink_});
    // Empty settings mean the defaults, which the tests below rely on: debug off, info on, dynamic
    // text hidden.
    plog::setSettings({});
  }
  // gtest calls this after a failed assertion too, so a failing test does not pass its sink or
  // threshold on to the next one.
  void TearDown() override {
    plog::setSinks(savedSinks_);
    plog::setSettings(savedSettings_);
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) out.push_back(entry.message);
    return out;
  }

  std::shared_ptr<plog::MemorySink> sink_;

 private:
  std::vector<std::shared_ptr<plog::Sink>> savedSinks_;
  plog::Settings savedSettings_;
};

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// search in the caller.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

TEST_F(LogFixture, DynamicTextIsPrivateUnlessShownScalarsArePublic) {
  plog::Logger logger("org.tirlow.Tirlow", "Playback");
  const std::string path = "/home/ann/talk.wav";
  logger.error("Cannot open {} ({} frames, ok={}) because {}", path, 4096, false, plog::pub(std::string("gone")));
  logger.error("secret number {}", plog::priv(42));
  // The second field lets private text through. The entries already logged keep their <private>
  // although they are read after this switch, so text is hidden when an entry is made and not when
  // it is read.
  plog::setSettings({plog::LogType::info, true});
  logger.error("Cannot open {} ({} frames)", path, 4096);

  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "Cannot open <private> (4096 frames, ok=false) because gone",
                            "secret number <private>",
                            "Cannot open /home/ann/talk.wav (4096 frames)",
                        }));
  const auto entries = sink_->entries();
  EXPECT_EQ(entries[0].subsystem, "org.tirlow.Tirlow");
  EXPECT_EQ(entries[0].category, "Playback");
  EXPECT_EQ(entries[0].type, plog::LogType::error);
}

TEST_F(LogFixture, PlaceholdersAndArgumentsThatDoNotPairUp) {
  plog::Logger logger("s", "c");
  logger.notice("no placeholders", 1, 2);
  // One argument for three placeholders: the first is filled and the others stay in the text as
  // written. In the line before, the surplus arguments are dropped.
  logger.notice("{} and {} and {}", plog::pub("one"));
  logger.notice("{}{}", 0.5, -3);
  EXPECT_EQ(messages(), (std::vector<std::string>{"no placeholders", "one and {} and {}", "0.5-3"}));
}

TEST_F(LogFixture, DebugTypeIsOffUntilTheSwitchTurnsItOn) {
  plog::Logger logger("s", "c");
  EXPECT_FALSE(logger.isEnabled(plog::LogType::debug));
  EXPECT_TRUE(logger.isEnabled(plog::LogType::info));
  logger.debug("hidden");
  logger.info("shown");
  // The first field is the lowest type let through. The logger made before the change follows it,
  // so a new threshold also reaches loggers that already exist. At error, a notice is dropped and
  // a fault, which ranks higher, is kept.
  plog::setSettings({plog::LogType::debug, false});
  logger.debug("now shown");
  plog::setSettings({plog::LogType::error, false});
  logger.notice("dropped");
  logger.fault("kept");
  EXPECT_EQ(messages(), (std::vector<std::string>{"shown", "now shown", "kept"}));
}

TEST(LogFormat, LineCarriesTimeTypeSubsystemCategoryAndMessageUnchanged) {
  plog::Entry entry{std::chrono::system_clock::now(), plog::LogType::fault, "sub", "cat", "two\nlines"};
  const auto line = plog::formatLine(entry);
  // "YYYY-MM-DD HH:MM:SS.mmm [pid] Fault [sub:cat] two\nlines\n"
  ASSERT_GT(line.size(), 24u);
  // The date takes positions 0 to 9, the time of day 11 to 18, the dot 19 and the milliseconds 20
  // to 22, which leaves the space and bracket before the pid at 23. The length check above keeps
  // these reads inside the line.
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[10], ' ');
  EXPECT_EQ(line[19], '.');
  EXPECT_EQ(line.substr(23, 2), " [");
  EXPECT_NE(line.find("] Fault [sub:cat] two\nlines\n"), std::string::npos);
  EXPECT_EQ(line.back(), '\n');

  // Twelve characters, as in HH:MM:SS.mmm, so it must equal the part of the line that starts at
  // 11.
  const auto time = plog::localTimeOfDay(entry.time);
  ASSERT_EQ(time.size(), 12u);
  EXPECT_EQ(line.substr(11, 12), time);
}

TEST_F(LogFixture, FileSinkAppendsPrivatelyCreatesItsFolderAndRotates) {
  auto folder = platform::PrivateTempFolder::create("tirlow-log-test-");
  // Nothing has made the Data folder yet, so the sink has to create it before it can write.
  const auto path = folder.path() / "Data" / "tirlow.log";
  {
    // Two lines with their time stamps already exceed the limit of 64, yet both are expected in
    // this one file: an open sink does not rotate between entries.
    auto file = std::make_shared<plog::FileSink>(path, 64);
    plog::setSinks({file});
    plog::Logger logger("s", "c");
    logger.notice("first");
    logger.notice("second");
  }
  // The first sink is still installed here, so the entries must reach the file without waiting for
  // the sink to be closed.
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto text = readFile(path);
  EXPECT_NE(text.find("[s:c] first\n"), std::string::npos);
  EXPECT_LT(text.find("first"), text.find("second"));

  // Over the limit when opened again: the old file moves aside.
  {
    auto file = std::make_shared<plog::FileSink>(path, 64);
    plog::setSinks({file});
    plog::Logger("s", "c").notice("third");
  }
  // The suffix follows the whole name, so tirlow.log becomes tirlow.log.1 in the same folder.
  EXPECT_NE(readFile(fs::path(path.string() + ".1")).find("second"), std::string::npos);
  const auto fresh = readFile(path);
  EXPECT_NE(fresh.find("third"), std::string::npos);
  EXPECT_EQ(fresh.find("first"), std::string::npos);
}

// In a process of its own (the sinks are the defaults there until asked
// for): asks for the sinks while the data folder is FIRST, then logs once
// it is SECOND.
TEST(LogDefaultSinks, DISABLED_ChildAsksWithOneDataFolderAndLogsWithAnother) {
  const char* first = std::getenv("TIRLOW_LOG_CHILD_FIRST");
  const char* second = std::getenv("TIRLOW_LOG_CHILD_SECOND");
  // The parent test below supplies both variables; run without them, this test fails here.
  ASSERT_TRUE(first && second);
  ::setenv("XDG_DATA_HOME", first, 1);
  (void)plog::sinks();
  ::setenv("XDG_DATA_HOME", second, 1);
  plog::Logger("s", "c").error("after");
}

// Sinks asked for while the data folder pointed at a scratch folder that is
// gone since (a test's fixture saving them, say) write into the data folder
// of the first entry, and never bring the scratch folder back.
TEST(LogDefaultSinks, TheDefaultFileIsNamedByTheFirstEntry) {
  auto scratch = platform::PrivateTempFolder::create("tirlow-log-scratch-");
  const auto first = scratch.path() / "first";
  const auto second = scratch.path() / "second";
  // The environment and argument arrays hold bare pointers into these strings, so the strings must
  // be named variables that live until the spawn call has returned.
  std::string firstVariable = "TIRLOW_LOG_CHILD_FIRST=" + first.string();
  std::string secondVariable = "TIRLOW_LOG_CHILD_SECOND=" + second.string();
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
  environment.push_back(firstVariable.data());
  environment.push_back(secondVariable.data());
  environment.push_back(nullptr);
  // The link names the running program itself, so the child is this test binary whatever path or
  // working directory it was started with.
  std::string program = fs::read_symlink("/proc/self/exe").string();
  // gtest skips names that begin with DISABLED_, so the child needs the flag below as well as this
  // filter.
  std::string filter = "--gtest_filter=LogDefaultSinks.DISABLED_ChildAsksWithOneDataFolderAndLogsWithAnother";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* arguments[] = {program.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns an error number instead of setting errno, and zero means success.
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environment.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
  // The first folder was never created, so its absence shows that merely asking for the sinks
  // makes nothing on disk.
  EXPECT_FALSE(fs::exists(first)) << "the first data folder came back";
  EXPECT_NE(readFile(second / "Tirlow/tirlow.log").find("[s:c] after\n"), std::string::npos);
}

TEST_F(LogFixture, ConcurrentLoggersLoseNoEntries) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      plog::Logger logger("s", "thread" + std::to_string(t));
      for (int i = 0; i < 200; ++i) logger.info("entry {}", i);
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with 200 entries each, all into the one memory sink. The order between threads is
  // left open.
  EXPECT_EQ(sink_->entries().size(), 800u);
}
