#include "platform/onnxrt/testing/TensorChecks.h"

#include "platform/onnxrt/Core/TensorCoding.h"

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace platform::onnxrt::test {

Tensor randomTensor(const Shape& shape, std::uint32_t seed, float scale) {
  Tensor t(DataType::float32, shape);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-scale, scale);
  for (float& v : t.values<float>()) v = uniform(random);
  return t;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Tensor readTensorFile(const std::string& path) { return decodeTensorProto(readFile(path)); }

namespace {

double valueAt(const Tensor& t, std::int64_t i) {
  switch (t.type()) {
    case DataType::float32: return t.data<float>()[i];
    case DataType::float16: return halfToFloat(t.data<std::uint16_t>()[i]);
    case DataType::int32: return t.data<std::int32_t>()[i];
    case DataType::int64: return static_cast<double>(t.data<std::int64_t>()[i]);
    case DataType::boolean: return static_cast<const std::uint8_t*>(t.rawData())[i];
    case DataType::int8: return t.data<std::int8_t>()[i];
    case DataType::uint8: return t.data<std::uint8_t>()[i];
  }
  return 0;
}

}  // namespace

::testing::AssertionResult tensorsNear(const Tensor& actual, const Tensor& expected, double absolute,
                                       double relative) {
  if (actual.type() != expected.type()) {
    return ::testing::AssertionFailure() << "type " << name(actual.type()) << ", expected " << name(expected.type());
  }
  if (actual.shape() != expected.shape()) {
    return ::testing::AssertionFailure() << "shape " << toString(actual.shape()) << ", expected "
                                         << toString(expected.shape());
  }
  const bool exact = !isFloating(actual.type());
  int reported = 0;
  std::ostringstream failures;
  std::int64_t bad = 0;
  for (std::int64_t i = 0; i < actual.elementCount(); ++i) {
    const double a = valueAt(actual, i);
    const double e = valueAt(expected, i);
    bool ok;
    if (exact) {
      ok = a == e;
    } else if (std::isnan(e)) {
      ok = std::isnan(a);
    } else if (std::isinf(e)) {
      ok = a == e;
    } else {
      ok = std::fabs(a - e) <= absolute + relative * std::fabs(e);
    }
    if (!ok) {
      ++bad;
      if (reported++ < 5) failures << "\n  at " << i << ": " << a << " vs " << e;
    }
  }
  if (bad) {
    return ::testing::AssertionFailure() << bad << " of " << actual.elementCount() << " elements differ"
                                         << failures.str();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace platform::onnxrt::test
