// Both Chatterbox engines on function models: in-memory tables and voices
// with values that show where each embedding came from, a one-scalar-per-id
// grapheme tokenizer, and stage doubles that record their inputs and answer
// from a token script. Logits peak at the script's token for the step
// ("cur_len" − L + 1 on decode, 0 on prefill); attention walks one text
// column per token and jumps to the last column before the stop token; the
// flow writes each token's value into its two mel frames (bin 0) and the
// vocoder repeats a frame's bin 0 over its 480 samples, so the tokens can be
// read back from the audio. KV outputs are made once, at test time.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Dezerezizi/Chatterbox/ChatterboxConstants.h"
#include "Dezerezizi/Chatterbox/ChatterboxModels.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoConstants.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoModels.h"
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"
#include "platform/ml/testing/FunctionModel.h"

namespace dezerezizi::chatterboxtest {

namespace ml = platform::ml;

// What the doubles saw, per call.
struct Recording {
  // Prefill, flow and vocoder inputs are replaced on each call, so they show the last one.
  std::vector<float> prefillEmbeds;
  std::int32_t inputLen = 0;
  // Decode inputs are appended, one entry for each step, and stepEmbeds and curLens share their
  // index. They keep growing if the same doubles serve a second synthesis.
  std::vector<std::vector<float>> stepEmbeds;
  std::vector<std::int32_t> curLens;
  std::vector<std::int32_t> flowTokens;
  std::int32_t tokenLen = 0;
  std::int32_t promptLen = 0;
  std::vector<float> z;
  std::vector<float> vocoderMel;
  std::vector<float> phases;
  std::vector<float> noise;
  // Filled together with loadedNames by the loader, so entry i of both belongs to the same load.
  std::vector<ml::ModelConfiguration> configurations;
  std::vector<std::string> loadedNames;
};

// What the doubles do; changed by tests before a synthesis.
struct Script {
  std::vector<int> tokens;            // past its end: the stop token
  std::set<std::string> dropOutputs;  // "<stage>.<output>", e.g. "prefill.kv_k"
  // For this and the counts below, a negative number means the default. Zero is a real request for
  // an output without values.
  std::int64_t kvValues = -1;         // prefill kv outputs of this many values (default: full)
  std::int64_t audioSamples = -1;     // vocoder samples (default: 480 × frames)
  std::int64_t alignValues = -1;      // align_attn values (default: the layout)
  std::int64_t logitValues = -1;      // per row
};

// Filled by position in the two functions below, so a new or moved field must be changed there in
// the same order.
struct EngineSizes {
  int hidden;
  int window;
  int layers;
  // State values of one layer. Times the layer count this is the size of each prefill kv output:
  // 30 × 2,097,152 = 62,914,560 for the multilingual engine.
  std::int64_t perLayer;
  int vocabulary;  // logits per row
  int batch;       // 2 multilingual, 1 Nano
  int flowTokens;
  int frames;
  int stop;
};

inline EngineSizes multilingualSizes() {
  return {1024, 256, 30, 2'097'152, 8194, 2, 500, 1000, ChatterboxConstants::stopSpeechToken};
}
inline EngineSizes nanoSizes(ChatterboxNanoOutputCapacity capacity) {
  return {768,
          512,
          12,
          1'179'648,
          6563,
          1,
          flowTokens(capacity),
          vocoderFrames(capacity),
          ChatterboxNanoConstants::stopSpeechToken};
}

// A table whose row r holds base + r × step in every column.
inline ChatterboxTables::Table rowTable(std::int64_t rows, std::int64_t cols, float base, float step) {
  // With base 1000 and step 1, row 3 holds 1003 in every column, so one number read from an
  // embedding names its row.
  ChatterboxTables::Table table{rows, cols, std::vector<float>(static_cast<std::size_t>(rows * cols))};
  for (std::int64_t r = 0; r < rows; ++r) {
    std::fill_n(table.values.begin() + r * cols, cols, base + static_cast<float>(r) * step);
  }
  return table;
}

inline ChatterboxTables::Voice scriptedVoice(int width, int conditioningRows = 4, int promptTokens = 3) {
  ChatterboxTables::Voice voice;
  // Conditioning rows hold -1, -2, -3 and so on. The scripted tables have no negative values, so
  // these rows cannot be mistaken for text or speech.
  voice.condEmb = rowTable(conditioningRows, width, -1.0f, -1.0f);
  // Prompt tokens are 10, 20, 30, and the features below have two rows for each of them.
  for (int i = 0; i < promptTokens; ++i) voice.promptTokens.push_back(10 * (i + 1));
  voice.promptFeat = rowTable(2 * promptTokens, 80, 0.5f, 0.0f);
  voice.embedding.assign(192, 0.25f);
  return voice;
}

// Makes each size once and hands out the same array afterwards, because a full-size output takes
// over 100 MB. Both kv outputs of a prefill come from the one array, so nothing may write to it.
inline const ml::MultiArray& sharedKv(std::int64_t values) {
  static std::mutex mutex;
  static std::map<std::int64_t, ml::MultiArray> arrays;
  std::lock_guard lock(mutex);
  auto found = arrays.find(values);
  if (found == arrays.end()) {
    ml::MultiArray array({values}, ml::MultiArrayDataType::float16);
    auto* bits = array.data<std::uint16_t>();
    // The step of 4099 does not divide the layer size, so the ones fall at other offsets in each
    // layer: in the second multilingual layer the first is at 4099 × 512 - 2,097,152 = 1536.
    for (std::int64_t i = 0; i < values; i += 4099) bits[i] = 0x3C00;  // 1.0 here and there
    found = arrays.emplace(values, array).first;
  }
  // The reference stays valid after the lock is released, since std::map does not move its
  // elements when others are added.
  return found->second;
}

// The doubles of one engine over a shared script and recording.
class EngineDoubles {
 public:
  // conditioningRows must equal the row count of the voice in use, because the attention double
  // places its text columns right after those rows.
  EngineDoubles(EngineSizes sizes, int conditioningRows) : sizes_(sizes), rows_(conditioningRows) {}

  // The models hold this pointer and read the script on every call, so a test can change it after
  // the models have been made. Copies of this object share the script and the recording.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();

  ml::Model prefill(ml::ModelConfiguration configuration = {}, std::filesystem::path folder = {}) const {
    ml::ModelDescription d;
    add(d.inputDescriptionsByName, "inputs_embeds", ml::MultiArrayDataType::float32,
        {sizes_.batch, sizes_.window, sizes_.hidden});
    add(d.inputDescriptionsByName, "input_len", ml::MultiArrayDataType::int32, {1});
    // Everything the function needs is copied into locals, so the lambda captures those and not
    // this object, and the model stays usable after the doubles are gone.
    auto s = sizes_;
    auto script = this->script;
    auto recording = this->recording;
    auto lengths = lengths_;
    const int rows = rows_;
    return ml::test::functionModel(
        d,
        [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          auto [embeds, L] = embedsAndLength(in, "input_len");
          *lengths = L;
          recording->prefillEmbeds = std::move(embeds);
          recording->inputLen = L;
          ml::DictionaryFeatureProvider::Dictionary out;
          out.emplace("logits", logitsFor(s, *script, 0));
          // Only the engine with two rows in a batch gets attention output; the Nano prefill has
          // no align_attn at all.
          if (s.batch == 2) out.emplace("align_attn", attention(*script, s, rows, L, 0, true));
          const std::int64_t kv = script->kvValues >= 0 ? script->kvValues : s.layers * s.perLayer;
          out.emplace("kv_k", sharedKv(kv));
          out.emplace("kv_v", sharedKv(kv));
          return drop(std::move(out), *script, "prefill");
        },
        configuration, folder);
  }

  ml::Model decode(ml::ModelConfiguration configuration = {}, std::filesystem::path folder = {}) const {
    ml::ModelDescription d;
    add(d.inputDescriptionsByName, "inputs_embeds", ml::MultiArrayDataType::float32, {sizes_.batch, 1, sizes_.hidden});
    add(d.inputDescriptionsByName, "cur_len", ml::MultiArrayDataType::int32, {1});
    // Declares one key and one value buffer per layer so that the engine has a state to fill. The
    // function below ignores the buffers: its answers depend on cur_len alone.
    for (int i = 0; i < sizes_.layers; ++i) {
      for (const char* kind : {"kv_k_", "kv_v_"}) {
        add(d.stateDescriptionsByName, kind + std::to_string(i), ml::MultiArrayDataType::float16, {sizes_.perLayer});
      }
    }
    auto s = sizes_;
    auto script = this->script;
    auto recording = this->recording;
    auto lengths = lengths_;
    const int rows = rows_;
    return ml::test::functionModel(
        d,
        [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          auto [embeds, cur] = embedsAndLength(in, "cur_len");
          recording->stepEmbeds.push_back(std::move(embeds));
          recording->curLens.push_back(cur);
          // Prefill answered step 0, so the first decode, with cur_len equal to the prefill
          // length, is step 1. With a length of 20, cur_len 22 gives step 3. A prefill must have
          // run before, and a wrong cur_len shows up as a wrong token.
          const int step = cur - *lengths + 1;
          ml::DictionaryFeatureProvider::Dictionary out;
          out.emplace("logits", logitsFor(s, *script, step));
          if (s.batch == 2) out.emplace("align_attn", attention(*script, s, rows, *lengths, step, false));
          return drop(std::move(out), *script, "decode");
        },
        configuration, folder);
  }

  ml::Model flow(ml::ModelConfiguration configuration = {}, std::filesystem::path folder = {}) const {
    ml::ModelDescription d;
    const std::int64_t N = sizes_.flowTokens, F = sizes_.frames;
    add(d.inputDescriptionsByName, "tokens", ml::MultiArrayDataType::int32, {1, N});
    add(d.inputDescriptionsByName, "token_len", ml::MultiArrayDataType::int32, {1});
    add(d.inputDescriptionsByName, "prompt_len", ml::MultiArrayDataType::int32, {1});
    // The features are laid out frame by frame, whereas z and mel have the 80 bins first and the
    // frames last.
    add(d.inputDescriptionsByName, "prompt_feat", ml::MultiArrayDataType::float32, {1, F, 80});
    add(d.inputDescriptionsByName, "embedding", ml::MultiArrayDataType::float32, {1, 192});
    add(d.inputDescriptionsByName, "z", ml::MultiArrayDataType::float32, {1, 80, F});
    auto script = this->script;
    auto recording = this->recording;
    return ml::test::functionModel(
        d,
        [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          const ml::MultiArray tokens = in.featureValue("tokens")->multiArrayValue();
          // Keeps the whole fixed-size row including its padding; token_len tells how much of it
          // is in use.
          recording->flowTokens.assign(tokens.data<std::int32_t>(), tokens.data<std::int32_t>() + N);
          recording->tokenLen = in.featureValue("token_len")->multiArrayValue().data<std::int32_t>()[0];
          recording->promptLen = in.featureValue("prompt_len")->multiArrayValue().data<std::int32_t>()[0];
          const ml::MultiArray z = in.featureValue("z")->multiArrayValue();
          recording->z.assign(z.data<float>(), z.data<float>() + z.count());
          ml::MultiArray mel({1, 80, F}, ml::MultiArrayDataType::float32);
          // Index f below F stays within bin 0. Frames 0 and 1 get token 0, frames 2 and 3 token
          // 1, prompt tokens included, and the frames past token_len are not written.
          for (std::int64_t f = 0; f < 2 * recording->tokenLen && f < F; ++f) {
            mel.data<float>()[f] = static_cast<float>(recording->flowTokens[static_cast<std::size_t>(f / 2)]);
          }
          ml::DictionaryFeatureProvider::Dictionary out{{"mel", mel}};
          return drop(std::move(out), *script, "flow");
        },
        configuration, folder);
  }

  ml::Model vocoder(ml::ModelConfiguration configuration = {}, std::filesystem::path folder = {}) const {
    ml::ModelDescription d;
    const std::int64_t F = sizes_.frames;
    add(d.inputDescriptionsByName, "mel", ml::MultiArrayDataType::float32, {1, 80, F});
    add(d.inputDescriptionsByName, "phase_vec", ml::MultiArrayDataType::float32, {1, 9, 1});
    add(d.inputDescriptionsByName, "noise", ml::MultiArrayDataType::float32, {1, 9, 480 * F});
    auto script = this->script;
    auto recording = this->recording;
    return ml::test::functionModel(
        d,
        [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          const ml::MultiArray mel = in.featureValue("mel")->multiArrayValue();
          recording->vocoderMel.assign(mel.data<float>(), mel.data<float>() + mel.count());
          const ml::MultiArray phase = in.featureValue("phase_vec")->multiArrayValue();
          recording->phases.assign(phase.data<float>(), phase.data<float>() + 9);
          const ml::MultiArray noise = in.featureValue("noise")->multiArrayValue();
          recording->noise.assign(noise.data<float>(), noise.data<float>() + noise.count());
          // By default there are 480 samples to a frame, which makes 480,000 for 1000 frames.
          const std::int64_t samples = script->audioSamples >= 0 ? script->audioSamples : 480 * F;
          ml::MultiArray audio({1, samples}, ml::MultiArrayDataType::float32);
          // Sample 960 reads frame 2. The minimum repeats the last frame when a test asks for more
          // samples than the frames cover.
          for (std::int64_t i = 0; i < samples; ++i)
            audio.data<float>()[i] = mel.data<float>()[std::min(i / 480, F - 1)];
          ml::DictionaryFeatureProvider::Dictionary out{{"audio", audio}};
          return drop(std::move(out), *script, "vocoder");
        },
        configuration, folder);
  }

  // A loader that answers each bundle name with its double and records the
  // configuration it was given.
  ChatterboxModelLoader loader() const {
    auto recording = this->recording;
    // The loader keeps its own copy, so it may outlive this object; the copy still shares the
    // script, the recording and the prefill length.
    const EngineDoubles self = *this;
    return [recording, self](const std::filesystem::path& folder, const ml::ModelConfiguration& configuration) {
      recording->configurations.push_back(configuration);
      const std::string name = folder.filename().string();
      recording->loadedNames.push_back(name);
      // The bundle name decides, tested in this order. A name without any of the three words gets
      // the vocoder, so a misspelt bundle is not refused here.
      return name.find("Prefill") != std::string::npos  ? self.prefill(configuration, folder)
             : name.find("Decode") != std::string::npos ? self.decode(configuration, folder)
             : name.find("Flow") != std::string::npos   ? self.flow(configuration, folder)
                                                        : self.vocoder(configuration, folder);
    };
  }

 private:
  // A copy of "inputs_embeds" and the call's one int32 length.
  static std::pair<std::vector<float>, int> embedsAndLength(const ml::FeatureProvider& in, const char* length) {
    const ml::MultiArray embeds = in.featureValue("inputs_embeds")->multiArrayValue();
    // The values are copied out, so the recording does not change if the engine writes its next
    // step into the same array.
    return {std::vector<float>(embeds.data<float>(), embeds.data<float>() + embeds.count()),
            in.featureValue(length)->multiArrayValue().data<std::int32_t>()[0]};
  }

  static void add(ml::ModelDescription::Descriptions& to, std::string name, ml::MultiArrayDataType type,
                  ml::Shape shape) {
    to.emplace(name, ml::test::featureOf(name, type, std::move(shape)));
  }

  static ml::MultiArray logitsFor(const EngineSizes& s, const Script& script, int step) {
    // A step before the start or past the end of the script gives the stop token, so an empty
    // script stops at prefill.
    const int token = step >= 0 && static_cast<std::size_t>(step) < script.tokens.size() ? script.tokens[step] : s.stop;
    const std::int64_t perRow = script.logitValues >= 0 ? script.logitValues : s.vocabulary;
    ml::MultiArray logits({1, s.batch, perRow}, ml::MultiArrayDataType::float32);
    for (int b = 0; b < s.batch; ++b) {
      // Each row of the batch gets the same peak, so the rows do not differ from one another. A
      // token outside the row, possible when the script shortens it, leaves the row all zero.
      if (token >= 0 && token < perRow) logits.data<float>()[b * perRow + token] = 30.0f;
    }
    return logits;
  }

  static ml::MultiArray attention(const Script& script, const EngineSizes& s, int rows, int L, int step, bool prefill) {
    // The text columns are what remains of the prefill after the conditioning rows and two more
    // positions: length 20 with 4 rows leaves 14.
    const int S = L - 2 - rows;
    const int token = static_cast<std::size_t>(step) < script.tokens.size() ? script.tokens[step] : s.stop;
    // With 14 columns, ordinary tokens walk 0, 1, 2 and then wait at 10, below the 14 - 3 = 11
    // where the analyzer takes the text as spoken. The stop token goes to column 13.
    const int column = token == s.stop ? S - 1 : std::min(step, std::max(S - 4, 0));
    const std::int64_t layout = prefill ? 3 * 2 * 1024 : 3 * 1024;
    const std::int64_t count = script.alignValues >= 0 ? script.alignValues : layout;
    ml::MultiArray array({count}, ml::MultiArrayDataType::float32);
    const int queries = prefill ? 2 : 1;
    for (int h = 0; h < 3; ++h) {
      for (int r = 0; r < queries; ++r) {
        // Values run by head, then row, then column. Head 1, row 1 of a prefill starts at 2048 +
        // 1024 = 3072, and the conditioning rows shift the text column further.
        const std::int64_t at = h * queries * 1024 + r * 1024 + rows + column;
        // A script can ask for an array shorter than the layout; peaks beyond its end are left out
        // instead of being written past it.
        if (at < count) array.data<float>()[at] = 1.0f;
      }
    }
    return array;
  }

  static ml::DictionaryFeatureProvider drop(ml::DictionaryFeatureProvider::Dictionary out, const Script& script,
                                            const std::string& stage) {
    // erase returns the next element, so the iterator is advanced either way and never used after
    // its element is gone. A dropped output is missing from the answer altogether, not empty.
    for (auto it = out.begin(); it != out.end();) {
      it = script.dropOutputs.contains(stage + "." + it->first) ? out.erase(it) : std::next(it);
    }
    return ml::DictionaryFeatureProvider(std::move(out));
  }

  EngineSizes sizes_;
  int rows_;
  // The length of the last prefill, which the decode double indexes by.
  std::shared_ptr<int> lengths_ = std::make_shared<int>(0);
};

}  // namespace dezerezizi::chatterboxtest

namespace dezerezizi::chatterboxtest {

// The multilingual tables: text row r = r, text position k = 1000 + k,
// speech row r = r, speech position n = 20000 + n.
inline std::shared_ptr<const ChatterboxTables> scriptedMultilingualTables() {
  // Built on first use and then shared by all callers, which is why it is handed out as const.
  static const auto tables = std::make_shared<const ChatterboxTables>(
      ChatterboxTables{rowTable(ChatterboxConstants::textVocabularySize, 1024, 0.0f, 1.0f),
                       rowTable(ChatterboxConstants::speechVocabularySize, 1024, 0.0f, 1.0f),
                       rowTable(256, 1024, 1000.0f, 1.0f), rowTable(1024, 1024, 20000.0f, 1.0f)});
  return tables;
}

// Nano: text row r = r, speech row r = r.
inline std::shared_ptr<const ChatterboxTables::Nano> scriptedNanoTables(std::int64_t textRows) {
  static std::mutex mutex;
  static std::map<std::int64_t, std::shared_ptr<const ChatterboxTables::Nano>> made;
  std::lock_guard lock(mutex);
  // Looking up an unknown size adds an empty slot, which is filled while the lock is still held,
  // so each row count is built once.
  auto& slot = made[textRows];
  if (!slot) {
    slot = std::make_shared<const ChatterboxTables::Nano>(ChatterboxTables::Nano{
        rowTable(textRows, 768, 0.0f, 1.0f), rowTable(ChatterboxNanoConstants::speechVocabularySize, 768, 0.0f, 1.0f)});
  }
  return slot;
}

}  // namespace dezerezizi::chatterboxtest
