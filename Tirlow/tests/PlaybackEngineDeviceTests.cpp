// The engine on a sound device: a JACK server of the test's own on its
// dummy back end, played through PortAudio's JACK host.
#include <gtest/gtest.h>

#include "PlaybackTestSupport.h"
#include "Tirlow/Playback/PlaybackEngine.h"
#include "platform/audio/tests/JackServer.h"
#include "platform/foundation/Logging/Log.h"

using namespace tirlow;
using namespace tirlow::testing;

namespace {

// The name PortAudio gives its JACK host. The engine is told to open its output on this host
// alone.
constexpr const char* jackHost = "JACK Audio Connection Kit";
constexpr std::int64_t period = platform::audio::testing::JackServer::period;

// Runs the engine in real time against one JACK server shared by the suite. Tests wait with
// eventually() for what the device's callbacks do, and compare frame counts rather than elapsed
// time.
class PlaybackEngineDeviceTest : public ::testing::Test {
 protected:
  // The result of starting the server is kept for the whole suite, so that SetUp can fail each
  // test with the reason before an engine is made.
  static void SetUpTestSuite() { failure = new std::string(server.start()); }
  static void TearDownTestSuite() {
    server.stop();
    delete failure;
  }

  void SetUp() override {
    ASSERT_EQ(*failure, "") << "the JACK dummy server is needed";
    // The frame numbers in this file follow from this rate: a plan of 3 s is 144000 frames.
    builder->rate = 48000;
    builder->channels = 2;
  }

  // Engines are closed before the thread check, which would otherwise find their threads still
  // running. What they had posted to the main executor is run last.
  void TearDown() override {
    for (auto& e : engines) e->close();
    engines.clear();
    expectNoThreadsLeft();
    main.runPending();
  }

  // Each engine is kept in the list, so TearDown closes it even when an assertion leaves the test
  // early.
  std::shared_ptr<PlaybackEngine> makeEngine(double seconds, const std::string& host = jackHost) {
    engines.push_back(PlaybackEngine::make(builder, planOf(seconds), RenderSettings(),
                                           PlaybackEngine::Output::device({host}), 0, {&main, clock}));
    return engines.back();
  }

  // The cast is unchecked: it holds only for an engine made with a device output whose back end
  // exists.
  platform::audio::DeviceAudioOutput& device(PlaybackEngine& engine) {
    return static_cast<platform::audio::DeviceAudioOutput&>(*engine.backEnd());
  }

  // Bank 1 is the first one an engine installs. One second at 48000 Hz must be buffered, or the
  // bank be done if its edit is shorter, so that playing doesn't start on a nearly empty ring.
  bool ready(PlaybackEngine& engine) {
    return eventually(main, [&] {
      PlaybackBank* bank = engine.hasGraphs() ? engine.bank(1) : nullptr;
      return bank != nullptr && (bank->available() >= 48000 || bank->isDone());
    });
  }

  static inline platform::audio::testing::JackServer server;
  static inline std::string* failure = nullptr;
  platform::ManualExecutor main;
  std::shared_ptr<SystemPlaybackClock> clock = std::make_shared<SystemPlaybackClock>();
  std::shared_ptr<TestBuilder> builder = std::make_shared<TestBuilder>();
  std::vector<std::shared_ptr<PlaybackEngine>> engines;
};

}  // namespace

TEST_F(PlaybackEngineDeviceTest, AnEditPlaysToItsEndInTheDevicesPeriods) {
  auto engine = makeEngine(3);
  ASSERT_TRUE(ready(*engine));
  engine->play();
  ASSERT_TRUE(engine->isPlaying()) << engine->error().value_or("");
  ASSERT_TRUE(eventually(main, [&] { return !engine->isPlaying(); }));
  // The device pulls whole periods and so may take more than 144000 frames, but the position stops
  // at the edit's end: 144000 / 48000 = 3.0 exactly.
  EXPECT_EQ(engine->position(), 3.0);
  EXPECT_EQ(engine->core().position, 144000);
  // Every pull was one whole period and none came up short while playing,
  // so the edit took the periods up to the one holding its last frame:
  // 144000 frames within one period of 563 periods.
  EXPECT_EQ(engine->core().underruns, 0) << "buffered before playing, no call came up short";
  const auto stats = device(*engine).statistics();
  EXPECT_EQ(stats.frames, stats.callbacks * period);
  EXPECT_GE(stats.frames, 144000);
  EXPECT_FALSE(device(*engine).isRunning()) << "the device is paused at the end";
}

TEST_F(PlaybackEngineDeviceTest, PauseAndResumeKeepThePositionWithinOneBuffer) {
  auto engine = makeEngine(10);
  ASSERT_TRUE(ready(*engine));
  engine->play();
  ASSERT_TRUE(eventually(main, [&] { return engine->position() > 0.3; }));
  engine->pause();
  // Read after pause(), as is the device's frame count below, so the two serve as a common
  // starting point for the comparison after resuming.
  const std::int64_t paused = engine->core().position;
  EXPECT_EQ(engine->position(), double(paused) / 48000);
  const std::int64_t pulled = device(*engine).statistics().frames;
  EXPECT_FALSE(device(*engine).isRunning());
  engine->play();
  // Ten periods are enough to tell a playhead that moves with the device from one that jumped or
  // stood still; the check below allows a difference of one period.
  ASSERT_TRUE(eventually(main, [&] { return device(*engine).statistics().frames >= pulled + 10 * period; }));
  engine->pause();
  const std::int64_t played = engine->core().position - paused;
  const std::int64_t pulledSince = device(*engine).statistics().frames - pulled;
  EXPECT_LE(std::abs(played - pulledSince), period) << "resumed where it paused, nothing skipped";
}

TEST_F(PlaybackEngineDeviceTest, TheMainAndTheMomentEnginePlayAtOnce) {
  auto engine = makeEngine(10);
  auto moment = engine->momentEngine(planOf(2));
  // This engine doesn't come from makeEngine, so it has to be added by hand for TearDown to close
  // it.
  engines.push_back(moment);
  ASSERT_TRUE(ready(*engine));
  ASSERT_TRUE(ready(*moment));
  engine->play();
  moment->play();
  ASSERT_TRUE(eventually(main, [&] { return engine->position() > 0.2 && moment->position() > 0.2; }));
  EXPECT_TRUE(engine->isPlaying());
  EXPECT_TRUE(moment->isPlaying());
}

TEST_F(PlaybackEngineDeviceTest, WithoutADeviceTheEngineStopsAndSaysSo) {
  auto sink = std::make_shared<platform::log::MemorySink>();
  // The sink is in place before the engine exists, so the count of one entry below covers the
  // engine's whole life.
  platform::log::setSinks({sink});
  auto engine = makeEngine(3, "No Such Host");
  engine->play();
  // Checked without waiting: play() has already met the failure and undone the playing state when
  // it returns. The user's text stays general, while the log entry gives the reason.
  EXPECT_FALSE(engine->isPlaying());
  EXPECT_FALSE(engine->core().playing);
  EXPECT_EQ(engine->error(), "No sound output could be opened, so playback stopped. Press Play to try again.");
  const auto entries = sink->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "The audio engine could not start: no output device");  // the reason, in the clear
  EXPECT_EQ(entries[0].subsystem, "com.tirlow.tirlow");
  EXPECT_EQ(entries[0].category, "Playback");
  EXPECT_EQ(entries[0].type, platform::log::LogType::error);
  platform::log::setSinks({});
}

TEST_F(PlaybackEngineDeviceTest, AStreamThatStopsOnItsOwnIsRestartedByTheNextTick) {
  auto engine = makeEngine(10);
  ASSERT_TRUE(ready(*engine));
  engine->play();
  ASSERT_TRUE(eventually(main, [&] { return device(*engine).statistics().callbacks > 5; }));
  EXPECT_EQ(device(*engine).statistics().starts, 1);
  // Ends the stream from inside its callback, without the engine having asked for a pause. The
  // engine still means to play, which is why its tick starts the device a second time.
  device(*engine).finishFromCallbackForTesting();
  ASSERT_TRUE(eventually(main, [&] { return device(*engine).statistics().starts == 2; }))
      << "the tick restarts a device that stopped by itself";
  const std::int64_t calls = device(*engine).statistics().callbacks;
  // A higher start count alone doesn't show sound: 20 further callbacks prove that the restarted
  // stream is running.
  ASSERT_TRUE(eventually(main, [&] { return device(*engine).statistics().callbacks > calls + 20; }));
  EXPECT_TRUE(engine->isPlaying());
  EXPECT_FALSE(engine->error().has_value());
}
