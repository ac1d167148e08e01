#include <QSignalSpy>
#include <gtest/gtest.h>

#include "Tirlow/NewProject/Preparation.h"
#include "Tirlow/NewProject/PreparingRecord.h"
#include "Tirlow/NewProject/RecentProjects.h"
#include "Tirlow/Scripted/FakePreparer.h"
#include "Tirlow/tests/support/AppTestSupport.h"

namespace tirlow {
namespace {

TEST(PreparingRecord, SavesReplacesRemovesAndDeletesWhenEmpty) {
  testing::ScratchFolder folder;
  PreparingRecord record{folder / "Preparing/open-projects.json"};
  EXPECT_TRUE(record.entries().empty());
  PreparingRecord::Entry a{"A", "Talk", {{"/rec/ä b.wav", "Lena"}}, std::nullopt, false};
  PreparingRecord::Entry b{"B", "Other", {{"/rec/c.wav", ""}}, "de", true};
  record.save(a);
  record.save(b);
  EXPECT_EQ(testing::readText(record.file).find("language"), testing::readText(record.file).rfind("language"));
  EXPECT_NE(testing::readText(record.file).find("\\/rec\\/"), std::string::npos);
  a.language = "en";
  record.save(a);
  auto entries = record.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], a);
  EXPECT_EQ(entries[0].projectTracks()[0].url, std::filesystem::path("/rec/ä b.wav"));
  const auto before = testing::readText(record.file);
  record.remove("unknown");
  EXPECT_EQ(testing::readText(record.file), before);
  record.remove("A");
  record.remove("B");
  EXPECT_FALSE(std::filesystem::exists(record.file));
  testing::writeText(record.file, R"([{"id":"A","name":"n","tracks":[]}])");
  EXPECT_TRUE(record.entries().empty());
}

TEST(RecentProjects, AddsFirstKeepsTenAndNamesPackages) {
  MemorySettings store;
  store.values["recentProjects"] = 12;
  RecentProjects recent(store);
  EXPECT_TRUE(recent.urls().empty());
  for (int i = 0; i < 11; ++i) recent.add("/p/" + std::to_string(i) + ".tirlow");
  EXPECT_EQ(recent.urls().size(), 10u);
  EXPECT_EQ(recent.urls().front(), "/p/10.tirlow");
  recent.add("/p/x/../5.tirlow");
  EXPECT_EQ(recent.urls().front(), "/p/5.tirlow");
  EXPECT_EQ(recent.urls().size(), 10u);
  EXPECT_EQ(store.values["recentProjects"][0], "/p/5.tirlow");
  EXPECT_TRUE(recent.existingURLs().empty());
  QSignalSpy spy(&recent, &RecentProjects::urlsChanged);
  recent.setPaths({});
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(store.values["recentProjects"].empty());

  EXPECT_EQ(RecentProjects::displayName("/p/Talk 0123abCD.tirlow"), "Talk");
  EXPECT_EQ(RecentProjects::displayName("/p/Talk 0123abC.tirlow"), "Talk 0123abC");
  EXPECT_EQ(RecentProjects::displayName("/p/Talk0123abCD.tirlow"), "Talk0123abCD");
  EXPECT_EQ(RecentProjects::displayName("/p/A 11111111 22222222.tirlow"), "A 11111111");
  EXPECT_EQ(RecentProjects::displayName("/p/ 0123abcd.tirlow"), " 0123abcd");
}

TEST(Preparation, StepStatesFollowTheRunAndStaleRunsAreIgnored) {
  testing::ScratchFolder folder;
  FakeScript script;
  script.hold.reset();
  script.stepTime = std::chrono::milliseconds(4);
  auto preparer = std::make_shared<FakePreparer>(std::vector<std::filesystem::path>{folder / "a.wav"}, folder.path(),
                                                 std::nullopt, [] { return std::int64_t(1) << 40; }, script, std::nullopt);
  Preparation preparation({{folder / "a.wav", ""}}, preparer);
  for (auto step : kAllPrepareSteps) EXPECT_EQ(preparation.stepState(step), Preparation::StepState::waiting());
  int finished = 0;
  preparation.onFinish = [&] { ++finished; };
  auto begin = [](RecordingPreparer& p) { return p.start(std::nullopt, false); };
  preparation.start(std::nullopt, false, begin);
  EXPECT_EQ(preparation.stepState(PrepareStep::reading), Preparation::StepState::active(0, std::nullopt));
  // A second start makes the first run stale: only one finish.
  preparation.start(std::nullopt, false, begin);
  ASSERT_TRUE(testing::runUntil([&] { return preparation.isFinished(); }));
  testing::spin(std::chrono::milliseconds(30));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(preparation.language(), "en");
  for (auto step : kAllPrepareSteps) EXPECT_EQ(preparation.stepState(step), Preparation::StepState::done());
}

TEST(Preparation, MissingPackSetsTheLanguageAndFailure) {
  testing::ScratchFolder folder;
  std::filesystem::create_directories(folder / "models");
  FakeScript script;
  script.hold.reset();
  script.stepTime = std::chrono::milliseconds(2);
  auto preparer = std::make_shared<FakePreparer>(std::vector<std::filesystem::path>{folder / "a.wav"}, std::nullopt,
                                                 folder / "models", [] { return std::int64_t(1) << 40; }, script, std::nullopt);
  Preparation preparation({{folder / "a.wav", ""}}, preparer);
  preparation.start("en", false, [](RecordingPreparer& p) { return p.start("fr", false); });
  ASSERT_TRUE(testing::runUntil([&] { return preparation.failure() != nullptr; }));
  EXPECT_EQ(preparation.language(), "fr");
  EXPECT_EQ(preparation.missingPackLanguage(), "fr");
  EXPECT_EQ(preparation.stepState(PrepareStep::transcribing), Preparation::StepState::done());
  EXPECT_EQ(preparation.stepState(PrepareStep::aligning), Preparation::StepState::waiting());
}

}  // namespace
}  // namespace tirlow
