// The engine foundations together through the real runtime: the scripted
// stateful bundles load by function name; a voice is prefilled, kept as a
// snapshot and restored before every chunk; a pack voice converts and
// restores to its own halves; a recording is cloned, saved and loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsConstantsLoader.h"
#include "Dezerezizi/PocketTts/PocketTtsStateEngine.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceCloner.h"
#include "Dezerezizi/PocketTts/SeededRNG.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"
#include "Dezerezizi/tests/support/PocketTtsModelWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Model/Model.h"
#include "platform/onnxrt/Core/DataType.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
using Engine = PocketTtsStateEngine;

namespace {

// Builds count rows of 1024 values that cycle through 61 steps of 1/16, from -1 to 2.75. As 61
// does not divide 1024, neighbouring rows differ: row 0 starts at -1, row 1 at 48/16 - 1 = 2. A
// row that is swapped or shifted therefore shows.
std::vector<float> voiceRows(int count) {
  std::vector<float> rows(static_cast<std::size_t>(count) * 1024);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i % 61) / 16.0f - 1.0f;
  return rows;
}

// The same rows with the first value of each replaced by the marker, at indices 0, 1024, 2048 and
// so on, which sets text apart from voice input.
std::vector<float> textRows(int count) {
  auto rows = voiceRows(count);
  for (int r = 0; r < count; ++r) rows[static_cast<std::size_t>(r) * 1024] = dezerezizi::testing::pocketTtsTextMarker;
  return rows;
}

TEST(PocketTtsFoundations, AVoiceIsRestoredBeforeEveryChunk) {
  for (const int layers : {6, 24}) {
    const auto bundle = PocketTtsStateModels::load(pockettts_test::models() / "scripted" /
                                                   ("state" + std::to_string(layers)) / "pocket_state.mlmodelc");
    EXPECT_EQ(bundle.prefill.functionName(), "prefill");
    EXPECT_EQ(bundle.generate.functionName(), "generate");
    EXPECT_EQ(bundle.prefill.configuration().computeUnits, platform::ml::ComputeUnits::cpuAndNeuralEngine);
    Engine engine(bundle, layers);
    engine.prefill(voiceRows(4), 4);  // the bos row and 3 prompt rows
    const auto voice = engine.snapshot();
    EXPECT_EQ(voice.position, 4.0f);
    // Created outside the chunk loop, so the second chunk draws different noise from the first and
    // must still end at the same step.
    SeededRNG rng(5);
    for (int chunk = 0; chunk < 2; ++chunk) {
      // Without the restore the second chunk would continue from position 19 instead of 4.
      // Comparing the whole snapshot also shows that nothing from the first chunk's text remains
      // in the buffers.
      engine.restore(voice);
      EXPECT_EQ(engine.snapshot(), voice) << layers << " " << chunk;
      engine.prefill(textRows(5), 5);
      std::vector<float> latent(32, 0.0f);
      int firstEnd = 0;
      // Stops at the first end signal. The limit of 14 keeps a model that never signals from
      // looping on; firstEnd then stays 0 and the check below fails.
      for (int step = 1; step <= 14 && !firstEnd; ++step) {
        const auto noise = rng.latentNoise(32, 0.7f);
        const auto result = engine.generate(latent, noise);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(result.latent[i], latent[i] + noise[i]);
        latent = result.latent;
        if (result.eosLogit > -4.0f) firstEnd = step;
      }
      EXPECT_EQ(firstEnd, 10) << layers << " " << chunk;
      // 4 voice rows, 5 text rows and 10 generated steps: prefill advances the position by its row
      // count and generate by one.
      EXPECT_EQ(engine.position(), 19.0f);
    }
  }
}

TEST(PocketTtsFoundations, APackVoiceRestoresToItsHalves) {
  const auto voice = PocketTtsConstantsLoader::loadVoice("alba24", pockettts_test::models() / "scripted" / "pack");
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(voice.cacheSnapshot);
  const auto& cache = *voice.cacheSnapshot;
  const auto halves = Engine::makeVoiceSnapshot(cache.layers, cache.cacheSeqLen, 24);
  EXPECT_EQ(halves.position, 125.0f);
  Engine engine(PocketTtsStateModels::load(pockettts_test::models() / "scripted" / "state24" / "pocket_state.mlmodelc"),
                24);
  engine.restore(halves);
  const auto restored = engine.snapshot();
  EXPECT_EQ(restored, halves);
  // Checks the first and the last layer. The step of 331 samples 387 of the 128000 values while
  // moving across rows and columns.
  for (const std::size_t layer : {0u, 23u}) {
    const auto& floats = cache.layers[layer].cache;
    for (std::size_t i = 0; i < 125 * 1024; i += 331) {
      ASSERT_EQ(restored.kBuffers[layer][i], platform::onnxrt::floatToHalf(floats[i]));
      // The pack stores one float array per layer, the k part first and the v part after it, so v
      // begins at 125 * 1024. The engine keeps them as two separate half-precision buffers.
      ASSERT_EQ(restored.vBuffers[layer][i], platform::onnxrt::floatToHalf(floats[125 * 1024 + i]));
    }
    // The first value past the 125 filled rows must be zero, so the unused rest of the buffer
    // starts out blank.
    EXPECT_EQ(restored.kBuffers[layer][125 * 1024], 0);
  }
}

TEST(PocketTtsFoundations, ARecordingIsClonedSavedAndLoaded) {
  const auto temp = platform::PrivateTempFolder::create("pockettts-foundations-");
  const auto samples = PocketTtsVoiceCloner::loadAudio(pockettts_test::fixtures() / "clone-speech.wav");
  const auto encoder =
      platform::ml::Model::load(pockettts_test::models() / "scripted" / "encoders" / "mimi_encoder_f16_t125.mlmodelc");
  const auto cloned = PocketTtsVoiceCloner::extractConditioning(samples, encoder, std::nullopt);
  // One prompt row per 1920 samples, rounded up: 1920 samples give 1 row and 1921 give 2.
  EXPECT_EQ(cloned.promptLength, static_cast<std::int64_t>((samples.size() + 1919) / 1920));
  // The scripted encoder passes samples through, so row 1, column 5 must be sample 1925 at half
  // precision. This catches a wrong frame or row stride.
  EXPECT_EQ(cloned.audioPrompt[1024 + 5], platform::onnxrt::roundToHalf(samples[1920 + 5]));
  PocketTtsVoiceCloner::saveVoice(cloned.audioPrompt, temp.path() / "cloned.bin");
  const auto loaded = PocketTtsVoiceCloner::loadVoice(temp.path() / "cloned.bin");
  // Exact equality: saving and loading must not change a single value, and the row count has to be
  // recovered from the file.
  EXPECT_EQ(loaded.audioPrompt, cloned.audioPrompt);
  EXPECT_EQ(loaded.promptLength, cloned.promptLength);
}

}  // namespace
