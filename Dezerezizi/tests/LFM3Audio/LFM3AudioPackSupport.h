// What the manager's and speech output's tests share: a pack folder put
// together from the generated models, a scripted language model that
// answers tone scripts, and tone-script recordings with their words.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioLanguageModel.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioLogMel.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioManager.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioModels.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioPrompts.h"
#include "Dezerezizi/tests/LFM3Audio/LFM3AudioTestSupport.h"
#include "Dezerezizi/tests/LFM3Audio/LFM3AudioTones.h"
#include "Dezerezizi/tests/support/WriteBytes.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi::testing {

namespace lfm3fs = std::filesystem;

// A pack folder of the generated scripted models: assets, and the model
// folders linked in. The speech tables are sparse files of their sizes.
class LFM3TestPack {
 public:
  LFM3TestPack() : temp_(platform::PrivateTempFolder::create("lfm3-pack-")) {
    const auto models = lfm3ModelsDir() / "scripted";
    lfm3fs::create_directories(assets());
    lfm3fs::create_directories(coreml());
    config = LFM3AudioPackConfig::load(models / "backbone" / "assets" / "config.json");
    config.embedding.shape = {3, 2};
    lfm3fs::copy_file(models / "tokenizer.json", assets() / "tokenizer.json");
    writeBytes(assets() / "embed_tokens.f16.bin", std::string(12, '\0'));
    for (const char* name : {"LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32", "LFM3-Head-int8b32"}) {
      link(models / "backbone" / "coreml" / (std::string(name) + ".mlmodelc"), name);
    }
    link(models / "encoder" / "coreml" / "AudioEncoder-fp16.mlmodelc", "AudioEncoder-fp16");
    link(models / "depth" / "coreml" / "DepthDecoder-fp16.mlmodelc", "DepthDecoder-fp16");
    link(models / "codec" / "coreml" / "CodecDecoder-fp16.mlmodelc", "CodecDecoder-fp16");
    lfm3fs::copy_file(models / "codec" / "assets" / "codec_head.f32.bin", assets() / "codec_head.f32.bin");
    sparse(assets() / "depth_tables.f16.bin", LFM3AudioPack::depthTablesBytes);
    sparse(assets() / "codebook_embedding.f16.bin", LFM3AudioPack::codebookBytes);
    writeConfig();
  }

  lfm3fs::path folder() const { return temp_.path(); }
  lfm3fs::path assets() const { return folder() / "assets"; }
  lfm3fs::path coreml() const { return folder() / "coreml"; }
  void writeConfig() const {
    writeBytes(assets() / "config.json", platform::json::dump(platform::json::encode(config)));
  }
  // The model folder `from` as "coreml/<name>.mlmodelc".
  void link(const lfm3fs::path& from, const std::string& name) const {
    lfm3fs::remove(coreml() / (name + ".mlmodelc"));
    lfm3fs::create_directory_symlink(from, coreml() / (name + ".mlmodelc"));
  }
  static void sparse(const lfm3fs::path& path, std::uint64_t size) {
    { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
    lfm3fs::resize_file(path, size);
  }

  LFM3AudioPackConfig config;

 private:
  platform::PrivateTempFolder temp_;
};

// The word each tone-script symbol stands for.
inline const std::vector<std::string>& lfm3Words() {
  static const std::vector<std::string> words{
      "model", "file", "the",   "audio",  "speech", "folder", "test",  "build", "text",   "label",  "time",  "data",
      "note",  "line", "table", "stream", "frame",  "sample", "token", "value", "thread", "window", "cache", "shape"};
  return words;
}

struct ToneRow {
  std::int64_t frame = 0;
  int symbol = 1;  // 1 ... 24
};

// Each symbol's tone (see lfm3SearchTones), every one of them found.
inline const std::vector<double>& lfm3ToneFrequencies() {
  static const std::vector<double> frequencies = [] {
    const LFM3ToneSearch found = lfm3SearchTones();
    for (int s = 0; s < 24; ++s) EXPECT_GT(found.margins[s], 0.0) << "no tone for symbol " << s + 1;
    return found.frequencies;
  }();
  return frequencies;
}

// `frames` encoder frames of 1280 samples, quiet but for the rows' tones,
// ramped in and out.
inline std::vector<float> lfm3ToneScript(std::int64_t frames, const std::vector<ToneRow>& rows) {
  std::vector<float> samples(static_cast<std::size_t>(frames * 1280), 0.0f);
  constexpr int ramp = 64;
  for (const ToneRow& row : rows) {
    const double f = lfm3ToneFrequencies().at(static_cast<std::size_t>(row.symbol - 1));
    for (int n = 0; n < 1280; ++n) {
      double gain = 1;
      if (n < ramp) gain = 0.5 - 0.5 * std::cos(M_PI * n / ramp);
      if (n >= 1280 - ramp) gain = 0.5 - 0.5 * std::cos(M_PI * (1280 - n) / ramp);
      const std::int64_t i = row.frame * 1280 + n;
      samples[static_cast<std::size_t>(i)] =
          static_cast<float>(0.2 * gain * std::sin(2 * M_PI * f * static_cast<double>(i) / 16000.0));
    }
  }
  return samples;
}

// Each symbol's tone for `frames` encoder frames, then `gap` quiet frames.
struct LFM3Script {
  std::vector<int> symbols;
  std::vector<float> samples;
  std::string text;
};
inline LFM3Script lfm3Script(const std::vector<int>& symbols, int frames = 3, int gap = 3, int lead = 2,
                             const std::vector<std::string>& words = lfm3Words()) {
  std::vector<ToneRow> rows;
  std::int64_t at = lead;
  LFM3Script script;
  script.symbols = symbols;
  for (const int s : symbols) {
    for (int f = 0; f < frames; ++f) rows.push_back({at++, s});
    at += gap;
    script.text += (script.text.empty() ? "" : " ") + words[static_cast<std::size_t>(s - 1)];
  }
  script.samples = lfm3ToneScript(at + lead, rows);
  return script;
}
// A script of about `seconds` seconds: symbols in a fixed walk.
inline LFM3Script lfm3ScriptOf(double seconds, const std::vector<std::string>& words = lfm3Words()) {
  // Each word takes 6 frames of 80 ms.
  const auto count = std::max<std::int64_t>(1, static_cast<std::int64_t>(seconds / 0.48));
  std::vector<int> symbols;
  for (std::int64_t i = 0; i < count; ++i) symbols.push_back(static_cast<int>((i * 7) % 24) + 1);
  return lfm3Script(symbols, 3, 3, 2, words);
}

// The generated tone-script pack and the words its backbone answers with.
inline lfm3fs::path lfm3ScriptPack() { return lfm3ModelsDir() / "scripted" / "pack"; }
inline std::vector<std::string> lfm3PackWords() {
  std::ifstream in(lfm3ScriptPack() / "words.json");
  std::stringstream text;
  text << in.rdbuf();
  return platform::json::Decoder(platform::json::parse(text.str())).required<std::vector<std::string>>("words");
}

// A language model that hears the scripted encoder's rows: each run of
// rows naming one symbol is answered, once the run has ended, with the
// tokens of that symbol's word; then with the first of 124900 and 125014
// that the call does not exclude. A call that does not exclude 124900 (an
// offline piece, a final live step) ends the open run as well.
// Runs are heard across resets: a reset forgets the answers, not the audio.
// For speech, the prompt's words become stretches of frames: each word's
// symbol one-hot in the first 25 values, then an end-of-audio row (last
// value 1) and the scripted text tokens.
class LFM3ScriptedLanguageModel : public LFM3AudioLanguageModel {
 public:
  struct Call {
    LFM3AudioFeed::Kind kind;
    std::vector<std::int32_t> ids;
    std::int64_t audioRows = 0;
    std::optional<std::set<std::int32_t>> excluded;
    // Each row's last value: the scripted encoder's count of its calls
    // since its last reset.
    std::vector<float> encoderCalls;
  };
  struct Hidden {
    std::vector<std::uint16_t> row;
  };
  // The first of these ids the call does not exclude.
  struct Token {
    std::vector<std::int32_t> candidates;
  };
  using Output = std::variant<Hidden, Token>;

  // wordIds: each word after a space; bareIds: the same words alone (a
  // prompt's first word follows a line break).
  LFM3ScriptedLanguageModel(std::vector<std::vector<std::int32_t>> wordIds,
                            std::vector<std::vector<std::int32_t>> bareIds = {})
      : wordIds_(std::move(wordIds)), bareIds_(std::move(bareIds)) {}

  void prepare(std::int64_t callSize) override {
    std::lock_guard lock(mutex_);
    prepared.push_back(callSize);
    if (failPrepare) throw LFM3AudioError::processingFailed("prepare");
  }
  void reset() override {
    std::lock_guard lock(mutex_);
    ++resets;
    queue_.clear();
  }
  LFM3AudioForwardResult forward(const LFM3AudioFeed& feed,
                                 const std::unordered_set<std::int32_t>* excluding) override {
    if (onForward) onForward();
    std::lock_guard lock(mutex_);
    Call call{feed.kind, feed.ids, static_cast<std::int64_t>(feed.rows.size()) / 2048, std::nullopt, {}};
    for (std::size_t r = 2047; r < feed.rows.size(); r += 2048) {
      call.encoderCalls.push_back(platform::onnxrt::halfToFloat(feed.rows[r]));
    }
    if (excluding) call.excluded = std::set<std::int32_t>(excluding->begin(), excluding->end());
    calls.push_back(call);
    if (failAtCall && static_cast<std::int64_t>(calls.size()) == *failAtCall) {
      throw LFM3AudioError::processingFailed("scripted failure");
    }
    if (feed.kind == LFM3AudioFeed::Kind::tokensWithAudio) hear(feed, excluding);
    if (feed.kind == LFM3AudioFeed::Kind::tokens && feed.ids.size() > 1 && !excluding) plan(feed.ids);
    if (feed.kind == LFM3AudioFeed::Kind::tokens && feed.ids.size() == 1) heard.push_back(feed.ids[0]);
    LFM3AudioForwardResult result;
    if (!excluding) {
      result.hidden = nextHidden();
      return result;
    }
    result.token = nextToken(*excluding);
    return result;
  }

  // The tokens answered after the audio, every time (an empty piece's).
  std::vector<std::int32_t> quietAnswer;
  // Keeps answering this token forever once the words are said.
  std::optional<std::int32_t> babble;
  std::optional<std::int64_t> failAtCall;
  // Runs before every forward call, outside the model's lock.
  std::function<void()> onForward;
  bool failPrepare = false;
  // Speech: frames per word, the text after each stretch, and whether the
  // prompt's words split into two stretches joined by 125012.
  bool speechPlan = false;
  int framesPerWord = 2;
  std::vector<Output> afterStretch{Token{{124900}}};
  bool twoStretches = false;

  std::vector<Call> calls;
  std::vector<std::int64_t> prepared;
  std::vector<std::int32_t> heard;  // single tokens fed back
  int resets = 0;

  static std::vector<std::uint16_t> symbolRow(int symbol, bool end = false) {
    std::vector<std::uint16_t> row(2048, 0);
    row[static_cast<std::size_t>(symbol)] = platform::onnxrt::floatToHalf(1.0f);
    if (end) row[2047] = platform::onnxrt::floatToHalf(1.0f);
    return row;
  }

 private:
  void hear(const LFM3AudioFeed& feed, const std::unordered_set<std::int32_t>* excluding) {
    const auto rows = static_cast<std::int64_t>(feed.rows.size()) / 2048;
    for (std::int64_t r = 0; r < rows; ++r) {
      // A symbol's row is its one-hot; anything else (quiet, or the padded
      // end of a call) is heard as quiet.
      int symbol = 0, hot = 0;
      for (int s = 0; s <= 24; ++s) {
        if (platform::onnxrt::halfToFloat(feed.rows[static_cast<std::size_t>(r * 2048 + s)]) != 0.0f) {
          ++hot;
          symbol = s;
        }
      }
      if (hot != 1) symbol = 0;
      if (symbol != open_ && open_ != 0) answer(open_);
      open_ = symbol;
    }
    const bool ends = excluding && !excluding->contains(124900);
    if (ends && open_ != 0) answer(open_), open_ = 0;
    if (ends || rows == 0) {
      for (const auto id : quietAnswer) queue_.push_back(Token{{id}});
    }
    if (babble) {
      queue_.push_back(Token{{*babble}});
      return;
    }
    queue_.push_back(Token{{124900, 125014}});
  }
  void answer(int symbol) {
    for (const auto id : wordIds_[static_cast<std::size_t>(symbol - 1)]) queue_.push_back(Token{{id}});
  }
  void plan(const std::vector<std::int32_t>& ids) {
    if (!speechPlan) return;
    std::vector<int> symbols;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      for (const auto* table : {&wordIds_, &bareIds_}) {
        for (std::size_t w = 0; w < table->size(); ++w) {
          const auto& word = (*table)[w];
          if (!word.empty() && i + word.size() <= ids.size() &&
              std::equal(word.begin(), word.end(), ids.begin() + static_cast<std::ptrdiff_t>(i))) {
            symbols.push_back(static_cast<int>(w) + 1);
            i += word.size() - 1;
            goto next;
          }
        }
      }
    next:;
    }
    queue_.clear();
    const std::size_t half = twoStretches ? (symbols.size() + 1) / 2 : symbols.size();
    const auto stretch = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        for (int f = 0; f < framesPerWord; ++f) queue_.push_back(Hidden{symbolRow(symbols[i])});
      }
      queue_.push_back(Hidden{symbolRow(0, true)});
    };
    stretch(0, half);
    if (twoStretches) {
      queue_.push_back(Token{{125012}});
      stretch(half, symbols.size());
    }
    for (const auto& out : afterStretch) queue_.push_back(out);
  }
  std::vector<std::uint16_t> nextHidden() {
    if (!queue_.empty() && std::holds_alternative<Hidden>(queue_.front())) {
      auto row = std::get<Hidden>(queue_.front()).row;
      queue_.pop_front();
      return row;
    }
    return symbolRow(0, true);
  }
  std::int32_t nextToken(const std::unordered_set<std::int32_t>& excluding) {
    if (queue_.empty()) return babble ? *babble : 124900;
    if (!std::holds_alternative<Token>(queue_.front())) {
      ADD_FAILURE() << "a token asked for where the script holds a hidden row";
      return 124900;
    }
    const auto candidates = std::get<Token>(queue_.front()).candidates;
    // A babbling script's last token repeats.
    if (!(babble && queue_.size() == 1 && candidates.size() == 1 && candidates[0] == *babble)) queue_.pop_front();
    for (const auto id : candidates) {
      if (!excluding.contains(id)) return id;
    }
    return candidates.back();
  }

  std::mutex mutex_;
  std::vector<std::vector<std::int32_t>> wordIds_;
  std::vector<std::vector<std::int32_t>> bareIds_;
  std::deque<Output> queue_;
  int open_ = 0;
};

// A manager over the scripted tokenizer and encoder and a scripted
// language model, with speech output when a runtime is given.
inline std::map<std::int64_t, platform::ml::Model> lfm3ScriptedEncoder() {
  std::map<std::int64_t, platform::ml::Model> models;
  const lfm3fs::path folder = lfm3ModelsDir() / "scripted" / "encoder" / "coreml" / "AudioEncoder-fp16.mlmodelc";
  for (const std::int64_t n : {12, 96, 375}) {
    models.emplace(n, platform::ml::Model::load(folder, {.computeUnits = platform::ml::ComputeUnits::cpuOnly,
                                                         .functionName = "n" + std::to_string(n)}));
  }
  return models;
}

struct LFM3ManagerRig {
  LFM3ScriptedLanguageModel* model = nullptr;
  std::unique_ptr<LFM3AudioManager> manager;
  std::vector<std::vector<std::int32_t>> wordIds;
  std::unique_ptr<LFM3AudioTokenizer> probe;

  explicit LFM3ManagerRig(const std::function<void(LFM3ScriptedLanguageModel&)>& setup = {},
                          std::unique_ptr<LFM3AudioSpeechRuntime> speech = nullptr) {
    probe = std::make_unique<LFM3AudioTokenizer>(lfm3ModelsDir() / "scripted" / "tokenizer.json");
    std::vector<std::vector<std::int32_t>> bareIds;
    for (const auto& word : lfm3Words()) {
      wordIds.push_back(probe->encode(" " + word));
      bareIds.push_back(probe->encode(word));
    }
    auto language = std::make_unique<LFM3ScriptedLanguageModel>(wordIds, bareIds);
    if (setup) setup(*language);
    model = language.get();
    LFM3AudioManager::Parts parts;
    parts.tokenizer = std::make_unique<LFM3AudioTokenizer>(lfm3ModelsDir() / "scripted" / "tokenizer.json");
    parts.languageModel = std::move(language);
    parts.encoder = std::make_unique<LFM3AudioCoreMLEncoder>(lfm3ScriptedEncoder());
    parts.speech = std::move(speech);
    manager = std::make_unique<LFM3AudioManager>(std::move(parts));
  }

  std::vector<LFM3ScriptedLanguageModel::Call> prefills() const {
    std::vector<LFM3ScriptedLanguageModel::Call> out;
    for (const auto& call : model->calls) {
      if (call.kind == LFM3AudioFeed::Kind::tokensWithAudio) out.push_back(call);
    }
    return out;
  }
};

}  // namespace dezerezizi::testing
