/*
 * Runs the streaming generator against scripted models and checks which frames, errors and model
 * calls come out. Rig holds the keys, constants and scripted answers; its generator() builds a
 * generator from them and its run() plays it to the end on the calling thread before reading the
 * channel. Most tests set an end-of-speech rule or a hook, run a short plan, then compare the
 * frames with the calls the seam recorded. The last test goes through S::makeGenerator instead,
 * where frames are made on another thread and the reader has to poll.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/PocketTts/StreamingGenerator.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsPlannerSupport.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsSeamSupport.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"

namespace dezerezizi {
namespace {

using S = PocketTtsSynthesizer;
using namespace pockettts_test;
using Frame = S::AudioFrame;

// The vocabulary given to the tokenizer; the texts the generators speak are put together from
// these words.
const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};

// Rows enough for every id of the tokenizer unless fewer are asked for.
PocketTtsConstantsBundle constantsBundle(std::size_t rows = 400) {
  std::vector<float> bos(32);
  for (int i = 0; i < 32; ++i) bos[i] = 0.25f * static_cast<float>(i + 1);
  std::vector<float> table(rows * 1024);
  // Integer division fills each row with its own number: entries 2048 to 3071 all hold 2.0. An
  // embedding then shows which row it was read from, which the clamping test relies on.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i / 1024);
  return {bos, table, plannerTokenizer(words), std::vector<float>(1024, -1.0f)};
}

// Counts the cache positions a chunk's text takes up. The text goes through prepareChunkText first
// because the count has to be that of the prepared text, not of the raw one. A text that prepares
// to nothing counts as 0 without being encoded.
std::int64_t preparedTokens(const S::TextChunk& chunk, const PocketTtsConstantsBundle& constants) {
  const auto prepared = S::prepareChunkText(chunk.text, chunk.isMidSentence, PocketTtsLanguage::english).text;
  return prepared.empty() ? 0 : static_cast<std::int64_t>(constants.tokenizer.encode(prepared).size());
}

// A voice that only moves the counters: no cache rows, every layer at `at`.
PocketTtsVoiceData voiceAt(std::int64_t at, int layers) {
  PocketTtsVoiceData voice;
  // The layer count has to fit the rig's keys, which are built for 2 layers.
  voice.cacheSnapshot = PocketTtsVoiceCacheSnapshot{
      std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>(static_cast<std::size_t>(layers), {{}, at}), 0};
  return voice;
}

// Scripted models behind the seam, in one layout, and a way to run a
// generator to its end on the test's thread.
struct Rig {
  // Both sets of keys take the same layout, as a mismatch between them is refused by
  // makeGenerator. The default end-of-speech rule never fires, so unless a test calls setEos, a
  // chunk ends by its frame cap, a full cache, a stop request or an error. The answers capture
  // `this`, so a Rig must stay where it was built.
  explicit Rig(bool split)
      : keys(split ? splitKeys(2, false) : combinedKeys(2, false)),
        flowKeys(split ? splitKeys(2, true) : combinedKeys(2, true)) {
    seam.answer("cond_step", conditionerAnswer(keys));
    seam.answer("cond_prefill", conditionerAnswer(keys));
    setEos([](std::int64_t) { return false; });
    seam.answer("flow_decoder_fused", flowDecoderAnswer());
    seam.answer("mimi_decoder", [this](const DictionaryFeatureProvider::Dictionary& in, std::size_t index) {
      if (onMimi) onMimi(index);
      const float phase = static_cast<float>(in.at("phase").multiArrayValue()[0]);
      const float frequency = 0.01f + 0.001f * std::fabs(values(in.at("latent").multiArrayValue())[0]);
      std::vector<float> audio(1920);
      for (int i = 0; i < 1920; ++i) audio[i] = std::sin(phase + frequency * static_cast<float>(i + 1));
      return DictionaryFeatureProvider(
          {{"audio", floats({1, 1, 1920}, audio)}, {"phase_out", floats({1}, {phase + frequency * 1920})}});
    });
    // Each decode starts from the phase the last one returned. With phase 0 and frequency 0.01, a
    // frame ends at sin(19.2) and hands on 19.2, so the next frame continues the wave without a
    // jump.
    mimiKeys.audioOutput = "audio";
    mimiKeys.stateMapping = {{"phase", "phase_out"}};
    mimiKeys.stateShapes = {{"phase", {1}}};
  }
  // Replaces the flowlm_step answer, so it has to be called before the run it is meant for. The
  // hook runs ahead of the answer and receives the number of calls so far, the current one
  // included: it sees 1 during the first step.
  void setEos(std::function<bool(std::int64_t)> eos) {
    auto answer = flowAnswer(flowKeys, std::move(eos));
    seam.answer("flowlm_step", [this, answer](const DictionaryFeatureProvider::Dictionary& in, std::size_t index) {
      if (onFlow) onFlow(seam.calls("flowlm_step").size());
      return answer(in, index);
    });
  }

  StreamingGenerator generator(std::vector<S::TextChunk> chunks, PocketTtsVoiceData voice = {},
                               std::uint64_t seed = 1) {
    // The same keys serve cond_step and cond_prefill. The Mimi phase starts at 0 for each
    // generator, so two runs can differ in their samples only through the plan, the voice, the
    // seed or the script.
    return StreamingGenerator({constants, std::move(voice), std::move(chunks), condStep, condPrefill, true, flow,
                               decoder, mimi, keys, keys, flowKeys, mimiKeys,
                               S::MimiState{{{"phase", floats({1}, {0})}}}, S::makeBosEmbedding(constants.bosEmbedding),
                               SeededRNG(seed), 0.7f, PocketTtsLanguage::english});
  }

  // Frames and error are kept side by side because a failing stream still delivers the frames made
  // before the failure.
  struct Outcome {
    std::vector<Frame> frames;
    std::string error;  // empty when the stream ended normally
  };
  Outcome run(StreamingGenerator generator) {
    auto channel = platform::Channel<Frame>::make();
    // Runs to completion before anything is received, so the channel has to hold the whole stream.
    generator.run(*channel, stopSource.get_token());
    Outcome outcome;
    try {
      while (auto frame = channel->tryReceive()) outcome.frames.push_back(std::move(*frame));
    } catch (const PocketTTSError& error) {
      // A generation error is thrown by tryReceive once the earlier frames are drained, not by
      // run().
      outcome.error = error.payload();
    }
    EXPECT_TRUE(channel->isEnded());
    return outcome;
  }

  PocketTtsConstantsBundle constants = constantsBundle();
  PocketTtsLayerKeys keys, flowKeys;
  PocketTtsMimiKeys mimiKeys;
  platform::ml::Model condStep = seamModel("cond_step"), condPrefill = seamModel("cond_prefill"),
                      flow = seamModel("flowlm_step"), decoder = seamModel("flow_decoder_fused"),
                      mimi = seamModel("mimi_decoder");
  // Looked up through `this` at each call, so a test can set them after construction; an empty one
  // is skipped. Change them only while no generator is running, since a streamed generator calls
  // them from its own thread.
  std::function<void(std::size_t)> onFlow, onMimi;
  std::stop_source stopSource;
  Seam seam;
};

// Keeps the order of arrival, so comparing the result with upTo(n) catches gaps, repeats and
// swapped frames alike.
std::vector<std::int64_t> frameIndices(const std::vector<Frame>& frames, std::int64_t chunk) {
  std::vector<std::int64_t> out;
  for (const auto& f : frames) {
    if (f.chunkIndex == chunk) out.push_back(f.frameIndex);
  }
  return out;
}

// The numbers 0 to n - 1: upTo(3) is {0, 1, 2}, and upTo(0) is empty.
std::vector<std::int64_t> upTo(std::int64_t n) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = 0; i < n; ++i) out.push_back(i);
  return out;
}

TEST(StreamingGenerator, EmptyPlanEndsAtOnce) {
  Rig rig(false);
  const auto outcome = rig.run(rig.generator({}));
  EXPECT_TRUE(outcome.frames.empty());
  EXPECT_EQ(outcome.error, "");
  // With no chunk to speak, not even the conditioner is called.
  EXPECT_TRUE(rig.seam.calls().empty());
}

TEST(StreamingGenerator, EndOfSpeechAtStepZeroYieldsTheTrailingFrames) {
  Rig rig(false);
  rig.setEos([](std::int64_t) { return true; });
  // A long chunk has one frame after end of speech, a short sentence start
  // three; each gets two more.
  const auto outcome = rig.run(
      rig.generator({{"alpha bravo charlie delta echo foxtrot.", false}, {"golf.", false}, {"alpha bravo", true}}));
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(frameIndices(outcome.frames, 0), upTo(3));
  EXPECT_EQ(frameIndices(outcome.frames, 1), upTo(5));
  // Only two words, but it continues a sentence, so it gets the long chunk's tail: 1 + 2 = 3
  // frames.
  EXPECT_EQ(frameIndices(outcome.frames, 2), upTo(3));
  for (const auto& frame : outcome.frames) {
    EXPECT_EQ(frame.chunkCount, 3);
    EXPECT_FALSE(frame.utteranceIndex);
    EXPECT_EQ(frame.samples.size(), 1920u);
  }
  // The step after the last trailing frame runs but is not decoded.
  EXPECT_EQ(rig.seam.calls("flowlm_step").size(), 4u + 6u + 4u);
  // 3 + 5 + 3 decodes against 14 steps: one undecoded step for each of the three chunks.
  EXPECT_EQ(rig.seam.calls("mimi_decoder").size(), 11u);
}

TEST(StreamingGenerator, ExhaustedCacheAndFrameCap) {
  const S::TextChunk chunk{"alpha bravo charlie delta echo foxtrot.", false};
  for (const std::int64_t end : {510, 512}) {
    Rig rig(false);
    const auto tokens = preparedTokens(chunk, rig.constants);
    // Starting the voice at end - tokens makes conditioning finish exactly at `end`. From 510 two
    // steps still fit into the 512 positions, giving 2 frames before the error; from 512 none do.
    const auto outcome = rig.run(rig.generator({chunk, chunk}, voiceAt(end - tokens, 2)));
    EXPECT_EQ(outcome.frames.size(), static_cast<std::size_t>(512 - end));
    EXPECT_EQ(outcome.error,
              "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
              "position " +
                  std::to_string(end) + ", capacity 512");
    EXPECT_EQ(rig.seam.calls("cond_prefill").size(), 1u) << "no second chunk after the error";
  }
  // The frame cap, not the cache, ends an empty text: 25 frames, no error.
  Rig rig(true);
  const auto outcome = rig.run(rig.generator({{"", false}}));
  EXPECT_EQ(outcome.error, "");
  // No words give (0 + 2) x 12.5 = 25 frames.
  EXPECT_EQ(frameIndices(outcome.frames, 0), upTo(25));
}

TEST(StreamingGenerator, CancellingStopsBeforeTheNextStepOrChunk) {
  {
    Rig rig(false);
    rig.onFlow = [&](std::size_t calls) {
      // The step that asks for the stop is still finished and decoded, so stopping in step 3
      // leaves 3 frames; the fourth step and the second chunk never start.
      if (calls == 3) rig.stopSource.request_stop();
    };
    const auto outcome = rig.run(rig.generator({{"alpha bravo", false}, {"charlie delta", false}}));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.frames.size(), 3u);
    EXPECT_EQ(rig.seam.calls("flowlm_step").size(), 3u);
    EXPECT_EQ(rig.seam.calls("cond_prefill").size(), 1u);
  }
  {
    // Cancelled during the last step a full cache allows: neither the
    // exhausted-cache error nor the next chunk follows.
    Rig rig(false);
    const S::TextChunk chunk{"alpha bravo charlie delta echo foxtrot.", false};
    const auto tokens = preparedTokens(chunk, rig.constants);
    rig.onFlow = [&](std::size_t calls) {
      if (calls == 2) rig.stopSource.request_stop();
    };
    // Conditioning ends at 510, so step 2 fills the cache just as the stop is requested. The stop
    // has to win over the error that the same start position gives in the test above.
    const auto outcome = rig.run(rig.generator({chunk, chunk}, voiceAt(510 - tokens, 2)));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.frames.size(), 2u);
    EXPECT_EQ(rig.seam.calls("cond_prefill").size(), 1u);
  }
}

TEST(StreamingGenerator, FirstSequenceFollowsTheLayout) {
  for (const bool split : {false, true}) {
    Rig rig(split);
    const auto outcome = rig.run(rig.generator({{"alpha", false}}));
    ASSERT_EQ(outcome.frames.size(), 37u);  // (1 + 2) x 12.5
    const auto calls = rig.seam.calls("flowlm_step");
    const auto first = values(calls.at(0).inputs.at("sequence").multiArrayValue());
    ASSERT_EQ(first.size(), 32u);
    if (split) {
      // The split layout has no bos_emb input, so the start embedding itself is the first
      // sequence.
      EXPECT_EQ(first, std::vector<float>(rig.constants.bosEmbedding.begin(), rig.constants.bosEmbedding.begin() + 32));
      EXPECT_EQ(calls.at(0).inputs.count("bos_emb"), 0u);
    } else {
      // NaN compares unequal to itself, so comparing vectors would fail here even on a correct
      // sequence.
      EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](float v) { return std::isnan(v); }));
      for (const auto& call : calls) {
        EXPECT_EQ(values(call.inputs.at("bos_emb").multiArrayValue()), rig.constants.bosEmbedding);
      }
    }
    // Every later sequence is the latent decoded at the step before.
    const auto latent0 = values(rig.seam.calls("mimi_decoder").at(0).inputs.at("latent").multiArrayValue());
    // Holds only if the latent is fed back as it was decoded; step 1 must receive what decode 0
    // was given.
    EXPECT_EQ(values(calls.at(1).inputs.at("sequence").multiArrayValue()), latent0);
  }
}

TEST(StreamingGenerator, SameSeedSameNoise) {
  const auto samples = [](std::uint64_t seed) {
    Rig rig(true);
    rig.setEos([](std::int64_t) { return true; });
    std::vector<float> all;
    for (const auto& frame : rig.run(rig.generator({{"alpha bravo", false}, {"golf", false}}, {}, seed)).frames)
      all.insert(all.end(), frame.samples.begin(), frame.samples.end());
    return all;
  };
  EXPECT_EQ(samples(7), samples(7));
  // The seed can show up in the samples because the scripted decoder derives its frequency from
  // the first latent value.
  EXPECT_NE(samples(7), samples(8));
}

TEST(StreamingGenerator, ErrorsEndTheStreamAfterTheFramesMade) {
  Rig rig(false);
  rig.onMimi = [&](std::size_t index) {
    // The hook runs inside the third decode, before its answer is built, so that decode already
    // lacks its audio: two frames arrive, then the error.
    if (rig.seam.calls("mimi_decoder").size() == 3) rig.seam.dropOutput("audio");
    (void)index;
  };
  const auto outcome = rig.run(rig.generator({{"alpha bravo", false}}));
  EXPECT_EQ(outcome.frames.size(), 2u);
  EXPECT_EQ(outcome.error, "Missing Mimi audio output");
}

// A fixture name of its own, since GoogleTest does not allow TEST and TEST_F in one suite.
class StreamingGeneratorLog : public testing::LogCapture {};

TEST_F(StreamingGeneratorLog, ClampsTokenIdsWithAWarning) {
  const auto constants = constantsBundle(64);
  // With 64 rows the valid ids are 0 to 63: 70 becomes 63, -3 becomes 0, and 2 stays as it is.
  const auto rows = S::embedTokens({70, -3, 2}, constants);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], std::vector<float>(1024, 63.0f));
  EXPECT_EQ(rows[1], std::vector<float>(1024, 0.0f));
  EXPECT_EQ(rows[2], std::vector<float>(1024, 2.0f));
  const auto logged = loggedMessages();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Token ID 70 out of range [0, 64), clamping"), logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Token ID -3 out of range [0, 64), clamping"), logged.end());
  auto empty = constants;
  // 1000 values do not fill a single row of 1024, so the table counts as empty. That is an error
  // only when there is an id to look up.
  empty.textEmbedTable.resize(1000);
  EXPECT_TRUE(S::embedTokens({}, empty).empty());
  EXPECT_EQ(processingMessage([&] { S::embedTokens({1}, empty); }), "PocketTTS text embedding table is empty");
}

TEST(StreamingGenerator, BuildersAndFrameCap) {
  EXPECT_EQ(S::maxGenerationFrames(""), 25);
  // Words are counted, not spaces: (2 + 2) x 12.5 = 50.
  EXPECT_EQ(S::maxGenerationFrames("  a  b "), 50);
  EXPECT_EQ(S::maxGenerationFrames("a b c"), 62);  // 62.5, the fraction dropped
  const auto nan = S::makeNaNSequence();
  std::uint32_t bits;
  // Compares the bits of the last of the 32 values, because a float comparison can never confirm a
  // NaN.
  std::memcpy(&bits, nan.data<float>() + 31, 4);
  EXPECT_EQ(bits, 0x7FC00000u);
  EXPECT_EQ(nan.shape(), (platform::ml::Shape{1, 1, 32}));
  // A longer embedding is cut to its first 32 values, whereas a latent of the wrong length is
  // refused.
  EXPECT_EQ(S::makeBosEmbedding(std::vector<float>(40, 1.0f)).shape(), (platform::ml::Shape{32}));
  EXPECT_EQ(processingMessage([] { S::makeSequence(std::vector<float>(31)); }),
            "PocketTTS latent has 31 values, expected 32");
}

// Pulls frames until the stream ends, failing if it seems to hang (the
// bound is far beyond a loaded machine's slowest run).
std::vector<Frame> drainUntilEnded(S::FrameStream& stream, std::size_t limit = SIZE_MAX) {
  std::vector<Frame> frames;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (frames.size() < limit) {
    if (auto frame = stream.tryReceive()) {
      frames.push_back(std::move(*frame));
    } else if (stream.isEnded()) {
      // The last frame may arrive, and the stream end, between the failed receive and the
      // isEnded() check. Without this second look that frame would be lost.
      auto last = stream.tryReceive();
      if (!last) break;
      frames.push_back(std::move(*last));
    } else if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "watchdog: the stream did not end within 120 s";
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return frames;
}

TEST(StreamingGenerator, StreamRunsOnItsOwnThreadAndStopsWhenDropped) {
  Rig rig(false);
  // The fifth frame waits for the drop: a generator left to run could
  // otherwise finish both chunks before a slow reader lets go.
  std::atomic<int> decoded{0};
  std::atomic<bool> dropped{false};
  rig.onMimi = [&](std::size_t) {
    // Returns at once if the flag is already set, so a drop that comes before the fifth decode
    // cannot leave the thread waiting.
    if (++decoded == 5) dropped.wait(false);
  };
  const std::optional<PocketTtsLayerKeys> prefillKeys = rig.keys;
  // Only the flow keys vary, so the refused requests at the end differ from the working ones in
  // nothing else.
  const auto request = [&](const PocketTtsLayerKeys& flowKeys) {
    return S::GeneratorRequest{rig.constants,
                               {},
                               {{"alpha bravo", false}, {"charlie delta", false}},
                               rig.condStep,
                               rig.condPrefill,
                               true,
                               rig.flow,
                               rig.decoder,
                               rig.mimi,
                               rig.keys,
                               prefillKeys,
                               flowKeys,
                               rig.mimiKeys,
                               std::nullopt,
                               5,
                               PocketTtsLanguage::english,
                               {}};
  };
  // Compared as a baseline rather than with 0, so threads already running elsewhere do not disturb
  // the check.
  const int before = platform::detachedThreads::running();
  const auto waitForThreads = [before] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (platform::detachedThreads::running() != before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return platform::detachedThreads::running();
  };
  {
    auto stream = S::makeGenerator(request(rig.flowKeys));
    const auto frames = drainUntilEnded(stream, 3);
    EXPECT_EQ(frames.size(), 3u);
  }
  // Set only after the scope above has destroyed the stream; set earlier, the generator could go
  // on while a reader still existed.
  dropped = true;
  dropped.notify_all();
  EXPECT_EQ(waitForThreads(), before);
  // The fifth decode may complete after the drop, but a sixth must not begin.
  EXPECT_LE(rig.seam.calls("mimi_decoder").size(), 5u) << "generation went on after the drop";

  // A whole stream, drained to its end.
  rig.onMimi = nullptr;
  auto stream = S::makeGenerator(request(rig.flowKeys));
  const auto frames = drainUntilEnded(stream);
  EXPECT_EQ(frames.size(), 100u);  // two capped chunks of 50
  EXPECT_TRUE(stream.isEnded());
  EXPECT_EQ(waitForThreads(), before);  // the scripted models outlive the run

  const auto split = splitKeys(2, true);
  // The lambda never reads from a stream, so the message has to come from makeGenerator itself,
  // before any frame is asked for.
  EXPECT_EQ(processingMessage([&] { S::makeGenerator(request(split)); }),
            "PocketTTS cond_step and flowlm_step keys disagree on the cache layout");
  // Same layout this time, but 3 layers against the conditioner's 2.
  const auto deeper = combinedKeys(3, true);
  EXPECT_EQ(processingMessage([&] { S::makeGenerator(request(deeper)); }),
            "PocketTTS cond_step and flowlm_step keys disagree on the cache layout");
}

}  // namespace
}  // namespace dezerezizi
