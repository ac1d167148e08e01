/*
 * Checks how settings, their file, byte counts and the action log deal with missing, wrong or
 * out-of-range input. AppSettings works over a store of JSON values: reading corrects a number
 * without writing it back, while assigning corrects and writes it. A relative projects folder is
 * the exception and is erased from the store. FileSettings keeps such values in a file, from which
 * a later instance reads them.
 */
#include <cmath>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "Tirlow/AppServices/ActionLog.h"
#include "Tirlow/AppServices/AppSettings.h"
#include "Tirlow/tests/support/AppTestSupport.h"

namespace tirlow {
namespace {

using nlohmann::json;

TEST(AppSettings, EmptyStoreGivesDefaultsAndRemovesOnlyTheFolder) {
  MemorySettings store;
  store.values["settings.projectsFolder"] = "relative/folder";
  AppSettings settings(store);
  EXPECT_EQ(settings.pauseLimit(), 0.75);
  EXPECT_EQ(settings.loudness(), AppSettings::Loudness::podcastStereo);
  EXPECT_EQ(settings.customLoudness(), -16);
  EXPECT_EQ(settings.noiseStrength(), 0.25);
  EXPECT_FALSE(settings.projectsFolder());
  // Empty means two things here: the relative folder was erased, and no default was written in its
  // place.
  EXPECT_TRUE(store.values.empty());
}

TEST(AppSettings, StoredValuesAreReadWithTheirRules) {
  MemorySettings store;
  // A refused choice falls back to the default, as with a pause limit of 2 or a name in the wrong
  // case. Numbers beyond a range move to its nearest end, so -45 becomes -30 and 1.7 becomes 1.
  store.values = {{"settings.pauseLimit", 2},          {"settings.loudness", "PodcastMono"},
                  {"settings.customLoudness", -45},    {"settings.noiseStrength", 1.7},
                  {"settings.projectsFolder", "/p/q/"}};
  AppSettings settings(store);
  EXPECT_EQ(settings.pauseLimit(), 0.75);
  EXPECT_EQ(store.values["settings.pauseLimit"], 2);  // stays until the next assignment
  EXPECT_EQ(settings.loudness(), AppSettings::Loudness::podcastStereo);
  EXPECT_EQ(settings.customLoudness(), -30);
  EXPECT_EQ(settings.noiseStrength(), 1);
  ASSERT_TRUE(settings.projectsFolder());
  EXPECT_EQ(store.values["settings.projectsFolder"], "/p/q/");

  MemorySettings other;
  // A number stored as text isn't converted, so the limit is the default 0.75. The upper end of
  // the loudness range shows here: -3 becomes -10.
  other.values = {{"settings.pauseLimit", "1"}, {"settings.customLoudness", -3}};
  AppSettings second(other);
  EXPECT_EQ(second.pauseLimit(), 0.75);
  EXPECT_EQ(second.customLoudness(), -10);
}

TEST(AppSettings, AssignmentsAreCorrectedAndWritten) {
  MemorySettings store;
  AppSettings settings(store);
  QSignalSpy pause(&settings, &AppSettings::pauseLimitChanged);
  settings.setPauseLimit(1.5);
  // A refused value is announced and then taken back, so listeners hear of 2 before 1.5 returns.
  // The former value comes back, not the default.
  settings.setPauseLimit(2);
  EXPECT_EQ(settings.pauseLimit(), 1.5);
  EXPECT_EQ(store.values["settings.pauseLimit"], 1.5);
  EXPECT_EQ(pause.count(), 3);  // 1.5, 2, back to 1.5

  settings.setCustomLoudness(-5);
  EXPECT_EQ(store.values["settings.customLoudness"], -10);
  // NaN compares false with both ends of a range, so plain comparisons would let it through; it
  // becomes the default instead.
  settings.setCustomLoudness(std::nan(""));
  EXPECT_EQ(store.values["settings.customLoudness"], -16);
  settings.setNoiseStrength(-0.2);
  EXPECT_EQ(store.values["settings.noiseStrength"], 0);
  settings.setNoiseStrength(std::nan(""));
  EXPECT_EQ(store.values["settings.noiseStrength"], 0.25);

  QSignalSpy loudness(&settings, &AppSettings::loudnessChanged);
  // The key is erased first, as otherwise the unchanged choice would leave no sign of having been
  // written.
  store.values.erase("settings.loudness");
  settings.setLoudness(AppSettings::Loudness::podcastStereo);
  EXPECT_EQ(loudness.count(), 0);
  EXPECT_EQ(store.values["settings.loudness"], "podcastStereo");  // written again all the same

  settings.setProjectsFolder(std::filesystem::path("/x"));
  // Clearing removes the key rather than storing an empty value.
  settings.setProjectsFolder(std::nullopt);
  EXPECT_FALSE(store.values.contains("settings.projectsFolder"));
  EXPECT_EQ(settings.effectiveProjectsFolder(), documentsFolder());
}

// A run with a folder of its own for new projects (a scripted run) shows that
// folder until the person chooses one, and again after "Use Documents".
TEST(AppSettings, TheStandardFolderStandsInUntilOneIsChosen) {
  MemorySettings store;
  std::filesystem::path standard = "/scratch/projects";
  // The function captures standard by reference, which is why a later change to it shows. Being
  // declared first, standard outlives the settings.
  AppSettings settings(store, [&] { return standard; });
  EXPECT_EQ(settings.effectiveProjectsFolder(), standard);
  standard = "/scratch/moved";
  EXPECT_EQ(settings.effectiveProjectsFolder(), standard) << "asked each time";
  settings.setProjectsFolder(std::filesystem::path("/chosen"));
  EXPECT_EQ(settings.effectiveProjectsFolder(), "/chosen");
  settings.setProjectsFolder(std::nullopt);
  EXPECT_EQ(settings.effectiveProjectsFolder(), standard);
  EXPECT_FALSE(store.values.contains("settings.projectsFolder"));
}

TEST(FileSettings, KeepsJsonTypesAcrossInstances) {
  testing::ScratchFolder folder;
  auto file = folder / "config/Tirlow/settings.json";
  {
    // The inner scope destroys the first store, so the second one can get its values only from the
    // file.
    FileSettings store(file);
    store.set(json(0.5), "settings.pauseLimit");
    store.set(json::array({"/a.tirlow"}), "recentProjects");
    store.set(json(true), "flag");
    store.set(std::nullopt, "flag");
  }
  FileSettings again(file);
  EXPECT_EQ(again.value("settings.pauseLimit"), json(0.5));
  EXPECT_EQ(again.value("recentProjects"), json::array({"/a.tirlow"}));
  EXPECT_FALSE(again.value("flag"));
  testing::writeText(folder / "bad.json", "{not json");
  // Unreadable JSON counts as an empty store instead of throwing.
  EXPECT_FALSE(FileSettings(folder / "bad.json").value("x"));
}

TEST(ByteCountText, FileStyle) {
  EXPECT_EQ(byteCountText(-5, "en"), byteCountText(0, "en"));
  EXPECT_EQ(byteCountText(0, "en"), "0 bytes");
  EXPECT_EQ(byteCountText(999, "en"), "999 bytes");
  // Units step by 1000 and precision grows with them: KB has no decimals, so 1500 bytes round to 2
  // KB, while 1.5 MB shows one and 1.23 GB two.
  EXPECT_EQ(byteCountText(1500, "en"), "2 KB");
  EXPECT_EQ(byteCountText(1'500'000, "en"), "1.5 MB");
  EXPECT_EQ(byteCountText(480'000'000, "en"), "480 MB");
  EXPECT_EQ(byteCountText(1'230'000'000, "en"), "1.23 GB");
  EXPECT_EQ(byteCountText(1'230'000'000, "de"), "1,23 GB");
  // 999,999 bytes would round to 1000 KB, so the text moves on to the next unit.
  EXPECT_EQ(byteCountText(999'999, "en"), "1 MB");
}

TEST(ActionLog, AppendsLinesAndSurvivesUnwritableFiles) {
  testing::ScratchFolder folder;
  auto file = folder / "actions.log";
  RecordingActions log(file);
  log.record("download de");
  log.record("two\nlines");
  log.record("");
  // Line feeds inside an action are kept, so three records make four lines, the last one empty.
  // The log object is still alive, so records must reach the file without waiting for its end.
  EXPECT_EQ(testing::readText(file), "download de\ntwo\nlines\n\n");
  EXPECT_EQ(log.actions.size(), 3u);
  testing::writeText(folder / "existing.log", "kept\n");
  RecordingActions existing(folder / "existing.log");
  existing.record("more");
  EXPECT_EQ(testing::readText(folder / "existing.log"), "kept\nmore\n");
  // A file that can't be created costs only the written copy; the list in memory still grows.
  RecordingActions nowhere(std::filesystem::path("/proc/nonexistent/x.log"));
  nowhere.record("a");
  EXPECT_EQ(nowhere.actions, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace tirlow
