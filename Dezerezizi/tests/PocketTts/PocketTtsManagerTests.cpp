/*
 * Drives PocketTtsManager from construction through initialisation, synthesis, file output,
 * cleanup and voice cloning. Most tests first publish a language on the local hub, let the manager
 * load that pack through its own store, and then call speak, which scripts the model answers with
 * the keys the store discovered; speak therefore has to come after initialize. Fixed system seeds
 * make synthesis repeatable enough to compare noise and frame counts. Write faults are injected
 * through a hook shared with the file layer, and the fixture clears it after each test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsManager.h"
#include "Dezerezizi/PocketTts/SeededRNG.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsHubSupport.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsSynthesisSupport.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
using L = PocketTtsLanguage;
using namespace pockettts_test;

// Yields the error's payload, not its what() text, which would wrap the payload as "Model ... not
// found".
std::string notFound(const std::function<void()>& body) {
  return errorMessage(PocketTTSError::Case::modelNotFound, body);
}

// The hub's key-discovery models loaded by a real store, answered behind
// the seam by scripted functions that use the keys the store discovered.
class PocketTtsManagerTest : public PocketTtsHub {
 protected:
  // Runs even when a test ends early with its fault hook still set; otherwise later tests would
  // see their file writes fail.
  void TearDown() override {
    platform::files::setFaultHookForTesting({});
    PocketTtsHub::TearDown();
  }
  // Managers made in one test share the same model directory, so a later one can find what an
  // earlier one downloaded.
  std::unique_ptr<PocketTtsManager> manager(L language = L::english) {
    return std::make_unique<PocketTtsManager>("alba", language, directory());
  }
  // Scripted answers for the manager's loaded pack; speech ends at once.
  void speak(PocketTtsManager& m) {
    // Created once and kept, so the recorded calls add up over several managers in one test.
    // Callers that look at calls must note the count beforehand.
    if (!seam_) seam_.emplace();
    const auto pack = m.modelStore().contents();
    // The keys are optional and are dereferenced below. A failed ASSERT returns from speak only;
    // the calling test carries on.
    ASSERT_TRUE(pack.condLayerKeys && pack.flowlmLayerKeys && pack.mimiDecoderKeys);
    seam_->answer("cond_prefill", conditionerAnswer(*pack.condLayerKeys));
    // The answer is true at every step, which signals the end of speech at once and keeps the
    // number of generated frames small.
    seam_->answer("flowlm_step", flowAnswer(*pack.flowlmLayerKeys, [](std::int64_t) { return true; }));
    seam_->answer("flow_decoder_fused", flowDecoderAnswer());
    seam_->answer("mimi_decoder", mimiAnswer(*pack.mimiDecoderKeys));
  }
  // Goes through the same atomic writer that the fault hook acts on, so it has to be called before
  // a hook is installed.
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = temp_.path() / name;
    platform::files::writeFileAtomically(path, bytes);
    return path;
  }
  static std::string read(const fs::path& path) { return platform::files::readWholeFile(path); }

  std::optional<Seam> seam_;  // only while speaking: cloning runs the real encoder
};

TEST_F(PocketTtsManagerTest, ANewManagerRefusesSynthesisAndKeepsAnExistingFile) {
  auto m = manager();
  EXPECT_FALSE(m->isAvailable());
  try {
    m->synthesize("Hello.");
    FAIL() << "no error";
  } catch (const PocketTTSError& error) {
    EXPECT_EQ(error.payload(), "PocketTTS model not initialized");
    EXPECT_STREQ(error.what(), "Model PocketTTS model not initialized not found");
  }
  EXPECT_FALSE(m->isAvailable());
  const auto out = file("out.wav", "earlier bytes");
  EXPECT_EQ(notFound([&] { m->synthesizeToFile("Hello.", out); }), "PocketTTS model not initialized");
  EXPECT_EQ(read(out), "earlier bytes");
  EXPECT_EQ(notFound([&] { m->synthesizeStream("Hello."); }), "PocketTTS model not initialized");
  // A refused call does not start a download on its own; loading is left to initialize.
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(PocketTtsManagerTest, TemperatureIsCheckedBeforeTheInitialisationCheck) {
  auto m = manager();
  // This manager was never initialised, so both faults apply, and the message shows which check
  // comes first.
  EXPECT_EQ(processingMessage([&] { m->synthesize("Hello.", std::nullopt, -1.0f); }),
            "PocketTTS temperature must be finite and not negative");
}

TEST_F(PocketTtsManagerTest, CleanupRefusesAgainAndASecondInitializeFetchesNothing) {
  publishLanguage(L::english);
  auto m = manager();
  m->initialize();
  EXPECT_TRUE(m->isAvailable());
  EXPECT_TRUE(logged("PocketTtsManager initialized"));
  m->cleanup();
  EXPECT_FALSE(m->isAvailable());
  EXPECT_EQ(notFound([&] { m->synthesize("Hello."); }), "PocketTTS model not initialized");
  // Counted after cleanup, so the comparison covers just the second initialize. Cleanup drops the
  // loaded models but leaves the downloaded files, which is why nothing is fetched again.
  const auto requests = hub_.requests().size();
  m->initialize();
  EXPECT_TRUE(m->isAvailable());
  EXPECT_EQ(hub_.requests().size(), requests);
}

TEST_F(PocketTtsManagerTest, AbsentTemperatureIsTheLanguageDefault) {
  for (const auto& [language, temperature] : {std::pair{L::english, 0.3f}, std::pair{L::english2026Apr, 0.7f}}) {
    SCOPED_TRACE(std::string(rawValue(language)));
    publishLanguage(language);
    auto m = manager(language);
    m->initialize();
    speak(*m);
    // The seam still holds the calls of the previous language, so this count is the index of the
    // first call made by the synthesis below.
    const std::size_t before = seam_->calls("flow_decoder_fused").size();
    // With no seed passed, synthesis draws one from the system source, which this override fixes
    // at 4242 while it is in scope.
    SeededRNG::ScopedSystemSeedOverride seed([] { return 4242; });
    const auto result = m->synthesizeDetailed("Alpha bravo charlie delta echo.", std::nullopt, std::nullopt, false);
    EXPECT_GT(result.frameCount, 0);
    const auto calls = seam_->calls("flow_decoder_fused");
    ASSERT_GT(calls.size(), before);
    // Noise from the same seed scaled by the expected temperature must match all 32 values, so a
    // wrong default (0.3 in place of 0.7, say) shows in the first call.
    EXPECT_EQ(values(calls[before].inputs.at("latent_init").multiArrayValue()),
              SeededRNG(4242).latentNoise(32, temperature));
  }
}

TEST_F(PocketTtsManagerTest, AnEmptyDefaultVoiceFailsInTheVoiceLookup) {
  publishLanguage(L::english);
  auto m = manager();
  m->initialize();
  // The setter raises nothing; the bad name comes to light at the next synthesis.
  m->setDefaultVoice("");
  EXPECT_EQ(processingMessage([&] { m->synthesize("Hello."); }), "Invalid voice name: ");
}

TEST_F(PocketTtsManagerTest, SynthesizeToFileWritesTheWavAtomically) {
  publishLanguage(L::english);
  auto m = manager();
  m->initialize();
  speak(*m);
  const auto out = file("out.wav", "earlier bytes");
  SeededRNG::ScopedSystemSeedOverride seed([] { return 9; });
  // The same text is synthesised twice under one fixed seed, here for the frame count and below
  // for the file, so the two lengths can be compared.
  const auto frames = m->synthesizeDetailed("Alpha bravo charlie delta echo.").frameCount;
  m->synthesizeToFile("Alpha bravo charlie delta echo.", out);
  EXPECT_TRUE(logged("Saved synthesized audio to: out.wav"));
  // Asks the external soxi program about the file, so the header is read by independent code. The
  // newline it prints is kept in the result, and no output at all gives an empty string.
  const auto soxi = [&](const char* option) {
    std::string command = std::string("soxi ") + option + " '" + out.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[128] = {};
    return std::string(fgets(buffer, sizeof buffer, pipe.get()) ? buffer : "");
  };
  EXPECT_EQ(soxi("-r"), "24000\n");
  EXPECT_EQ(soxi("-c"), "1\n");
  EXPECT_EQ(soxi("-b"), "16\n");
  // 0.08 s at 24000 samples per second is 1920 samples per frame, so 10 frames would be reported
  // as 19200.
  EXPECT_EQ(soxi("-s"),
            std::to_string(frames * 1920) + "\n");  // frames x 0.08 s
  const std::string written = read(out);

  // A failed synthesis and a failed write leave the file as it was.
  EXPECT_EQ(processingMessage([&] { m->synthesizeToFile("Hello.", out, std::nullopt, NAN); }),
            "PocketTTS temperature must be finite and not negative");
  // The hook returns an errno value to make a step fail, or 0 to let it through. Here the bytes
  // cannot be written, so the target must not be touched.
  platform::files::setFaultHookForTesting([](platform::files::WriteStep step, const fs::path&) {
    return step == platform::files::WriteStep::write ? EIO : 0;
  });
  EXPECT_ANY_THROW(m->synthesizeToFile("Alpha bravo.", out));
  platform::files::setFaultHookForTesting({});
  EXPECT_EQ(read(out), written);
}

TEST_F(PocketTtsManagerTest, CloningWithoutInitialisation) {
  publishLanguage(L::english);
  auto m = manager();
  // Nothing is loaded yet, but cloneVoice below still works: it gets the encoder by itself,
  // without initialize.
  EXPECT_FALSE(m->isMimiEncoderAvailable());
  const auto voice = m->cloneVoice(fixtures() / "clone-speech.wav");
  // 1.5 s: 19 rows; the shared encoder without a known pack folder projects
  // nothing.
  EXPECT_EQ(voice.promptLength, 19);
  // The prompt is one flat array, row after row: 19 x 1024 = 19456 values.
  EXPECT_EQ(voice.audioPrompt.size(), 19u * 1024);
  EXPECT_FALSE(voice.cacheSnapshot);
  EXPECT_FALSE(m->modelStore().mimiEncoderIsPackLocal());

  const fs::path saved = temp_.path() / "voice.bin";
  m->saveVoice(voice, saved);
  const auto loaded = m->loadVoice(saved);
  EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
  EXPECT_EQ(loaded.promptLength, voice.promptLength);

  // A failing save returns no voice and keeps the earlier file.
  const auto earlier = file("earlier.bin", "earlier voice");
  // Fails at the last step, when the new content is complete but has not yet replaced the target,
  // so the earlier file has to survive this case too.
  platform::files::setFaultHookForTesting([](platform::files::WriteStep step, const fs::path&) {
    return step == platform::files::WriteStep::rename ? EIO : 0;
  });
  // The assignment happens only if cloneVoice returns; when it throws, the optional stays empty.
  std::optional<PocketTtsVoiceData> none;
  EXPECT_ANY_THROW(none = m->cloneVoice(fixtures() / "clone-speech.wav", earlier));
  platform::files::setFaultHookForTesting({});
  EXPECT_FALSE(none);
  EXPECT_EQ(read(earlier), "earlier voice");
}

}  // namespace
}  // namespace dezerezizi::testing
