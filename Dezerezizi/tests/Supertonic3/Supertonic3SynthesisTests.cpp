// Supertonic-3 from an empty models root on the local hub, through the
// generated scripted models: every vector-estimator family speaks texts in
// several languages with several voices, and each latent frame's sine has
// the amplitude the scripted flow gives that frame after its passes over
// the replayed noise; pauses have their lengths; a second run offline makes
// no request.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "Dezerezizi/Supertonic3/Supertonic3Manager.h"
#include "Dezerezizi/Supertonic3/Supertonic3ResourceDownloader.h"
#include "Dezerezizi/Supertonic3/Supertonic3TextChunker.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Supertonic3/Supertonic3TestSupport.h"

namespace dezerezizi {

// The family's tag in test listings (found by argument lookup), not the
// option's raw bytes.
void PrintTo(const Supertonic3VectorEstimator& option, std::ostream* out);
// An option without a variant tag is the fp16 family, so the fallback text stands for a missing
// tag and not for an error. The suite's name generator below falls back the same way.
void PrintTo(const Supertonic3VectorEstimator& option, std::ostream* out) {
  const auto tag = option.variantTag();
  *out << (tag ? *tag : "fp16");
}

namespace {

namespace fs = std::filesystem;
using namespace supertonic3test;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;

struct Utterance {
  std::string text;
  std::string language;
  Supertonic3Voice voice;
  // Passes of the vector estimator over the noise. The Russian row asks for 0, which leaves the
  // noise as drawn, so its expected levels are the plain channel means of that noise.
  int steps;
};

const std::vector<Utterance>& utterances() {
  // Each text fits one chunk, which the test relies on when it hands the whole text to
  // expectChunk. The order matters too, since the rows draw their noise one after another from a
  // single seeded stream.
  static const std::vector<Utterance> list{
      {"Hello world.", "en", Supertonic3Voice::f1, 8},
      {"Bonjour \u00e0 tous, mes amis.", "fr", Supertonic3Voice::m3, 5},
      {"\uC548\uB155\uD558\uC138\uC694.", "ko", Supertonic3Voice::f5, 8},
      {"\u3053\u3093\u306B\u3061\u306F\u3002", "ja", Supertonic3Voice::m1, 2},
      {"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440!", "ru", Supertonic3Voice::m3, 0},
      {"\u0928\u092E\u0938\u094D\u0924\u0947", "hi", Supertonic3Voice::f1, 8},
  };
  return list;
}

class Supertonic3Synthesis : public testing::HubFixture {
 protected:
  // Noise comes from a source seeded with `seed`. A test that makes a second source from the same
  // seed can replay the manager's draws, provided it checks the chunks in the order they were
  // spoken.
  std::unique_ptr<Supertonic3Manager> manager(const VE& option, std::uint64_t seed) {
    return std::make_unique<Supertonic3Manager>(root_, ComputeUnits::cpuOnly, option,
                                                Supertonic3ModelStore::defaultLoader(), seededSource(seed));
  }

  // Checks one chunk's samples against the scripted models and consumes
  // its noise from the replayed source; returns its sample count.
  std::size_t expectChunk(std::span<const float> samples, const std::string& chunk, const std::string& language,
                          const Supertonic3VoiceStyle& voice, int steps, std::int64_t sampleRate,
                          const Supertonic3Noise::RandomSource& replay) {
    // The scripted duration counts the scalars of the normalised text with its tags, not of the
    // raw chunk: "Hi." becomes "<en>Hi.</en>", 12 positions.
    const ScriptedChunk scripted = scriptedChunk(Supertonic3UnicodeProcessor::taggedText(chunk, language));
    const float seconds = 0.05f * static_cast<float>(scripted.positions);
    // The product is cut to whole samples, not rounded. "Hello world." has 21 positions with its
    // tags, so 1.05 s and 46,305 samples at 44.1 kHz.
    const auto count = static_cast<std::size_t>(static_cast<double>(seconds) * static_cast<double>(sampleRate));
    // Rounds up, so a part frame still counts as one: 46,305 samples need 16 frames, the last of
    // which holds just 225 of them.
    const std::int64_t frames = static_cast<std::int64_t>((count + 3071) / 3072);
    // Draws 144 normals a frame from `replay`. This has to happen once for every chunk, in
    // speaking order, or all later levels are computed from the wrong noise.
    const auto levels = scriptedFrameLevels(scripted, voice, frames, steps, replay);
    // More samples than `count` are allowed because a pause and another chunk may follow. Callers
    // compare the returned count with the size where nothing should follow.
    EXPECT_GE(samples.size(), count) << chunk;
    for (std::int64_t t = 0; t < frames; ++t) {
      // Offsets 16 and 48 fit a sine of 64 samples a period that starts at zero: a quarter and
      // three quarters of the way through its first period.
      const std::size_t peak = static_cast<std::size_t>(t * 3072 + 16), trough = peak + 32;
      // The last frame may be cut short, and is checked only if it has at least 49 samples. The
      // second test keeps the index within the span, because the EXPECT above does not stop the
      // function.
      if (trough >= count || trough >= samples.size()) break;
      // Levels are signed: a frame with a negative mean has its low at `peak` and its high at
      // `trough`.
      EXPECT_NEAR(samples[peak], levels[static_cast<std::size_t>(t)], 2e-5) << chunk << " frame " << t;
      EXPECT_NEAR(samples[trough], -levels[static_cast<std::size_t>(t)], 2e-5) << chunk << " frame " << t;
    }
    return count;
  }
};

class Supertonic3SynthesisFamilies : public Supertonic3Synthesis, public ::testing::WithParamInterface<VE> {};

TEST_P(Supertonic3SynthesisFamilies, SpeaksEveryLanguageWithEveryVoice) {
  publishPack(Repo::supertonic3, scriptedTree());
  const auto m = manager(GetParam(), 42);
  m->initialize();
  // One replay source serves the whole test, as one manager speaks all of it. Skipping a chunk's
  // check would leave the two streams out of step.
  const auto replay = seededSource(42);
  for (const Utterance& u : utterances()) {
    const auto voice = Supertonic3ResourceDownloader::loadVoiceStyle(u.voice, root_);
    const auto result = m->synthesize(u.text, u.language, voice, u.steps, 1.0f, 0.25f);
    const std::size_t count = expectChunk(result.samples, u.text, u.language, voice, u.steps, 44100, replay);
    // A single chunk has no pause after it, so the 0.25 s asked for must not show in the length.
    EXPECT_EQ(result.samples.size(), count) << u.text;
  }
  // Two chunks and the pause between them, of exactly its length.
  const auto voice = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m5, root_);
  // The blank line alone makes two chunks: paragraphs are not merged, though both together would
  // fit the English limit of 70 characters. The pause is 0.25 × 44,100 = 11,025 samples.
  const auto result = m->synthesize("First part here.\n\nThe second part.", "en", voice, 3, 1.0f, 0.25f);
  const std::size_t first = expectChunk(result.samples, "First part here.", "en", voice, 3, 44100, replay);
  // Stops the test here if the sound is too short, since the iterators and the span below would
  // run past its end.
  ASSERT_GE(result.samples.size(), first + 11025);
  EXPECT_TRUE(std::all_of(result.samples.begin() + static_cast<std::ptrdiff_t>(first),
                          result.samples.begin() + static_cast<std::ptrdiff_t>(first + 11025),
                          [](float v) { return v == 0.0f; }));
  const std::span<const float> rest(result.samples.data() + first + 11025, result.samples.size() - first - 11025);
  // Equality with the rest of the sound also shows that no pause follows the last chunk.
  EXPECT_EQ(expectChunk(rest, "The second part.", "en", voice, 3, 44100, replay), rest.size());
}

INSTANTIATE_TEST_SUITE_P(Families, Supertonic3SynthesisFamilies,
                         ::testing::Values(VE::dynamic(Q::int8), VE::dynamic(Q::int6), VE::dynamic(Q::int4),
                                           VE::aneBucketed(Q::int8), VE::aneBucketed(Q::int6), VE::aneBucketed(Q::int4),
                                           VE::fp16Dynamic()),
                         [](const ::testing::TestParamInfo<VE>& info) {
                           const auto tag = info.param.variantTag();
                           std::string name = tag ? *tag : "fp16";
                           // GoogleTest refuses parameter names with characters other than
                           // letters, digits and underscores, so the hyphens in a tag have to go.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_F(Supertonic3Synthesis, TwentyFourKilohertzSetsEveryLength) {
  // Publishes the tree without its tts.json, so that the 24 kHz one added next is the only
  // configuration the hub can serve.
  publishPack(Repo::supertonic3, scriptedTree(), "main", {"tts.json"});
  hub_.addFile("Zoviva/supertonic-3-coreml", "main", "tts.json", readTestFile(scripted24kTree() / "tts.json"));
  const auto m = manager(VE::aneBucketed(Q::int8), 5);
  m->initialize();
  EXPECT_EQ(m->store()->config().ae.sampleRate, 24000);
  const auto voice = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f3, root_);
  const auto replay = seededSource(5);
  const auto result = m->synthesize("Hi.\n\nBye.", "en", voice, 8, 1.0f, 0.5f);
  // "<en>Hi.</en>": 0.6 s, 14,400 samples at 24 kHz, in 5 frames.
  const std::size_t first = expectChunk(result.samples, "Hi.", "en", voice, 8, 24000, replay);
  EXPECT_EQ(first, 14400u);
  // The pause of 0.5 s is 12,000 samples at this rate; the second chunk starts right after it.
  const std::span<const float> rest(result.samples.data() + first + 12000, result.samples.size() - first - 12000);
  EXPECT_EQ(expectChunk(rest, "Bye.", "en", voice, 8, 24000, replay), rest.size());
  // Seconds of both chunks and of the pause between them: 12 positions, 13 positions and 0.5 s,
  // 1.75 s in all.
  EXPECT_FLOAT_EQ(result.duration, 0.6f + 0.65f + 0.5f);
}

TEST_F(Supertonic3Synthesis, ASecondRunOfflineMakesNoRequest) {
  publishPack(Repo::supertonic3, scriptedTree());
  {
    const auto m = manager(VE::dynamic(Q::int4), 1);
    m->initialize();
    // The voice is loaded in this run as well, so the offline run asks for nothing that was not
    // used while the hub could be reached.
    m->synthesize("Warm up.", "en", Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m2, root_));
  }
  // Forgets the first run's downloads; what is counted at the end then belongs to the offline run
  // alone.
  hub_.clearRequests();
  ModelHub::setOfflineMode(true);
  const auto m = manager(VE::dynamic(Q::int4), 9);
  m->initialize();
  const auto voice = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m2, root_);
  const auto result = m->synthesize("Offline now.", "en", voice, 4, 1.0f);
  EXPECT_EQ(expectChunk(result.samples, "Offline now.", "en", voice, 4, 44100, seededSource(9)), result.samples.size());
  EXPECT_TRUE(hub_.requests().empty());
  // A family not on disk is refused offline.
  EXPECT_THROW(manager(VE::dynamic(Q::int6), 9)->initialize(), Supertonic3Error);
}

// The table is one of the required assets, so its absence fails the download.
TEST_F(Supertonic3Synthesis, AHubWithoutTheScalarTableLeavesItUninitialized) {
  publishPack(Repo::supertonic3, scriptedTree(), "main", {"unicode_indexer.json"});
  const auto m = manager(VE::dynamic(Q::int8), 1);
  try {
    m->initialize();
    ADD_FAILURE() << "initialized without a scalar table";
  } catch (const Supertonic3Error& error) {
    EXPECT_EQ(error.localizedDescription(), "Supertonic3 download failed: Model file not found: unicode_indexer.json");
  }
  EXPECT_FALSE(m->isInitialized());
}

TEST_F(Supertonic3Synthesis, BrokenModelsFailWithTheirStage) {
  const struct {
    std::string damage;
    // Looked for as a substring, so a row may give just the telling part. In the last row 12,544
    // is 49 × 256, one row of 256 short of the 12,800 values expected.
    std::string description;
  } cases[] = {
      {"duration-without-duration", "Supertonic3 duration_predictor inference failed: missing 'duration' output"},
      {"text-encoder-without-text_emb", "Supertonic3 text_encoder inference failed: missing 'text_emb' output"},
      {"estimator-without-denoised_latent",
       "Supertonic3 vector_estimator inference failed: missing 'denoised_latent' output"},
      {"vocoder-without-wav", "Supertonic3 vocoder inference failed: missing 'wav' output"},
      {"estimator-143-channels", "count="},
      {"voice-short-data", "Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=12544 ("},
  };
  for (const auto& c : cases) {
    // Starts from an empty root each time; otherwise the files damaged by an earlier case would
    // stay in place and could fail first.
    fs::remove_all(root_);
    copyFolder(scriptedTree(), root_ / "supertonic-3");
    // The damaged files replace their counterparts in the full copy. Without overwrite_existing
    // the copy would throw at the first file already there.
    fs::copy(brokenCase(c.damage), root_ / "supertonic-3",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const auto m = manager(VE::fp16Dynamic(), 3);
    // Neither this nor loading the voice may throw, as both stand outside the try block: the
    // damage has to come to light in synthesize().
    m->initialize();
    const auto voice = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f1, root_);
    try {
      m->synthesize("Broken.", "en", voice, 2, 1.0f);
      ADD_FAILURE() << c.damage;
    } catch (const Supertonic3Error& error) {
      EXPECT_NE(error.localizedDescription().find(c.description), std::string::npos)
          << c.damage << ": " << error.localizedDescription();
    }
  }
  // A float16 estimator output is widened: the same sound as float32, within half precision.
  fs::remove_all(root_);
  copyFolder(scriptedTree(), root_ / "supertonic-3");
  const auto voice = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f1, root_);
  // Both managers get seed 3 and so the same noise, which leaves the estimator's output type as
  // the difference between the two sounds.
  const auto reference = manager(VE::fp16Dynamic(), 3);
  reference->initialize();
  const auto expected = reference->synthesize("Half.", "en", voice, 3, 1.0f);
  // Laid over the tree only after the reference has spoken, so `expected` comes from the float32
  // estimator.
  fs::copy(brokenCase("estimator-float16"), root_ / "supertonic-3",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const auto halves = manager(VE::fp16Dynamic(), 3);
  halves->initialize();
  const auto result = halves->synthesize("Half.", "en", voice, 3, 1.0f);
  ASSERT_EQ(result.samples.size(), expected.samples.size());
  for (std::size_t i = 0; i < result.samples.size(); ++i)
    ASSERT_NEAR(result.samples[i], expected.samples[i], 2e-3) << i;
}

}  // namespace
}  // namespace dezerezizi
