// Tone scripts through the whole recogniser: the generated packs' tones are
// turned into audio, transcribed, and the exact tokens, times and
// confidences are checked.
#include <gtest/gtest.h>

#include "Dezerezizi/tests/AsrTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/ModelRegistry/Repo.h"

using namespace dezerezizi;
using dezerezizi::testing::scriptedPack;
using dezerezizi::testing::toneScript;
using dezerezizi::testing::ToneRow;

namespace {

struct Pack {
  const char* folder;
  AsrModelVersion version;
};

class ScriptedTranscription : public dezerezizi::testing::LogCapture {
 protected:
  static AsrModels load(const Pack& pack) {
    return AsrModels::loadFromFolder(scriptedPack(pack.folder), pack.version);
  }
  static std::vector<std::int64_t> ids(const ASRResult& result) {
    std::vector<std::int64_t> out;
    for (const auto& t : *result.tokenTimings) out.push_back(t.tokenId);
    return out;
  }
  std::size_t logged(const std::string& prefix) const {
    const auto messages = loggedMessages();
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
  }
};

TEST_F(ScriptedTranscription, SentenceOnTheV3Pack) {
  // hello (frame 2), wor (5) + ld (6), "." (9), then quiet to 1.2 s.
  const auto audio = toneScript(15, {{2, 1}, {5, 2}, {6, 3}, {9, 8}});
  AsrManager manager(ASRConfig::defaultConfig(), load({"v3", AsrModelVersion::v3}));
  auto state = TdtDecoderState::make(manager.decoderLayerCount());
  const ASRResult result = manager.transcribe(audio, state);
  EXPECT_EQ(result.text, "hello world.");
  EXPECT_EQ(ids(result), (std::vector<std::int64_t>{100, 101, 102, 7883}));
  ASSERT_EQ(result.tokenTimings->size(), 4u);
  const std::vector<TokenTiming> expected = {
      {" hello", 100, 0.08, 0.16, 0.95f}, {" wor", 101, 0.32, 0.40, 0.9f},
      {"ld", 102, 0.40, 0.48, 0.85f},     {".", 7883, 0.64, 0.72, 0.99f}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TokenTiming& t = (*result.tokenTimings)[i];
    EXPECT_EQ(t.token, expected[i].token);
    EXPECT_NEAR(t.startTime, expected[i].startTime, 1e-9) << i;
    EXPECT_NEAR(t.endTime, expected[i].endTime, 1e-9) << i;
    EXPECT_EQ(t.confidence, expected[i].confidence);
  }
  EXPECT_FLOAT_EQ(result.confidence, (0.95f + 0.9f + 0.85f + 0.99f) / 4);
  EXPECT_DOUBLE_EQ(result.duration, 15 * 1280 / 16000.0);
  EXPECT_FALSE(state.timeJump);
  EXPECT_EQ(state.lastToken, 7883);
}

TEST_F(ScriptedTranscription, EveryPackGivesItsText) {
  struct Case {
    Pack pack;
    std::int64_t frames;
    std::vector<ToneRow> rows;
    std::string text;
    std::vector<std::int64_t> ids;
  };
  const std::vector<ToneRow> sentence = {{2, 1}, {5, 2}, {6, 3}, {9, 8}};
  const Case cases[] = {
      {{"v3", AsrModelVersion::v3}, 15, sentence, "hello world.", {100, 101, 102, 7883}},
      {{"v2", AsrModelVersion::v2}, 15, sentence, "hello world.", {100, 101, 102, 1000}},
      {{"tdtCtc110m", AsrModelVersion::tdtCtc110m}, 15, sentence, "hello world.", {100, 101, 102, 1000}},
      {{"tdtJa", AsrModelVersion::tdtJa}, 15, {{1, 1}, {3, 2}, {4, 5}}, "\u3053\u3093\u306b\u3061\u306f\u3002",
       {100, 101, 104}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pack.folder);
    AsrManager manager(ASRConfig::defaultConfig(), load(c.pack));
    EXPECT_EQ(manager.decoderLayerCount(), decoderLayers(c.pack.version));
    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    const ASRResult result = manager.transcribe(toneScript(c.frames, c.rows), state);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(ids(result), c.ids);
    std::vector<double> starts;
    for (const auto& t : *result.tokenTimings) starts.push_back(t.startTime);
    std::vector<double> expectedStarts;
    for (const auto& row : c.rows) expectedStarts.push_back(static_cast<double>(row.frame - 1) * 0.08);
    ASSERT_EQ(starts.size(), expectedStarts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], expectedStarts[i], 1e-9);
  }
}

TEST_F(ScriptedTranscription, PieceClassesDurationsAndConfidences) {
  // ▁Don and ’ share frame 3 (the first lasts no frame), t at 4, an unknown
  // piece at 6 is dropped, ▁test at 8 lasts two frames, a low-confidence
  // ▁well at 11 and "?" at 12.
  AsrManager manager(ASRConfig::defaultConfig(), load({"v3", AsrModelVersion::v3}));
  auto state = TdtDecoderState::make(2);
  const ASRResult result =
      manager.transcribe(toneScript(20, {{3, 10}, {4, 11}, {6, 9}, {8, 7}, {11, 14}, {12, 12}}), state);
  EXPECT_EQ(result.text, "Don\u2019t test well?");
  EXPECT_EQ(ids(result), (std::vector<std::int64_t>{107, 108, 109, 106, 111, 7956}));
  const auto& t = *result.tokenTimings;
  EXPECT_NEAR(t[0].startTime, 0.16, 1e-9);
  EXPECT_NEAR(t[0].endTime, 0.16 + 0.08, 1e-9);  // no duration: up to the next start, at least a frame
  EXPECT_NEAR(t[1].startTime, 0.16, 1e-9);
  EXPECT_NEAR(t[1].endTime, 0.24, 1e-9);
  EXPECT_NEAR(t[3].startTime, 0.56, 1e-9);
  EXPECT_NEAR(t[3].endTime, 0.72, 1e-9);  // two frames
  EXPECT_EQ(t[4].confidence, 0.3f);
  const float mean = (0.9f + 0.85f + 0.8f + 0.9f + 0.3f + 0.95f) / 6;
  EXPECT_FLOAT_EQ(result.confidence, mean);
  EXPECT_EQ(WordTiming::fromTokenTimings(t).size(), 3u);
}

TEST_F(ScriptedTranscription, ShortestLongestAndSilentClips) {
  AsrManager manager(ASRConfig::defaultConfig(), load({"v3", AsrModelVersion::v3}));
  {
    // 0.3 s: 4800 samples, decoded as four frames.
    auto audio = toneScript(4, {{1, 4}, {2, 5}});
    audio.resize(4800);
    auto state = TdtDecoderState::make(2);
    const ASRResult result = manager.transcribe(audio, state);
    EXPECT_EQ(result.text, "this is");
    EXPECT_DOUBLE_EQ(result.duration, 0.3);
    audio.resize(4799);
    EXPECT_THROW(manager.transcribe(audio, state), ASRError);
  }
  {
    // Exactly one window, 15 s, tokens up to its last whole frame.
    auto audio = toneScript(187, {{1, 1}, {90, 4}, {185, 5}, {186, 6}});
    audio.resize(240000);
    auto state = TdtDecoderState::make(2);
    const ASRResult result = manager.transcribe(audio, state);
    EXPECT_EQ(result.text, "hello this is a");
    EXPECT_NEAR(result.tokenTimings->back().startTime, 185 * 0.08, 1e-9);
    EXPECT_DOUBLE_EQ(result.duration, 15.0);
  }
  {
    const std::vector<float> silence(48000, 0.0f);
    auto state = TdtDecoderState::make(2);
    const ASRResult result = manager.transcribe(silence, state);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.confidence, 0.1f);
    ASSERT_TRUE(result.tokenTimings);
    EXPECT_TRUE(result.tokenTimings->empty());
    EXPECT_EQ(logged("Empty decode of"), 0u);
  }
}

TEST_F(ScriptedTranscription, EachRecoveryPolicyRecoversItsVariant) {
  struct Case {
    const char* pack;
    const char* policy;
    std::vector<ToneRow> rows;
    std::string text;
  };
  // 3.04 s of tones; the trimmed-tail variant also holds its poison tone in
  // the last frame, which only the trimmed tail leaves out.
  const Case cases[] = {
      {"v3-needs-encoderFull", "encoderFull", {{2, 4}, {10, 5}, {20, 6}}, "this is a"},
      {"v3-needs-preprocessorFull", "preprocessorFull", {{2, 4}, {10, 5}, {20, 6}}, "this is a"},
      {"v3-needs-trimmedTail", "trimmedTail", {{2, 4}, {10, 5}, {20, 6}, {37, 24}}, "this is a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pack);
    AsrManager manager(ASRConfig::defaultConfig(), load({c.pack, AsrModelVersion::v3}));
    auto state = TdtDecoderState::make(2);
    const ASRResult result = manager.transcribe(toneScript(38, c.rows), state);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(logged(std::string("Empty decode of 3.0 s of speech recovered with the ") + c.policy +
                     " length policy: 3 tokens"),
              1u);
    EXPECT_EQ(state.lastToken, 105);  // the accepted retry's state
  }
}

TEST_F(ScriptedTranscription, NoRecoveryBelowTwoSecondsOrWhenEveryRetryFails) {
  {
    // 1.5 s of speech that decodes empty: below the energy gate's length.
    AsrManager manager(ASRConfig::defaultConfig(), load({"v3-needs-encoderFull", AsrModelVersion::v3}));
    auto audio = toneScript(19, {{2, 4}, {10, 5}});
    audio.resize(24000);
    auto state = TdtDecoderState::make(2);
    const ASRResult result = manager.transcribe(audio, state);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(logged("Empty decode of"), 0u);
  }
  {
    // The poison tone early in the window: no policy leaves it out.
    AsrManager manager(ASRConfig::defaultConfig(), load({"v3-needs-trimmedTail", AsrModelVersion::v3}));
    auto state = TdtDecoderState::make(2);
    const ASRResult result = manager.transcribe(toneScript(38, {{2, 24}, {10, 5}, {20, 6}}), state);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.confidence, 0.1f);
    EXPECT_TRUE(result.tokenTimings->empty());
    EXPECT_FALSE(state.lastToken);  // as the first decode left it
    EXPECT_EQ(logged("Empty decode of"), 0u);
  }
}

// Each retry is heard as it starts, with the retries that may follow it,
// so that a caller timing the decodes knows the worker is held longer: none
// for a decode that finds words or for silence, up to the policy that
// recovers, all five when none does.
TEST_F(ScriptedTranscription, EachRetryIsHeardAsItStarts) {
  struct Case {
    const char* name;
    const char* pack;
    std::vector<float> audio;
    std::vector<std::int64_t> heard;
  };
  const Case cases[] = {
      {"words at once", "v3-needs-encoderFull", std::vector<float>(48000, 0.0f), {}},
      {"every retry fails", "v3-needs-trimmedTail", toneScript(38, {{2, 24}, {10, 5}, {20, 6}}), {4, 3, 2, 1, 0}},
      {"the full encoder recovers", "v3-needs-encoderFull", toneScript(38, {{2, 4}, {10, 5}, {20, 6}}), {4}},
      // The third policy tried.
      {"the trimmed tail recovers", "v3-needs-trimmedTail", toneScript(38, {{2, 4}, {10, 5}, {20, 6}, {37, 24}}),
       {4, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsrManager manager(ASRConfig::defaultConfig(), load({c.pack, AsrModelVersion::v3}));
    auto state = TdtDecoderState::make(2);
    std::vector<float> window = c.audio;
    window.resize(AsrManager::windowSamples, 0.0f);
    std::vector<std::int64_t> heard;
    AsrManager::WindowDecodeOptions options;
    options.isLastChunk = true;
    (void)manager.decodeWithEmptyRecovery(window, static_cast<std::int64_t>(c.audio.size()), std::nullopt, state,
                                          options, {}, [&](std::int64_t after) { heard.push_back(after); });
    EXPECT_EQ(heard, c.heard);
  }
}

TEST_F(ScriptedTranscription, TheEnginesCallSequence) {
  // Default configuration, folder load of the installed pack laid out as
  // the hub serves it, a state sized by the manager, a window handler set
  // and cleared around the call.
  const auto folder = dezerezizi::testing::asrModels() / "hf" /
                      std::string(Repo(Repo::parakeetV3).remotePath()) / "resolve" / "main";
  AsrModels models = AsrModels::loadFromFolder(folder, AsrModelVersion::v3, std::nullopt,
                                               ParakeetEncoderPrecision::int8, std::nullopt);
  AsrManager manager(ASRConfig::defaultConfig());
  EXPECT_FALSE(manager.isAvailable());
  manager.initialize(std::move(models));
  EXPECT_TRUE(manager.isAvailable());
  auto state = TdtDecoderState::makeOrFail(manager.decoderLayerCount());
  int windows = 0;
  manager.setWindowHandler([&](const AsrManager::WindowProgress&) { ++windows; });
  const ASRResult result = manager.transcribe(toneScript(40, {{3, 1}, {12, 2}, {13, 3}, {20, 16}}), state);
  manager.setWindowHandler(std::nullopt);
  EXPECT_EQ(result.text, "hello world!");
  EXPECT_EQ(windows, 0);  // one window: the handler belongs to the chunked road
  const auto words = WordTiming::fromTokenTimings(*result.tokenTimings);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].word, "world!");
  EXPECT_NEAR(words[1].startTime, 11 * 0.08, 1e-9);
}

TEST_F(ScriptedTranscription, BuffersAndFilesAtOtherRates) {
  // The same script at 48 kHz stereo, as a PCM buffer and as a WAV file:
  // converted to 16 kHz mono first.
  const auto mono = toneScript(20, {{3, 4}, {8, 5}, {13, 6}});
  std::vector<float> upsampled(mono.size() * 3);
  for (std::size_t i = 0; i < upsampled.size(); ++i) upsampled[i] = mono[i / 3];
  AsrManager manager(ASRConfig::defaultConfig(), load({"v3", AsrModelVersion::v3}));
  auto state = TdtDecoderState::make(2);
  const auto buffer = AudioPCMBuffer::fromChannels(48000, {upsampled, upsampled});
  EXPECT_EQ(manager.transcribe(buffer, state).text, "this is a");

  auto folder = platform::PrivateTempFolder::create("asr-file-");
  const auto wav = folder.path() / "script.wav";
  dezerezizi::testing::writeWav(wav, {.sampleRate = 16000, .channels = 1, .bits = 16}, static_cast<std::int64_t>(mono.size()),
                                [&](int, std::int64_t i) { return mono[static_cast<std::size_t>(i)]; });
  state = TdtDecoderState::make(2);
  EXPECT_EQ(manager.transcribe(wav, state).text, "this is a");
  state = TdtDecoderState::make(2);
  EXPECT_ANY_THROW(manager.transcribe(folder.path() / "missing.wav", state));
}

}  // namespace
