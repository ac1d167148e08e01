// The PocketTtsSmall manager on the generated speaking pack: default
// voices, the not-initialised error, how voices are found and cached,
// temperatures and seeds, post-processing, the log lines, failed loads and
// WAV files; then the PocketTtsSmallSpeech suite, from an empty models root
// on the local hub through the real runtime.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/Phonon/PhononTextNormalizer.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsPostProcessing.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallManager.h"
#include "Dezerezizi/TtsFrontEnd/AudioPostProcessor.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsHubSupport.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsSynthesisSupport.h"
#include "Dezerezizi/tests/support/PocketTtsPredictionRecorder.h"
#include "Dezerezizi/tests/support/PocketTtsSmallPackWriter.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi::testing {
namespace small_manager {
namespace {

namespace fs = std::filesystem;
using S = PocketTtsSynthesizer;
using M = PocketTtsSmallModel;
using Manager = PocketTtsSmallManager;
using Precision = PocketTtsSmallMimiPrecision;
using pockettts_test::endsWithoutHanging;
constexpr auto cpu = platform::ml::ComputeUnits::cpuOnly;

fs::path speakingPack() { return pockettts_test::models() / "small" / "speaking"; }

// Receives until the stream answers with nothing, which is its end, so it returns after the last
// frame. Without an end it would wait on, hence the endsWithoutHanging around its callers.
std::vector<S::AudioFrame> drain(S::FrameStream stream) {
  std::vector<S::AudioFrame> frames;
  while (auto frame = stream.receive()) frames.push_back(std::move(*frame));
  return frames;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// What sox reads of a WAV file.
std::string soxInfo(const fs::path& file, const char* option) {
  // Errors of the tool are thrown away and leave an empty string, so a missing soxi or an
  // unreadable file shows up as a failed comparison in the test. The quotes let the path contain
  // spaces.
  const std::string command = "soxi " + std::string(option) + " '" + file.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[128];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class PocketTtsSmallManagerTest : public PocketTtsHub {
 protected:
  // A private copy of the speaking pack, which tests may change.
  fs::path pack() {
    const fs::path folder = temp_.path() / "pack";
    // The copy is made on the first call. Later calls return the same folder with whatever the
    // test has added or removed, which is how load(pack()) picks up changed voices.
    if (!fs::exists(folder)) copyFolder(speakingPack(), folder);
    return folder;
  }
  std::unique_ptr<Manager> loaded(M model = M::english7m, Precision precision = Precision::fp16Fused) {
    auto manager = std::make_unique<Manager>(model, std::nullopt, cpu, precision);
    manager->load(pack());
    return manager;
  }
  // The voice position of a session made for the voice, the session ended.
  static std::int64_t voicePosition(Manager& manager, const std::string& voice) {
    // The position is the length of the voice's prompt, and the tests use it to tell which file a
    // voice was read from. Errors of makeSession pass through to the caller, who may expect them.
    std::int64_t position = -1;
    endsWithoutHanging([&] {
      auto session = manager.makeSession(voice);
      // The session is given no text, so cancelling at once ends it; its voice position can still
      // be read afterwards.
      session->cancel();
      position = session->voicePosition();
    });
    return position;
  }
  std::vector<std::string> managerLines() const { return messagesIn("PocketTtsSmallManager"); }
};

TEST_F(PocketTtsSmallManagerTest, DefaultVoices) {
  for (const auto model : allPocketTtsSmallModels) {
    EXPECT_EQ(Manager(model).defaultVoice(), model == M::phonon31m ? "default" : "alba") << rawValue(model);
  }
  // A voice named in the constructor goes before the model's own default, which would be "alba"
  // for this model.
  Manager named(M::english2m, "default");
  EXPECT_EQ(named.defaultVoice(), "default");
  // The name is not checked here: nothing is loaded yet, and an unknown voice fails when a session
  // is made.
  named.setDefaultVoice("anyone");
  EXPECT_EQ(named.defaultVoice(), "anyone");
  EXPECT_EQ(Manager(M::english7m, std::nullopt, cpu, Precision::fp32).mimiPrecision, Precision::fp32);
}

TEST_F(PocketTtsSmallManagerTest, NothingBeforeLoading) {
  Manager manager(M::english7m);
  EXPECT_FALSE(manager.isLoaded());
  EXPECT_FALSE(manager.architecture());
  const fs::path file = temp_.path() / "out.wav";
  // Each entry point that needs a loaded pack must fail with the same error, the one that writes a
  // file included.
  for (const auto& entry : std::vector<std::function<void()>>{
           [&] { manager.availableVoices(); },
           [&] { manager.makeSession(); },
           [&] { manager.synthesizeStream("Hi."); },
           [&] { manager.synthesizeSamples("Hi."); },
           [&] { manager.synthesize("Hi."); },
           [&] { manager.synthesizeToFile("Hi.", file); },
       }) {
    try {
      entry();
      ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
      EXPECT_EQ(error.which(), PocketTTSError::Case::modelNotFound);
      // The error type puts "Model ... not found" around the name it is given, and the name here
      // is itself a sentence, hence the two "not".
      EXPECT_STREQ(error.what(), "Model PocketTTS small model not initialized not found");
    }
  }
  // The check for a loaded model comes before the file is opened, so not even an empty file is
  // left.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(PocketTtsSmallManagerTest, VoicesAreFoundAndCached) {
  auto manager = loaded();
  EXPECT_TRUE(manager->isLoaded());
  EXPECT_EQ(manager->architecture()->dModel, 64);
  const fs::path bin = pack() / "constants_bin";

  // A cache voice file wins over the embedding voice of the same name.
  EXPECT_EQ(voicePosition(*manager, "embedded"), smallVoiceRows);
  EXPECT_EQ(voicePosition(*manager, "default"), smallDefaultLength);
  fs::copy_file(bin / "default.safetensors", bin / "embedded.safetensors");
  // The load is needed because the voice was cached under its name by the check above; without it
  // the old length would come back.
  manager->load(pack());
  EXPECT_EQ(voicePosition(*manager, "embedded"), smallDefaultLength);
  fs::remove(bin / "embedded.safetensors");

  // Embedding voices are prefilled once per name and load.
  manager->load(pack());
  {
    PocketTtsPredictionRecorder calls;
    const auto prefills = [&] {
      std::int64_t n = 0;
      // The comparison counts as 0 or 1, so this adds up the prefill calls. The sessions get no
      // text, so each prefill seen here belongs to a voice.
      for (const auto& call : calls.calls()) n += call.function == "prefill";
      return n;
    };
    voicePosition(*manager, "embedded");
    EXPECT_EQ(prefills(), 1);
    voicePosition(*manager, "embedded");
    // The second session takes the stored result, so the count stays at 1. Loading again empties
    // the voice cache, and the next use makes it 2.
    EXPECT_EQ(prefills(), 1);
    manager->load(pack());
    voicePosition(*manager, "embedded");
    EXPECT_EQ(prefills(), 2);
  }

  // "en/alba" is read as "enalba" and cached under "en/alba".
  fs::copy_file(bin / "default.safetensors", bin / "enalba.safetensors");
  EXPECT_EQ(voicePosition(*manager, "en/alba"), smallDefaultLength);
  fs::remove(bin / "enalba.safetensors");
  // The file is gone, so this answer can come from the cache alone. The next line asks for the
  // name without the slash, which has no entry of its own, and fails.
  EXPECT_EQ(voicePosition(*manager, "en/alba"), smallDefaultLength);
  EXPECT_ANY_THROW(voicePosition(*manager, "enalba"));

  // A voice that fails to load leaves no entry.
  EXPECT_ANY_THROW(voicePosition(*manager, "nobody"));
  fs::copy_file(bin / "alba.safetensors", bin / "nobody.safetensors");
  // Had the failure been remembered, the voice would still be refused now that its file exists.
  EXPECT_EQ(voicePosition(*manager, "nobody"), smallAlbaLength);
  // The list follows the pack's voices and not the cache: "en/alba" is cached but has no file any
  // more, so it is missing here.
  EXPECT_EQ(manager->availableVoices(), (std::vector<std::string>{"alba", "default", "embedded", "nobody"}));
}

TEST_F(PocketTtsSmallManagerTest, TemperaturesAndSeeds) {
  auto manager = loaded();
  endsWithoutHanging([&] {
    auto session = manager->makeSession();
    EXPECT_EQ(session->temperature(), 0.7f);  // the pack's
    session->cancel();
    // Zero is a real choice and must not be taken for "not given", which would bring back the
    // pack's 0.7.
    session = manager->makeSession(std::nullopt, 0.0f);
    EXPECT_EQ(session->temperature(), 0.0f);
    session->cancel();
    // NaN compares false with 0, so a test for negative values alone would not catch it; infinity
    // is not negative either.
    for (const float bad : {-0.1f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
      EXPECT_EQ(pockettts_test::processingMessage([&] { manager->makeSession(std::nullopt, bad); }),
                "PocketTTS temperature must be finite and not negative")
          << bad;
    }
    const auto a = manager->synthesizeSamples("Hi there.", std::nullopt, std::nullopt, 42);
    const auto b = manager->synthesizeSamples("Hi there.", std::nullopt, std::nullopt, 42);
    // A different seed must change the samples. Otherwise the equality above would also hold if
    // the seed were ignored.
    const auto c = manager->synthesizeSamples("Hi there.", std::nullopt, std::nullopt, 43);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // An absent seed is drawn from the system.
    SeededRNG::ScopedSystemSeedOverride seed([] { return std::uint64_t{42}; });
    // With the system's seed pinned to 42, a call without a seed has to equal the one that was
    // given 42.
    EXPECT_EQ(manager->synthesizeSamples("Hi there."), a);
  });
}

// The voice reaches the audio: each voice speaks alike every time and
// unlike the others, fused or not.
TEST_F(PocketTtsSmallManagerTest, EachVoiceSoundsItsOwn) {
  for (const Precision precision : {Precision::fp16Fused, Precision::fp32}) {
    auto manager = loaded(M::english7m, precision);
    endsWithoutHanging([&] {
      std::vector<std::vector<float>> heard;
      for (const char* voice : {"alba", "default", "embedded"}) {
        // Temperature 0, a fixed seed and no post-processing keep everything but the voice the
        // same, so a difference between two results must come from the voice.
        const auto once = manager->synthesizeSamples("Hi there.", voice, 0.0f, 42, false);
        EXPECT_EQ(manager->synthesizeSamples("Hi there.", voice, 0.0f, 42, false), once) << voice;
        ASSERT_FALSE(once.empty()) << voice;
        heard.push_back(once);
      }
      EXPECT_NE(heard[0], heard[1]);
      EXPECT_NE(heard[0], heard[2]);
      EXPECT_NE(heard[1], heard[2]);
    });
  }
}

TEST_F(PocketTtsSmallManagerTest, PostProcessing) {
  auto manager = loaded();
  endsWithoutHanging([&] {
    std::vector<float> joined;
    // The stream delivers frames without filtering, so joined together they are the reference for
    // both settings of the flag.
    for (const auto& frame : drain(manager->synthesizeStream("Hi there.", std::nullopt, std::nullopt, 5)))
      joined.insert(joined.end(), frame.samples.begin(), frame.samples.end());
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(manager->synthesizeSamples("Hi there.", std::nullopt, std::nullopt, 5, false), joined);
    auto filtered = joined;
    PocketTtsPostProcessing::apply(filtered);
    // The filters run once over the joined audio. They carry state from sample to sample, so
    // filtering each frame on its own would give different values at every seam.
    EXPECT_EQ(manager->synthesizeSamples("Hi there.", std::nullopt, std::nullopt, 5, true), filtered);
  });

  // Fewer than 3 samples: the high-pass only.
  for (const std::size_t count : {1u, 2u}) {
    std::vector<float> samples(count, 0.5f), highPassed = samples;
    AudioPostProcessor::highPassFilter(highPassed, 24000.0f, 80.0f);
    PocketTtsPostProcessing::apply(samples);
    EXPECT_EQ(samples, highPassed);
  }
  // The shelf after the high-pass, with its five single-precision constants.
  std::vector<float> impulse(6, 0.0f);
  impulse[0] = 1.0f;
  auto highPassed = impulse;
  AudioPostProcessor::highPassFilter(highPassed, 24000.0f, 80.0f);
  // At the lowest frequency the gain is (b0 + b1 + b2) / (1 + a1 + a2) = 1.07225 / 1.07225 = 1. At
  // the highest it is (b0 - b1 + b2) / (1 - a1 + a2) = 0.90218 / 1.27437 = 0.708, which is -3 dB.
  const float b0 = 0.84139514f, b1 = 0.085031606f, b2 = 0.14581876f, a1 = -0.10106043f, a2 = 0.17330593f;
  std::vector<float> expected;
  float s1 = 0, s2 = 0;
  for (const float x : highPassed) {
    const float y = b0 * x + s1;
    // s1 must be updated before s2, because it needs the s2 of the previous sample. The results
    // are compared exactly, so the arithmetic has to stay in single precision.
    s1 = s2 + b1 * x - a1 * y;
    s2 = b2 * x - a2 * y;
    expected.push_back(y);
  }
  PocketTtsPostProcessing::apply(impulse);
  EXPECT_EQ(impulse, expected);
  std::vector<float> shelf = {1.0f, 0.0f, 0.0f};
  AudioPostProcessor::highShelf(shelf, 24000.0f, 6000.0f, -3.0f);
  // For a single 1 the first output is b0 * 1. The second input is 0, so the second output is just
  // the stored s1 = b1 - a1 * b0, about 0.170.
  EXPECT_EQ(shelf[0], b0);
  EXPECT_EQ(shelf[1], b1 - a1 * b0);
}

TEST_F(PocketTtsSmallManagerTest, LogLines) {
  Manager manager(M::english7m, std::nullopt, cpu, Precision::fp16Fused);
  const auto fixedTime = std::chrono::steady_clock::now();
  // A clock that stands still makes each measured duration zero, so the log lines can be compared
  // word for word.
  manager.setClock([=] { return fixedTime; });
  manager.load(pack());
  EXPECT_TRUE(loggedBy("com.zoviva", "PocketTtsSmallManager",
                       "Loaded PocketTTS english_7m_2026-10 (64-d, 2L, mimi fp16-fused) in 0.00s"));
  std::int64_t frames = 0;
  endsWithoutHanging([&] {
    frames =
        static_cast<std::int64_t>(drain(manager.synthesizeStream("Hi there.", std::nullopt, std::nullopt, 1)).size());
    // The same text and seed as the stream above, so the logged number of frames must equal the
    // one counted there.
    manager.synthesizeSamples("Hi there.", std::nullopt, std::nullopt, 1);
  });
  ASSERT_GT(frames, 0);
  // No time passed: 0.000001 s is counted.
  const double audio = static_cast<double>(frames) * 0.08;
  // The line shows 0ms, but the speed is worked out with the smallest duration of 0.000001 s,
  // which avoids a division by zero. Ten frames would be 0.80 s of audio and RTFx 800000.0.
  EXPECT_EQ(managerLines().back(), "english_7m_2026-10: " + std::to_string(frames) + " frames, " + fixed(audio, 2) +
                                       "s audio in 0ms (RTFx " + fixed(audio / 0.000001, 1) + ")");
  // 48000 samples at 24000 per second are 2.00 s, and 2.0 / 0.5 gives the RTFx of 4.0.
  EXPECT_EQ(Manager::timingLine(M::phonon31m, 25, 48000, 0.5),
            "phonon-31m-en: 25 frames, 2.00s audio in 500ms (RTFx 4.0)");
  PocketTtsSmallArch arch;
  arch.dModel = 512;
  arch.numLayers = 6;
  EXPECT_EQ(Manager::loadLine(M::english18m, arch, Precision::fp32, 1.234),
            "Loaded PocketTTS english_18m_2026-10 (512-d, 6L, mimi fp32) in 1.23s");
}

TEST_F(PocketTtsSmallManagerTest, AFailedLoadChangesNothing) {
  // The manager is fp32 because that precision needs the separate Mimi decoder, which the second
  // broken pack below lacks.
  auto manager = loaded(M::english7m, Precision::fp32);
  const fs::path bin = pack() / "constants_bin";
  fs::copy_file(bin / "default.safetensors", bin / "kept.safetensors");
  EXPECT_EQ(voicePosition(*manager, "kept"), smallDefaultLength);
  // Once its file is deleted, "kept" lives on in the voice cache alone. That makes it the witness
  // at the end: a failed load that emptied the cache would make this voice fail.
  fs::remove(bin / "kept.safetensors");
  const auto before = manager->architecture();

  // Constants that fail, then models that fail (no fp32 Mimi decoder).
  const fs::path noArch = temp_.path() / "no_arch";
  copyFolder(speakingPack(), noArch);
  fs::remove(noArch / "arch.json");
  EXPECT_THROW(manager->load(noArch), PocketTTSError);
  const fs::path noMimi = temp_.path() / "no_mimi";
  copyFolder(speakingPack(), noMimi);
  // A compiled model is a folder, so it takes remove_all to get rid of it.
  fs::remove_all(noMimi / "mimi_decoder.mlmodelc");
  EXPECT_THROW(manager->load(noMimi), PocketTTSError);

  EXPECT_TRUE(manager->isLoaded());
  EXPECT_EQ(manager->architecture(), before);
  // The voice cache is kept too.
  EXPECT_EQ(voicePosition(*manager, "kept"), smallDefaultLength);
  endsWithoutHanging([&] { EXPECT_FALSE(manager->synthesizeSamples("Hi there.").empty()); });
}

// A manager keeps one engine for the next request. Nothing of the earlier
// requests (another voice, a longer text, one cancelled after a frame)
// reaches it: it speaks as a fresh manager's first request does.
TEST_F(PocketTtsSmallManagerTest, AKeptEngineCarriesNothingIntoTheNextRequest) {
  const auto speak = [](Manager& manager, const char* voice, const char* text, std::uint64_t seed) {
    auto session = manager.makeSession(voice, std::nullopt, seed);
    session->enqueue(text);
    // The frames end once the session knows that no more text will come. Without finish() the
    // drain below would go on waiting.
    session->finish();
    std::vector<float> samples;
    for (const auto& frame : drain(session->frames()))
      samples.insert(samples.end(), frame.samples.begin(), frame.samples.end());
    session->cancel();  // returns once the loop has let the session go
    return samples;
  };
  for (const auto precision : allPocketTtsSmallMimiPrecisions) {
    SCOPED_TRACE(std::string(caseName(precision)));
    endsWithoutHanging([&] {
      // A manager that has served nobody else gives the reference. The text, voice and seed are
      // the same as in the last request below.
      const auto expected = speak(*loaded(M::english7m, precision), "default", "Go now. See you soon.", 7);
      ASSERT_FALSE(expected.empty());
      auto manager = loaded(M::english7m, precision);
      // The states the calls ran on: one engine's, when it was kept.
      std::mutex mutex;
      std::set<const platform::ml::State*> states;
      // The hook keeps references to the mutex and the set of this block, so it has to be taken
      // out again before they are destroyed.
      const auto previous = setPocketTtsPredictHookForTesting([&](const platform::ml::Model& model,
                                                                  const platform::ml::FeatureProvider& input,
                                                                  const platform::ml::State* state) {
        // A call without a state, as the separate Mimi decoder makes, has nothing to record and
        // must go to the other overload. The lock is there because sessions may predict on another
        // thread.
        if (state) {
          std::lock_guard lock(mutex);
          states.insert(state);
        }
        return state ? model.prediction(input, *state) : model.prediction(input);
      });
      speak(*manager, "alba", "Hi there. A longer text than the next one.", 3);
      auto stopped = manager->makeSession("embedded", std::nullopt, 4);
      stopped->enqueue("Stopped after one frame.");
      auto frames = stopped->frames();
      // One frame must have arrived before the cancel, so that the engine is really stopped in the
      // middle of its work with cache and Mimi state in use.
      EXPECT_TRUE(frames.receive());
      stopped->cancel();
      stopped.reset();
      EXPECT_EQ(speak(*manager, "default", "Go now. See you soon.", 7), expected);
      setPocketTtsPredictHookForTesting(previous);
      {
        std::lock_guard lock(mutex);
        // One address for all three requests shows that the engine was kept. Without this check
        // the equal audio could come from a new engine each time and would prove nothing.
        EXPECT_EQ(states.size(), 1u);
      }

      // A load lets the kept engine go: the next request runs on the new pack.
      const fs::path probe = pockettts_test::models() / "small" / "probe";
      Manager other(M::english7m, std::nullopt, cpu, precision);
      other.load(probe);
      const auto probeExpected = speak(other, "alba", "Go now.", 7);
      manager->load(probe);
      // An engine kept from before the load would still speak with the old pack's models. The line
      // after this makes sure that the two packs sound different at all.
      EXPECT_EQ(speak(*manager, "alba", "Go now.", 7), probeExpected);
      EXPECT_NE(probeExpected, speak(*loaded(M::english7m, precision), "alba", "Go now.", 7));
    });
  }
}

TEST_F(PocketTtsSmallManagerTest, WavFiles) {
  auto manager = loaded();
  const fs::path file = temp_.path() / "speech.wav";
  std::int64_t frames = 0;
  endsWithoutHanging([&] {
    frames =
        static_cast<std::int64_t>(drain(manager->synthesizeStream("Hi there.", std::nullopt, std::nullopt, 3)).size());
    manager->synthesizeToFile("Hi there.", file, std::nullopt, std::nullopt, 3);
  });
  ASSERT_GT(frames, 0);
  EXPECT_EQ(soxInfo(file, "-r"), "24000");
  EXPECT_EQ(soxInfo(file, "-c"), "1");
  EXPECT_EQ(soxInfo(file, "-b"), "16");
  // Each frame is 1920 samples, and the file holds neither more nor fewer than the stream
  // delivered.
  EXPECT_EQ(soxInfo(file, "-s"), std::to_string(frames * 1920));
  const auto bytes = platform::files::readWholeFile(file);
  // The bytes returned in memory must equal the file, header included. The seed is the same, so
  // both come from the same samples.
  EXPECT_EQ(manager->synthesize("Hi there.", std::nullopt, std::nullopt, 3, true),
            std::vector<std::byte>(reinterpret_cast<const std::byte*>(bytes.data()),
                                   reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size()));

  // A failed synthesis, then a failed write, leave the file as it was.
  endsWithoutHanging([&] {
    // An unknown voice and a negative temperature both fail before there is any audio to write.
    // The file from the earlier synthesis must survive them.
    EXPECT_ANY_THROW(manager->synthesizeToFile("Hello again.", file, "nobody"));
    EXPECT_ANY_THROW(manager->synthesizeToFile("Hello again.", file, std::nullopt, -1.0f));
    EXPECT_EQ(platform::files::readWholeFile(file), bytes);
    platform::files::setFaultHookForTesting([](platform::files::WriteStep step, const fs::path&) {
      // The hook returns an error number for the step it wants to fail and 0 for the steps that
      // may go on. The synthesis itself succeeds here, and the failure comes while the file is
      // written.
      return step == platform::files::WriteStep::write ? EIO : 0;
    });
    EXPECT_ANY_THROW(manager->synthesizeToFile("Hello again.", file));
    // The hook would otherwise stay set and break each later write, in other tests too.
    platform::files::setFaultHookForTesting({});
  });
  EXPECT_EQ(platform::files::readWholeFile(file), bytes);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(temp_.path())) left.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted first. Exactly two entries
  // means that the failed write left no temporary file behind.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"pack", "speech.wav"}));
}

// From an empty models root on the local hub, through the real runtime.
class PocketTtsSmallSpeech : public PocketTtsSmallManagerTest {
 protected:
  void SetUp() override {
    // The base class has to be set up first, since publishing uses what it prepares.
    PocketTtsSmallManagerTest::SetUp();
    publishFolder(pocketRepo, "main", pockettts_test::models() / "small" / "hub");
  }
  struct Chunk {
    std::string speech;
    std::int64_t tokens = 0;
  };
  // The chunks the session logged since the last clear.
  std::vector<Chunk> loggedChunks() const {
    std::vector<Chunk> out;
    for (const auto& line : messagesIn("PocketTtsSmallSession")) {
      const auto open = line.find(": '");
      // Other messages of the session are skipped, as are chunk lines without a quoted text.
      if (line.rfind("Small chunk ", 0) != 0 || open == std::string::npos) continue;
      // The search runs from the end, so a quote inside the spoken text does not cut it short. The
      // text starts three characters after the match in front, past the colon, the space and the
      // quote; stoll then reads the number and stops at the first character that is not a digit.
      const auto close = line.rfind("' (");
      out.push_back({line.substr(open + 3, close - open - 3), std::stoll(line.substr(close + 3))});
    }
    return out;
  }
  // Per chunk its frames, each checked against its plan: two frames per
  // text token until the end of speech, then the tail.
  std::vector<std::int64_t> speakAndCheck(Manager& manager, const std::string& text) {
    // The chunks are read back from the log, so messages of earlier calls must go first or they
    // would be counted as chunks of this one.
    sink_->clear();
    std::vector<S::AudioFrame> frames;
    endsWithoutHanging([&] { frames = drain(manager.synthesizeStream(text, std::nullopt, std::nullopt, 11)); });
    const auto chunks = loggedChunks();
    std::vector<std::int64_t> counts(chunks.size(), 0);
    for (const auto& frame : frames) {
      EXPECT_EQ(frame.samples.size(), 1920u);
      // at() throws for a chunk index that was not logged, where plain indexing would write
      // outside the vector.
      ++counts.at(static_cast<std::size_t>(frame.chunkIndex));
    }
    const auto arch = *manager.architecture();
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      const bool padded = chunks[k].speech.rfind("        ", 0) == 0;
      // Speech that starts with eight spaces counts as padded and gets a tail two frames longer.
      // With 5 tokens that is 2 * 5 + 3 = 13 frames, against 11 without padding, plus the pack's
      // own tail in both cases.
      const std::int64_t tail = (padded ? 3 : 1) + arch.eosTailFrames();
      EXPECT_EQ(counts[k], 2 * chunks[k].tokens + tail) << chunks[k].speech;
    }
    return counts;
  }
};

TEST_F(PocketTtsSmallSpeech, SpeaksFromAnEmptyModelsRoot) {
  const std::string text = "Hi there. Go now. See you.";
  Manager fused(M::english7m, std::nullopt, cpu, Precision::fp16Fused);
  fused.initialize(temp_.path(), recorder());
  EXPECT_FALSE(progress().empty());
  const auto fusedCounts = speakAndCheck(fused, text);
  ASSERT_FALSE(fusedCounts.empty());

  Manager fp32(M::english2m, std::nullopt, cpu, Precision::fp32);
  fp32.initialize(temp_.path());
  // Another model size and the other precision, but the same text: the number of frames follows
  // from the tokens of each chunk, so the counts must agree.
  EXPECT_EQ(speakAndCheck(fp32, text), fusedCounts);

  // The WAV lasts frames x 0.08 s.
  const fs::path file = temp_.path() / "speech.wav";
  endsWithoutHanging([&] { fp32.synthesizeToFile(text, file, std::nullopt, std::nullopt, 11); });
  std::int64_t total = 0;
  for (const auto count : fusedCounts) total += count;
  // The counts come from the fused manager and the file from the fp32 one, which works because
  // both were found equal above. Ten frames would read as 0.800000.
  EXPECT_EQ(soxInfo(file, "-D"), fixed(static_cast<double>(total) * 0.08, 6));

  // Phonon's normaliser reads the sign as words.
  Manager phonon(M::phonon31m, std::nullopt, cpu, Precision::fp16Fused);
  phonon.initialize(temp_.path());
  const std::string sign = "It is \u2264 5.";
  const std::string words(hubtext::trimWhitespaceAndNewlines(PhononTextNormalizer::normalize(sign)));
  // If the normaliser left the sign in place, the check of the log line below would pass without
  // showing that anything was replaced.
  ASSERT_EQ(words.find("\u2264"), std::string::npos);
  const auto phononCounts = speakAndCheck(phonon, sign);
  // The session logs the text it was given, so finding the words there shows that they were
  // normalised before the text was cut into chunks.
  EXPECT_TRUE(loggedBy("com.zoviva", "PocketTtsSmallSession",
                       "Small session enqueued '" + words + "', " + std::to_string(phononCounts.size()) + " chunk(s)"))
      << words;

  // A second manager with the hub offline takes the cache.
  const auto requests = hub_.requests().size();
  ModelHub::setOfflineMode(true);
  Manager again(M::english7m, std::nullopt, cpu, Precision::fp16Fused);
  again.initialize(temp_.path());
  // The offline mode is a setting of the whole process, so it is turned off as soon as the
  // initialisation is done.
  ModelHub::setOfflineMode(false);
  // The count was taken before the second manager existed. An unchanged number shows that the
  // files came from the folder filled earlier, and the next line that they still speak the same.
  EXPECT_EQ(hub_.requests().size(), requests);
  EXPECT_EQ(speakAndCheck(again, text), fusedCounts);
}

}  // namespace
}  // namespace small_manager
}  // namespace dezerezizi::testing
