// The program itself, ended by each stop signal while it prepares a
// recording on the generated packs: the record of projects being prepared
// and the checkpoints stay, and the next start resumes the preparation and
// ends with the words of a run never stopped.
#include <csignal>

#include <gtest/gtest.h>

#include "Tirlow/Demo/DemoHome.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "Tirlow/tests/support/PreparingHome.h"

namespace tirlow {
namespace {

namespace fs = std::filesystem;
using demo::DemoHome;
using namespace std::chrono_literals;

const fs::path kProgram = TIRLOW_PROGRAM;

testing::PreparingHome homeAt(const fs::path& root) {
  const auto home = DemoHome::make(root, TIRLOW_SCRIPTED_MODELS_ROOT, TIRLOW_CONVERSATION_FIXTURE);
  return testing::PreparingHome(home.root, home.environment, home.documents, home.longRecording);
}

TEST(QuitWhilePreparing, EveryStopSignalKeepsTheRecordAndTheNextStartResumesToTheSameWords) {
  testing::ScratchFolder folder;
  const auto reference = homeAt(folder / "reference").prepare(kProgram, 3min);
  ASSERT_GE(reference.size(), 20u);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string name = sigabbrev_np(signal);
    SCOPED_TRACE(name);
    auto home = homeAt(folder / name);
    EXPECT_EQ(home.stopWhileTranscribing(kProgram, signal, 2min), 0);
    ASSERT_FALSE(home.hasCheckpoint("labellingSpeakers")) << "the preparation ended before the signal came";
    ASSERT_EQ(home.record().entries(), std::vector{home.entry}) << "the stopped preparation is no longer recorded";
    EXPECT_TRUE(home.hasCheckpoint("reading"));
    EXPECT_TRUE(fs::exists(home.checkpoints() / "mix16k.f32"));
    EXPECT_TRUE(home.package().empty());
    EXPECT_EQ(home.prepare(kProgram, 3min), reference);
  }
}

}  // namespace
}  // namespace tirlow
