// The manager over the scripted encoder and a scripted language model:
// tone scripts of any length become exactly their words, as buffers, as
// files and live; the quiet-point cut, the stop and cap rules, the live
// context renewal and the gate's order.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "Dezerezizi/tests/LFM3Audio/LFM3AudioPackSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::ml::Model;

namespace {

// Live appends of random sizes from 1 to 48,000 samples.
std::string transcribeLive(LFM3AudioManager& manager, const std::vector<float>& samples, std::uint32_t seed) {
  // The fixed seed repeats the same cuts on each run. The largest piece is three seconds, so one
  // append may bring several chunks, and small ones none.
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> size(1, 48000);
  manager.startLiveTranscription();
  for (std::size_t at = 0; at < samples.size();) {
    const std::size_t count = std::min(size(random), samples.size() - at);
    // Appends return the text so far; it is ignored here because the finished transcript is what
    // callers compare.
    manager.appendLiveAudio(std::span<const float>(samples).subspan(at, count));
    at += count;
  }
  return manager.finishLiveTranscription();
}

}  // namespace

TEST(LFM3AudioManager, QuietPointSplitKeepsShortBuffersWholeAndCutsLongOnesNearThirtySeconds) {
  using Split = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // 640,000 samples are 40 s, the longest buffer that stays in one piece. One more sample makes
  // the next case split.
  EXPECT_EQ(LFM3AudioManager::splitAtQuietPoints(std::vector<float>(640000, 0.1f)), (Split{{0, 640000}}));
  // Silence everywhere: the earliest window of the search wins.
  EXPECT_EQ(LFM3AudioManager::splitAtQuietPoints(std::vector<float>(640001, 0.0f)),
            (Split{{0, 480000 - 79840}, {480000 - 79840, 640001}}));

  // Noise with one quiet window: the cut falls in its middle.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> x(640001);
  for (auto& v : x) v = noise(random);
  // The cut lands in the middle of the 320 quiet samples: 470000 + 160 = 470160. In silence the
  // first window starts at 400000, which gives 400160, the same as 480000 - 79840.
  std::fill(x.begin() + 470000, x.begin() + 470320, 0.0f);
  EXPECT_EQ(LFM3AudioManager::splitAtQuietPoints(x), (Split{{0, 470160}, {470160, 640001}}));

  // Three minutes of noise: contiguous pieces within their bounds.
  std::vector<float> longer(2'880'000);
  for (auto& v : longer) v = noise(random);
  const auto pieces = LFM3AudioManager::splitAtQuietPoints(longer);
  // With cuts at most 479,840 samples apart, 2,880,000 samples can't fit into fewer than six
  // pieces.
  ASSERT_GE(pieces.size(), 6u);
  EXPECT_EQ(pieces.front().first, 0);
  EXPECT_EQ(pieces.back().second, 2'880'000);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto length = pieces[i].second - pieces[i].first;
    if (i + 1 < pieces.size()) {
      // Each piece starts where the one before it ended, so no sample is lost or heard twice.
      EXPECT_EQ(pieces[i].second, pieces[i + 1].first);
      // The search runs from 25 s to 30 s into a piece. The middle of its first window is 400000 +
      // 160 and that of its last is 480000 - 160.
      EXPECT_GE(length, 400160);
      EXPECT_LE(length, 479840);
    } else {
      // The last piece ends with the audio, not at a cut, so it has only an upper bound.
      EXPECT_LE(length, 480000);
    }
  }
}

TEST(LFM3AudioManager, ToneScriptsOfOneSecondToThreeMinutesGiveTheirWords) {
  // One rig serves all four lengths, so state left behind by one transcription would spoil the
  // words of the next.
  LFM3ManagerRig rig;
  for (const double seconds : {1.0, 12.0, 45.0, 180.0}) {
    SCOPED_TRACE(seconds);
    const auto script = lfm3ScriptOf(seconds);
    const auto result = rig.manager->transcribe(std::span<const float>(script.samples));
    EXPECT_EQ(result.text, script.text);
    EXPECT_DOUBLE_EQ(result.audioDuration, static_cast<double>(script.samples.size()) / 16000.0);
    EXPECT_GT(result.tokenCount, 0);
    EXPECT_GT(result.rtfx(), 0);
  }
  // Over 40 s: one reset and one prefill per piece.
  const auto prefills = rig.prefills();
  EXPECT_EQ(rig.model->resets, static_cast<int>(prefills.size()));
  // The two short scripts give one piece each, 45 s at least two and three minutes at least six,
  // which makes ten or more.
  EXPECT_GT(prefills.size(), 8u);
  for (const auto& call : prefills) {
    EXPECT_EQ(*call.excluded, (std::set<std::int32_t>{125012, 125015, 125031, 125032}));
  }
}

TEST(LFM3AudioManager, TheLanguageGoesIntoThePromptAroundThePlaceholders) {
  LFM3ManagerRig rig;
  const auto script = lfm3Script({3, 5});
  rig.manager->transcribe(std::span<const float>(script.samples), "German");
  // The expected ids are built by hand in the order the model must see them: the prefix with the
  // language, one placeholder for each audio row, then the suffix.
  const auto [prefix, suffix] = LFM3AudioPrompts::transcriptionPrompt("German");
  auto expected = rig.probe->encode(prefix);
  const auto rows = rig.prefills().at(0).audioRows;
  expected.insert(expected.end(), static_cast<std::size_t>(rows), LFM3AudioTokens::audioPlaceholderId);
  const auto tail = rig.probe->encode(suffix);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(rig.prefills().at(0).ids, expected);
  // The row count above came from the call itself, so it is pinned here on its own: one row for
  // every 8 hops of 160 samples, rounded up. 16,000 samples would give 100 hops and (100 + 7) / 8
  // = 13 rows.
  EXPECT_EQ(rows, (static_cast<std::int64_t>(script.samples.size()) / 160 + 7) / 8);
}

TEST(LFM3AudioManager, WavFilesAtFortyFourKilohertzStereoGiveTheirWords) {
  // Without sox the test fails rather than being skipped, so a machine that lacks it can't pass
  // unnoticed.
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_FAIL() << "sox is needed";
  LFM3ManagerRig rig;
  auto folder = platform::PrivateTempFolder::create("lfm3-wav-");
  const auto script = lfm3Script({1, 9, 17, 24, 4});
  const auto mono = folder.path() / "mono.wav", stereo = folder.path() / "stereo.wav";
  writeWav(mono, WavFile{.sampleRate = 16000, .channels = 1, .bits = 16},
           static_cast<std::int64_t>(script.samples.size()),
           [&](int, std::int64_t i) { return script.samples[static_cast<std::size_t>(i)]; });
  // The file now differs from the model's audio in both rate and channel count, so reading it has
  // to resample and mix down. The quotes keep a path with spaces in one piece.
  const std::string convert = "sox '" + mono.string() + "' -r 44100 -c 2 '" + stereo.string() + "'";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  EXPECT_EQ(rig.manager->transcribe(stereo).text, script.text);
}

TEST(LFM3AudioManager, EmptyPiecesCountTheirTokensAndStopOrCapEndTheirIds) {
  // A special token decodes to nothing but counts.
  const std::vector<float> silence(700000, 0.0f);
  const auto special = LFM3AudioTokenizer(lfm3ModelsDir() / "scripted" / "tokenizer.json").encode("<|im_end|>").at(0);
  LFM3ManagerRig speaking([&](LFM3ScriptedLanguageModel& m) { m.quietAnswer = {special}; });
  const auto result = speaking.manager->transcribe(std::span<const float>(silence));
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(result.tokenCount, 2);  // one per piece

  // A first token of 124900 gives no ids.
  LFM3ManagerRig stops;
  EXPECT_TRUE(stops.manager->transcribeSegment(std::span<const float>(silence).first(16000), std::nullopt).empty());

  // A model that never stops: 1,024 ids kept, the next one dropped.
  LFM3ManagerRig babbling([](LFM3ScriptedLanguageModel& m) { m.babble = 300; });
  const auto ids = babbling.manager->transcribeSegment(std::span<const float>(silence).first(16000), std::nullopt);
  // The prefill gives the first id and each later call one more, so the 1,025th call gives the id
  // that goes over the cap and is dropped.
  EXPECT_EQ(ids, std::vector<std::int32_t>(1024, 300));
  EXPECT_EQ(babbling.model->calls.size(), 1025u);
}

TEST(LFM3AudioManager, SessionRulesHoldWithoutWaitingForTheGate) {
  LFM3ManagerRig rig;
  // Asking for the transcript without a session gives an empty text, while appending and finishing
  // are errors.
  EXPECT_EQ(rig.manager->liveTranscript(), "");
  EXPECT_EQ(lfm3FailureOf([&] { rig.manager->appendLiveAudio(std::vector<float>(10)); }).kind(),
            LFM3AudioError::Kind::noLiveSession);
  EXPECT_EQ(lfm3FailureOf([&] { rig.manager->finishLiveTranscription(); }).kind(), LFM3AudioError::Kind::noLiveSession);

  // From here to release() this thread holds the gate. A call below that waited for it would never
  // return, so reaching the end shows that starting, the refusals and cancelling don't wait.
  rig.manager->acquire();  // held by someone else
  rig.manager->startLiveTranscription();
  EXPECT_EQ(rig.model->prepared, (std::vector<std::int64_t>{13}));
  const std::vector<float> samples(16000, 0.0f);
  EXPECT_EQ(lfm3FailureOf([&] { rig.manager->transcribe(std::span<const float>(samples)); }).kind(),
            LFM3AudioError::Kind::liveSessionActive);
  EXPECT_EQ(lfm3FailureOf([&] { rig.manager->startLiveTranscription(); }).kind(),
            LFM3AudioError::Kind::liveSessionActive);
  EXPECT_EQ(lfm3FailureOf([&] { rig.manager->synthesize("hi", LFM3AudioVoice::female, "English", 1, 5); }).kind(),
            LFM3AudioError::Kind::liveSessionActive);
  EXPECT_EQ(rig.manager->liveTranscript(), "");
  rig.manager->cancelLiveTranscription();
  rig.manager->release();
  EXPECT_FALSE(rig.manager->hasLiveSession());

  // A failed start leaves no session.
  LFM3ManagerRig failing([](LFM3ScriptedLanguageModel& m) { m.failPrepare = true; });
  // The error reaches the caller, and the manager must be free for another start afterwards.
  EXPECT_EQ(lfm3FailureOf([&] { failing.manager->startLiveTranscription(); }).kind(),
            LFM3AudioError::Kind::processingFailed);
  EXPECT_FALSE(failing.manager->hasLiveSession());
}

TEST(LFM3AudioManager, TwoTranscriptionsRunInTheOrderTheyAskedForTheGate) {
  LFM3ManagerRig rig;
  const auto first = lfm3Script({2}), second = lfm3Script({6});
  // Holding the gate first lets both threads queue up in a known order. The second thread starts
  // only once the first is counted as waiting; otherwise either could come first.
  rig.manager->acquire();
  std::thread a([&] { rig.manager->transcribe(std::span<const float>(first.samples), "A"); });
  while (rig.manager->waitingCount() < 1) std::this_thread::yield();
  std::thread b([&] { rig.manager->transcribe(std::span<const float>(second.samples), "B"); });
  while (rig.manager->waitingCount() < 2) std::this_thread::yield();
  // Both are waiting at this point, so neither may have touched the model.
  EXPECT_TRUE(rig.model->calls.empty());
  rig.manager->release();
  a.join();
  b.join();
  const auto prefills = rig.prefills();
  ASSERT_EQ(prefills.size(), 2u);
  const auto languageA = rig.probe->encode(LFM3AudioPrompts::transcriptionPrompt("A").first);
  // The size is compared first, so that std::equal can't read past the end of the shorter list.
  EXPECT_EQ(prefills[0].ids.size() >= languageA.size() &&
                std::equal(languageA.begin(), languageA.end(), prefills[0].ids.begin()),
            true);
  // Script number n stands for entry n - 1 of wordIds, so scripts 2 and 6 are entries 1 and 5. One
  // transcription must finish before the other starts, or the ids would be interleaved.
  auto words = rig.wordIds[1];
  words.insert(words.end(), rig.wordIds[5].begin(), rig.wordIds[5].end());
  EXPECT_EQ(rig.model->heard, words) << "A's words are fed back before B's";
  EXPECT_EQ(rig.manager->waitingCount(), 0);
}

// A transcription that asked for the gate before a live session started
// is refused once its turn comes: it would reset the session's models.
TEST(LFM3AudioManager, ACallWaitingForTheGateIsRefusedWhenALiveSessionStartedMeanwhile) {
  LFM3ManagerRig rig;
  const auto script = lfm3Script({2});
  rig.manager->acquire();
  // Written by the waiting thread and read only after join(), so it needs no lock.
  std::optional<LFM3AudioError::Kind> refused;
  std::thread waiting([&] {
    refused = lfm3FailureOf([&] { rig.manager->transcribe(std::span<const float>(script.samples)); }).kind();
  });
  while (rig.manager->waitingCount() < 1) std::this_thread::yield();
  // The session starts while the other call is still queued. That call's first check may have
  // passed already, so it has to look again once it holds the gate.
  rig.manager->startLiveTranscription();
  rig.manager->release();
  waiting.join();
  EXPECT_EQ(refused, LFM3AudioError::Kind::liveSessionActive);
  EXPECT_TRUE(rig.prefills().empty());
  // The refused call must have left the session untouched, so its audio still gives the full text.
  rig.manager->appendLiveAudio(std::span<const float>(script.samples));
  EXPECT_EQ(rig.manager->finishLiveTranscription(), script.text);
}

TEST(LFM3AudioManager, LiveSessionsOfToneScriptsGiveTheirWords) {
  LFM3ManagerRig rig;
  std::uint32_t seed = 1;
  for (const double seconds : {1.0, 8.0, 45.0, 180.0}) {
    SCOPED_TRACE(seconds);
    const auto script = lfm3ScriptOf(seconds);
    // A new seed for each length gives different cuts. The manager is reused, so every session
    // also has to start clean after the one before it.
    EXPECT_EQ(transcribeLive(*rig.manager, script.samples, seed++), script.text);
    EXPECT_FALSE(rig.manager->hasLiveSession());
  }
}

TEST(LFM3AudioManager, LiveStepsFeedThePromptFirstAndRenewTheContextEveryThirtyOneChunks) {
  LFM3ManagerRig rig;
  const auto script = lfm3ScriptOf(40);
  rig.manager->startLiveTranscription();
  // Fewer than 96 new frames: nothing runs and the transcript stays.
  EXPECT_EQ(rig.manager->appendLiveAudio(std::span<const float>(script.samples).first(15000)), "");
  EXPECT_TRUE(rig.model->calls.empty());
  std::string before;
  for (std::size_t at = 15000; at < script.samples.size(); at += 16000) {
    const auto count = std::min<std::size_t>(16000, script.samples.size() - at);
    const auto text = rig.manager->appendLiveAudio(std::span<const float>(script.samples).subspan(at, count));
    // A live transcript may only grow at its end; words already shown must never change.
    EXPECT_EQ(text.substr(0, before.size()), before) << "earlier text is kept";
    before = text;
    EXPECT_EQ(rig.manager->liveTranscript(), text);
  }
  const auto prefills = rig.prefills();
  // The renewal comes with the prefill at index 31, and one more is needed to see the ordinary
  // steps resume after it.
  ASSERT_GT(prefills.size(), 32u);
  const auto& prompt = rig.manager->livePrompt();
  const auto startsWithPrompt = [&](const std::vector<std::int32_t>& ids) {
    return ids.size() >= prompt.size() && std::equal(prompt.begin(), prompt.end(), ids.begin());
  };
  for (std::size_t i = 0; i < prefills.size(); ++i) {
    SCOPED_TRACE(i);
    // The first context covers prefills 0 to 30, so the prompt is fed again at 31 and nowhere else
    // before the end. The other steps go on from the kept context and open with the segment end
    // id.
    EXPECT_EQ(startsWithPrompt(prefills[i].ids), i == 0 || i == 31);
    if (i != 0 && i != 31) {
      EXPECT_EQ(prefills[i].ids.front(), LFM3AudioTokens::segmentEndId);
    }
    EXPECT_EQ(prefills[i].excluded->count(124900), 1u);
  }
  // One reset at the start and one at the renewal.
  EXPECT_EQ(rig.model->resets, 2);
  EXPECT_EQ(rig.manager->finishLiveTranscription(), script.text);
  // Only the final step leaves 124900 open to be chosen; the earlier steps exclude it.
  EXPECT_EQ(*rig.prefills().back().excluded, (std::set<std::int32_t>{125031, 125032}));
}

TEST(LFM3AudioManager, ALiveStepWithoutRowsThatIsNotFinalFeedsNothing) {
  LFM3ManagerRig rig;
  LFM3AudioManager::LiveState state{LFM3AudioLogMel()};
  state.pendingIds = {7, 8};
  // Marks the context as already holding the prompt, so that the ids fed below are the pending
  // ones alone.
  state.fresh = false;
  rig.manager->decodeLiveChunk({}, 0, false, state);
  EXPECT_TRUE(rig.model->calls.empty());
  EXPECT_EQ(state.pendingIds, (std::vector<std::int32_t>{7, 8}));
  // The step counts as a chunk even though the model was not called, and its pending ids wait for
  // the next step.
  EXPECT_EQ(state.chunks, 1);
  // Final, with pending ids: they are fed alone.
  rig.manager->decodeLiveChunk({}, 0, true, state);
  ASSERT_EQ(rig.model->calls.size(), 1u);
  EXPECT_EQ(rig.model->calls[0].ids, (std::vector<std::int32_t>{7, 8}));
}

TEST(LFM3AudioManager, AfterAFailedAppendTheNextOneWorksAndEarlierTextStays) {
  LFM3ManagerRig rig;
  const auto script = lfm3Script({4, 8, 12, 16, 20, 24, 3, 7});
  const std::span<const float> samples(script.samples);
  rig.manager->startLiveTranscription();
  // The failure is placed in the second half, so there is earlier text that must survive it.
  const auto half = samples.size() / 2;
  const auto first = rig.manager->appendLiveAudio(samples.first(half));
  EXPECT_FALSE(first.empty());
  // Calls are counted from 1, so the count so far plus one makes the very next call fail.
  rig.model->failAtCall = static_cast<std::int64_t>(rig.model->calls.size()) + 1;
  EXPECT_EQ(lfm3FailureOf([&] { rig.manager->appendLiveAudio(samples.subspan(half, 20000)); }).kind(),
            LFM3AudioError::Kind::processingFailed);
  // The failed append must add nothing to the transcript.
  EXPECT_EQ(rig.manager->liveTranscript(), first);
  const auto resets = rig.model->resets;
  // The second half is sent again from its start. The failed step may have left the model's
  // context half written, so this append must begin with a reset.
  const auto text = rig.manager->appendLiveAudio(samples.subspan(half));
  EXPECT_EQ(rig.model->resets, resets + 1) << "the context is renewed";
  EXPECT_EQ(text.substr(0, first.size()), first);
  // The running text has one more character at its front than the finished text, so the comparison
  // is shifted by one.
  EXPECT_EQ(rig.manager->finishLiveTranscription().substr(0, first.size() - 1), first.substr(1));
}

TEST(LFM3AudioManager, TheToneScriptPackTranscribesBuffersAndLiveAudioExactly) {
  // This test runs the models of a pack instead of the scripted ones, with all five parts on the
  // CPU.
  const LFM3AudioComputeUnits units{platform::ml::ComputeUnits::cpuOnly, platform::ml::ComputeUnits::cpuOnly,
                                    platform::ml::ComputeUnits::cpuOnly, platform::ml::ComputeUnits::cpuOnly,
                                    platform::ml::ComputeUnits::cpuOnly};
  const auto models = LFM3AudioModels::load(lfm3ScriptPack(), LFM3AudioBackend::coreML, false, units);
  LFM3AudioManager manager(models);
  const auto words = lfm3PackWords();
  LFM3AudioTokenizer tokenizer(models.tokenizerURL);
  // Each word with its leading space has to be a single token in this pack's vocabulary, or the
  // scripts would not match the model's answers one for one.
  for (const auto& word : words) EXPECT_EQ(tokenizer.encode(" " + word).size(), 1u) << word;
  std::uint32_t seed = 3;
  for (const double seconds : {1.0, 45.0, 180.0}) {
    SCOPED_TRACE(seconds);
    const auto script = lfm3ScriptOf(seconds, words);
    // An empty script would make the two comparisons below pass without proving anything.
    ASSERT_FALSE(script.text.empty());
    EXPECT_EQ(manager.transcribe(std::span<const float>(script.samples)).text, script.text);
    EXPECT_EQ(transcribeLive(manager, script.samples, seed++), script.text);
  }
}

TEST(LFM3AudioManager, AnAppendDoesNotOverwriteASessionStartedWhileItRan) {
  LFM3ManagerRig rig;
  const auto script = lfm3ScriptOf(8);
  std::mutex gate;
  std::condition_variable turn;
  bool entered = false, go = false;
  // Stops the append inside its first model call until the test sets go. Later calls pass straight
  // through, so the append can finish and the new session is not held up. wait() gives up the lock
  // while it sleeps, which lets the test take it.
  rig.model->onForward = [&] {
    std::unique_lock lock(gate);
    if (entered) return;
    entered = true;
    turn.notify_all();
    turn.wait(lock, [&] { return go; });
  };
  rig.manager->startLiveTranscription();
  std::thread append([&] { rig.manager->appendLiveAudio(std::span<const float>(script.samples)); });
  bool reached = false;
  {
    std::unique_lock lock(gate);
    // Limited to a minute, so an append that never calls the model ends in a failure and not in a
    // hang.
    reached = turn.wait_for(lock, std::chrono::seconds(60), [&] { return entered; });
  }
  if (!reached) {
    // The thread must be joined before FAIL() leaves the test, since destroying a joinable thread
    // ends the program.
    append.join();
    FAIL() << "the append never reached the language model";
  }
  // Both calls must return while the old append is still inside the model.
  rig.manager->cancelLiveTranscription();
  rig.manager->startLiveTranscription();
  {
    // Set under the lock, so the sleeping thread can't miss the change between its check and its
    // wait.
    std::lock_guard lock(gate);
    go = true;
  }
  turn.notify_all();
  append.join();
  // The old append has finished by now. It must neither have closed the new session nor written
  // its own text into it.
  EXPECT_TRUE(rig.manager->hasLiveSession());
  EXPECT_EQ(rig.manager->liveTranscript(), "") << "the new session starts empty";
  // The old append ran on after the new start: the new session's audio must
  // not meet the encoder state that run left behind.
  const std::size_t before = rig.prefills().size();
  // The prefills counted just before belong to the old run, so index before is the first one made
  // for the new session.
  rig.manager->appendLiveAudio(std::span<const float>(script.samples));
  EXPECT_EQ(rig.manager->finishLiveTranscription(), script.text);
  const auto prefills = rig.prefills();
  ASSERT_GT(prefills.size(), before);
  ASSERT_FALSE(prefills[before].encoderCalls.empty());
  EXPECT_EQ(prefills[before].encoderCalls.front(), 1.0f) << "the new session's first call follows a reset";
}
