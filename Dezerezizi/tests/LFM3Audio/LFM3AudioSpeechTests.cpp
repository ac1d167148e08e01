// Speech output over the scripted depth decoder and codec and a scripted
// language model whose frames name the prompt's words: the stop rules,
// the limits, the seed, the audio blocks, and the gate on an error.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "Dezerezizi/tests/LFM3Audio/LFM3AudioPackSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using Units = platform::ml::ComputeUnits;
using Script = LFM3ScriptedLanguageModel;

namespace {

// Loads the speech models from a temporary pack. `depth` picks the decoder variant, which is
// linked in under the usual name so that the loader finds it in place of the default one.
std::unique_ptr<LFM3AudioSpeechRuntime> speechRuntime(const std::string& depth = "DepthDecoder-fp16") {
  LFM3TestPack pack;
  pack.link(lfm3ModelsDir() / "scripted" / "depth" / "coreml" / (depth + ".mlmodelc"), "DepthDecoder-fp16");
  const LFM3AudioComputeUnits units{Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly};
  // The models are open and the tables mapped: the folder may go.
  return std::make_unique<LFM3AudioSpeechRuntime>(LFM3AudioSpeechModels::load(pack.folder(), std::nullopt, units));
}

// A manager with speech output whose scripted model turns the prompt's words into frames.
// speechPlan is set before `setup` runs, so a test can still change any of the script's settings,
// and all of it happens before the manager takes the model over.
struct SpeechRig : LFM3ManagerRig {
  explicit SpeechRig(const std::function<void(Script&)>& setup = {}, const std::string& depth = "DepthDecoder-fp16")
      : LFM3ManagerRig(
            [&](Script& m) {
              m.speechPlan = true;
              if (setup) setup(m);
            },
            speechRuntime(depth)) {}

  LFM3AudioSynthesis say(std::string_view text, std::optional<std::uint64_t> seed = 5, std::int64_t maxFrames = 100,
                         std::function<void(std::span<const float>)> onAudio = {}) {
    return manager->synthesize(text, LFM3AudioVoice::female, "English", seed, maxFrames, std::move(onAudio));
  }
  // Counts the calls that fed exactly this one token. A prompt that merely contains the id does
  // not count.
  std::int64_t singleTokenFeeds(std::int32_t id) const {
    std::int64_t n = 0;
    for (const auto& call : model->calls) n += call.kind == LFM3AudioFeed::Kind::tokens && call.ids == std::vector{id};
    return n;
  }
};

}  // namespace

// The gate is held by this very thread during both refused calls. A check made only after waiting
// for the gate would hang the test instead of giving its error.
TEST(LFM3AudioSpeech, PreconditionsHoldBeforeTheGate) {
  LFM3ManagerRig silent;
  silent.manager->acquire();
  EXPECT_EQ(lfm3FailureOf([&] { silent.manager->synthesize("model", LFM3AudioVoice::male, "English", 1, 3); }).kind(),
            LFM3AudioError::Kind::speechNotLoaded);
  silent.manager->release();
  EXPECT_FALSE(silent.manager->includesSpeech());

  SpeechRig rig;
  EXPECT_TRUE(rig.manager->includesSpeech());
  rig.manager->startLiveTranscription();
  rig.manager->acquire();
  EXPECT_EQ(lfm3FailureOf([&] { rig.say("model"); }).kind(), LFM3AudioError::Kind::liveSessionActive);
  rig.manager->release();
  rig.manager->cancelLiveTranscription();
  // One word at the default two frames per word gives 2 frames, and shows that the refused call
  // left nothing behind that blocks the next.
  EXPECT_EQ(rig.say("model").frames, 2);
}

TEST(LFM3AudioSpeech, ATextGivesItsWordsDesignedTonesFrameByFrameAndEndsWithItsEndToken) {
  SpeechRig rig;
  std::vector<std::vector<float>> blocks;
  const auto result = rig.say("model audio speech cache", 11, 100,
                              [&](std::span<const float> block) { blocks.emplace_back(block.begin(), block.end()); });
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.sampleRate, 24000);
  // Four words of two frames each make 8 frames, and a frame is 1920 samples, or 80 ms at 24000
  // Hz.
  ASSERT_EQ(result.frames, 8);
  ASSERT_EQ(result.samples.size(), 8u * 1920);
  // Symbol s speaks code 80 s on codebook 0: a sine of 75 (80 s mod 128 + 1) Hz.
  const std::vector<int> symbols{1, 4, 5, 23};
  for (std::size_t f = 0; f < 8; ++f) {
    // Frames 2w and 2w + 1 belong to word w. Symbol 23, for example, has code 1840, and 1840 mod
    // 128 is 48, so its peak must lie at 75 * 49 = 3675 Hz. The peak is taken from 480 samples
    // into the frame.
    const int code = 80 * symbols[f / 2];
    EXPECT_EQ(lfm3Peak(result.samples.data() + 1920 * f + 480).first, 75.0 * (code % 128 + 1)) << f;
  }
  std::vector<float> joined;
  for (const auto& block : blocks) {
    EXPECT_FALSE(block.empty());
    joined.insert(joined.end(), block.begin(), block.end());
  }
  // Exact equality: the blocks handed out must carry each sample once and in order, however the
  // frames were grouped.
  EXPECT_EQ(joined, result.samples);
  ASSERT_TRUE(result.firstAudioLatency.has_value());
  EXPECT_LE(*result.firstAudioLatency, result.processingTime);
  EXPECT_GT(result.rtfx(), 0);
  // The prompt is fed whole, with no exclusion, after one reset.
  EXPECT_EQ(rig.model->resets, 1);
  EXPECT_EQ(rig.model->calls.front().ids,
            rig.probe->encode(LFM3AudioPrompts::speechPrompt("model audio speech cache", "English", "female")));
  EXPECT_FALSE(rig.model->calls.front().excluded.has_value());
}

TEST(LFM3AudioSpeech, LimitsStopTheLoopUnfinished) {
  // maxFrames 1 (or less): one frame.
  for (const std::int64_t limit : {1, 0}) {
    // The script holds 4 frames, so the limit is what ends the loop. A limit of 0 still gives one
    // frame.
    SpeechRig rig;
    const auto result = rig.say("model file", 3, limit);
    EXPECT_EQ(result.frames, 1);
    EXPECT_EQ(result.samples.size(), 1920u);
    EXPECT_FALSE(result.finished);
  }
  // Text that never ends: the 257th text token stops it.
  SpeechRig babbling([](Script& m) {
    // Both settings are needed: afterStretch replaces the default 124900, which would end the
    // speech, and babble keeps the last 300 in the queue so that it is answered again and again.
    m.babble = 300;
    m.afterStretch = {Script::Token{{300}}};
  });
  const auto result = babbling.say("model", 3, 1000);
  EXPECT_FALSE(result.finished);
  // Text tokens do not count as frames, so the limit of 1000 plays no part here.
  EXPECT_EQ(result.frames, 2);
  // The 257th token is picked but not fed back, which leaves 256 feeds.
  EXPECT_EQ(babbling.singleTokenFeeds(300), 256);
}

TEST(LFM3AudioSpeech, AudioStartOpensASecondStretchAndAudioTokensAreNeverPicked) {
  SpeechRig rig([](Script& m) {
    m.twoStretches = true;
    // The script answers with the first candidate that is not excluded. It reaches 124900, and so
    // a finished result, only if the call excludes both audio tokens.
    m.afterStretch = {Script::Token{{125031, 125032, 124900}}};
  });
  // Four words split into two stretches of two, with 125012 between them: 4 + 4 frames.
  const auto result = rig.say("model file text label", 2, 100);
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.frames, 8);
  EXPECT_EQ(rig.singleTokenFeeds(125012), 1);
  for (const auto& call : rig.model->calls) {
    // Calls that ask for a hidden row carry no exclusion set, so only the text steps are checked
    // here.
    if (call.excluded) {
      EXPECT_EQ(*call.excluded, (std::set<std::int32_t>{125031, 125032}));
    }
    EXPECT_NE(call.ids, std::vector<std::int32_t>{125031});
    EXPECT_NE(call.ids, std::vector<std::int32_t>{125032});
  }
  // 125012 is fed with no exclusion, so the next step is audio.
  for (const auto& call : rig.model->calls) {
    if (call.ids == std::vector<std::int32_t>{125012}) {
      EXPECT_FALSE(call.excluded.has_value());
    }
  }
}

TEST(LFM3AudioSpeech, TiesRepeatUnderOneSeedAndDifferWithNone) {
  SpeechRig rig({}, "DepthDecoder-tie");
  // The same codes: the samples agree up to the codec's rounding, which
  // follows how the decoding task happened to group the frames.
  const auto maxDifference = [](const std::vector<float>& a, const std::vector<float>& b) {
    // A difference in length is reported here, and the loop then stays within the shorter one.
    EXPECT_EQ(a.size(), b.size());
    float most = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
  };
  const auto first = rig.say("model file text label speech", 42).samples;
  EXPECT_LT(maxDifference(rig.say("model file text label speech", 42).samples, first), 1e-4f);
  bool differs = false;
  // An unseeded run may by chance settle the ties as the first did, so up to three are tried. The
  // bound of 0.1 is a thousand times the rounding allowed above, so rounding alone cannot pass for
  // a difference.
  for (int i = 0; i < 3 && !differs; ++i) {
    differs = maxDifference(rig.say("model file text label speech", std::nullopt).samples, first) > 0.1f;
  }
  EXPECT_TRUE(differs);
}

TEST(LFM3AudioSpeech, ResultsWithNoTimeHaveNoSpeed) {
  LFM3AudioSynthesis synthesis;
  synthesis.samples.assign(24000, 0.0f);
  // With no processing time the speed is 0 instead of a division by zero. With 0.5 s for 24000
  // samples, one second of audio, it is 2.
  EXPECT_EQ(synthesis.rtfx(), 0.0);
  synthesis.processingTime = 0.5;
  EXPECT_EQ(synthesis.rtfx(), 2.0);
  EXPECT_EQ(lfm3AudioVoice("male"), LFM3AudioVoice::male);
  EXPECT_EQ(lfm3AudioVoice("Male"), std::nullopt);
  EXPECT_EQ(rawValue(LFM3AudioVoice::female), "female");
}

// A second thread waits for the gate while speech is being made, and on getting it notes whether
// an audio callback is still running and how many have ended. Were the gate freed as soon as the
// model fails, the waiter could get in while blocks were still being delivered.
TEST(LFM3AudioSpeech, OnAnErrorTheGateIsFreedOnlyAfterTheDecodingTaskHasEnded) {
  SpeechRig rig([](Script& m) {
    // Two words of 6 frames plan 12 speech rows, and each forward call hands out one, starting
    // with the prompt's. A failure at the eighth call thus falls mid-speech, after seven rows.
    m.framesPerWord = 6;
    m.failAtCall = 8;
  });
  std::atomic<bool> inside = false;
  std::atomic<int> blocks = 0;
  std::atomic<bool> started = false;
  std::atomic<bool> sawInside = false;
  std::atomic<int> blocksAtAcquire = -1;
  std::thread waiter;
  const auto onAudio = [&](std::span<const float>) {
    inside = true;
    // Only the first block starts the waiter. Assigning to a thread that is still joinable would
    // end the program.
    if (!started.exchange(true)) {
      waiter = std::thread([&] {
        // Blocks here, since the synthesis that is calling back holds the gate.
        rig.manager->acquire();
        sawInside = inside.load();
        blocksAtAcquire = blocks.load();
        rig.manager->release();
      });
    }
    // Keeps each callback running long enough for a gate freed too early to show up as `inside` or
    // as a missing block.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ++blocks;
    inside = false;
  };
  EXPECT_EQ(lfm3FailureOf([&] { rig.say("model file", 1, 100, onAudio); }).kind(),
            LFM3AudioError::Kind::processingFailed);
  // Checked before the join, because joining a thread that was never started throws.
  ASSERT_TRUE(started.load());
  waiter.join();
  EXPECT_FALSE(sawInside.load());
  // Equal counts mean that no block arrived after the gate was freed. The starting value of -1 can
  // never match.
  EXPECT_EQ(blocksAtAcquire.load(), blocks.load());
  // The manager works again.
  rig.model->failAtCall.reset();
  EXPECT_TRUE(rig.say("model").finished);
}

TEST(LFM3AudioSpeech, TheToneScriptPackSpeaksItsWordsDesignedTonesFrameByFrame) {
  const LFM3AudioComputeUnits units{Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly};
  const auto models = LFM3AudioModels::load(lfm3ScriptPack(), LFM3AudioBackend::coreML, true, units);
  LFM3AudioManager manager(models);
  ASSERT_TRUE(manager.includesSpeech());
  const auto words = lfm3PackWords();
  // Symbols 3, 1, 7 and 24, after a first word the prompt's line break keeps
  // from being a word token.
  const std::vector<int> symbols{3, 1, 7, 24};
  std::string text = "Say";
  for (const int s : symbols) text += " " + words[static_cast<std::size_t>(s - 1)];
  const auto result = manager.synthesize(text, LFM3AudioVoice::male, "English", 9, 100);
  EXPECT_TRUE(result.finished);
  ASSERT_EQ(result.frames, 8);
  ASSERT_EQ(result.samples.size(), 8u * 1920);
  for (std::size_t f = 0; f < 8; ++f) {
    // Symbol 24 wraps to the lowest tone: 80 * 24 = 1920 is a multiple of 128, which gives 75 Hz.
    // Symbol 3 gives 240 mod 128 = 112, or 8475 Hz.
    const int code = 80 * symbols[f / 2];
    EXPECT_EQ(lfm3Peak(result.samples.data() + 1920 * f + 480).first, 75.0 * (code % 128 + 1)) << f;
  }
  // A limit cuts it short, unfinished; transcription still works after it.
  const auto cut = manager.synthesize(text, LFM3AudioVoice::female, "English", 9, 3);
  EXPECT_FALSE(cut.finished);
  EXPECT_EQ(cut.frames, 3);
  // The expected text must be built from the pack's own words, not the default list, as its
  // backbone answers with those.
  const auto script = lfm3Script({5, 6}, 3, 3, 2, words);
  EXPECT_EQ(manager.transcribe(std::span<const float>(script.samples)).text, script.text);
}

TEST(LFM3AudioSpeech, CoreAIPartsAreRefusedAndARuntimeNeedsADepthDecoder) {
  const LFM3AudioComputeUnits units{Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly};
  const auto models = LFM3AudioModels::load(lfm3ScriptPack(), LFM3AudioBackend::coreML, true, units);
  const auto coreAI = LFM3AudioError::unsupportedPlatform(LFM3AudioError::coreAIMessage);

  auto withCoreAIDepth = models;
  withCoreAIDepth.speech->depth = LFM3AudioSpeechModels::CoreAIDepth{"/bundle"};
  EXPECT_EQ(lfm3FailureOf([&] { LFM3AudioManager manager(withCoreAIDepth); }), coreAI);
  // Without a manager in front, the runtime itself finds no decoder it can run and reports an
  // invalid model, not an unsupported platform.
  EXPECT_EQ(lfm3FailureOf([&] { LFM3AudioSpeechRuntime runtime(*withCoreAIDepth.speech); }),
            LFM3AudioError::invalidModel("no depth decoder loaded"));

  auto withCoreAIModel = models;
  withCoreAIModel.languageModel = LFM3AudioModels::CoreAILanguageModel{"/bundle"};
  EXPECT_EQ(lfm3FailureOf([&] { LFM3AudioManager manager(withCoreAIModel); }), coreAI);
  // Asking for the backend by name is refused too, here without a pack folder being given.
  EXPECT_EQ(lfm3FailureOf([&] { LFM3AudioManager::load(LFM3AudioBackend::coreAI, true, units); }), coreAI);
}
