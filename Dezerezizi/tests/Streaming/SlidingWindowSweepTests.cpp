// The sliding-window recogniser over chunk and context lengths across the
// ranges the configuration accepts (chunks of 0.5 to 8 s, left and right
// context of 0 to 4 s, windows up to the recogniser's 15 s), fed in buffers
// of 10 ms to 2 s: the final text is the batch recogniser's reading of the
// same audio, word for word, and so are the last transcripts; the token
// updates, applied in order, give the final tokens without changing their
// stable prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/tests/Streaming/SlidingWindowTestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using Config = SlidingWindowAsrConfig;

// Named: these helpers share their names with other streaming tests.
namespace slidingwindowsweep {
namespace {

std::string batchText(const std::vector<float>& audio) {
  AsrManager manager(ASRConfig::defaultConfig(), scriptedModels("v3"));
  auto state = TdtDecoderState::make(manager.decoderLayerCount());
  return manager.transcribe(audio, state).text;
}

struct Geometry {
  double chunk, left, right;
};

struct Outcome {
  std::string text;
  std::string transcripts;  // the last update's confirmed and volatile text
  std::int64_t failedWindows = 0;
  bool lineageHolds = true;
};

// Streams the audio in buffers of `buffer` seconds; with `tokens` a token
// subscriber is there from the start (it changes which tokens count as
// published, and so where windows may restart).
Outcome stream(const Geometry& g, const std::vector<float>& audio, double buffer, bool tokens) {
  Config config = Config::make(g.chunk, 0.85);
  config.leftContextSeconds = g.left;
  config.rightContextSeconds = g.right;
  config.validate();
  SlidingWindowAsrManager manager(config);
  manager.loadModels(scriptedModels("v3"));
  std::optional<platform::ChannelReceiver<SlidingWindowTokenUpdate>> tokenReceiver;
  if (tokens) tokenReceiver.emplace(manager.tokenUpdates());
  auto updates = manager.transcriptionUpdates();
  manager.start(AudioSource::microphone);
  streamSamples(manager, audio, buffer);
  Outcome outcome;
  outcome.text = manager.finish();
  outcome.failedWindows = manager.failedWindowCount();
  const auto all = takeUpdates(updates);
  if (!all.empty()) {
    outcome.transcripts = all.back().confirmedTranscript;
    if (!all.back().volatileTranscript.empty())
      outcome.transcripts += (outcome.transcripts.empty() ? "" : " ") + all.back().volatileTranscript;
  }
  if (tokenReceiver) {
    const TokenRun run = readTokens(*tokenReceiver);
    outcome.lineageHolds = !run.error && !run.updates.empty() && run.updates.back().revision.isTerminal &&
                           applyTokenUpdates(run.updates) == manager.accumulatedTokens();
  }
  return outcome;
}

// One chunk length with a table of contexts; the buffer size and whether
// tokens are subscribed to go round the table, so that each geometry meets
// one of them and each of them many geometries.
struct Sweep {
  std::string name;
  double chunk;
  std::vector<std::pair<double, double>> contexts;  // (left, right)
  double seconds;
  std::uint32_t seed;
};

const double kBuffers[] = {0.01, 0.1, 0.37, 1.0, 2.0};

std::vector<std::pair<double, double>> everyContext(double chunk) {
  std::vector<std::pair<double, double>> out;
  for (const double left : {0.0, 0.5, 2.0, 4.0})
    for (const double right : {0.0, 1.0, 4.0})
      if (left + chunk + right <= 15) out.emplace_back(left, right);
  return out;
}

std::string describe(const Geometry& g, double buffer, bool tokens) {
  std::ostringstream out;
  out << "chunk " << g.chunk << " s, left " << g.left << " s, right " << g.right << " s, buffers of " << buffer
      << " s" << (tokens ? ", tokens subscribed" : "");
  return out.str();
}

class SlidingWindowSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(SlidingWindowSweep, EveryGeometryReadsWhatTheBatchRecogniserReads) {
  const Sweep& sweep = GetParam();
  const ToneScript script = heldScript(sweep.seconds, sweep.seed);
  const std::vector<float> audio = toneAudio(script, 16000);
  const std::string batch = batchText(audio);
  ASSERT_EQ(batch, script.text());
  for (std::size_t i = 0; i < sweep.contexts.size(); ++i) {
    const Geometry g{sweep.chunk, sweep.contexts[i].first, sweep.contexts[i].second};
    const double buffer = kBuffers[(i + sweep.seed) % std::size(kBuffers)];
    const bool tokens = (i + sweep.seed) % 2 == 0;
    SCOPED_TRACE(describe(g, buffer, tokens));
    const Outcome outcome = stream(g, audio, buffer, tokens);
    EXPECT_EQ(outcome.text, batch);
    EXPECT_EQ(outcome.transcripts, batch);
    EXPECT_EQ(outcome.failedWindows, 0);
    EXPECT_TRUE(outcome.lineageHolds);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, SlidingWindowSweep,
    ::testing::Values(
        // Without left context a window cannot decode again what the one
        // before it heard: nothing before its start may be retracted. (With
        // neither context the words before each window's start went.)
        Sweep{"chunk4_noLeftContext", 4, {{0, 2}, {0, 0}, {0, 4}}, 90, 1},
        // The window before ends inside "world" ("▁wor" heard, "ld" cut
        // off); the next one reads "▁wor ld" again at the same frames.
        Sweep{"chunk1_context2", 1, {{2, 2}}, 60, 5},
        // Windows shorter than 2 s before the first word: each decode
        // started 2 s in and heard nothing.
        Sweep{"chunk0_5", 0.5, everyContext(0.5), 16, 11},
        Sweep{"chunk1", 1, everyContext(1), 24, 12},
        Sweep{"chunk2_5", 2.5, everyContext(2.5), 40, 13},
        Sweep{"chunk4", 4, everyContext(4), 50, 14},
        // Up to the longest window the recogniser takes, exactly 15 s.
        Sweep{"chunk8", 8, {{0, 0}, {0, 4}, {4, 0}, {2, 1}, {4, 3}, {3, 4}, {0.5, 1}, {4, 1}}, 60, 15}),
    [](const ::testing::TestParamInfo<Sweep>& info) { return info.param.name; });

}  // namespace
}  // namespace slidingwindowsweep
