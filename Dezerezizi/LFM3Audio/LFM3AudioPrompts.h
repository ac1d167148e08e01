// The chat-style prompts and the fixed token ids through which the manager
// and the speech output talk to the audio language model.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace dezerezizi::LFM3AudioPrompts {

inline constexpr std::string_view promptStart = "<|startoftext|><|im_start|>system\n";
inline constexpr std::string_view systemEndUserStart = "<|im_end|>\n<|im_start|>user\n";
inline constexpr std::string_view userEndAssistantStart = "<|im_end|>\n<|im_start|>assistant\n";
inline constexpr std::string_view livePrompt =
    "<|startoftext|><|im_start|>system\nPerform live ASR.<|im_end|>\n<|im_start|>assistant\n";
inline constexpr std::string_view speechPromptStart = "<|startoftext|><|im_start|>system\nPerform TTS in ";
inline constexpr std::string_view speechSystemEnd = " voice.<|im_end|>\n";
inline constexpr std::string_view speechUserStart = "<|im_start|>user\n";
inline constexpr std::string_view speechPromptEnd = "<|im_end|>\n<|im_start|>assistant\n<|audio_start|>";

// (prefix, suffix): the audio rows' placeholders go between them. Only an
// absent language gives the short system text; an empty one keeps " in ".
std::pair<std::string, std::string> transcriptionPrompt(const std::optional<std::string>& language);

// The whole speech prompt; the voice is "female" or "male".
std::string speechPrompt(std::string_view text, std::string_view language, std::string_view voice);

}  // namespace dezerezizi::LFM3AudioPrompts

namespace dezerezizi::LFM3AudioTokens {

using TokenId = std::int32_t;
using TokenSet = std::set<TokenId>;

inline constexpr TokenId audioPlaceholderId = 125031;
inline constexpr TokenId segmentEndId = 125014;

inline constexpr std::array<TokenId, 2> transcriptionExtraExcludedIds{125015, 125012};
inline constexpr std::array<TokenId, 5> liveExcludedIds{125012, 125015, 124900, 125016, 124895};
inline constexpr std::array<TokenId, 3> liveFinalStopIds{124900, 124895, 124899};

// Built once per process on first use, shared and never changed.
const TokenSet& audioTokenIds();         // 125031, 125032
const TokenSet& transcriptionStopIds();  // 124900, 125014

// A copy of audioTokenIds with the fixed list added.
TokenSet audioTokenIdsWith(std::span<const TokenId> extra);

}  // namespace dezerezizi::LFM3AudioTokens
