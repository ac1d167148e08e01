// Builds the English alignment pack from its maker's published checkpoint:
//
//   tirlow-convert-aligner --source SRC_DIR --out OUT_DIR
//
// SRC_DIR holds the checkpoint's files under their repository paths
// (config.json, vocab.json, README.md, model.safetensors, and
// preprocessor_config.json where the maker ships it), already verified by
// the store. OUT_DIR, an existing
// empty folder, receives the pack's version folder: "Aligner.mlmodelc",
// its contract "vocab.json", the model's licence "LICENSE.txt" and
// "source.json". Progress goes to standard output as "progress F" lines;
// a failure is a non-zero exit with one line on
// standard error. Nothing outside SRC_DIR is read, nothing from it is run.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "TirlowEngine/Analysis/models/AlignerCheckpoint.h"
#include "TirlowEngine/Analysis/models/AlignerGraph.h"
#include "platform/ml/Errors/ModelError.h"

extern const char apacheLicenceText[];

namespace {

namespace fs = std::filesystem;
using namespace tirlow::aligner;

constexpr std::string_view repository = "facebook/wav2vec2-base-960h";
constexpr std::string_view commit = "22aad52d435eb6dbaf354bdad9b0da84ce7d6156";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Progress {
 public:
  // Whole hundredths only, and never backwards.
  void report(double fraction) {
    const int step = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
    if (step <= last_) return;
    last_ = step;
    std::cout << "progress " << step / 100.0 << std::endl;
  }

 private:
  int last_ = -1;
};

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error(path.filename().string() + ": cannot be written");
}

// The licence texts the converter carries, by the model card's id.
std::string licenceText(const std::string& id) {
  if (id == "apache-2.0") return apacheLicenceText;
  throw CheckpointError("README.md: the licence " + id + " is not one whose text this converter carries");
}

void convert(const fs::path& source, const fs::path& out) {
  Progress progress;
  progress.report(0);
  const Checkpoint checkpoint = Checkpoint::read(source);
  const std::string licence = licenceText(checkpoint.licence);

  const CheckpointWeights weights(sourceFile(source, "model.safetensors"), checkpoint.architecture);
  progress.report(0.02);

  std::string onnx = buildGraph(checkpoint.architecture,
                                weights.weights([&](double fraction) { progress.report(0.02 + 0.68 * fraction); }));

  platform::ml::ModelMetadata metadata;
  metadata.author = std::string(repository);
  metadata.shortDescription = "CTC acoustic model for word alignment";
  metadata.license = "Apache-2.0";
  metadata.versionString = std::string(commit);
  metadata.creatorDefined["source"] = std::string(repository);
  metadata.creatorDefined["sourceCommit"] = std::string(commit);
  writeModel(out, std::move(onnx), checkpoint.architecture.receptiveSamples(), metadata);
  progress.report(0.97);

  // Typographic apostrophes in a transcript spell the vocabulary's own.
  nlohmann::ordered_json replacements = nlohmann::ordered_json::object();
  if (checkpoint.vocabulary.contains("'")) replacements["\u2019"] = "'";
  const auto vocabulary = contract(checkpoint.vocabulary, checkpoint.blank, checkpoint.wordDelimiter,
                                   checkpoint.letterCase, checkpoint.architecture, maxSamples, replacements);
  writeText(out / "vocab.json", vocabulary.dump(2) + "\n");
  writeText(out / "LICENSE.txt", std::string(repository) + " (commit " + std::string(commit) +
                                     "), under the licence its model card names (" + checkpoint.licence +
                                     "):\n\n" + licence);
  nlohmann::ordered_json origin;
  origin["repository"] = repository;
  origin["commit"] = commit;
  origin["licence"] = "Apache-2.0";
  writeText(out / "source.json", origin.dump(2) + "\n");
  progress.report(1);
}

std::pair<fs::path, fs::path> arguments(int argc, char** argv) {
  fs::path source, out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if ((flag != "--source" && flag != "--out") || i + 1 == argc) {
      throw UsageError("usage: tirlow-convert-aligner --source SRC_DIR --out OUT_DIR");
    }
    (flag == "--source" ? source : out) = argv[++i];
  }
  if (source.empty() || out.empty()) throw UsageError("usage: tirlow-convert-aligner --source SRC_DIR --out OUT_DIR");
  std::error_code error;
  if (!fs::is_directory(source, error)) throw UsageError(source.string() + ": not a folder");
  if (!fs::is_directory(out, error)) throw UsageError(out.string() + ": not a folder");
  if (!fs::is_empty(out, error) || error) throw UsageError(out.string() + ": not an empty folder");
  return {source, out};
}

// One line, whatever the message holds.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const auto [source, out] = arguments(argc, argv);
    convert(source, out);
    return 0;
  } catch (const UsageError& e) {
    std::cerr << oneLine(e.what()) << std::endl;
    return 2;
  } catch (const std::bad_alloc&) {
    std::cerr << "not enough memory to convert the model" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << oneLine(e.what()) << std::endl;
  }
  return 1;
}
