/*
 * The stored records and the run state behind preparing a project are tested without windows.
 * PreparingRecord keeps the unfinished projects in a JSON file and RecentProjects keeps a short
 * list of paths in the settings; both are checked through their methods and through what they
 * stored. Preparation drives a preparer, turns its progress events into one state per step and
 * drops events from runs that were replaced or stopped. Those events arrive through the event
 * loop, so the tests wait with runUntil for a change and use spin to show that nothing more
 * happens.
 */
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "Tirlow/NewProject/Preparation.h"
#include "Tirlow/NewProject/PreparingRecord.h"
#include "Tirlow/NewProject/RecentProjects.h"
#include "Tirlow/Scripted/FakePreparer.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "Tirlow/tests/support/TestPreparer.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {
namespace {

// Entries are matched by id: saving a known id replaces the entry in its place, and a new id is
// added at the end. Removing the last entry deletes the file instead of leaving an empty array.
TEST(PreparingRecord, SavesReplacesRemovesAndDeletesWhenEmpty) {
  testing::ScratchFolder folder;
  PreparingRecord record{folder / "Preparing/open-projects.json"};
  EXPECT_TRUE(record.entries().empty());
  PreparingRecord::Entry a{"A", "Talk", {{"/rec/ä b.wav", "Lena"}}, std::nullopt, false};
  PreparingRecord::Entry b{"B", "Other", {{"/rec/c.wav", ""}}, "de", true};
  record.save(a);
  record.save(b);
  // Entry a has no language and must leave the key out, so the first and the last place where it
  // is found are the same one, in b.
  EXPECT_EQ(testing::readText(record.file).find("language"), testing::readText(record.file).rfind("language"));
  // Slashes are written escaped, as \/ in the file.
  EXPECT_NE(testing::readText(record.file).find("\\/rec\\/"), std::string::npos);
  a.language = "en";
  record.save(a);
  auto entries = record.entries();
  ASSERT_EQ(entries.size(), 2u);
  // Entry a was saved again after b and is still first, so a replacement keeps the order.
  EXPECT_EQ(entries[0], a);
  EXPECT_EQ(entries[0].projectTracks()[0].url, std::filesystem::path("/rec/ä b.wav"));
  const auto before = testing::readText(record.file);
  record.remove("unknown");
  // Removing an unknown id leaves the file's bytes as they were.
  EXPECT_EQ(testing::readText(record.file), before);
  record.remove("A");
  record.remove("B");
  EXPECT_FALSE(std::filesystem::exists(record.file));
  // This object lacks "withoutPack". A missing language is accepted, but this key is required, and
  // the whole file then reads as no entries.
  testing::writeText(record.file, R"([{"id":"A","name":"n","tracks":[]}])");
  EXPECT_TRUE(record.entries().empty());
}

TEST(RecentProjects, AddsFirstKeepsTenAndNamesPackages) {
  MemorySettings store;
  // A stored value that is not a list of paths reads as an empty list.
  store.values["recentProjects"] = 12;
  RecentProjects recent(store);
  EXPECT_TRUE(recent.urls().empty());
  // Eleven paths go in, 0 to 10, each at the front, so the oldest, /p/0.tirlow, falls off the end.
  for (int i = 0; i < 11; ++i) recent.add("/p/" + std::to_string(i) + ".tirlow");
  EXPECT_EQ(recent.urls().size(), 10u);
  EXPECT_EQ(recent.urls().front(), "/p/10.tirlow");
  // The path is normalised before it is compared: /p/x/../5.tirlow is /p/5.tirlow, which is
  // already listed. It moves to the front and the count stays at ten.
  recent.add("/p/x/../5.tirlow");
  EXPECT_EQ(recent.urls().front(), "/p/5.tirlow");
  EXPECT_EQ(recent.urls().size(), 10u);
  EXPECT_EQ(store.values["recentProjects"][0], "/p/5.tirlow");
  // None of these paths exists on disk; existingURLs filters them out while urls keeps them.
  EXPECT_TRUE(recent.existingURLs().empty());
  QSignalSpy spy(&recent, &RecentProjects::urlsChanged);
  recent.setPaths({});
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(store.values["recentProjects"].empty());

  // A space followed by exactly eight hex digits, in either case, is cut from the end of the name.
  // Seven digits or no space leave it whole, and of two such endings one is cut. If nothing would
  // be left before the space, as in the last line, the name is kept as it is.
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
  // The cast comes before the shift because 1 << 40 does not fit a 32-bit int.
  auto preparer = std::make_shared<FakePreparer>(std::vector<std::filesystem::path>{folder / "a.wav"}, folder.path(),
                                                 std::nullopt, [] { return std::int64_t(1) << 40; }, script, std::nullopt);
  Preparation preparation({{folder / "a.wav", ""}}, preparer);
  for (auto step : kAllPrepareSteps) EXPECT_EQ(preparation.stepState(step), PreparingStepState::waiting());
  int finished = 0;
  preparation.onFinish = [&] { ++finished; };
  // Preparation does not start the preparer itself; it calls this function, which picks the
  // arguments.
  auto begin = [](RecordingPreparer& p) { return p.start(std::nullopt, false); };
  preparation.start(std::nullopt, false, begin);
  // The first step is active as soon as start returns, before the event loop has delivered an
  // event.
  EXPECT_EQ(preparation.stepState(PrepareStep::reading), PreparingStepState::active(0, std::nullopt));
  // A second start makes the first run stale: only one finish.
  preparation.start(std::nullopt, false, begin);
  ASSERT_TRUE(testing::runUntil([&] { return preparation.isFinished(); }));
  // Gives the replaced run time to report its end as well, which would raise the count to 2.
  testing::spin(std::chrono::milliseconds(30));
  EXPECT_EQ(finished, 1);
  // No language was given at the start; this one comes from the preparer.
  EXPECT_EQ(preparation.language(), "en");
  for (auto step : kAllPrepareSteps) EXPECT_EQ(preparation.stepState(step), PreparingStepState::done());
}

TEST(Preparation, MissingPackSetsTheLanguageAndFailure) {
  testing::ScratchFolder folder;
  // The models folder exists but holds nothing, so the run finds no pack for its language.
  std::filesystem::create_directories(folder / "models");
  FakeScript script;
  script.hold.reset();
  script.stepTime = std::chrono::milliseconds(2);
  auto preparer = std::make_shared<FakePreparer>(std::vector<std::filesystem::path>{folder / "a.wav"}, std::nullopt,
                                                 folder / "models", [] { return std::int64_t(1) << 40; }, script, std::nullopt);
  Preparation preparation({{folder / "a.wav", ""}}, preparer);
  // The two languages differ on purpose: the preparation is told "en" while the preparer starts
  // with "fr". The language it ends with must be the preparer's.
  preparation.start("en", false, [](RecordingPreparer& p) { return p.start("fr", false); });
  ASSERT_TRUE(testing::runUntil([&] { return preparation.failure() != nullptr; }));
  EXPECT_EQ(preparation.language(), "fr");
  EXPECT_EQ(preparation.missingPackLanguage(), "fr");
  EXPECT_EQ(preparation.stepState(PrepareStep::transcribing), PreparingStepState::done());
  // The run got through transcribing and failed before aligning was done. A step that did not
  // complete goes back to waiting, so no step still looks active after a failure.
  EXPECT_EQ(preparation.stepState(PrepareStep::aligning), PreparingStepState::waiting());
}


TEST(PreparingRecord, ExactBytesAndTheReadLine) {
  testing::ScratchFolder folder;
  PreparingRecord record{folder / "Preparing/open-projects.json"};
  record.save({"0F3A2B1C-4D5E-4F60-8A9B-0C1D2E3F4A5B", "Talk", {{"/rec/a b.wav", "Lena"}, {"/rec/c.wav", ""}}, std::nullopt, false});
  record.save({"11111111-2222-4333-8444-555555555555", "x/y", {}, "de", true});
  // Pins the format byte for byte: the key order, no whitespace, escaped slashes, an empty track
  // list written as [], and "language" left out when there is none.
  EXPECT_EQ(testing::readText(record.file),
            R"([{"id":"0F3A2B1C-4D5E-4F60-8A9B-0C1D2E3F4A5B","name":"Talk","tracks":[{"path":"\/rec\/a b.wav",)"
            R"("speaker":"Lena"},{"path":"\/rec\/c.wav","speaker":""}],"withoutPack":false},)"
            R"({"id":"11111111-2222-4333-8444-555555555555","name":"x\/y","tracks":[],"language":"de","withoutPack":true}])");
  // Any key order, either slash and whitespace read back.
  testing::writeText(record.file, R"( [ { "withoutPack" : false, "tracks" : [ { "speaker" : "A", "path" : "/r/a.wav" } ],
                                    "name" : "n", "id" : "ID", "extra" : 1 } ] )");
  ASSERT_EQ(record.entries().size(), 1u);
  EXPECT_EQ(record.entries()[0].tracks[0].path, "/r/a.wav");
  // An empty array reads as no entries; removing from it changes nothing.
  testing::writeText(record.file, "[]");
  EXPECT_TRUE(record.entries().empty());
  record.remove("ID");
  // The file is not deleted here, unlike when the last entry is removed, because no entry matched
  // and nothing was written.
  EXPECT_EQ(testing::readText(record.file), "[]");

  auto sink = std::make_shared<platform::log::MemorySink>();
  // The sinks are global to the process, so the old ones are kept and put back before the
  // assertions that can end the test early.
  auto saved = platform::log::sinks();
  platform::log::setSinks({sink});
  testing::writeText(record.file, R"([{"id":"A","name":"n","tracks":[]}])");
  EXPECT_TRUE(record.entries().empty());
  EXPECT_TRUE(PreparingRecord{folder / "none.json"}.entries().empty());  // a missing file logs nothing
  platform::log::setSinks(saved);
  auto entries = sink->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, "PreparingRecord");
  EXPECT_EQ(entries[0].type, platform::log::LogType::error);
  // The detail in brackets is masked in the log; the fixed text and the error number remain
  // readable.
  EXPECT_EQ(entries[0].message, "The record of the projects being prepared cannot be read: JSON error 403 (<private>)");
}

TEST(Preparation, StepStatesOfTheEventsAndStops) {
  using S = PreparingStepState;
  // This preparer does nothing by itself: each event, failure and finish is sent by the test.
  auto preparer = std::make_shared<testing::TestPreparer>();
  Preparation preparation({{"/nowhere/a.wav", ""}}, preparer);
  auto begin = [](RecordingPreparer& p) { return p.start(std::nullopt, false); };
  preparation.start("en", false, begin);
  preparer->setLanguage("de");
  preparer->send(PrepareStep::aligning, 0.4, 12);
  ASSERT_TRUE(testing::runUntil([&] { return preparation.progress().has_value(); }));
  // States in the order of kAllPrepareSteps. No event came for the first two steps; an event for
  // aligning is enough to mark the earlier ones done.
  const std::vector<S> expected = {S::done(), S::done(), S::active(0.4, 12), S::waiting(), S::waiting()};
  for (std::size_t i = 0; i < kAllPrepareSteps.size(); ++i) EXPECT_EQ(preparation.stepState(kAllPrepareSteps[i]), expected[i]);
  EXPECT_EQ(preparation.language(), "de");  // read from the preparer at aligning
  // A fraction of 1 completes the step; there is no separate event for its end.
  preparer->send(PrepareStep::aligning, 1.0);
  ASSERT_TRUE(testing::runUntil([&] { return preparation.stepState(PrepareStep::aligning) == S::done(); }));
  // The next step is under way before its first event.
  EXPECT_EQ(preparation.stepState(PrepareStep::findingFillers), S::active(0, std::nullopt));
  EXPECT_EQ(preparation.stepState(PrepareStep::labellingSpeakers), S::waiting());
  preparer->send(PrepareStep::findingFillers, 0.2);
  preparer->fail(std::runtime_error("fillers"));
  ASSERT_TRUE(testing::runUntil([&] { return preparation.failure() != nullptr; }));
  // The step that failed loses its 0.2 and waits again, while completed steps stay done.
  EXPECT_EQ(preparation.stepState(PrepareStep::findingFillers), S::waiting());
  EXPECT_EQ(preparation.stepState(PrepareStep::aligning), S::done());
  EXPECT_FALSE(preparation.isRunning());

  // After a stop, late events change nothing.
  preparation.start(std::nullopt, false, begin);
  // Taken before the stop, so the test can still send events through the run that was given up.
  auto stale = preparer->current();
  preparation.stop();
  stale->send(PrepareProgress{PrepareStep::labellingSpeakers, 0.9, std::nullopt});
  stale->finish();
  testing::spin(std::chrono::milliseconds(30));
  EXPECT_FALSE(preparation.isRunning());
  // The late finish must not count as a finish of the stopped preparation.
  EXPECT_FALSE(preparation.isFinished());
  EXPECT_EQ(preparation.progress(), std::nullopt);
  // The cancel may reach the preparer later than stop returns, so it is waited for.
  EXPECT_TRUE(testing::runUntil([&] { return preparer->cancels >= 1; }));
}

// A failure reaches the log by two ways, from the preparer through the event loop and by a direct
// call of fail. Both must write one error with the exception's text, the second one even though
// the run has already ended.
TEST(Preparation, TheReasonPreparingStoppedIsLogged) {
  auto sink = std::make_shared<platform::log::MemorySink>();
  auto saved = platform::log::sinks();
  platform::log::setSinks({sink});
  auto preparer = std::make_shared<testing::TestPreparer>();
  Preparation preparation({{"/nowhere/a.wav", ""}}, preparer);
  preparation.start("en", false, [](RecordingPreparer& p) { return p.start(std::nullopt, false); });
  preparer->fail(std::runtime_error("the aligner's pack has no vocabulary"));
  ASSERT_TRUE(testing::runUntil([&] { return preparation.failure() != nullptr; }));
  preparation.fail(std::make_exception_ptr(std::runtime_error("the recording could not be read again")));
  platform::log::setSinks(saved);
  std::vector<std::string> stops;
  // Other categories may log to the same sink meanwhile, so just the entries of this one are
  // compared.
  for (const auto& entry : sink->entries())
    if (entry.category == "Preparing") {
      EXPECT_EQ(entry.type, platform::log::LogType::error);
      stops.push_back(entry.message);
    }
  EXPECT_EQ(stops, (std::vector<std::string>{"Preparing stopped: the aligner's pack has no vocabulary",
                                             "Preparing stopped: the recording could not be read again"}));
}

// Tracks are measured without a call of start. The longest one counts, since they are not added
// up: 60 and 62.5 seconds give 62.5. A file that does not open is passed over, and if none opens
// there is no duration.
TEST(Preparation, DurationIsTheLongestTrackThatOpens) {
  testing::ScratchFolder folder;
  testing::writeWav(folder / "a.wav", 60, 8000);
  testing::writeWav(folder / "b.wav", 62.5, 8000);
  auto preparer = std::make_shared<testing::TestPreparer>();
  Preparation both({{folder / "a.wav", "A"}, {folder / "b.wav", "B"}}, preparer);
  Preparation one({{folder / "gone.wav", "A"}, {folder / "a.wav", "B"}}, preparer);
  Preparation none({{folder / "gone.wav", "A"}}, preparer);
  ASSERT_TRUE(testing::runUntil([&] { return both.duration() && one.duration(); }));
  EXPECT_DOUBLE_EQ(*both.duration(), 62.5);
  EXPECT_DOUBLE_EQ(*one.duration(), 60);
  // No event says that measuring ended without a result, so the test waits a while before it
  // checks that the value is still absent.
  testing::spin(std::chrono::milliseconds(50));
  EXPECT_EQ(none.duration(), std::nullopt);
}

}  // namespace
}  // namespace tirlow
