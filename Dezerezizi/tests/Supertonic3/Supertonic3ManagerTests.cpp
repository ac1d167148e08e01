// The Supertonic-3 manager on stage doubles over a model cache: its states,
// the chunk limits, chunks joined by pauses, the scalar table, and the
// refusals that come before any model runs.
#include <gtest/gtest.h>

#include <limits>

#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "Dezerezizi/Supertonic3/Supertonic3Manager.h"
#include "Dezerezizi/Supertonic3/Supertonic3UnicodeProcessor.h"
#include "Dezerezizi/tests/Supertonic3/Supertonic3TestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

using namespace supertonic3test;
using Kind = Supertonic3Error::Kind;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;

// Gives each test its own cache folder and stage doubles. Every manager a test builds shares those
// doubles, so the counts in `seen_` add up across managers and calls, and tests compare
// differences or running totals.
class Supertonic3ManagerTest : public testing::LogCapture {
 protected:
  // The cache is complete, so nothing here should ever reach a network.
  void SetUp() override {
    LogCapture::SetUp();
    // The mode is set on the class and not on an object, so it outlives the fixture unless
    // TearDown switches it back.
    ModelHub::setOfflineMode(true);
    // The cache is filled for the same estimator variant that `manager` asks for; the two must be
    // changed together.
    placeholderCache(temp_.path(), VE::dynamic(Q::int8));
  }
  void TearDown() override {
    ModelHub::setOfflineMode(false);
    LogCapture::TearDown();
  }
  // Each manager gets a new noise source with the same seed, so separately built ones start from
  // the same noise.
  std::unique_ptr<Supertonic3Manager> manager(ComputeUnits units = ComputeUnits::cpuOnly) {
    return std::make_unique<Supertonic3Manager>(temp_.path(), units, VE::dynamic(Q::int8), doubles_.loader(),
                                                seededSource(11));
  }
  // Runs the action and hands back its error for inspection. Another exception type passes through
  // and fails the test. If nothing is thrown the failure is recorded first, since the returned
  // placeholder has a kind, notInitialized, that some callers expect.
  static Supertonic3Error failure(const std::function<void()>& action) {
    try {
      action();
    } catch (const Supertonic3Error& error) {
      return error;
    }
    ADD_FAILURE() << "no error";
    return Supertonic3Error::notInitialized();
  }
  // What the doubles make of one chunk: 0.05 s a text position, the ramp cut to it.
  static std::pair<std::vector<float>, float> chunkOf(const std::string& chunk) {
    // The length comes from the tagged text, not the bare chunk, so the tags count towards the
    // duration as well.
    const std::string tagged = Supertonic3UnicodeProcessor::taggedText(chunk, "en");
    const float seconds = 0.05f * static_cast<float>(tagged.size());
    // Widened to double before multiplying, then cut down to whole samples. Doing this in float
    // could shift the count by one and break the exact comparisons.
    const auto count = static_cast<std::int64_t>(static_cast<double>(seconds) * 44100);
    std::vector<float> samples(static_cast<std::size_t>(count));
    // The ramp restarts at 0 for each chunk, which makes a wrong join visible in the samples.
    for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = rampSample(i);
    return {samples, seconds};
  }

  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("supertonic3-manager-");
  StageDoubles doubles_;
  // Refers into `doubles_`, so it has to be declared after it: members are initialised in
  // declaration order.
  Recording& seen_ = *doubles_.recording;
  const Supertonic3VoiceStyle voice_ = flatVoice();
};

TEST_F(Supertonic3ManagerTest, InitializesOnceAndCleansUp) {
  const auto m = manager(ComputeUnits::cpuAndNeuralEngine);
  EXPECT_FALSE(m->isInitialized());
  EXPECT_EQ(failure([&] { m->synthesize("Hi", "en", voice_); }).kind(), Kind::notInitialized);
  m->initialize();
  m->initialize();
  EXPECT_TRUE(m->isInitialized());
  // Four models for two calls: the second initialize loads nothing and logs no second ready line.
  EXPECT_EQ(seen_.loadedNames.size(), 4u);
  const auto lines = loggedMessages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Supertonic-3 ready (compute units: cpuAndNeuralEngine)"), 1);
  m->cleanup();
  EXPECT_FALSE(m->isInitialized());
  EXPECT_EQ(m->store(), nullptr);
  EXPECT_EQ(failure([&] { m->synthesize("Hi", "en", voice_); }).kind(), Kind::notInitialized);
  m->initialize();
  // Cleanup let go of the models, so initializing again loads all four anew: 4 + 4 = 8.
  EXPECT_EQ(seen_.loadedNames.size(), 8u);
  EXPECT_TRUE(m->isInitialized());

  // `make` returns a manager that is already initialized, unlike the constructor used above.
  const auto made =
      Supertonic3Manager::make(temp_.path(), ComputeUnits::cpuOnly, VE::dynamic(Q::int8), doubles_.loader());
  EXPECT_TRUE(made->isInitialized());
}

TEST_F(Supertonic3ManagerTest, TheReadyLineNamesTheComputeUnits) {
  const struct {
    ComputeUnits units;
    std::string name;
  } cases[] = {{ComputeUnits::cpuOnly, "cpuOnly"},
               {ComputeUnits::cpuAndGPU, "cpuAndGPU"},
               {ComputeUnits::all, "all"},
               {ComputeUnits::cpuAndNeuralEngine, "cpuAndNeuralEngine"},
               {static_cast<ComputeUnits>(9), "unknown"}};
  for (const auto& c : cases) {
    // Emptied for each case so that the last message belongs to this manager. The ready line has
    // to be the last thing initialize logs.
    sink_->clear();
    manager(c.units)->initialize();
    EXPECT_EQ(loggedMessages().back(), "Supertonic-3 ready (compute units: " + c.name + ")");
  }
}

TEST_F(Supertonic3ManagerTest, AMissingOrBadScalarTableLeavesItUninitialized) {
  const struct {
    std::string name;
    std::optional<std::string> file;
    Kind kind;
    bool folder = false;
  } cases[] = {
      // A missing table is one of the assets, so the store goes to fetch it.
      {"missing", std::nullopt, Kind::downloadFailed},
      {"not json", "[1, 2", Kind::unicodeIndexerLoadFailed},
      {"a string", "[1, \"2\"]", Kind::unicodeIndexerLoadFailed},
      {"a fraction", "[1.5]", Kind::unicodeIndexerLoadFailed},
      {"a long array with a fraction", "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16.5]", Kind::unicodeIndexerLoadFailed},
      {"an object", "{}", Kind::unicodeIndexerLoadFailed},
      {"a folder", std::nullopt, Kind::unicodeIndexerLoadFailed, true},
  };
  for (const auto& c : cases) {
    const auto file = temp_.path() / "supertonic-3/unicode_indexer.json";
    // Clears what the previous case left, be it a file or a folder; remove_all also accepts a path
    // that does not exist.
    std::filesystem::remove_all(file);
    if (c.file) writeTestFile(file, *c.file);
    // A folder at the table's path counts as present, so the failure is one of loading, whereas
    // the missing table ends in a failed download because the hub is offline.
    if (c.folder) std::filesystem::create_directory(file);
    const auto m = manager();
    const auto error = failure([&] { m->initialize(); });
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    EXPECT_FALSE(m->isInitialized()) << c.name;
  }
}

TEST_F(Supertonic3ManagerTest, RefusalsComeBeforeAnyModelRuns) {
  const auto m = manager();
  m->initialize();
  // The pause cases need two paragraphs, as a single chunk has no gap to fill. An empty
  // description marks the language case, which is sent as "EN" and checked by kind instead of by
  // message.
  const struct {
    std::string text;
    int steps;
    float pause;
    std::string description;
  } cases[] = {
      {" \n\t \n", 8, 0.3f, "Supertonic3 received empty text after normalization."},
      {"Hello.", -1, 0.3f, "Supertonic3 vector_estimator inference failed: steps must not be negative (got -1)"},
      {"One.\n\nTwo.", 8, std::numeric_limits<float>::quiet_NaN(),
       "Supertonic3 pause inference failed: pause of nan s is not a usable length"},
      {"One.\n\nTwo.", 8, std::numeric_limits<float>::infinity(),
       "Supertonic3 pause inference failed: pause of inf s is not a usable length"},
      {"One.\n\nTwo.", 8, 1e6f, "Supertonic3 pause inference failed: pause of 1e+06 s is not a usable length"},
      {"Hello.", 8, 0.3f, ""},  // then the language
  };
  for (const auto& c : cases) {
    const auto error =
        failure([&] { m->synthesize(c.text, c.description.empty() ? "EN" : "en", voice_, c.steps, 1.0f, c.pause); });
    if (c.description.empty()) {
      EXPECT_EQ(error.kind(), Kind::unsupportedLanguage);
    } else {
      EXPECT_EQ(error.localizedDescription(), c.description);
    }
  }
  // Holds over all the cases together: even a bad pause, which matters only after the first chunk,
  // is refused before that chunk is spoken.
  EXPECT_EQ(seen_.durationCalls, 0);
  // A huge negative pause is no pause at all.
  EXPECT_TRUE(Supertonic3Manager::pauseSamples(-1e30f, 44100).empty());
  // Seconds times sample rate: 0.5 × 44100 = 22050 and 0.5 × 24000 = 12000.
  EXPECT_EQ(Supertonic3Manager::pauseSamples(0.5f, 44100).size(), 22050u);
  EXPECT_EQ(Supertonic3Manager::pauseSamples(0.5f, 24000).size(), 12000u);
}

TEST_F(Supertonic3ManagerTest, OneChunkIsReturnedAsSynthesized) {
  const auto m = manager();
  m->initialize();
  // A synthesizer used without the manager, over the same loaded store and an equal seed, shows
  // what the manager should pass on unchanged.
  Supertonic3Synthesizer direct(AppLogger("com.zoviva", "Supertonic3Synthesizer"), m->store(),
                                Supertonic3UnicodeProcessor(asciiIndexer()), seededSource(11));
  const auto expected = direct.synthesize("Just one chunk here.", "en", voice_, 4, 1.0f);
  // With one chunk there is no gap, so a pause of 0.7 s changes neither the samples nor the
  // duration.
  for (const float pause : {0.0f, 0.7f}) {
    const auto result = m->synthesize("Just one chunk here.", "en", voice_, 4, 1.0f, pause);
    EXPECT_EQ(result.samples, expected.samples);
    EXPECT_EQ(result.duration, expected.duration);
  }
  EXPECT_EQ(expected.samples, chunkOf("Just one chunk here.").first);
}

TEST_F(Supertonic3ManagerTest, ChunksAreJoinedByThePause) {
  const auto m = manager();
  m->initialize();
  const std::vector<std::string> chunks{"One.", "Two two.", "Three three three."};
  const struct {
    float pause;
    std::size_t zeros;
  } cases[] = {{0.5f, 22050}, {0.0f, 0}, {-0.25f, 0}, {0.00001f, 0}};
  // 0.00001 s is 0.44 of a sample and is cut to none. A negative pause adds no samples either.
  for (const auto& c : cases) {
    const auto result = m->synthesize("One.\n\nTwo two.\n\nThree three three.", "en", voice_, 2, 1.0f, c.pause);
    std::vector<float> expected;
    float duration = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const auto [samples, seconds] = chunkOf(chunks[i]);
      if (i) expected.insert(expected.end(), c.zeros, 0.0f);
      expected.insert(expected.end(), samples.begin(), samples.end());
      // The pause enters the duration as given, even when it yields no samples: at -0.25 the two
      // gaps take 0.5 s off the sum.
      duration += seconds + (i ? c.pause : 0.0f);
    }
    EXPECT_EQ(result.samples, expected) << c.pause;
    EXPECT_FLOAT_EQ(result.duration, duration) << c.pause;
  }
  const auto [a, da] = chunkOf("One.");
  const auto [b, db] = chunkOf("Two two.");
  const auto [e, de] = chunkOf("Three three three.");
  // Three chunks have two gaps, so a pause of 0.5 s adds 1.0 s.
  EXPECT_FLOAT_EQ(m->synthesize("One.\n\nTwo two.\n\nThree three three.", "en", voice_, 2, 1.0f, 0.5f).duration,
                  da + db + de + 1.0f);
}

TEST_F(Supertonic3ManagerTest, ChunkLimitsFollowTheExactCode) {
  const auto m = manager();
  m->initialize();
  std::string text;  // 12 words, 59 characters
  // Twelve words of 4 and eleven spaces make 59, which is over the limit for "ko" and "ja" but
  // within that for "en" and "na".
  for (int i = 0; i < 12; ++i) text += (i ? " " : "") + std::string("abcd");
  const struct {
    std::string language;
    int chunks;
  } cases[] = {{"ko", 2}, {"ja", 2}, {"en", 1}, {"na", 1}};
  for (const auto& c : cases) {
    const int before = seen_.durationCalls;
    // The duration stage runs once per chunk, so its calls count the chunks. Zero steps are
    // accepted, unlike negative ones.
    m->synthesize(text, c.language, voice_, 0, 1.0f, 0.1f);
    EXPECT_EQ(seen_.durationCalls - before, c.chunks) << c.language;
  }
  // "KO" is not "ko": one chunk of 70, which the processor then refuses.
  const int before = seen_.durationCalls;
  EXPECT_EQ(failure([&] { m->synthesize(text, "KO", voice_); }).kind(), Kind::unsupportedLanguage);
  // The language is refused before the duration stage is reached.
  EXPECT_EQ(seen_.durationCalls, before);
}

TEST_F(Supertonic3ManagerTest, AFailingChunkEndsTheCall) {
  const auto m = manager();
  m->initialize();
  // The second paragraph is a lone heart symbol, which leaves no text after normalization. The
  // first chunk has already run by then, hence the single duration call, but its audio is dropped:
  // the caller gets the error and no partial result.
  EXPECT_EQ(failure([&] { m->synthesize("Hello there.\n\n\u2665", "en", voice_); }).kind(), Kind::emptyText);
  EXPECT_EQ(seen_.durationCalls, 1);
}

}  // namespace
}  // namespace dezerezizi
