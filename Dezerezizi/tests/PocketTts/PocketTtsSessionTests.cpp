/*
 * Checks how a PocketTts session turns queued texts into audio frames: the voice goes into the
 * cache, each non-blank text becomes an utterance cut into chunks, and each chunk is conditioned
 * and stepped until end of speech or a frame limit. One fixture answers the model calls through
 * the scripted seam, so tests can choose logits and inspect inputs; the other loads scripted model
 * files and lets the runtime run them. Tests that need an odd configuration take the fields of a
 * normally made session, change them and build a second one with make() and start(). Both fixtures
 * clear the system version override in TearDown, since it outlives a single test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsSession.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsSynthesisSupport.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/support/PocketTtsModelWriter.h"
#include "Dezerezizi/tests/support/PocketTtsPredictionRecorder.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {
namespace {

using S = PocketTtsSynthesizer;
using Frame = S::AudioFrame;
using L = PocketTtsLanguage;
using namespace pockettts_test;
using namespace std::chrono_literals;

// Takes a pointer to member, so the same loop can read frameIndex or chunkIndex.
std::vector<std::int64_t> indices(const std::vector<Frame>& frames, std::int64_t Frame::*field) {
  std::vector<std::int64_t> out;
  for (const auto& frame : frames) out.push_back(frame.*field);
  return out;
}

// Collapses runs of equal indices: frames 0, 0, 0, 1, 1 give {0, 1}, while interleaved utterances
// would show up as {0, 1, 0}. A frame without an index fails the test and counts as -1.
std::vector<std::int64_t> utterances(const std::vector<Frame>& frames) {
  std::vector<std::int64_t> out;
  for (const auto& frame : frames) {
    EXPECT_TRUE(frame.utteranceIndex);
    if (out.empty() || out.back() != frame.utteranceIndex.value_or(-1))
      out.push_back(frame.utteranceIndex.value_or(-1));
  }
  return out;
}

// The expected frame indices of one unbroken chunk: 3 gives {0, 1, 2}, and 0 gives an empty list.
std::vector<std::int64_t> stepsUpTo(std::int64_t n) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = 0; i < n; ++i) out.push_back(i);
  return out;
}

// A made session's fields, the session itself cancelled so that its loop ends.
PocketTtsSession::Fields fieldsOf(const std::shared_ptr<PocketTtsSession>& session) {
  // Copied before the cancel, so a test can alter the copy and build another session from it.
  auto fields = session->fields();
  session->cancel();
  return fields;
}

// A voice whose cache snapshot puts its layers at these offsets.
PocketTtsVoiceData snapshotVoice(const std::vector<std::int64_t>& offsets, std::int64_t length) {
  PocketTtsVoiceData voice;
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = length;
  // Each layer holds keys and values in one array, hence the factor 2: length 10 gives 2 x 10 x
  // 1024 = 20480 floats. The offset is stored apart from the length, so layers may disagree on it.
  for (const auto offset : offsets)
    snapshot.layers.push_back({std::vector<float>(static_cast<std::size_t>(2 * length * 1024), 0.5f), offset});
  voice.cacheSnapshot = std::move(snapshot);
  return voice;
}

// Sessions on separate conditioning, flow and decoder models, all answered by the rig's scripted
// seam.
class PocketTtsSessionTest : public testing::LogCapture {
 protected:
  // The override is process-wide, so a version left set would reach the tests that run next.
  void TearDown() override {
    platform::setOperatingSystemVersionForTesting(std::nullopt);
    testing::LogCapture::TearDown();
  }
  // Passes no temperature and no token limit, so the limit the tests see is the one the factory
  // works out from the voice's position.
  std::shared_ptr<PocketTtsSession> session(const PocketTtsVoiceData& voice = promptVoice(2)) {
    return S::makeSession(&rig.source, voice, std::nullopt, 5, L::english);
  }
  // Logits by step within each chunk (counted from its conditioning).
  void logits(std::function<float(std::int64_t step)> logit) {
    // Wraps the stock flow answer and replaces only its end-of-speech logit, so cache rows and
    // counters still move as usual.
    const auto keys = *rig.source.fields.flowlmLayerKeys;
    auto base = flowAnswer(keys, [](std::int64_t) { return false; });
    rig.seam.answer("flowlm_step",
                    [this, keys, base, logit](const DictionaryFeatureProvider::Dictionary& in, std::size_t index) {
                      std::int64_t step = 0;
                      // Reading the calls takes the seam's lock; this works because the seam runs
                      // answers after releasing it.
                      const auto calls = rig.seam.calls();
                      // Walks back from the call before this one and counts flow steps until it
                      // meets a conditioning call. With prefill, flow step, decoder and then this
                      // flow step, the result is step 1. The test-then-decrement form stops at 0
                      // without wrapping the unsigned index.
                      for (std::size_t i = index; i-- > 0;) {
                        if (calls[i].model == "cond_prefill" || calls[i].model == "cond_step") break;
                        step += calls[i].model == "flowlm_step";
                      }
                      auto dictionary = base(in, index).dictionary();
                      // The base answer already holds this key with -10, and a plain insert would
                      // leave that value in place.
                      dictionary.insert_or_assign(*keys.eosLogit, floats({1, 1, 1}, {logit(step)}));
                      return DictionaryFeatureProvider(std::move(dictionary));
                    });
  }
  // regex_match must cover the whole line, so a pattern for part of a message needs ".*" around
  // it, and literal brackets need escaping. Messages add up over the whole test, including all its
  // loop cases.
  std::size_t count(const std::string& pattern) const {
    const std::regex expression(pattern);
    std::size_t n = 0;
    for (const auto& line : loggedMessages()) n += std::regex_match(line, expression);
    return n;
  }
  // GoogleTest builds a new fixture for each test, so recorded calls and scripted answers start
  // afresh.
  SynthesisRig rig;
};

// ---- Creation and the voice prefill ------------------------------------

TEST_F(PocketTtsSessionTest, ASnapshotVoiceNeedsNoModelCallAndItsFirstLayerIsThePosition) {
  endsWithoutHanging([&] {
    // The two offsets differ on purpose: equal ones could not show that the static helper answers
    // 9 while the session takes its first layer's 7. The token limit follows the session's value,
    // 511 - 7 = 504.
    const auto voice = snapshotVoice({7, 9}, 10);
    EXPECT_EQ(S::voiceCachePosition(voice), 9);
    auto s = session(voice);
    EXPECT_EQ(s->fields().voiceCachePosition, 7);
    EXPECT_EQ(s->fields().maxTokensPerChunk, 504);
    EXPECT_TRUE(rig.seam.calls().empty());
    EXPECT_EQ(count("Session voice prefill at position 7"), 1u);
    // Finishing with nothing queued ends the frames without an error.
    s->finish();
    EXPECT_EQ(collect(s->frames()).error, "");
  });
}

// A prompt that has rows takes one more position for the row put before it, so 125 rows end at 126
// and leave 511 - 126 = 385 tokens. An empty prompt gets no such row: position 0, limit 511, and
// no model call, which is why a single prefill is expected over both cases.
TEST_F(PocketTtsSessionTest, PromptLengthSetsThePositionAndTheTokenLimit) {
  struct Case {
    std::int64_t rows, position, tokens;
  };
  for (const auto& c : {Case{0, 0, 511}, Case{125, 126, 385}}) {
    SCOPED_TRACE(c.rows);
    endsWithoutHanging([&] {
      auto s = session(promptVoice(c.rows));
      EXPECT_EQ(s->fields().voiceCachePosition, c.position);
      EXPECT_EQ(s->fields().maxTokensPerChunk, c.tokens);
      EXPECT_EQ(count("Session voice prefill at position " + std::to_string(c.position)), 1u);
      // No text was queued and finish() was not called, so the cancel is what ends this session's
      // loop.
      s->cancel();
    });
  }
  // 126 rows went in through the batched prefill, none through cond_step.
  ASSERT_EQ(rig.seam.calls("cond_prefill").size(), 1u);
  EXPECT_EQ(values(rig.seam.calls("cond_prefill")[0].inputs.at("valid_len").multiArrayValue())[0], 126.0f);
  EXPECT_TRUE(rig.seam.calls("cond_step").empty());
}

// 510 prompt rows and the leading one make 511 positions, which leaves one of 512. The thread
// count is taken first to show that the refused session left no loop running.
TEST_F(PocketTtsSessionTest, AVoiceThatFillsTheCacheLeavesNoSession) {
  const int before = platform::detachedThreads::running();
  std::shared_ptr<PocketTtsSession> s;
  EXPECT_EQ(processingMessage([&] { s = session(promptVoice(510)); }),
            "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation");
  EXPECT_FALSE(s);
  EXPECT_EQ(platform::detachedThreads::running(), before);
}

TEST_F(PocketTtsSessionTest, CreationRefusesBadTemperaturesAndShortPromptsBeforeAnyModelCall) {
  // NaN needs its own case: every ordered comparison with it is false, so a bare "less than zero"
  // test would let it through.
  for (const float t : {-0.1f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(processingMessage([&] { S::makeSession(&rig.source, promptVoice(2), t, 1, L::english); }),
              "PocketTTS temperature must be finite and not negative");
  // The declared length now claims a row more than the two the prompt was made with. Only the
  // refusal is checked, not its wording.
  auto shortPrompt = promptVoice(2);
  shortPrompt.promptLength = 3;
  EXPECT_NE(processingMessage([&] { session(shortPrompt); }), "no error");
  EXPECT_EQ(processingMessage([] { S::makeSession(nullptr, promptVoice(1), {}, 1, L::english); }),
            "PocketTtsSynthesizer requires a model store context.");
  auto fields = rig.source.fields;
  // Only the flow step's keys switch to the split layout, so they no longer match the conditioning
  // keys.
  rig.source.fields.flowlmLayerKeys = splitKeys(2, true);
  EXPECT_EQ(processingMessage([&] { session(); }),
            "PocketTTS cond_step and flowlm_step keys disagree on the cache layout");
  rig.source.fields = fields;
  EXPECT_TRUE(rig.seam.calls().empty());
}

// ---- Texts ---------------------------------------------------------------

TEST_F(PocketTtsSessionTest, TextsBecomeUtterancesAndBlankOnesAreSkipped) {
  endsWithoutHanging([&] {
    auto s = session();
    // Blank texts use up no utterance index, so the three spoken ones are numbered 0, 1, 2 without
    // gaps.
    s->enqueue(" \n\t ");
    s->enqueue(fiveWords);
    s->enqueue("\n");
    s->enqueue("Foxtrot golf hotel india juliet.");
    s->enqueue(fiveWords);
    s->finish();
    // A text queued after finish() is dropped silently: no fourth utterance, no error and no log
    // line.
    s->enqueue("Never spoken.");
    const auto outcome = collect(s->frames());
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(utterances(outcome.frames), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(outcome.frames.size(), 9u);  // three frames each: speech ends at once
    EXPECT_EQ(count("Session enqueued '.*', 1 chunk\\(s\\)"), 3u);
    EXPECT_EQ(count(".*Never spoken.*"), 0u);
  });
}

// The threshold is strict: -3.999 ends speech, while exactly -4.0 does not, and neither does NaN.
// End of speech at step 10 gives frames 0 to 12, so 13 in all; without it the limit of 87.5 is cut
// down to 87.
TEST_F(PocketTtsSessionTest, EndOfSpeechAndTheTrailingFrames) {
  struct Case {
    float logit;  // at step 10; -10 elsewhere
    std::size_t frames;
  };
  // No end of speech: the five-word text's own limit, (5 + 2) x 12.5 frames.
  for (const auto& c : {Case{-3.999f, 13}, Case{-4.0f, 87}, Case{std::numeric_limits<float>::quiet_NaN(), 87}}) {
    SCOPED_TRACE(c.logit);
    logits([&](std::int64_t step) { return step == 10 ? c.logit : -10.0f; });
    endsWithoutHanging([&] {
      auto s = session();
      s->enqueue(fiveWords);
      s->finish();
      const auto outcome = collect(s->frames());
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(indices(outcome.frames, &Frame::frameIndex), stepsUpTo(static_cast<std::int64_t>(c.frames)));
    });
  }
  // Counted over all three cases, so the -4.0 and NaN runs must not have logged an end of speech.
  EXPECT_EQ(count("Session chunk 0 EOS at step 10"), 1u);
}

TEST_F(PocketTtsSessionTest, AFullCacheGivesNoBudgetAndTheExhaustedError) {
  endsWithoutHanging([&] {
    // A voice cache at 512 minus the text's tokens: conditioning ends at 512.
    const auto prepared = S::prepareChunkText(fiveWords, false, L::english).text;
    // Counted on the prepared text, as preparation may change what is encoded. The sum must come
    // out exact: with 12 tokens, say, the voice would sit at 500 and the text would fill positions
    // 500 to 511.
    const auto tokens = static_cast<std::int64_t>(rig.source.fields.constants->tokenizer.encode(prepared).size());
    auto fields = fieldsOf(session(snapshotVoice({512 - tokens, 512 - tokens}, 512 - tokens)));
    // Planned as if the voice took no room, so the text stays one chunk.
    fields.voiceCachePosition = 0;
    // Changes planning only. The cache contents still start at the snapshot's offset, which is why
    // the error reports 512.
    fields.maxTokensPerChunk = 50;
    auto s = PocketTtsSession::make(std::move(fields));
    s->start();
    s->enqueue(fiveWords);
    s->finish();
    const auto outcome = collect(s->frames());
    EXPECT_TRUE(outcome.frames.empty());
    EXPECT_EQ(outcome.error,
              "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position "
              "512, capacity 512");
  });
}

TEST_F(PocketTtsSessionTest, ChunksOfOneUtteranceBothStartAtTheVoice) {
  endsWithoutHanging([&] {
    auto fields = fieldsOf(session());
    fields.maxTokensPerChunk = 8;  // each sentence a chunk of its own
    auto s = PocketTtsSession::make(std::move(fields));
    s->start();
    // The voice's own prefill was recorded when the first session was made, so only calls beyond
    // this count belong to the text.
    const std::size_t before = rig.seam.calls("cond_prefill").size();
    s->enqueue(fiveWords + " Foxtrot golf hotel india juliet.");
    s->finish();
    const auto outcome = collect(s->frames());
    EXPECT_EQ(outcome.error, "");
    // The chunk index moves on while the utterance index stays 0, because both sentences came from
    // one enqueue().
    EXPECT_EQ(indices(outcome.frames, &Frame::chunkIndex), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1}));
    for (const auto& frame : outcome.frames) {
      EXPECT_EQ(frame.chunkCount, 2);
      EXPECT_EQ(frame.utteranceIndex, 0);
    }
    const auto conditioning = rig.seam.calls("cond_prefill");
    ASSERT_EQ(conditioning.size(), before + 2);
    // A second chunk that carried on from the first one's cache would start above 3, so this shows
    // the voice's state is restored between chunks.
    for (std::size_t i = before; i < conditioning.size(); ++i)
      EXPECT_EQ(values(conditioning[i].inputs.at("position0").multiArrayValue())[0], 3.0f);  // the voice's rows
  });
}

// ---- Stopping ------------------------------------------------------------

TEST_F(PocketTtsSessionTest, CancelMidChunkAllowsAtMostOneMoreFrame) {
  // Speech does not end by itself here, so the chunk would run to its 87 frames unless it is
  // stopped.
  logits([](std::int64_t) { return -10.0f; });
  endsWithoutHanging([&] {
    auto s = session();
    // Cancelled as the fourth frame's decoding begins: a reader that only
    // then asked to stop could find the loop already at the chunk's end.
    std::atomic<std::size_t> decodedAtCancel{0};
    // The observer runs inside the decoder call, before its answer. cancel() must therefore return
    // without waiting for that call, or the two would block each other.
    rig.seam.onCall("mimi_decoder", [&](std::size_t nth) {
      if (nth != 4) return;
      decodedAtCancel = nth;
      s->cancel();
    });
    auto frames = s->frames();
    // finish() is not called, so the cancel alone has to end the frames.
    s->enqueue(fiveWords);
    std::size_t received = 0;
    try {
      while (frames.receive()) ++received;
    } catch (...) {
      ADD_FAILURE() << "cancelling ends the frames normally";
    }
    // The observer holds references to locals of this block and must be gone before they are.
    rig.seam.onCall("mimi_decoder", {});
    EXPECT_EQ(decodedAtCancel.load(), 4u);
    // The fourth frame may or may not be delivered, depending on when the loop sees the cancel.
    // What is fixed is that no fifth decoding begins.
    EXPECT_GE(received, 2u);
    EXPECT_LE(received, decodedAtCancel.load());
    EXPECT_LT(received, 87u);
    EXPECT_EQ(rig.seam.calls("mimi_decoder").size(), decodedAtCancel.load());
    // Cancelling again, from the reader's thread after the end, returns at once.
    s->cancel();
  });
}

TEST_F(PocketTtsSessionTest, DroppingTheFramesCancelsAndTheLoopEnds) {
  logits([](std::int64_t) { return -10.0f; });
  endsWithoutHanging([&] {
    // The fourth frame's decoding waits for the reader to drop the frames:
    // a loop left to run could reach the chunk's end (87 frames) first.
    std::atomic<bool> dropped{false};
    // wait(false) returns at once if the flag is already true, so it does not matter whether the
    // drop or the fourth call comes first.
    rig.seam.onCall("mimi_decoder", [&](std::size_t nth) {
      if (nth == 4) dropped.wait(false);
    });
    std::weak_ptr<PocketTtsSession> weak;
    {
      auto s = session();
      weak = s;
      auto frames = s->frames();
      s->enqueue(fiveWords);
      // One received frame proves that the loop is running before its reader goes away.
      EXPECT_TRUE(frames.receive());
    }
    // The flag must be set before the notify: a waiter woken while it is still false goes back to
    // sleep.
    dropped = true;
    dropped.notify_all();
    // The loop's thread held the session: it lets go once the loop ends.
    while (!weak.expired()) std::this_thread::sleep_for(1ms);
    rig.seam.onCall("mimi_decoder", {});
    EXPECT_GE(rig.seam.calls("mimi_decoder").size(), 1u);
    // The call held at the fourth frame may finish, but a fifth would mean the loop went on
    // without a reader.
    EXPECT_LE(rig.seam.calls("mimi_decoder").size(), 4u);
  });
}

TEST_F(PocketTtsSessionTest, AnIoSessionWithoutItsModelsFailsItsFirstChunk) {
  endsWithoutHanging([&] {
    // Taken from a valid session, because make() accepts the altered fields and the fault surfaces
    // only when a chunk is generated. The error also ends the frames with a second text still
    // queued and no finish().
    auto fields = fieldsOf(session());
    fields.flowModel.reset();
    auto s = PocketTtsSession::make(std::move(fields));
    s->start();
    s->enqueue(fiveWords);
    s->enqueue(fiveWords);
    EXPECT_EQ(collect(s->frames()).error, "PocketTTS session misconfigured: IO models missing");
  });
}

// ---- Stateful sessions through the runtime -------------------------------

class PocketTtsStateSession : public testing::LogCapture {
 protected:
  void TearDown() override {
    platform::setOperatingSystemVersionForTesting(std::nullopt);
    testing::LogCapture::TearDown();
  }
  std::size_t count(const std::string& pattern) const {
    const std::regex expression(pattern);
    std::size_t n = 0;
    for (const auto& line : loggedMessages()) n += std::regex_match(line, expression);
    return n;
  }
  // The scripted stateful bundle and the scripted Mimi decoder, run by the
  // runtime; text rows carry the bundle's marker so speech ends after two
  // steps per token.
  void SetUp() override {
    testing::LogCapture::SetUp();
    auto& f = state.fields;
    f.placement = PocketTtsModelPlacement::aneState;
    f.stateModels = PocketTtsStateModels::load(models() / "scripted" / "state6" / "pocket_state.mlmodelc");
    f.mimiDecoderModel = platform::ml::Model::load(models() / "scripted" / "models" / "mimi_decoder.mlmodelc");
    // Read from the model just loaded, so the load has to come first.
    f.mimiDecoderKeys = PocketTtsMimiKeys::discover(*f.mimiDecoderModel);
    f.constants = synthesisConstants();
    // The table is flat, with 1024 floats to a row, and the marker goes into the first value of
    // each: row 2 is marked at index 2048.
    for (std::size_t row = 0; row < f.constants->textEmbedTable.size() / 1024; ++row)
      f.constants->textEmbedTable[row * 1024] = testing::pocketTtsTextMarker;
    f.languageRootDirectory = folder.path();
  }
  // Unlike makeSession, this factory takes the token limit from the caller.
  std::shared_ptr<PocketTtsSession> stateSession(const PocketTtsVoiceData& voice, std::int64_t maxTokens = 50) {
    return S::makeStateSession(&state, voice, std::nullopt, 3, maxTokens, L::english);
  }
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("pockettts-state-session-");
  ScriptedSource state;
};

TEST_F(PocketTtsStateSession, TheVoiceIsPrefilledOnceAndRestoredBeforeEveryChunk) {
  endsWithoutHanging([&] {
    // Created before the session, so that a model call made during creation would be caught too.
    testing::PocketTtsPredictionRecorder calls;
    auto s = stateSession(promptVoice(2));
    EXPECT_TRUE(calls.calls().empty());  // nothing conditioned at creation
    s->enqueue("Alpha bravo.");
    s->enqueue("Charlie delta.");
    s->finish();
    const auto outcome = collect(s->frames());
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(utterances(outcome.frames), (std::vector<std::int64_t>{0, 1}));
    std::vector<float> lengths, positions;
    for (const auto& call : calls.calls()) {
      if (call.function != "prefill") continue;
      lengths.push_back(call.inputs.at("valid_len").values.at(0));
      positions.push_back(call.inputs.at("position").values.at(0));
    }
    // The voice (bos_before_voice and two rows) once, then each chunk's text from position 3.
    ASSERT_EQ(lengths.size(), 3u);
    EXPECT_EQ(lengths[0], 3.0f);
    EXPECT_EQ(positions[0], 0.0f);
    // Both texts start at 3, although the first moved the state further on; without a restore the
    // second would start later.
    for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_EQ(positions[i], 3.0f) << i;
    EXPECT_EQ(count("Session state voice snapshot ready at position 3"), 1u);
  });
}

// Each case spoils one thing in the fields of a working session and expects the error through the
// frames, with no audio before it.
TEST_F(PocketTtsStateSession, ConfigurationFaultsFailTheFirstChunk) {
  struct Case {
    std::string name, error;
    std::function<void(PocketTtsSession::Fields&)> change;
  };
  const std::vector<Case> cases = {
      {"no bos_before_voice",
       "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack.",
       [](PocketTtsSession::Fields& f) { f.constants.bosBeforeVoice.reset(); }},
      {"version 14 with IO models present", "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+",
       [](PocketTtsSession::Fields& f) {
         // A complete set of IO models is supplied to show that the session reports the
         // unsupported system and does not fall back to them.
         f.condModel = seamModel("cond_step");
         f.stepModel = seamModel("flowlm_step");
         f.flowModel = seamModel("flow_decoder_fused");
         f.condLayerKeys = combinedKeys(2, false);
         f.flowlmLayerKeys = combinedKeys(2, true);
         f.voiceKVSnapshot = S::emptyKVCacheState(2, false);
         // Set only now, after the first session was made under the normal version, so the fault
         // meets the session under test.
         platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{14, 0, 0});
       }},
      {"no voice", "PocketTTS state session missing voice data",
       [](PocketTtsSession::Fields& f) { f.stateVoiceData.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    endsWithoutHanging([&] {
      auto fields = fieldsOf(stateSession(promptVoice(2)));
      c.change(fields);
      auto s = PocketTtsSession::make(std::move(fields));
      s->start();
      s->enqueue(fiveWords);
      s->finish();
      const auto outcome = collect(s->frames());
      EXPECT_TRUE(outcome.frames.empty());
      EXPECT_EQ(outcome.error, c.error);
    });
    // Reset after each case, or the "no voice" case would run as version 14 and meet the wrong
    // error.
    platform::setOperatingSystemVersionForTesting(std::nullopt);
  }
}

// A source with stateful placement makes makeSession return a stateful session. Its position of 3
// is worked out from the prompt, two rows and the leading one, since no model has run yet.
TEST_F(PocketTtsStateSession, TheSessionFactoryHandsOverWithoutConditioning) {
  endsWithoutHanging([&] {
    testing::PocketTtsPredictionRecorder calls;
    auto s = S::makeSession(&state, promptVoice(2), std::nullopt, 3, L::english);
    EXPECT_TRUE(calls.calls().empty());
    EXPECT_TRUE(s->fields().stateModels);
    EXPECT_EQ(s->fields().voiceCachePosition, 3);
    EXPECT_EQ(s->fields().maxTokensPerChunk, 508);  // 512 asked, 511 - 3 room
    s->cancel();
  });
}

TEST_F(PocketTtsStateSession, TheStreamEntryEnqueuesTheWholeTextOnce) {
  endsWithoutHanging([&] {
    const auto outcome =
        collect(S::synthesizeStream(&state, fiveWords + " Foxtrot golf.", promptVoice(2), {}, 3, 50, L::english));
    EXPECT_EQ(outcome.error, "");
    EXPECT_FALSE(outcome.frames.empty());
    // The pattern leaves the end open, so it counts enqueue calls whatever number of chunks the
    // text was cut into.
    EXPECT_EQ(count("Session enqueued '.*"), 1u);
  });
  // On an unsupported version the stream entry throws from the call itself, so there are no frames
  // to read an error from.
  platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{14, 0, 0});
  EXPECT_EQ(processingMessage([&] { S::synthesizeStream(&state, fiveWords, promptVoice(2), {}, 3, 50, L::english); }),
            "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
}

}  // namespace
}  // namespace dezerezizi
