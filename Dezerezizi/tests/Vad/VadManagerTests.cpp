// The detector's chunk handling through the probe models, which show what
// it fed in: padding, context, state, the threshold, the output lookup and
// its failures.
#include <gtest/gtest.h>

#include <numeric>
#include <stop_token>
#include <thread>

#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vad/VadTestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;

namespace {

// Rising values make each sample differ from its neighbours, so a shifted, cut or swapped input
// shows in the probe's outputs.
std::vector<float> ramp(std::size_t length, float from = 0.001f) {
  std::vector<float> samples(length);
  for (std::size_t i = 0; i < length; ++i) samples[i] = from + 0.0001f * static_cast<float>(i);
  return samples;
}

// The probe's outputs: probability = last padded sample, hidden = input + 1,
// cell = context then the padded chunk's first 64 samples.
void expectFed(const VadResult& result, const std::vector<float>& padded, const VadState& fedState) {
  // The padded chunk must be the full 4096 samples the detector is expected to have fed; its last
  // sample is what the probe returns as probability.
  EXPECT_EQ(result.probability, padded.back());
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(result.outputState.cellState[i], fedState.context[i]) << i;
    EXPECT_EQ(result.outputState.cellState[64 + i], padded[i]) << i;
    // The context handed on is the end of the padded chunk, samples 4032 to 4095, so padding is
    // carried into the next call too.
    EXPECT_EQ(result.outputState.context[i], padded[padded.size() - 64 + i]) << i;
  }
  // The probe adds one per call, which lets a test count how many calls a state has been through.
  for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(result.outputState.hiddenState[i], fedState.hiddenState[i] + 1);
}

class VadManagerProbe : public LogCapture {
 protected:
  bool logged(const std::string& message) const {
    const auto lines = loggedMessages();
    // The whole message has to match, not a part of it.
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  }
};

TEST_F(VadManagerProbe, ChunksAreBroughtToExactly4096Samples) {
  struct Case {
    const char* name;
    std::vector<float> chunk;
    std::vector<float> padded;
  };
  std::vector<float> short1000 = ramp(1000);
  // The ramp would end at about 0.1009. A last value of 0.25 tells repeating the last sample apart
  // from carrying on the ramp or filling with zeros.
  short1000.back() = 0.25f;
  std::vector<float> short1000Padded = short1000;
  short1000Padded.resize(4096, 0.25f);
  const std::vector<float> long5000 = ramp(5000);
  const std::vector<Case> cases = {
      {"exact", ramp(4096), ramp(4096)},
      {"longer is cut", long5000, std::vector<float>(long5000.begin(), long5000.begin() + 4096)},
      {"shorter repeats its last sample", short1000, short1000Padded},
      {"empty is zeros", {}, std::vector<float>(4096, 0.0f)},
  };
  VadManager vad = probeManager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFed(vad.processChunk(c.chunk), c.padded, VadState::initial());
  }
  // 5000 samples give what their first 4096 give.
  auto a = vad.processChunk(long5000);
  auto b = vad.processChunk(std::span(long5000).first(4096));
  // A measured time differs from run to run, so it is levelled before the results are compared as
  // a whole.
  a.processingTime = b.processingTime = 0;
  EXPECT_EQ(a, b);
}

TEST_F(VadManagerProbe, TheGivenStateIsFedAndTheZeroStateWithoutOne) {
  VadManager vad = probeManager();
  const auto first = vad.processChunk(ramp(4096));
  expectFed(first, ramp(4096), VadState::initial());
  EXPECT_GE(first.processingTime, 0.0);

  VadState state;
  // Hidden values run from 0 to 127 and the context below from 0 to -63, so a wrong position
  // shows. The cell part keeps its starting value, because the probe's outputs do not reveal it.
  for (std::size_t i = 0; i < 128; ++i) state.hiddenState[i] = static_cast<float>(i);
  for (std::size_t i = 0; i < 64; ++i) state.context[i] = -static_cast<float>(i);
  expectFed(vad.processChunk(ramp(4096, 0.5f), state), ramp(4096, 0.5f), state);
  // The pooled inputs are reused but rewritten: a zero state after a
  // non-zero one is fed as zeros.
  expectFed(vad.processChunk(ramp(4096)), ramp(4096), VadState::initial());
}

TEST_F(VadManagerProbe, WholeBuffersRunChunkAfterChunkFromTheZeroState) {
  VadManager vad = probeManager();
  // 10000 samples are two whole chunks and a third of 1808.
  const std::vector<float> samples = ramp(10000);
  const auto results = vad.processAllChunks(samples);
  ASSERT_EQ(results.size(), 3u);
  std::vector<float> third(samples.begin() + 8192, samples.end());
  // The short last chunk is filled up with the last sample of the buffer, as a single short chunk
  // is.
  third.resize(4096, samples.back());
  expectFed(results[0], std::vector<float>(samples.begin(), samples.begin() + 4096), VadState::initial());
  // Each chunk is fed the state the one before it returned, context included.
  expectFed(results[1], std::vector<float>(samples.begin() + 4096, samples.begin() + 8192), results[0].outputState);
  expectFed(results[2], third, results[1].outputState);
  // Three calls from a hidden state of zero, each adding one.
  EXPECT_EQ(results[2].outputState.hiddenState[0], 3.0f);

  // An empty buffer has no chunks and gives no result, whereas an empty chunk given to
  // processChunk is run as zeros.
  EXPECT_TRUE(vad.processAllChunks({}).empty());
  auto bySamples = vad.processSamples(samples);
  // Already 16 kHz and mono, so the results have to equal those of the plain samples exactly.
  const auto buffer = AudioPCMBuffer::fromChannels(16000, {samples});
  auto byBuffer = vad.processBuffer(buffer);
  ASSERT_EQ(bySamples.size(), 3u);
  ASSERT_EQ(byBuffer.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bySamples[i].outputState, results[i].outputState);
    EXPECT_EQ(byBuffer[i].outputState, results[i].outputState);
  }
}

TEST_F(VadManagerProbe, AStopRequestEndsAWholeBuffer) {
  VadManager vad = probeManager();
  std::stop_source stop;
  // Requested before the call, so the outcome does not depend on timing. The caller gets an
  // exception, not a shortened list of results.
  stop.request_stop();
  EXPECT_THROW(vad.processAllChunks(ramp(10000), stop.get_token()), platform::Cancelled);
}

TEST_F(VadManagerProbe, AProbabilityEqualToTheThresholdIsVoice) {
  VadConfig config;
  // 0.25 is exact in binary, so the comparison really meets equality; 0.2499 is just below and
  // must not count as voice.
  config.defaultThreshold = 0.25f;
  config.debugMode = true;
  VadManager vad = probeManager("probe", config);
  EXPECT_EQ(vad.currentConfig(), config);
  EXPECT_TRUE(vad.isAvailable());
  EXPECT_TRUE(vad.processChunk(std::vector<float>(4096, 0.25f)).isVoiceActive);
  EXPECT_FALSE(vad.processChunk(std::vector<float>(4096, 0.2499f)).isVoiceActive);
  EXPECT_TRUE(logged("VAD initialized with provided model"));
}

TEST_F(VadManagerProbe, OutputsAreFoundByContainmentAndConverted) {
  {
    VadManager vad = probeManager("capitals");
    EXPECT_EQ(vad.processChunk(std::vector<float>(4096, 0.75f)).probability, 0.75f);
  }
  {
    // Float16 state values, converted; 0.5 and 0.75 are exact in float16.
    VadManager vad = probeManager("float16-state");
    std::vector<float> chunk(4096, 0.75f);
    VadState state;
    state.context.fill(0.5f);
    const auto result = vad.processChunk(chunk, state);
    // The first cell value comes from the context and the last from sample 63 of the chunk, so
    // both halves are seen to be converted.
    EXPECT_EQ(result.outputState.cellState[0], 0.5f);
    EXPECT_EQ(result.outputState.cellState[127], 0.75f);
  }
}

TEST_F(VadManagerProbe, MissingOrShortOutputsFailWithTheirText) {
  struct Case {
    const char* profile;
    std::string description;
    // Empty where no separate line is expected; the error's own description must be logged in
    // every case.
    std::string logLine;
  };
  const std::vector<Case> cases = {
      {"no-vad-output", "Model processing failed: No VAD output", "No vad output found"},
      {"no-hidden-state", "Model processing failed: No new hidden state output", "No new hidden state output found"},
      {"no-cell-state", "Model processing failed: No new cell state output", "No new cell state output found"},
      {"short-state", "Model processing failed: Output new_hidden_state has 64 values; 128 are needed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    VadManager vad = probeManager(c.profile);
    try {
      vad.processChunk(std::vector<float>(4096, 0.5f));
      // Reached only if nothing was thrown. The try block is used in place of a throw macro
      // because the kind and the text are both checked.
      ADD_FAILURE() << "no error";
    } catch (const VadError& error) {
      EXPECT_EQ(error.kind(), VadError::Kind::modelProcessingFailed);
      EXPECT_EQ(error.description(), c.description);
    }
    if (!c.logLine.empty()) {
      EXPECT_TRUE(logged(c.logLine));
    }
    EXPECT_TRUE(logged(c.description));
    // A failure in the middle of a buffer discards what came before.
    EXPECT_THROW(vad.processAllChunks(std::vector<float>(10000, 0.5f)), VadError);
  }
}

TEST_F(VadManagerProbe, CallsFromSeveralThreadsTakeTurns) {
  // Each thread's stream keeps its own state; the shared pooled inputs are
  // filled by one call at a time.
  VadManager vad = probeManager();
  std::vector<std::vector<float>> audio;
  std::vector<std::vector<VadResult>> alone;
  for (int t = 0; t < 4; ++t) {
    // Lengths and starting values differ by thread, so inputs mixed between calls would show.
    // Thread 0 has 24576 samples, exactly six chunks; thread 1 has 24676 and needs a seventh.
    audio.push_back(ramp(4096 * 6 + 100 * static_cast<std::size_t>(t), 0.01f * static_cast<float>(t + 1)));
    // The reference results are made before any thread starts.
    alone.push_back(vad.processAllChunks(audio.back()));
  }
  // Sized beforehand, so each thread writes only its own element and the vector never moves while
  // they run.
  std::vector<std::vector<VadResult>> together(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    // The index is captured by value, since the loop changes it while the threads are running.
    threads.emplace_back([&, t] {
      // Only the last round is kept for the comparison; the earlier ones keep the calls
      // overlapping.
      for (int round = 0; round < 20; ++round) together[t] = vad.processAllChunks(audio[t]);
    });
  }
  // All threads must be done before their results are read.
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < 4; ++t) {
    ASSERT_EQ(together[t].size(), alone[t].size());
    for (std::size_t i = 0; i < alone[t].size(); ++i) {
      EXPECT_EQ(together[t][i].outputState, alone[t][i].outputState) << t << " " << i;
      EXPECT_EQ(together[t][i].probability, alone[t][i].probability) << t << " " << i;
    }
  }
}

TEST(VadErrorText, EachCaseHasItsSentence) {
  // The reason is appended to a fixed beginning; the two kinds below take no text.
  EXPECT_EQ(VadError::modelProcessingFailed("x").description(), "Model processing failed: x");
  EXPECT_EQ(VadError::notInitialized().description(), "VAD system not initialized");
  EXPECT_EQ(VadError::modelLoadingFailed().description(), "Failed to load VAD model");
}

}  // namespace
