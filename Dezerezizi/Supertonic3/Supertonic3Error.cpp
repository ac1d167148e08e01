/*
 * Builds each kind of engine error as a value for the caller to throw or return; nothing here
 * throws one itself. The constructor is private, so outside code makes a new error through these
 * factories, which keeps the kind, the description and the stored parts in agreement. A factory
 * with arguments first composes the whole English sentence, then moves or copies the arguments
 * into the fields that the accessors read. Fields that a kind doesn't use stay empty or zero, so a
 * reader should check kind() before relying on them.
 */
#include "Dezerezizi/Supertonic3/Supertonic3Error.h"

#include "Dezerezizi/Supertonic3/Supertonic3Constants.h"
#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

Supertonic3Error Supertonic3Error::modelFileNotFound(std::string name) {
  Supertonic3Error error(Kind::modelFileNotFound, "Supertonic3 model file not found: " + name);
  // The move must come after the description is composed: the constructor call above still reads
  // name, and a moved-from string has unspecified contents. The other factories keep the same
  // order.
  error.message_ = std::move(name);
  return error;
}

Supertonic3Error Supertonic3Error::corruptedModel(std::string name, std::string underlying) {
  Supertonic3Error error(Kind::corruptedModel,
                         "Supertonic3 model appears corrupted: " + name + " (" + underlying + ")");
  error.message_ = std::move(name);
  error.underlying_ = std::move(underlying);
  return error;
}

Supertonic3Error Supertonic3Error::downloadFailed(std::string detail) {
  Supertonic3Error error(Kind::downloadFailed, "Supertonic3 download failed: " + detail);
  error.message_ = std::move(detail);
  return error;
}

Supertonic3Error Supertonic3Error::unsupportedLanguage(std::string language) {
  std::string available;
  for (const std::string_view code : Supertonic3Constants::availableLanguages) {
    // Puts the separator before every code but the first, giving "en, ko, ja" with no trailing
    // comma. This relies on the first code in the table being non-empty.
    if (!available.empty()) available += ", ";
    available += code;
  }
  // The code is quoted as the caller gave it, so an empty one still shows, as ''.
  Supertonic3Error error(Kind::unsupportedLanguage,
                         "Supertonic3 unsupported language '" + language + "'. Available: " + available);
  error.message_ = std::move(language);
  return error;
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(std::string path, std::string underlying) {
  Supertonic3Error error(Kind::voiceStyleLoadFailed,
                         "Supertonic3 voice style load failed at " + path + ": " + underlying);
  error.message_ = std::move(path);
  error.underlying_ = std::move(underlying);
  return error;
}

Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                           std::vector<std::int64_t> got) {
  Supertonic3Error error(Kind::voiceStyleShapeMismatch,
                         "Supertonic3 voice style " + component + " shape mismatch: expected " +
                             platform::ml::shapeText(expected) + ", got " + platform::ml::shapeText(got));
  error.message_ = std::move(component);
  // The shapes are kept as numbers as well as text, so a handler can compare dimensions without
  // parsing the description.
  error.expectedShape_ = std::move(expected);
  error.gotShape_ = std::move(got);
  return error;
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(std::string detail) {
  Supertonic3Error error(Kind::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + detail);
  error.message_ = std::move(detail);
  return error;
}

Supertonic3Error Supertonic3Error::configLoadFailed(std::string detail) {
  Supertonic3Error error(Kind::configLoadFailed, "Supertonic3 tts.json load failed: " + detail);
  error.message_ = std::move(detail);
  return error;
}

Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
  Supertonic3Error error(Kind::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                                " chars; max chunk length is " + std::to_string(maxLength) + ".");
  // Only the numbers are stored, and message() stays empty. With 71 and 70 the text reads "has 71
  // chars; max chunk length is 70."
  error.charCount_ = charCount;
  error.maxLength_ = maxLength;
  return error;
}

Supertonic3Error Supertonic3Error::inferenceFailed(std::string stage, std::string underlying) {
  Supertonic3Error error(Kind::inferenceFailed, "Supertonic3 " + stage + " inference failed: " + underlying);
  error.message_ = std::move(stage);
  error.underlying_ = std::move(underlying);
  return error;
}

Supertonic3Error Supertonic3Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
  Supertonic3Error error(Kind::invalidTensorShape,
                         "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got);
  error.message_ = std::move(stage);
  // The expected shape shares the underlying_ field, so expected() and underlying() return the
  // same text for this kind. Giving underlying_ another use here would change what expected()
  // reports.
  error.underlying_ = std::move(expected);
  error.got_ = std::move(got);
  return error;
}

Supertonic3Error Supertonic3Error::notInitialized() {
  return Supertonic3Error(Kind::notInitialized,
                          "Supertonic3 manager has not been initialized. Call initialize() first.");
}

Supertonic3Error Supertonic3Error::emptyText() {
  return Supertonic3Error(Kind::emptyText, "Supertonic3 received empty text after normalization.");
}

}  // namespace dezerezizi
