// A Supertonic-3 voice: the "style_ttl" tensor that conditions the text
// encoder and the vector estimator and the "style_dp" tensor that
// conditions the duration predictor, read from a voice-style JSON file
// (a preset of the repository or any file of the same form). Each load
// reads the file again.
//
//   {"style_ttl": {"data": [[[…256 numbers…] × 50]], "dims": [1, 50, 256], "type": "float32"},
//    "style_dp":  {"data": [[[…16 numbers…] × 8]],   "dims": [1, 8, 16],   "type": "float32"}}
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

// The file as decoded: every key required, other keys ignored.
struct Supertonic3VoiceStyleData {
  struct Component {
    std::vector<std::vector<std::vector<float>>> data;  // outermost dimension first
    std::vector<std::int64_t> dims;
    std::string type;  // read, not used
    bool operator==(const Component&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Component fromJson(const platform::json::Decoder& decoder);
  };
  Component styleTtl;  // "style_ttl"
  Component styleDp;   // "style_dp"
  bool operator==(const Supertonic3VoiceStyleData&) const = default;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static Supertonic3VoiceStyleData fromJson(const platform::json::Decoder& decoder);
};

struct Supertonic3VoiceStyle {
  std::string name;
  std::vector<float> ttlValues;  // "data" flattened in order
  std::vector<std::int64_t> ttlDims;
  std::vector<float> dpValues;
  std::vector<std::int64_t> dpDims;

  bool operator==(const Supertonic3VoiceStyle&) const = default;

  // The style of the file, named after it without its extension. Throws
  // Supertonic3Error: voiceStyleLoadFailed for a file that cannot be read
  // or decoded ("decode: " + the error), voiceStyleShapeMismatch when
  // "style_ttl" is not [1, 50, 256] (tested first) or "style_dp" not
  // [1, 8, 16]. A "data" array shorter than its dims still loads; the
  // synthesis refuses it.
  static Supertonic3VoiceStyle load(const std::filesystem::path& file);
};

}  // namespace dezerezizi
