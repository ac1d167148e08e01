// Scripted sources for the synthesis entries: every field the entries read,
// set or left absent by the test, a table of voices, and scripted models
// behind the prediction seam that speak a known signal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsModelSource.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsPlannerSupport.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsSeamSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi::pockettts_test {

// A session test that hangs ends its process instead (the unfinished body
// would keep the future waiting). The bound only tells a hang from a slow
// run on a loaded machine: a test takes a few seconds at most.
template <typename Body>
inline void endsWithoutHanging(Body body) {
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "a PocketTts session did not end within 120 s\n");
    std::abort();
  }
  done.get();
}

// Every frame of a stream, and the payload of the error that ended it
// (empty for a normal end).
struct Outcome {
  std::vector<PocketTtsSynthesizer::AudioFrame> frames;
  std::string error;
};

inline Outcome collect(PocketTtsSynthesizer::FrameStream stream) {
  Outcome outcome;
  try {
    while (auto frame = stream.receive()) outcome.frames.push_back(std::move(*frame));
  } catch (const PocketTTSError& error) {
    outcome.error = error.payload();
  }
  return outcome;
}

// Five words: a sentence start longer than four words, so one frame after
// end of speech and two more, three frames when speech ends at once.
inline const std::string fiveWords = "Alpha bravo charlie delta echo.";

class ScriptedSource : public PocketTtsModelSource {
 public:
  PocketTtsModelContents contents() const override { return fields; }
  PocketTtsVoiceData voiceData(const std::string& name) override {
    const auto found = voices.find(name);
    if (found == voices.end()) throw PocketTTSError::modelNotFound("scripted voice " + name);
    return found->second;
  }

  PocketTtsModelContents fields;
  std::map<std::string, PocketTtsVoiceData> voices;
};

inline const std::vector<std::string>& synthesisWords() {
  static const std::vector<std::string> words = {"alpha",   "bravo", "charlie", "delta", "echo",
                                                 "foxtrot", "golf",  "hotel",   "india", "juliet"};
  return words;
}

inline PocketTtsConstantsBundle synthesisConstants() {
  std::vector<float> bos(32);
  for (int i = 0; i < 32; ++i) bos[i] = 0.25f * static_cast<float>(i + 1);
  std::vector<float> table(400 * 1024);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i / 1024);
  return {bos, table, plannerTokenizer(synthesisWords()), std::vector<float>(1024, -1.0f)};
}

// A cloned voice of `rows` prompt rows.
inline PocketTtsVoiceData promptVoice(std::int64_t rows) {
  PocketTtsVoiceData voice;
  voice.audioPrompt.resize(static_cast<std::size_t>(rows * 1024));
  for (std::size_t i = 0; i < voice.audioPrompt.size(); ++i) voice.audioPrompt[i] = 0.001f * static_cast<float>(i % 7);
  voice.promptLength = rows;
  return voice;
}

// Mimi: every state passes through; the audio is a ramp lifted by the
// latent's first value, so the noise drawn shows in the samples.
inline Seam::Answer mimiAnswer(PocketTtsMimiKeys keys, std::function<void(std::size_t)> onCall = {}) {
  return [keys, onCall](const DictionaryFeatureProvider::Dictionary& in, std::size_t index) {
    if (onCall) onCall(index);
    DictionaryFeatureProvider::Dictionary out;
    for (const auto& [input, output] : keys.stateMapping) out.emplace(output, in.at(input));
    const float lift = values(in.at("latent").multiArrayValue())[0];
    std::vector<float> audio(1920);
    for (int i = 0; i < 1920; ++i) audio[i] = 0.0001f * static_cast<float>(i + 1) + 0.01f * lift;
    out.emplace(keys.audioOutput, floats({1, 1, 1920}, audio));
    return DictionaryFeatureProvider(std::move(out));
  };
}

// A complete scripted pack at gpu: combined two-layer caches, end of
// speech from the first step unless told otherwise.
struct SynthesisRig {
  SynthesisRig() {
    const auto keys = combinedKeys(2, false);
    const auto flowKeys = combinedKeys(2, true);
    mimiKeys.audioOutput = "audio";
    mimiKeys.stateMapping = {{"phase", "phase_out"}};
    mimiKeys.stateShapes = {{"phase", {1}}};
    auto& f = source.fields;
    f.placement = PocketTtsModelPlacement::gpu;
    f.condStepModel = seamModel("cond_step");
    f.condPrefillModel = seamModel("cond_prefill");
    f.flowlmStepModel = seamModel("flowlm_step");
    f.flowDecoderModel = seamModel("flow_decoder_fused");
    f.mimiDecoderModel = seamModel("mimi_decoder");
    f.condLayerKeys = keys;
    f.condPrefillLayerKeys = keys;
    f.flowlmLayerKeys = flowKeys;
    f.mimiDecoderKeys = mimiKeys;
    f.constants = synthesisConstants();
    f.languageRootDirectory = folder.path();
    source.voices["alba"] = promptVoice(2);
    seam.answer("cond_step", conditionerAnswer(keys));
    seam.answer("cond_prefill", conditionerAnswer(keys));
    seam.answer("flowlm_step", flowAnswer(flowKeys, [this](std::int64_t) { return eos.load(); }));
    seam.answer("flow_decoder_fused", flowDecoderAnswer());
    seam.answer("mimi_decoder", mimiAnswer(mimiKeys, [this](std::size_t) {
                  if (failMimiAfter >= 0 && mimiCalls++ >= failMimiAfter)
                    throw PocketTTSError::processingFailed("scripted Mimi failure");
                }));
  }

  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("pockettts-synthesis-");
  PocketTtsMimiKeys mimiKeys;
  ScriptedSource source;
  std::atomic<bool> eos{true};
  int failMimiAfter = -1;
  int mimiCalls = 0;
  Seam seam;
};

}  // namespace dezerezizi::pockettts_test
