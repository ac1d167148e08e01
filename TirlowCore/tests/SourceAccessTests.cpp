#include <fstream>
#include <mutex>

#include "TirlowCore/tests/SessionFixture.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace tirlow;
using tirlow::fixtures::SessionTest;
namespace fs = std::filesystem;

namespace {

// An opener that answers only when told, to act out slow and overlapping calls.
class ScriptedAccess {
 public:
  EditSession::SourceAccess access() {
    EditSession::SourceAccess access;
    access.open = [this](std::vector<SourceRef> sources, std::function<void(std::vector<EditSession::OpenAnswer>)> reply) {
      pending.push_back({std::move(sources), std::move(reply)});
    };
    access.stop = [this](const fs::path& url) { stopped.push_back(url); };
    return access;
  }

  // Answers call `call` with a location per source under `folder`.
  void answer(std::size_t call, const std::string& folder,
              std::vector<std::optional<SourceRef>> refreshed = {}) {
    std::vector<EditSession::OpenAnswer> answers;
    const auto& sources = pending.at(call).sources;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      EditSession::OpenAnswer answer;
      answer.source.url = fs::path(folder) / sources[i].name;
      if (i < refreshed.size()) answer.refreshed = refreshed[i];
      answers.push_back(std::move(answer));
    }
    pending.at(call).reply(std::move(answers));
  }

  struct Call {
    std::vector<SourceRef> sources;
    std::function<void(std::vector<EditSession::OpenAnswer>)> reply;
  };
  std::vector<Call> pending;
  std::vector<fs::path> stopped;
};

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

TEST_F(SessionTest, TheNewestOpeningWinsAndTheOthersReleaseAtOnce) {
  ScriptedAccess script;
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.sources.push_back(fixtures::sourceNamed("b.wav"));
  open(project, script.access());
  std::vector<std::vector<EditSession::OpenedSource>> results;
  const auto collect = [&](std::vector<EditSession::OpenedSource> opened) { results.push_back(std::move(opened)); };
  session->openSources(collect);
  session->openSources(collect);
  EXPECT_EQ(session->openGeneration(), 2);
  // The newer call finishes first, then the older one.
  script.answer(1, "/new");
  main.runPending();
  EXPECT_EQ(session->accessed(), (std::vector<fs::path>{"/new/interview.wav", "/new/b.wav"}));
  script.answer(0, "/old");
  main.runPending();
  EXPECT_EQ(session->accessed(), (std::vector<fs::path>{"/new/interview.wav", "/new/b.wav"}));
  EXPECT_EQ(script.stopped, (std::vector<fs::path>{"/old/interview.wav", "/old/b.wav"}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1][0].url, fs::path("/old/interview.wav"));

  // A further opening releases what the last one held.
  session->openSources(collect);
  script.answer(2, "/third");
  main.runPending();
  EXPECT_EQ(script.stopped.size(), 4u);
  EXPECT_EQ(script.stopped[2], fs::path("/new/interview.wav"));
  session->close();
  EXPECT_EQ(script.stopped.size(), 6u);
}

TEST_F(SessionTest, ClosingBeforeTheOpenerAnswersReleasesEverything) {
  ScriptedAccess script;
  open(fixtures::projectWith(fixtures::speechAnalysis()), script.access());
  session->openSources();
  session->close();
  script.answer(0, "/late");
  main.runPending();
  EXPECT_EQ(script.stopped, (std::vector<fs::path>{"/late/interview.wav"}));
  EXPECT_TRUE(session->accessed().empty());
}

TEST_F(SessionTest, RefreshedReferencesAreStoredWithoutAnUndoStep) {
  ScriptedAccess script;
  open(fixtures::projectWith(fixtures::speechAnalysis()), script.access());
  SourceRef renewed = fixtures::sourceNamed("renamed.wav");
  session->openSources();
  resetCounts();
  script.answer(0, "/a", {renewed});
  main.runPending();
  EXPECT_EQ(session->project().sources[0], renewed);
  EXPECT_EQ(changes[Property::project], 1);
  EXPECT_EQ(changes[Property::plan], 0);
  EXPECT_FALSE(undo->canUndo());

  // Sources replaced during the wait: the refreshed ones are dropped.
  session->openSources();
  session->replaceSource(0, fixtures::sourceNamed("located.wav"));
  script.answer(1, "/b", {fixtures::sourceNamed("stale.wav")});
  main.runPending();
  EXPECT_EQ(session->project().sources[0].name, "located.wav");
  EXPECT_EQ(session->accessed(), (std::vector<fs::path>{"/b/renamed.wav"}));

  // Positions outside the list change nothing.
  resetCounts();
  session->replaceSource(1, fixtures::sourceNamed("x.wav"));
  session->replaceSource(-1, fixtures::sourceNamed("x.wav"));
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(session->project().sources.size(), 1u);
}

TEST_F(SessionTest, TheStandardOpenerVerifiesRealFiles) {
  const auto folder = platform::PrivateTempFolder::create("tirlow-open-");
  writeFile(folder.path() / "a.wav", std::string(5000, 'a'));
  writeFile(folder.path() / "b.wav", std::string(5000, 'b'));
  writeFile(folder.path() / "c.wav", std::string(5000, 'c'));
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.sources = {SourceRef::make(folder.path() / "a.wav"), SourceRef::make(folder.path() / "b.wav"),
                     SourceRef::make(folder.path() / "c.wav")};
  open(project, EditSession::SourceAccess::standard());
  fs::rename(folder.path() / "a.wav", folder.path() / "a-final.wav");
  fs::remove(folder.path() / "b.wav");
  writeFile(folder.path() / "c.wav", std::string(5000, 'x'));  // same name and size, other recording

  std::optional<std::vector<EditSession::OpenedSource>> opened;
  session->openSources([&](auto result) { opened = std::move(result); });
  runUntil([&] { return opened.has_value(); });
  ASSERT_EQ(opened->size(), 3u);
  EXPECT_EQ((*opened)[0], (EditSession::OpenedSource{folder.path() / "a-final.wav", std::nullopt}));
  EXPECT_EQ((*opened)[1], (EditSession::OpenedSource{std::nullopt, ProjectError::missingSource("b.wav")}));
  EXPECT_EQ((*opened)[2], (EditSession::OpenedSource{folder.path() / "c.wav", ProjectError::sourceChanged("c.wav")}));
  EXPECT_NE((*opened)[2], (EditSession::OpenedSource{folder.path() / "c.wav", std::nullopt}));
  EXPECT_EQ(session->accessed(), (std::vector<fs::path>{folder.path() / "a-final.wav", folder.path() / "c.wav"}));
  // The renamed file's reference was refreshed; the changed one was not.
  EXPECT_EQ(session->project().sources[0].name, "a-final.wav");
  EXPECT_EQ(SourceRef::resolve(session->project().sources[0].bookmark).url, folder.path() / "a-final.wav");
  EXPECT_EQ(session->project().sources[2], project.sources[2]);
  EXPECT_FALSE(undo->canUndo());
  session->close();
}
