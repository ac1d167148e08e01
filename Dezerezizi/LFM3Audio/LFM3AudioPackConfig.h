// The pack's description of its language-model backbone
// ("assets/config.json"), the backbone calls derived from it, and the
// compute units chosen per model. Keys are the file's own; unknown keys
// are ignored and optional members are written only when present.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json/JsonCoding.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

struct LFM3AudioPackConfig {
  struct Rope {
    double theta = 0;
    std::int64_t pairs = 0;
    bool operator==(const Rope&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Rope fromJson(const platform::json::Decoder& decoder);
  };
  struct Embedding {
    std::string file;
    std::vector<std::int64_t> shape;
    bool operator==(const Embedding&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Embedding fromJson(const platform::json::Decoder& decoder);
  };
  struct Function {
    std::string name;
    std::int64_t q = 0;
    std::optional<std::int64_t> span;
    std::string role;
    std::optional<std::vector<std::string>> calls;
    bool operator==(const Function&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Function fromJson(const platform::json::Decoder& decoder);
  };
  struct Stage {
    std::string package;
    std::vector<Function> functions;
    bool operator==(const Stage&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Stage fromJson(const platform::json::Decoder& decoder);
  };
  struct Prefill {
    std::vector<std::int64_t> buckets;
    bool padFirst = false;
    bool operator==(const Prefill&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Prefill fromJson(const platform::json::Decoder& decoder);
  };
  struct TopK {
    std::int64_t k = 0;
    std::int64_t chunks = 0;
    std::int64_t chunkSize = 0;
    bool operator==(const TopK&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static TopK fromJson(const platform::json::Decoder& decoder);
  };
  struct Head {
    std::string package;
    bool operator==(const Head&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Head fromJson(const platform::json::Decoder& decoder);
  };
  // One backbone call: positions per call, context span and the function
  // each stage runs.
  struct BackboneCall {
    std::int64_t q = 0;
    std::int64_t span = 0;
    std::vector<std::string> calls;
    bool operator==(const BackboneCall&) const = default;
  };

  std::int64_t hiddenSize = 0;
  std::int64_t vocabSize = 0;
  std::int64_t headDim = 0;
  std::int64_t cacheLen = 0;
  std::int64_t fifoLen = 0;
  std::int64_t slidingWindow = 0;
  std::map<std::string, Rope> rope;
  Embedding embedding;
  std::vector<Stage> stages;
  Prefill prefill;
  std::optional<TopK> topk;
  Head head;

  bool operator==(const LFM3AudioPackConfig&) const = default;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static LFM3AudioPackConfig fromJson(const platform::json::Decoder& decoder);

  // Reads and validates the file. No file: modelNotFound with its name;
  // read and decode errors pass unchanged; a hidden size other than 2048,
  // no "full" or "sliding" rope or no stage: invalidModel.
  static LFM3AudioPackConfig load(const std::filesystem::path& file);

  // The last stage's decode and prefill functions in file order, the first
  // of each distinct list of stage functions.
  std::vector<BackboneCall> backboneCalls() const;
};

// The compute units of each model group.
struct LFM3AudioComputeUnits {
  using Units = platform::ml::ComputeUnits;
  Units languageModel = Units::cpuAndGPU;
  Units offlineEncoder = Units::cpuAndGPU;
  Units liveEncoder = Units::cpuAndNeuralEngine;
  Units depthDecoder = Units::cpuAndGPU;
  Units codec = Units::cpuAndNeuralEngine;
  bool operator==(const LFM3AudioComputeUnits&) const = default;
};

}  // namespace dezerezizi
