// Every environment switch the Nemotron multilingual recogniser reads, in
// one table: its name, when it is read and the grammar of its value. Three
// ways of reading: once per process (cached for good, no reset), at every
// model load, and at every consultation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi::nemotron_environment {

enum class Reading { oncePerProcess, everyLoad, everyConsultation };

struct Switch {
  std::string_view name;
  Reading reading;
  std::string_view grammar;
};

inline constexpr std::string_view encoderComputeUnits = "DEZEREZIZI_ENCODER_CU";
inline constexpr std::string_view decoderComputeUnits = "DEZEREZIZI_DECODER_CU";
inline constexpr std::string_view jointComputeUnits = "DEZEREZIZI_JOINT_CU";
inline constexpr std::string_view decoderJointComputeUnits = "DEZEREZIZI_DECODERJOINT_CU";
inline constexpr std::string_view jointBatchedComputeUnits = "DEZEREZIZI_JOINT_BATCHED_CU";
inline constexpr std::string_view smartSpeculative = "DEZEREZIZI_ENABLE_SMART_SPECULATIVE";
inline constexpr std::string_view disableTokenPrealloc = "DEZEREZIZI_DISABLE_TOKEN_PREALLOC";
inline constexpr std::string_view disableTripleStage = "DEZEREZIZI_DISABLE_TRIPLE_STAGE";
inline constexpr std::string_view disableBlankRescue = "DEZEREZIZI_DISABLE_BLANK_RESCUE";
inline constexpr std::string_view rescueRmsThreshold = "DEZEREZIZI_RESCUE_RMS_THRESHOLD";
inline constexpr std::string_view vadRmsThreshold = "DEZEREZIZI_VAD_RMS_THRESHOLD";
inline constexpr std::string_view vadHangoverChunks = "DEZEREZIZI_VAD_HANGOVER_CHUNKS";
inline constexpr std::string_view biasLog = "DEZEREZIZI_BIAS_LOG";

inline constexpr std::string_view computeUnitsGrammar =
    "upper-cased whole value (blanks kept): CPU | CPU_ONLY | CPU_AND_NE | CPU_AND_GPU | ALL; anything else "
    "warned about and ignored";

inline constexpr std::array<Switch, 13> switches{{
    {encoderComputeUnits, Reading::everyLoad, computeUnitsGrammar},
    {decoderComputeUnits, Reading::everyLoad, computeUnitsGrammar},
    {jointComputeUnits, Reading::everyLoad, computeUnitsGrammar},
    {decoderJointComputeUnits, Reading::everyLoad, computeUnitsGrammar},
    {jointBatchedComputeUnits, Reading::everyLoad, computeUnitsGrammar},
    {smartSpeculative, Reading::everyConsultation, "on unless the lower-cased value is \"0\", \"false\" or \"no\""},
    {disableTokenPrealloc, Reading::everyConsultation, "set (any value, empty too) turns it on"},
    {disableTripleStage, Reading::everyConsultation, "set (any value, empty too) turns it on"},
    {disableBlankRescue, Reading::oncePerProcess,
     "set to anything but \"0\", \"false\" or \"no\" (lower-cased) switches the rescue off"},
    {rescueRmsThreshold, Reading::oncePerProcess, "a decimal number; default 0.0025"},
    {vadRmsThreshold, Reading::oncePerProcess, "a decimal number; unset: no gate"},
    {vadHangoverChunks, Reading::oncePerProcess, "a decimal integer; default 2"},
    {biasLog, Reading::oncePerProcess, "on when set, not empty, not \"0\" and not \"false\" in any letter case"},
}};

// The variable's value, none when it is not set.
std::optional<std::string> value(std::string_view name);
// Whether the variable is set, with any value; allocates nothing, so the
// per-frame switches can be consulted at every frame.
bool isSet(std::string_view name) noexcept;

// Compute units of a switch value (already upper-cased), none for an
// unknown one.
std::optional<platform::ml::ComputeUnits> parseComputeUnits(std::string_view upperCased) noexcept;

// The bias-flip diagnostic, read on first use and kept for the process.
bool biasLogEnabled();
bool biasLogGrammar(const std::optional<std::string>& value) noexcept;

// An explicit "0", "false" or "no" (any letter case).
bool isExplicitDisable(std::string_view value) noexcept;

// The whole value as a number in C-locale syntax (an optional sign, no
// blanks around it; hexadecimal too, and out of range the infinity or the
// zero, as strtof reads it); none otherwise.
std::optional<float> wholeFloat(std::string_view text) noexcept;
std::optional<std::int64_t> wholeInteger(std::string_view text) noexcept;

// ASCII letters only.
std::string upperCased(std::string_view text);

}  // namespace dezerezizi::nemotron_environment
