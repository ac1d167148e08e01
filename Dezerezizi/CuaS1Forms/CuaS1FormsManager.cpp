/*
 * Scores options against a context by turning both into fixed-size int32 arrays, running the model
 * and choosing the option with the highest softmax value. score() drives that path through
 * encode(), the prediction, readOutput() and checkAndSelect(). The loaders take the model from a
 * download, a URL or a path, but end in the constructor, where validate() rejects a model whose
 * interface differs from the arrays built here. A package is compiled first, and the cleanup of
 * temporary folders runs on success and failure alike.
 */
#include "Dezerezizi/CuaS1Forms/CuaS1FormsManager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <system_error>

#include "Dezerezizi/CuaS1Forms/CuaS1FormsPackage.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/ml/Folder/ModelCompiler.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::ModelConfiguration;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::Shape;

namespace {

constexpr std::int64_t contextLength = CuaS1FormsManager::maxContextBytes;
constexpr std::int64_t optionLength = CuaS1FormsManager::maxOptionBytes;
constexpr std::int64_t slots = CuaS1FormsManager::maxOptions;

// An absent name counts as a mismatch. The shape must be equal and also fixed, so a model with a
// flexible shape is refused even if its default shape is the expected one.
bool describes(const platform::ml::ModelDescription::Descriptions& descriptions, std::string_view name,
               MultiArrayDataType type, const Shape& shape) {
  const auto found = descriptions.find(name);
  if (found == descriptions.end()) return false;
  const auto& description = found->second;
  if (description.type != platform::ml::FeatureType::multiArray) return false;
  const auto& constraint = description.multiArrayConstraint;
  return constraint.dataType == type && constraint.shape == shape &&
         constraint.shapeConstraint.type == platform::ml::ShapeConstraintType::fixed;
}

void validate(const Model& model) {
  const auto& description = model.modelDescription();
  const auto& inputs = description.inputDescriptionsByName;
  const std::array<std::pair<std::string_view, Shape>, 3> expected{
      {{"context_ids", {1, contextLength}}, {"option_ids", {1, slots, optionLength}}, {"option_mask", {1, slots}}}};
  // Equal counts plus every expected name present means the two sets are the same, so an extra
  // input is refused as well. Outputs are looked up by name only, so further outputs are
  // tolerated.
  bool namesMatch = inputs.size() == expected.size();
  for (const auto& [name, shape] : expected) namesMatch = namesMatch && inputs.contains(name);
  if (!namesMatch) throw CuaS1FormsError::invalidModel("Unexpected input names");
  for (const auto& [name, shape] : expected) {
    if (!describes(inputs, name, MultiArrayDataType::int32, shape)) {
      throw CuaS1FormsError::invalidModel("Unexpected shape or type for " + std::string(name));
    }
  }
  for (const std::string_view name : {"logits", "probabilities"}) {
    if (!describes(description.outputDescriptionsByName, name, MultiArrayDataType::float32, {1, slots})) {
      throw CuaS1FormsError::invalidModel("Unexpected shape or type for " + std::string(name));
    }
  }
}

// Checks the array actually returned, not the declared interface, so the vector handed to
// checkAndSelect() has exactly 32 values. The leading dimension is 1, so the flat index i is the
// option's slot.
std::vector<float> readOutput(const DictionaryFeatureProvider& outputs, std::string_view name) {
  const auto array = outputs.multiArray(name);
  if (!array || array->dataType() != MultiArrayDataType::float32 || array->shape() != Shape{1, slots}) {
    throw CuaS1FormsError::invalidOutput(std::string(name) + " must be float32 [1, 32]");
  }
  std::vector<float> values(static_cast<std::size_t>(slots));
  for (std::int64_t i = 0; i < slots; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array->value(i));
  return values;
}

// The copy length comes from values, so values must hold exactly as many elements as shape
// describes. The vectors from encode() do: 224, 32 * 96 = 3072, and 32.
MultiArray int32Array(Shape shape, const std::vector<std::int32_t>& values) {
  MultiArray array(std::move(shape), MultiArrayDataType::int32);
  std::memcpy(array.data<std::int32_t>(), values.data(), values.size() * sizeof(std::int32_t));
  return array;
}

// Gives -1 for a character that is no hex digit, which filePath() uses to refuse a malformed
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a "file:" URL with an empty or "localhost" host, percent
// escapes decoded; none for anything else.
std::optional<fs::path> filePath(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (url.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  if (rest.rfind("localhost/", 0) == 0) rest.remove_prefix(std::string_view("localhost").size());
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A literal '?' or '#' ends the path, while an escaped one such as %3F is decoded below and
    // stays part of it.
    if (rest[i] == '?' || rest[i] == '#') break;
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size() || hexValue(rest[i + 1]) < 0 || hexValue(rest[i + 2]) < 0) return std::nullopt;
    const char decoded = static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
    // A null byte would end the path early once it is passed to the system as a C string.
    if (decoded == '\0') return std::nullopt;
    path += decoded;
    i += 2;
  }
  return fs::path(path);
}

ModelConfiguration configurationFor(ComputeUnits computeUnits) {
  ModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  return configuration;
}

}  // namespace

CuaS1FormsManager::CuaS1FormsManager(Model model) : model_(std::move(model)) { validate(model_); }

// Checks run in the order context, option count, then each option, so the first problem found is
// the one thrown. The arrays start zeroed, which leaves unused positions, rows and mask entries at
// the padding value 0.
CuaS1FormsEncoding CuaS1FormsManager::encode(std::string_view context, const std::vector<std::string>& options) {
  if (context.empty()) throw CuaS1FormsError::emptyContext();
  if (options.size() < 2 || options.size() > static_cast<std::size_t>(maxOptions)) {
    throw CuaS1FormsError::invalidOptionCount(static_cast<long long>(options.size()));
  }
  CuaS1FormsEncoding encoding;
  encoding.contextIds.assign(contextLength, 0);
  encoding.optionIds.assign(static_cast<std::size_t>(slots * optionLength), 0);
  encoding.optionMask.assign(slots, 0);
  encoding.contextWasTruncated = context.size() > static_cast<std::size_t>(maxContextBytes);
  const std::size_t contextBytes = std::min<std::size_t>(context.size(), maxContextBytes);
  for (std::size_t j = 0; j < contextBytes; ++j) {
    // Going through unsigned char keeps bytes above 127 positive where char is signed. Adding 1
    // maps bytes 0 to 255 onto 1 to 256 and keeps 0 for padding: 'F' is 70 and becomes 71. The cut
    // counts bytes, so it can fall inside a multibyte character.
    encoding.contextIds[j] = static_cast<std::int32_t>(static_cast<unsigned char>(context[j])) + 1;
  }
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& option = options[i];
    if (option.empty()) throw CuaS1FormsError::emptyOption(static_cast<long long>(i));
    if (option.size() > static_cast<std::size_t>(maxOptionBytes)) {
      encoding.truncatedOptionIndices.push_back(static_cast<int>(i));
    }
    const std::size_t bytes = std::min<std::size_t>(option.size(), maxOptionBytes);
    // Rows lie one after another, 96 values each, so option 2 starts at position 192.
    std::int32_t* row = encoding.optionIds.data() + i * optionLength;
    for (std::size_t j = 0; j < bytes; ++j)
      row[j] = static_cast<std::int32_t>(static_cast<unsigned char>(option[j])) + 1;
    encoding.optionMask[i] = 1;
  }
  return encoding;
}

// Takes all 32 slots of both outputs plus the number n of options really given, and returns only
// the first n. The model's own probabilities are checked and passed along, but the selection rests
// on a softmax recomputed from the logits.
CuaS1FormsSelection CuaS1FormsManager::checkAndSelect(std::span<const float> logits,
                                                      std::span<const float> probabilities, std::size_t n) {
  if (n < 2 || n > static_cast<std::size_t>(maxOptions) || logits.size() != static_cast<std::size_t>(slots) ||
      probabilities.size() != static_cast<std::size_t>(slots)) {
    throw CuaS1FormsError::invalidOutput("Unexpected output size");
  }
  // This has to come before the range check: comparisons with NaN are false, so a NaN would pass
  // as lying between zero and one.
  const auto finite = [](float v) { return std::isfinite(v); };
  if (!std::all_of(logits.begin(), logits.end(), finite) ||
      !std::all_of(probabilities.begin(), probabilities.end(), finite)) {
    throw CuaS1FormsError::invalidOutput("Model outputs contain a nonfinite value");
  }
  if (std::any_of(probabilities.begin(), probabilities.end(), [](float p) { return p < 0.0f || p > 1.0f; })) {
    throw CuaS1FormsError::invalidOutput("Probabilities must be between zero and one");
  }
  // Slots from n on are padding and must be exactly zero, with no tolerance for small values.
  if (std::any_of(probabilities.begin() + static_cast<std::ptrdiff_t>(n), probabilities.end(),
                  [](float p) { return p != 0.0f; })) {
    throw CuaS1FormsError::invalidOutput("Padded options received probability mass");
  }
  CuaS1FormsSelection selection;
  selection.logits.assign(logits.begin(), logits.begin() + static_cast<std::ptrdiff_t>(n));
  selection.rawProbabilities.assign(probabilities.begin(), probabilities.begin() + static_cast<std::ptrdiff_t>(n));
  // Subtracting the largest logit makes the largest exponent 0, so exp() cannot overflow and the
  // sum is at least 1. Logits 2, 1, 0 give 1, 0.368, 0.135 with sum 1.503, hence probabilities of
  // about 0.665, 0.245 and 0.090.
  const float top = *std::max_element(selection.logits.begin(), selection.logits.end());
  std::array<double, maxOptions> e{};
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += e[i] = std::exp(static_cast<double>(selection.logits[i]) - top);
  selection.probabilities.resize(n);
  for (std::size_t i = 0; i < n; ++i) selection.probabilities[i] = static_cast<float>(e[i] / sum);
  // max_element returns the first of equal values, so a tie goes to the option listed earlier.
  selection.selectedIndex =
      static_cast<int>(std::max_element(selection.probabilities.begin(), selection.probabilities.end()) -
                       selection.probabilities.begin());
  return selection;
}

CuaS1FormsResult CuaS1FormsManager::score(std::string_view context, const std::vector<std::string>& options,
                                          std::stop_token stop) {
  // The lock is held until the result is built. Cancellation is tested once, after the wait for
  // the lock, so a call cancelled while queued stops before it encodes or predicts.
  const std::lock_guard lock(mutex_);
  platform::throwIfCancelled(stop);
  CuaS1FormsEncoding encoding = encode(context, options);
  const DictionaryFeatureProvider inputs({{"context_ids", int32Array({1, contextLength}, encoding.contextIds)},
                                          {"option_ids", int32Array({1, slots, optionLength}, encoding.optionIds)},
                                          {"option_mask", int32Array({1, slots}, encoding.optionMask)}});
  const DictionaryFeatureProvider outputs = model_.prediction(inputs);
  const std::vector<float> logits = readOutput(outputs, "logits");
  const std::vector<float> probabilities = readOutput(outputs, "probabilities");
  CuaS1FormsSelection selection = checkAndSelect(logits, probabilities, options.size());
  CuaS1FormsResult result;
  result.selectedIndex = selection.selectedIndex;
  // The index is below options.size() because the selection covers only the given options. The
  // text is the caller's full option, even if the model saw just its first 96 bytes.
  result.selectedOption = options[static_cast<std::size_t>(selection.selectedIndex)];
  result.probabilities = std::move(selection.probabilities);
  result.rawProbabilities = std::move(selection.rawProbabilities);
  result.logits = std::move(selection.logits);
  result.contextWasTruncated = encoding.contextWasTruncated;
  result.truncatedOptionIndices = std::move(encoding.truncatedOptionIndices);
  return result;
}

CuaS1FormsManager CuaS1FormsManager::downloadAndLoad(std::optional<fs::path> directory, ComputeUnits computeUnits,
                                                     ProgressHandler progressHandler, std::stop_token stop) {
  // The argument of value_or is evaluated in any case, so the default directory is worked out even
  // when the caller names one.
  const fs::path root = directory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const std::string file(ModelNames::CuaS1Forms::modelFile);
  auto models = ModelHub::loadModelsWithRetry<Model>(
      Repo::cuaS1Forms, {file}, root, computeUnits, std::nullopt, DownloadConfig::defaults(),
      std::move(progressHandler),
      [](const fs::path& folder, const ModelConfiguration& configuration) {
        return Model::load(folder, configuration);
      },
      stop);
  const auto found = models.find(file);
  if (found == models.end()) throw CuaS1FormsError::invalidModel("Downloaded model is missing " + file);
  // The manager can be neither copied nor moved because of its mutex, so it must be built directly
  // in the return statement; returning a named local would not compile.
  return CuaS1FormsManager(found->second);
}

CuaS1FormsManager CuaS1FormsManager::load(std::string_view url, ComputeUnits computeUnits) {
  const auto path = filePath(url);
  if (!path) throw CuaS1FormsError::invalidModel("A local file URL is required");
  return load(*path, computeUnits);
}

CuaS1FormsManager CuaS1FormsManager::load(const fs::path& path, ComputeUnits computeUnits) {
  // A path ending in a slash has no filename, so its parent is used: "a.mlpackage/" yields
  // "a.mlpackage". The extension comparison is case-sensitive.
  const fs::path named = path.has_filename() ? path : path.parent_path();
  const std::string extension = named.extension().string();
  if (extension == ".mlmodelc") return CuaS1FormsManager(Model::load(path, configurationFor(computeUnits)));
  if (extension != ".mlpackage") throw CuaS1FormsError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
  CuaS1FormsPackage package(path);
  fs::path compiled;
  try {
    // The prepared package is needed only during compilation, so it is cleaned up right after,
    // whether this call returns or throws.
    compiled = platform::ml::compileModel(package.url);
  } catch (...) {
    package.cleanup();
    throw;
  }
  package.cleanup();
  // The compiler's private folder goes once the model is loaded.
  const auto removeCompiled = [&] {
    // With an error code, a failed removal does not throw a file error that would replace the
    // exception being passed on.
    std::error_code ignored;
    fs::remove_all(compiled.parent_path(), ignored);
  };
  try {
    Model model = Model::load(compiled, configurationFor(computeUnits));
    removeCompiled();
    return CuaS1FormsManager(std::move(model));
  } catch (...) {
    // If the constructor's validation throws, the folder is already gone and this second removal
    // finds nothing to do.
    removeCompiled();
    throw;
  }
}

}  // namespace dezerezizi
