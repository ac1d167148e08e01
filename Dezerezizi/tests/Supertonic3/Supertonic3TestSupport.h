// Supertonic-3 test doubles and helpers: stage doubles over function models
// that record their inputs and answer from a script, a model cache holding
// only the names a store checks for, seeded random sources, a voice style of
// the right shapes, and the scripted hub tree's expected synthesis (what its
// graphs compute, recomputed here in the same float steps).
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/Supertonic3/Supertonic3ModelStore.h"
#include "Dezerezizi/Supertonic3/Supertonic3Noise.h"
#include "Dezerezizi/Supertonic3/Supertonic3UnicodeProcessor.h"
#include "Dezerezizi/Supertonic3/Supertonic3VectorEstimator.h"
#include "Dezerezizi/Supertonic3/Supertonic3VoiceStyle.h"
#include "platform/foundation/Text/Unicode.h"
#include "platform/ml/testing/FunctionModel.h"

namespace dezerezizi::supertonic3test {

namespace fs = std::filesystem;
namespace ml = platform::ml;

// The generator's trees and damaged files.
inline fs::path scriptedTree() { return fs::path(SUPERTONIC3_MODELS_DIR) / "scripted/hub/supertonic-3-coreml"; }
inline fs::path scripted24kTree() { return fs::path(SUPERTONIC3_MODELS_DIR) / "scripted/hub-24k/supertonic-3-coreml"; }
// A folder of the files that differ, to be copied over a full copy of the scripted tree.
inline fs::path brokenCase(const std::string& name) { return fs::path(SUPERTONIC3_MODELS_DIR) / "broken" / name; }

// Bytes from SplitMix64: a source whose draws a test can replay.
inline Supertonic3Noise::RandomSource seededSource(std::uint64_t seed) {
  // Generator and mutex are held by shared pointers, so copies of the source go on with one stream
  // instead of each starting it again. A mutex held by value would also make the lambda impossible
  // to copy.
  auto rng = std::make_shared<SplitMix64>(seed);
  auto mutex = std::make_shared<std::mutex>();
  return [rng, mutex](std::span<std::uint8_t> bytes) {
    std::lock_guard lock(*mutex);
    // One draw for each byte, of which the top eight bits are kept. The stream therefore depends
    // on how many bytes were asked for and not on how the requests were split: two requests of 8
    // bytes give what one of 16 gives.
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng->next() >> 56);
  };
}

// A style of the right dims whose values are `ttl` and `dp`.
inline Supertonic3VoiceStyle flatVoice(float ttl = 0.5f, float dp = 0.25f) {
  // In order: name, 12,800 ttl values with their dims, then 128 dp values with theirs. The counts
  // have to match the products of the dims.
  return {"flat", std::vector<float>(50 * 256, ttl), {1, 50, 256}, std::vector<float>(8 * 16, dp), {1, 8, 16}};
}

// Entry v is 1000 + v below 128; the ASCII range only.
inline std::vector<std::int64_t> asciiIndexer() {
  // A scalar of 128 or more has no entry here, which lets tests see the processor's −1 for scalars
  // past the table. 'H' (72) gives 1072.
  std::vector<std::int64_t> table(128);
  for (std::size_t v = 0; v < table.size(); ++v) table[v] = 1000 + static_cast<std::int64_t>(v);
  return table;
}

inline void writeTestFile(const fs::path& file, const std::string& bytes) {
  // Makes missing parent folders first, since opening an ofstream does not create them.
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

inline std::string readTestFile(const fs::path& file) {
  // A file that cannot be opened reads as an empty string, with no error raised here.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string indexerJson(const std::vector<std::int64_t>& table) {
  std::string text = "[";
  // The comma goes before all entries but the first, so {1, 2} gives "[1,2]" and an empty table
  // "[]".
  for (std::size_t i = 0; i < table.size(); ++i) text += (i ? "," : "") + std::to_string(table[i]);
  return text + "]";
}

// <root>/supertonic-3 holding every name the family's check asks for (empty
// folders; the doubles need nothing inside) and an indexer.
inline fs::path placeholderCache(const fs::path& root, const Supertonic3VectorEstimator& option,
                                 const std::vector<std::int64_t>& indexer = asciiIndexer()) {
  const fs::path folder = root / "supertonic-3";
  const auto tag = option.variantTag();
  // The fp16 family has no tag and asks with nullopt; the others ask with their own tag and get
  // their own estimator's names.
  for (const std::string& name :
       ModelNames::Supertonic3::requiredModels(tag ? std::optional<std::string_view>(*tag) : std::nullopt)) {
    // Just the model bundles become folders. The two JSON files are written below with real
    // content, because their content is read and not merely looked for.
    if (name.ends_with(".mlmodelc")) fs::create_directories(folder / name);
  }
  writeTestFile(folder / "unicode_indexer.json", indexerJson(indexer));
  // These numbers fix the sizes used throughout: 512 × 6 = 3072 samples a latent frame and 6 × 24
  // = 144 latent channels.
  writeTestFile(
      folder / "tts.json",
      R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})");
  return folder;
}

// What the doubles saw.
struct Recording {
  int durationCalls = 0, encoderCalls = 0, estimatorCalls = 0, vocoderCalls = 0;
  // The ids, masks, single shapes and the vocoder's latent are overwritten at each call and so
  // describe the latest chunk. The vectors named in the plural for the estimator, the steps and
  // the loads grow by one entry a call.
  std::vector<std::int32_t> textIds;
  ml::Shape textIdsShape, textMaskShape, styleTtlShape, styleDpShape;
  std::vector<float> textMask;
  std::vector<ml::Shape> estimatorLatentShapes;
  std::vector<std::vector<float>> estimatorLatents, estimatorMasks;
  std::vector<float> currentSteps, totalSteps;
  // Starts true and is and-ed at each estimator call, so a single call with another array leaves
  // it false for good.
  bool textEmbPassedOn = true;
  ml::Shape vocoderShape;
  std::vector<float> vocoderLatent;
  std::vector<std::string> loadedNames;
  std::vector<ml::ModelConfiguration> configurations;
};

// What the doubles do.
struct Script {
  // Seconds given by the duration predictor; none: 0.05 per masked position.
  std::optional<std::vector<float>> durations;
  // A name listed here is left out of its stage's answer, as if the model had no such output.
  std::set<std::string> dropOutputs;  // "duration", "text_emb", "denoised_latent", "wav"
  // Added to the number of values the estimator gives back: a negative change cuts values off the
  // end, a positive one appends zeros.
  std::int64_t estimatorCountChange = 0;
  bool float16Latent = false;
  bool flatLatentShape = false;  // [144 × B] values as [1, 144 × B]
  std::int64_t wavSamples = -1;  // -1: 3072 per frame
  // The part of the way to 1 that one estimator pass covers: with 0.5, a value of 0 becomes 0.5
  // and then 0.75.
  float fraction = 0.5f;
};

inline std::vector<float> arrayValues(const ml::MultiArray& array) {
  std::vector<float> out(static_cast<std::size_t>(array.count()));
  // Goes through value(), which reads by flat index, so a float16 array comes out as plain floats
  // too.
  for (std::int64_t i = 0; i < array.count(); ++i)
    out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  return out;
}

inline ml::MultiArray floats(const std::vector<float>& values, ml::Shape shape,
                             ml::MultiArrayDataType type = ml::MultiArrayDataType::float32) {
  ml::MultiArray array(std::move(shape), type);
  // Values are set by flat index and stored in the array's own type, so the shape must have room
  // for all of them. This is how the estimator's float16 answer is made.
  for (std::size_t i = 0; i < values.size(); ++i) array.setValue(static_cast<std::int64_t>(i), values[i]);
  return array;
}

// The vocoder double's sample i: 1 + i / 3072 (never 0, so pauses show).
inline float rampSample(std::int64_t i) { return 1.0f + static_cast<float>(i / 3072); }

// Copies share one Script, one Recording and one text embedding through the pointers. The models
// read the script when they are called, so a test can change it after loading and still see the
// effect.
class StageDoubles {
 public:
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();

  ml::Model durationPredictor(ml::ModelConfiguration configuration = {}, fs::path folder = {}) const {
    // Local copies of the pointers make the lambda capture them by value. Capturing the members
    // would capture `this`, and a model that outlived the doubles would then read a dead object.
    auto script = this->script;
    auto recording = this->recording;
    return ml::test::functionModel(
        {},
        [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          ++recording->durationCalls;
          const ml::MultiArray ids = in.featureValue("text_ids")->multiArrayValue();
          const ml::MultiArray mask = in.featureValue("text_mask")->multiArrayValue();
          // Read as raw 32-bit integers: the ids must reach the model in an int32 array.
          recording->textIds.assign(ids.data<std::int32_t>(), ids.data<std::int32_t>() + ids.count());
          recording->textIdsShape = ids.shape();
          recording->textMask = arrayValues(mask);
          recording->textMaskShape = mask.shape();
          recording->styleDpShape = in.featureValue("style_dp")->multiArrayValue().shape();
          std::vector<float> seconds = script->durations.value_or(std::vector<float>{});
          if (!script->durations) {
            float positions = 0;
            // The mask holds a one for each used position, so its sum is the text's length:
            // "<en>Hi.</en>" has 12 ones and gives 0.6 s.
            for (const float m : recording->textMask) positions += m;
            seconds = {0.05f * positions};
          }
          ml::DictionaryFeatureProvider::Dictionary out;
          if (!script->dropOutputs.contains("duration")) {
            out.emplace("duration", floats(seconds, {static_cast<std::int64_t>(seconds.size())}));
          }
          return ml::DictionaryFeatureProvider(std::move(out));
        },
        configuration, folder);
  }

  ml::Model textEncoder(ml::ModelConfiguration configuration = {}, fs::path folder = {}) const {
    auto script = this->script;
    auto recording = this->recording;
    auto embedding = textEmb_;
    return ml::test::functionModel(
        {},
        [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          ++recording->encoderCalls;
          recording->styleTtlShape = in.featureValue("style_ttl")->multiArrayValue().shape();
          ml::DictionaryFeatureProvider::Dictionary out;
          if (!script->dropOutputs.contains("text_emb")) out.emplace("text_emb", textEmbOf(embedding));
          return ml::DictionaryFeatureProvider(std::move(out));
        },
        configuration, folder);
  }

  // noisy + fraction × (1 − noisy), masked; the output's layout as scripted.
  ml::Model vectorEstimator(ml::ModelConfiguration configuration = {}, fs::path folder = {}) const {
    auto script = this->script;
    auto recording = this->recording;
    auto embedding = textEmb_;
    return ml::test::functionModel(
        {},
        [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          ++recording->estimatorCalls;
          const ml::MultiArray latent = in.featureValue("noisy_latent")->multiArrayValue();
          const ml::MultiArray mask = in.featureValue("latent_mask")->multiArrayValue();
          recording->estimatorLatentShapes.push_back(latent.shape());
          recording->estimatorLatents.push_back(arrayValues(latent));
          recording->estimatorMasks.push_back(arrayValues(mask));
          recording->currentSteps.push_back(in.featureValue("current_step")->multiArrayValue().data<float>()[0]);
          recording->totalSteps.push_back(in.featureValue("total_step")->multiArrayValue().data<float>()[0]);
          // Compares identity, not values: the estimator must be handed the very array the text
          // encoder returned, and an equal copy would not pass.
          recording->textEmbPassedOn = recording->textEmbPassedOn &&
                                       in.featureValue("text_emb")->multiArrayValue().isSameArray(textEmbOf(embedding));
          // The latent is [1, 144, B], with B the number of frames.
          const std::int64_t B = latent.shape()[2];
          std::vector<float> next = arrayValues(latent);
          for (std::size_t i = 0; i < next.size(); ++i) {
            // Values lie channel by channel, so i % B is the frame: with B = 5, value 7 is frame 2
            // of channel 1. A frame whose mask is 0 comes out as zeros, whatever noise it held.
            next[i] =
                (next[i] + script->fraction * (1.0f - next[i])) * mask.data<float>()[i % static_cast<std::size_t>(B)];
          }
          next.resize(static_cast<std::size_t>(static_cast<std::int64_t>(next.size()) + script->estimatorCountChange));
          // A changed count cannot keep the [1, 144, B] shape, so it goes out flat.
          const bool flat = script->flatLatentShape || script->estimatorCountChange != 0;
          // The last dimension is worked out from the count. It equals B here, because the
          // unflattened shape is used just when the count is unchanged.
          ml::Shape shape =
              flat ? ml::Shape{1, static_cast<std::int64_t>(next.size())}
                   : ml::Shape{1, latent.shape()[1], static_cast<std::int64_t>(next.size()) / latent.shape()[1]};
          const auto type = script->float16Latent ? ml::MultiArrayDataType::float16 : ml::MultiArrayDataType::float32;
          ml::DictionaryFeatureProvider::Dictionary out;
          if (!script->dropOutputs.contains("denoised_latent")) {
            out.emplace("denoised_latent", floats(next, shape, type));
          }
          return ml::DictionaryFeatureProvider(std::move(out));
        },
        configuration, folder);
  }

  // The ramp: 3072 samples a latent frame unless scripted.
  ml::Model vocoder(ml::ModelConfiguration configuration = {}, fs::path folder = {}) const {
    auto script = this->script;
    auto recording = this->recording;
    return ml::test::functionModel(
        {},
        [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          ++recording->vocoderCalls;
          const ml::MultiArray latent = in.featureValue("latent")->multiArrayValue();
          recording->vocoderShape = latent.shape();
          recording->vocoderLatent = arrayValues(latent);
          // Zero counts as scripted and gives an empty sound; a negative value selects the usual
          // length.
          const std::int64_t samples = script->wavSamples >= 0 ? script->wavSamples : 3072 * latent.shape()[2];
          ml::MultiArray wav({1, samples}, ml::MultiArrayDataType::float32);
          // rampSample divides integers, so a frame's samples are all alike: 1 for samples 0 to
          // 3071, 2 for the next 3072. A sample's value thus tells which frame it came from.
          for (std::int64_t i = 0; i < samples; ++i) wav.data<float>()[i] = rampSample(i);
          ml::DictionaryFeatureProvider::Dictionary out;
          if (!script->dropOutputs.contains("wav")) out.emplace("wav", wav);
          return ml::DictionaryFeatureProvider(std::move(out));
        },
        configuration, folder);
  }

  // Answers each bundle with its double and records what was loaded.
  Supertonic3ModelStore::Loader loader() const {
    // The loader keeps its own copy, so it may outlive this object while still writing to the same
    // recording.
    const StageDoubles self = *this;
    return [self](const fs::path& folder, const ml::ModelConfiguration& configuration) {
      const std::string name = folder.filename().string();
      // The path within the repository folder.
      const std::string path = folder.generic_string();
      // Takes the last match, since the folders above may contain the same name. The 13 added
      // below is the length of "supertonic-3/"; a path without it is recorded whole.
      const std::size_t repo = path.rfind("supertonic-3/");
      self.recording->loadedNames.push_back(repo == std::string::npos ? path : path.substr(repo + 13));
      self.recording->configurations.push_back(configuration);
      if (name.starts_with("Duration")) return self.durationPredictor(configuration, folder);
      if (name.starts_with("TextEncoder")) return self.textEncoder(configuration, folder);
      if (name.starts_with("Vocoder")) return self.vocoder(configuration, folder);
      // The fallback: any name that matches none of the three prefixes is answered by the
      // estimator, whose bundle name differs between families.
      return self.vectorEstimator(configuration, folder);
    };
  }

 private:
  // One array for the whole test, so a test can tell it was passed on.
  static ml::MultiArray textEmbOf(const std::shared_ptr<ml::MultiArray>& embedding) {
    // An empty array means that none has been made yet. It is filled through the shared pointer,
    // so encoder and estimator see the same one whichever of them asks first.
    if (!embedding->count()) *embedding = floats(std::vector<float>(256 * 128, 0.25f), {1, 256, 128});
    return *embedding;
  }
  std::shared_ptr<ml::MultiArray> textEmb_ =
      std::make_shared<ml::MultiArray>(ml::Shape{0}, ml::MultiArrayDataType::float32);
};

// ---- the scripted hub tree ----------------------------------------------------

// The scripted indexer: (7 v) mod 1000 below U+3100, else −1.
inline std::int64_t scriptedId(char32_t scalar) {
  // 'H' (72) gives 504; U+3053 (12,371) gives 86,597 mod 1000 = 597. The −1 above the limit is a
  // value like any other to the graphs' sums.
  return scalar < 0x3100 ? (7 * static_cast<std::int64_t>(scalar)) % 1000 : -1;
}

struct ScriptedChunk {
  std::int64_t positions = 0;  // scalars of the tagged text, at most 128
  double textLevel = 0;        // mean of "text_emb"
};

inline ScriptedChunk scriptedChunk(const std::string& tagged) {
  ScriptedChunk chunk;
  double sum = 0;
  // Decoding moves `at` on by one scalar, so positions count scalars and not bytes. Scalars past
  // the 128th are ignored, as the processor cuts them.
  for (std::size_t at = 0; at < tagged.size() && chunk.positions < 128; ++chunk.positions) {
    sum += static_cast<double>(scriptedId(platform::unicode::decodeNextLossy(tagged, at))) * 0.0001;
  }
  // Divided by all 128 positions, since the unused ones count as zeros. For "<en>Hi.</en>" the ids
  // add up to 6552, so the level is 0.6552 / 128, about 0.0051.
  chunk.textLevel = sum / 128.0;
  return chunk;
}

inline double meanOf(const std::vector<float>& values) {
  double sum = 0;
  for (const float v : values) sum += v;
  // An empty vector gives 0 instead of a division by zero.
  return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

// The scripted graphs' latent frames' means after `steps` passes, from the
// noise the source draws for it: the amplitude of each frame's sine.
inline std::vector<double> scriptedFrameLevels(const ScriptedChunk& chunk, const Supertonic3VoiceStyle& voice,
                                               std::int64_t frames, int steps,
                                               const Supertonic3Noise::RandomSource& source) {
  std::vector<float> latent(static_cast<std::size_t>(144 * frames));
  // Takes as many values from the source as the synthesis of a chunk with this many frames, which
  // keeps a replayed source in step for the next chunk.
  Supertonic3Noise::fillStandardNormal(latent, source);
  const float target = static_cast<float>(chunk.textLevel + meanOf(voice.ttlValues));
  for (int s = 0; s < steps; ++s) {
    // A pass covers a quarter of the way to the target, so 0.75 to the power of `steps` of the
    // noise is left: about a tenth after 8 passes, all of it after 0. Kept in float so that
    // rounding follows the graph's.
    for (float& x : latent) x = x + (target - x) * 0.25f;
  }
  std::vector<double> levels(static_cast<std::size_t>(frames), 0.0);
  for (std::int64_t c = 0; c < 144; ++c) {
    for (std::int64_t t = 0; t < frames; ++t)
      levels[static_cast<std::size_t>(t)] += latent[static_cast<std::size_t>(c * frames + t)] / 144.0;
  }
  return levels;
}

}  // namespace dezerezizi::supertonic3test
