/*
 * Drives a whole manager over a generated local hub and judges the speech by its bookkeeping
 * rather than by ear. Each test publishes a language, builds and initializes a manager, then
 * speaks through one-shot synthesis, a stream or a session. The fixture predicts each chunk's
 * frame count with the synthesizer's own chunking functions, and the tests compare that with the
 * frames and WAV bytes that come out. Order matters: the pack has to be published before
 * initialize(), and a session has to be finished before its frames are drained to the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/PocketTts/PocketTtsManager.h"
#include "Dezerezizi/PocketTts/PocketTtsSession.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsHubSupport.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsSynthesisSupport.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
using L = PocketTtsLanguage;
using P = PocketTtsModelPlacement;
using Q = PocketTtsPrecision;
using S = PocketTtsSynthesizer;

const std::string threeSentences = "A. B. A b.";

// Blocks until the stream reports its end, so the producer must finish or this does not return.
// Taking the stream by value uses it up; an exception from receive() reaches the caller and the
// frames gathered so far are lost.
std::vector<S::AudioFrame> frames(S::FrameStream stream) {
  std::vector<S::AudioFrame> out;
  while (auto frame = stream.receive()) out.push_back(std::move(*frame));
  return out;
}

// The speaking packs of the generated hub, through the real runtime: speech
// ends two steps per token after each chunk's conditioning.
class PocketTtsSpeech : public PocketTtsHub {
 protected:
  // Returns the manager uninitialized; callers run initialize() themselves once the language is
  // published.
  std::unique_ptr<PocketTtsManager> manager(L language, Q precision = Q::fp16, P placement = P::gpu) {
    return std::make_unique<PocketTtsManager>("alba", language, directory(), precision, placement);
  }
  // What each chunk of the plan must yield: 2 x tokens + framesAfterEos + 2
  // frames (the stateful bundle ends speech one step sooner).
  std::vector<std::int64_t> expectedFrames(PocketTtsManager& m, const std::string& text, bool stateful) {
    const auto constants = m.modelStore().constants();
    const auto voice = m.modelStore().voiceData("alba");
    const auto position = S::voiceCachePosition(voice);
    // Budget and chunks come from the synthesizer's own functions, with the voice's cache position
    // counted in, so the expectation follows the real plan and only the frame formula is stated
    // here.
    const auto budget = S::effectiveMaxTokens(50, position, 512);
    std::vector<std::int64_t> out;
    for (const auto& chunk : S::chunkText(text, constants.tokenizer, budget, std::min<std::int64_t>(budget, 50),
                                          position, m.language, 512)) {
      const auto prepared = S::prepareChunkText(chunk.text, chunk.isMidSentence, m.language);
      // Tokens are counted on the prepared text, which is what gets spoken; the raw chunk could
      // encode to another number.
      const auto tokens = static_cast<std::int64_t>(constants.tokenizer.encode(prepared.text).size());
      // For example, 3 tokens with framesAfterEos 1 give 6 + 1 + 2 = 9 frames, or 8 for the
      // stateful bundle.
      out.push_back(2 * tokens + prepared.framesAfterEos + 2 - (stateful ? 1 : 0));
    }
    return out;
  }
  // Chunk indices 0, 0, 1, 1, 1 give {2, 3}. An index that is skipped leaves a 0 in its place, so
  // a silent chunk shows up in the comparison instead of shifting the later ones.
  static std::vector<std::int64_t> perChunk(const std::vector<S::AudioFrame>& frames) {
    std::vector<std::int64_t> out;
    for (const auto& frame : frames) {
      if (frame.chunkIndex >= static_cast<std::int64_t>(out.size())) out.resize(frame.chunkIndex + 1);
      ++out[static_cast<std::size_t>(frame.chunkIndex)];
    }
    return out;
  }
  // Reads the data size at byte 40 of the 44-byte WAV header, copied as it stands and so relying
  // on a little-endian host. Shorter input records a failure and gives 0 instead of reading past
  // the end.
  static std::uint32_t wavDataBytes(const std::vector<std::byte>& wav) {
    std::uint32_t bytes = 0;
    EXPECT_GE(wav.size(), 44u);
    if (wav.size() >= 44) std::memcpy(&bytes, wav.data() + 40, 4);
    return bytes;
  }
};

TEST_F(PocketTtsSpeech, EveryPlacementSpeaksAThreeSentenceText) {
  struct Case {
    L language;
    Q precision;
    P placement;
  };
  for (const auto& c :
       {Case{L::english, Q::fp16, P::gpu}, Case{L::english, Q::int8, P::gpu}, Case{L::english, Q::fp16, P::ane},
        Case{L::german24L, Q::fp16, P::gpu}, Case{L::english, Q::fp16, P::aneState}}) {
    SCOPED_TRACE(std::string(rawValue(c.language)) + " " + std::string(rawValue(c.placement)));
    // Emptied for each case, so no placement can pass on files the one before left under root_.
    fs::remove_all(root_);
    const bool stateful = c.placement == P::aneState;
    publishLanguage(c.language);
    if (stateful) {
      // Upstream publishes no stateful bundle: installed by hand beside the pack.
      cacheLanguage(c.language);
      copyFolder(pockettts_test::models() / "scripted" / "state6" / "pocket_state.mlmodelc",
                 pack(c.language) / "pocket_state.mlmodelc");
    }
    auto m = manager(c.language, c.precision, c.placement);
    m->initialize();
    S::SynthesisResult result;
    try {
      result = m->synthesizeDetailed(threeSentences);
    } catch (const std::exception& error) {
      // An exception costs just this placement; the loop goes on to the others, whereas the ASSERT
      // below would leave the whole test.
      ADD_FAILURE() << error.what();
      continue;
    }
    ASSERT_GT(result.frameCount, 0);
    // frames x 0.08 s of 16-bit mono at 24 kHz
    EXPECT_EQ(wavDataBytes(result.audio), static_cast<std::uint32_t>(result.frameCount * 1920 * 2));
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(result.frameCount) * 1920);
    const auto streamed = frames(m->synthesizeStream(threeSentences));
    EXPECT_EQ(static_cast<std::int64_t>(streamed.size()), result.frameCount);
    // Compared chunk by chunk, because equal totals could hide one chunk that ran long and another
    // cut short.
    EXPECT_EQ(perChunk(streamed), expectedFrames(*m, threeSentences, stateful));
  }
}

TEST_F(PocketTtsSpeech, ASessionSpeaksThreeTextsAsThreeUtterances) {
  publishLanguage(L::english);
  auto m = manager(L::english);
  m->initialize();
  pockettts_test::endsWithoutHanging([&] {
    auto session = m->makeSession(std::nullopt, std::nullopt, 5);
    for (const char* text : {"A.", "B.", "A b."}) session->enqueue(text);
    // Without finish() the session would stay open for more text and the draining below would not
    // end.
    session->finish();
    std::vector<std::int64_t> utterances;
    for (const auto& frame : frames(session->frames())) {
      ASSERT_TRUE(frame.utteranceIndex);
      // Notes an index only when it changes: 0, 0, 1, 2, 2 becomes {0, 1, 2}, while interleaved
      // utterances would leave extra entries.
      if (utterances.empty() || utterances.back() != *frame.utteranceIndex) utterances.push_back(*frame.utteranceIndex);
    }
    EXPECT_EQ(utterances, (std::vector<std::int64_t>{0, 1, 2}));
  });
}

// A session's chunks run in the cache arrays of the chunk before. Each
// still starts from the voice alone, so a text spoken after others sounds
// as it does first in a fresh session (temperature 0: no noise).
TEST_F(PocketTtsSpeech, ALaterTextOfASessionSoundsAsInAFreshSession) {
  publishLanguage(L::english);
  auto m = manager(L::english);
  m->initialize();
  pockettts_test::endsWithoutHanging([&] {
    const auto lastText = [&](const std::vector<std::string>& texts) {
      auto session = m->makeSession(std::nullopt, 0.0f, 5);
      for (const auto& text : texts) session->enqueue(text);
      session->finish();
      std::vector<std::vector<float>> out;
      for (auto& frame : frames(session->frames()))
        if (frame.utteranceIndex == static_cast<std::int64_t>(texts.size()) - 1) out.push_back(frame.samples);
      return out;
    };
    const auto alone = lastText({"B a. A b b."});
    // Keeps the exact comparison below from passing on two empty results.
    ASSERT_GT(alone.size(), 2u);
    EXPECT_EQ(lastText({"A b a b. B a b.", "B a. A b b."}), alone);
  });
}

TEST_F(PocketTtsSpeech, AClonedVoiceIsSavedLoadedAndSpoken) {
  publishLanguage(L::english);
  auto m = manager(L::english);
  m->initialize();
  const fs::path file = temp_.path() / "clone.voice";
  const auto cloned = m->cloneVoice(pockettts_test::fixtures() / "clone-speech.wav", file);
  const auto loaded = m->loadVoice(file);
  EXPECT_EQ(loaded.audioPrompt, cloned.audioPrompt);
  const auto result = m->synthesizeDetailed(threeSentences);  // the pack's voice, for comparison
  const auto wav = m->synthesize(threeSentences, loaded);
  EXPECT_GT(wavDataBytes(wav), 0u);
  EXPECT_EQ(wavDataBytes(wav), wavDataBytes(result.audio));  // the same plan, so the same frame count
}

TEST_F(PocketTtsSpeech, ASecondManagerWithTheHubOfflineMakesNoRequest) {
  publishLanguage(L::english);
  // A temporary manager fills the local cache and is gone before the second one starts, so only
  // files on disk carry over.
  manager(L::english)->initialize();
  const auto requests = hub_.requests().size();
  // The override is process-wide, so it is put back below, ahead of the last check.
  ModelRegistry::setBaseURLOverride("http://127.0.0.1:9");
  auto second = manager(L::english);
  second->initialize();
  EXPECT_GT(second->synthesizeDetailed("A b.").frameCount, 0);
  ModelRegistry::setBaseURLOverride(hub_.baseURL());
  EXPECT_EQ(hub_.requests().size(), requests);
}

TEST_F(PocketTtsSpeech, ConcurrentRequestsOnOneManager) {
  publishLanguage(L::english);
  auto m = manager(L::english);
  m->initialize();
  // Sized before the threads start and not resized after, so each thread writes its own element
  // without a lock.
  std::vector<std::int64_t> counts(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < counts.size(); ++i)
    threads.emplace_back([&, i] {
      // An exception leaving a std::thread would end the process, so it is turned into a test
      // failure here; the slot then stays 0.
      try {
        counts[i] = m->synthesizeDetailed("A b a.").frameCount;
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    });
  for (auto& thread : threads) thread.join();
  for (const auto count : counts) EXPECT_EQ(count, counts.front());
  EXPECT_GT(counts.front(), 0);
}

}  // namespace
}  // namespace dezerezizi::testing
