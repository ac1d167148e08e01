/*
 * Supplies Core-style feature inputs from named arrays, builds the zero arrays a model description
 * calls for, and reads files whose size is known beforehand. The constructor fills values_ and
 * names_ together; set later swaps single arrays, and featureValue looks them up by name.
 * zeroInputs and zeroOutputBackings share zeroArrays, and their result can be handed to the
 * constructor or searched with require. Bad shapes, types and sizes end in LFM3AudioError before
 * the data is used.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioInputs.h"

#include <charconv>
#include <system_error>

#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"

namespace fs = std::filesystem;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace dezerezizi {

LFM3AudioInputs::LFM3AudioInputs(const Arrays& arrays) {
  for (const auto& [name, array] : arrays) {
    values_.insert_or_assign(name, platform::ml::FeatureValue(array));
    names_.insert(name);
  }
}

std::optional<platform::ml::FeatureValue> LFM3AudioInputs::featureValue(std::string_view name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void LFM3AudioInputs::set(const MultiArray& array, std::string_view name) {
  const auto found = values_.find(name);
  if (found != values_.end()) {
    // Reading the stored value as an array holds for every entry, since values_ is only ever
    // filled from a MultiArray. The same array again keeps its existing FeatureValue.
    if (found->second.multiArrayValue().isSameArray(array)) return;
    found->second = platform::ml::FeatureValue(array);
    return;
  }
  // names_ stays as it was, so featureNames() does not list the new name, though featureValue()
  // and values() find it.
  values_.emplace(std::string(name), platform::ml::FeatureValue(array));
}

namespace LFM3AudioArrays {

namespace {

std::string lfm3Count(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so 24 characters suffice; to_chars writes no
  // terminator, hence the length from result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

LFM3AudioInputs::Arrays zeroArrays(const platform::ml::ModelDescription::Descriptions& descriptions, bool outputs) {
  LFM3AudioInputs::Arrays arrays;
  for (const auto& [name, description] : descriptions) {
    if (description.type != platform::ml::FeatureType::multiArray) continue;
    const auto& constraint = description.multiArrayConstraint;
    // Only outputs are refused here; an input with an empty shape goes on to the MultiArray
    // constructor.
    if (outputs && constraint.shape.empty()) {
      throw LFM3AudioError::invalidModel("output " + name + " has no static shape");
    }
    const auto type =
        constraint.dataType == MultiArrayDataType::int32 ? MultiArrayDataType::int32 : MultiArrayDataType::float16;
    arrays.insert_or_assign(name, MultiArray(constraint.shape, type));
  }
  return arrays;
}

}  // namespace

MultiArray makeFloat16Array(const platform::ml::Shape& shape, float value) {
  MultiArray array(shape, MultiArrayDataType::float16);
  // Zero skips the fill and relies on a new MultiArray starting zeroed, as zeroArrays does; -0.0f
  // compares equal to zero and is skipped too.
  if (value != 0.0f) fill(array, value);
  return array;
}

MultiArray makeInt32Array(const platform::ml::Shape& shape, std::int32_t value) {
  MultiArray array(shape, MultiArrayDataType::int32);
  if (value != 0) fill(array, value);
  return array;
}

LFM3AudioInputs::Arrays zeroInputs(const platform::ml::ModelDescription& description) {
  return zeroArrays(description.inputDescriptionsByName, false);
}

LFM3AudioInputs::Arrays zeroOutputBackings(const platform::ml::ModelDescription& description) {
  return zeroArrays(description.outputDescriptionsByName, true);
}

// The reference points into the map, so it lasts only as long as that entry.
const MultiArray& require(const LFM3AudioInputs::Arrays& arrays, std::string_view name) {
  const auto found = arrays.find(name);
  if (found == arrays.end()) throw LFM3AudioError::invalidModel("missing tensor " + std::string(name));
  return found->second;
}

std::uint16_t* halves(const MultiArray& array, std::int64_t count, std::string_view name) {
  // A larger array passes, so callers may use just its first `count` values.
  if (array.dataType() != MultiArrayDataType::float16 || !array.isContiguous() || array.count() < count) {
    throw LFM3AudioError::processingFailed(std::string(name) + " does not hold " + std::to_string(count) + " half values");
  }
  return array.data<std::uint16_t>();
}

std::shared_ptr<const platform::MappedFile> readExactFile(const fs::path& file, std::uint64_t byteCount) {
  const std::string name = file.filename().string();
  std::error_code error;
  const auto status = fs::status(file, error);
  if (!fs::exists(status)) throw LFM3AudioError::modelNotFound(name);
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(file, error);
    // A wrong size fails before anything is mapped. If the size can't be read, the check on the
    // mapping decides.
    if (!error && size != byteCount) {
      throw LFM3AudioError::invalidModel(name + " is " + lfm3Count(size) + " bytes, expected " + lfm3Count(byteCount));
    }
  }
  auto mapped = platform::MappedFile::open(file);
  // The file may have changed between the look and the mapping.
  if (mapped->size() != byteCount) {
    throw LFM3AudioError::invalidModel(name + " is " + lfm3Count(mapped->size()) + " bytes, expected " +
                                       lfm3Count(byteCount));
  }
  return mapped;
}

}  // namespace LFM3AudioArrays

}  // namespace dezerezizi
