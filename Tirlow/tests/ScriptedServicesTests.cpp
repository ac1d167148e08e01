/*
 * Pins down the fake analysis, the fake model store and the fake preparer, with their files kept
 * under a scratch folder. Download and prepare runs hand back a stream: values come out of receive
 * until it is empty, and a failed run throws from there rather than from the call that started it.
 * Both fixtures build their fakes with a callback that reads the fixture's free member, so a test
 * can change the room on disk after the fake exists. Checks on folders and logs follow a drained
 * stream, because its end shows that the run is over.
 */
#include <thread>

#include <gtest/gtest.h>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "Tirlow/Scripted/FakeAnalysis.h"
#include "Tirlow/Scripted/FakeModelStore.h"
#include "Tirlow/Scripted/FakePreparer.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "TirlowEngine/LanguagePacks/Layout.h"

namespace tirlow {
namespace {

TEST(FakeAnalysis, SampleLinesScalesAndMarks) {
  auto sample = FakeAnalysis::sample();
  const auto& words = sample.analysis.transcript.words;
  const auto& turns = sample.analysis.transcript.turns;
  ASSERT_EQ(words.size(), 87u);
  ASSERT_EQ(turns.size(), 5u);
  EXPECT_EQ(words[0].text, "Willkommen");
  EXPECT_NEAR(words[0].start, 724.0, 1e-9);
  EXPECT_NEAR(words[0].end, 724.642, 1e-3);
  EXPECT_NEAR(turns[0].range.end, 734.440, 1e-3);
  EXPECT_NEAR(turns[4].range.end, 782.930, 1e-3);
  EXPECT_EQ(sample.analysis.transcript.language, "de");
  // Probabilities come at a hundred per second, so a duration of 2911 s needs 291,100 of them,
  // although the first word starts only at 724 s.
  EXPECT_EQ(sample.analysis.fillerProbabilities.size(), 291'100u);
  EXPECT_EQ(sample.analysis.duration, 2911);
  EXPECT_TRUE(words[4].isFillerWord);
  EXPECT_EQ(words[19].text, "Also,");
  ASSERT_EQ(sample.deleted.size(), 1u);
  EXPECT_NEAR(sample.deleted[0].start, 737.348, 1e-3);
  EXPECT_NEAR(sample.deleted[0].end, 737.835, 1e-3);
  EXPECT_NEAR(words[80].start, 780.28, 1e-2);
  EXPECT_EQ(sample.speakerNames, (std::vector<std::string>{"Lena", "Jonas"}));
  int removes = 0, keeps = 0;
  for (const auto& [id, decision] : sample.decisions) (decision == Decision::remove ? removes : keeps)++;
  // Two marked fillers and one marked pause removed; one filler and one pause kept.
  EXPECT_EQ(removes, 3);
  EXPECT_EQ(keeps, 2);
}

TEST(FakeAnalysis, Pieces) {
  // Blanks separate the pieces, and a bar makes a piece a pause. What stands before the bar is the
  // mark and what follows is the seconds; x is no number, so the second pause falls back to 1.0.
  auto pieces = FakeAnalysis::parse("-|2.4 |x =äh");
  ASSERT_EQ(pieces.size(), 3u);
  auto first = std::get<FakeAnalysis::Piece::PausePiece>(pieces[0].value);
  EXPECT_EQ(first.seconds, 2.4);
  EXPECT_EQ(first.mark, "-");
  EXPECT_EQ(std::get<FakeAnalysis::Piece::PausePiece>(pieces[1].value).seconds, 1.0);
  EXPECT_EQ(std::get<FakeAnalysis::Piece::WordPiece>(pieces[2].value).mark, "=");
}

TEST(FakeAnalysis, SyntheticReviewAndLevelPlan) {
  auto none = FakeAnalysis::synthetic(0);
  EXPECT_TRUE(none.transcript.words.empty());
  // No words still give one second of audio with its 100 probabilities, so the recording is not
  // empty.
  EXPECT_EQ(none.duration, 1);
  EXPECT_EQ(none.fillerProbabilities.size(), 100u);
  auto one = FakeAnalysis::synthetic(1);
  EXPECT_EQ(one.transcript.turns.size(), 1u);
  EXPECT_EQ(one.duration, 2);
  auto many = FakeAnalysis::synthetic(100);
  ASSERT_EQ(FakeAnalysis::synthetic(26).transcript.turns.size(), 2u);
  EXPECT_EQ(FakeAnalysis::synthetic(26).transcript.turns[1].speaker, 1);
  EXPECT_EQ(many.transcript.words[39].text, "äh");
  EXPECT_NEAR(many.transcript.words[61].start - many.transcript.words[60].end, 1.26, 1e-9);

  auto review = FakeAnalysis::review();
  EXPECT_EQ(review.transcript.words.size(), 11u);
  EXPECT_FLOAT_EQ(review.fillerProbabilities[130], 0.9f);
  // The 0.4 stretch includes index 749 and stops before 750, which pins its end as exclusive.
  EXPECT_FLOAT_EQ(review.fillerProbabilities[749], 0.4f);
  EXPECT_FLOAT_EQ(review.fillerProbabilities[750], 0.0f);

  Analysis twoSpeakers;
  // Speaker 1 talks first here, so the plan has to be keyed by speaker number and not by the order
  // of turns.
  twoSpeakers.transcript.turns = {{1, {0, 1}}, {0, {1, 2}}};
  auto plan = fakeLevelPlan(twoSpeakers);
  // The gain lifts a speaker to the target: -23 minus -30 gives 7 dB for speaker 0. Speaker 1
  // already sits at -23.
  EXPECT_EQ(plan.speakerGainsDB.at(0), 7.0f);
  EXPECT_EQ(plan.speakerLoudness.at(0), -30.0f);
  EXPECT_EQ(plan.speakerLoudness.at(1), -23.0f);
  EXPECT_EQ(plan.targetLoudness, -23.0f);
  EXPECT_EQ(fakeLevelPlan(Analysis{}), LevelPlan{});
}

// Builds stores inside a scratch folder. The callback holds the fixture's this pointer, so a store
// must not outlive the fixture.
struct StoreFixture : ::testing::Test {
  testing::ScratchFolder folder;
  std::int64_t free = 10'000'000'000;
  // The root defaults to a models folder whose sibling is the protected root, so an ordinary store
  // lies outside the protected one.
  std::unique_ptr<FakeModelStore> make(std::int64_t rate = 1'000'000'000, std::filesystem::path root = {}) {
    FakeModelStore::Fields fields;
    fields.root = root.empty() ? folder / "models" : root;
    fields.protectedRoot = folder / "real";
    fields.items = FakeModelStore::makeItems({{"en", false, "align-en"}, {"fr", false, "align-fr"}});
    fields.bytesPerSecond = rate;
    fields.freeSpace = [this] { return free; };
    fields.tick = std::chrono::milliseconds(2);
    return std::make_unique<FakeModelStore>(std::move(fields));
  }
  // Nothing is caught here, so a failed download throws out of drain, and the values read before
  // it are lost with the local vector.
  static std::vector<DownloadProgress> drain(DownloadStream& stream) {
    std::vector<DownloadProgress> seen;
    while (auto value = stream.receive()) seen.push_back(*value);
    return seen;
  }
};

TEST_F(StoreFixture, CatalogueAndDownloadInstallsWithTheRealMarker) {
  auto store = make();
  const auto& items = store->fields().items;
  // Two language packs go into the fixture's makeItems call and four items come out. The size is
  // asserted fatally because the next lines index up to 3.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[2].totalBytes(), 100'000'000);
  EXPECT_EQ(items[3].totalBytes(), 300'000'000);
  EXPECT_EQ(store->bytesToDownload({tirlow::PackKinds::recogniserID}), 480'000'000);
  auto stream = store->download({tirlow::PackKinds::recogniserID, "diarizer"});
  // The values don't matter here, but the stream has to reach its end before the installed folders
  // are looked at.
  drain(stream);
  EXPECT_EQ(store->installedIDs(), (std::set<std::string>{tirlow::PackKinds::recogniserID, "diarizer"}));
  EXPECT_EQ(testing::readText(folder / "models/diarizer/.installed"), R"({"version":"1"})");
  EXPECT_FALSE(std::filesystem::exists(folder / "models/diarizer" / FakeModelStore::kReceivedName));
  // The engine's Layout must accept the marker too, not just the fake that wrote it.
  EXPECT_TRUE(Layout{folder / "models"}.installedFolder("diarizer"));
  EXPECT_EQ(store->bytesToDownload({"diarizer"}), 0);
  EXPECT_EQ(store->installedSizes().at(tirlow::PackKinds::recogniserID), 480'000'000);
  store->remove("diarizer");
  store->remove("diarizer");  // a missing folder is no error
  EXPECT_FALSE(store->isInstalled("diarizer"));
}

TEST_F(StoreFixture, RefusesWithoutRoomAndOutsideTheCatalogue) {
  auto store = make();
  // One byte less than the 550,000,000 that the store asks for. The store is already built, so
  // this also shows that free space is not read once at construction.
  free = 549'999'999;
  auto stream = store->download({tirlow::PackKinds::recogniserID, "diarizer"});
  try {
    drain(stream);
    FAIL() << "expected notEnoughSpace";
  } catch (const ModelStoreError& error) {
    EXPECT_EQ(error, ModelStoreError::notEnoughSpace(550'000'000, 549'999'999));
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "models/asr-parakeet-v3"));
  EXPECT_THROW(store->bytesToDownload({"nope"}), ModelManifestError);
  // Joined to the root, this ID would lead back to the models folder itself, so it has to be
  // refused as unknown before it is used as a path.
  EXPECT_THROW(store->remove("../models"), ModelManifestError);
  auto bad = store->download({"nope"});
  EXPECT_THROW(drain(bad), ModelManifestError);
}

TEST_F(StoreFixture, ReceivedCountsAndStepSizes) {
  auto store = make(39);
  // The step is a whole number of bytes that grows with the rate: 39 gives 1 and 40 gives 2, as a
  // twentieth rounded down would.
  EXPECT_EQ(store->stepBytes(), 1);
  EXPECT_EQ(make(40)->stepBytes(), 2);
  const auto& item = store->item("align-en");
  // Empty, non-numeric and negative contents count as nothing received.
  for (const char* text : {"", "abc", "-5"}) {
    testing::writeText(folder / "models/align-en" / FakeModelStore::kReceivedName, text);
    EXPECT_EQ(store->received(item), 0) << text;
  }
  // A count beyond the pack's size is cut down to that size.
  testing::writeText(folder / "models/align-en" / FakeModelStore::kReceivedName, "999999999999");
  EXPECT_EQ(store->received(item), item.totalBytes());
}

TEST_F(StoreFixture, NeverTouchesTheRealModelsFolder) {
  // The folder has to exist beforehand, since is_empty below fails on a missing path.
  std::filesystem::create_directories(folder / "real/inside");
  auto store = make(1'000'000'000, folder / "real/inside");
  // A catalogued ID is used so that the refusal comes from the protected root and not from an
  // unknown pack.
  auto stream = store->download({"diarizer"});
  EXPECT_THROW(drain(stream), FakeModelStoreError);
  EXPECT_THROW(store->remove("diarizer"), FakeModelStoreError);
  EXPECT_TRUE(std::filesystem::is_empty(folder / "real/inside"));
}

// Preparers made in one test share a cache folder and an event log, so a second one finds what the
// first one left.
struct PreparerFixture : ::testing::Test {
  testing::ScratchFolder folder;
  std::int64_t free = 1'000'000'000;
  std::vector<std::filesystem::path> tracks = {"/rec/a.wav", "/rec/b.wav"};
  // Without a models folder a missing alignment pack is no obstacle: the German rerun below
  // succeeds with none installed.
  std::unique_ptr<FakePreparer> make(FakeScript script, std::optional<std::filesystem::path> models = std::nullopt) {
    return std::make_unique<FakePreparer>(tracks, folder / "cache", models, [this] { return free; }, script,
                                          folder / "events.log");
  }
  static FakeScript quick() {
    FakeScript script;
    // The default script holds at reading; with the hold cleared, a run goes through to its end.
    script.hold.reset();
    script.stepTime = std::chrono::milliseconds(4);
    return script;
  }
  static std::vector<PrepareProgress> drain(PrepareStream& stream) {
    std::vector<PrepareProgress> seen;
    while (auto value = stream.receive()) seen.push_back(*value);
    return seen;
  }
};

TEST_F(PreparerFixture, DefaultScriptHoldsAtReadingUntilCancelled) {
  auto preparer = make(FakeScript{});
  auto stream = preparer->start(std::nullopt, false);
  // Two single reads, because drain goes on until the stream ends and a held run doesn't end by
  // itself. The cancel therefore has to come before draining.
  auto first = stream.receive();
  auto second = stream.receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, (PrepareProgress{PrepareStep::reading, 0, std::nullopt}));
  EXPECT_EQ(*second, (PrepareProgress{PrepareStep::reading, 0.4, 40.0}));
  preparer->cancel();
  try {
    drain(stream);
    FAIL() << "expected cancelled";
  } catch (const PrepareError& error) {
    EXPECT_EQ(error.kind(), PrepareError::Kind::cancelled);
  }
  EXPECT_EQ(testing::readLines(folder / "events.log"), (std::vector<std::string>{"prepare run", "prepare reading"}));
}

TEST_F(PreparerFixture, RunsResumesAndRerunsFromAligning) {
  auto preparer = make(quick());
  auto stream = preparer->start(std::nullopt, false);
  EXPECT_EQ(drain(stream).size(), 15u);
  EXPECT_EQ(preparer->language(), "en");
  // The file holds the finished steps and the language, which is what a later run needs in order
  // to resume.
  auto kept = FakePreparer::Kept::decode(testing::readText(*preparer->workingFolder() / "steps.json"));
  EXPECT_EQ(kept.steps, std::vector<PrepareStep>(kAllPrepareSteps.begin(), kAllPrepareSteps.end()));
  EXPECT_EQ(kept.language, "en");

  auto again = make(quick());  // a new preparer for the same tracks resumes
  auto resumed = again->start(std::nullopt, false);
  auto values = drain(resumed);
  // A kept step reports a single finished value, so five steps give five values instead of
  // fifteen.
  ASSERT_EQ(values.size(), 5u);
  for (const auto& value : values) EXPECT_EQ(value.fraction, 1.0);

  auto rerun = again->restartFromAligning("de", false);
  drain(rerun);
  EXPECT_EQ(again->language(), "de");
  auto events = again->events();
  // The rerun accounts for the last six lines: its own heading, two kept steps and three that run
  // again.
  std::vector<std::string> tail(events.end() - 6, events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"prepare rerun de", "prepare kept reading", "prepare kept transcribing",
                                            "prepare aligning", "prepare findingFillers", "prepare labellingSpeakers"}));
  // The wait matters, as the folder may still be there until the removal has finished.
  again->discard().get();
  EXPECT_FALSE(std::filesystem::exists(*again->workingFolder()));
}

TEST_F(PreparerFixture, RefusesWithoutRoomOrAlignmentPack) {
  free = 299'999'999;
  auto preparer = make(quick());
  auto stream = preparer->start(std::nullopt, false);
  try {
    drain(stream);
    FAIL();
  } catch (const PrepareError& error) {
    EXPECT_EQ(error, PrepareError::notEnoughSpace(300'000'000, 299'999'999));
  }
  // Room is restored first, so that the missing pack is what the next run is refused for.
  free = 1'000'000'000;
  std::filesystem::create_directories(folder / "models");
  auto missing = make(quick(), folder / "models");
  auto de = missing->start("de", false);
  try {
    drain(de);
    FAIL();
  } catch (const PrepareError& error) {
    EXPECT_EQ(error, PrepareError::missingPack("de"));
  }
  // With true as the second argument the same language runs without its pack, on a preparer whose
  // last run failed.
  auto without = missing->start("de", true);
  EXPECT_NO_THROW(drain(without));
}

TEST_F(PreparerFixture, WorkingFolderNamedByTrackOrder) {
  // Equal lists give equal names, which lets a new preparer find the old folder; swapping the
  // tracks leads to another one.
  auto a = FakePreparer::workingFolderName({"/x/1.wav", "/x/2.wav"});
  EXPECT_EQ(a, FakePreparer::workingFolderName({"/x/1.wav", "/x/2.wav"}));
  EXPECT_NE(a, FakePreparer::workingFolderName({"/x/2.wav", "/x/1.wav"}));
  EXPECT_EQ(a.size(), 5u + 16u);
  FakeScript review;
  review.transcript = FakeTranscript::review();
  // The analysis is available without a run having been started. The temporary preparer lives
  // until the comparison is done.
  EXPECT_EQ(make(review)->analysis(), FakeAnalysis::review());
}

}  // namespace
}  // namespace tirlow
