/*
 * Tests the check that decides whether chosen recordings can be opened, and the model that turns
 * its answer into tracks to prepare. The file checks work on real paths, links and cut-off data
 * written to a scratch folder, since the answer depends on what is on disk. Most model tests hand
 * in their own check instead, so the test decides when the answer comes and can look at the model
 * while it is busy; their /r/ paths are plain values. The last test joins both halves by letting
 * the model's default check read real files.
 */
#include <cstdlib>
#include <fstream>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "Tirlow/NewProject/RecordingImport.h"
#include "Tirlow/tests/support/AppTestSupport.h"

namespace tirlow {
namespace {

namespace fs = std::filesystem;

// Recordings made with sox in a scratch folder.
struct Recordings {
  testing::ScratchFolder folder;
  // The path stands in single quotes for the shell, so a name may hold spaces but not a single
  // quote. A failed sox run is reported with its command, and the test goes on with the path.
  fs::path make(const std::string& name, int rate, double seconds = 0.3) {
    auto file = folder / name;
    const auto command = "sox -q -n -r " + std::to_string(rate) + " -c 1 -b 16 '" + file.string() + "' synth " +
                         std::to_string(seconds) + " sine 440";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file;
  }
};

ImportProblem problemOf(const RecordingCheck& check) {
  // get_if gives null when the check accepted the files. That is recorded as a failure, and a
  // default problem is returned so the caller's comparisons can go on without a null pointer.
  auto* problem = std::get_if<ImportProblem>(&check);
  EXPECT_NE(problem, nullptr);
  return problem ? *problem : ImportProblem{};
}

TEST(ImportCheck, RefusesWhatTheReaderRefusesNamedAsChosen) {
  Recordings r;
  auto low = r.make("low.wav", 6000);
  // Exactly 8000 Hz is accepted further down while 6000 Hz is refused, so the limit itself is
  // allowed.
  auto edge = r.make("edge.wav", 8000);
  auto capitals = r.make("LOUD.WAV", 16000);
  testing::writeText(r.folder / "notes.txt", "not audio");
  testing::writeText(r.folder / "empty.flac", "");
  auto zeroFrames = r.folder / "silent.flac";
  // Trimming to zero length leaves a FLAC file with a header but no audio, a different case from
  // empty.flac, which has no bytes at all.
  ASSERT_EQ(std::system(("sox -q -n -r 16000 -c 1 '" + zeroFrames.string() + "' trim 0 0").c_str()), 0);
  // A WAV whose data stops early.
  auto whole = r.make("whole.wav", 16000, 1.0);
  auto bytes = testing::readText(whole);
  // In a plain PCM WAV the format chunk ends at byte 36, so thirty bytes stop inside the header
  // and no sample is left.
  testing::writeText(r.folder / "cut.wav", bytes.substr(0, 30));

  struct Case {
    fs::path file;
    ImportProblem::Kind kind;
  };
  const std::vector<Case> cases = {
      {low, ImportProblem::Kind::sampleRateTooLow},
      {r.folder / "notes.txt", ImportProblem::Kind::unsupported},
      {r.folder / "empty.flac", ImportProblem::Kind::damaged},
      {zeroFrames, ImportProblem::Kind::damaged},
      {r.folder / "cut.wav", ImportProblem::Kind::damaged},
      {r.folder / "gone.wav", ImportProblem::Kind::missing},
  };
  for (const auto& c : cases) {
    // Each file is checked alone, because a check stops at its first problem and a joint list
    // would show only one.
    auto problem = problemOf(checkRecordings({c.file}));
    EXPECT_EQ(problem.kind, c.kind) << c.file;
    EXPECT_EQ(problem.fileName, c.file.filename().string());
  }
  auto accepted = checkRecordings({edge, capitals});
  ASSERT_TRUE(std::holds_alternative<std::vector<fs::path>>(accepted));
  EXPECT_EQ(std::get<std::vector<fs::path>>(accepted), (std::vector<fs::path>{edge, capitals}));
}

TEST(ImportCheck, LinksAndRepeatsCountOnceAndTheFirstProblemStops) {
  Recordings r;
  auto a = r.make("a.wav", 16000);
  auto b = r.make("b.wav", 16000);
  // The folder has to exist, because the system looks up "sub" before it follows the ".." after
  // it.
  fs::create_directories(r.folder / "sub");
  fs::create_symlink(a, r.folder / "link to a.wav");
  fs::create_symlink(r.folder / "nowhere.wav", r.folder / "broken.wav");

  // The file, its link and a path through ".." are one track.
  auto same = checkRecordings({a, r.folder / "link to a.wav", r.folder / "sub/../a.wav"});
  ASSERT_TRUE(std::holds_alternative<std::vector<fs::path>>(same));
  EXPECT_EQ(std::get<std::vector<fs::path>>(same), std::vector<fs::path>{a});
  // Here the link comes last in the path, so both the dots and the link must be resolved to arrive
  // at a.
  EXPECT_EQ(resolvedRecordingURL(r.folder / "sub/./../link to a.wav"), a);

  // A broken link is opened as given and named as chosen.
  auto broken = problemOf(checkRecordings({r.folder / "broken.wav"}));
  EXPECT_EQ(broken.fileName, "broken.wav");
  EXPECT_EQ(broken.kind, ImportProblem::Kind::missing);

  // [good, damaged, good]: the problem names the second, the third is not
  // opened (it would be missing, which would not be reported).
  testing::writeText(r.folder / "bad.wav", "RIFF");
  // bad.wav holds only the four letters that open a WAV file. That counts as damaged, not as
  // unsupported.
  auto stopped = problemOf(checkRecordings({b, r.folder / "bad.wav", r.folder / "never.wav"}));
  EXPECT_EQ(stopped, (ImportProblem{"bad.wav", ImportProblem::Kind::damaged}));
}

TEST(ImportCheck, ProblemTextsNameTheFile) {
  ImportProblem problem{"talk.wav", ImportProblem::Kind::sampleRateTooLow};
  EXPECT_EQ(problem.title(), QString::fromUtf8("\u201ctalk.wav\u201d can\u2019t be opened"));
  // The explanation depends on the kind alone, so it is asked for without a file; the name stands
  // in the title.
  EXPECT_EQ(ImportProblem::detail(problem.kind),
            QString::fromUtf8("The file\u2019s sample rate is below 8 kHz, which Tirlow can\u2019t open. Convert it to 8 "
                              "kHz or more, then try again."));
}

// A check the test answers by hand, counting its calls.
struct ManualCheck {
  int calls = 0;
  std::vector<fs::path> asked;
  // Holds the answer to the latest call only. A new call replaces it, so a test finishes one check
  // before it starts the next.
  std::optional<Completion<RecordingCheck>> pending;
  NewProjectModel::Check function() {
    // The lambda keeps a pointer to this object, so the object must stay in place and outlive the
    // model that calls it.
    return [this](std::vector<fs::path> urls) {
      ++calls;
      asked = urls;
      pending.emplace();
      return pending->task();
    };
  }
};

TEST(NewProjectModel, OpensOneTrackOrFillsTheSheetAndRefusesWhileBusy) {
  ManualCheck check;
  NewProjectModel model(check.function());
  QSignalSpy opening(&model, &NewProjectModel::isOpeningChanged);

  // Nothing to open: nothing changes, nothing runs.
  auto none = model.open({});
  EXPECT_TRUE(none.isDone());
  EXPECT_EQ(check.calls, 0);
  EXPECT_EQ(opening.count(), 0);

  auto first = model.open({"/r/a.wav"});
  // The model is busy as soon as open returns, before the check has answered.
  EXPECT_TRUE(model.isOpening());
  auto second = model.open({"/r/b.wav"});  // refused while the check runs
  EXPECT_EQ(testing::await(second), std::nullopt);
  EXPECT_EQ(check.calls, 1);
  // The answer is given before the wait, since nothing but this test can finish the check.
  check.pending->finish(RecordingCheck{ImportProblem{"a.wav", ImportProblem::Kind::damaged}});
  EXPECT_EQ(testing::await(first), std::nullopt);
  EXPECT_EQ(model.problem(), (ImportProblem{"a.wav", ImportProblem::Kind::damaged}));
  EXPECT_FALSE(model.isOpening());
  EXPECT_TRUE(model.tracks().empty());

  // One usable file: one track, the old problem cleared, no sheet.
  auto one = model.open({"/r/a.wav"});
  // The answer names another file than the one opened, which shows that the track comes from the
  // check's list and not from the request.
  check.pending->finish(RecordingCheck{std::vector<fs::path>{"/r/Lena.wav"}});
  EXPECT_EQ(testing::await(one), (std::vector<ProjectTrack>{{"/r/Lena.wav", "Lena"}}));
  EXPECT_EQ(model.problem(), std::nullopt);
  EXPECT_FALSE(model.showsTracksSheet());

  // Two files: the sheet, named after the files.
  auto two = model.open({"/r/x.wav", "/r/y.flac"});
  check.pending->finish(RecordingCheck{std::vector<fs::path>{"/r/x.wav", "/r/y.flac"}});
  // Success with two files also gives no tracks here: they go to the sheet, and tracksToPrepare
  // hands them out later.
  EXPECT_EQ(testing::await(two), std::nullopt);
  EXPECT_TRUE(model.showsTracksSheet());
  EXPECT_EQ(model.tracks(), (std::vector<ProjectTrack>{{"/r/x.wav", "x"}, {"/r/y.flac", "y"}}));
  auto refused = model.open({"/r/z.wav"});  // refused while the sheet shows
  EXPECT_EQ(testing::await(refused), std::nullopt);
  // Three calls: first, one and two. The empty open and the two refused ones never reached the
  // check.
  EXPECT_EQ(check.calls, 3);

  // A problem after a sheet keeps the tracks.
  model.setShowsTracksSheet(false);
  auto bad = model.open({"/r/q.wav"});
  check.pending->finish(RecordingCheck{ImportProblem{"q.wav", ImportProblem::Kind::missing}});
  testing::await(bad);
  EXPECT_EQ(model.tracks().size(), 2u);
}

TEST(NewProjectModel, TracksToPrepareTrimsNamesAndHidesTheSheet) {
  NewProjectModel model([](std::vector<fs::path>) { return Task<RecordingCheck>::ready(RecordingCheck{}); });
  // The names cover a blank one, which falls back to the file name; outer white space, which goes
  // while the double space inside stays; an empty one, where "c.x.wav" loses only its last
  // extension; and a clean one.
  model.setTracks({{"/r/a.wav", "   "}, {"/r/b.wav", " \n Mia  Lee\t\n"}, {"/r/c.x.wav", ""}, {"/r/d.wav", "Mia Lee"}});
  model.setShowsTracksSheet(true);
  auto tracks = model.tracksToPrepare();
  EXPECT_EQ(tracks, (std::vector<ProjectTrack>{
                        {"/r/a.wav", "a"}, {"/r/b.wav", "Mia  Lee"}, {"/r/c.x.wav", "c.x"}, {"/r/d.wav", "Mia Lee"}}));
  EXPECT_FALSE(model.showsTracksSheet());
  EXPECT_EQ(model.tracks()[0].speaker, "   ");  // the sheet's own list stays
}

TEST(NewProjectModel, DefaultCheckRunsOffTheGuiThreadOnRealFiles) {
  Recordings r;
  auto a = r.make("a.wav", 16000);
  fs::create_symlink(a, r.folder / "alias.wav");
  NewProjectModel model;
  // A file and its link are a single file: straight to preparing.
  auto opened = model.open({a, r.folder / "alias.wav"});
  // Still pending right after open returns, so the caller is not held up while the files are read.
  EXPECT_FALSE(opened.isDone());
  EXPECT_EQ(testing::await(opened), (std::vector<ProjectTrack>{{a, "a"}}));
}

}  // namespace
}  // namespace tirlow
