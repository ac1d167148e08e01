// The export sheet's sentences that depend on values. All but loudnessText
// are localised (one string each, the values inserted); the numbers come
// from the current locale unless stated.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace tirlow {

// A LUFS value with at most one decimal, "." as the mark (any locale) and
// "−" as the minus sign.
std::string loudnessText(double lufs);

std::string customLoudnessProblemText();
std::string spaceWarningText(std::int64_t needed, std::int64_t free);
std::string sizeText(std::int64_t bytes);
std::string shorterText(double seconds);
std::string unreviewedText(std::int64_t count);
std::string reachedLoudnessText(double loudness);
// "42% done", or with the time left: "42% done, about 2 min left".
std::string exportProgressText(double fraction, std::optional<double> secondsLeft);
// Under the files when Show in File Manager found nothing to show them.
std::string notShownText(const std::filesystem::path& folder);
// Under the files written when noise reduction was on but could not run.
std::string noiseNotReducedText();
// Of the error in `error` (rethrown and matched).
std::string unavailableText(const std::exception_ptr& error);
std::string exportFailureText(const std::exception_ptr& error);

}  // namespace tirlow
