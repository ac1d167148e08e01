// Tone-script recordings through the end-of-utterance recogniser from
// buffer to transcript, for every chunk size: the words match the script and
// the batch recogniser's reading of the same audio, each word is reported
// within one window of audio after its frame, each end is confirmed within
// the debounce and one window after the last word, and a step that fails at
// any prediction and is retried leaves no trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/tests/Streaming/StreamingTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;

namespace {

enum class Feed { randomSizes16k, stereo48k100ms };

struct Fault : std::runtime_error {
  Fault() : std::runtime_error("injected fault") {}
};

// What a run reports.
struct StreamRun {
  std::string text;
  std::vector<std::int64_t> tokenTimes;
  std::vector<std::string> rawTokens;
  std::vector<std::int64_t> eouTimes;
  // Per partial callback: 16 kHz samples appended before the buffer that
  // led to it, the stream position after its step, and the text.
  struct Partial {
    std::int64_t fedBefore = 0;
    std::int64_t position = 0;
    std::string text;
  };
  std::vector<Partial> partials;
  std::vector<std::int64_t> eouPositions;
  std::int64_t predictions = 0;
};

const AsrModels& batchModels() {
  static const AsrModels models = AsrModels::loadFromFolder(scriptedPack("v2"), AsrModelVersion::v2);
  return models;
}

std::string batchText(const std::vector<float>& audio) {
  AsrManager manager(ASRConfig::defaultConfig(), batchModels());
  auto state = TdtDecoderState::make(manager.decoderLayerCount());
  return manager.transcribe(audio, state).text;
}

// Streams the script's audio; `faultAt` fails the prediction of that index
// (counted over the run) once, and the call that failed is made again.
StreamRun stream(StreamingEouAsrManager& manager, const ToneScript& script, Feed feed, std::uint32_t seed,
                 std::optional<std::int64_t> faultAt = std::nullopt) {
  manager.reset();
  StreamRun run;
  std::int64_t fedBefore = 0;
  bool faulted = false;
  StreamingEouAsrManager::Hooks hooks;
  hooks.beforePrediction = [&](std::string_view, const platform::ml::FeatureProvider&) {
    if (faultAt && !faulted && run.predictions == *faultAt) {
      faulted = true;
      throw Fault();
    }
    ++run.predictions;
  };
  manager.setHooks(hooks);
  manager.setPartialCallback([&](const std::string& text) {
    run.partials.push_back({fedBefore, manager.totalSamplesProcessed(), text});
  });
  manager.setEouCallback([&](const std::string&) {
    run.eouPositions.push_back(manager.totalSamplesProcessed());
    manager.rearm(true);
  });
  const auto retried = [&](const auto& call) {
    while (true) {
      try {
        return call();
      } catch (const Fault&) {
      }
    }
  };

  const double rate = feed == Feed::randomSizes16k ? 16000 : 48000;
  const std::vector<float> audio = toneAudio(script, rate);
  std::mt19937 random(seed);
  std::size_t at = 0;
  while (at < audio.size()) {
    const std::size_t size = feed == Feed::randomSizes16k
                                 ? std::uniform_int_distribution<std::size_t>(1, 8000)(random)
                                 : 4800;
    const std::size_t count = std::min(size, audio.size() - at);
    const std::span<const float> piece(audio.data() + at, count);
    fedBefore = static_cast<std::int64_t>(std::llround(static_cast<double>(at) * 16000 / rate));
    manager.appendAudio(feed == Feed::randomSizes16k ? monoBuffer(piece) : stereoBuffer(piece, rate));
    retried([&] { manager.processBufferedAudio(); });
    at += count;
  }
  run.tokenTimes = manager.getTokenTimestampsMs();
  run.rawTokens = manager.getRawTokenStrings();
  run.eouTimes = manager.getEouTimestampsMs();
  run.text = retried([&] { return manager.finish(); });
  return run;
}

struct Case {
  StreamingChunkSize chunk;
  double seconds;
  Feed feed;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.chunk.subfolderName()) + "_" + std::to_string(static_cast<int>(info.param.seconds)) +
         "s_" + (info.param.feed == Feed::randomSizes16k ? "16kRandomBuffers" : "48kStereo100ms");
}

// Listings name the case; the default printer would dump its bytes,
// padding included.
void PrintTo(const Case& c, std::ostream* out) { *out << caseName({c, 0}); }

class StreamingEou : public LogCapture, public ::testing::WithParamInterface<Case> {};

TEST_P(StreamingEou, ReadsTheScriptLikeTheBatchRecogniser) {
  const Case c = GetParam();
  const auto seed = static_cast<std::uint32_t>(c.seconds * 10 + static_cast<double>(c.chunk.value()));
  const ToneScript script = randomScript(c.seconds, seed);
  const StreamRun run = stream(*loadedManager(c.chunk), script, c.feed, seed + 7);

  EXPECT_EQ(run.text, script.text());
  EXPECT_EQ(run.text, batchText(toneAudio(script, 16000)));

  // Each word reaches the partial callback before more than one window of
  // audio past its last frame has been appended.
  const auto window = c.chunk.windowSamples();
  std::size_t next = 0;
  std::vector<std::int64_t> reportedAt(script.words.size(), -1);
  for (const StreamRun::Partial& partial : run.partials) {
    const auto words = splitWords(partial.text);
    while (next < script.words.size() && next < words.size() && words[next] == script.words[next]) {
      const std::int64_t frameEnd = (script.wordEndFrames[next] + 1) * 1280;
      EXPECT_LT(partial.fedBefore, frameEnd + window) << "word " << next << " " << script.words[next];
      reportedAt[next] = partial.position;
      ++next;
    }
  }
  EXPECT_EQ(next, script.words.size());

  // Each end is confirmed in a pause, within the debounce and one window
  // after the step that reported the pause's last word; every pause long
  // enough for that is confirmed once.
  std::vector<std::int64_t> starts;  // first frame of each word
  for (std::size_t i = 0; i < script.words.size(); ++i) {
    const std::int64_t symbols = static_cast<std::int64_t>(
        std::find_if(toneWords().begin(), toneWords().end(), [&](const ToneWord& w) { return script.words[i] == w.text; })
            ->symbols.size());
    starts.push_back(script.wordEndFrames[i] - symbols + 1);
  }
  const std::int64_t bound = 1280 + c.chunk.windowMs();
  std::size_t confirmation = 0;
  for (std::size_t i = 0; i < script.words.size(); ++i) {
    const std::int64_t pauseEnd = i + 1 < script.words.size() ? starts[i + 1] * 1280 : script.frames * 1280;
    const std::int64_t pauseMs = (pauseEnd - (script.wordEndFrames[i] + 1) * 1280) / 16;
    std::vector<std::int64_t> inPause;
    while (confirmation < run.eouPositions.size() && run.eouPositions[confirmation] <= pauseEnd + window) {
      inPause.push_back(run.eouPositions[confirmation++]);
    }
    ASSERT_LE(inPause.size(), 1u) << "after word " << i;
    if (!inPause.empty()) {
      EXPECT_LE((inPause[0] - reportedAt[i]) / 16, bound) << "after word " << i;
    }
    if (pauseMs > 1280 + 2 * c.chunk.windowMs() + 160) {
      EXPECT_EQ(inPause.size(), 1u) << "after word " << i;
    }
    if (pauseMs < 320) {
      EXPECT_TRUE(inPause.empty()) << "after word " << i;
    }
  }
  EXPECT_EQ(confirmation, run.eouPositions.size());
  EXPECT_EQ(run.eouTimes.size(), run.eouPositions.size());
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, StreamingEou,
    ::testing::Values(Case{StreamingChunkSize::ms160, 5, Feed::randomSizes16k},
                      Case{StreamingChunkSize::ms160, 30, Feed::stereo48k100ms},
                      Case{StreamingChunkSize::ms160, 120, Feed::randomSizes16k},
                      Case{StreamingChunkSize::ms160, 120, Feed::stereo48k100ms},
                      Case{StreamingChunkSize::ms320, 5, Feed::stereo48k100ms},
                      Case{StreamingChunkSize::ms320, 30, Feed::randomSizes16k},
                      Case{StreamingChunkSize::ms320, 120, Feed::randomSizes16k},
                      Case{StreamingChunkSize::ms320, 120, Feed::stereo48k100ms},
                      Case{StreamingChunkSize::ms1280, 5, Feed::randomSizes16k},
                      Case{StreamingChunkSize::ms1280, 30, Feed::stereo48k100ms},
                      Case{StreamingChunkSize::ms1280, 120, Feed::randomSizes16k},
                      Case{StreamingChunkSize::ms1280, 120, Feed::stereo48k100ms}),
    caseName);

// Failing each prediction of a run in turn, then retrying the call.
class StreamingEouRetry : public LogCapture, public ::testing::WithParamInterface<StreamingChunkSize> {};

TEST_P(StreamingEouRetry, AStepFailedAtAnyPredictionAndRetriedEqualsAnUninterruptedRun) {
  const StreamingChunkSize chunk = GetParam();
  // Two tokens and a cut third; a tone held across a window boundary (one
  // onset); a window that starts and ends with the same symbol (its first
  // onset is lost if the encoder does not start from the caches of the
  // window before); a confirmed end and its re-arm; a word after the
  // replay; the padded steps of `finish`.
  const std::int64_t framesPerStep = chunk.shiftSamples() / 1280;
  const auto toBoundary = [&](ToneScript& script, std::int64_t before) {
    std::int64_t boundary = framesPerStep;
    while (boundary - before <= script.frames) boundary += framesPerStep;
    script.pause(boundary - before - script.frames);
  };
  const std::int64_t pause = chunk == StreamingChunkSize::ms160 ? 22 : chunk == StreamingChunkSize::ms320 ? 28 : 48;
  ToneScript script;
  script.pause(1);
  script.add(toneWords()[6]);  // Don’t
  toBoundary(script, 1);
  script.add({"hello", {1, 1}});
  script.pause(1);
  script.add(toneWords()[3]);  // is: the end is first seen (and the replay starts) after the held tone
  toBoundary(script, 0);
  script.add(toneWords()[7]);  // go
  if (framesPerStep >= 4) {
    script.pause(1);
    script.add(toneWords()[0]);  // hello
    script.pause(framesPerStep - 4);
    script.add(toneWords()[7]);  // go, the window's last frame
  }
  script.pause(pause);
  script.add(toneWords()[2]);  // this
  script.pause(3);
  const std::string expected =
      framesPerStep >= 4 ? "Don\u2019t hello is go hello go this" : "Don\u2019t hello is go this";
  auto manager = loadedManager(chunk);
  const StreamRun clean = stream(*manager, script, Feed::randomSizes16k, 5);
  ASSERT_EQ(clean.text, expected);
  ASSERT_EQ(clean.eouTimes.size(), 1u);
  for (std::int64_t k = 0; k < clean.predictions; ++k) {
    const StreamRun faulted = stream(*manager, script, Feed::randomSizes16k, 5, k);
    ASSERT_EQ(faulted.text, clean.text) << "fault at prediction " << k;
    ASSERT_EQ(faulted.tokenTimes, clean.tokenTimes) << "fault at prediction " << k;
    ASSERT_EQ(faulted.rawTokens, clean.rawTokens) << "fault at prediction " << k;
    ASSERT_EQ(faulted.eouTimes, clean.eouTimes) << "fault at prediction " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, StreamingEouRetry,
                         ::testing::Values(StreamingChunkSize::ms160, StreamingChunkSize::ms320,
                                           StreamingChunkSize::ms1280),
                         [](const auto& info) { return std::string(info.param.subfolderName()); });

}  // namespace
