// The language of a transcript's text among the 25 languages the engine
// knows, or nothing when the recogniser is not sure (below 0.5).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Language/LanguageRecognizer.h"

namespace tirlow::LanguageDetector {

inline constexpr std::array<std::string_view, 25> supported = {
    "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu", "it",
    "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"};

using RecognizerFactory = std::function<std::unique_ptr<platform::LanguageRecognizer>()>;

// Words (tokens between white space with at least one letter), counted up to 3.
int countWords(std::string_view text);
// Fewer than three words give nothing without asking the recogniser.
std::optional<std::string> detect(std::string_view text);
std::optional<std::string> detect(std::string_view text, const RecognizerFactory& makeRecognizer);

}  // namespace tirlow::LanguageDetector
