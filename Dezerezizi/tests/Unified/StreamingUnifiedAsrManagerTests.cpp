// The streaming unified recogniser on the scripted packs: loading, the
// window step's commits and trimming, the stream's lifecycle, failed
// windows decoded again by the next one, downloads, and vocabulary
// rescoring in segments against the tone CTC pack.
#include <gtest/gtest.h>

#include <memory>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Unified/StreamingUnifiedAsrManager.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Unified/UnifiedTestSupport.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Errors/ModelError.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::ModelConfiguration;

namespace {

// The static tokenizer is read from disk at the first call and then shared by later callers, so
// the returned reference stays valid through the tests.
const streaming::Tokenizer& parakeetTokenizer() {
  static const streaming::Tokenizer tokenizer(unifiedPack("parakeet") / "vocab.json");
  return tokenizer;
}

// `from` and `to` are frames inside the window, half open, and `startFrame` is the window's own
// first frame in the stream. Adding them gives stream positions: {70, 83, 8} commits frames 78 to
// 90.
struct Commit {
  std::int64_t from;
  std::int64_t to;
  std::int64_t startFrame;
  bool operator==(const Commit&) const = default;
};

class StreamingUnified : public UnifiedLogCapture {
 protected:
  // An empty pack name skips loading, for tests that look at the recogniser before its models or
  // load them by hand.
  std::unique_ptr<StreamingUnifiedAsrManager> make(UnifiedConfig config = streamingConfig(V::parakeetUnified2080ms),
                                                   const std::string& pack = "parakeet",
                                                   UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8,
                                                   std::optional<ModelConfiguration> configuration =
                                                       unitsOf(ComputeUnits::cpuOnly)) {
    auto manager = std::make_unique<StreamingUnifiedAsrManager>(std::move(configuration), std::move(config), precision);
    if (!pack.empty()) manager->loadModels(unifiedPack(pack));
    return manager;
  }
  // Samples [from, to) of `audio`, appended and processed.
  static void feed(StreamingUnifiedAsrManager& manager, const std::vector<float>& audio, std::int64_t from,
                   std::int64_t to) {
    // The range isn't clamped, so it must lie within `audio`. Successive calls have to continue
    // where the last one ended, or the recogniser hears a stream with a gap or a repeat.
    manager.appendAudio(AudioPCMBuffer::fromChannels(16000, {{audio.begin() + from, audio.begin() + to}}));
    manager.processBufferedAudio();
  }
  static void observe(StreamingUnifiedAsrManager& manager, std::vector<Commit>& commits,
                      std::vector<std::string>* names = nullptr) {
    // The callback writes into the caller's vectors after observe has returned, so both must live
    // as long as windows are processed. `names` is cleared at each call and holds the last
    // window's outputs, sorted because they come from a std::map.
    manager.setEncoderOutputCallback(
        [&commits, names](const std::map<std::string, platform::ml::MultiArray>& outputs, IntRange range,
                          std::int64_t startFrame) {
          commits.push_back({range.lowerBound, range.upperBound, startFrame});
          if (names) {
            names->clear();
            for (const auto& [name, array] : outputs) names->push_back(name);
          }
        });
  }
};

// The three numbers in an encoder folder are the frames of left context, chunk and look-ahead.
// With 80 ms a frame, 7 + 7 frames give the latency of 1120 ms, and 2 + 2 give 320 ms. The int8
// encoder turns `all` into cpuAndNeuralEngine, while the decoder and the joint model run on the
// CPU.
TEST_F(StreamingUnified, LoadsTheEncoderOfItsChunkKey) {
  const auto manager = make(streamingConfig(V::parakeetUnified1120ms), "", UnifiedEncoderPrecision::int8,
                            unitsOf(ComputeUnits::all));
  EXPECT_EQ(manager->displayName(), "Parakeet Unified 0.6B (1120ms)");
  manager->loadModels(unifiedPack("parakeet"));
  EXPECT_EQ(manager->encoder()->folder().filename(), "parakeet_unified_encoder_streaming_70_7_7_int8.mlmodelc");
  EXPECT_EQ(manager->encoder()->configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(manager->decoder()->folder().filename(), "parakeet_unified_decoder.mlmodelc");
  EXPECT_EQ(manager->decoder()->configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_EQ(manager->jointDecision()->folder().filename(), "parakeet_unified_joint_decision_single_step.mlmodelc");
  EXPECT_EQ(manager->jointDecision()->configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_TRUE(manager->hasTokenizer());
  EXPECT_FALSE(manager->promptIdArray());
  EXPECT_TRUE(logged("Loading Parakeet Unified 0.6B CoreML models from " + unifiedPack("parakeet").string() + "..."));
  EXPECT_TRUE(logged("Parakeet Unified 0.6B models loaded (latency 1120ms)."));

  // cpuAndGPU, or an fp16 encoder, load with the configuration as it is.
  manager->setMlConfiguration(unitsOf(ComputeUnits::cpuAndGPU));
  manager->loadModels(unifiedPack("parakeet"));
  EXPECT_EQ(manager->encoder()->configuration().computeUnits, ComputeUnits::cpuAndGPU);
  const auto fp16 = make(streamingConfig(V::parakeetUnified320ms), "parakeet", UnifiedEncoderPrecision::fp16,
                         unitsOf(ComputeUnits::all));
  EXPECT_EQ(fp16->encoder()->folder().filename(), "parakeet_unified_encoder_streaming_70_2_2.mlmodelc");
  EXPECT_EQ(fp16->encoder()->configuration().computeUnits, ComputeUnits::all);

  const auto fresh = make(streamingConfig(V::parakeetUnified640ms), "", UnifiedEncoderPrecision::int8, std::nullopt);
  EXPECT_EQ(fresh->mlConfiguration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(fresh->mlConfiguration().allowLowPrecisionAccumulationOnGPU);
  // This pack has a prompt id array that depends on the language; for the Parakeet pack above
  // there is none.
  const auto german = make(nemotronConfig(NemotronUnifiedLanguage::de), "nemotron");
  ASSERT_TRUE(german->promptIdArray());
  EXPECT_EQ(german->promptIdArray()->data<std::int32_t>()[0], 9);
  EXPECT_EQ(german->displayName(), "Nemotron Unified ASR 0.6B (de) (2080ms)");
}

// Audio may be appended before loading. The refused calls must not consume it, so the 40 frames,
// 51200 samples, are still buffered after each failure.
TEST_F(StreamingUnified, NothingRunsBeforeTheModels) {
  const auto manager = make(streamingConfig(V::parakeetUnified2080ms), "");
  const auto audio = unifiedTones(40, {{3, 13}});
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {audio}));
  EXPECT_EQ(asrErrorOf([&] { manager->processBufferedAudio(); }).kind(), ASRError::Kind::notInitialized);
  EXPECT_EQ(asrErrorOf([&] { manager->finish(); }).kind(), ASRError::Kind::notInitialized);
  EXPECT_EQ(manager->bufferedSampleCount(), static_cast<std::int64_t>(audio.size()));
  EXPECT_EQ(manager->currentTranscript(), "");

  // A vocabulary that fails to load leaves the models loaded before it,
  // and the recogniser still not ready.
  auto folder = platform::PrivateTempFolder::create("unified-no-vocabulary-");
  fs::copy(unifiedPack("parakeet"), folder.path() / "pack", fs::copy_options::recursive);
  fs::remove(folder.path() / "pack" / "vocab.json");
  EXPECT_ANY_THROW(manager->loadModels(folder.path() / "pack"));
  EXPECT_TRUE(manager->encoder());
  EXPECT_TRUE(manager->jointDecision());
  EXPECT_FALSE(manager->hasTokenizer());
  EXPECT_EQ(asrErrorOf([&] { manager->processBufferedAudio(); }).kind(), ASRError::Kind::notInitialized);
  EXPECT_EQ(asrErrorOf([&] { manager->finish(); }).kind(), ASRError::Kind::notInitialized);
  EXPECT_EQ(manager->bufferedSampleCount(), static_cast<std::int64_t>(audio.size()));
}

// A frame is 1280 samples. A full window here is 70 frames of left context, 13 of chunk and 13 of
// look-ahead, 96 in total. The first commit needs only chunk and look-ahead, 26 frames or 33280
// samples, and a further one follows for each 13 frames more.
TEST_F(StreamingUnified, EachFrameIsCommittedOnceAndTheBufferTrimmed) {
  const auto manager = make();
  std::vector<Commit> commits;
  std::vector<std::string> names;
  observe(*manager, commits, &names);
  const auto audio = unifiedTones(140, {{100, 13}});
  feed(*manager, audio, 0, 33280);
  EXPECT_EQ(commits, (std::vector<Commit>{{0, 13, 0}}));
  EXPECT_EQ(names, (std::vector<std::string>{"encoder", "encoder_length"}));
  EXPECT_EQ(manager->windower().decodedFrames, 13);
  // 116480 samples are 91 frames, which makes (91 - 26) / 13 = 5 more windows. They still fit in
  // 96 frames, so the start stays at 0 and nothing is trimmed.
  feed(*manager, audio, 33280, 116480);
  ASSERT_EQ(commits.size(), 6u);
  EXPECT_EQ(commits[5], (Commit{65, 78, 0}));
  EXPECT_EQ(manager->samplesGlobalStart(), 0);
  // The next window starts at frame 8: local 70 to 83 are frames 78 to 90.
  feed(*manager, audio, 116480, 133120);
  ASSERT_EQ(commits.size(), 7u);
  EXPECT_EQ(commits[6], (Commit{70, 83, 8}));
  EXPECT_EQ(manager->windower().decodedFrames, 91);
  // At 104 frames the 96-frame window begins at frame 8, and the samples before it, 8 * 1280 =
  // 10240, are no longer needed as left context.
  EXPECT_EQ(manager->samplesGlobalStart(), 10240);
  EXPECT_EQ(manager->bufferedSampleCount(), 133120 - 10240);
  EXPECT_EQ(manager->processedChunks(), 7);
  // The token on frame 100 starts at 8.0 s.
  feed(*manager, audio, 133120, 149760);
  // 149760 samples are 117 frames. The window commits frames 91 to 103, so the tone on frame 100
  // is decoded now, and its time is the stream frame times 0.08 s, not the frame within the
  // window.
  const auto timings = manager->drainTokenTimings();
  ASSERT_EQ(timings.size(), 1u);
  EXPECT_EQ(timings[0].token, " hello");
  EXPECT_DOUBLE_EQ(timings[0].startTime, 8.0);
  EXPECT_DOUBLE_EQ(timings[0].endTime, 8.08);
  EXPECT_FLOAT_EQ(timings[0].confidence, 0.95f);
}

// The first window covers 26 frames but commits 13, so a tone on frame 20 is heard and not yet
// reported. finish has no later audio to wait for and commits the remaining 13.
TEST_F(StreamingUnified, TheFinalWindowCommitsTheHeldBackLookAhead) {
  const auto manager = make();
  std::vector<Commit> commits;
  observe(*manager, commits);
  // A tone in the first window's look-ahead.
  const auto audio = unifiedTones(26, {{20, 15}});
  feed(*manager, audio, 0, 33280);
  EXPECT_EQ(manager->currentTranscript(), "");
  EXPECT_EQ(manager->finish(), "this");
  EXPECT_EQ(commits, (std::vector<Commit>{{0, 13, 0}, {13, 26, 0}}));
  EXPECT_TRUE(manager->windower().finalFlushEmitted);
  // Finished: a second finish decodes nothing and says the same.
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {unifiedTones(30, {{5, 13}})}));
  EXPECT_EQ(manager->finish(), "this");
  EXPECT_EQ(commits.size(), 2u);
}

TEST_F(StreamingUnified, AWindowWithNothingToCommitCountsButCallsNoOne) {
  const auto manager = make();
  std::vector<Commit> commits;
  observe(*manager, commits);
  int partials = 0;
  manager->setPartialTranscriptCallback([&](const std::string&) { ++partials; });
  // 100 samples: no valid mel frame, so no encoder frame.
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {std::vector<float>(100, 0.0f)}));
  EXPECT_EQ(manager->finish(), "");
  // The counter counts windows that ran, whether or not they gave a frame.
  EXPECT_EQ(manager->processedChunks(), 1);
  EXPECT_TRUE(commits.empty());
  EXPECT_EQ(partials, 0);
  EXPECT_EQ(manager->windower().decodedFrames, 0);
}

// Taking one id out of the vocabulary lets the decoder emit a token that the tokenizer can't turn
// into text. The id must still be kept, since dropping it would make the token list differ from
// what was decoded.
TEST_F(StreamingUnified, AnUnknownTokenCountsButHasNoTextOrTime) {
  auto folder = platform::PrivateTempFolder::create("unified-vocabulary-gap-");
  fs::copy(unifiedPack("parakeet"), folder.path() / "pack", fs::copy_options::recursive);
  {
    // The vocabulary without "▁hello" (id 100).
    streaming::Tokenizer tokenizer(unifiedPack("parakeet") / "vocab.json");
    // Opening the stream empties the copied vocabulary. The enclosing block closes it again, so
    // the new content is on disk before loadModels reads it.
    std::ofstream out(folder.path() / "pack" / "vocab.json");
    out << "{";
    bool first = true;
    for (const auto& [id, piece] : std::map<std::int64_t, std::string>(tokenizer.idToToken().begin(),
                                                                         tokenizer.idToToken().end())) {
      if (id == 100) continue;
      out << (first ? "" : ",") << "\"" << id << "\":\"" << piece << "\"";
      first = false;
    }
    out << "}";
  }
  auto manager = std::make_unique<StreamingUnifiedAsrManager>(unitsOf(ComputeUnits::cpuOnly),
                                                              streamingConfig(V::parakeetUnified2080ms),
                                                              UnifiedEncoderPrecision::int8);
  manager->loadModels(folder.path() / "pack");
  std::vector<std::string> partials;
  manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
  EXPECT_EQ(manager->finish(), "");
  // The finish above ended the stream. Without this reset the audio that follows would not be
  // decoded.
  manager->reset();
  const auto audio = unifiedTones(40, {{3, 13}, {20, 15}});
  feed(*manager, audio, 0, 33280);
  EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<std::int64_t>{100}));
  // The partial callback runs because a token arrived, even though the text is still empty. "this"
  // on frame 20 lies in the look-ahead, so its id 103 joins the list at finish.
  EXPECT_EQ(partials, (std::vector<std::string>{""}));
  EXPECT_TRUE(manager->drainTokenTimings().empty());
  EXPECT_EQ(manager->finish(), "this");
  EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<std::int64_t>{100, 103}));
}

// Both drains empty the same timings, so whichever is called first takes them. The stream has to
// be decoded again in a second recogniser to see the other form: three words there, four tokens
// here.
TEST_F(StreamingUnified, TokenAndWordDrainsShareOneList) {
  const auto manager = make(streamingConfig(V::parakeetUnified640ms));
  const auto audio = unifiedTones(30, {{3, 13}, {5, 14}, {8, 15}});
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {audio}));
  EXPECT_EQ(manager->finish(), "hello world this");
  const auto words = manager->drainWordTimings();
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[1].word, "world");
  EXPECT_TRUE(manager->drainTokenTimings().empty());

  const auto again = make(streamingConfig(V::parakeetUnified640ms));
  again->appendAudio(AudioPCMBuffer::fromChannels(16000, {audio}));
  again->finish();
  EXPECT_EQ(again->drainTokenTimings().size(), 4u);
  EXPECT_TRUE(again->drainWordTimings().empty());
}

// reset clears the stream and keeps the models. cleanup also drops the models and the tokenizer,
// but keeps the prompt id array and the callback, so loading again is enough to continue.
TEST_F(StreamingUnified, ResetAndCleanupKeepWhatTheyShould) {
  const auto manager = make(nemotronConfig(NemotronUnifiedLanguage::fr, 7, 7), "nemotron");
  int partials = 0;
  manager->setPartialTranscriptCallback([&](const std::string&) { ++partials; });
  const auto audio = unifiedTones(40, {{3, 13}, {5, 14}});
  feed(*manager, audio, 0, static_cast<std::int64_t>(audio.size()));
  EXPECT_EQ(manager->finish(), "bonjour monde");
  manager->reset();
  EXPECT_EQ(manager->windower(), UnifiedStreamingWindower(manager->config()));
  EXPECT_EQ(manager->bufferedSampleCount(), 0);
  EXPECT_EQ(manager->processedChunks(), 0);
  EXPECT_TRUE(manager->accumulatedTokenIds().empty());
  EXPECT_EQ(manager->currentTranscript(), "");
  EXPECT_TRUE(manager->encoder());

  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {audio}));
  manager->cleanup();
  EXPECT_TRUE(logged("StreamingUnifiedAsrManager resources cleaned up"));
  EXPECT_FALSE(manager->encoder());
  EXPECT_FALSE(manager->decoder());
  EXPECT_FALSE(manager->jointDecision());
  EXPECT_FALSE(manager->hasTokenizer());
  EXPECT_TRUE(manager->promptIdArray());
  EXPECT_EQ(manager->bufferedSampleCount(), 0);
  EXPECT_EQ(asrErrorOf([&] { manager->processBufferedAudio(); }).kind(), ASRError::Kind::notInitialized);
  // The callback stays for the next load.
  manager->loadModels(unifiedPack("nemotron"));
  // The count is taken after the reload, so a rise can come only from the callback set before
  // cleanup.
  const int before = partials;
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {audio}));
  EXPECT_EQ(manager->finish(), "bonjour monde");
  EXPECT_GT(partials, before);
}

// A model that throws in mid-stream must cost no token and repeat none. The scripted failures hit
// the encoder, the decoder and the joint decision in turn, and the final ids have to equal those
// of an undisturbed run. The tenth encoder call needs 26 + 9 * 13 = 143 of the 300 frames, so
// plenty of audio follows to recover with.
TEST_F(StreamingUnified, AFailedWindowIsDecodedByTheNextOne) {
  const auto rows = randomUnifiedScript(300, 0.3, 42);
  const auto audio = unifiedTones(300, rows);
  const auto expected = expectedEmissions(rows);
  const struct {
    const char* model;
    int call;
  } failures[] = {{"encoder", 10}, {"decoder", 40}, {"joint decision", 100}};
  for (const auto& [failing, failingCall] : failures) {
    SCOPED_TRACE(failing);
    const auto manager = make();
    int calls = 0;
    bool failed = false;
    // The hook runs before a prediction with the model's name. It throws once and lets later calls
    // through, so the retry succeeds.
    manager->setPredictionHook([&, failing = failing, failingCall = failingCall](std::string_view model) {
      if (model == failing && ++calls == failingCall && !failed) {
        failed = true;
        throw platform::ml::ModelError(platform::ml::ModelError::Code::predictionFailed, std::string(model),
                                       "scripted failure");
      }
    });
    int errors = 0;
    // 8000 samples are 6.25 frames, so calls don't line up with windows and some of them complete
    // no window at all.
    for (std::int64_t at = 0; at < static_cast<std::int64_t>(audio.size()); at += 8000) {
      const std::int64_t to = std::min<std::int64_t>(at + 8000, static_cast<std::int64_t>(audio.size()));
      manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {{audio.begin() + at, audio.begin() + to}}));
      // Appending stays outside the try block: the samples must be accepted even when an earlier
      // window failed, because the retry needs an unbroken buffer.
      try {
        manager->processBufferedAudio();
      } catch (const platform::ml::ModelError&) {
        ++errors;
      }
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(manager->finish(), parakeetTokenizer().decode(tokenIds(expected)));
    EXPECT_EQ(manager->accumulatedTokenIds(), tokenIds(expected));
  }
}

// While finish is running, its callback may read the transcript, which already contains the new
// text, and drain timings. Starting another decoding step is refused with processingFailed, and
// the outer finish still completes.
TEST_F(StreamingUnified, CallbacksMayReadButNotStartAnotherOperation) {
  const auto manager = make();
  std::vector<std::string> read;
  std::optional<ASRError> refused;
  manager->setPartialTranscriptCallback([&](const std::string& text) {
    read.push_back(manager->currentTranscript());
    EXPECT_EQ(read.back(), text);
    manager->drainTokenTimings();
    // The refusal is caught inside the callback so that it doesn't unwind through the finish that
    // is still under way.
    try {
      manager->processBufferedAudio();
    } catch (const ASRError& error) {
      refused = error;
    }
  });
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {unifiedTones(40, {{3, 13}})}));
  EXPECT_EQ(manager->finish(), "hello");
  EXPECT_EQ(read, (std::vector<std::string>{"hello"}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind(), ASRError::Kind::processingFailed);
}

// ---- Downloads ----

class StreamingUnifiedHub : public HubFixture {};

TEST_F(StreamingUnifiedHub, DownloadsTheEncoderOfItsKeyAndPrecision) {
  publishPack(Repo::parakeetUnified, unifiedPack("parakeet"));
  for (const auto precision : allUnifiedEncoderPrecisions) {
    SCOPED_TRACE(std::string(rawValue(precision)));
    // Requests are cleared for each precision, so the check below sees the files of this round
    // alone.
    hub_.clearRequests();
    StreamingUnifiedAsrManager manager(unitsOf(ComputeUnits::cpuOnly), streamingConfig(V::parakeetUnified640ms),
                                       precision);
    manager.downloadAndLoad(root_);
    const std::string encoder = precision == UnifiedEncoderPrecision::int8
                                    ? "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc"
                                    : "parakeet_unified_encoder_streaming_70_7_1.mlmodelc";
    EXPECT_EQ(manager.encoder()->folder().filename(), encoder);
    bool fetched = false;
    for (const auto& request : fileRequests()) {
      // Requests for the other models are skipped. Those for an encoder must name the wanted
      // folder, and `fetched` keeps the test from passing when no encoder was requested.
      if (request.find("_encoder") == std::string::npos) continue;
      EXPECT_NE(request.find("/" + encoder + "/"), std::string::npos) << request;
      fetched = true;
    }
    EXPECT_TRUE(fetched);
    manager.appendAudio(AudioPCMBuffer::fromChannels(16000, {unifiedTones(30, {{3, 16}})}));
    EXPECT_EQ(manager.finish(), "is");
  }
}

// ---- Vocabulary rescoring ----

// Each symbol on two frames from `frame` on, as the CTC pack hears a piece.
void say(std::vector<ToneRow>& rows, std::int64_t frame, std::initializer_list<int> symbols) {
  // The comma operator fixes the order of the two increments: symbols 22 and 23 from frame 10 give
  // rows 10 and 11 with 22, then 12 and 13 with 23.
  for (const int symbol : symbols) rows.push_back({frame++, symbol}), rows.push_back({frame++, symbol});
}

class StreamingRescoring : public StreamingUnified {
 protected:
  // Boosting is configured before the first sample, so the boosting audio begins at stream
  // position 0 and covers the words that follow.
  std::unique_ptr<StreamingUnifiedAsrManager> boosted(UnifiedConfig config = streamingConfig(V::parakeetUnified2080ms)) {
    auto manager = make(std::move(config));
    manager->configureVocabularyBoosting(termsOf({"Nystowel", "Holgrimu"}), toneCtc(), std::nullopt, {});
    return manager;
  }
  // The stream one second a call; `after` is told each call's end.
  static void secondBySecond(StreamingUnifiedAsrManager& manager, const std::vector<float>& audio,
                             const std::function<void(std::int64_t end)>& after = {}) {
    for (std::int64_t at = 0; at < static_cast<std::int64_t>(audio.size()); at += 16000) {
      const std::int64_t to = std::min<std::int64_t>(at + 16000, static_cast<std::int64_t>(audio.size()));
      feed(manager, audio, at, to);
      if (after) after(to);
    }
  }
};

// Boosting audio is gathered until it holds 15 s, 240000 samples. Until then the transcript shows
// words as decoded; then the finished words are rescored together and the last one waits for more
// audio.
TEST_F(StreamingRescoring, HeldTokensAreRescoredOnceFifteenSecondsOfAudioArrive) {
  const auto manager = boosted();
  EXPECT_TRUE(logged("Vocabulary boosting configured with 2 terms"));
  std::vector<ToneRow> rows{{3, 13}};
  say(rows, 10, {22, 23, 24});  // nistowel
  rows.push_back({30, 15});     // this
  const auto audio = unifiedTones(300, rows);
  int changes = 0;
  std::string last;
  manager->setPartialTranscriptCallback([&](const std::string& text) {
    // Counting the step from absent to present catches a replacement that appears, vanishes and
    // comes back, which would count as more than one change.
    if (text.find("Nystowel") != std::string::npos && last.find("Nystowel") == std::string::npos) ++changes;
    last = text;
  });
  secondBySecond(*manager, audio, [&](std::int64_t end) {
    if (end < 240000) {
      // Raw until the boosting audio holds a segment; the timings go both ways.
      EXPECT_EQ(manager->vocabAudioGlobalStart(), 0) << end;
      // "this" on frame 30 is committed by the third window, which needs 52 frames or 66560
      // samples. The first whole second past that ends at 80000.
      if (end >= 80000) {
        EXPECT_EQ(manager->currentTranscript(), "hello nistowel this") << end;
      }
    }
  });
  EXPECT_EQ(manager->currentTranscript(), "hello Nystowel this");
  EXPECT_EQ(changes, 1);
  // "this" starts the last word: it stays held, with a second of audio
  // before it.
  ASSERT_EQ(manager->vocabTimings().size(), 1u);
  // The cut lies at 2.4 s, the start of "this", and the audio is kept from one second earlier,
  // about sample 22400.
  EXPECT_EQ(manager->vocabAudioGlobalStart(), static_cast<std::int64_t>((30 * 0.08 - 1.0) * 16000));
  const auto replacements = manager->drainVocabularyReplacements();
  ASSERT_FALSE(replacements.empty());
  EXPECT_EQ(replacements[0].replacementWord, "Nystowel");
  EXPECT_TRUE(manager->drainVocabularyReplacements().empty());
  // Replacing a word changes the text but not the token timings: "hello", three pieces of
  // "nistowel" and "this" make five.
  EXPECT_EQ(manager->drainTokenTimings().size(), 5u);
  EXPECT_EQ(manager->finish(), "hello Nystowel this");
  EXPECT_TRUE(manager->vocabTimings().empty());
  EXPECT_EQ(manager->vocabAudioSampleCount(), 0);
}

// A segment may be cut only where a word starts, or a word would be split between two rescorings.
// Of the two starts here, the later one at frame 256 is chosen, which leaves "hol" and "gri" held.
TEST_F(StreamingRescoring, TheSegmentIsCutAtTheLastWordStartAndKeepsOneSecondOfPreRoll) {
  const auto manager = make();
  manager->configureVocabularyBoosting(termsOf({"Nystowel"}), toneCtc(), std::nullopt, {});
  // "nis to wel" at 16 s, "hol gri" at 20.48 s: five held timings, word
  // starts at the first and the fourth.
  std::vector<ToneRow> rows;
  say(rows, 200, {22, 23, 24});
  rows.push_back({256, 19});
  rows.push_back({257, 20});
  const auto audio = unifiedTones(500, rows);
  bool cut = false;
  secondBySecond(*manager, audio, [&](std::int64_t) {
    const auto held = manager->vocabTimings();
    // The first word's three tokens arrive together, in committed frames 195 to 207, and the next
    // two in frames 247 to 259. The held list therefore grows from 0 to 3 and on to 5, and a size
    // of two shows that a cut has happened. `cut` limits the checks to that first moment.
    if (cut || held.size() != 2) return;
    cut = true;
    EXPECT_EQ(held[0].token, " hol");
    EXPECT_EQ(manager->vocabAudioGlobalStart(), static_cast<std::int64_t>((256 * 0.08 - 1.0) * 16000));
    EXPECT_EQ(manager->currentTranscript(), "Nystowel holgri");
  });
  EXPECT_TRUE(cut);
  // No later word start: "hol gri" waits for the end.
  EXPECT_EQ(manager->vocabTimings().size(), 2u);
  EXPECT_EQ(manager->finish(), "Nystowel holgri");
  EXPECT_TRUE(manager->vocabTimings().empty());
}

// 400 frames are 32 s, over twice the segment length, yet no cut is made. The only word start is
// the first token, and cutting there would leave nothing to rescore, so the replacement comes at
// finish.
TEST_F(StreamingRescoring, OneWordIsHeldUntilTheEnd) {
  const auto manager = boosted();
  std::vector<ToneRow> rows;
  say(rows, 10, {22, 23, 24});
  const auto audio = unifiedTones(400, rows);
  secondBySecond(*manager, audio);
  // No word start after the first: no cut, and the audio grows.
  EXPECT_EQ(manager->vocabTimings().size(), 3u);
  EXPECT_EQ(manager->vocabAudioSampleCount(), static_cast<std::int64_t>(audio.size()));
  EXPECT_EQ(manager->currentTranscript(), "nistowel");
  EXPECT_EQ(manager->finish(), "Nystowel");
}

// Boosting starts at sample 33280, which is frame 26. The first "nistowel" sounds on frames 20 to
// 25, so its audio is absent from the boosting buffer and the word can't be rescored. The second,
// from frame 100 on, can.
TEST_F(StreamingRescoring, TokensFromBeforeTheBoostingAudioAreCommittedAsDecoded) {
  const auto manager = make();
  std::vector<ToneRow> rows{{3, 13}};
  say(rows, 20, {22, 23, 24});   // in the look-ahead when boosting starts
  say(rows, 100, {22, 23, 24});  // well inside the boosting audio
  const auto audio = unifiedTones(420, rows);
  feed(*manager, audio, 0, 33280);
  EXPECT_EQ(manager->currentTranscript(), "hello");
  manager->configureVocabularyBoosting(termsOf({"Nystowel"}), toneCtc(), std::nullopt, {});
  EXPECT_EQ(manager->vocabAudioGlobalStart(), 33280);
  EXPECT_EQ(manager->currentTranscript(), "hello");
  // The boosting audio now holds 200000 - 33280 = 166720 samples, less than a segment, so both
  // words still appear as decoded.
  feed(*manager, audio, 33280, 200000);
  EXPECT_EQ(manager->currentTranscript(), "hello nistowel nistowel");
  feed(*manager, audio, 200000, static_cast<std::int64_t>(audio.size()));
  EXPECT_EQ(manager->finish(), "hello nistowel Nystowel");
}

// Configuring again empties the boosting audio and moves its start to the current end of the
// stream, 120 * 1280 = 153600. The three held tokens survive, but the audio they came from is
// gone, so finish leaves "nistowel" as it is.
TEST_F(StreamingRescoring, ASecondConfigurationRestartsTheBoostingAudio) {
  const auto manager = boosted();
  std::vector<ToneRow> rows;
  say(rows, 10, {22, 23, 24});
  const auto audio = unifiedTones(120, rows);
  feed(*manager, audio, 0, static_cast<std::int64_t>(audio.size()));
  ASSERT_EQ(manager->vocabTimings().size(), 3u);
  manager->configureVocabularyBoosting(termsOf({"Nystowel"}), toneCtc(), std::nullopt, {});
  EXPECT_EQ(manager->vocabAudioSampleCount(), 0);
  EXPECT_EQ(manager->vocabAudioGlobalStart(), static_cast<std::int64_t>(audio.size()));
  EXPECT_EQ(manager->vocabTimings().size(), 3u);
  EXPECT_EQ(manager->finish(), "nistowel");
}

// Silence yields no tokens, so there is nothing to keep old audio for. Processing trims the buffer
// to one window of 70 + 7 + 7 = 84 frames, 107520 samples, which moves its start to 92480.
// Appending alone doesn't trim.
TEST_F(StreamingRescoring, WithNothingHeldOnlyOneWindowOfAudioIsKept) {
  const auto manager = boosted(streamingConfig(V::parakeetUnified1120ms));
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {std::vector<float>(200000, 0.0f)}));
  EXPECT_EQ(manager->vocabAudioSampleCount(), 200000);
  manager->processBufferedAudio();
  EXPECT_EQ(manager->vocabAudioSampleCount(), 84 * 1280);
  EXPECT_EQ(manager->vocabAudioGlobalStart(), 200000 - 84 * 1280);
  // Boosting survives reset and clean-up.
  manager->reset();
  EXPECT_EQ(manager->vocabAudioSampleCount(), 0);
  manager->cleanup();
  EXPECT_TRUE(manager->hasVocabularyBoosting());
}

// These CTC models load, but configuring with them throws. The stream has 76800 samples by then,
// and a successful configuration would have moved the boosting start there; it stays 0, so the
// failure came before the state was touched.
TEST_F(StreamingRescoring, AFailedConfigurationChangesNothing) {
  const CtcModels untokenised = CtcModels::loadDirect(plantedPair("r2-f32-btv-raw-len"), CtcModelVariant::ctc110m);
  const auto manager = make();
  feed(*manager, unifiedTones(60, {{3, 13}}), 0, 60 * 1280);
  EXPECT_ANY_THROW(manager->configureVocabularyBoosting(termsOf({"Nystowel"}), untokenised, std::nullopt, {}));
  EXPECT_FALSE(manager->hasVocabularyBoosting());
  EXPECT_EQ(manager->currentTranscript(), "hello");
  EXPECT_EQ(manager->vocabAudioGlobalStart(), 0);
}

}  // namespace
