#include "platform/onnxrt/Core/Attributes.h"

#include "platform/onnxrt/Core/OnnxError.h"

namespace platform::onnxrt {

template <class T>
std::optional<T> Attributes::find(const std::string& name, const char* what) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  if (const T* v = std::get_if<T>(&it->second)) return *v;
  throw OnnxError(OnnxError::Kind::invalidNode, "attribute " + name + " should be " + what);
}

std::optional<std::int64_t> Attributes::findInt(const std::string& name) const {
  return find<std::int64_t>(name, "an integer");
}
std::int64_t Attributes::getInt(const std::string& name, std::int64_t fallback) const {
  return findInt(name).value_or(fallback);
}
std::optional<float> Attributes::findFloat(const std::string& name) const {
  return find<float>(name, "a float");
}
float Attributes::getFloat(const std::string& name, float fallback) const {
  return findFloat(name).value_or(fallback);
}
std::optional<std::string> Attributes::findString(const std::string& name) const {
  return find<std::string>(name, "a string");
}
std::string Attributes::getString(const std::string& name, const std::string& fallback) const {
  return findString(name).value_or(fallback);
}
std::optional<std::vector<std::int64_t>> Attributes::findInts(const std::string& name) const {
  return find<std::vector<std::int64_t>>(name, "a list of integers");
}
std::vector<std::int64_t> Attributes::getInts(const std::string& name, std::vector<std::int64_t> fallback) const {
  return findInts(name).value_or(std::move(fallback));
}
std::optional<std::vector<float>> Attributes::findFloats(const std::string& name) const {
  return find<std::vector<float>>(name, "a list of floats");
}
std::optional<std::vector<std::string>> Attributes::findStrings(const std::string& name) const {
  return find<std::vector<std::string>>(name, "a list of strings");
}
std::optional<Tensor> Attributes::findTensor(const std::string& name) const {
  return find<Tensor>(name, "a tensor");
}

}  // namespace platform::onnxrt
