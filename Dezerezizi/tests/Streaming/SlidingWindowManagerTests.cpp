// The sliding-window recogniser over scripted windows: its lifecycle, the
// window schedule, retraction, the glue of split words, confirmation,
// window failures and recovery, the token stream's rules, the update
// subscribers, windows overtaken while they decode, and vocabulary boosting
// against the CTC tone packs.
#include <gtest/gtest.h>

#include <algorithm>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Streaming/SlidingWindowAsrManager.h"
#include "Dezerezizi/Vocabulary/CtcTokenizer.h"
#include "Dezerezizi/tests/Streaming/SlidingWindowTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using Config = SlidingWindowAsrConfig;
using Kind = SlidingWindowTokenStreamError::Kind;
using Ids = std::vector<std::int64_t>;

namespace {

// A type of its own lets the tests tell the original exception, which reaches the token stream,
// from the SlidingWindowAsrError that finish throws.
struct Injected : std::runtime_error {
  Injected() : std::runtime_error("injected") {}
};
// Of a scripted window's fields (token ids, frames, confidences, the number of earlier tokens
// replaced and an error) just the last is set, so decoding this window throws.
ScriptedWindow failing() { return {{}, {}, {}, 0, std::make_exception_ptr(Injected())}; }

class SlidingWindowManager : public LogCapture {
 protected:
  // The manager receives the recogniser held at the time of the call. A test that swaps
  // recognizer_ has to do so before calling make.
  std::unique_ptr<SlidingWindowAsrManager> make(const Config& config = Config::defaultConfig()) {
    auto manager = std::make_unique<SlidingWindowAsrManager>(config);
    manager->useRecognizer(recognizer_);
    return manager;
  }
  // Compares whole messages, so the numbers and the wording in the log text are part of what is
  // tested.
  bool logged(const std::string& text) const {
    const auto messages = loggedMessages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }
  // Keeps the order in which the messages were logged, so back() is the latest one of that level.
  std::vector<std::string> messagesAt(platform::log::LogType type) const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries())
      if (entry.type == type) out.push_back(entry.message);
    return out;
  }

  // GoogleTest builds a new fixture object for each test, so scripts and recorded calls do not
  // leak from one test into another.
  std::shared_ptr<ScriptedRecognizer> recognizer_ = std::make_shared<ScriptedRecognizer>();
};

// ---- Lifecycle ----

TEST_F(SlidingWindowManager, StartChecksTheConfigurationTheRecogniserAndTheDecoderState) {
  for (const Config& preset : {Config::defaultConfig(), Config::lowLatency(), Config::make(1.5, 0.8)}) {
    auto manager = make(preset);
    EXPECT_NO_THROW(manager->start(AudioSource::system));
    EXPECT_EQ(manager->audioSource(), AudioSource::system);
    EXPECT_TRUE(manager->hasDecoderState());
    manager->cancel();
  }
  EXPECT_TRUE(logged("Initialized SlidingWindowAsrManager with config: chunk=11.0s left=2.0s right=2.0s"));
  EXPECT_TRUE(logged("Starting sliding-window ASR engine for source: system..."));
  EXPECT_TRUE(logged("Sliding-window ASR engine started successfully"));
  EXPECT_TRUE(logged("Recognition task started, waiting for audio..."));

  Config tooLong = Config::defaultConfig();
  // 3 + 11 + 2 is 16 s, or 256000 samples at 16 kHz, one second more than the model takes.
  tooLong.leftContextSeconds = 3;
  try {
    make(tooLong)->start(AudioSource::microphone);
    ADD_FAILURE();
  } catch (const SlidingWindowAsrError& error) {
    EXPECT_STREQ(error.what(),
                 "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 "
                 "samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
  }
  Config noChunk = Config::defaultConfig();
  noChunk.chunkSeconds = 0;
  EXPECT_THROW(make(noChunk)->start(AudioSource::microphone), SlidingWindowAsrError);

  // Built without make, so it has no recogniser to start with.
  SlidingWindowAsrManager unloaded;
  try {
    unloaded.start(AudioSource::microphone);
    ADD_FAILURE();
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
  }
  // A refused start must not leave a decoder state behind.
  EXPECT_FALSE(unloaded.hasDecoderState());

  recognizer_->failAllocation();
  try {
    make()->start(AudioSource::microphone);
    ADD_FAILURE();
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
    // rfind with position 0 tests for the beginning of the string. The rest of the message comes
    // from the underlying error and is not pinned down.
    EXPECT_EQ(error.message().rfind("Failed to allocate decoder state: ", 0), 0u) << error.message();
  }
}

TEST_F(SlidingWindowManager, FinishWithoutAudioGivesNothingAndOneTerminalUpdate) {
  auto manager = make();
  // The subscription is taken before start; once audio has come in it would be refused.
  auto tokens = manager->tokenUpdates();
  auto updates = manager->transcriptionUpdates();
  manager->start(AudioSource::microphone);
  EXPECT_EQ(manager->finish(), "");
  // The updates are read after finish, when the stream has ended and the run is complete.
  const TokenRun run = readTokens(tokens);
  EXPECT_FALSE(run.error);
  ASSERT_EQ(run.updates.size(), 1u);
  const auto& r = run.updates[0].revision;
  EXPECT_EQ(r.ordinal, 1);
  EXPECT_TRUE(r.isTerminal);
  EXPECT_EQ(r.previousTokenCount + r.retainedTokenCount + r.stableTokenCount, 0);
  EXPECT_EQ(r.window, (IntRange{0, 0}));
  EXPECT_TRUE(run.updates[0].tokens.empty());
  // The closing update belongs to the token stream alone; subscribers to the transcription hear
  // nothing.
  EXPECT_TRUE(takeUpdates(updates).empty());
  EXPECT_TRUE(recognizer_->calls().empty());
  EXPECT_TRUE(logged("Final transcription: 0 characters"));
  EXPECT_TRUE(logged("Recognition task completed"));
  // The subscription is closed for good.
  auto again = manager->tokenUpdates();
  EXPECT_TRUE(readTokens(again).endedWith(Kind::multipleSubscribers));
}

TEST_F(SlidingWindowManager, ASecondStartEndsTheFirstJobAndTakesTheInputOver) {
  recognizer_->script({{{v3::hello}}});
  auto manager = make();
  auto tokens = manager->tokenUpdates();
  manager->start(AudioSource::microphone);
  // Starting again without a finish drops the first job, so its token subscriber is told that the
  // job is no longer available.
  manager->start(AudioSource::system);
  EXPECT_TRUE(readTokens(tokens).endedWith(Kind::unavailableJob));
  streamSilence(*manager, 8);
  EXPECT_EQ(manager->finish(), "hello");
  // One call for the 8 s shows that the replaced job did not decode the audio as well.
  EXPECT_EQ(recognizer_->calls().size(), 1u);
  EXPECT_EQ(manager->audioSource(), AudioSource::system);
}

// ---- The window schedule ----

TEST_F(SlidingWindowManager, WindowsCoverContextCentreAndContextAndTheFlushReachesBack) {
  // Times are in seconds of the stream. With 11 s chunks and 2 s on either side, the second window
  // covers 11 - 2 = 9 to 22 + 2 = 24. The flush reaches back by chunk plus left context from the
  // end, so 37.5 s gives 37.5 - 13 = 24.5, and it does not go below 0.
  struct Window {
    double start, end;
    bool last;
  };
  const struct {
    const char* why;
    Config config;
    double seconds;
    // The first three cases differ in this alone, since the size of the incoming buffers must not
    // move the windows.
    double buffer;
    std::vector<Window> windows;
  } cases[] = {
      {"37.5 s, default", Config::defaultConfig(), 37.5, 0.1,
       {{0, 13, false}, {9, 24, false}, {20, 35, false}, {24.5, 37.5, true}}},
      {"37.5 s in buffers of 10 ms", Config::defaultConfig(), 37.5, 0.01,
       {{0, 13, false}, {9, 24, false}, {20, 35, false}, {24.5, 37.5, true}}},
      {"37.5 s in one-second buffers", Config::defaultConfig(), 37.5, 1.0,
       {{0, 13, false}, {9, 24, false}, {20, 35, false}, {24.5, 37.5, true}}},
      {"under one window", Config::defaultConfig(), 8, 0.1, {{0, 8, true}}},
      {"exactly one chunk", Config::defaultConfig(), 11, 0.1, {{0, 11, true}}},
      {"4 s chunks", Config::make(4, 0.85), 12, 0.1, {{0, 6, false}, {2, 10, false}, {6, 12, true}}},
  };
  for (const auto& c : cases) {
    // A new recogniser for each case, so that calls() starts empty.
    recognizer_ = std::make_shared<ScriptedRecognizer>();
    auto manager = make(c.config);
    auto tokens = manager->tokenUpdates();
    manager->start(AudioSource::microphone);
    streamSilence(*manager, c.seconds, c.buffer);
    manager->finish();
    const auto calls = recognizer_->calls();
    ASSERT_EQ(calls.size(), c.windows.size()) << c.why;
    const TokenRun run = readTokens(tokens);
    // One more update than windows: the terminal one.
    ASSERT_EQ(run.updates.size(), c.windows.size() + 1) << c.why;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto start = static_cast<std::int64_t>(c.windows[i].start * 16000);
      const auto end = static_cast<std::int64_t>(c.windows[i].end * 16000);
      EXPECT_EQ(calls[i].samples, static_cast<std::size_t>(end - start)) << c.why << " window " << i;
      // A frame is 1280 samples, or 80 ms, and the division drops the remainder. The flush at 24.5
      // s starts at sample 392000, which is 306.25 frames, so its offset is 306.
      EXPECT_EQ(calls[i].frameOffset, start / 1280) << c.why << " window " << i;
      EXPECT_EQ(calls[i].isLastChunk, c.windows[i].last) << c.why << " window " << i;
      // The revision reports the window in samples of the stream, which keeps the position that
      // the frame offset has rounded away.
      EXPECT_EQ(run.updates[i].revision.window, (IntRange{start, end})) << c.why << " window " << i;
    }
  }
}

TEST_F(SlidingWindowManager, StreamFramesAddTheWindowOffsetTruncated) {
  // The second window starts at 9 s: 112.5 frames, offset 112.
  recognizer_->script({{{v3::hello}, {3}}, {{v3::wor, v3::ld}, {40, 41}}});
  auto manager = make();
  auto updates = manager->transcriptionUpdates();
  manager->start(AudioSource::microphone);
  // 24 s gives the windows 0 to 13 and 9 to 24, then a flush that finds no script entry, decodes
  // to no tokens and still sends an update.
  streamSilence(*manager, 24);
  manager->finish();
  EXPECT_EQ(recognizer_->calls()[1].frameOffset, 112);
  // The recogniser is handed the frames of the earlier tokens in stream time.
  EXPECT_EQ(recognizer_->calls()[1].previousFrames, (Ids{3}));
  // The first window adds 0 and the second 112, so its frames 40 and 41 become 152 and 153.
  EXPECT_EQ(manager->accumulatedTokenTimestamps(), (Ids{3, 152, 153}));
  const auto received = takeUpdates(updates);
  ASSERT_EQ(received.size(), 3u);  // and the flush from 11 s
  // Stream time: (152 − 1) × 80 ms.
  ASSERT_EQ(received[1].tokenTimings.size(), 2u);
  EXPECT_NEAR(received[1].tokenTimings[0].startTime, 12.08, 1e-9);
  EXPECT_EQ(received[1].tokenIds, (Ids{v3::wor, v3::ld}));
}

// ---- Retraction, glue and confirmation ----

TEST_F(SlidingWindowManager, ReDecodedTailsLeaveTheTokensAndTheTranscripts) {
  // The fourth field of a scripted window counts the trailing tokens of the window before it that
  // it decoded again. A count below that window's size takes those tokens back; one that reaches
  // or passes the size is ignored, which the cases with 3 and 7 against three tokens show.
  const struct {
    const char* why;
    const char* pack;
    Ids first;
    ScriptedWindow second;
    // Text and tokens can part ways. When hello and ld form one word and one token is taken back,
    // the token list keeps hello while the transcript loses the whole word.
    std::string volatileText;
    Ids tokens;
  } cases[] = {
      {"nothing replaced", "v3", {v3::hello, v3::wor, v3::ld}, {{v3::this_}}, "hello world this",
       {v3::hello, v3::wor, v3::ld, v3::this_}},
      {"a count of all tokens removes nothing", "v3", {v3::hello, v3::wor, v3::ld}, {{v3::this_}, {}, {}, 3},
       "hello world this", {v3::hello, v3::wor, v3::ld, v3::this_}},
      {"a count past them removes nothing", "v3", {v3::hello, v3::wor, v3::ld}, {{v3::this_}, {}, {}, 7},
       "hello world this", {v3::hello, v3::wor, v3::ld, v3::this_}},
      {"the last word of two goes", "v3", {v3::hello, v3::wor, v3::ld}, {{v3::wor, v3::ld, v3::period}, {}, {}, 2},
       "hello world.", {v3::hello, v3::wor, v3::ld, v3::period}},
      // The previous window's last word goes with any part of it.
      {"a part of the last word", "v3", {v3::hello, v3::ld}, {{}, {}, {}, 1}, "", {v3::hello}},
      {"Japanese suffixes need none", "tdtJa", {100, 101}, {{102}, {}, {}, 1}, "\u3053\u3093\u4e16\u754c", {100, 102}},
  };
  for (const auto& c : cases) {
    // The pack decides how tokens turn into text, so the Japanese case needs a recogniser of its
    // own.
    recognizer_ = std::make_shared<ScriptedRecognizer>(c.pack);
    recognizer_->script({{c.first}, c.second});
    auto manager = make(Config::make(1, 0.85));  // nothing confirmed before 10 s
    manager->start(AudioSource::microphone);
    // Windows beyond the two scripted ones decode to no tokens and leave the result as it was.
    streamSilence(*manager, 4);
    manager->finish();
    EXPECT_EQ(manager->volatileTranscript(), c.volatileText) << c.why;
    EXPECT_EQ(manager->confirmedTranscript(), "") << c.why;
    EXPECT_EQ(manager->accumulatedTokens(), c.tokens) << c.why;
    // Tokens and timestamps are two parallel lists, so a retraction has to shorten both.
    EXPECT_EQ(manager->accumulatedTokenTimestamps().size(), c.tokens.size()) << c.why;
  }
}

TEST_F(SlidingWindowManager, AWordCutByTheWindowEdgeIsGluedTogether) {
  // wor ends the first window and ld opens the second. ld does not begin a word, so the two belong
  // together although they come from different windows.
  recognizer_->script({{{v3::hello, v3::wor}}, {{v3::ld, v3::this_}}, {{v3::is}}});
  auto manager = make(Config::make(1, 0.85));
  auto updates = manager->transcriptionUpdates();
  manager->start(AudioSource::microphone);
  streamSilence(*manager, 4);
  EXPECT_EQ(manager->finish(), "hello world this is");
  const auto received = takeUpdates(updates);
  // At least two updates are needed for the checks below; the exact number of windows does not
  // matter here.
  ASSERT_GE(received.size(), 2u);
  // Until the next window arrives, the transcript shows the half word.
  EXPECT_EQ(received[0].volatileTranscript, "hello wor");
  // The window's own text stays as decoded; the transcript has the word whole.
  EXPECT_EQ(received[1].text, "ld this");
  EXPECT_EQ(received[1].volatileTranscript, "hello world this");
  EXPECT_EQ(manager->volatileTranscript(), "hello world this is");
}

TEST_F(SlidingWindowManager, ConfirmationNeedsContextAndConfidence) {
  // The first window lists no confidences and comes out at 0.95. The second falls below the
  // default threshold with 0.5, and the third passes it with 0.9.
  recognizer_->script({{{v3::hello}}, {{v3::wor, v3::ld}, {}, {0.5f, 0.5f}}, {{v3::this_}, {}, {0.9f}}});
  auto manager = make();
  auto updates = manager->transcriptionUpdates();
  manager->start(AudioSource::microphone);
  streamSilence(*manager, 30);
  EXPECT_EQ(manager->finish(), "hello world this");
  const auto received = takeUpdates(updates);
  ASSERT_EQ(received.size(), 3u);
  // Confirming a window promotes the text that was volatile until then, and the window's own text
  // becomes the new volatile text. So the first confirmation leaves the confirmed text empty, the
  // low second window is added to the volatile text, and the third promotes "hello world".
  const struct {
    bool confirmed;
    float confidence;
    const char* confirmedText;
    const char* volatileText;
  } expected[] = {{true, 0.95f, "", "hello"}, {false, 0.5f, "", "hello world"}, {true, 0.9f, "hello world", "this"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(received[i].isConfirmed, expected[i].confirmed) << i;
    EXPECT_FLOAT_EQ(received[i].confidence, expected[i].confidence) << i;
    EXPECT_EQ(received[i].confirmedTranscript, expected[i].confirmedText) << i;
    EXPECT_EQ(received[i].volatileTranscript, expected[i].volatileText) << i;
    // Without vocabulary boosting the detected terms stay unset, which is different from an empty
    // list.
    EXPECT_FALSE(received[i].ctcDetectedTerms) << i;
  }
  // The context in the message is the end of the window in stream time: 13 s for the first window
  // and 30 s for the flush.
  EXPECT_TRUE(logged("CONFIRMED (0.95, 13.00s context): promoted to confirmed; new volatile 'hello'"));
  EXPECT_TRUE(logged("VOLATILE (0.5): low confidence - updated volatile 'world'"));
  EXPECT_TRUE(logged("CONFIRMED (0.9, 30.00s context): promoted to confirmed; new volatile 'this'"));
  const auto messages = loggedMessages();
  // The processing time varies from run to run, so the message is matched by its beginning and
  // end.
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("Chunk 1: 'hello', time: ") && m.ends_with("s)");
  }));

  // Under 10 s everything stays volatile.
  recognizer_ = std::make_shared<ScriptedRecognizer>();
  recognizer_->script({{{v3::hello}}});
  // The trailing underscore is there because short is a keyword.
  auto short_ = make();
  short_->start(AudioSource::microphone);
  streamSilence(*short_, 8);
  EXPECT_EQ(short_->finish(), "hello");
  EXPECT_EQ(short_->volatileTranscript(), "hello");
  EXPECT_EQ(short_->confirmedTranscript(), "");
  // A confidence of 0.95 passed in the longer run above; here the 8 s of context hold it back.
  EXPECT_TRUE(logged("VOLATILE (0.95): insufficient context (8.00s) - updated volatile 'hello'"));
}

TEST_F(SlidingWindowManager, AWindowWithoutWordsKeepsOrPromotesTheVolatileText) {
  // Threshold 0.1: an empty window (confidence 0.1) confirms.
  recognizer_->script({{{v3::hello}}, {}});
  // The low threshold makes the empty second window count as confirmed, which separates promotion
  // from the arrival of new words.
  auto manager = make(Config::make(11, 0.1));
  auto updates = manager->transcriptionUpdates();
  manager->start(AudioSource::microphone);
  streamSilence(*manager, 24);
  manager->finish();
  const auto received = takeUpdates(updates);
  // The windows end at 13 s and 24 s, and the flush follows.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1].text, "");
  EXPECT_FLOAT_EQ(received[1].confidence, 0.1f);
  // The promotion empties the volatile text, as the window has no words to put in its place.
  EXPECT_EQ(received[1].confirmedTranscript, "hello");
  EXPECT_EQ(received[1].volatileTranscript, "");

  // Unconfirmed, it leaves the volatile text alone.
  recognizer_ = std::make_shared<ScriptedRecognizer>();
  recognizer_->script({{{v3::hello}}, {}});
  // With the default threshold a confidence of 0.1 does not confirm.
  auto other = make();
  other->start(AudioSource::microphone);
  streamSilence(*other, 24);
  other->finish();
  EXPECT_EQ(other->confirmedTranscript(), "");
  EXPECT_EQ(other->volatileTranscript(), "hello");
}

// ---- Window failures ----

TEST_F(SlidingWindowManager, WhenEveryWindowFailsFinishThrowsTheLastError) {
  recognizer_->script({failing()});
  auto manager = make();
  auto tokens = manager->tokenUpdates();
  manager->start(AudioSource::microphone);
  // 8 s is less than one chunk, so the failing flush is the job's single window.
  streamSilence(*manager, 8);
  try {
    manager->finish();
    ADD_FAILURE();
  } catch (const SlidingWindowAsrError& error) {
    EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
    // finish wraps the cause and keeps its text, while the token stream below ends with the
    // original exception.
    EXPECT_STREQ(error.what(), "Model processing failed: injected");
  }
  EXPECT_TRUE(readTokens(tokens).endedWith<Injected>());
  EXPECT_EQ(manager->failedWindowCount(), 1);
  // No window succeeded, which is why finish throws here instead of returning an empty text.
  EXPECT_EQ(manager->processedChunks(), 0);
  EXPECT_TRUE(logged("Model processing error (window failure #1): Model processing failed: injected"));
  EXPECT_TRUE(logged("Attempting error recovery for: Model processing failed: injected"));
  EXPECT_TRUE(logged("Recovering from model processing error - resetting decoder state"));
  EXPECT_TRUE(logged("Successfully reset decoder state during error recovery"));
  // This message appears because failures are the whole outcome. A job with some successful
  // windows logs a different summary and returns its text.
  EXPECT_TRUE(logged("All 1 window(s) failed to process; throwing last error instead of returning an empty transcript"));
}

TEST_F(SlidingWindowManager, AFailedWindowPublishesNothingResetsTheDecoderAndTheStreamMovesOn) {
  // Just the middle window fails, so the text before and after it has to survive.
  recognizer_->script({{{v3::hello}}, failing(), {{v3::this_}}});
  auto manager = make();
  auto updates = manager->transcriptionUpdates();
  manager->start(AudioSource::microphone);
  streamSilence(*manager, 30);
  EXPECT_EQ(manager->finish(), "hello this");
  // The failed window sends no update, leaving those of the first window and the flush.
  EXPECT_EQ(takeUpdates(updates).size(), 2u);
  const auto calls = recognizer_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].frameOffset, 112);
  // 17 s is 212.5 frames, truncated to 212. The failure does not hold the schedule back: the flush
  // lies where it would have been anyway.
  EXPECT_EQ(calls[2].frameOffset, 212);  // the flush window from 17 s
  // Recovery resets the decoder state but keeps the tokens accumulated so far, which still reach
  // the recogniser.
  EXPECT_EQ(calls[2].previousIds, (Ids{v3::hello}));
  EXPECT_EQ(manager->failedWindowCount(), 1);
  EXPECT_EQ(manager->processedChunks(), 2);
  EXPECT_TRUE(logged("Successfully reset decoder state during error recovery"));
  // The summary is the last error logged, written once the number of failures is known.
  EXPECT_EQ(messagesAt(platform::log::LogType::error).back(),
            "1 window(s) failed during streaming; transcript may be missing segments");
}

TEST_F(SlidingWindowManager, WithoutADecoderStateAfterAFailedRecoveryWindowsAreSkipped) {
  // The second entry would decode to hello, but no window gets that far.
  recognizer_->script({failing(), {{v3::hello}}});
  auto manager = make();
  // The failure is armed from within the decode, after start has made its own allocation. The
  // allocation that fails is therefore the one made during recovery.
  recognizer_->setOnDecode([this](std::size_t) { recognizer_->failAllocation(); });
  auto tokens = manager->tokenUpdates();
  manager->start(AudioSource::microphone);
  streamSilence(*manager, 30);
  // Skipped windows do not count as successes, so the single failure still makes finish throw.
  EXPECT_THROW(manager->finish(), SlidingWindowAsrError);
  // Later windows find no decoder state and are passed over without calling the recogniser.
  EXPECT_EQ(recognizer_->calls().size(), 1u);
  EXPECT_FALSE(manager->hasDecoderState());
  EXPECT_TRUE(logged("Decoder state not initialized"));
  EXPECT_FALSE(logged("Successfully reset decoder state during error recovery"));
  EXPECT_TRUE(readTokens(tokens).endedWith<Injected>());
}

TEST_F(SlidingWindowManager, ABufferThatCannotBeConvertedIsSkipped) {
  recognizer_->script({{{v3::hello}}});
  auto manager = make();
  auto tokens = manager->tokenUpdates();
  manager->start(AudioSource::microphone);
  // 300 interleaved values over three channels are 100 frames at 16 kHz.
  const std::vector<std::int16_t> threeChannels(300, 100);
  manager->streamAudio(AudioPCMBuffer::fromInterleavedInt16(16000, 3, threeChannels));
  streamSilence(*manager, 8);
  // The silence sent afterwards decodes normally, and finish does not throw for the skipped
  // buffer.
  EXPECT_EQ(manager->finish(), "hello");
  // The token stream does not carry on: it ends with the converter's own error although
  // recognition continues.
  EXPECT_TRUE(readTokens(tokens).endedWith<AudioConverterError>());
  EXPECT_TRUE(logged("Recovering from audio buffer error"));
  const auto errors = messagesAt(platform::log::LogType::error);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& m) {
    return m.starts_with("Audio buffer processing error: Audio buffer processing failed: ");
  }));
  // 48 kHz stereo goes through the converter.
  recognizer_->script({{{v3::go}}});
  auto converted = make();
  converted->start(AudioSource::microphone);
  // 384000 frames at 48 kHz last 8 s and should become about 128000 samples at 16 kHz.
  streamSamples(*converted, std::vector<float>(48000 * 8, 0.0f), 0.1, 48000, true);
  EXPECT_EQ(converted->finish(), "go");
  // The tolerance of 64 samples is 4 ms and allows for what the resampler does at the ends.
  EXPECT_NEAR(static_cast<double>(recognizer_->calls().back().samples), 128000, 64);
}

// ---- The token stream ----

TEST_F(SlidingWindowManager, AJobOfThreeWindowsEndsWithATerminalUpdate) {
  // The windows bring three tokens each. The 1 at the end of the third replaces the last token of
  // the second, the unk at its frame 81.
  recognizer_->script({{{v3::hello, v3::wor, v3::ld}, {5, 10, 11}},
                       {{v3::this_, v3::is, v3::unk}, {70, 80, 81}},
                       {{v3::wor, v3::ld, v3::period}, {40, 41, 42}, {}, 1}});
  auto manager = make();
  auto tokens = manager->tokenUpdates();
  auto updates = manager->transcriptionUpdates();
  manager->start(AudioSource::microphone);
  streamSilence(*manager, 30);
  const std::string text = manager->finish();
  const TokenRun run = readTokens(tokens);
  EXPECT_FALSE(run.error);
  // Three windows and the terminal update.
  ASSERT_EQ(run.updates.size(), 4u);
  const Ids final = manager->accumulatedTokens();
  // 3 + 3 + 3 tokens less the one taken back.
  EXPECT_EQ(final.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(run.updates[i].revision.ordinal, static_cast<std::int64_t>(i + 1));
  const auto& terminal = run.updates[3].revision;
  EXPECT_TRUE(terminal.isTerminal);
  // The terminal update changes nothing: it keeps all 8 tokens and declares all of them stable.
  EXPECT_EQ(terminal.previousTokenCount, 8);
  EXPECT_EQ(terminal.retainedTokenCount, 8);
  EXPECT_EQ(terminal.stableTokenCount, 8);
  // Replaying the updates in order must rebuild the manager's own token list, which is what a
  // subscriber relies on.
  EXPECT_EQ(applyTokenUpdates(run.updates), final);
  // One job id for the whole run lets a subscriber tell its updates from those of another job.
  for (const auto& update : run.updates) EXPECT_EQ(update.revision.jobID, terminal.jobID);
  // "<unk>" is kept in the token stream, left out of the text timings.
  EXPECT_EQ(run.updates[1].tokens.size(), 3u);
  const auto received = takeUpdates(updates);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1].tokenTimings.size(), 2u);
  // The ids keep the unknown token that the timings leave out, so the two lists are not parallel
  // here.
  EXPECT_EQ(received[1].tokenIds.size(), 3u);
  // The stable hint handed to the recogniser is the published stable count.
  EXPECT_EQ(recognizer_->calls()[1].stableCount, 1u);  // ▁wor starts the last word of the first window
  // The tokens of the second window begin at index 3, behind the first window's three. A
  // retraction by the third window counts back within them.
  EXPECT_EQ(recognizer_->calls()[2].lastWindowTokenStart, 3u);
  // The token taken back had no text, so both words of the second window remain.
  EXPECT_EQ(text, "hello world this is world.");
}

TEST_F(SlidingWindowManager, SubscribersComeBeforeTheAudioAndOnlyOnce) {
  auto late = make();
  late->start(AudioSource::microphone);
  // A tenth of a second, far less than a window, is enough to close the subscription.
  streamSilence(*late, 0.1);
  auto refused = late->tokenUpdates();
  EXPECT_TRUE(readTokens(refused).endedWith(Kind::unavailableJob));
  late->finish();

  auto manager = make();
  auto first = manager->tokenUpdates();
  // The slot is taken as soon as the first subscription exists, before start.
  auto second = manager->tokenUpdates();
  EXPECT_TRUE(readTokens(second).endedWith(Kind::multipleSubscribers));
  {
    // Moving into a variable of the inner scope destroys the subscription at the closing brace.
    // The next request shows that this does not free the slot.
    auto dropped = std::move(first);
  }
  auto third = manager->tokenUpdates();
  EXPECT_TRUE(readTokens(third).endedWith(Kind::multipleSubscribers));
  // The dropped subscriber is let go: windows run without a stable hint.
  recognizer_->script({{{v3::hello, v3::wor}}, {{v3::ld}}});
  manager->start(AudioSource::microphone);
  streamSilence(*manager, 24);
  EXPECT_EQ(manager->finish(), "hello world");
  // In a job that still has its subscriber this would be the published stable count. Here nothing
  // has been promised to anyone, so the hint is 0.
  EXPECT_EQ(recognizer_->calls()[1].stableCount, 0u);
}

TEST_F(SlidingWindowManager, ARetractionIntoTheStablePrefixEndsTheStreamWithInvalidLineage) {
  // The first window publishes hello, wor and ld as stable and holds back the last word. The
  // second takes back two tokens and would keep two of the four, fewer than the three already
  // promised.
  recognizer_->script({{{v3::hello, v3::wor, v3::ld, v3::this_}, {5, 10, 11, 20}},
                       {{v3::go}, {60}, {}, 2},
                       {{v3::is}, {90}}});
  auto manager = make();
  auto tokens = manager->tokenUpdates();
  auto updates = manager->transcriptionUpdates();
  manager->start(AudioSource::microphone);
  streamSilence(*manager, 30);
  // The recogniser's view wins in the text: ld and this_ are gone and go follows wor, although the
  // stream could not report that.
  EXPECT_EQ(manager->finish(), "hello wor go is");
  const TokenRun run = readTokens(tokens);
  EXPECT_TRUE(run.endedWith(Kind::invalidLineage));
  // The update of the first window had gone out before the conflict and stays valid.
  ASSERT_EQ(run.updates.size(), 1u);
  EXPECT_EQ(run.updates[0].revision.stableTokenCount, 3);
  // The refused window counts as failed and publishes no text; its tokens stay.
  EXPECT_EQ(manager->failedWindowCount(), 1);
  // The refused window had been decoded, so it counts as processed and as failed at once.
  EXPECT_EQ(manager->processedChunks(), 3);
  EXPECT_EQ(takeUpdates(updates).size(), 2u);
  EXPECT_TRUE(logged("Model processing error (window failure #1): Model processing failed: invalidLineage"));
  EXPECT_TRUE(logged("Successfully reset decoder state during error recovery"));
}

TEST_F(SlidingWindowManager, NativeTimingsThatDoNotMatchTheTokensEndTheStream) {
  // Frames out of order: the timings come back sorted by frame.
  recognizer_->script({{{v3::hello, v3::wor}, {20, 10}}});
  // Sorting by frame puts wor at 10 ahead of hello at 20, so the timings no longer line up with
  // the token order.
  auto manager = make();
  auto tokens = manager->tokenUpdates();
  manager->start(AudioSource::microphone);
  streamSilence(*manager, 8);
  // The window was decoded, so it counts; its tokens and text stay.
  EXPECT_EQ(manager->finish(), "hello wor");
  EXPECT_TRUE(readTokens(tokens).endedWith(Kind::invalidNativeUpdate));
  // Even with this window counted as failed, finish returns the text, because the decoding had
  // succeeded.
  EXPECT_EQ(manager->failedWindowCount(), 1);
}

TEST_F(SlidingWindowManager, ResetAndCancelEndTheTokenStreamWithCancellation) {
  auto manager = make();
  auto tokens = manager->tokenUpdates();
  manager->start(AudioSource::microphone);
  // Resetting ends the subscription as a cancellation, so a reader can tell it from a normal end
  // and from an error.
  manager->reset();
  EXPECT_TRUE(readTokens(tokens).endedWith<platform::Cancelled>());
  EXPECT_TRUE(logged("SlidingWindowAsrManager reset for source: microphone"));
  auto later = manager->tokenUpdates();
  // A reset does not make room for a new subscriber on the same manager.
  EXPECT_TRUE(readTokens(later).endedWith(Kind::multipleSubscribers));
  // The loop still runs after a reset.
  recognizer_->script({{{v3::hello}}});
  streamSilence(*manager, 8);
  EXPECT_EQ(manager->finish(), "hello");

  // A second manager, since cancelling is final while a reset lets the first one go on.
  auto cancelled = make();
  auto cancelledTokens = cancelled->tokenUpdates();
  auto updates = cancelled->transcriptionUpdates();
  cancelled->start(AudioSource::microphone);
  streamSilence(*cancelled, 5);
  // The 5 s are less than a window, so the job is dropped before anything has been decoded.
  cancelled->cancel();
  EXPECT_TRUE(readTokens(cancelledTokens).endedWith<platform::Cancelled>());
  // Cancelling ends the update stream as well, so a subscriber does not wait forever.
  EXPECT_TRUE(updates.isEnded());
  EXPECT_TRUE(logged("SlidingWindowAsrManager cancelled"));
  cancelled->cleanup();
  // cleanup also lets the recogniser go, so the manager cannot be started again without a new one.
  EXPECT_FALSE(cancelled->hasRecognizer());
  EXPECT_TRUE(logged("SlidingWindowAsrManager resources cleaned up"));
}

// ---- Update subscribers ----

TEST_F(SlidingWindowManager, TheNewestUpdateSubscriberHearsTheUpdates) {
  recognizer_->script({{{v3::hello}}, {{v3::go}}});
  auto manager = make();
  auto first = manager->transcriptionUpdates();
  auto second = manager->transcriptionUpdates();
  // Subscribing a second time ends the earlier stream at once, before any audio.
  EXPECT_TRUE(first.isEnded());
  {
    // The replaced stream ending later does not silence the current one.
    auto gone = std::move(first);
  }
  manager->start(AudioSource::microphone);
  streamSilence(*manager, 24);
  manager->finish();
  const auto received = takeUpdates(second);
  // Two scripted windows and the empty flush, all delivered to the newer stream.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].text, "hello");
  // A subscriber that lets go is simply forgotten.
  {
    auto third = manager->transcriptionUpdates();
  }
  EXPECT_TRUE(second.isEnded());
}

// ---- Windows overtaken while they decode ----

TEST_F(SlidingWindowManager, AWindowDecodedAcrossAResetIsDropped) {
  // Declared before the manager, so it is destroyed after it and outlasts the decoding that waits
  // on it.
  DecodeGate gate;
  recognizer_->script({{{v3::hello}}, {{v3::go}}});
  recognizer_->setOnDecode(gate.hook(0));
  auto manager = make();
  auto updates = manager->transcriptionUpdates();
  manager->start(AudioSource::microphone);
  // 13 s completes the first window: the chunk plus the right context.
  streamSilence(*manager, 13);
  // Without this wait the reset could come before the decode had begun, and the test would miss
  // the overlap it is about.
  gate.waitUntilEntered();
  manager->reset();
  // The decode resumes after the reset and delivers a result that belongs to the discarded stream.
  gate.release();
  streamSilence(*manager, 8);
  EXPECT_EQ(manager->finish(), "go");
  const auto calls = recognizer_->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The reset's window position stands: the new audio starts at 0.
  EXPECT_EQ(calls[1].frameOffset, 0);
  // hello came from the dropped window and must not be handed on as context.
  EXPECT_TRUE(calls[1].previousIds.empty());
  // 8 s at 16 kHz is 128000 samples, so none of the 13 s from before the reset is mixed in.
  EXPECT_EQ(calls[1].samples, 128000u);
  // Only the window decoded after the reset reports.
  EXPECT_EQ(takeUpdates(updates).size(), 1u);
  EXPECT_EQ(manager->accumulatedTokens(), (Ids{v3::go}));
}

TEST_F(SlidingWindowManager, AWindowWhoseRecogniserWasLetGoIsDropped) {
  DecodeGate gate;
  recognizer_->script({{{v3::hello}}});
  recognizer_->setOnDecode(gate.hook(0));
  auto manager = make();
  auto tokens = manager->tokenUpdates();
  auto updates = manager->transcriptionUpdates();
  manager->start(AudioSource::microphone);
  streamSilence(*manager, 13);
  gate.waitUntilEntered();
  // The recogniser changes while the old one is still decoding, so the result about to arrive
  // comes from one the manager no longer holds.
  manager->useRecognizer(std::make_shared<ScriptedRecognizer>());
  gate.release();
  manager->finish();
  EXPECT_TRUE(readTokens(tokens).endedWith(Kind::invalidNativeUpdate));
  EXPECT_TRUE(manager->accumulatedTokens().empty());
  EXPECT_EQ(manager->volatileTranscript(), "");
  // Windows decoded by the new recogniser may still send updates, so the check is for the dropped
  // text and not for silence.
  for (const auto& update : takeUpdates(updates)) EXPECT_NE(update.text, "hello");
}

// ---- Vocabulary boosting ----

class SlidingWindowBoosting : public SlidingWindowManager {
 protected:
  // A local static, so the models are loaded on first use and shared by the tests of this class.
  static const CtcModels& toneModels() {
    static const CtcModels models = CtcModels::loadDirect(tonePack("ctc110m"), CtcModelVariant::ctc110m);
    return models;
  }
  static CustomVocabularyContext vocabularyOf(const std::vector<std::string>& texts) {
    CustomVocabularyContext vocabulary;
    for (const auto& text : texts) vocabulary.terms.emplace_back(text, 10.0f, std::nullopt, std::nullopt, std::nullopt);
    return vocabulary;
  }
  // The term's CTC pieces from stream frame `frame` on, two frames each.
  static std::vector<float> audioWith(double seconds, const std::vector<SpokenTerm>& terms) {
    // A second has 12.5 frames of 80 ms, so 30 s comes to 375 frames.
    return speak(CtcTokenizer::load(tonePack("ctc110m")), static_cast<std::int64_t>(seconds * 12.5), terms);
  }
  // Boosting is configured before start. A test that needs another pack assigns recognizer_ first,
  // as make picks it up.
  std::unique_ptr<SlidingWindowAsrManager> boosted(const std::vector<std::string>& terms) {
    auto manager = make();
    manager->configureVocabularyBoosting(vocabularyOf(terms), toneModels(), std::nullopt, {});
    return manager;
  }

  // The near-miss pack's pieces.
  static constexpr std::int64_t zo = 300, bi = 301, va = 302, ca = 303, re = 304, lin = 305;
  std::shared_ptr<ScriptedRecognizer> nearMiss_ = std::make_shared<ScriptedRecognizer>("v3-near-miss");
};

TEST_F(SlidingWindowBoosting, TheSessionHearsTheWindowsOwnAudioAtWindowTimes) {
  // "Zoviva" at 16 s, heard in the second window (from 9 s) as "zobiva".
  recognizer_ = nearMiss_;
  // The first window hears nothing. Frame 88 of the second is stream frame 112 + 88 = 200, or 16
  // s, which is where the audio below speaks the term.
  recognizer_->script({{}, {{zo, bi, va}, {88, 90, 92}}});
  auto manager = boosted({"Zoviva", "Karelin"});
  EXPECT_TRUE(logged("Vocabulary boosting configured with 2 terms (isLargeVocab: false)"));
  auto updates = manager->transcriptionUpdates();
  manager->start(AudioSource::microphone);
  // The recogniser's words come from the script, but the term search listens to the audio, so the
  // term has to be in the samples at the matching place.
  streamSamples(*manager, audioWith(30, {{"Zoviva", 200}}));
  EXPECT_EQ(manager->finish(), "Zoviva");
  const auto received = takeUpdates(updates);
  ASSERT_EQ(received.size(), 3u);
  // With boosting on, a window without a term reports an empty list, while the applied terms stay
  // unset because nothing was replaced.
  EXPECT_EQ(received[0].ctcDetectedTerms, std::vector<std::string>{});
  EXPECT_FALSE(received[0].ctcAppliedTerms);
  EXPECT_EQ(received[1].text, "Zoviva");
  EXPECT_EQ(received[1].ctcDetectedTerms, (std::vector<std::string>{"Zoviva"}));
  EXPECT_EQ(received[1].ctcAppliedTerms, (std::vector<std::string>{"Zoviva"}));
  // Stops the test here if there are no replacements, before the optional is dereferenced.
  ASSERT_TRUE(received[1].ctcReplacements);
  ASSERT_EQ(received[1].ctcReplacements->size(), 1u);
  // The replacement keeps the word as decoded, so a reader can see what was changed.
  EXPECT_EQ((*received[1].ctcReplacements)[0].originalWord, "zobiva");
  // The update's own timings stay in stream time: (200 − 1) × 80 ms.
  EXPECT_NEAR(received[1].tokenTimings[0].startTime, 15.92, 1e-9);
  // Finish takes the transcripts, which carry the replacement.
  EXPECT_EQ(manager->accumulatedTokens(), (Ids{zo, bi, va}));
}

TEST_F(SlidingWindowBoosting, ARetractionAlsoTakesBackTheBoostedForms) {
  // Both cases hear the term twice, in the second window and in the flush, and must end with it
  // once. Frame 150 of the second window and frame 50 of the flush are the same stream frame: 112
  // + 150 = 212 + 50 = 262.
  const struct {
    const char* why;
    const char* term;
    // The counts of 3 and 1 decide what is taken back. With 3 all the pieces of the word go; with
    // 1 just the last piece goes, yet the boosted word has to leave the text as a whole.
    ScriptedWindow second, third;
    std::string text;
  } cases[] = {
      // "zobiva" dropped: its replacement put back finds "Zoviva".
      {"the replacement re-applied", "Zoviva", {{v3::hello, zo, bi, va}, {100, 150, 152, 154}},
       {{zo, bi, va}, {50, 52, 54}, {}, 3}, "hello Zoviva"},
      // Only "lin" of "care lin" dropped: the rendered last word finds "Karelin".
      {"the rendered last word", "Karelin", {{v3::hello, ca, re, lin}, {100, 150, 152, 154}},
       {{ca, re, lin}, {50, 52, 54}, {}, 1}, "hello Karelin"},
  };
  for (const auto& c : cases) {
    recognizer_ = std::make_shared<ScriptedRecognizer>("v3-near-miss");
    recognizer_->script({{}, c.second, c.third});
    auto manager = boosted({c.term});
    manager->start(AudioSource::microphone);
    // The term at 21 s lies in the second window (9–24 s) and the flush (17–30 s).
    streamSamples(*manager, audioWith(30, {{c.term, 262}}));
    // Looking for the decoded spelling alone would miss the boosted one, and the term would then
    // stand twice in the text.
    EXPECT_EQ(manager->finish(), c.text) << c.why;
  }
}

TEST_F(SlidingWindowBoosting, JapaneseTranscriptsJoinWithoutASpace) {
  recognizer_ = std::make_shared<ScriptedRecognizer>("tdtJa");
  // Two windows, so that one text is promoted and the other is still volatile when finish joins
  // them.
  recognizer_->script({{{100, 101}}, {{102, 103}}});
  auto manager = boosted({"Quipedor"});  // never said: the texts stay as decoded
  manager->start(AudioSource::microphone);
  streamSilence(*manager, 30);
  // The confirmed part checked below is followed directly by the second window's text, where the
  // other packs would put a space between words.
  EXPECT_EQ(manager->finish(), "\u3053\u3093\u306b\u3061\u306f\u4e16\u754c\u3067\u3059");
  EXPECT_EQ(manager->confirmedTranscript(), "\u3053\u3093\u306b\u3061\u306f");
}

}  // namespace
