/*
 * Pins literal values that the rest of the audio code relies on: prompt strings, token id sets,
 * backend names and error texts. Each test calls the code under test and compares the result with
 * a value written out in full, so a changed space or line break in a prompt fails here.
 * Table-driven tests name the current row with SCOPED_TRACE, so a failure tells which case broke.
 * No test loads a model or shares state with another.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/LFM3Audio/LFM3AudioBackend.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioPrompts.h"

using namespace dezerezizi;

TEST(LFM3AudioPrompts, TranscriptionPromptsAreByteExact) {
  const std::string suffix = "<|im_end|>\n<|im_start|>assistant\n";
  struct Case {
    const char* name;
    std::optional<std::string> language;
    std::string prefix;
  };
  // Only a missing language drops the " in ..." part. An empty string still counts as a language
  // and gives "Perform ASR in ."
  const Case cases[] = {
      {"none", std::nullopt, "<|startoftext|><|im_start|>system\nPerform ASR.<|im_end|>\n<|im_start|>user\n"},
      {"French", "French", "<|startoftext|><|im_start|>system\nPerform ASR in French.<|im_end|>\n<|im_start|>user\n"},
      {"empty", "", "<|startoftext|><|im_start|>system\nPerform ASR in .<|im_end|>\n<|im_start|>user\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pair splits inside the user turn: the prefix opens it, the tail closes it and opens the
    // assistant's.
    const auto [prefix, tail] = LFM3AudioPrompts::transcriptionPrompt(c.language);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(tail, suffix);
  }
}

TEST(LFM3AudioPrompts, SpeechAndLivePromptsAreByteExact) {
  EXPECT_EQ(LFM3AudioPrompts::speechPrompt("Hello there.", "English", "female"),
            "<|startoftext|><|im_start|>system\nPerform TTS in English using a female voice.<|im_end|>\n"
            "<|im_start|>user\nHello there.<|im_end|>\n<|im_start|>assistant\n<|audio_start|>");
  // Unlike the other prompts, this one has no user turn: the assistant's follows the system's
  // directly.
  EXPECT_EQ(LFM3AudioPrompts::livePrompt,
            "<|startoftext|><|im_start|>system\nPerform live ASR.<|im_end|>\n<|im_start|>assistant\n");
}

TEST(LFM3AudioPrompts, IdSetsHoldTheirMembersAndMergingCopies) {
  using namespace LFM3AudioTokens;
  EXPECT_EQ(audioTokenIds(), (TokenSet{125031, 125032}));
  EXPECT_EQ(transcriptionStopIds(), (TokenSet{124900, 125014}));
  // Comparing addresses shows that each call returns the same shared set, so a merge must work on
  // a copy. The size check after both merges would give more than 2 if one had written into it.
  EXPECT_EQ(&audioTokenIds(), &audioTokenIds());
  EXPECT_EQ(audioTokenIdsWith(transcriptionExtraExcludedIds), (TokenSet{125012, 125015, 125031, 125032}));
  EXPECT_EQ(audioTokenIdsWith(liveExcludedIds), (TokenSet{124895, 124900, 125012, 125015, 125016, 125031, 125032}));
  EXPECT_EQ(audioTokenIds().size(), 2u);
  EXPECT_EQ(audioPlaceholderId, 125031);
  EXPECT_EQ(segmentEndId, 125014);
  // Compared as a set, so the order of the ids in liveFinalStopIds does not matter.
  EXPECT_EQ((TokenSet(liveFinalStopIds.begin(), liveFinalStopIds.end())), (TokenSet{124895, 124899, 124900}));
}

TEST(LFM3AudioBackend, RawValuesRoundTripAndOthersGiveNone) {
  EXPECT_EQ(allLFM3AudioBackends, (std::array{LFM3AudioBackend::coreML, LFM3AudioBackend::coreAI}));
  for (const auto backend : allLFM3AudioBackends) EXPECT_EQ(lfm3AudioBackend(rawValue(backend)), backend);
  EXPECT_EQ(rawValue(LFM3AudioBackend::coreML), "coreml");
  EXPECT_EQ(rawValue(LFM3AudioBackend::coreAI), "coreai");
  // Names match by exact case, and an unknown name gives nullopt, not a default backend.
  EXPECT_EQ(lfm3AudioBackend("CoreML"), std::nullopt);
  EXPECT_EQ(lfm3AudioBackend(""), std::nullopt);
}

TEST(LFM3AudioError, EveryCaseHasItsDescriptionAndOnlyLowDiskKeepsTheCache) {
  struct Case {
    LFM3AudioError error;
    std::string description;
    bool preserves;
  };
  // Free space is shown in whole decimal gigabytes, cut and not rounded: 12,345,678,901 bytes
  // reads 12 GB, and 999,999,999 reads 0 GB.
  const Case cases[] = {
      {LFM3AudioError::unsupportedPlatform(LFM3AudioError::coreAIMessage),
       "The LFM3-Audio Core AI backend needs macOS 27 / iOS 27 (Core AI); use .coreML", false},
      {LFM3AudioError::modelNotFound("config.json"), "LFM3-Audio model not found: config.json", false},
      {LFM3AudioError::invalidModel("unexpected backbone pack config"),
       "Invalid LFM3-Audio model: unexpected backbone pack config", false},
      {LFM3AudioError::contextFull(4200, 4160), "LFM3-Audio context full: 4200 positions needed, 4160 available",
       false},
      {LFM3AudioError::processingFailed("row overflow"), "LFM3-Audio processing failed: row overflow", false},
      {LFM3AudioError::lowDiskSpace(12'345'678'901, "No space left on device"),
       "LFM3-Audio failed to load with 12 GB free disk; the system likely purged Core ML's compile cache mid-load. "
       "Free at least 30 GB and retry: No space left on device",
       true},
      {LFM3AudioError::lowDiskSpace(999'999'999, "x"),
       "LFM3-Audio failed to load with 0 GB free disk; the system likely purged Core ML's compile cache mid-load. "
       "Free at least 30 GB and retry: x",
       true},
      {LFM3AudioError::speechNotLoaded(), "LFM3-Audio speech models are not loaded (load with includeSpeech: true)",
       false},
      {LFM3AudioError::liveSessionActive(), "A LFM3-Audio live transcription session is active; finish it first",
       false},
      {LFM3AudioError::noLiveSession(), "No LFM3-Audio live transcription session; call startLiveTranscription() first",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.error.description(), c.description);
    EXPECT_STREQ(c.error.what(), c.description.c_str());
    EXPECT_EQ(c.error.preservesModelCache(), c.preserves);
    // Asked through the base type as well, since a caller that knows only
    // ModelCachePreservingError must get the same answer.
    const ModelCachePreservingError& asked = c.error;
    EXPECT_EQ(asked.preservesModelCache(), c.preserves);
  }
  // The error keeps the exact byte count; only its text is shortened.
  EXPECT_EQ(LFM3AudioError::lowDiskSpace(12'345'678'901, "x").first(), 12'345'678'901);
  // The same detail under two kinds must not compare equal.
  EXPECT_NE(LFM3AudioError::modelNotFound("a"), LFM3AudioError::invalidModel("a"));
}
