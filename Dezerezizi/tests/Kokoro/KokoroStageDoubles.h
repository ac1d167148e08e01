// A Kokoro repository folder in a models root with seven tiny stage models,
// the scripted vocabulary and voice packs, and a stage predictor double
// that records every input and answers with shapes the pipeline expects:
// each token lasts `durations` frames (2 unless set), F0 and N have two
// values a frame, and the audio is 600 samples a frame.
#pragma once

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneModelStore.h"
#include "Dezerezizi/Kokoro/KokoroAneTensors.h"
#include "Dezerezizi/Kokoro/models/KokoroStageModels.h"
#include "Dezerezizi/tests/HubFiles.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi::testing {

// KOKORO_MODELS_DIR must be defined by the build. Being inline, the path is one object however
// many tests include this header.
inline const std::filesystem::path scriptedKokoroFolder = std::filesystem::path(KOKORO_MODELS_DIR) / "scripted";

// The seven stage folders (and the float32 vocoder), each with the
// flexible-shape marker, vocab.json, the variant's default voice and the
// other files the repository folder needs; a second variant of the same
// folder adds its voice.
inline std::filesystem::path writeKokoroRepository(const std::filesystem::path& root, KokoroAneVariant variant,
                                                   bool float32Vocoder = true) {
  namespace fs = std::filesystem;
  const fs::path folder = root / std::string(repo(variant).folderName());
  fs::create_directories(folder);
  std::vector<std::string> names;
  for (const auto stage : allKokoroAneStages) names.emplace_back(modelFileName(stage));
  if (float32Vocoder) names.emplace_back("KokoroVocoder_v2.mlmodelc");
  if (variant == KokoroAneVariant::mandarin) names.emplace_back("g2pw/g2pw.mlmodelc");
  for (const auto& file : names) {
    const fs::path target = folder / file;
    // A model already there is kept, so writing French after English into the same folder only
    // refreshes the vocabulary and voices.
    if (fs::exists(target)) continue;
    // g2pw.mlmodelc lies one folder deeper than the rest, so its parent has to be made first.
    fs::create_directories(target.parent_path());
    const std::string name = target.stem().string();
    // Each model merely copies input_ids to y. That is enough where StagePredictorDouble answers
    // the predictions, since its run never uses the model it is handed.
    const fs::path model =
        platform::ml::test::writeModelFolder(target.parent_path(), name, platform::ml::test::onnxFromText(R"(
      <ir_version: 8, opset_import: ["" : 17]>
      g (int32[1, N] input_ids) => (int32[1, N] y) { y = Identity(input_ids) }
    )"));
    kokoro_models::stage_detail::addMarker(model);
  }
  fs::copy_file(scriptedKokoroFolder / "vocab.json", folder / "vocab.json", fs::copy_options::overwrite_existing);
  // These three variants keep voice packs beside the models; the others use the voices folder.
  const bool topLevel = variant == KokoroAneVariant::english || variant == KokoroAneVariant::spanish ||
                        variant == KokoroAneVariant::french;
  std::vector<std::string> voices = {std::string(defaultVoice(variant))};
  // If the default voice is af_heart too, it is listed twice. The second copy then needs
  // overwrite_existing, without which copy_file fails on a file that exists.
  if (topLevel) voices.emplace_back("af_heart");
  for (const auto& voice : voices) {
    const fs::path pack = topLevel ? folder / (voice + ".bin") : folder / "voices" / (voice + ".bin");
    fs::create_directories(pack.parent_path());
    // Every pack gets the same scripted bytes, so voices differ by file name and not by content.
    fs::copy_file(scriptedKokoroFolder / "voices" / "af_heart.bin", pack, fs::copy_options::overwrite_existing);
  }
  return folder;
}

// The Mandarin repository folder with the scripted pinyin, HMM and g2pW
// files in their cache folders.
inline std::filesystem::path writeMandarinRepository(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path repo = writeKokoroRepository(root, KokoroAneVariant::mandarin);
  const fs::path scripted = DEZEREZIZI_ZH_SCRIPTED_DIR;
  fs::create_directories(repo / "g2p");
  for (const char* name :
       {"pinyin_phrases.bin", "pinyin_single.bin", "seg_hmm_start.bin", "seg_hmm_trans.bin", "seg_hmm_emit.bin"}) {
    fs::copy_file(scripted / name, repo / "g2p" / name, fs::copy_options::overwrite_existing);
  }
  // writeKokoroRepository has just put a tiny model here. It must go first, because a recursive
  // copy without an overwrite option fails on files that already exist.
  fs::remove_all(repo / "g2pw");
  fs::copy(scripted / "g2pw", repo / "g2pw", fs::copy_options::recursive);
  return repo;
}

// One input of one stage call, without its values, which valuesOf returns. The defaulted
// comparison lets tests compare whole lists.
struct RecordedInput {
  KokoroAneStage stage;
  std::string name;
  platform::ml::MultiArrayDataType type;
  platform::ml::Shape shape;
  bool operator==(const RecordedInput&) const = default;
};

// Set the public fields before the pipeline runs: run reads them without the lock, which guards
// only the recorded data. The mutex also makes the object impossible to copy or move, so the
// pointer held by predictor() cannot be left behind by a move.
class StagePredictorDouble {
 public:
  using Provider = platform::ml::DictionaryFeatureProvider;
  using MultiArray = platform::ml::MultiArray;
  using Type = platform::ml::MultiArrayDataType;

  // Per-token frames; none: framesPerToken for every token.
  std::vector<float> durations;
  // Used only while durations is empty.
  float framesPerToken = 2.0f;
  // The stage after whose prediction `onStage` runs.
  std::function<void(KokoroAneStage)> onStage;
  // A stage that throws, or leaves out an output.
  std::optional<KokoroAneStage> failing;
  // Matched by output name alone, whatever the stage.
  std::optional<std::string> missingOutput;

  KokoroAneModelStore::StagePredictor predictor() {
    // Captures this, so the double must outlive every store that holds the predictor.
    return [this](const platform::ml::Model&, KokoroAneStage stage, const Provider& in) { return run(stage, in); };
  }

  std::vector<RecordedInput> inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
  }
  std::vector<KokoroAneStage> stages() const {
    std::lock_guard lock(mutex_);
    return stages_;
  }
  // The values each stage got under a name.
  std::vector<float> valuesOf(KokoroAneStage stage, const std::string& name) const {
    std::lock_guard lock(mutex_);
    // Throws std::out_of_range if the stage never got that name. After several calls it gives the
    // values of the last one, while inputs() keeps them all.
    return values_.at({stage, name});
  }

 private:
  static MultiArray array(const platform::ml::Shape& shape, const std::vector<float>& values, Type type) {
    return type == Type::float16 ? KokoroAneTensors::float16Array(shape, values)
                                 : KokoroAneTensors::float32Array(shape, values);
  }

  Provider run(KokoroAneStage stage, const Provider& in) {
    {
      // The lock covers the recording only. The mutex is not recursive, so holding it further
      // would deadlock an onStage callback that calls inputs() or stages().
      std::lock_guard lock(mutex_);
      stages_.push_back(stage);
      for (const auto& [name, value] : in.dictionary()) {
        const auto& a = value.multiArrayValue();
        inputs_.push_back({stage, name, a.dataType(), a.shape()});
        values_[{stage, name}] = KokoroAneTensors::floats(a);
      }
    }
    // Comes after the recording, so a failing stage still shows in stages() and inputs(), but
    // onStage does not run for it.
    if (failing == stage) throw std::runtime_error("graph refused its inputs");
    Provider out;
    const auto set = [&](const std::string& name, MultiArray a) {
      if (missingOutput != name) out.set(name, std::move(a));
    };
    // Zero for stages without input_ids, which take their sizes from other inputs.
    const auto n = in.dictionary().count("input_ids") ? in.multiArray("input_ids")->shape()[1] : 0;
    switch (stage) {
      case KokoroAneStage::albert:
        set("bert_dur", array({1, n, 4}, std::vector<float>(n * 4, 0.5f), Type::float32));
        break;
      case KokoroAneStage::postAlbert: {
        // The output is as long as durations, not n, so a test can hand the pipeline a count that
        // does not match its tokens.
        std::vector<float> d = durations.empty() ? std::vector<float>(n, framesPerToken) : durations;
        set("duration", array({1, static_cast<std::int64_t>(d.size())}, d, Type::float32));
        set("d", array({1, n, 4}, std::vector<float>(n * 4, 0.25f), Type::float32));
        set("t_en", array({1, 4, n}, std::vector<float>(n * 4, 0.75f), Type::float32));
        break;
      }
      case KokoroAneStage::alignment: {
        const auto frames = KokoroAneTensors::floats(*in.multiArray("pred_dur"));
        // The sum of pred_dur sets the length of all that follows: five tokens of 2 frames give t
        // = 10, 20 values each of F0 and N, and 6000 audio samples.
        const auto t = static_cast<std::int64_t>(std::accumulate(frames.begin(), frames.end(), 0.0));
        set("en", array({1, 4, t}, std::vector<float>(4 * t, 1.0f), Type::float32));
        set("asr", array({1, 4, t}, std::vector<float>(4 * t, 2.0f), Type::float32));
        break;
      }
      case KokoroAneStage::prosody: {
        const auto t = in.multiArray("en")->shape()[2];
        std::vector<float> f0(2 * t), nCurve(2 * t);
        // F0 climbs by one a value, so a shifted or zeroed stretch can be told apart. float16
        // holds whole numbers exactly up to 2048, so the ramp survives the conversion up to i =
        // 1948.
        for (std::int64_t i = 0; i < 2 * t; ++i) f0[i] = 100.0f + static_cast<float>(i), nCurve[i] = 0.5f;
        set("F0", array({1, 2 * t}, f0, Type::float16));
        set("N", array({1, 2 * t}, nCurve, Type::float16));
        break;
      }
      case KokoroAneStage::noise: {
        // Two curve values make a frame, so halving gives the frame count back.
        const auto t = in.multiArray("F0_curve")->shape()[1] / 2;
        set("x_source_0", array({1, 1, t * 600}, std::vector<float>(t * 600, 0.1f), Type::float32));
        set("x_source_1", array({1, 1, t * 600}, std::vector<float>(t * 600, 0.2f), Type::float32));
        break;
      }
      case KokoroAneStage::vocoder: {
        const auto t = in.multiArray("asr")->shape()[2];
        std::vector<float> x(t * 600);
        // A sine instead of a constant, so the audio has a shape a test can follow.
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<float>(i) * 0.01f);
        set("x_pre", array({1, static_cast<std::int64_t>(x.size())}, x, Type::float16));
        break;
      }
      // Passes the vocoder's samples on unchanged, only as float32, so the final audio keeps the
      // rounding of float16.
      case KokoroAneStage::tail:
        set("audio",
            array(in.multiArray("x_pre")->shape(), KokoroAneTensors::floats(*in.multiArray("x_pre")), Type::float32));
        break;
    }
    // Runs once the outputs are ready but before the pipeline gets them, so a test can act between
    // two stages.
    if (onStage) onStage(stage);
    return out;
  }

  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<RecordedInput> inputs_;
  std::vector<KokoroAneStage> stages_;
  // Keyed by stage and input name, so a repeated call replaces the earlier values.
  std::map<std::pair<KokoroAneStage, std::string>, std::vector<float>> values_;
};

}  // namespace dezerezizi::testing
