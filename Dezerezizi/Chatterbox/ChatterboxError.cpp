/*
 * Builds each error together with its finished English text, so reading it later formats nothing.
 * The factories compose a description from their payload, then pass kind, payload and text to the
 * private constructor. Text kinds carry zero for both numbers, while the two limit kinds carry
 * numbers and an empty message. The unsupported-language text takes its list from
 * ChatterboxConstants, so it follows that set when it changes.
 */
#include "Dezerezizi/Chatterbox/ChatterboxError.h"

#include <charconv>
#include <system_error>

#include "Dezerezizi/Chatterbox/ChatterboxConstants.h"

namespace dezerezizi {

namespace {
std::string chatterboxDecimal(std::int64_t value) { return std::to_string(value); }

// printf's "%.1f", without the C locale.
std::string chatterboxOneDecimal(double value) {
  // 64 characters hold any value passed here, as the largest int64 divided by 25 has 18 digits
  // before the point. to_chars writes no terminating null, so the string is built from the
  // returned end pointer.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  if (result.ec != std::errc()) return "?";
  return std::string(buffer, result.ptr);
}
}  // namespace

ChatterboxError ChatterboxError::downloadFailed(std::string detail) {
  // The text copies the detail before the return statement moves it into the message; the other
  // factories with a text payload keep the same order.
  std::string description = "Chatterbox download failed: " + detail;
  return ChatterboxError(Kind::downloadFailed, std::move(detail), 0, 0, std::move(description));
}

ChatterboxError ChatterboxError::modelNotFound(std::string detail) {
  std::string description = "Chatterbox model not found: " + detail;
  return ChatterboxError(Kind::modelNotFound, std::move(detail), 0, 0, std::move(description));
}

ChatterboxError ChatterboxError::malformedAsset(std::string detail) {
  std::string description = "Chatterbox asset is malformed: " + detail;
  return ChatterboxError(Kind::malformedAsset, std::move(detail), 0, 0, std::move(description));
}

ChatterboxError ChatterboxError::unsupportedLanguage(std::string code) {
  std::string supported;
  for (const auto& language : ChatterboxConstants::supportedLanguages()) {  // a sorted set
    // The separator precedes each code but the first, giving "ar, da, de" with no trailing comma.
    if (!supported.empty()) supported += ", ";
    supported += language;
  }
  std::string description = "Chatterbox language '" + code +
                            "' is not supported by the grapheme frontend yet "
                            "(needs language-specific text preprocessing). Supported: " +
                            supported;
  return ChatterboxError(Kind::unsupportedLanguage, std::move(code), 0, 0, std::move(description));
}

ChatterboxError ChatterboxError::textTooLong(std::int64_t tokens, std::int64_t max) {
  std::string description = "Text tokenizes to " + chatterboxDecimal(tokens) + " BPE tokens but the usable budget is " +
                            chatterboxDecimal(max) +
                            " (the prefill window minus the voice's conditioning); split the text";
  return ChatterboxError(Kind::textTooLong, {}, tokens, max, std::move(description));
}

ChatterboxError ChatterboxError::generationTooLong(std::int64_t tokens, std::int64_t max) {
  // The seconds describe the budget, not the tokens generated: a max of 250 prints as 10.0 s.
  // Dividing as double keeps the fraction, so 260 prints as 10.4.
  std::string description = "Generated " + chatterboxDecimal(tokens) + " speech tokens but the usable budget is " +
                            chatterboxDecimal(max) + " \u2248 " +
                            chatterboxOneDecimal(static_cast<double>(max) / 25.0) +
                            " s of audio (the flow bucket minus the voice's prompt tokens); split the text "
                            "or load ChatterboxNanoOutputCapacity.extended (Nano only)";
  return ChatterboxError(Kind::generationTooLong, {}, tokens, max, std::move(description));
}

ChatterboxError ChatterboxError::processingFailed(std::string detail) {
  std::string description = "Chatterbox synthesis failed: " + detail;
  return ChatterboxError(Kind::processingFailed, std::move(detail), 0, 0, std::move(description));
}

}  // namespace dezerezizi
