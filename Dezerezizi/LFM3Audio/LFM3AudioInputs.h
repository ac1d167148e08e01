// How every model of the audio language model gets its inputs: one
// provider per model function whose names are fixed when it is built (only
// the arrays behind them change), the zero arrays and output backings a
// description asks for, and the exact-size reader of the pack's tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/Files/MappedFile.h"
#include "platform/ml/Features/FeatureProvider.h"
#include "platform/ml/Model/ModelDescription.h"

namespace dezerezizi {

class LFM3AudioInputs : public platform::ml::FeatureProvider {
 public:
  using Arrays = std::map<std::string, platform::ml::MultiArray, std::less<>>;

  explicit LFM3AudioInputs(const Arrays& arrays);
  LFM3AudioInputs() = delete;

  std::set<std::string> featureNames() const override { return names_; }
  std::optional<platform::ml::FeatureValue> featureValue(std::string_view name) const override;

  // Replaces a name's array, unless it already holds that very array. A
  // name not given at construction is stored but never offered.
  void set(const platform::ml::MultiArray& array, std::string_view name);

  const std::map<std::string, platform::ml::FeatureValue, std::less<>>& values() const noexcept { return values_; }

 private:
  std::map<std::string, platform::ml::FeatureValue, std::less<>> values_;
  std::set<std::string> names_;
};

namespace LFM3AudioArrays {

// Half precision of that shape, every element the value rounded to the
// nearest half (ties to even).
platform::ml::MultiArray makeFloat16Array(const platform::ml::Shape& shape, float value);
platform::ml::MultiArray makeInt32Array(const platform::ml::Shape& shape, std::int32_t value);

// A zero array per multi-array input (output): 32-bit integer where the
// description says so, half precision for every other type. An output
// without a static shape fails with invalidModel.
LFM3AudioInputs::Arrays zeroInputs(const platform::ml::ModelDescription& description);
LFM3AudioInputs::Arrays zeroOutputBackings(const platform::ml::ModelDescription& description);

// The array of that name, else invalidModel "missing tensor <name>".
const platform::ml::MultiArray& require(const LFM3AudioInputs::Arrays& arrays, std::string_view name);
// The elements of a dense half array of at least `count` values, else
// processingFailed.
std::uint16_t* halves(const platform::ml::MultiArray& array, std::int64_t count, std::string_view name);

// The file's bytes, memory-mapped read-only, kept for as long as the
// returned handle lives. No file: modelNotFound with its name; any other
// size: invalidModel "<name> is <n> bytes, expected <m>".
std::shared_ptr<const platform::MappedFile> readExactFile(const std::filesystem::path& file, std::uint64_t byteCount);

}  // namespace LFM3AudioArrays

}  // namespace dezerezizi
