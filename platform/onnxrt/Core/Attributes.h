// Node attributes by name, as read from a model or given when a node is
// added to a graph.
#pragma once

#include "platform/onnxrt/Core/Tensor.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::onnxrt {

using AttributeValue = std::variant<std::int64_t, float, std::string, Tensor, std::vector<std::int64_t>,
                                    std::vector<float>, std::vector<std::string>>;

class Attributes {
 public:
  Attributes() = default;
  Attributes(std::initializer_list<std::pair<const std::string, AttributeValue>> values) : values_(values) {}

  void set(std::string name, AttributeValue value) { values_[std::move(name)] = std::move(value); }
  bool has(const std::string& name) const { return values_.count(name) != 0; }
  const std::map<std::string, AttributeValue>& all() const noexcept { return values_; }

  // Typed reads; a present attribute of another type is an OnnxError
  // (invalidNode).
  std::optional<std::int64_t> findInt(const std::string& name) const;
  std::int64_t getInt(const std::string& name, std::int64_t fallback) const;
  std::optional<float> findFloat(const std::string& name) const;
  float getFloat(const std::string& name, float fallback) const;
  std::optional<std::string> findString(const std::string& name) const;
  std::string getString(const std::string& name, const std::string& fallback) const;
  std::optional<std::vector<std::int64_t>> findInts(const std::string& name) const;
  std::vector<std::int64_t> getInts(const std::string& name, std::vector<std::int64_t> fallback = {}) const;
  std::optional<std::vector<float>> findFloats(const std::string& name) const;
  std::optional<std::vector<std::string>> findStrings(const std::string& name) const;
  std::optional<Tensor> findTensor(const std::string& name) const;

 private:
  template <class T>
  std::optional<T> find(const std::string& name, const char* what) const;
  std::map<std::string, AttributeValue> values_;
};

}  // namespace platform::onnxrt
