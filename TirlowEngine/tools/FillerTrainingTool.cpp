// Helper of scripts/train-filler-models, built on demand (not part of the
// default build): feature rows of a recording from our own frame features,
// the word-context columns, and the model folder of a trained network.
//
//   tirlow-filler-tool features IN.f32 OUT.f32 [WORDS.json]
//     rows of 61 (65 with words) 32-bit floats per 10 ms frame
//   tirlow-filler-tool network GRAPH.onnx PARENT NAME RADIUS IDENTIFIER
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/FrameFeatures.h"
#include "TirlowEngine/Analysis/FrameNetwork.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace {

// Throws when the file cannot be opened, which main turns into a message and exit code 1.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Expects an array whose entries all have text, start, end and filler; at() throws when one is
// absent.
std::vector<tirlow::Word> readWords(const std::string& path) {
  const auto document = platform::json::parse(readAll(path));
  std::vector<tirlow::Word> words;
  for (const auto& w : document) {
    words.emplace_back(w.at("text").get<std::string>(), w.at("start").get<double>(), w.at("end").get<double>(), 1.0f,
                       w.at("filler").get<bool>(), 0);
  }
  return words;
}

// Writes one row per frame: 61 features, then 4 context values if a word file is given, so 244 or
// 260 bytes.
int features(const std::string& input, const std::string& output, const std::string* wordsPath) {
  const std::string bytes = readAll(input);
  // Bytes that do not fill a whole float are dropped: a file of 10 bytes gives 2 samples. The
  // values are taken in the machine's own byte order.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
  tirlow::FrameFeatures::Extractor extractor(65536);
  extractor.append(samples);
  const std::int64_t n = extractor.frameCount();
  std::vector<float> context;
  // The context is computed for the whole recording up front, so the frame count must be read
  // after the samples are appended.
  if (wordsPath) context = tirlow::FrameNetwork::wordFeatures(n, readWords(*wordsPath));
  std::ofstream out(output, std::ios::binary);
  // Rows arrive in blocks, and count is in floats, not rows. The context covers all frames, so its
  // row is first + f: in a block starting at 4096, row 2 reads from 4 * 4098 = 16392.
  extractor.finish(4096, [&](std::int64_t first, const float* rows, std::size_t count) {
    const std::size_t frames = count / 61;
    for (std::size_t f = 0; f < frames; ++f) {
      out.write(reinterpret_cast<const char*>(rows + 61 * f), 61 * sizeof(float));
      if (wordsPath) out.write(reinterpret_cast<const char*>(context.data() + 4 * (first + f)), 4 * sizeof(float));
    }
  });
  // The stream remembers an earlier failure, so one check covers both opening the file and the
  // writes.
  return out ? 0 : 1;
}

// The graph's bytes go into the model folder's function; radius and identifier travel as plain
// text in the metadata, unchecked here.
int network(const std::string& graph, const std::string& parent, const std::string& name, const std::string& radius,
            const std::string& identifier) {
  platform::ml::ModelMetadata metadata;
  metadata.author = "Tirlow";
  metadata.shortDescription = "Filler probability per 10 ms frame from 61 frame features and 4 word-context values";
  metadata.license = "GPL-3.0-or-later";
  metadata.creatorDefined = {{"radius", radius}, {"identifier", identifier}};
  platform::ml::test::TestFunction function{.onnx = readAll(graph)};
  platform::ml::test::writeModelFolder(parent, name, {function}, metadata);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The word file is optional for features, while network needs exactly its five arguments after
    // the command.
    if (args.size() >= 3 && args[0] == "features") {
      return features(args[1], args[2], args.size() > 3 ? &args[3] : nullptr);
    }
    if (args.size() == 6 && args[0] == "network") return network(args[1], args[2], args[3], args[4], args[5]);
    std::cerr << "usage: tirlow-filler-tool features IN.f32 OUT.f32 [WORDS.json] | network GRAPH PARENT NAME RADIUS ID\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
