/*
 * Checks the logger from two sides: first its static tables and line format, then what one log
 * call leaves in the unified log and on standard error. The unified log is read back through
 * `sink_->entries()` or `loggedMessages()`, while the console mirror is caught by an FdCapture on
 * the file descriptor. Level, mirroring and default subsystem are static settings shared by
 * loggers that already exist, so a test that changes one affects the calls after it. A capture has
 * to be in place before the first log call and finished before its text is compared.
 */
#include <gtest/gtest.h>

#include <regex>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/LogConsole.h"
#include "Dezerezizi/tests/TestSupport.h"

using dezerezizi::AppLogger;
using Level = AppLogger::Level;
using platform::log::LogType;

namespace {
class AppLoggerTest : public dezerezizi::testing::LogCapture {};

// Groups 1 to 4 hold the time, 5 the level, 6 the category and 7 the message. The message uses
// [\s\S] because a dot does not match a line feed, and messages may contain some. For
// "[14:03:07.412] [WARN] [Dezerezizi.ASR] model missing\n", group 5 is WARN and group 6 is ASR.
const std::regex mirrorLine(R"(\[(\d\d):(\d\d):(\d\d)\.(\d\d\d)\] \[([A-Z]+)\] \[Dezerezizi\.([^\]]*)\] ([\s\S]*)\n)");
}  // namespace

TEST(AppLoggerLevel, RawValuesNamesAndLogTypes) {
  struct Row {
    int raw;
    Level level;
    const char* console;
    LogType type;
  };
  // Warning and error share LogType::error, so only the console name tells them apart. The raw
  // numbers are pinned here too: renumbering the levels would fail this table.
  const Row rows[] = {
      {0, Level::debug, "DEBUG", LogType::debug},   {1, Level::info, "INFO", LogType::info},
      {2, Level::notice, "NOTICE", LogType::notice}, {3, Level::warning, "WARN", LogType::error},
      {4, Level::error, "ERROR", LogType::error},   {5, Level::fault, "FAULT", LogType::fault},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(AppLogger::levelFromRawValue(row.raw), row.level);
    EXPECT_EQ(AppLogger::consoleName(row.level), row.console);
    EXPECT_EQ(AppLogger::logType(row.level), row.type);
  }
  // A number outside 0 to 5 gives no level; it is not moved to the nearest one.
  EXPECT_EQ(AppLogger::levelFromRawValue(6), std::nullopt);
  EXPECT_EQ(AppLogger::levelFromRawValue(-1), std::nullopt);
  EXPECT_LT(Level::debug, Level::info);
  EXPECT_LT(Level::warning, Level::fault);
}

TEST(AppLoggerLine, ExactForm) {
  EXPECT_EQ(AppLogger::consoleLine("14:03:07.412", Level::warning, "ASR", "model missing"),
            "[14:03:07.412] [WARN] [Dezerezizi.ASR] model missing\n");
  // A line feed inside the message stays as it is, with no escape and no second prefix; just the
  // final one is added.
  EXPECT_EQ(AppLogger::consoleLine("00:00:00.000", Level::fault, "X", "a\nb"), "[00:00:00.000] [FAULT] [Dezerezizi.X] a\nb\n");
}

TEST_F(AppLoggerTest, InitialConfigurationLogsEverythingAndMirrorsWarnings) {
  EXPECT_EQ(AppLogger::configuration(), (AppLogger::Configuration{Level::debug, true}));
  AppLogger logger("ASR");
  EXPECT_EQ(logger.subsystem, "com.zoviva");
  EXPECT_EQ(logger.category, "ASR");

  dezerezizi::testing::FdCapture stderrCapture(STDERR_FILENO);
  logger.debug("just debugging");
  logger.notice("a notice");
  logger.warning("model missing");
  const auto console = stderrCapture.finish();

  const auto entries = sink_->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].type, LogType::debug);
  EXPECT_EQ(entries[0].message, "just debugging");
  EXPECT_EQ(entries[0].subsystem, "com.zoviva");
  EXPECT_EQ(entries[0].category, "ASR");
  EXPECT_EQ(entries[1].type, LogType::notice);
  // The warning arrives with type error, as in the table above.
  EXPECT_EQ(entries[2].type, LogType::error);

  // Only the warning is mirrored, as exactly one line.
  std::smatch match;
  // An assertion that stops the test, because the groups read below mean nothing without a match.
  ASSERT_TRUE(std::regex_match(console, match, mirrorLine)) << console;
  EXPECT_EQ(match[5], "WARN");
  EXPECT_EQ(match[6], "ASR");
  // Group 7 can take in line feeds, so a second mirrored line would end up in it and break this
  // equality.
  EXPECT_EQ(match[7], "model missing");
  EXPECT_LT(std::stoi(match[1]), 24);
  EXPECT_LT(std::stoi(match[2]), 60);
}

TEST_F(AppLoggerTest, MinimumLevelDropsEverythingBelowIt) {
  // The limit is inclusive: the warning below still passes, while the info message reaches neither
  // the log nor the mirror.
  AppLogger::setMinimumLevel(Level::warning);
  AppLogger logger("Diarizer");
  dezerezizi::testing::FdCapture stderrCapture(STDERR_FILENO);
  logger.info("dropped");
  logger.warning("w");
  logger.error("e");
  logger.fault("f");
  const auto console = stderrCapture.finish();

  const auto entries = sink_->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].type, LogType::error);
  EXPECT_EQ(entries[1].type, LogType::error);
  EXPECT_EQ(entries[2].type, LogType::fault);

  std::vector<std::string> names;
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // getline removes the line feed that mirrorLine requires, so it is put back first. The match
    // points into `line`, so group 5 has to be copied out before the next getline overwrites it.
    ASSERT_TRUE(std::regex_match(line += '\n', match, mirrorLine)) << line;
    names.push_back(match[5]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"WARN", "ERROR", "FAULT"}));
}

TEST_F(AppLoggerTest, NoMirrorWhenSwitchedOffAndNeverForNotices) {
  AppLogger logger("VAD");
  dezerezizi::testing::FdCapture stderrCapture(STDERR_FILENO);
  logger.notice("never mirrored");
  // The logger already exists here, so this also shows that the switch is read at each call and
  // not stored when the logger is made.
  AppLogger::setMirrorsToConsole(false);
  logger.fault("only in the log");
  EXPECT_EQ(stderrCapture.finish(), "");
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"never mirrored", "only in the log"}));
}

TEST_F(AppLoggerTest, MirrorDoesNotDependOnTheUnifiedLogTypeBeingEnabled) {
  // Only faults are now enabled in the unified log, so the error below is missing there. The
  // mirror follows AppLogger's own settings and still writes it.
  platform::log::setSettings({LogType::fault, true});
  AppLogger logger("TTS");
  dezerezizi::testing::FdCapture stderrCapture(STDERR_FILENO);
  logger.error("still mirrored");
  const auto console = stderrCapture.finish();
  EXPECT_TRUE(loggedMessages().empty());
  EXPECT_NE(console.find("[ERROR] [Dezerezizi.TTS] still mirrored\n"), std::string::npos);
}

TEST_F(AppLoggerTest, MultiLineMessageWrittenUnchangedWithOneMoreLineFeed) {
  AppLogger logger("ASR");
  dezerezizi::testing::FdCapture stderrCapture(STDERR_FILENO);
  logger.error("first\nsecond\n");
  const auto console = stderrCapture.finish();
  // The message already ends in a line feed and gets another, hence two at the end. Comparing only
  // the ending leaves out the time, which changes on each run.
  EXPECT_TRUE(console.ends_with("] [ERROR] [Dezerezizi.ASR] first\nsecond\n\n")) << console;
}

TEST_F(AppLoggerTest, MessageIsPrivateInTheUnifiedLogUnlessShown) {
  // With the second setting false, the log shows a placeholder instead of the text; the test above
  // passes true.
  platform::log::setSettings({LogType::debug, false});
  AppLogger("ASR").info("/home/ann/secret.wav");
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"<private>"}));
}

TEST_F(AppLoggerTest, FailedMirrorWriteIsReportedOnStandardOutputOnly) {
  AppLogger logger("ASR");
  dezerezizi::testing::FdCapture stdoutCapture(STDOUT_FILENO);
  {
    const int saved = ::dup(STDERR_FILENO);
    // A descriptor opened for reading is valid, but writing to it fails with EBADF, which gives
    // the "Bad file descriptor" text expected below. The real standard error is kept in `saved`
    // and put back before the checks.
    const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(readOnly, STDERR_FILENO);
    logger.warning("lost");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(readOnly);
  }
  EXPECT_EQ(stdoutCapture.finish(), "Failed to write to stderr: Bad file descriptor\n");
  // The failed mirror does not cost the entry in the unified log.
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"lost"}));
}

TEST_F(AppLoggerTest, StartUpRuleRaisesToWarningButKeepsErrorAndFault) {
  // The rule acts as a maximum of the current level and warning: notice (2) becomes warning (3),
  // error (4) stays.
  const std::pair<Level, Level> cases[] = {
      {Level::debug, Level::warning}, {Level::info, Level::warning},  {Level::notice, Level::warning},
      {Level::warning, Level::warning}, {Level::error, Level::error}, {Level::fault, Level::fault},
  };
  for (const auto& [before, after] : cases) {
    AppLogger::setMinimumLevel(before);
    AppLogger::raiseMinimumLevelToWarning();
    EXPECT_EQ(AppLogger::minimumLevel(), after);
  }
  // The callback gets the stored level by reference, so assigning to it changes the setting.
  AppLogger::modifyMinimumLevel([](Level& level) { level = Level::notice; });
  EXPECT_EQ(AppLogger::minimumLevel(), Level::notice);
  AppLogger::modifyMirrorsToConsole([](bool& mirrors) { mirrors = !mirrors; });
  EXPECT_FALSE(AppLogger::mirrorsToConsole());
}

TEST_F(AppLoggerTest, SubsystemIsFixedWhenTheLoggerIsMade) {
  AppLogger before("A");
  AppLogger::setDefaultSubsystem("com.example.other");
  AppLogger after("B");
  AppLogger explicitOne("com.example.tts", "C");
  // Set back before the checks, so `after` proves that it kept its own copy, and later tests find
  // the default they expect.
  AppLogger::setDefaultSubsystem("com.zoviva");
  EXPECT_EQ(before.subsystem, "com.zoviva");
  EXPECT_EQ(after.subsystem, "com.example.other");
  EXPECT_EQ(explicitOne.subsystem, "com.example.tts");
  EXPECT_EQ(explicitOne.osLogger.subsystem(), "com.example.tts");

  AppLogger::setMirrorsToConsole(false);
  after.notice("x");
  EXPECT_EQ(sink_->entries().at(0).subsystem, "com.example.other");
}

TEST_F(AppLoggerTest, LogConsoleWritesLinesInOrderAndSkipsInvalidText) {
  dezerezizi::LogConsole console;
  dezerezizi::testing::FdCapture stderrCapture(STDERR_FILENO);
  auto first = console.write(Level::info, "Console", "one");
  // The byte FF never occurs in UTF-8, so this line is dropped, while the lines before and after
  // it are still written.
  auto bad = console.write(Level::info, "Console", "bad \xFF byte");
  auto second = console.write(Level::fault, "Console", "two");
  // Waiting for all three results before finish() makes sure the text is complete. The skipped
  // line must complete its result too, or this would block.
  first.get();
  bad.get();
  second.get();
  const auto text = stderrCapture.finish();
  std::smatch match;
  // Twelve characters are the length of a time such as 14:03:07.412.
  const std::regex twoLines(R"(\[[0-9:.]{12}\] \[INFO\] \[Dezerezizi\.Console\] one\n\[[0-9:.]{12}\] \[FAULT\] \[Dezerezizi\.Console\] two\n)");
  EXPECT_TRUE(std::regex_match(text, twoLines)) << text;
  // LogConsole writes to standard error only and adds nothing to the unified log.
  EXPECT_TRUE(sink_->entries().empty());
}
