// The program itself on the real packs (built from their makers'
// checkpoints as the real-speech tests build them, and the speaker pack the
// program ships), stopped by SIGTERM while it transcribes a natural-voice
// recording: the next start resumes from the checkpoints and gives the words
// of a run never stopped. Skipped (reported as not run) where the model hub
// does not answer or the natural-voice recordings are not beside the project.
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "Tirlow/Demo/DemoHome.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "Tirlow/tests/support/PreparingHome.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/tests/RealSpeechPacks.h"
#include "TirlowEngine/tests/support/InstallPack.h"

namespace tirlow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgram = TIRLOW_PROGRAM;

// A home whose models folder holds the real packs (the built ones linked,
// not copied) and whose Documents folder holds the first `seconds` of a
// natural-voice recording.
testing::PreparingHome realHome(const fs::path& root, const fs::path& builtPacks, const fs::path& source,
                                double seconds) {
  const auto home = demo::DemoHome::make(root, TIRLOW_SCRIPTED_MODELS_ROOT, TIRLOW_CONVERSATION_FIXTURE);
  const auto models = home.modelsFolder();
  for (const char* id : {PackKinds::recogniserID, "align-en", PackKinds::speakersID}) fs::remove_all(models / id);
  for (const char* id : {PackKinds::recogniserID, "align-en"}) fs::create_directory_symlink(builtPacks / id, models / id);
  tirlow::testing::installFolderAsPack(TIRLOW_VOICE_DIARIZER, PackKinds::speakersID, models);
  const auto recording = home.documents / "talk.wav";
  const std::string command = "sox -q '" + source.string() + "' '" + recording.string() + "' trim 0 " +
                              std::to_string(seconds);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return testing::PreparingHome(home.root, home.environment, home.documents, recording);
}

TEST(RealSpeechQuit, AQuitWhileTranscribingResumesToTheWordsOfARunNeverStopped) {
  const fs::path speech = TIRLOW_SHARED_SPEECH_DIR;
  if (speech.empty() || !fs::exists(speech / "orchard-paused.flac"))
    GTEST_SKIP() << "the natural-voice recordings are not beside the project (TIRLOW_SHARED_SPEECH)";
  const auto built = realspeech::builtPacksFolder();
  if (!built) GTEST_SKIP() << realspeech::noCacheReason;
  for (const char* id : {PackKinds::recogniserID, "align-en"}) {
    const PackRecipe& pinned = realspeech::recipe(id);
    fs::path checkpoint;
    if (auto failure = realspeech::fetch(*pinned.hub, checkpoint)) {
      if (failure->hubSilent) GTEST_SKIP() << failure->reason;
      FAIL() << failure->reason;
    }
    const auto build = realspeech::installBuilt(pinned, checkpoint, *built);
    ASSERT_TRUE(build.failure.empty()) << build.failure;
  }

  testing::ScratchFolder folder;
  const fs::path source = speech / "orchard-paused.flac";
  const auto reference = realHome(folder / "reference", *built, source, 40).prepare(kProgram, 20min);
  ASSERT_GE(reference.size(), 40u);

  auto home = realHome(folder / "stopped", *built, source, 40);
  EXPECT_EQ(home.stopWhileTranscribing(kProgram, SIGTERM, 10min), 0);
  ASSERT_FALSE(home.hasCheckpoint("transcribing")) << "the transcribing ended before the signal came";
  ASSERT_EQ(home.record().entries(), std::vector{home.entry}) << "the stopped preparation is no longer recorded";
  EXPECT_EQ(home.prepare(kProgram, 20min), reference);
}

}  // namespace
}  // namespace tirlow
