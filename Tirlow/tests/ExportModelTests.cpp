// The export model, its texts, the scripted job and the revealers, over a
// real project editor and edit session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <tuple>

#include <QDBusConnection>
#include <QLocale>
#include <QUrl>

#include "Tirlow/Export/ExportJobs.h"
#include "Tirlow/Export/ExportModel.h"
#include "Tirlow/Export/ExportTexts.h"
#include "Tirlow/Scripted/FakeExportJob.h"
#include "Tirlow/tests/support/ExportFixture.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/ExportError.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {
namespace {

using namespace std::chrono_literals;
using testing::ExportFixture;
using Kind = ExportModel::Phase::Kind;
using Script = FakeExportJob::Script;

// gtest runs SetUp() before each TEST_F body, so those tests start with the speech project already
// open. The tests about channels and about two sources need another recording, so they are plain
// TESTs that build and open a fixture of their own.
struct ExportModelTest : ExportFixture {
  void SetUp() override { openSpeech(); }
};

// With no format named in the setup the model picks m4a. Where m4a is not on offer it takes wav,
// the first of the list given here. The size stays empty until estimate() has run.
TEST_F(ExportModelTest, DefaultsFollowTheSetup) {
  auto model = scripted();
  EXPECT_EQ(model->format(), ExportFormat::m4a);
  EXPECT_EQ(model->fileName(), "Talk (edited).m4a");
  EXPECT_EQ(model->phase(), ExportModel::Phase::editing());
  EXPECT_FALSE(model->estimatedBytes());
  auto made = setup();
  made.formats = {ExportFormat::wav, ExportFormat::flac};
  auto without = scripted(Script::slow, made);
  EXPECT_EQ(without->format(), ExportFormat::wav);
}

// A format change swaps the extension only if the name ends in that of the format being left,
// whatever its case, and it trims the blanks around the name. Under wav, "Talk.flac" ends in a
// foreign extension, which counts as part of the name, so going to mp3 gives "Talk.flac.mp3".
TEST_F(ExportModelTest, FormatChangeCarriesTheFileNameAlong) {
  struct Case {
    ExportFormat from, to;
    std::string name, expected;
  };
  const std::vector<Case> cases = {
      {ExportFormat::wav, ExportFormat::flac, "Talk.WAV", "Talk.flac"},
      {ExportFormat::wav, ExportFormat::flac, "Talk", "Talk.flac"},
      {ExportFormat::wav, ExportFormat::flac, "  Talk.wav\t", "Talk.flac"},
      {ExportFormat::wav, ExportFormat::flac, "", ""},
      {ExportFormat::wav, ExportFormat::mp3, "Talk.flac", "Talk.flac.mp3"},
      {ExportFormat::wav, ExportFormat::mp3, "Talk.WAV", "Talk.mp3"},
  };
  for (const auto& c : cases) {
    auto model = scripted();
    // The starting format has to be set before the name. The model begins at m4a, so the other
    // order would already rewrite the name here: "Talk" would be "Talk.wav" before the change
    // under test.
    model->setFormat(c.from);
    model->setFileName(c.name);
    model->setFormat(c.to);
    EXPECT_EQ(model->fileName(), c.expected) << c.name;
  }
  // An empty name stays empty through a format change instead of becoming a bare ".flac", and it
  // blocks the export.
  auto model = scripted();
  model->setFileName("");
  model->setFormat(ExportFormat::flac);
  EXPECT_FALSE(model->canExport());
}

TEST_F(ExportModelTest, SameFormatChangesNothingAndANewOneReestimates) {
  auto model = scripted();
  // The first estimate has to be in place before the signals are counted, or its own arrival would
  // add to the count.
  testing::await(model->estimate());
  ASSERT_TRUE(model->estimatedBytes());
  int estimates = 0, names = 0;
  QObject::connect(model.get(), &ExportModel::estimatedBytesChanged, [&] { ++estimates; });
  QObject::connect(model.get(), &ExportModel::fileNameChanged, [&] { ++names; });
  // m4a is the default and so already the current format. Setting it again must not touch the name
  // or send a signal.
  model->setFormat(ExportFormat::m4a);
  EXPECT_EQ(names, 0);
  model->setPerSpeaker(true);  // one source: no effect on the estimate
  model->reestimate();
  EXPECT_EQ(estimates, 0);
  EXPECT_FALSE(model->options().perSpeaker);
}

// The base name is the trimmed file name without the current format's extension, compared without
// case. The format here is m4a, so "Talk.wav" keeps its ending. ".m4a" and blanks leave nothing,
// and an empty base name makes canExport() false.
TEST_F(ExportModelTest, BaseNameDropsOnlyTheFormatsOwnExtension) {
  auto model = scripted();
  for (auto [name, base] : std::vector<std::pair<std::string, std::string>>{
           {"Talk.m4a", "Talk"}, {"Talk.M4A", "Talk"}, {"Talk.wav", "Talk.wav"}, {".m4a", ""}, {"  ", ""}}) {
    model->setFileName(name);
    EXPECT_EQ(model->baseName(), base) << name;
    EXPECT_EQ(model->canExport(), !base.empty()) << name;
  }
}

TEST_F(ExportModelTest, CustomLevels) {
  // The range runs from -30 to -10 with both ends allowed: -10 passes and -9.99 does not. A true
  // minus sign or a hyphen, a comma or a point, an exponent and outer spaces are all read. A unit
  // after the number, a leading line break, nan and infinity are refused, and "16" fails for lack
  // of its sign.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"\u221216", -16.0}, {"-16", -16.0}, {" -14,5 ", -14.5}, {"-10", -10.0}, {"-30", -30.0},
      {"-1.6e1", -16.0},   {"-9.99", {}},  {"-30.01", {}},     {"16", {}},     {"", {}},
      {"abc", {}},         {"-16 LUFS", {}}, {"\n-16", {}},    {"nan", {}},    {"-inf", {}},
  };
  auto model = scripted();
  model->setLoudness(ExportModel::Loudness::custom);
  // The parsed level, the problem text and canExport() must agree for each input: either there is
  // a level and no problem, or a problem that blocks the export.
  for (const auto& [text, level] : cases) {
    model->setCustomText(text);
    EXPECT_EQ(model->customLoudness(), level) << text;
    EXPECT_EQ(model->customLoudnessProblem().has_value(), !level) << text;
    EXPECT_EQ(model->canExport(), level.has_value()) << text;
  }
  model->setCustomText("abc");
  EXPECT_EQ(model->customLoudnessProblem(), "Enter a level between \u221230 and \u221210 LUFS.");
  // options() still holds a level, -16, while the text can't be read. It is canExport() that keeps
  // such a run from starting.
  EXPECT_EQ(model->options().loudness, LoudnessTarget::custom(-16));
  // The text still says "abc", but it only counts while the custom target is chosen. Any leftover
  // there must not block a preset.
  model->setLoudness(ExportModel::Loudness::podcastMono);
  EXPECT_FALSE(model->customLoudnessProblem());
  EXPECT_TRUE(model->canExport());
  EXPECT_EQ(model->options().loudness, LoudnessTarget::podcastMono());
}

TEST_F(ExportModelTest, SpaceWarningOneByteShort) {
  auto model = scripted();
  EXPECT_FALSE(model->spaceWarning());  // no estimate yet
  testing::await(model->estimate());
  const auto needed = *model->estimatedBytes();
  // The scripted job reckons 176400 bytes for each second of the edited plan, not of the whole
  // recording, and drops the fraction of a byte.
  EXPECT_EQ(needed, static_cast<std::int64_t>(session->plan().duration() * 176400));
  // The free space is changed under a living model and the next call sees it, so the warning is
  // worked out when asked for and not kept. Exactly enough space gives no warning; one byte less
  // does.
  free = needed;
  EXPECT_FALSE(model->spaceWarning());
  free = needed - 1;
  ASSERT_TRUE(model->spaceWarning());
  EXPECT_TRUE(model->spaceWarning()->starts_with("Not enough free space: the export needs about "));
  EXPECT_TRUE(model->canExport());  // a warning never blocks
}

TEST_F(ExportModelTest, ProgressOnlyRisesAndStopsAtOne) {
  auto model = scripted();
  model->startExport();
  ASSERT_EQ(model->phase(), ExportModel::Phase::exporting(0));
  std::vector<double> shown;
  // Each report is held against what is already shown: 0.3 after 0.5 is ignored, 1.2 is cut to 1,
  // and a report that is not a number leaves the 1 standing. A plain maximum without these guards
  // could run past 1 or lose the value to the NaN.
  for (double report : {0.5, 0.3, 0.7, 1.2, std::nan("")}) {
    model->progressed(report);
    testing::ManualEditorClock::settle();
    shown.push_back(model->phase().fraction);
  }
  EXPECT_EQ(shown, (std::vector<double>{0.5, 0.5, 0.7, 1, 1}));
  model->task()->cancel();
  // The slow script is paced by the hand-moved clock, so the cancel is followed by one step of it
  // before waiting for the phase to change.
  clock->advance(200ms);
  ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::editing; }));
  // A report can arrive after its run has ended. It must not pull the model back into the
  // exporting phase.
  model->progressed(0.9);
  testing::ManualEditorClock::settle();
  EXPECT_EQ(model->phase(), ExportModel::Phase::editing());
}

// The time left comes from the pace so far, once two seconds and 2% of it
// have passed; a new run starts without one. The slow script writes 1/150
// every 200 ms of the hand-moved clock.
TEST_F(ExportModelTest, TimeLeftFollowsThePaceOnceItIsKnown) {
  auto model = scripted();
  model->startExport();
  EXPECT_FALSE(model->secondsLeft());
  // Five steps make one second and 5/150, about 3.3%. That is past the 2% but short of the two
  // seconds, so both conditions have to hold.
  for (int i = 0; i < 5; ++i) clock->advance(200ms);
  EXPECT_FALSE(model->secondsLeft()) << "one second in, the pace is not known yet";
  // Now 15 steps have run: 3 s for 15/150, a tenth. The other nine tenths at that pace take 27 s.
  for (int i = 0; i < 10; ++i) clock->advance(200ms);
  ASSERT_TRUE(model->secondsLeft());
  EXPECT_NEAR(*model->secondsLeft(), 27, 1e-6);  // 3 s for a tenth
  // After 75 steps, 15 s have brought the run to one half, so another 15 s are left.
  for (int i = 0; i < 60; ++i) clock->advance(200ms);
  ASSERT_TRUE(model->secondsLeft());
  EXPECT_NEAR(*model->secondsLeft(), 15, 1e-6);
  model->task()->cancel();
  clock->advance(200ms);
  ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::editing; }));
  // The time and progress of the stopped run must not leak into the new one, which would otherwise
  // show a time left at once.
  model->startExport();
  EXPECT_FALSE(model->secondsLeft());
  model->task()->cancel();
  clock->advance(200ms);
  ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::editing; }));
}

// What the person picks is told, for the next sheet; the setup's format
// is taken where it is offered.
TEST_F(ExportModelTest, ChoicesAreToldAndALastFormatIsTaken) {
  std::vector<ExportModel::Choice> told;
  auto made = setup();
  made.onChoiceChange = [&](const ExportModel::Choice& choice) { told.push_back(choice); };
  made.loudnessFollowsChannels = true;
  auto model = scripted(Script::slow, made);
  // One setter call tells one whole choice, not only the part that changed. The loudness in it is
  // empty as long as it merely follows the channels, so the next sheet is free to follow its own
  // recording. The custom text is passed on even while it is not in use.
  model->setFormat(ExportFormat::flac);
  // The target followed the recording so far: not the person's pick.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told.back(), (ExportModel::Choice{ExportFormat::flac, std::nullopt, "-16"}));
  model->setLoudness(ExportModel::Loudness::custom);
  model->setCustomText("\u221214");
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told.back(), (ExportModel::Choice{ExportFormat::flac, ExportModel::Loudness::custom, "\u221214"}));
  auto again = setup();
  again.format = ExportFormat::flac;
  EXPECT_EQ(scripted(Script::slow, again)->format(), ExportFormat::flac);
  EXPECT_EQ(scripted(Script::slow, again)->fileName(), "Talk (edited).flac");
  // A remembered format that is not on offer falls back to m4a if that is there, although wav
  // comes first in the list.
  again.formats = {ExportFormat::wav, ExportFormat::m4a};
  EXPECT_EQ(scripted(Script::slow, again)->format(), ExportFormat::m4a) << "FLAC is not offered";
}

// A mono recording starts at the mono target and a stereo one at the stereo
// target, also when the sources open after the sheet; a target the person
// picked, or one the setup fixes, stays.
TEST(ExportModelChannels, TheLoudnessFollowsTheRecordingUntilOneIsPicked) {
  using L = ExportModel::Loudness;
  for (const auto& [channels, expected] : std::vector<std::pair<int, L>>{{1, L::podcastMono}, {2, L::podcastStereo}}) {
    // The fixture is made by hand, afresh for each channel count. TestBody() is pure virtual in
    // gtest's base class and needs a body before an object can exist. gtest does not run SetUp()
    // on such an object, so the project is opened explicitly below.
    struct Fixture : ExportFixture {
      void TestBody() override {}
    } f;
    auto analysis = fixtures::speechAnalysis();
    const auto wav = f.folder / "talk.wav";
    // sox writes a real tone with the wanted channel count, as long as the analysis says the
    // recording is. The duration has to be read here, before the analysis is moved into the
    // project.
    const auto command = "sox -n -r 16000 -c " + std::to_string(channels) + " -b 16 '" + wav.string() + "' synth " +
                         std::to_string(analysis.duration) + " sine 220 vol 0.3";
    ASSERT_EQ(std::system(command.c_str()), 0) << "sox is needed";
    auto project = fixtures::projectWith(std::move(analysis));
    project.sources = {SourceRef::make(wav)};
    f.open(project, EditSession::SourceAccess::standard());
    auto following = f.setup();
    following.loudnessFollowsChannels = true;
    // Both models are made before openSources(), when the channel count can't be known. One is
    // left to follow, the other gets a pick that has to survive the sources opening.
    auto early = f.scripted(Script::slow, following);
    auto picked = f.scripted(Script::slow, following);
    picked->setLoudness(L::custom);
    EXPECT_EQ(early->loudness(), L::podcastStereo) << "the channels are not known yet";
    f.openSources();
    ASSERT_NE(f.editor->graphs(), nullptr);
    // The following model has taken up the channel count by the time its estimate is done, so the
    // loudness is only compared after this wait.
    testing::await(early->estimate());
    testing::await(picked->estimate());
    EXPECT_EQ(early->loudness(), expected) << channels;
    EXPECT_EQ(early->options().loudness, expected == L::podcastMono ? LoudnessTarget::podcastMono()
                                                                       : LoudnessTarget::podcastStereo());
    EXPECT_EQ(picked->loudness(), L::custom) << channels;
    // A model made once the sources are open has the right target from the start, with no estimate
    // run first. Without loudnessFollowsChannels the stereo target stays, for a mono file too.
    EXPECT_EQ(f.scripted(Script::slow, following)->loudness(), expected) << "sources already open";
    EXPECT_EQ(f.scripted(Script::slow, f.setup())->loudness(), L::podcastStereo) << "not following";
  }
}

TEST_F(ExportModelTest, SlowScriptStoppedReturnsToEditingAndWritesNothing) {
  auto model = scripted();
  model->startExport();
  model->startExport();  // a second start while exporting does nothing
  for (int i = 0; i < 5; ++i) clock->advance(200ms);
  // Five clock steps of 1/150 each, with the repeated start having changed nothing in the phase.
  EXPECT_NEAR(model->phase().fraction, 5.0 / 150, 1e-9);
  model->task()->cancel();
  clock->advance(200ms);
  ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::editing; }));
  EXPECT_TRUE(std::filesystem::is_empty(exports));
}

// The cancel comes straight after the start, with no event loop turn between. The limited script
// finishes without any clock step, so an ignored cancel would show up as a finished phase and a
// file in the folder.
TEST_F(ExportModelTest, CancelledBeforeTheJobExistsEndsInEditing) {
  auto model = scripted(Script::limited);
  model->startExport();
  model->task()->cancel();
  // Waiting for any end of the run, not for editing alone, lets a wrong ending fail at the next
  // check with its phase printed.
  ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind != Kind::exporting; }));
  EXPECT_EQ(model->phase(), ExportModel::Phase::editing());
  EXPECT_TRUE(std::filesystem::is_empty(exports));
}

TEST_F(ExportModelTest, SlowScriptFinishesThenASecondRunFindsTheFile) {
  auto model = scripted();
  model->setFormat(ExportFormat::wav);
  model->startExport();
  // 150 steps of 1/150 are the whole run, 30 s on the hand-moved clock.
  for (int i = 0; i < 150; ++i) clock->advance(200ms);
  ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::finished; }));
  const auto file = exports / "Talk (edited).wav";
  EXPECT_EQ(model->phase().outcome.files, (std::vector<ExportOutcome::File>{{file, -16}}));
  EXPECT_EQ(testing::readText(file), "fake export");
  model->reveal();
  EXPECT_EQ(revealer->revealed, (std::vector<std::vector<std::filesystem::path>>{{file}}));

  // A finished model can start again without being reset. The name is now taken by the first run's
  // file, and the second run ends as failed with the text for a file that can't be written.
  model->startExport();
  for (int i = 0; i < 150; ++i) clock->advance(200ms);
  ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::failed; }));
  EXPECT_EQ(model->phase().message,
            "\u201CTalk (edited).wav\u201D can\u2019t be written, so the export stopped and no file was saved. Check "
            "that the folder is there and that you can write to it.");
  model->reveal();  // not finished: nothing shown
  EXPECT_EQ(revealer->revealed.size(), 1u);
}

TEST_F(ExportModelTest, ScriptedFailuresAndTheLimitedOutcome) {
  {
    auto model = scripted(Script::diskFull);
    model->startExport();
    // This script needs the clock moved before it fails. The other two below end on their own and
    // are only waited for.
    clock->advance(300ms);
    ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::failed; }));
    EXPECT_EQ(model->phase().message,
              "The disk is full, so the export stopped and no file was saved. Free up some space, then try again.");
  }
  {
    auto made = setup();
    // The message names only the last part of the folder's path, which is why the folder gets a
    // name that can be searched for.
    made.folder = folder / "Desktop";
    auto model = scripted(Script::cannotWrite, made);
    model->startExport();
    ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::failed; }));
    EXPECT_NE(model->phase().message.find("\u201CDesktop\u201D can\u2019t be written"), std::string::npos);
  }
  {
    auto model = scripted(Script::limited);
    model->startExport();
    ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::finished; }));
    // Missing the target is not a failure: the run finishes with its file, and the outcome carries
    // the flag and the level really reached.
    EXPECT_TRUE(model->phase().outcome.limited);
    ASSERT_EQ(model->phase().outcome.files.size(), 1u);
    EXPECT_DOUBLE_EQ(model->phase().outcome.files[0].loudness, -18.4);
  }
}

// A failed export is logged with its reason in the clear and the sentence,
// which names the folder, private.
TEST_F(ExportModelTest, AFailureIsLoggedWithItsReasonAndWithoutItsFolder) {
  // Sinks and settings belong to the whole process. They are kept here and put back below so that
  // later tests do not log into this test's memory sink.
  const auto sinks = platform::log::sinks();
  const auto settings = platform::log::settings();
  auto memory = std::make_shared<platform::log::MemorySink>();
  platform::log::setSinks({memory});
  platform::log::setSettings({});
  auto made = setup();
  // The failure sentence quotes this folder, so a log line that let the sentence through would
  // contain the name and differ from the expected text.
  made.folder = folder / "Ann's Desktop";
  auto model = scripted(Script::cannotWrite, made);
  model->startExport();
  ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::failed; }));
  platform::log::setSinks(sinks);
  platform::log::setSettings(settings);
  std::vector<std::string> lines;
  // Other categories may log during the run too; only the model's own line is counted, and there
  // must be exactly one.
  for (const auto& entry : memory->entries())
    if (entry.category == "ExportModel") lines.push_back(entry.message);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "The export failed: ExportError.cannotWrite (<private>)");
}

TEST_F(ExportModelTest, PerSpeakerFilesTakeTheSpeakerNames) {
  // Three sources but only two names, over ten seconds. Files for each speaker cost the full size
  // once per source, 3 * 10 * 176400 = 5292000 bytes, against 1764000 for one mix. The source
  // without a name is called by its number, counted from one: "Speaker 3".
  FakeExportJob job(Script::limited, 10, 3, {"Ann", "Ben"}, clock);
  ExportOptions options;
  options.format = ExportFormat::wav;
  options.perSpeaker = true;
  options.folder = exports;
  options.baseName = "Base";
  EXPECT_EQ(job.estimatedBytes(options), 3 * 10 * 176400);
  options.perSpeaker = false;
  EXPECT_EQ(job.estimatedBytes(options), 10 * 176400);
  options.perSpeaker = true;
  auto outcome = testing::await(job.exportFiles(options, [](double) {}, {}));
  std::vector<std::string> names;
  for (const auto& file : outcome.files) names.push_back(file.url.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"Base \u2013 Ann.wav", "Base \u2013 Ben.wav", "Base \u2013 Speaker 3.wav"}));
}

// The setup already points at the exports folder, so setting it again reports nothing. Of two
// equal changes only the first is told.
TEST_F(ExportModelTest, FolderChangesAreReportedOnce) {
  auto model = scripted();
  model->setFolder(exports);
  EXPECT_TRUE(folderChanges.empty());
  model->setFolder(folder / "other");
  model->setFolder(folder / "other");
  EXPECT_EQ(folderChanges, std::vector<std::filesystem::path>{folder / "other"});
}

TEST_F(ExportModelTest, ShortenedByAndTheJobCache) {
  auto model = scripted();
  // The recording is 14 s long, and what the edited plan no longer covers is the time saved.
  EXPECT_NEAR(model->shortenedBy(), 14.0 - session->plan().duration(), 1e-9);
  testing::await(model->estimate());
  ASSERT_TRUE(model->job());
  auto first = model->job()->job;
  testing::await(model->estimate());
  EXPECT_EQ(model->job()->job, first);  // same plan and settings: reused
  // Removing everything changes the plan, so the job kept from the last estimate no longer fits
  // and the next estimate has to make another.
  editor->removeAll();
  testing::await(model->estimate());
  EXPECT_NE(model->job()->job, first);
}

TEST(ExportModelTwoSources, PerSpeakerNeedsTwoSources) {
  struct Two : ExportFixture {
    void TestBody() override {}
  } fixture;
  fixture.openTwoSources();
  auto model = fixture.scripted();
  // The same call has no effect on the options with a single source; with two it goes through.
  model->setPerSpeaker(true);
  EXPECT_TRUE(model->options().perSpeaker);
}

TEST_F(ExportModelTest, UnavailableWithoutSources) {
  // The real engine maker is used here in place of the scripted one, with no sources opened. The
  // estimate then ends normally and leaves its reason in unavailable(), and startExport() does
  // nothing while canExport() is false.
  auto model = std::make_unique<ExportModel>(editor.get(), std::make_shared<EngineExportMaker>(), revealer, setup());
  testing::await(model->estimate());
  EXPECT_EQ(model->unavailable(), "The recording can\u2019t be read, so it can\u2019t be exported.");
  EXPECT_FALSE(model->canExport());
  model->startExport();
  EXPECT_EQ(model->phase(), ExportModel::Phase::editing());
}

// ---- texts ----

TEST(ExportModelTexts, ShorterLoudnessAndFailures) {
  // The texts are compared word for word, so the default locale is pinned first. It is global to
  // the process and is set back to this one after the German part.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Rounding comes before the choice of unit, so no text reads "10.0 s" or "60 s": 9.95 becomes 10
  // s and 59.5 becomes 1 min 0 s. Tenths are shown below ten seconds only. From an hour on the
  // seconds are dropped, not rounded: 7199 s is 1 h 59 min. Negative values and NaN count as zero.
  const std::vector<std::pair<double, std::string>> shorter = {
      {0, "(0 s shorter)"},         {-3, "(0 s shorter)"},          {std::nan(""), "(0 s shorter)"},
      {4.5, "(4.5 s shorter)"},     {9.94, "(9.9 s shorter)"},      {9.95, "(10 s shorter)"},
      {59.4, "(59 s shorter)"},     {59.5, "(1 min 0 s shorter)"},  {125, "(2 min 5 s shorter)"},
      {3599.4, "(59 min 59 s shorter)"}, {3599.5, "(1 h 0 min shorter)"}, {3725, "(1 h 2 min shorter)"},
      {7199, "(1 h 59 min shorter)"},
  };
  for (const auto& [seconds, text] : shorter) EXPECT_EQ(shorterText(seconds), text) << seconds;
  EXPECT_EQ(reachedLoudnessText(-INFINITY), "Loudness: silence");
  // Negative values with the minus sign, not a hyphen.
  EXPECT_EQ(reachedLoudnessText(-16), "Loudness: \u221216.0 LUFS");
  EXPECT_EQ(reachedLoudnessText(-16.24), "Loudness: \u221216.2 LUFS");
  EXPECT_EQ(reachedLoudnessText(0.04), "Loudness: 0.0 LUFS");
  // The percentage is cut, not rounded, so 0.426 shows 42%, and it is held between 0 and 100. The
  // time left is rounded up, to steps of 5 s and then to whole minutes: 12 gives 15 s, 56 gives 1
  // min, 61 gives 2 min, and 3599 fills the hour. An infinite time is left out.
  const std::vector<std::tuple<double, std::optional<double>, std::string>> progress = {
      {0, std::nullopt, "0% done"},
      {0.426, std::nullopt, "42% done"},
      {std::nan(""), std::nullopt, "0% done"},
      {0.5, 0.2, "50% done, about 5 s left"},
      {0.5, 12, "50% done, about 15 s left"},
      {0.5, 55, "50% done, about 55 s left"},
      {0.5, 56, "50% done, about 1 min left"},
      {0.5, 61, "50% done, about 2 min left"},
      {0.1, 3599, "10% done, about 1 h 0 min left"},
      {0.01, 7260, "1% done, about 2 h 1 min left"},
      {1.3, std::numeric_limits<double>::infinity(), "100% done"},
  };
  for (const auto& [fraction, left, text] : progress) EXPECT_EQ(exportProgressText(fraction, left), text) << fraction;
  EXPECT_EQ(unreviewedText(3), "3 suggestions not reviewed stay in the audio.");
  // A German locale would write a decimal comma. The level keeps its point and minus sign there,
  // and the parser must take back exactly that text.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(loudnessText(-16), "\u221216");
  EXPECT_EQ(loudnessText(-14.5), "\u221214.5");
  EXPECT_EQ(ExportModel::parseCustomLevel(loudnessText(-14.5)), -14.5) << "the field reads what it shows";
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

  // Taking the error by value as auto keeps its own type inside the exception pointer, and the
  // text is chosen by that type.
  auto failure = [](auto error) { return exportFailureText(std::make_exception_ptr(error)); };
  const std::string stopped = ", so the export stopped and no file was saved.";
  EXPECT_EQ(failure(AudioError::missing("a.wav")),
            "\u201Ca.wav\u201D can\u2019t be found" + stopped + " Check that its drive is connected, then try again.");
  for (auto error : {AudioError::unsupported("b.wav"), AudioError::damaged("b.wav"),
                     AudioError::sampleRateTooLow("b.wav")})
    EXPECT_EQ(failure(error), "\u201Cb.wav\u201D can\u2019t be read" + stopped);
  EXPECT_EQ(failure(ExportError::formatUnavailable(ExportFormat::mp3)),
            "MP3 export isn\u2019t available on this computer. Choose another format.");
  EXPECT_EQ(failure(ExportError::encoderFailed("c.m4a", 7)),
            "\u201Cc.m4a\u201D couldn\u2019t be written completely" + stopped + " Try again.");
  // An incomplete file reads the same to the person as a failed encoder. The code and the counts
  // in the errors do not appear in the text.
  EXPECT_EQ(failure(ExportError::fileIncomplete("c.m4a", 1, 2)), failure(ExportError::encoderFailed("c.m4a", 7)));
  // A reason given with the error is shown as it stands; without one, unavailableText() below
  // falls back to its standard sentence.
  EXPECT_EQ(failure(ExportUnavailable("The sources are gone.")), "The sources are gone.");
  const std::string generic = "Something went wrong" + stopped + " Try again.";
  // Errors with no sentence of their own share the generic one, and the inner text of an unknown
  // exception, "x" here, is not shown.
  EXPECT_EQ(failure(AudioError::cancelled()), generic);
  EXPECT_EQ(failure(ExportError::renderIncomplete(1, 2)), generic);
  EXPECT_EQ(failure(std::runtime_error("x")), generic);
  EXPECT_EQ(unavailableText(std::make_exception_ptr(ExportUnavailable())),
            "The recording can\u2019t be read, so it can\u2019t be exported.");
  // Megabytes are counted in millions of bytes; in units of 1024 * 1024 this would come to about
  // 44.
  EXPECT_EQ(sizeText(46'000'000), "about 46 MB");
}

// ---- jobs and revealers ----

TEST(ExportModelJobs, OutcomeFromAnEngineResult) {
  ExportResult result;
  result.files = {ExportedFile{"/a.wav", -16, -2, 0, LoudnessFit::Outcome::reached, false, 1},
                  ExportedFile{"/b.wav", -17, -1, 0, LoudnessFit::Outcome::reached, true, 1}};
  auto outcome = ExportOutcome::fromResult(result);
  EXPECT_TRUE(outcome.limited);
  EXPECT_EQ(outcome.files, (std::vector<ExportOutcome::File>{{"/a.wav", -16}, {"/b.wav", -17}}));
  result.files[1].peakOverCeiling = false;
  EXPECT_FALSE(ExportOutcome::fromResult(result).limited);
  result.files[0].outcome = LoudnessFit::Outcome::needsTooMuchLimiting;
  EXPECT_TRUE(ExportOutcome::fromResult(result).limited);
}

TEST(ExportModelJobs, EngineMakerWithoutGraphsIsUnavailable) {
  EngineExportMaker maker;
  ExportRequest request;
  // makeJob() stands outside the try block, so the error has to come out of the task's result and
  // not out of the call itself.
  auto task = maker.makeJob(request);
  try {
    task.result();
    FAIL() << "made a job without graphs";
  } catch (const ExportUnavailable& unavailable) {
    EXPECT_FALSE(unavailable.reason);
  }
}

TEST(ExportModelJobs, RecordingRevealerAppendsLines) {
  testing::ScratchFolder folder;
  RecordingRevealer revealer(folder / "log.txt");
  // An empty call is still recorded in memory but writes no line, and so does not create the log
  // file.
  revealer.reveal({});
  EXPECT_EQ(revealer.revealed.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder / "log.txt"));
  revealer.reveal({"/x/a.wav", "/x/b.wav"});
  revealer.reveal({"/y/c.wav"});
  EXPECT_EQ(testing::readLines(folder / "log.txt"),
            (std::vector<std::string>{"reveal /x/a.wav", "reveal /x/b.wav", "reveal /y/c.wav"}));
}

TEST(ExportModelJobs, FileManagerRevealerCallsShowItemsInOrder) {
  // A bus of the test's own keeps the call away from the desktop's real file manager.
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
  testing::FakeFileManager manager;
  ASSERT_TRUE(bus.serve(manager));
  std::vector<std::filesystem::path> opened;
  FileManagerRevealer revealer(bus.connection, [&](const std::filesystem::path& f) {
    opened.push_back(f);
    return true;
  });
  revealer.reveal({"/x/Talk one.wav", "/x/b.wav"});
  ASSERT_TRUE(testing::runUntil([&] { return !manager.shown.empty(); }));
  // Paths go out as file URLs, in the order given, with the space written as %20.
  EXPECT_EQ(manager.shown[0], (QStringList{"file:///x/Talk%20one.wav", "file:///x/b.wav"}));
  // A short wait gives a wrongly started fallback time to run before the opener is checked as
  // unused.
  testing::spin(20ms);
  EXPECT_TRUE(opened.empty());
}

TEST(ExportModelJobs, FileManagerRevealerWithoutTheServiceOpensTheFolder) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
  std::vector<std::filesystem::path> opened;
  FileManagerRevealer revealer(bus.connection, [&](const std::filesystem::path& f) {
    opened.push_back(f);
    return true;
  });
  // Nothing on this bus answers the call, so the revealer falls back to opening a folder: only
  // that of the first file, although the second lies elsewhere. The answer comes through the event
  // loop, hence the wait.
  revealer.reveal({"/x/a.wav", "/y/b.wav"});
  ASSERT_TRUE(testing::runUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{"/x"});
  // No bus at all: the folder at once.
  FileManagerRevealer offline("no-such-connection", [&](const std::filesystem::path& f) {
    opened.push_back(f);
    return true;
  });
  // With no connection there is no reply to wait for, so the opener must have run by the time
  // reveal() returns.
  offline.reveal({"/z/c.wav"});
  EXPECT_EQ(opened.back(), "/z");
}

// No file manager on the bus and nothing that opens a folder: the caller is
// told, once, so that it can say where the files are.
TEST(ExportModelJobs, FileManagerRevealerTellsWhenNothingShowedTheFiles) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
  int told = 0;
  FileManagerRevealer nothing(bus.connection, [](const std::filesystem::path&) { return false; });
  nothing.reveal({"/x/a.wav"}, [&] { ++told; });
  ASSERT_TRUE(testing::runUntil([&] { return told > 0; }));
  FileManagerRevealer offline("no-such-connection", [](const std::filesystem::path&) { return false; });
  offline.reveal({"/z/c.wav"}, [&] { ++told; });
  // One call from each revealer. The offline one has told its caller before reveal() returned, as
  // nothing is waited for here.
  EXPECT_EQ(told, 2);
  testing::FakeFileManager manager;
  ASSERT_TRUE(bus.serve(manager));
  // The same revealer now finds the file manager that joined the bus after it was built, so an
  // earlier failure is not remembered.
  nothing.reveal({"/x/a.wav"}, [&] { ++told; });
  ASSERT_TRUE(testing::runUntil([&] { return !manager.shown.empty(); }));
  testing::spin(20ms);
  EXPECT_EQ(told, 2) << "a file manager showed them";
}

}  // namespace
}  // namespace tirlow

// The fixture's meta-object code, compiled here where its header already is
// rather than in a compile of its own that reads the editor's headers again.
#include "support/moc_ExportFixture.cpp"
