#include <limits>

#include "TirlowCore/Project/ProjectPackage.h"
#include "TirlowCore/TirlowCore.h"
#include "TirlowCore/tests/SessionFixture.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace tirlow;
using tirlow::fixtures::SessionTest;

TEST_F(SessionTest, AProjectWithoutAnalysisDerivesNothing) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.analysis.reset();
  project.decisions = {{"pause-2200", Decision::remove}};
  open(project);
  EXPECT_TRUE(session->suggestions().empty());
  EXPECT_TRUE(session->turns().empty());
  EXPECT_TRUE(session->plan().kept.empty());
  EXPECT_EQ(session->timeSaved(), 0);
  EXPECT_EQ(session->unreviewedCount(), 0);
  EXPECT_EQ(session->removedCount(), 0);
  EXPECT_FALSE(session->currentID());
  EXPECT_FALSE(session->momentPlan("pause-2200", 2));
  EXPECT_EQ(TirlowCore::version, "1.0.2");
}

TEST_F(SessionTest, CreationBuildsSuggestionsAndPutsTheCursorOnTheFirstUndecided) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.decisions = {{"filler-1500", Decision::keep}};
  open(project);
  EXPECT_EQ(ids(), (std::vector<std::string>{"filler-1500", "pause-2200", "pause-5500", "filler-7600", "pause-8600"}));
  EXPECT_EQ(session->currentID(), "pause-2200");
  EXPECT_EQ(session->unreviewedCount(), 4);
  EXPECT_EQ(session->removedCount(), 0);
  EXPECT_EQ(session->index().at("pause-5500"), 2);
  EXPECT_EQ(session->turnsBySpeaker().at(0), (std::vector<TimeRange>{TimeRange(0.5, 2.2), TimeRange(10.0, 12.0)}));
  // Nothing removed: one segment over the whole recording.
  EXPECT_EQ(session->plan().kept, (std::vector<KeptSegment>{KeptSegment(TimeRange(0, 14), 0)}));
  EXPECT_EQ(session->saveGeneration(), 0u);
  EXPECT_EQ(session->openGeneration(), 0);
  EXPECT_FALSE(session->isClosed());
}

TEST_F(SessionTest, CountsAndSecondsSavedFollowTheDecisions) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.decisions = {{"filler-1500", Decision::keep}, {"pause-2200", Decision::keep}, {"pause-5500", Decision::remove},
                       {"filler-7600", Decision::keep}, {"pause-8600", Decision::keep}};
  open(project);
  EXPECT_EQ(session->unreviewedCount(), 0);
  EXPECT_EQ(session->removedCount(), 1);
  EXPECT_FALSE(session->currentID());
  const double saved = session->timeSaved();
  EXPECT_GT(saved, 0.5);
  EXPECT_NEAR(saved, 14.0 - session->plan().duration(), 1e-9);

  // Crossed-out ranges shorten the plan but never count as seconds saved.
  session->crossOut(10.0, 10.5);
  EXPECT_LT(session->plan().duration(), 14.0 - saved - 0.4);
  EXPECT_EQ(session->timeSaved(), saved);
  session->decide("pause-5500", Decision::keep);
  EXPECT_EQ(session->timeSaved(), 0);
  EXPECT_LT(session->plan().duration(), 14.0);
}

TEST_F(SessionTest, AnOverrideAppliesToExactlyItsTurn) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.speakerOverrides = {{TimeRange(10.0, 12.000001), 1}, {TimeRange(4.5, 8.6), 0}};
  open(project);
  EXPECT_EQ(session->turns(), (std::vector<SpeakerTurn>{SpeakerTurn(0, TimeRange(0.5, 2.2)),
                                                        SpeakerTurn(0, TimeRange(4.5, 8.6)),
                                                        SpeakerTurn(0, TimeRange(10.0, 12.0))}));
}

TEST_F(SessionTest, NextUnreviewedWrapsAndSkipsDecided) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.decisions = {{"filler-7600", Decision::keep}, {"pause-8600", Decision::remove}};
  open(project);
  EXPECT_EQ(session->nextUnreviewed(2), "filler-1500");
  EXPECT_EQ(session->nextUnreviewed(-1), "filler-1500");
  EXPECT_EQ(session->nextUnreviewed(0), "pause-2200");
  EXPECT_EQ(session->nextUnreviewed(-7), "filler-1500");  // -1 comes out negative and is passed over
  session->removeAllUnreviewed();
  EXPECT_FALSE(session->nextUnreviewed(2));
  session->rebuild(true, std::vector<Suggestion>{});
  EXPECT_FALSE(session->nextUnreviewed(0));
}

TEST_F(SessionTest, ARepeatedIdentifierIndexesItsFirstPosition) {
  openSpeech();
  auto list = session->suggestions();
  list.push_back(list[1]);
  list[4].id = list[1].id;
  session->rebuild(true, list);
  EXPECT_EQ(session->index().at(list[1].id), 1);
  EXPECT_EQ(session->index().size(), 4u);
}

TEST_F(SessionTest, ObserversHearOnlyRealChanges) {
  openSpeech();
  resetCounts();
  session->crossOut(10.0, 10.5);
  EXPECT_EQ(changes[Property::project], 1);
  EXPECT_EQ(changes[Property::plan], 1);
  EXPECT_EQ(changes[Property::suggestions], 0);
  EXPECT_EQ(changes[Property::timeSaved], 0);
  resetCounts();
  session->crossOut(10.0, 10.5);  // already crossed out
  session->setRoomTone(true);     // already on
  session->select(session->currentID());
  session->rebuild(true);
  EXPECT_TRUE(changes.empty());

  // Reads register the reader.
  const auto reads = platform::trackAccesses([&] { (void)session->plan(); });
  EXPECT_EQ(reads, (std::vector<platform::ObservedAccess>{
                       {&session->registrar(), static_cast<std::size_t>(Property::plan)}}));
}

TEST_F(SessionTest, ANaNSecondsSavedNotifiesEveryTime) {
  Analysis analysis = fixtures::speechAnalysis();
  analysis.duration = std::numeric_limits<double>::quiet_NaN();
  ProjectFile project = fixtures::projectWith(analysis);
  project.decisions = {{"pause-2200", Decision::remove}};
  open(project);
  EXPECT_TRUE(std::isnan(session->timeSaved()));
  resetCounts();
  session->rebuild(false);
  session->rebuild(false);
  EXPECT_EQ(changes[Property::timeSaved], 2);
  EXPECT_EQ(changes[Property::plan], 0);
}

class SessionSaveTest : public SessionTest {
 protected:
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("tirlow-session-");
  std::filesystem::path package = folder.path() / "Talk.tirlow";

  std::exception_ptr saveAndWait() {
    bool finished = false;
    std::exception_ptr failure;
    session->save(package, [&](std::exception_ptr error) {
      failure = error;
      finished = true;
    });
    runUntil([&] { return finished; });
    return failure;
  }
};

TEST_F(SessionSaveTest, SavesWriteACopyTakenWhenTheyStart) {
  openSpeech();
  bool first = false, second = false;
  session->save(package, [&](std::exception_ptr error) { first = !error; });
  const ProjectFile saved = session->project();
  session->crossOut(1.0, 1.4);  // after the save began
  EXPECT_EQ(session->saveGeneration(), 1u);
  runUntil([&] { return first; });
  EXPECT_EQ(ProjectPackage::read(package), saved);
  session->save(package, [&](std::exception_ptr error) { second = !error; });
  EXPECT_EQ(session->saveGeneration(), 2u);
  runUntil([&] { return second; });
  EXPECT_EQ(ProjectPackage::read(package), session->project());
}

TEST_F(SessionSaveTest, AFailedSaveIsReportedAndALaterOneWrites) {
  openSpeech();
  platform::files::setFaultHookForTesting([](platform::files::WriteStep step, const std::filesystem::path&) {
    return step == platform::files::WriteStep::write ? ENOSPC : 0;
  });
  const auto failure = saveAndWait();
  platform::files::setFaultHookForTesting({});
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), platform::PlatformError);
  EXPECT_EQ(session->saveGeneration(), 1u);
  EXPECT_FALSE(saveAndWait());
  EXPECT_EQ(session->saveGeneration(), 2u);
  EXPECT_EQ(ProjectPackage::read(package), session->project());
}

TEST_F(SessionTest, ClosingReleasesSourcesAndUndo) {
  std::vector<std::filesystem::path> stopped;
  auto access = quietAccess();
  access.open = [](std::vector<SourceRef> sources, auto reply) {
    std::vector<EditSession::OpenAnswer> answers;
    for (const auto& source : sources) answers.push_back({{"/audio/" + source.name, std::nullopt}, std::nullopt});
    reply(std::move(answers));
  };
  access.stop = [&](const std::filesystem::path& url) { stopped.push_back(url); };
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.sources.push_back(fixtures::sourceNamed("b.wav"));
  open(project, access);
  bool opened = false;
  session->openSources([&](auto) { opened = true; });
  runUntil([&] { return opened; });
  session->crossOut(1, 2);
  session->dragSensitivity(0.9);
  ASSERT_TRUE(undo->canUndo());

  session->close();
  EXPECT_TRUE(session->isClosed());
  EXPECT_FALSE(session->drag());
  EXPECT_EQ(stopped, (std::vector<std::filesystem::path>{"/audio/interview.wav", "/audio/b.wav"}));
  EXPECT_TRUE(session->accessed().empty());
  EXPECT_FALSE(undo->canUndo());
  EXPECT_FALSE(undo->canRedo());
  // The values stay usable.
  session->crossOut(3, 4);
  EXPECT_EQ(session->project().deleted.size(), 2u);
}
