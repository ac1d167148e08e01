// Small frame networks written at test time: a convolution over 2r + 1
// frames that sums value 0 of the frames around each frame, and models that
// break one part of the contract each.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/Core/Tensor.h"

namespace tirlow::test {

class NetworkFolder {
 public:
  NetworkFolder() : folder_(platform::PrivateTempFolder::create("frame-network-")) {}

  const std::filesystem::path& path() const { return folder_.path(); }

  // Sums value `channel` of frames t - r ... t + r, times `gain`, plus `bias`;
  // with `sigmoid` the sum goes through the logistic.
  std::filesystem::path network(const std::string& name, int r, const std::string& radiusText,
                                const std::string& identifier, int width = 65, int channel = 0, float gain = 1,
                                float bias = 0, bool sigmoid = false,
                                const std::map<std::string, std::string>& extra = {}) const {
    std::vector<float> weights(static_cast<std::size_t>(width * (2 * r + 1)), 0.0f);
    for (int k = 0; k < 2 * r + 1; ++k) weights[static_cast<std::size_t>(channel * (2 * r + 1) + k)] = gain;
    const std::vector<float> b{bias};
    const std::string w = std::to_string(width);
    const std::string pads = std::to_string(r);
    const std::string text = "<ir_version: 8, opset_import: [\"\" : 17]>\n"
                             "g (float[1, " + w + ", N] rows) => (float[1, 1, N] p) {\n" +
                             (sigmoid ? "  s = Conv <pads = [" + pads + ", " + pads + "]> (rows, W, B)\n  p = Sigmoid(s)\n"
                                      : "  p = Conv <pads = [" + pads + ", " + pads + "]> (rows, W, B)\n") +
                             "}";
    const platform::onnxrt::test::Initializers initializers{
        {"W", platform::onnxrt::Tensor::of<float>({1, width, 2 * r + 1}, std::span<const float>(weights))},
        {"B", platform::onnxrt::Tensor::of<float>({1}, std::span<const float>(b))}};
    platform::ml::ModelMetadata metadata;
    metadata.creatorDefined = {{"radius", radiusText}, {"identifier", identifier}};
    metadata.creatorDefined.insert(extra.begin(), extra.end());
    platform::ml::test::TestFunction function{.onnx = platform::ml::test::onnxFromText(text, initializers)};
    return platform::ml::test::writeModelFolder(path(), name, {function}, metadata);
  }

  // "rows" of rank 2.
  std::filesystem::path rankTwo() const {
    platform::ml::ModelMetadata metadata;
    metadata.creatorDefined = {{"radius", "0"}, {"identifier", "ruuk-flat"}};
    platform::ml::test::TestFunction function{.onnx = platform::ml::test::onnxFromText(
                                                  "<ir_version: 8, opset_import: [\"\" : 17]>\n"
                                                  "g (float[65, N] rows) => (float[65, N] p) { p = Identity(rows) }")};
    return platform::ml::test::writeModelFolder(path(), "RankTwo", {function}, metadata);
  }

  // Answers "q" in place of "p".
  std::filesystem::path wrongOutput() const {
    platform::ml::ModelMetadata metadata;
    metadata.creatorDefined = {{"radius", "0"}, {"identifier", "ruuk-wrong"}};
    platform::ml::test::TestFunction function{.onnx = platform::ml::test::onnxFromText(
                                                  "<ir_version: 8, opset_import: [\"\" : 17]>\n"
                                                  "g (float[1, 65, N] rows) => (float[1, 65, N] q) { q = Identity(rows) }")};
    return platform::ml::test::writeModelFolder(path(), "WrongOutput", {function}, metadata);
  }

 private:
  platform::PrivateTempFolder folder_;
};

}  // namespace tirlow::test
