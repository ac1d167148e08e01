// The NeuTts engine on function models: a small byte-level BPE tokenizer
// with the special tokens and "<|speech_0|>", speaker references written
// into a private repository folder, and stage doubles that record their
// inputs and answer from a logits script (draw 0 from the prefill, draw n
// from the n-th decode call). The prefill's caches are made once per
// process with a value pattern that tells layers and positions apart; the
// codec repeats each code's value over its 480 samples.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Dezerezizi/NeuTts/NeuTtsConstants.h"
#include "Dezerezizi/NeuTts/NeuTtsModels.h"
#include "Dezerezizi/NeuTts/NeuTtsPrompt.h"
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/testing/FunctionModel.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi::neuttstest {

namespace ml = platform::ml;

// The test tokenizer's ids: 256 bytes and 100 merges, "<|endoftext|>", the
// framing tokens, the emotion tags, then "<|speech_0|>".
inline constexpr std::int64_t endOfText = 356;
// These ids repeat the order of the token list in neuTtsTestTokenizer, counted from endOfText + 1;
// a token inserted there shifts the constants after it.
inline constexpr std::int64_t textPromptStart = 357;
inline constexpr std::int64_t textPromptEnd = 358;
inline constexpr std::int64_t speechGenerationStart = 359;
// The id of "<|SPEECH_GENERATION_END|>", which ends a scripted utterance.
inline constexpr std::int64_t stop = 360;
// The six emotion tags take 361 to 366 in between.
inline constexpr std::int64_t speech0 = 367;
// Logits per step: every speech token has one.
inline constexpr std::int64_t vocabulary = speech0 + NeuTtsConstants::codebookSize;

// Code 1 gives 368. Codes must stay below the codebook size for the id to have a logit.
inline std::int64_t speech(std::int64_t code) { return speech0 + code; }

// The layout with every special token but those in `leaveOut`.
inline testing::TokenizerJsonLayout neuTtsTestTokenizer(const std::set<std::string>& leaveOut = {}) {
  testing::TokenizerJsonLayout layout;
  const testing::GeneratedBpe bpe = testing::generatedByteLevelBpe(100);
  for (const auto& [token, id] : bpe.vocab) layout.vocab.emplace_back(token, id);
  layout.merges = bpe.merges;
  // These come straight from the generated BPE and are not filtered by `leaveOut`.
  for (const auto& [token, id] : bpe.addedTokens) layout.addedTokens.emplace_back(token, id);
  std::int64_t id = endOfText + 1;
  for (const char* token :
       {"<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>", "<|SPEECH_GENERATION_END|>",
        "<|ANGRY|>", "<|DISGUSTED|>", "<|FEARFUL|>", "<|HAPPY|>", "<|SAD|>", "<|SURPRISED|>", "<|speech_0|>"}) {
    if (!leaveOut.count(token)) layout.addedTokens.emplace_back(token, id);
    // The id advances for a token left out as well, so the others keep their ids: without
    // "<|HAPPY|>" there is a gap at 364 and "<|speech_0|>" is still 367.
    ++id;
  }
  layout.preTokenizer = testing::TokenizerJsonLayout::PreTokenizer::split;
  // Letters, digits and other signs form separate pieces, each taking one leading space. The
  // lookahead leaves the last space of a run to the next word, so "a  b" splits into "a", " " and
  // " b".
  layout.splitRegex = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";
  return layout;
}

// The cache value at `index` of "kv_k" (of "kv_v" negated): layers 64
// apart, positions in steps of a quarter.
inline float cachePattern(std::int64_t index) {
  const std::int64_t layer = index / NeuTtsConstants::valuesPerLayer;
  const std::int64_t position = index % NeuTtsConstants::valuesPerLayer;
  // The position part is at most 250 * 0.25 = 62.5, below the layer step of 64, so layers never
  // overlap; layer 2, position 3 gives 128.75. Positions repeat every 251 values, so a shift
  // within a layer goes unnoticed only if it is a multiple of 251. Half precision holds quarter
  // steps exactly only below 512.
  return static_cast<float>(layer) * 64.0f + static_cast<float>(position % 251) * 0.25f;
}

// False gives the "kv_k" array and true the negated "kv_v" one. Both are filled on the first call,
// which the static initialisation makes thread-safe, and live until the process ends. Where the
// pattern is zero, as at index 0, the sign cannot tell them apart.
inline const ml::MultiArray& sharedCache(bool values) {
  static const std::vector<ml::MultiArray> caches = [] {
    constexpr std::int64_t count = NeuTtsConstants::layerCount * NeuTtsConstants::valuesPerLayer;
    std::vector<ml::MultiArray> made;
    for (const float sign : {1.0f, -1.0f}) {
      ml::MultiArray array({NeuTtsConstants::layerCount, NeuTtsConstants::valuesPerLayer},
                           ml::MultiArrayDataType::float32);
      float* out = array.data<float>();
      for (std::int64_t i = 0; i < count; ++i) out[i] = sign * cachePattern(i);
      made.push_back(array);
    }
    return made;
  }();
  return caches[values ? 1 : 0];
}

// What the doubles saw.
struct Recording {
  // Each prefill call replaces this and inputLen, while decodeIds and curLens grow over all decode
  // calls, also across several syntheses.
  std::vector<std::int32_t> prefillIds;
  // Stays -1 until a prefill has run.
  std::int32_t inputLen = -1;
  std::vector<std::int32_t> decodeIds;
  std::vector<std::int32_t> curLens;
  // Holds the codes of the latest codec call only.
  std::vector<std::int32_t> codecCodes;
  // Filled by loader() alone, in step with configurations: entry i of both belongs to the same
  // load. Models made directly leave no trace here.
  std::vector<std::string> loadedNames;
  std::vector<ml::ModelConfiguration> configurations;
};

// What the doubles do; changed by tests before a synthesis.
struct Script {
  // Logits of draw n (0: the prefill's); default: for the first 60 draws
  // the speech token of code n + 1 at 30, then the stop token at 30; the
  // rest at 0.
  std::function<std::vector<float>(int draw)> logits;
  ml::MultiArrayDataType logitsType = ml::MultiArrayDataType::float32;
  ml::MultiArrayDataType audioType = ml::MultiArrayDataType::float32;
  // Names are the stage, a dot and the output; the prefill's logits are "prefill.logits_last". An
  // entry that matches no output has no effect.
  std::set<std::string> dropOutputs;  // "prefill.kv_k", "decode.logits", "codec.audio"
  // Handed out as it is, without a check of shape or type, so a test can supply an unusual cache.
  // Setting one of the two leaves the other on the shared array.
  std::optional<ml::MultiArray> kvK;  // in place of the shared caches
  std::optional<ml::MultiArray> kvV;
};

inline constexpr int defaultCodes = 60;

// Draw 0 favours code 1 (id 368), draw 59 code 60 (id 427), and draw 60 onwards the stop token. At
// temperature 1 a lead of 30 leaves every other token a relative weight of about 1e-13, so even
// sampling follows the script in practice.
inline std::vector<float> defaultLogits(int draw) {
  std::vector<float> logits(static_cast<std::size_t>(vocabulary), 0.0f);
  logits[static_cast<std::size_t>(draw < defaultCodes ? speech(draw + 1) : stop)] = 30.0f;
  return logits;
}

inline ml::MultiArray logitsArray(const std::vector<float>& values, ml::MultiArrayDataType type) {
  const auto n = static_cast<std::int64_t>(values.size());
  ml::MultiArray array({1, n}, type);
  if (type == ml::MultiArrayDataType::float32) {
    std::copy(values.begin(), values.end(), array.data<float>());
  } else if (type == ml::MultiArrayDataType::float16) {
    // Halves are stored as their 16-bit patterns, hence the unsigned pointer.
    platform::onnxrt::floatsToHalves(values.data(), array.data<std::uint16_t>(), n);
  } else {
    for (std::int64_t i = 0; i < n; ++i) array.setValue(i, values[static_cast<std::size_t>(i)]);
  }
  return array;
}

inline ml::FeatureDescription describedAs(std::string name, ml::MultiArrayConstraint constraint) {
  ml::FeatureDescription d;
  d.name = std::move(name);
  d.multiArrayConstraint = std::move(constraint);
  return d;
}

class EngineDoubles {
 public:
  // Models capture this pointer when they are made. Changes through it reach existing models at
  // their next call, but assigning a new Script leaves them on the old one; the same holds for
  // recording.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  // State descriptions of the decode double (name to type and count).
  std::map<std::string, std::pair<ml::MultiArrayDataType, std::int64_t>> states = [] {
    // One key and one value state per layer, "kv_k_0", "kv_v_0" and so on. decode() reads the map
    // when it builds the model, so a test must change it before that.
    std::map<std::string, std::pair<ml::MultiArrayDataType, std::int64_t>> made;
    for (int i = 0; i < NeuTtsConstants::layerCount; ++i) {
      for (const char* kind : {"kv_k_", "kv_v_"}) {
        made[kind + std::to_string(i)] = {ml::MultiArrayDataType::float16, NeuTtsConstants::valuesPerLayer};
      }
    }
    return made;
  }();

  ml::Model prefill(ml::ModelConfiguration configuration = {}) const {
    ml::ModelDescription d;
    d.inputDescriptionsByName.emplace("input_ids", ml::test::featureOf("input_ids", ml::MultiArrayDataType::int32,
                                                                       {1, NeuTtsConstants::prefillWindow}));
    d.inputDescriptionsByName.emplace("input_len",
                                      ml::test::featureOf("input_len", ml::MultiArrayDataType::int32, {1}));
    // The local copies keep the lambda from capturing `this`, so the model may outlive the
    // EngineDoubles that made it.
    auto script = this->script;
    auto recording = this->recording;
    auto draws = draws_;
    return ml::test::functionModel(
        d,
        [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          const ml::MultiArray ids = in.featureValue("input_ids")->multiArrayValue();
          // Copies the whole window whatever input_len says; a test needs inputLen to tell how
          // many ids count.
          recording->prefillIds.assign(ids.data<std::int32_t>(),
                                       ids.data<std::int32_t>() + NeuTtsConstants::prefillWindow);
          recording->inputLen = in.featureValue("input_len")->multiArrayValue().data<std::int32_t>()[0];
          *draws = 0;
          ml::DictionaryFeatureProvider::Dictionary out;
          // The counter has just been set back to 0, so every prefill starts the logits script
          // afresh and a second synthesis on the same doubles repeats the first.
          out.emplace("logits_last", logitsArray(logitsFor(*script, 0), script->logitsType));
          out.emplace("kv_k", script->kvK ? *script->kvK : sharedCache(false));
          out.emplace("kv_v", script->kvV ? *script->kvV : sharedCache(true));
          return drop(std::move(out), *script, "prefill");
        },
        configuration);
  }

  ml::Model decode(ml::ModelConfiguration configuration = {}) const {
    ml::ModelDescription d;
    d.inputDescriptionsByName.emplace("input_ids",
                                      ml::test::featureOf("input_ids", ml::MultiArrayDataType::int32, {1, 1}));
    d.inputDescriptionsByName.emplace("cur_len", ml::test::featureOf("cur_len", ml::MultiArrayDataType::int32, {1}));
    for (const auto& [name, layout] : states) {
      // Each state is a flat array with the element count from the map.
      d.stateDescriptionsByName.emplace(name, ml::test::featureOf(name, layout.first, {layout.second}));
    }
    auto script = this->script;
    auto recording = this->recording;
    auto draws = draws_;
    return ml::test::functionModel(
        d,
        [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          recording->decodeIds.push_back(in.featureValue("input_ids")->multiArrayValue().data<std::int32_t>()[0]);
          recording->curLens.push_back(in.featureValue("cur_len")->multiArrayValue().data<std::int32_t>()[0]);
          ml::DictionaryFeatureProvider::Dictionary out;
          // Incremented before use, so the first decode call after a prefill answers with draw 1.
          out.emplace("logits", logitsArray(logitsFor(*script, ++*draws), script->logitsType));
          return drop(std::move(out), *script, "decode");
        },
        configuration);
  }

  ml::Model codec(ml::ModelConfiguration configuration = {}) const {
    ml::ModelDescription d;
    // A flexible shape, one row of 1 to maxCodecFrames codes, so the engine can pass utterances of
    // differing lengths.
    d.inputDescriptionsByName.emplace(
        "codes", describedAs("codes", ml::test::rangeConstraint(ml::MultiArrayDataType::int32,
                                                                {{1, 1}, {1, NeuTtsConstants::maxCodecFrames}})));
    auto script = this->script;
    auto recording = this->recording;
    return ml::test::functionModel(
        d,
        [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          const ml::MultiArray codes = in.featureValue("codes")->multiArrayValue();
          const auto n = codes.count();
          recording->codecCodes.assign(codes.data<std::int32_t>(), codes.data<std::int32_t>() + n);
          ml::MultiArray audio({1, n * NeuTtsConstants::samplesPerCode}, script->audioType);
          // Integer division maps samples to codes: for codes 5 and 9, samples 0 to 479 are 5 and
          // 480 to 959 are 9. A test can thus read from the audio which code a sample came from.
          for (std::int64_t i = 0; i < audio.count(); ++i) {
            audio.setValue(i,
                           static_cast<double>(
                               recording->codecCodes[static_cast<std::size_t>(i / NeuTtsConstants::samplesPerCode)]));
          }
          ml::DictionaryFeatureProvider::Dictionary out;
          out.emplace("audio", audio);
          return drop(std::move(out), *script, "codec");
        },
        configuration);
  }

  // Answers each bundle with its double, recording the name and the
  // configuration.
  NeuTtsModelLoader loader() const {
    // Unlike the models, the loader captures `this`, so the EngineDoubles must stay alive and in
    // place as long as the loader is used.
    return [this](const std::filesystem::path& folder, const ModelConfiguration& configuration) {
      const std::string name = folder.filename().string();
      {
        // Keeps the two lists in step when bundles are loaded from several threads.
        std::lock_guard lock(*loads_);
        recording->loadedNames.push_back(name);
        recording->configurations.push_back(configuration);
      }
      if (name == "LM-Prefill-T768-M2048-fp16.mlmodelc") return prefill(configuration);
      if (name == "LM-Decode-M2048-fp16-stateful.mlmodelc") return decode(configuration);
      // Any other name gets the codec, even a misspelt one; loadedNames shows what was really
      // asked for.
      return codec(configuration);
    };
  }

 private:
  // An unset function selects the default script.
  static std::vector<float> logitsFor(const Script& script, int draw) {
    return script.logits ? script.logits(draw) : defaultLogits(draw);
  }
  static ml::DictionaryFeatureProvider drop(ml::DictionaryFeatureProvider::Dictionary out, const Script& script,
                                            const std::string& stage) {
    for (auto it = out.begin(); it != out.end();) {
      // erase() returns the iterator after the removed entry, so the loop advances exactly once on
      // either branch.
      it = script.dropOutputs.count(stage + "." + it->first) ? out.erase(it) : std::next(it);
    }
    return ml::DictionaryFeatureProvider(std::move(out));
  }
  // Shared by all models of this object, which is how a prefill resets the count for decode. It
  // has no lock, so syntheses on the same doubles must run one after another. Copies of the object
  // share it too.
  std::shared_ptr<int> draws_ = std::make_shared<int>(0);
  std::shared_ptr<std::mutex> loads_ = std::make_shared<std::mutex>();
};

// A repository folder with the test tokenizer and a reference per speaker
// (`codes` codes each), and models made of the doubles.
class EngineFixture {
 public:
  explicit EngineFixture(std::size_t codes = 4, std::string transcript = "Here I am.") {
    writeTokenizer(neuTtsTestTokenizer());
    // Every speaker gets the same codes and transcript; writeReference can give one of them
    // different content.
    for (const std::string_view speaker : NeuTtsConstants::speakers) writeReference(speaker, codes, transcript);
  }

  void writeTokenizer(const testing::TokenizerJsonLayout& layout) const {
    testing::writeTextFile(repoDir() / "tokenizer.json", testing::tokenizerJson(layout).dump());
  }
  void writeReference(std::string_view speaker, std::size_t codes, const std::string& transcript) const {
    // Two pairs that each begin with a string make nlohmann build an object, not an array.
    nlohmann::json file = {{"text", transcript}, {"codes", nlohmann::json::array()}};
    // Four codes give 100, 101, 102 and 103, well apart from the first codes of the default
    // script, which start at 1.
    for (std::size_t i = 0; i < codes; ++i) file["codes"].push_back(100 + i);
    std::filesystem::create_directories(repoDir() / "samples");
    testing::writeTextFile(repoDir() / NeuTtsModels::samplePath(speaker), file.dump());
  }

  std::filesystem::path repoDir() const { return temp_.path() / "neutts-2e"; }
  // Reads the tokenizer file at each call, so writeTokenizer must come first to have an effect.
  // The models bypass loader(), share one script and recording, and can still be steered through
  // `doubles` afterwards.
  NeuTtsModels models() const {
    return {doubles.prefill(), doubles.decode(), doubles.codec(),
            std::make_shared<const NeuTtsBpeTokenizer>(repoDir() / "tokenizer.json"), repoDir()};
  }

  EngineDoubles doubles;

 private:
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("neutts-engine-");
};

}  // namespace dezerezizi::neuttstest
