// The sliding-window session on the local model hub: streams per source on
// one shared load of the scripted v3 pack, engines per source from the
// end-of-utterance packs, removal, cleanup and failed creations.
#include <gtest/gtest.h>

#include <thread>

#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/StreamingVariants/SlidingWindowAsrSession.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Streaming/SlidingWindowTestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using Config = SlidingWindowAsrConfig;

namespace {

// Most checks here read the session's log rather than its internals, so the exact wording and
// order of its messages are part of what is tested: rewording one fails these tests. Packs reach a
// session in two ways. The publish helpers put them on the hub, for tests that must see a
// download, and the cache helpers put them straight into the models folder.
class SlidingWindowSession : public HubFixture {
 protected:
  // The session's own lines, in order.
  std::vector<std::string> sessionLines() const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.category == "SlidingWindowSession") out.push_back(entry.message);
    }
    return out;
  }
  // Matches whole messages, not substrings, and counts over everything in the sink since it was
  // last cleared, whichever session in the test wrote it.
  std::size_t count(const std::string& line) const {
    const auto lines = sessionLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // Looks for entries of type error only, despite the name; the same text logged at another level
  // does not count.
  bool warned(const std::string& line) const {
    for (const auto& entry : sink_->entries()) {
      if (entry.category == "SlidingWindowSession" && entry.message == line &&
          entry.type == platform::log::LogType::error)
        return true;
    }
    return false;
  }
  void publishV3() { publishPack(repo(AsrModelVersion::v3), scriptedPack("v3")); }
  void publishEou160() { publishPack(Repo::parakeetEou160, eouFolder(StreamingChunkSize::ms160)); }
  // The packs already in the default models folder, as after a download
  // (which takes seconds even from the local hub).
  void cacheV3() { copyFolder(scriptedPack("v3"), MLModelConfigurationUtils::defaultModelsDirectory(repo(AsrModelVersion::v3))); }
  void cacheEou160() {
    copyFolder(eouFolder(StreamingChunkSize::ms160), MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetEou160));
  }

  // A short script through a stream, read to the end.
  static void readsItsScript(SlidingWindowAsrManager& stream, std::uint32_t seed) {
    // Fifteen seconds of script, rendered at 16000 samples per second. Finishing ends the stream,
    // so a test calls this last on a given stream.
    const ToneScript script = heldScript(15, seed);
    streamSamples(stream, toneAudio(script, 16000));
    EXPECT_EQ(stream.finish(), script.text());
  }

  // The inherited temp_ is built before this member and destroyed after it, so the variable is set
  // from a directory that already exists. The cache helpers and the session then resolve the
  // default models folder under the same temporary root.
  platform::test::ScopedEnv dataHome_{"XDG_DATA_HOME", temp_.path().c_str()};
};

TEST_F(SlidingWindowSession, StreamsPerSourceShareOneLoadOfTheModels) {
  publishV3();
  SlidingWindowAsrSession session;
  EXPECT_FALSE(session.hasLoadedModels());
  const auto microphone = session.createStream(AudioSource::microphone, Config::defaultConfig());
  EXPECT_TRUE(session.hasLoadedModels());
  // The creation line comes after the loading lines: the models load lazily, inside the first
  // createStream, before the stream itself is made.
  EXPECT_EQ(sessionLines(), (std::vector<std::string>{"Created new SlidingWindowAsrSession", "Loading ASR models for session...",
                                                      "ASR models loaded successfully",
                                                      "Creating new stream for source: microphone"}));

  // The second source downloads and loads nothing more.
  hub_.clearRequests();
  // A different configuration from the first stream's, so the sharing is shown not to depend on
  // equal settings.
  const auto system = session.createStream(AudioSource::system, Config::lowLatency());
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_EQ(count("Loading ASR models for session..."), 1u);
  EXPECT_TRUE(logged("Creating new stream for source: system"));
  session.initializeModels();
  // One line in total after the second createStream and the explicit call, so asking again for
  // loaded models is a logged no-op.
  EXPECT_EQ(count("Models already loaded, skipping initialization"), 1u);

  EXPECT_NE(microphone, system);
  EXPECT_EQ(session.getStream(AudioSource::microphone), microphone);
  EXPECT_EQ(session.getStream(AudioSource::system), system);
  // Shared pointers compare by address, so this asks for the very same stream objects and for no
  // further entries.
  EXPECT_EQ(session.activeStreams(), (std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>{
                                         {AudioSource::microphone, microphone}, {AudioSource::system, system}}));
  EXPECT_EQ(microphone->audioSource(), AudioSource::microphone);
  EXPECT_EQ(system->audioSource(), AudioSource::system);
  EXPECT_EQ(system->config(), Config::lowLatency());
  // Different seeds give the two streams different scripts, so text leaking from one into the
  // other through the shared models would show.
  readsItsScript(*microphone, 3);
  readsItsScript(*system, 4);
}

TEST_F(SlidingWindowSession, ASecondCreationForASourceReturnsTheFirstStream) {
  cacheV3();
  SlidingWindowAsrSession session;
  const auto first = session.createStream(AudioSource::microphone, Config::defaultConfig());
  const auto second = session.createStream(AudioSource::microphone, Config::make(4, 0.85));
  EXPECT_EQ(second, first);
  // The second call's configuration is dropped, not applied to the running stream: the 4 s chunk
  // asked for above has no effect.
  EXPECT_EQ(second->config(), Config::defaultConfig());
  EXPECT_TRUE(warned("Stream already exists for source: microphone. Returning existing stream."));

  // Overlapping creations for one source make one stream.
  std::shared_ptr<SlidingWindowAsrManager> a, b;
  // The models are already loaded by the first creation, so the two threads compete only over
  // making the stream. They ask for different configurations and either may win, which is why only
  // the identity of the results is checked.
  std::jthread one([&] { a = session.createStream(AudioSource::system, Config::defaultConfig()); });
  std::jthread two([&] { b = session.createStream(AudioSource::system, Config::lowLatency()); });
  // Both threads write their result through a captured reference, so they must be joined before a
  // and b are read. Left to the destructors, the joins would come after the checks.
  one.join();
  two.join();
  EXPECT_EQ(a, b);
  // Whichever call comes second must find the first one's stream, giving exactly one creation line
  // and one warning.
  EXPECT_EQ(count("Creating new stream for source: system"), 1u);
  EXPECT_TRUE(warned("Stream already exists for source: system. Returning existing stream."));
}

TEST_F(SlidingWindowSession, EnginesAreKeptApartFromStreamsAndLoadTheirOwnModels) {
  cacheV3();
  cacheEou160();
  {
    // An engine alone never loads the shared models.
    SlidingWindowAsrSession session;
    const auto engine = session.createEngine(AudioSource::system, StreamingModelVariant::parakeetEou160ms);
    EXPECT_FALSE(session.hasLoadedModels());
    // Checked before the second session below is made, because its createStream adds this line to
    // the same sink.
    EXPECT_EQ(count("Loading ASR models for session..."), 0u);
    EXPECT_EQ(session.getEngine(AudioSource::system), engine);
    // Streams and engines are looked up separately, so an engine under a source does not answer
    // for a stream there.
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);
  }
  SlidingWindowAsrSession session;
  const auto stream = session.createStream(AudioSource::microphone, Config::defaultConfig());
  const auto engine = session.createEngine(AudioSource::microphone, StreamingModelVariant::parakeetEou160ms);
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(logged("Creating Parakeet EOU 120M (160ms) engine for source: microphone"));
  EXPECT_EQ(session.getStream(AudioSource::microphone), stream);
  EXPECT_EQ(session.getEngine(AudioSource::microphone), engine);

  // Another variant for the same source: the first engine, with a warning.
  EXPECT_EQ(session.createEngine(AudioSource::microphone, StreamingModelVariant::parakeetEou320ms), engine);
  EXPECT_TRUE(warned("Engine already exists for source: microphone. Returning existing engine."));
  EXPECT_EQ(count("Creating Parakeet EOU 120M (320ms) engine for source: microphone"), 0u);
}

TEST_F(SlidingWindowSession, RemovingForgetsWithoutStopping) {
  cacheV3();
  cacheEou160();
  SlidingWindowAsrSession session;
  const std::size_t before = sessionLines().size();
  session.removeStream(AudioSource::microphone);
  session.removeEngine(AudioSource::microphone);
  // Removing a source that holds nothing is silent: no removal line and no exception.
  EXPECT_EQ(sessionLines().size(), before);

  const auto stream = session.createStream(AudioSource::microphone, Config::defaultConfig());
  const auto engine = session.createEngine(AudioSource::microphone, StreamingModelVariant::parakeetEou160ms);
  session.removeStream(AudioSource::microphone);
  session.removeEngine(AudioSource::microphone);
  EXPECT_TRUE(logged("Removed stream for source: microphone"));
  EXPECT_TRUE(logged("Removed engine for source: microphone"));
  EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);
  EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);
  EXPECT_TRUE(session.activeStreams().empty());
  // The caller's stream still runs.
  readsItsScript(*stream, 5);
}

TEST_F(SlidingWindowSession, CleanupStopsEverythingAndDropsTheModels) {
  cacheV3();
  cacheEou160();
  {
    SlidingWindowAsrSession session;
    session.initializeModels();
    // Drops the creation and loading lines, so the comparison below starts at the cleanup.
    sink_->clear();
    session.cleanup();
    EXPECT_EQ(sessionLines(), (std::vector<std::string>{"Cleaning up SlidingWindowAsrSession...",
                                                        "SlidingWindowAsrSession cleanup complete"}));
    EXPECT_FALSE(session.hasLoadedModels());
  }

  SlidingWindowAsrSession session;
  const auto stream = session.createStream(AudioSource::microphone, Config::defaultConfig());
  // Both subscriptions are taken before the cleanup, so that the receivers can observe how it ends
  // the stream.
  auto updates = stream->transcriptionUpdates();
  auto tokens = stream->tokenUpdates();
  const auto engine = session.createEngine(AudioSource::system, StreamingModelVariant::parakeetEou160ms);
  sink_->clear();
  session.cleanup();
  // Streams are cancelled before engines are reset, and the completion line comes last.
  EXPECT_EQ(sessionLines(),
            (std::vector<std::string>{"Cleaning up SlidingWindowAsrSession...", "Cancelled stream for source: microphone",
                                      "Reset engine for source: system", "SlidingWindowAsrSession cleanup complete"}));
  for (const AudioSource source : {AudioSource::microphone, AudioSource::system}) {
    EXPECT_EQ(session.getStream(source), nullptr);
    EXPECT_EQ(session.getEngine(source), nullptr);
  }
  EXPECT_TRUE(session.activeStreams().empty());
  EXPECT_FALSE(session.hasLoadedModels());
  // The stream was cancelled; the engine was reset and keeps its models.
  EXPECT_FALSE(updates.receive());
  // The two channels end differently: the transcription updates simply run out, while the token
  // updates end with a cancellation error.
  EXPECT_TRUE(readTokens(tokens).endedWith<platform::Cancelled>());
  // The decoder is reached through the concrete type, hence the cast and the null check before it
  // is used.
  const auto* eou = dynamic_cast<StreamingEouAsrManager*>(engine.get());
  ASSERT_NE(eou, nullptr);
  EXPECT_TRUE(eou->rnntDecoder().has_value());

  // The session is empty again and loads the models for its next stream.
  const auto again = session.createStream(AudioSource::microphone, Config::defaultConfig());
  // The test still holds the cancelled stream, so its address cannot be reused and unequal
  // pointers do mean a new object.
  EXPECT_NE(again, stream);
  // The sink was cleared just before the cleanup, so the first load is not counted and this one
  // line is the reload.
  EXPECT_EQ(count("Loading ASR models for session..."), 1u);
  readsItsScript(*again, 6);
}

TEST_F(SlidingWindowSession, AFailedCreationRecordsNothing) {
  // Nothing on the hub yet: both loads fail and the session stays empty.
  SlidingWindowAsrSession session;
  EXPECT_ANY_THROW(session.createStream(AudioSource::microphone, Config::defaultConfig()));
  EXPECT_FALSE(session.hasLoadedModels());
  EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);
  // The load comes before the creation line, so a failed load leaves neither that line nor the
  // success line.
  EXPECT_EQ(count("Creating new stream for source: microphone"), 0u);
  EXPECT_EQ(count("ASR models loaded successfully"), 0u);
  EXPECT_ANY_THROW(session.createEngine(AudioSource::microphone, StreamingModelVariant::parakeetEou160ms));
  EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);

  // A configuration the stream refuses at its start is not recorded either.
  cacheV3();
  Config bad = Config::defaultConfig();
  // Longer than the 8 s limit on chunks. The models are cached by now, so the load succeeds and
  // the refusal can only come from the configuration.
  bad.chunkSeconds = 14;
  try {
    session.createStream(AudioSource::microphone, bad);
    // Without this the test would pass silently if nothing were thrown; the catch is written out
    // so that the kind of the error can be checked.
    ADD_FAILURE() << "started";
  } catch (const SlidingWindowAsrError& error) {
    EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
  }
  EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);
  EXPECT_TRUE(session.activeStreams().empty());

  // Once the models are there, the same calls succeed.
  cacheEou160();
  // The same session is used after three failures, so none of them may leave the source marked as
  // taken or the models as unavailable.
  readsItsScript(*session.createStream(AudioSource::microphone, Config::defaultConfig()), 7);
  EXPECT_NE(session.createEngine(AudioSource::microphone, StreamingModelVariant::parakeetEou160ms), nullptr);
}

}  // namespace
