/*
 * Exercises PocketTtsModelStore, which finds or downloads a language pack, loads its CoreML models
 * for a chosen placement and hands out models, output keys, constants, voices and the
 * voice-cloning encoder. The fixture either lays a pack on disk with cacheLanguage or publishes it
 * on the local hub, then builds a store over that directory; constructing the store loads nothing
 * until loadIfNeeded is called. The encoder has a loading call of its own, and cloning needs it
 * first. Much of the behaviour is checked through log lines and recorded hub requests, so tests
 * clear those between cases.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsModelStore.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceCloner.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsHubSupport.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
using L = PocketTtsLanguage;
using P = PocketTtsModelPlacement;
using Q = PocketTtsPrecision;
using U = platform::ml::ComputeUnits;

// Runs the body and gives the message of the model-not-found error it raises, which the getters
// use for anything not loaded yet.
std::string notFoundMessage(const std::function<void()>& body) {
  return pockettts_test::errorMessage(PocketTTSError::Case::modelNotFound, body);
}

// A repeatable test signal: a sawtooth from -0.5 up to just below 0.5 that starts again every 997
// samples. Being deterministic, it lets two cloning runs be compared for equality.
std::vector<float> ramp(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i % 997) / 997.0f - 0.5f;
  return samples;
}

// Adds store construction and log searches to the hub fixture. Stores made in one test share the
// same directory, so files cached for one are seen by the next.
class PocketTtsStore : public PocketTtsHub {
 protected:
  // The version override is global to the process, so it is lifted here even when a test stops at
  // a failed assertion.
  void TearDown() override {
    platform::setOperatingSystemVersionForTesting(std::nullopt);
    PocketTtsHub::TearDown();
  }
  std::unique_ptr<PocketTtsModelStore> store(L language, Q precision = Q::fp16, P placement = P::gpu,
                                             PocketTtsComputeUnits units = {}) {
    return std::make_unique<PocketTtsModelStore>(language, directory(), precision, placement, units);
  }
  // The two-function state bundle upstream does not publish, installed by hand.
  void installStateBundle(L language) {
    // Picks the scripted bundle that fits the language's layer count, 24 or 6, and places it in
    // the pack folder under the name the store looks for.
    copyFolder(pockettts_test::models() / "scripted" / (layerCount(language) == 24 ? "state24" : "state6") /
                   "pocket_state.mlmodelc",
               pack(language) / "pocket_state.mlmodelc");
  }
  // Meant for lines that contain a measured time. regex_match has to cover the whole line, so the
  // pattern must spell out the text around the number.
  bool loggedMatching(const std::string& pattern) const {
    const std::regex expression(pattern);
    for (const auto& line : messagesIn("PocketTtsModelStore")) {
      if (std::regex_match(line, expression)) return true;
    }
    return false;
  }
  // Counts exact matches among the messages held by the sink, so the result covers everything
  // since it was last cleared.
  std::size_t count(const std::string& message) const {
    const auto lines = loggedMessages();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), message));
  }
};

TEST_F(PocketTtsStore, LoadsEachPlacement) {
  // One combination of precision and placement. loadedLines names the lines that must be present
  // and need not be complete; flowFolder is the bundle the flow model has to come from.
  struct Case {
    std::string name;
    Q precision;
    P placement;
    std::vector<std::string> loadedLines;
    std::string flowFolder;
  };
  const std::vector<Case> cases = {
      {"gpu fp16",
       Q::fp16,
       P::gpu,
       {"Loaded cond_prefill.mlmodelc (computeUnits=all)", "Loaded flowlm_step.mlmodelc (computeUnits=all)",
        "Loaded flow_decoder_fused.mlmodelc (computeUnits=all)", "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)"},
       "flowlm_step.mlmodelc"},
      {"gpu int8", Q::int8, P::gpu, {"Loaded flowlm_stepv2.mlmodelc (computeUnits=all)"}, "flowlm_stepv2.mlmodelc"},
      {"ane",
       Q::fp16,
       P::ane,
       {"Loaded cond_prefill_ane.mlmodelc (computeUnits=all)",
        "Loaded flowlm_step_ane.mlmodelc (computeUnits=cpuAndNeuralEngine)"},
       "flowlm_step_ane.mlmodelc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without files or log lines from the one before; otherwise a line such as
    // the mimi_decoder one could be satisfied by an earlier store.
    fs::remove_all(root_);
    sink_->clear();
    cacheLanguage(L::english2026Apr);
    auto s = store(L::english2026Apr, c.precision, c.placement);
    s->loadIfNeeded();
    EXPECT_TRUE(logged("Loading PocketTTS CoreML models (language=english_2026-04, precision=" +
                       std::string(precisionName(c.precision)) + ")..."));
    for (const auto& line : c.loadedLines) EXPECT_TRUE(logged(line)) << line;
    EXPECT_TRUE(loggedMatching(R"(All PocketTTS models loaded in \d+\.\d\ds)"));
    EXPECT_TRUE(loggedBy("com.dezerezizi.tts", "PocketTtsModelStore", "PocketTTS constants loaded"));
    EXPECT_EQ(s->flowlmStepModel().folder().filename(), c.flowFolder);
    // Step and prefill conditioning are the same loaded model behind two getters, not two copies.
    EXPECT_TRUE(s->condStepModel().isSameModel(s->condPrefillModel()));
    EXPECT_TRUE(s->hasCondPrefill());
    EXPECT_FALSE(s->stateModels());
    EXPECT_EQ(s->repositoryDirectory(), pack(L::english2026Apr));
    EXPECT_EQ(s->constants().bosEmbedding.size(), 32u);

    // Compute units as the configurations hold them.
    const bool ane = c.placement == P::ane;
    // Read back from the loaded models as well as from the log, since a log line alone would not
    // prove that the units were applied. Only the flow model differs between the placements; the
    // Mimi decoder stays on the CPU.
    EXPECT_EQ(s->condStepModel().configuration().computeUnits, U::all);
    EXPECT_EQ(s->flowlmStepModel().configuration().computeUnits, ane ? U::cpuAndNeuralEngine : U::all);
    EXPECT_EQ(s->flowDecoderModel().configuration().computeUnits, U::all);
    EXPECT_EQ(s->mimiDecoderModel().configuration().computeUnits, U::cpuOnly);

    const auto cond = s->condLayerKeys();
    const auto flow = s->flowlmLayerKeys();
    ASSERT_TRUE(cond && flow && s->mimiDecoderKeys());
    EXPECT_EQ(s->condPrefillLayerKeys(), cond);
    // The ane models use the fixed names derived from the layer count, while the gpu models have
    // their keys discovered from the loaded model's own description.
    if (ane) {
      EXPECT_EQ(*cond, PocketTtsLayerKeys::fixed(6, false));
      EXPECT_EQ(*flow, PocketTtsLayerKeys::fixed(6, true));
    } else {
      // Running discovery again on the published model must give the stored keys, which shows that
      // keys and model belong together.
      EXPECT_EQ(*cond, PocketTtsLayerKeys::discover(s->condStepModel(), false, 6, "cond_prefill"));
      EXPECT_EQ(*flow, PocketTtsLayerKeys::discover(s->flowlmStepModel(), true, 6, "flowlm_step"));
      EXPECT_TRUE(flow->transformerOut && flow->eosLogit);
    }
    EXPECT_EQ(*s->mimiDecoderKeys(), PocketTtsMimiKeys::discover(s->mimiDecoderModel()));

    // Loaded once.
    s->loadIfNeeded();
    // The line was logged by the first call alone, so the second found the models in place and
    // returned without loading.
    EXPECT_EQ(count("PocketTTS constants loaded"), 1u);
  }
}

TEST_F(PocketTtsStore, StatePlacementLoadsTwoFunctionsAndNoConditioner) {
  cacheLanguage(L::english2026Apr);
  installStateBundle(L::english2026Apr);
  auto s = store(L::english2026Apr, Q::fp16, P::aneState);
  s->loadIfNeeded();
  const auto state = s->stateModels();
  ASSERT_TRUE(state);
  // Both entries come from the one pocket_state bundle and differ in the function selected.
  EXPECT_EQ(state->prefill.functionName(), "prefill");
  EXPECT_EQ(state->generate.functionName(), "generate");
  EXPECT_EQ(state->prefill.configuration().computeUnits, U::cpuAndNeuralEngine);
  EXPECT_EQ(s->mimiDecoderModel().configuration().computeUnits, U::cpuOnly);
  EXPECT_TRUE(logged("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)"));
  EXPECT_TRUE(logged("Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)"));
  EXPECT_TRUE(loggedMatching(R"(PocketTTS state-pipeline models loaded in \d+\.\d\ds)"));
  EXPECT_TRUE(logged("PocketTTS constants loaded"));
  EXPECT_FALSE(s->hasCondPrefill());
  // In this placement the separate models do not exist, so their getters raise the same error as
  // before a load. Callers have to look at stateModels first.
  EXPECT_EQ(notFoundMessage([&] { s->condStepModel(); }), "PocketTTS cond_step model not loaded");
  EXPECT_EQ(notFoundMessage([&] { s->condPrefillModel(); }), "PocketTTS cond_prefill model not loaded");
  EXPECT_EQ(notFoundMessage([&] { s->flowlmStepModel(); }), "PocketTTS flowlm_step model not loaded");
  EXPECT_EQ(notFoundMessage([&] { s->flowDecoderModel(); }), "PocketTTS flow_decoder model not loaded");
  EXPECT_FALSE(s->condLayerKeys());
  // The Mimi decoder is shared with the other placements, so its keys are still discovered here.
  EXPECT_TRUE(s->mimiDecoderKeys());

  // Stated units replace the defaults.
  auto units = PocketTtsComputeUnits::uniform(U::cpuAndGPU);
  // A second store over the same cached files. Uniform units also override the decoder's usual
  // cpuOnly, as the last line of this test shows.
  auto other = store(L::english2026Apr, Q::fp16, P::aneState, units);
  other->loadIfNeeded();
  EXPECT_EQ(other->stateModels()->generate.configuration().computeUnits, U::cpuAndGPU);
  EXPECT_EQ(other->mimiDecoderModel().configuration().computeUnits, U::cpuAndGPU);
}

TEST_F(PocketTtsStore, StatePlacementNeedsVersion15) {
  cacheLanguage(L::english2026Apr);
  installStateBundle(L::english2026Apr);
  // Pretends to run on version 14. The bundle is installed and complete, so the version is the
  // only reason for the load to fail.
  platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{14, 0, 0});
  auto s = store(L::english2026Apr, Q::fp16, P::aneState);
  try {
    s->loadIfNeeded();
    FAIL() << "no error";
  } catch (const PocketTTSError& error) {
    EXPECT_EQ(error, PocketTTSError::processingFailed("PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ "
                                                      "(MLState and multifunction CoreML models)."));
  }
  // Nothing is published when the version check fails.
  EXPECT_FALSE(s->stateModels());
}

TEST_F(PocketTtsStore, LayerCountFollowsTheLanguage) {
  // The same base language in both sizes, so the layer count must come from the language value and
  // not from a constant.
  for (const auto &[language, layers] : {std::pair{L::spanish24L, 24}, std::pair{L::spanish, 6}}) {
    cacheLanguage(language);
    auto s = store(language);
    s->loadIfNeeded();
    // Discovery rejects a count other than the expected one, so a successful load already implies
    // the match; the sizes confirm which count was expected.
    EXPECT_EQ(s->condLayerKeys()->cacheKeys.size(), static_cast<std::size_t>(layers));
    EXPECT_EQ(s->flowlmLayerKeys()->positionKeys.size(), static_cast<std::size_t>(layers));
  }
}

TEST_F(PocketTtsStore, AFailedLoadPublishesOnlyThePackFolder) {
  auto s = store(L::spanish24L);
  // Before the first load attempt even the pack folder is unknown, so voices cannot be looked up.
  EXPECT_EQ(notFoundMessage([&] { s->voiceData("alba"); }), "PocketTTS repository not loaded");
  EXPECT_EQ(notFoundMessage([&] { s->repositoryDirectory(); }), "PocketTTS repository not loaded");
  EXPECT_FALSE(s->isMimiEncoderAvailable());

  // A 6-layer conditioner in a 24-layer pack: key discovery fails after
  // every model loaded.
  cacheLanguage(L::spanish24L);
  fs::remove_all(pack(L::spanish24L) / "cond_prefill.mlmodelc");
  copyFolder(hubTree() / "v2.1/spanish/cond_prefill.mlmodelc", pack(L::spanish24L) / "cond_prefill.mlmodelc");
  // The cache outputs number 6 where 24 are expected. The type of the error shows that it comes
  // from key discovery and not from finding or loading files.
  EXPECT_THROW(s->loadIfNeeded(), PocketTtsLayerKeys::DiscoveryError);
  // Models, constants and keys are published together after the last check. A failure in between
  // leaves every one of these getters empty instead of offering a partial set.
  EXPECT_FALSE(s->hasCondPrefill());
  EXPECT_EQ(notFoundMessage([&] { s->condStepModel(); }), "PocketTTS cond_step model not loaded");
  EXPECT_EQ(notFoundMessage([&] { s->mimiDecoderModel(); }), "PocketTTS mimi_decoder model not loaded");
  EXPECT_EQ(notFoundMessage([&] { s->constants(); }), "PocketTTS constants not loaded");
  EXPECT_FALSE(s->condLayerKeys());
  // The folder is known as soon as the pack has been found, so voices can be read from it although
  // no model is usable.
  EXPECT_EQ(s->repositoryDirectory(), pack(L::spanish24L));
  EXPECT_TRUE(s->voiceData("alba").cacheSnapshot);
  // Availability after the failed load follows from whether the shared encoder's folder exists on
  // disk, whichever way that is.
  EXPECT_TRUE(s->isMimiEncoderAvailable() == fs::exists(repository() / "mimi_encoderv2.mlmodelc"));

  // Mended on disk: the next call loads again.
  fs::remove_all(pack(L::spanish24L) / "cond_prefill.mlmodelc");
  copyFolder(hubTree() / "v2.1/spanish_24l/cond_prefill.mlmodelc", pack(L::spanish24L) / "cond_prefill.mlmodelc");
  s->loadIfNeeded();
  EXPECT_EQ(s->condLayerKeys()->cacheKeys.size(), 24u);
  // The line is written at the start of each attempt, so two of them prove that the failure was
  // not remembered as a finished load.
  EXPECT_EQ(count("Loading PocketTTS CoreML models (language=spanish_24l, precision=fp16)..."), 2u);
}

TEST_F(PocketTtsStore, VoicesAreServedFromMemoryOnceLoaded) {
  cacheLanguage(L::english2026Apr);
  auto s = store(L::english2026Apr);
  s->loadIfNeeded();
  const auto voice = s->voiceData("alba");
  ASSERT_TRUE(voice.cacheSnapshot);
  // With the file gone, the second lookup can succeed only from the copy held in memory, and the
  // empty request list rules out a new download.
  fs::remove(pack(L::english2026Apr) / "constants_bin" / "alba.safetensors");
  EXPECT_EQ(s->voiceData("alba").cacheSnapshot->layers.size(), voice.cacheSnapshot->layers.size());
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(PocketTtsStore, EncoderChoice) {
  // For one language: whether its pack brings an encoder of its own, and the line logged when
  // loading starts.
  struct Case {
    L language;
    bool packLocal;
    std::string line;
  };
  const std::vector<Case> cases = {
      {L::english, false, "Loading Mimi encoder for voice cloning..."},
      {L::english2026Apr, false, "Loading Mimi encoder for voice cloning..."},
      {L::german, true, "Loading pack-local Mimi encoder (german)..."},
      {L::italian, false, "Loading Mimi encoder for voice cloning..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rawValue(c.language));
    fs::remove_all(root_);
    sink_->clear();
    // The check at the end of the loop asks whether this case contacted the hub, so requests from
    // earlier cases must be gone.
    hub_.clearRequests();
    cacheLanguage(c.language, {}, true);
    auto s = store(c.language);
    // The files are already in place, but before a load the store reports no encoder.
    EXPECT_FALSE(s->isMimiEncoderAvailable());
    s->loadIfNeeded();
    EXPECT_TRUE(s->isMimiEncoderAvailable());
    // Available and loaded are different states: the encoder can be found on disk, but the getter
    // still fails until the encoder's own load call has run.
    EXPECT_EQ(notFoundMessage([&] { s->mimiEncoderModel(); }),
              "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    s->loadMimiEncoderIfNeeded();
    EXPECT_EQ(s->mimiEncoderIsPackLocal(), c.packLocal);
    EXPECT_TRUE(logged(c.line));
    EXPECT_TRUE(loggedMatching(R"(Mimi encoder loaded in \d+\.\d\ds)"));
    EXPECT_EQ(s->mimiEncoderModel().configuration().computeUnits, U::cpuAndGPU);
    // The two encoders have different folder names, so the file actually loaded is checked along
    // with the flag.
    EXPECT_EQ(s->mimiEncoderModel().folder().filename(),
              c.packLocal ? "mimi_encoderv3.mlmodelc" : "mimi_encoderv2.mlmodelc");
    // English never asks for a pack encoder; italian asks, finds none.
    const bool asked = !hub_.requests().empty();
    EXPECT_EQ(asked, c.language == L::italian);
  }
}

TEST_F(PocketTtsStore, SpeakerProjectionFiles) {
  const std::string sizeWarning = "PocketTTS projection file encoder_recover_pinv.bin has ";
  const std::string missing24 =
      "PocketTTS speaker projection assets missing for german_24l (need encoder_recover_pinv.bin at repo root and "
      "speaker_proj_weight.bin in constants_bin). Live voice cloning will not place the voice correctly until they "
      "are available.";
  const std::string missing6 =
      "PocketTTS live voice cloning for the german (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, "
      "which is unavailable — the shared-encoder fallback produces garbled/truncated output for this pack. Retry "
      "once the encoder can be downloaded, or use the 24-layer variant (german_24l).";
  // pinvBytes is the size of the file to create. The warnings are compared as a complete, ordered
  // list.
  struct Case {
    std::string name;
    L language;
    std::optional<std::size_t> pinvBytes;  // none: no file
    std::vector<std::string> warnings;
  };
  // A valid file holds 32768 floats of 4 bytes, 131072 bytes in all. 131071 is one byte short and
  // 131076 is one float too long. A file of the wrong size is treated as absent, so the size
  // warning is followed by the one for missing assets.
  const std::vector<Case> cases = {
      {"one byte short", L::german24L, 131071, {sizeWarning + "131071 bytes, expected 131072; ignoring.", missing24}},
      {"one float long", L::german24L, 131076, {sizeWarning + "131076 bytes, expected 131072; ignoring.", missing24}},
      {"missing", L::german24L, std::nullopt, {missing24}},
      {"missing, 6-layer", L::german, std::nullopt, {missing6}},
      {"missing, english_2026-04", L::english2026Apr, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    cacheLanguage(c.language);
    if (c.pinvBytes) writeFile(repository() / "encoder_recover_pinv.bin", std::string(*c.pinvBytes, '\0'));
    // Offline, the store cannot fetch the absent file, so it stays absent. The switch is global
    // and is turned off again at the end of each case.
    ModelHub::setOfflineMode(true);
    auto s = store(c.language);
    s->loadIfNeeded();
    // Drops what loading logged, so the list below holds just the warnings of the projection
    // lookup.
    sink_->clear();
    EXPECT_FALSE(s->speakerProjection());
    // Comparing the whole list also catches extra warnings, and it proves that english_2026-04
    // gives none at all.
    EXPECT_EQ(warnings(), c.warnings);
    ModelHub::setOfflineMode(false);
  }

  // A good pair is read once and kept.
  fs::remove_all(root_);
  cacheLanguage(L::german24L, {}, true);
  auto s = store(L::german24L);
  s->loadIfNeeded();
  const auto projection = s->speakerProjection();
  ASSERT_TRUE(projection);
  // 131072 bytes divided by 4 per float.
  EXPECT_EQ(projection->encoderRecoverPinv.size(), 32768u);
  EXPECT_EQ(projection->targetProj,
            *s->readFloatFile(pack(L::german24L) / "constants_bin/speaker_proj_weight.bin", 32768));
  // The projection stays available after its file is removed, so the second call returns the
  // stored pair without reading again.
  fs::remove(repository() / "encoder_recover_pinv.bin");
  EXPECT_EQ(s->speakerProjection(), projection);
}

TEST_F(PocketTtsStore, Cloning) {
  // Two seconds at 24000 samples per second, 48000 samples.
  const auto samples = ramp(2 * 24000);
  cacheLanguage(L::english, {}, true);
  auto s = store(L::english);
  s->loadIfNeeded();
  EXPECT_EQ(notFoundMessage([&] { s->cloneVoice(std::span<const float>(samples)); }),
            "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
  // The path does not exist, yet the error is about the encoder: that check comes before the file
  // is opened.
  EXPECT_EQ(notFoundMessage([&] { s->cloneVoice(fs::path("/nonexistent.wav")); }),
            "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
  s->loadMimiEncoderIfNeeded();
  const auto voice = s->cloneVoice(std::span<const float>(samples));
  // The reference result is computed directly with the same encoder and projection, so the store
  // may add nothing beyond choosing the two.
  const auto expected =
      PocketTtsVoiceCloner::extractConditioning(samples, s->mimiEncoderModel(), s->speakerProjection());
  EXPECT_EQ(voice.audioPrompt, expected.audioPrompt);
  EXPECT_EQ(voice.promptLength, expected.promptLength);
  // Without the projection the prompt differs. If it did not, the equality above would hold even
  // if the store had left the projection out.
  EXPECT_NE(voice.audioPrompt,
            PocketTtsVoiceCloner::extractConditioning(samples, s->mimiEncoderModel(), std::nullopt).audioPrompt);

  // With the pack's own encoder the projection files are never read: a
  // wrong-sized pair gives no warning.
  cacheLanguage(L::german);
  writeFile(pack(L::german) / "constants_bin" / "speaker_proj_weight.bin", "short");
  writeFile(repository() / "encoder_recover_pinv.bin", "short");
  auto g = store(L::german);
  g->loadIfNeeded();
  g->loadMimiEncoderIfNeeded();
  // Stops here if the shared encoder was chosen, since the expectations below hold for a
  // pack-local one alone.
  ASSERT_TRUE(g->mimiEncoderIsPackLocal());
  sink_->clear();
  const auto local = g->cloneVoice(std::span<const float>(samples));
  EXPECT_TRUE(warnings().empty());
  // Equal to an extraction without projection, so none is applied to the output of the pack's own
  // encoder.
  EXPECT_EQ(local.audioPrompt,
            PocketTtsVoiceCloner::extractConditioning(samples, g->mimiEncoderModel(), std::nullopt).audioPrompt);
}

// Adds nothing to the fixture; it gives the tests that fetch packs from the hub a suite name of
// their own.
class PocketTtsPacks : public PocketTtsStore {};

TEST_F(PocketTtsPacks, EveryLanguageDownloadsAndLoads) {
  // The packs are on the hub and not yet on disk, so each first load below has to download.
  publishAll();
  for (const auto language : allPocketTtsLanguages) {
    SCOPED_TRACE(rawValue(language));
    auto s = store(language);
    s->loadIfNeeded();
    const auto layers = static_cast<std::size_t>(layerCount(language));
    EXPECT_EQ(s->condLayerKeys()->cacheKeys.size(), layers);
    EXPECT_EQ(s->flowlmLayerKeys()->cacheKeys.size(), layers);
    EXPECT_EQ(s->repositoryDirectory(), pack(language));
  }
  // The same language again with another placement and another precision. Both add their bundles
  // to the pack folder that is already there, as the two file checks confirm.
  for (const auto& [precision, placement] : {std::pair{Q::fp16, P::ane}, std::pair{Q::int8, P::gpu}}) {
    auto s = store(L::english, precision, placement);
    s->loadIfNeeded();
    EXPECT_EQ(s->flowlmLayerKeys()->cacheKeys.size(), 6u);
  }
  // Downloaded for the int8 store; the fp16 pack fetched in the loop uses the flowlm_step name.
  EXPECT_TRUE(fs::exists(pack(L::english) / "flowlm_stepv2.mlmodelc"));
  EXPECT_TRUE(fs::exists(pack(L::english) / "cond_prefill_ane.mlmodelc"));

  // Everything cached: a second store loads with the hub offline and asks nothing.
  hub_.clearRequests();
  ModelHub::setOfflineMode(true);
  auto again = store(L::english2026Apr);
  again->loadIfNeeded();
  EXPECT_TRUE(again->hasCondPrefill());
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(PocketTtsPacks, OverlappingLoadsLeaveOneConsistentSet) {
  publishLanguage(L::german24L);
  auto s = store(L::german24L);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes to its own element and needs no lock.
  std::vector<std::exception_ptr> errors(4);
  for (std::size_t i = 0; i < 4; ++i) {
    // i is captured by value; by reference, a thread could see a later value of the loop counter
    // and write to the wrong slot.
    threads.emplace_back([&, i] {
      try {
        s->loadIfNeeded();
      } catch (...) {
        // An exception that left the thread function would end the process, so it is stored here
        // and reported after the join.
        errors[i] = std::current_exception();
      }
    });
  }
  // All threads must have finished before the errors or the store's state are read.
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) EXPECT_FALSE(error) << describe(error);
  // The pack was downloaded once; later loads found the cache.
  EXPECT_EQ(count("Downloading PocketTTS german_24l (fp16) language pack from HuggingFace (v2.1/german_24l)..."), 1u);
  // The keys belong to the models they sit beside.
  EXPECT_EQ(*s->condLayerKeys(), PocketTtsLayerKeys::discover(s->condStepModel(), false, 24, "cond_prefill"));
  // If two overlapping loads could each publish a part, models of one might sit beside keys of the
  // other. Discovering the keys again from the published models checks that they agree.
  EXPECT_EQ(*s->flowlmLayerKeys(), PocketTtsLayerKeys::discover(s->flowlmStepModel(), true, 24, "flowlm_step"));
  EXPECT_EQ(*s->mimiDecoderKeys(), PocketTtsMimiKeys::discover(s->mimiDecoderModel()));
  EXPECT_TRUE(s->condStepModel().isSameModel(s->condPrefillModel()));
  EXPECT_EQ(s->condStepModel().folder().parent_path(), pack(L::german24L));
}

}  // namespace
}  // namespace dezerezizi::testing
