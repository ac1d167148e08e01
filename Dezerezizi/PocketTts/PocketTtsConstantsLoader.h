// Reads the fixed data a PocketTts language pack ships besides its models:
// the "constants_bin" tensors and tokenizer, and voice files (safetensors
// containers of one attention cache per transformer layer). Stateless; every
// call reads whole files, checks them and returns plain values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsConstantsBundle.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceCacheSnapshot.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceData.h"

namespace dezerezizi {

struct PocketTtsConstantsLoader {
  // The text lives in the payload: a short file name or a whole sentence.
  class LoadError : public std::runtime_error {
   public:
    enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };
    static LoadError fileNotFound(std::string what) { return LoadError(Kind::fileNotFound, std::move(what), 0, 0); }
    static LoadError invalidSize(std::string what, std::int64_t expected, std::int64_t actual) {
      return LoadError(Kind::invalidSize, std::move(what), expected, actual);
    }
    static LoadError malformed(std::string what) { return LoadError(Kind::malformed, std::move(what), 0, 0); }
    static LoadError tokenizerLoadFailed(std::string what) {
      return LoadError(Kind::tokenizerLoadFailed, std::move(what), 0, 0);
    }
    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    // The numbers of invalidSize; 0 otherwise.
    std::int64_t expected() const noexcept { return expected_; }
    std::int64_t actual() const noexcept { return actual_; }

   private:
    LoadError(Kind kind, std::string payload, std::int64_t expected, std::int64_t actual)
        : std::runtime_error(payload),
          kind_(kind),
          payload_(std::move(payload)),
          expected_(expected),
          actual_(actual) {}
    Kind kind_;
    std::string payload_;
    std::int64_t expected_, actual_;
  };

  // One entry of a safetensors header; the dtype is not interpreted.
  struct SafetensorsTensor {
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::int64_t byteOffset = 0;  // in the file: 8 + header length + begin
    std::int64_t byteCount = 0;   // end - begin
    bool operator==(const SafetensorsTensor&) const = default;
  };

  // `directory` is the language pack folder.
  static PocketTtsConstantsBundle loadConstants(const std::filesystem::path& directory);
  // The optional 1024 values of "bos_before_voice.bin" in the constants folder.
  static std::optional<std::vector<float>> loadBosBeforeVoice(const std::filesystem::path& constantsFolder);
  // `data` is a whole file, `name` its stem (for messages). No header, however
  // hostile, makes a tensor span reach outside `data`.
  static std::map<std::string, SafetensorsTensor> parseSafetensors(std::string_view data, std::string_view name);
  static PocketTtsVoiceCacheSnapshot loadVoiceCacheSnapshot(const std::filesystem::path& file, std::string_view name);
  // The letters, numbers and "_" of a voice name, the rest dropped.
  static std::string cleanVoiceName(std::string_view name);
  // `name` as the caller gave it: only its letters, numbers and "_" are kept.
  static PocketTtsVoiceData loadVoice(std::string_view name, const std::filesystem::path& directory);
};

}  // namespace dezerezizi
