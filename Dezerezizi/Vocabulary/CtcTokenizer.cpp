/*
 * Wraps a BPE tokenizer from a model folder, reports loading trouble as one error type, and
 * encodes a text with and without the leading word mark.
 */
#include "Dezerezizi/Vocabulary/CtcTokenizer.h"

#include <system_error>

#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"

namespace dezerezizi {

namespace fs = std::filesystem;

namespace {
// An exception_ptr cannot be inspected directly, so it is rethrown to reach what(). It must not be
// null, as rethrowing a null pointer is undefined.
std::string tokenizerErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}
}  // namespace

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(fs::path url) {
  Error error(Kind::tokenizerNotFound, "tokenizer.json not found at " + url.string());
  error.url_ = std::move(url);
  return error;
}

CtcTokenizer::Error CtcTokenizer::Error::missingFile(std::string name, fs::path folder) {
  // The message is put together before the moves below empty name and folder.
  Error error(Kind::missingFile, "Missing required file '" + name + "' in " + folder.string());
  error.fileName_ = std::move(name);
  error.url_ = std::move(folder);
  return error;
}

CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(std::exception_ptr underlying) {
  Error error(Kind::initializationFailed, "Failed to initialize BPE tokenizer: " + tokenizerErrorText(underlying));
  // The original exception is kept beside its text, so a caller can rethrow it.
  error.underlying_ = std::move(underlying);
  return error;
}

CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
  return Error(Kind::applicationSupportNotFound, "Application Support directory not found");
}

CtcTokenizer CtcTokenizer::load(const fs::path& folder) {
  const fs::path file = folder / "tokenizer.json";
  std::error_code error;
  // Checked outside the try block; inside, the catch-all would wrap this error as
  // initializationFailed.
  if (!fs::exists(file, error)) throw Error::tokenizerNotFound(file);
  try {
    return CtcTokenizer(BpeTokenizer::load(folder));
  } catch (...) {
    throw Error::initializationFailed(std::current_exception());
  }
}

CtcTokenizer CtcTokenizer::loadDefault() { return load(defaultModelDirectory()); }

fs::path CtcTokenizer::defaultModelDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc110m);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
  std::vector<std::int64_t> marked = encode(text);
  std::vector<std::int64_t> plain = encodeWithoutLeadingSpace(text);
  // Returns one or two encodings, the marked one first, so equal encodings are not scored twice.
  if (marked == plain) return {std::move(marked)};
  return {std::move(marked), std::move(plain)};
}

}  // namespace dezerezizi
