// Both engines from an empty models root on the local hub serving the
// generated trees, the copy G2P model and the US lexicon cache. The
// scripted StyleTTS2 models render each frame as a sine at its token's
// pitch, so the tokens and durations can be read back from the audio;
// the Inflect models write each frame at its mean latent, so chunk edges
// and pauses can be counted sample by sample. A second run offline makes
// no request.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/Inflect/InflectManager.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Manager.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2NoiseSource.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2TextCleaner.h"
#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "Dezerezizi/TtsFrontEnd/SynthesisText.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi::testing::styletts2_synthesis {
namespace {

namespace fs = std::filesystem;
namespace T = StyleTTS2TextCleaner;

const fs::path models = fs::path(STYLETTS2_MODELS_DIR) / "scripted";
fs::path referenceSpeech() { return fs::path(STYLETTS2_FIXTURES_DIR) / "reference-speech.wav"; }

struct Tables {
  std::vector<int> styleDurations, stylePitches, inflectDurations;
  std::vector<float> inflectMeans;
};
const Tables& tables() {
  static const Tables loaded = [] {
    const auto json = nlohmann::json::parse(platform::files::readWholeFile(models / "token_tables.json"));
    Tables t;
    for (const auto& v : json["styletts2"]["durations"]) t.styleDurations.push_back(v.get<int>());
    for (const auto& v : json["styletts2"]["pitches"]) t.stylePitches.push_back(v.get<int>());
    for (const auto& v : json["inflect"]["durations"]) t.inflectDurations.push_back(v.get<int>());
    for (const auto& v : json["inflect"]["means"]) t.inflectMeans.push_back(v.get<float>());
    return t;
  }();
  return loaded;
}

// The amplitude of each 80 Hz bin of a 300-sample frame.
std::vector<double> binAmplitudes(const float* frame) {
  static const auto basis = [] {
    std::vector<double> cosines(151 * 300), sines(151 * 300);
    for (int k = 0; k <= 150; ++k) {
      for (int i = 0; i < 300; ++i) {
        cosines[static_cast<std::size_t>(k * 300 + i)] = std::cos(2 * std::numbers::pi * k * i / 300.0);
        sines[static_cast<std::size_t>(k * 300 + i)] = std::sin(2 * std::numbers::pi * k * i / 300.0);
      }
    }
    return std::make_pair(cosines, sines);
  }();
  std::vector<double> out(151);
  for (int k = 0; k <= 150; ++k) {
    double re = 0, im = 0;
    for (int i = 0; i < 300; ++i) {
      re += frame[i] * basis.first[static_cast<std::size_t>(k * 300 + i)];
      im += frame[i] * basis.second[static_cast<std::size_t>(k * 300 + i)];
    }
    out[static_cast<std::size_t>(k)] = 2 * std::hypot(re, im) / 300.0;
  }
  return out;
}

// Checks one chunk's samples from `offset`: every whole frame is a sine at
// the scripted pitch of its token (one frame late, as the shift makes it)
// of the given amplitude. Returns the chunk's sample count.
std::size_t expectChunk(const std::vector<float>& samples, std::size_t offset, const std::vector<std::int32_t>& tokens,
                        double amplitude) {
  std::vector<std::int32_t> frameToken;
  for (const auto id : tokens) {
    for (int k = 0; k < tables().styleDurations[static_cast<std::size_t>(id)]; ++k) frameToken.push_back(id);
  }
  const std::size_t length = 300 * frameToken.size() - 50;
  EXPECT_LE(offset + length, samples.size());
  if (offset + length > samples.size()) return length;
  for (std::size_t f = 0; f + 1 < frameToken.size(); ++f) {
    const auto id = frameToken[f == 0 ? 0 : f - 1];
    const auto bins = binAmplitudes(samples.data() + offset + 300 * f);
    const auto peak = std::max_element(bins.begin(), bins.end()) - bins.begin();
    EXPECT_EQ(peak * 80, tables().stylePitches[static_cast<std::size_t>(id)]) << "frame " << f << " token " << id;
    EXPECT_NEAR(bins[static_cast<std::size_t>(peak)], amplitude, 1e-3) << "frame " << f;
    if (::testing::Test::HasFailure()) break;
  }
  return length;
}

class StyleTTS2Synthesis : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    publishFolder("Zoviva/StyleTTS-2-coreml", "main", models / "hub" / "StyleTTS-2-coreml");
    publishFolder("Zoviva/kokoro-82m-coreml", "main", fs::path(DEZEREZIZI_G2P_MODELS_DIR) / "scripted" / "copy" / "kokoro",
                  {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"});
    hub_.addFile("Zoviva/kokoro-82m-coreml", "main", "us_lexicon_cache.json",
                 platform::files::readWholeFile(fs::path(KOKORO_LEXICON_DIR) / "us_lexicon_cache.json"));
    publishPack(Repo::inflectMicro, models / "hub" / "inflect-v2-coreml" / "micro");
    publishPack(Repo::inflectNano, models / "hub" / "inflect-v2-coreml" / "nano");
  }

  // The phonemes the managers' front end gives, from the same files.
  std::string phonemize(const std::string& text, const std::vector<std::string>& symbols) {
    if (!phonemizer_) {
      LexiconAssetCache cache;
      cache.load(root_ / "kokoro", std::unordered_set<std::string>(symbols.begin(), symbols.end()), "us_lexicon_cache.json");
      auto lexicon = cache.snapshot();
      phonemizer_.emplace(std::make_shared<const StyleTTS2Phonemizer::Lexicon>(std::move(lexicon.wordToPhonemes)),
                          std::make_shared<const StyleTTS2Phonemizer::Lexicon>(std::move(lexicon.caseSensitiveWordToPhonemes)),
                          StyleTTS2Phonemizer::modelG2P(G2PModel::shared(root_)));
    }
    return phonemizer_->phonemize(text);
  }
  // The chunks StyleTTS2 speaks, as ids after the pad.
  std::vector<std::vector<std::int32_t>> styleChunks(const std::string& text) {
    const std::string phonemes = phonemize(text, T::symbols());
    const auto views = ttstext::characters(phonemes);
    const std::vector<std::string> characters(views.begin(), views.end());
    std::vector<std::vector<std::int32_t>> out;
    for (const auto& range : splitSynthesisText(characters, 255, synthesisBreakCharacters())) {
      std::string chunk;
      for (std::size_t i = range.start; i < range.end; ++i) chunk += characters[i];
      out.push_back(T::encode(chunk, true));
    }
    if (out.size() < 2) out = {T::encode(phonemes, true)};
    return out;
  }
  std::size_t requestsFor(const std::string& part) const {
    const auto files = fileRequests();
    return static_cast<std::size_t>(std::count_if(files.begin(), files.end(),
                                                  [&](const std::string& path) { return path.find(part) != std::string::npos; }));
  }

  std::optional<StyleTTS2Phonemizer> phonemizer_;
};

TEST_F(StyleTTS2Synthesis, StyleTTS2SpeaksTextInTheVoiceOfItsReference) {
  ASSERT_FALSE(fs::exists(root_));
  auto engine = StyleTTS2Manager::make(root_, ComputeUnits::cpuOnly);
  ASSERT_TRUE(engine->isInitialized());
  EXPECT_FALSE(fs::exists(root_ / "styletts2" / "bert_fp16_t64.mlmodelc"));

  // The sampled style carries noise_init[0]: amplitude 0.4 + 0.05 × the
  // mel's mean, moved by alpha × 0.1 × that value.
  const auto mel = engine->referenceMel(referenceSpeech());
  double sum = 0;
  for (const float v : mel.mel) sum += v;
  const double reference = 0.4 + 0.05 * static_cast<float>(sum / static_cast<double>(mel.mel.size()));
  const auto amplitude = [&](std::uint64_t seed) {
    return reference + 0.3 * 0.1 * StyleTTS2NoiseSource(seed).gaussians(1)[0];
  };

  const std::string shortText = "The quiet harbour woke slowly.";
  const auto shortChunks = styleChunks(shortText);
  ASSERT_EQ(shortChunks.size(), 1u);
  ASSERT_LE(shortChunks[0].size(), 57u);
  const auto shortSamples = engine->synthesize(shortText, referenceSpeech(), 11);
  EXPECT_EQ(expectChunk(shortSamples, 0, shortChunks[0], amplitude(11)), shortSamples.size());
  EXPECT_EQ(engine->synthesize(shortText, referenceSpeech(), 11), shortSamples);
  EXPECT_EQ(requestsFor("_t64"), 0u);

  // 58 to 64 ids: bucket 64, fetched now.
  const std::string mediumText = "Fishermen mended their nets while gulls circled overhead.";
  const auto mediumChunks = styleChunks(mediumText);
  ASSERT_EQ(mediumChunks.size(), 1u);
  ASSERT_GT(mediumChunks[0].size(), 57u);
  ASSERT_LE(mediumChunks[0].size(), 64u);
  const auto mediumSamples = engine->synthesize(mediumText, referenceSpeech(), 0);
  EXPECT_EQ(expectChunk(mediumSamples, 0, mediumChunks[0], amplitude(0xdeadbeefcafebabeull)), mediumSamples.size());
  EXPECT_GT(requestsFor("_t64.mlmodelc/"), 0u);
  EXPECT_EQ(requestsFor("_t128"), 0u);

  // Chunks of up to 255 phonemes, spoken back to back with one reference.
  const std::string longText =
      "Every morning the baker opened her small shop on the corner before the sun came up. She lit the old oven, "
      "mixed flour with water and salt, and shaped the dough into long loaves while the street outside was still "
      "dark and quiet. Her neighbours said that the smell of fresh bread woke them gently.";
  const auto longChunks = styleChunks(longText);

  ASSERT_GE(longChunks.size(), 2u);
  std::set<std::int64_t> buckets;
  for (const auto& chunk : longChunks) buckets.insert(StyleTTS2Synthesizer::paddedLength(static_cast<std::int64_t>(chunk.size())));
  EXPECT_TRUE(buckets.contains(128)) << "last chunk of " << longChunks.back().size() << " ids";
  const auto longSamples = engine->synthesize(longText, referenceSpeech(), 5);
  std::size_t offset = 0;
  for (const auto& chunk : longChunks) offset += expectChunk(longSamples, offset, chunk, amplitude(5));
  EXPECT_EQ(offset, longSamples.size());
  EXPECT_GT(requestsFor("_t128.mlmodelc/"), 0u);
  EXPECT_GT(requestsFor("_t256.mlmodelc/"), 0u);
  EXPECT_TRUE(fs::exists(root_ / "styletts2" / "fused_diffusion_sampler_fp16_t128.mlmodelc"));

  // A second run over the same root, offline: no request at all.
  engine.reset();
  const auto before = hub_.requests().size();
  ModelHub::setOfflineMode(true);
  auto again = StyleTTS2Manager::make(root_, ComputeUnits::cpuOnly);
  EXPECT_EQ(again->synthesize(longText, referenceSpeech(), 5), longSamples);
  EXPECT_EQ(hub_.requests().size(), before);
}

TEST_F(StyleTTS2Synthesis, InflectSpeaksTextAndIpaWithItsPauses) {
  const auto& durations = tables().inflectDurations;
  const auto framesOf = [&](const std::string& chunk) {
    std::int64_t frames = 0;
    for (const auto id : InflectManager::intersperseBlanks(InflectManager::encodePhonemes(chunk))) {
      frames += durations[static_cast<std::size_t>(id)];
    }
    return frames;
  };
  // Three chunks: each window of 240 ends in a run of one letter, so the
  // cuts fall after "?" and ",".
  const std::string first = std::string(199, 'a') + "?", second = std::string(199, 'k') + ",", third = std::string(60, 't') + ".";
  const std::string ipa = first + " " + second + " " + third;
  for (const auto variant : InflectVariants::allCases) {
    const std::string name(InflectVariants::rawValue(variant));
    auto engine = InflectManager::make(variant, root_, ComputeUnits::cpuOnly);
    ASSERT_TRUE(engine->isInitialized()) << name;
    const auto samples = engine->synthesizeIpa(ipa, 9);
    const std::size_t a = 256 * framesOf(first), b = 256 * framesOf(second), c = 256 * framesOf(third);
    ASSERT_EQ(samples.size(), a + 6720 + b + 2160 + c) << name;
    const auto zeros = [&](std::size_t from, std::size_t count) {
      return std::all_of(samples.begin() + from, samples.begin() + from + count, [](float s) { return s == 0.0f; });
    };
    // Faded edges are 0 only at the chunk's first and last sample.
    for (const auto& [start, length] : {std::pair{std::size_t{0}, a}, {a + 6720, b}, {a + 6720 + b + 2160, c}}) {
      EXPECT_EQ(samples[start], 0.0f) << name;
      EXPECT_NE(samples[start + 1], 0.0f) << name;
      EXPECT_NE(samples[start + length - 2], 0.0f) << name;
      EXPECT_EQ(samples[start + length - 1], 0.0f) << name;
    }
    EXPECT_TRUE(zeros(a, 6720)) << name;
    EXPECT_TRUE(zeros(a + 6720 + b, 2160)) << name;
    // Frames away from the edges sit at their id's mean latent: in the
    // second chunk a blank of one frame, then "k" for two.
    const auto kId = static_cast<std::size_t>(InflectManager::scalarToId().at(U'k'));
    ASSERT_EQ(durations[0], 1);
    ASSERT_EQ(durations[kId], 2);
    EXPECT_NEAR(samples[a + 6720 + 256 * 101 + 128], tables().inflectMeans[kId], 0.01) << name;
    EXPECT_NEAR(samples[a + 6720 + 256 * 102 + 128], tables().inflectMeans[0], 0.01) << name;

    const auto spoken = engine->synthesize("Hello there, my good friend.", 4);
    EXPECT_FALSE(spoken.empty()) << name;
    EXPECT_EQ(spoken.size() % 256, 0u) << name;
    EXPECT_EQ(engine->synthesize("Hello there, my good friend.", 4), spoken) << name;
  }

  // A second run over the same root, offline: no request at all.
  const auto before = hub_.requests().size();
  ModelHub::setOfflineMode(true);
  auto again = InflectManager::make(InflectVariant::nano, root_, ComputeUnits::cpuOnly);
  EXPECT_FALSE(again->synthesize("Hello there.", 4).empty());
  EXPECT_EQ(hub_.requests().size(), before);
}

}  // namespace
}  // namespace dezerezizi::testing::styletts2_synthesis
