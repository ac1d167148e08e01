// Builds an alignment pack from a published checkpoint of the wav2vec 2.0
// CTC family; the pack's recipe names the checkpoint:
//
//   tirlow-convert-aligner --source SRC_DIR --out OUT_DIR --repository OWNER/NAME --commit COMMIT --licence ID
//
// SRC_DIR holds the checkpoint's files under their repository paths
// (config.json, vocab.json, README.md, model.safetensors, and
// preprocessor_config.json where the maker ships it), already verified by
// the store. OUT_DIR, an existing
// empty folder, receives the pack's version folder: "Aligner.mlmodelc",
// its contract "vocab.json", the model's licence "LICENSE.txt" and
// "source.json". Progress goes to standard output as "progress F" lines;
// a failure is a non-zero exit with one line on standard error. The model
// card must name the recipe's licence. Nothing outside SRC_DIR is read,
// nothing from it is run.
#include <algorithm>
#include <cctype>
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
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/ml/Errors/ModelError.h"

extern const char apacheLicenceText[];

namespace {

namespace fs = std::filesystem;
using namespace tirlow::aligner;
using platform::cutForMessage;

constexpr const char* usage =
    "usage: tirlow-convert-aligner --source SRC_DIR --out OUT_DIR --repository OWNER/NAME --commit COMMIT "
    "--licence ID";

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

// The checkpoint as the pack's recipe names it.
struct Origin {
  std::string repository;
  std::string commit;
  std::string licence;  // as the recipe spells it
};

struct Arguments {
  fs::path source;
  fs::path out;
  Origin origin;
};

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The licence texts the converter carries, by the model card's id.
std::string licenceText(const std::string& id) {
  if (id == "apache-2.0") return apacheLicenceText;
  throw CheckpointError("README.md: the licence " + id + " is not one whose text this converter carries");
}

void convert(const fs::path& source, const fs::path& out, const Origin& origin) {
  Progress progress;
  progress.report(0);
  const Checkpoint checkpoint = Checkpoint::read(source);
  const std::string licence = licenceText(checkpoint.licence);
  if (lowered(checkpoint.licence) != lowered(origin.licence)) {
    throw CheckpointError("README.md: the model card names the licence " + cutForMessage(checkpoint.licence) +
                          ", not the " + cutForMessage(origin.licence) + " of the pack's recipe");
  }

  const CheckpointWeights weights(sourceFile(source, "model.safetensors"), checkpoint.architecture);
  progress.report(0.02);

  std::string onnx = buildGraph(checkpoint.architecture,
                                weights.weights([&](double fraction) { progress.report(0.02 + 0.68 * fraction); }));

  platform::ml::ModelMetadata metadata;
  metadata.author = origin.repository;
  metadata.shortDescription = "CTC acoustic model for word alignment";
  metadata.license = origin.licence;
  metadata.versionString = origin.commit;
  metadata.creatorDefined["source"] = origin.repository;
  metadata.creatorDefined["sourceCommit"] = origin.commit;
  writeModel(out, std::move(onnx), checkpoint.architecture.receptiveSamples(), metadata);
  progress.report(0.97);

  // Typographic apostrophes in a transcript spell the vocabulary's own.
  nlohmann::ordered_json replacements = nlohmann::ordered_json::object();
  if (checkpoint.vocabulary.contains("'")) replacements["\u2019"] = "'";
  const auto vocabulary = contract(checkpoint.vocabulary, checkpoint.blank, checkpoint.wordDelimiter,
                                   checkpoint.letterCase, checkpoint.architecture, maxSamples, replacements);
  writeText(out / "vocab.json", vocabulary.dump(2) + "\n");
  writeText(out / "LICENSE.txt", origin.repository + " (commit " + origin.commit +
                                     "), under the licence its model card names (" + checkpoint.licence +
                                     "):\n\n" + licence);
  nlohmann::ordered_json described;
  described["repository"] = origin.repository;
  described["commit"] = origin.commit;
  described["licence"] = origin.licence;
  writeText(out / "source.json", described.dump(2) + "\n");
  progress.report(1);
}

Arguments arguments(int argc, char** argv) {
  Arguments a;
  std::string source, out;
  const std::pair<std::string_view, std::string*> flags[] = {{"--source", &source},
                                                             {"--out", &out},
                                                             {"--repository", &a.origin.repository},
                                                             {"--commit", &a.origin.commit},
                                                             {"--licence", &a.origin.licence}};
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const auto named = std::find_if(std::begin(flags), std::end(flags), [&](const auto& f) { return f.first == flag; });
    if (named == std::end(flags) || i + 1 == argc || !named->second->empty()) throw UsageError(usage);
    *named->second = argv[++i];
  }
  for (const auto& [flag, value] : flags) {
    if (value->empty()) throw UsageError(usage);
  }
  a.source = source;
  a.out = out;
  std::error_code error;
  if (!fs::is_directory(source, error)) throw UsageError(source + ": not a folder");
  if (!fs::is_directory(out, error)) throw UsageError(out + ": not a folder");
  if (!fs::is_empty(out, error) || error) throw UsageError(out + ": not an empty folder");
  return a;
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
    const Arguments a = arguments(argc, argv);
    convert(a.source, a.out, a.origin);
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
