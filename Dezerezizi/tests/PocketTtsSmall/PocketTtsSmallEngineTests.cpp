// The PocketTtsSmall engine on generated packs: what the probe pack shows of
// each call (prefill chunks, positions, phases, latents), the capacity and
// position checks, snapshots and voices, every broken pack, and the
// speaking pack stepped to the end of speech in both Mimi precisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallEngine.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"
#include "Dezerezizi/tests/support/PocketTtsPredictionRecorder.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
using Engine = PocketTtsSmallEngine;
using EngineError = Engine::EngineError;
using Precision = PocketTtsSmallMimiPrecision;
using Recorder = PocketTtsPredictionRecorder;
constexpr auto cpu = platform::ml::ComputeUnits::cpuOnly;

fs::path smallPack(const std::string& name) { return pockettts_test::models() / "small" / name; }
fs::path brokenPack(const std::string& name) { return smallPack("broken") / name; }

// Models and constants come from the same pack, and each call builds a fresh engine, so no cache
// or Mimi state passes from one test to another. What loading or the constructor throws goes
// through to the caller; BrokenPacks relies on that.
std::unique_ptr<Engine> engineFor(const fs::path& pack, Precision precision) {
  return std::make_unique<Engine>(PocketTtsSmallModels::load(pack, cpu, precision),
                                  PocketTtsSmallConstants::load(pack));
}

// Runs the body and hands back a copy of the EngineError it threw, so a test can compare the whole
// error or ask for its parts. An exception of another type passes through. If nothing is thrown
// the test is marked failed, and the value returned at the end is just a filler that lets the
// caller's comparison go on.
EngineError engineError(const std::function<void()>& body) {
  try {
    body();
  } catch (const EngineError& error) {
    return error;
  }
  ADD_FAILURE() << "no EngineError";
  return EngineError::fusedFunctionMissing();
}

// Rows of 64 values exact in half precision.
std::vector<float> rows(std::int64_t count, float base = 0.0f) {
  std::vector<float> values(static_cast<std::size_t>(count * 64));
  // The values run from 0 to 52 / 8 = 6.5 in steps of 0.125. The period 53 does not divide the row
  // width 64, so neighbouring rows differ: row 1 starts at 64 % 53 = 11, which is 1.375. A row
  // copied to the wrong place therefore shows.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = base + static_cast<float>(i % 53) / 8.0f;
  return values;
}

// A layer's key buffer is one flat array with 32 halves per cache position, so position 16, column
// 1 is element 513. The indices are not checked here.
float key(const Engine::Fp16Snapshot& snapshot, std::size_t layer, std::size_t position, std::size_t column) {
  return platform::onnxrt::halfToFloat(snapshot.kBuffers[layer][position * 32 + column]);
}

// The index of the one-hot phase at the start of a probe frame's audio.
std::int64_t probePhase(const Engine::Frame& frame) {
  // max_element returns the first of equal values, so a head of ten zeros also reads as phase 0.
  return std::max_element(frame.audio.begin(), frame.audio.begin() + 10) - frame.audio.begin();
}

const std::vector<float> zeros8(8, 0.0f);

TEST(PocketTtsSmallEngineCalls, ErrorTexts) {
  struct Case {
    EngineError error;
    std::string text;
  };
  // In the errors that carry two sizes the expected one is given first and the actual one second,
  // while the text names the actual one first: (10, 12) reads "has 12 elements, expected 10".
  for (const auto& c : {
           Case{EngineError::missingOutput("audio"), "PocketTTS small: model output 'audio' missing"},
           Case{EngineError::stateBufferMismatch("k_cache1", 10, 12),
                "PocketTTS small: state buffer 'k_cache1' has 12 elements, expected 10"},
           Case{EngineError::unsupportedStateLayout("k_cache0"),
                "PocketTTS small: state buffer 'k_cache0' is not fp16"},
           Case{EngineError::perFrameModelMissing(Precision::fp16Fused),
                "PocketTTS small: the per-frame models for mimiPrecision .fp16Fused are not loaded"},
           Case{EngineError::perFrameModelMissing(Precision::fp32),
                "PocketTTS small: the per-frame models for mimiPrecision .fp32 are not loaded"},
           Case{EngineError::unexpectedInput("phase"),
                "PocketTTS small: mimi_decoder input 'phase' is not a multi-array"},
           Case{EngineError::outputShapeMismatch("latent", 32, 64),
                "PocketTTS small: output 'latent' has 64 elements, expected 32"},
           Case{EngineError::phaseOutOfRange(8, 8), "PocketTTS small: Mimi phase 8 outside [0, 8)"},
           Case{EngineError::fusedFunctionMissing(),
                "PocketTTS small: pocket_state.mlmodelc has no generate_decode function"},
       }) {
    EXPECT_EQ(std::string(c.error.what()), c.text);
  }
}

// Forty rows do not divide evenly into chunks of 16, so the last call has to carry padding. The
// test follows the rows twice: as inputs of the recorded calls, and as keys in the cache
// afterwards.
TEST(PocketTtsSmallEngineCalls, PrefillChunksAndPositions) {
  for (const auto precision : allPocketTtsSmallMimiPrecisions) {
    SCOPED_TRACE(std::string(caseName(precision)));
    auto engine = engineFor(smallPack("probe"), precision);
    engine->reset();
    Recorder calls;
    const auto embeddings = rows(40);
    engine->prefill(embeddings, 40);
    EXPECT_EQ(engine->position(), 40.0f);
    const auto made = calls.calls();
    ASSERT_EQ(made.size(), 3u);
    // valid_len counts the real rows of a chunk: 16 + 16 + 8 = 40. The input's shape stays at 16
    // rows whatever the count.
    const float validLens[] = {16, 16, 8};
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(made[c].function, "prefill");
      EXPECT_TRUE(made[c].withState);
      EXPECT_EQ(made[c].inputs.at("valid_len").values, std::vector<float>{validLens[c]});
      EXPECT_EQ(made[c].inputs.at("position").values, std::vector<float>{16.0f * static_cast<float>(c)});
      const auto& conditioning = made[c].inputs.at("conditioning");
      EXPECT_EQ(conditioning.shape, (platform::ml::Shape{1, 16, 64}));
      // For the last chunk this is 8 * 64 = 512 values to compare with the embeddings; the other
      // 512 of the input must be zero. The third chunk's source starts at value 2 * 16 * 64 =
      // 2048.
      const std::size_t copied = static_cast<std::size_t>(validLens[c]) * 64;
      EXPECT_TRUE(std::equal(conditioning.values.begin(), conditioning.values.begin() + copied,
                             embeddings.begin() + static_cast<std::ptrdiff_t>(c * 16 * 64)));
      EXPECT_TRUE(std::all_of(conditioning.values.begin() + copied, conditioning.values.end(),
                              [](float v) { return v == 0.0f; }));
    }
    // Each row landed at its position: the call's valid_len and start, then the row.
    const auto snapshot = engine->snapshot();
    // The first and last rows of the first chunk, the first of the second and the last real row of
    // the third: the places where an offset wrong by one would show.
    for (const std::size_t position : {0u, 15u, 16u, 39u}) {
      EXPECT_EQ(key(snapshot, 0, position, 0), validLens[position / 16]);
      // The integer division drops the remainder on purpose: position 39 gives 39 / 16 * 16 = 32,
      // the start of its chunk.
      EXPECT_EQ(key(snapshot, 0, position, 1), static_cast<float>(position / 16 * 16));
      // Layer 1 holds the row's own values plus 1. For position 39, value 39 * 64 + 5 = 2501 and
      // 2501 % 53 = 10, so the embedding is 1.25 and the key 2.25.
      EXPECT_EQ(key(snapshot, 1, position, 5), embeddings[position * 64 + 5] + 1.0f);
    }
    // The third call had 16 rows but 8 valid ones, so position 40 must still be empty: padding
    // does not reach the cache.
    EXPECT_EQ(key(snapshot, 0, 40, 0), 0.0f);
  }

  // Without "new_position" the position grows by each chunk.
  auto engine = engineFor(smallPack("probe_no_new_position"), Precision::fp16Fused);
  Recorder calls;
  engine->prefill(rows(40), 40);
  EXPECT_EQ(engine->position(), 40.0f);
  ASSERT_EQ(calls.calls().size(), 3u);
  // The third chunk starts at 32 although no output said so. The position has to move by the rows
  // a chunk really holds, which is also why the total ends at 40 and not at 48.
  EXPECT_EQ(calls.calls()[2].inputs.at("position").values, std::vector<float>{32.0f});
}

// The order of these steps matters: each check starts from the position the one before it left,
// and the call count of 6 is compared again after the refusals to show that none of them reached
// the model.
TEST(PocketTtsSmallEngineCalls, CapacityChecksComeBeforeAnyCall) {
  auto engine = engineFor(smallPack("probe"), Precision::fp32);
  Recorder calls;
  // Exactly full, then nothing more fits; no rows never call.
  engine->prefill(rows(96), 96);
  EXPECT_EQ(engine->position(), 96.0f);
  // 96 rows fill the cache in 96 / 16 = 6 calls.
  EXPECT_EQ(calls.calls().size(), 6u);
  // A count of zero or less returns quietly, even with a full cache and whatever rows are passed
  // along. It is not an error.
  engine->prefill({}, 0);
  engine->prefill(rows(1), -3);
  EXPECT_EQ(calls.calls().size(), 6u);
  EXPECT_EQ(pockettts_test::processingMessage([&] { engine->generate(zeros8, zeros8); }),
            "PocketTTS small: KV cache exhausted at position 96");

  auto snapshot = engine->snapshot();
  // Restoring a snapshot with a changed position is a quick way to stand at 90 without more calls;
  // the buffers in it stay those of the full cache.
  snapshot.position = 90;
  engine->restore(snapshot);
  EXPECT_EQ(pockettts_test::processingMessage([&] { engine->prefill(rows(7), 7); }),
            "PocketTTS small: conditioning (90 + 7) exceeds the 96-slot KV cache");
  EXPECT_EQ(engine->position(), 90.0f);
  // Three rows would fit at position 90, so it is the length of the vector that is refused here: 3
  // * 64 = 192 values are needed and two rows bring 128.
  EXPECT_EQ(pockettts_test::processingMessage([&] { engine->prefill(rows(2), 3); }),
            "PocketTTS small: 3 conditioning rows need 192 values, 128 given");
  EXPECT_EQ(calls.calls().size(), 6u);
  // The edge itself is allowed: 90 + 6 = 96 fills the last slot, while 90 + 7 was refused above.
  engine->prefill(rows(6), 6);
  EXPECT_EQ(engine->position(), 96.0f);
}

// A position may come from a snapshot or from the model's own output, and both ways must end in
// the same refusal. The value 96 is valid, as it means a full cache; 97 is the first one past it.
TEST(PocketTtsSmallEngineCalls, PositionsOutsideTheCacheAreRefused) {
  auto engine = engineFor(smallPack("probe"), Precision::fp16Fused);
  engine->reset();
  const auto before = engine->snapshot();
  // NaN is in the list because it compares false with every number: a check that merely asks
  // whether the position is greater than 96 or less than 0 would let it through.
  for (const float bad : {97.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    auto snapshot = before;
    snapshot.position = bad;
    const auto text = pockettts_test::processingMessage([&] { engine->restore(snapshot); });
    // The number itself is left out of this comparison, since the text of infinity and NaN is not
    // what is tested. The full message is compared below with 97.
    EXPECT_TRUE(text.starts_with("PocketTTS small: model position ")) << text;
    EXPECT_TRUE(text.ends_with(" is outside the 96-slot KV cache")) << text;
    EXPECT_EQ(engine->position(), 0.0f);
  }
  auto snapshot = before;
  snapshot.position = 97;
  EXPECT_EQ(pockettts_test::processingMessage([&] { engine->restore(snapshot); }),
            "PocketTTS small: model position 97 is outside the 96-slot KV cache");

  // A model that answers a position past the cache.
  auto previous =
      setPocketTtsPredictHookForTesting([](const platform::ml::Model& model, const platform::ml::FeatureProvider& input,
                                           const platform::ml::State* state) {
        // The real prediction runs first and just its position is replaced, so the other outputs
        // stay valid and the position check alone can fail. The state can be dereferenced because
        // the prefill below passes one.
        auto output = model.prediction(input, *state);
        platform::ml::MultiArray far({1}, platform::ml::MultiArrayDataType::float32);
        far.data<float>()[0] = 1e9f;
        output.set("new_position", far);
        return output;
      });
  EXPECT_EQ(pockettts_test::processingMessage([&] { engine->prefill(rows(2), 2); }),
            "PocketTTS small: model position 1e+09 is outside the 96-slot KV cache");
  // The hook outlives this test unless it is put back, and later tests would then read a position
  // of 1e9 as well.
  setPocketTtsPredictHookForTesting(previous);
  // The model did run, but its answer was refused before the engine took it over, so the position
  // is still the one from the reset.
  EXPECT_EQ(engine->position(), 0.0f);
}

TEST(PocketTtsSmallEngineCalls, ShortSnapshotsAreRefusedBeforeWriting) {
  auto engine = engineFor(smallPack("probe"), Precision::fp16Fused);
  engine->reset();
  engine->prefill(rows(3, 1.0f), 3);
  const auto before = engine->snapshot();
  auto shortened = before;
  shortened.vBuffers.pop_back();
  // The keys are changed so that a restore that wrote them before counting the layers would be
  // caught by the comparison with the earlier snapshot.
  for (auto& layer : shortened.kBuffers) std::fill(layer.begin(), layer.end(), std::uint16_t{0x3c00});
  EXPECT_EQ(pockettts_test::processingMessage([&] { engine->restore(shortened); }),
            "PocketTTS small: snapshot has 2 key and 1 value layers, model has 2");
  EXPECT_EQ(engine->snapshot(), before);

  // A buffer of the wrong size stops the restore, earlier layers written.
  auto wrong = before;
  for (auto& layer : wrong.kBuffers) std::fill(layer.begin(), layer.end(), std::uint16_t{0x3c00});
  // One value short in the last value layer, so everything written ahead of it can be told from
  // what was not.
  wrong.vBuffers[1].pop_back();
  wrong.position = 7;
  const auto error = engineError([&] { engine->restore(wrong); });
  EXPECT_EQ(error.which(), EngineError::Case::stateBufferMismatch);
  EXPECT_EQ(error.name(), "v_cache1");
  // Here "expected" is the size of the snapshot's buffer, 3071, and "actual" the size of the
  // model's, 3072.
  EXPECT_EQ(error.expected(), 96 * 32 - 1);
  EXPECT_EQ(error.actual(), 96 * 32);
  const auto after = engine->snapshot();
  // The keys of layer 1 were already replaced when its values were refused. A failed restore of
  // this kind therefore leaves a mixture of old and new buffers, unlike the layer count check
  // above.
  EXPECT_EQ(after.kBuffers[1], wrong.kBuffers[1]);
  // The position is taken over after the buffers, so it is still the 3 of the prefill and not the
  // snapshot's 7.
  EXPECT_EQ(after.position, 3.0f);
}

TEST(PocketTtsSmallEngineCalls, SnapshotThenRestoreIsBitExact) {
  for (const auto precision : allPocketTtsSmallMimiPrecisions) {
    auto engine = engineFor(smallPack("speaking"), precision);
    engine->reset();
    engine->restore(engine->makeVoiceSnapshot(engine->constants().loadCacheVoice("alba")));
    engine->prefill(rows(5, 0.5f), 5);
    engine->generate(engine->constants().bosEmbedding, zeros8);
    const auto taken = engine->snapshot();
    // Four positions from the voice, five prefilled rows and one generated frame make 10, so the
    // snapshot covers all three ways of filling the cache.
    EXPECT_EQ(taken.position, 10.0f);
    engine->reset();
    EXPECT_EQ(engine->position(), 0.0f);
    // Without this check the restore could do nothing and the last comparison would still pass.
    EXPECT_NE(engine->snapshot(), taken);
    engine->restore(taken);
    EXPECT_EQ(engine->snapshot(), taken);
  }
}

TEST(PocketTtsSmallEngineCalls, PhasesFollowTheFrameCount) {
  for (const auto precision : allPocketTtsSmallMimiPrecisions) {
    SCOPED_TRACE(std::string(caseName(precision)));
    auto engine = engineFor(smallPack("probe"), precision);
    engine->reset();
    engine->resetMimi();
    // The window holds five frames. Frames 0 to 4 have a phase each while it fills, then phases 5
    // to 9 repeat: frame 10 gives 5 + 10 % 5 = 5 again, and not 0.
    const std::int64_t expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 6, 7, 8, 9, 5};
    for (std::int64_t frame = 0; frame < 16; ++frame) {
      const auto out = engine->generate(zeros8, zeros8);
      EXPECT_EQ(probePhase(out), expected[frame]) << frame;
      // The probe writes its count of earlier decoder calls into the audio. It must grow by one
      // per frame, which shows that the decoder's state is carried from call to call.
      EXPECT_EQ(out.audio[18], static_cast<float>(frame)) << "decoder calls";
      if (precision == Precision::fp16Fused) {
        EXPECT_EQ(out.audio[19], static_cast<float>(frame)) << "fused frames";
      }
      EXPECT_EQ(out.eos, static_cast<float>(frame)) << "position as given";
    }
    EXPECT_EQ(engine->mimiFrame(), 16);
    engine->resetMimi();
    EXPECT_EQ(engine->mimiFrame(), 0);
    const auto out = engine->generate(zeros8, zeros8);
    EXPECT_EQ(probePhase(out), 0);
    EXPECT_EQ(out.audio[18], 0.0f);
    if (precision == Precision::fp16Fused) {
      EXPECT_EQ(out.audio[19], 0.0f);
    }
    // Restarting Mimi does not touch the KV cache: 16 frames before it and one after make 17.
    EXPECT_EQ(engine->position(), 17.0f);
  }
  // The same rule asked directly, without a model: 10 / 2 = 5 frames per window, so frame 12 gives
  // 5 + 12 % 5 = 7.
  for (std::int64_t frame = 0; frame < 16; ++frame) {
    PocketTtsSmallStateInfo state;
    state.mimiCapacity = 10;
    state.mimiTokensPerFrame = 2;
    EXPECT_EQ(Engine::mimiPhase(state, frame), frame < 5 ? frame : 5 + frame % 5) << frame;
  }

  // Eight phases for a five-frame window: frame 8 has none.
  auto constants = PocketTtsSmallConstants::load(smallPack("probe"));
  // Five frames need ten phases, 0 to 9. With eight, frame 7 still maps to 5 + 7 % 5 = 7, but
  // frame 8 maps to 8, which is outside [0, 8).
  constants.state.mimiPhases = 8;
  Engine engine(PocketTtsSmallModels::load(smallPack("probe"), cpu, Precision::fp16Fused), constants);
  for (int frame = 0; frame < 8; ++frame) engine.generate(zeros8, zeros8);
  const auto error = engineError([&] { engine.generate(zeros8, zeros8); });
  EXPECT_EQ(error.which(), EngineError::Case::phaseOutOfRange);
  EXPECT_EQ(error, EngineError::phaseOutOfRange(8, 8));
  // The refused frame took no cache slot; eight frames were made and the position says eight.
  EXPECT_EQ(engine.position(), 8.0f);
}

TEST(PocketTtsSmallEngineCalls, LatentsArePaddedOrCut) {
  auto engine = engineFor(smallPack("probe"), Precision::fp32);
  Recorder calls;
  const std::vector<float> shortSequence = {1, 2, 3};
  std::vector<float> longNoise(12);
  // Twelve values from 0 to 5.5; the model takes eight, so 3.5 is the last that may appear in its
  // input.
  for (std::size_t i = 0; i < longNoise.size(); ++i) longNoise[i] = 0.5f * static_cast<float>(i);
  const auto out = engine->generate(shortSequence, longNoise);
  const auto made = calls.calls();
  ASSERT_EQ(made.size(), 2u);
  const auto& generate = made[0];
  EXPECT_EQ(generate.function, "generate");
  EXPECT_EQ(generate.inputs.at("sequence").shape, (platform::ml::Shape{1, 1, 8}));
  EXPECT_EQ(generate.inputs.at("sequence").values, (std::vector<float>{1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(generate.inputs.at("latent_init").values, (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f}));
  // The probe answers the sum of both inputs: 2 + 0.5 = 2.5 in the second place, and from the
  // fourth on the noise alone, because the short sequence was filled up with zeros.
  const std::vector<float> sum = {1, 2.5f, 4, 1.5f, 2, 2.5f, 3, 3.5f};
  EXPECT_EQ(out.latent, sum);
  EXPECT_EQ(out.audio.size(), 1920u);
  const auto& decoder = made[1];
  // The separate decoder runs without a state object. What it must remember travels as ordinary
  // inputs such as "calls", which is 0 for the first frame.
  EXPECT_FALSE(decoder.withState);
  EXPECT_EQ(decoder.inputs.at("latent").values, sum);
  EXPECT_EQ(decoder.inputs.at("calls").values, std::vector<float>{0.0f});
}

TEST(PocketTtsSmallEngineCalls, VoiceSnapshots) {
  auto engine = engineFor(smallPack("speaking"), Precision::fp16Fused);
  const auto alba = engine->constants().loadCacheVoice("alba");
  const auto snapshot = engine->makeVoiceSnapshot(alba);
  EXPECT_EQ(snapshot.position, 4.0f);
  ASSERT_EQ(snapshot.kBuffers.size(), 2u);
  for (std::size_t layer = 0; layer < 2; ++layer) {
    ASSERT_EQ(snapshot.kBuffers[layer].size(), 96u * 32u);
    // Each value of the voice is rounded to half precision, and what lies beyond the voice's data
    // must be zero. ASSERT ends the test at the first difference, instead of reporting thousands.
    for (std::size_t i = 0; i < snapshot.kBuffers[layer].size(); ++i) {
      const std::uint16_t k =
          i < alba.kLayers[layer].size() ? platform::onnxrt::floatToHalf(alba.kLayers[layer][i]) : 0;
      const std::uint16_t v =
          i < alba.vLayers[layer].size() ? platform::onnxrt::floatToHalf(alba.vLayers[layer][i]) : 0;
      ASSERT_EQ(snapshot.kBuffers[layer][i], k) << layer << " " << i;
      ASSERT_EQ(snapshot.vBuffers[layer][i], v) << layer << " " << i;
    }
  }

  auto full = alba;
  // The length is changed without touching the layers: a prompt of 96 fills the cache and is
  // accepted, 97 is not.
  full.promptLength = 96;
  EXPECT_EQ(engine->makeVoiceSnapshot(full).position, 96.0f);
  full.promptLength = 97;
  EXPECT_EQ(pockettts_test::processingMessage([&] { engine->makeVoiceSnapshot(full); }),
            "voice alba prompt length 97 exceeds the KV cache");
  auto fewer = alba;
  fewer.kLayers.pop_back();
  EXPECT_EQ(pockettts_test::processingMessage([&] { engine->makeVoiceSnapshot(fewer); }),
            "voice alba has 1 layers, model has 2");
  fewer = alba;
  // Keys and values are both counted. The message gives whichever count is wrong, here the 3 value
  // layers beside 2 correct key layers.
  fewer.vLayers.push_back({});
  EXPECT_EQ(pockettts_test::processingMessage([&] { engine->makeVoiceSnapshot(fewer); }),
            "voice alba has 3 layers, model has 2");
}

TEST(PocketTtsSmallEngineCalls, BrokenPacks) {
  struct Case {
    const char* pack;
    Precision precision;
    EngineError error;
    // Whether the failed frame still counts. A missing output leaves position and Mimi frame at 0,
    // while an output of the wrong size is noticed after both have moved to 1.
    bool advances;
  };
  for (const auto& c : {
           Case{"no_eos", Precision::fp16Fused, EngineError::missingOutput("is_eos"), false},
           Case{"no_eos", Precision::fp32, EngineError::missingOutput("is_eos"), false},
           Case{"no_latent", Precision::fp16Fused, EngineError::missingOutput("latent_final"), false},
           Case{"no_latent", Precision::fp32, EngineError::missingOutput("latent_final"), false},
           Case{"empty_eos", Precision::fp16Fused, EngineError::outputShapeMismatch("is_eos", 1, 0), true},
           Case{"empty_eos", Precision::fp32, EngineError::outputShapeMismatch("is_eos", 1, 0), true},
           Case{"short_audio", Precision::fp16Fused, EngineError::outputShapeMismatch("audio", 1920, 1000), true},
       }) {
    SCOPED_TRACE(std::string(c.pack) + " " + std::string(caseName(c.precision)));
    auto engine = engineFor(brokenPack(c.pack), c.precision);
    EXPECT_EQ(engineError([&] { engine->generate(zeros8, zeros8); }), c.error);
    EXPECT_EQ(engine->position(), c.advances ? 1.0f : 0.0f);
    EXPECT_EQ(engine->mimiFrame(), c.advances ? 1 : 0);
  }

  // The separate decoder's description is checked at construction.
  EXPECT_EQ(engineError([] { engineFor(brokenPack("short_audio"), Precision::fp32); }),
            EngineError::outputShapeMismatch("audio", 1920, 1000));
  EXPECT_EQ(engineError([] { engineFor(brokenPack("decoder_latent64"), Precision::fp32); }),
            EngineError::outputShapeMismatch("latent", 8, 64));
  // The same pack is fine for the fused precision, because that one does not use the separate
  // decoder whose input is wrong.
  EXPECT_NO_THROW(engineFor(brokenPack("decoder_latent64"), Precision::fp16Fused));

  for (const auto precision : allPocketTtsSmallMimiPrecisions) {
    auto engine = engineFor(brokenPack("k_cache0_float32"), precision);
    // The engine can be made from this pack. The layout is refused when the buffers are first
    // touched, by a reset as well as by a snapshot.
    EXPECT_EQ(engineError([&] { engine->reset(); }), EngineError::unsupportedStateLayout("k_cache0"));
    EXPECT_EQ(engineError([&] { engine->snapshot(); }), EngineError::unsupportedStateLayout("k_cache0"));
  }

  // Without "generate_decode" the fused function cannot load; models
  // assembled without it do not make an engine.
  EXPECT_THROW(PocketTtsSmallModels::load(brokenPack("no_generate_decode"), cpu, Precision::fp16Fused),
               platform::ml::ModelError);
  const auto constants = PocketTtsSmallConstants::load(brokenPack("no_generate_decode"));
  EXPECT_FALSE(constants.state.hasGenerateDecode());
  // The fp32 path does not need the fused function, so the pack that failed above loads here and
  // makes an engine.
  auto models = PocketTtsSmallModels::load(brokenPack("no_generate_decode"), cpu, Precision::fp32);
  EXPECT_NO_THROW(Engine(models, constants));
  auto fused = models;
  // Changing the precision on the copied struct gives models that claim to be fused but have no
  // fused function loaded. The constructor must notice, since no loader stands between.
  fused.mimiPrecision = Precision::fp16Fused;
  EXPECT_EQ(engineError([&] { Engine(fused, constants); }), EngineError::perFrameModelMissing(Precision::fp16Fused));
  auto noDecoder = models;
  noDecoder.mimiDecoder.reset();
  EXPECT_EQ(engineError([&] { Engine(noDecoder, constants); }), EngineError::perFrameModelMissing(Precision::fp32));
}

TEST(PocketTtsSmallEngineCalls, ConstantsWithoutAPhaseMakeNoEngine) {
  const auto loaded = PocketTtsSmallConstants::load(smallPack("probe"));
  const auto models = PocketTtsSmallModels::load(smallPack("probe"), cpu, Precision::fp16Fused);
  struct Case {
    std::int64_t capacity, tokens;
  };
  // The window is capacity / tokens frames. Zero or negative tokens give none, 9 / 2 is not whole,
  // and 1 / 2 is 0 in integers, which would leave nothing to take a remainder by. All four are
  // refused before an engine exists.
  for (const auto& c : {Case{10, 0}, Case{10, -2}, Case{9, 2}, Case{1, 2}}) {
    auto constants = loaded;
    constants.state.mimiCapacity = c.capacity;
    constants.state.mimiTokensPerFrame = c.tokens;
    EXPECT_EQ(pockettts_test::processingMessage([&] { Engine(models, constants); }),
              "pocket_state.json is inconsistent: capacity " + std::to_string(c.capacity) + ", tokens/frame " +
                  std::to_string(c.tokens) + ", phases 10, L 96");
  }
}

// The speaking pack through the real runtime: a voice, six text tokens,
// frames until the end of speech.
class PocketTtsSmallEngine : public ::testing::Test {
 protected:
  // One entry per step in both vectors, so index 12 is the thirteenth frame in each.
  struct Run {
    std::vector<float> eos;
    std::vector<std::vector<float>> audio;
  };
  // The order is fixed: the cache is reset, the voice restored into it, the text prefilled behind
  // the voice, and then each frame fed with the one before. Inside this class the name
  // PocketTtsSmallEngine means the fixture, so the engine is reached through the alias Engine.
  static Run speak(Engine& engine, int steps, bool resetMimi = true) {
    const auto& constants = engine.constants();
    engine.reset();
    if (resetMimi) engine.resetMimi();
    engine.restore(engine.makeVoiceSnapshot(constants.loadCacheVoice("alba")));
    const std::vector<std::int64_t> tokens = {3, 9, 17, 30, 41, 63};
    engine.prefill(constants.textEmbeddings(tokens), 6);
    // Four positions of the voice and six text tokens.
    EXPECT_EQ(engine.position(), 10.0f);
    Run run;
    std::vector<float> latent = constants.bosEmbedding;
    for (int step = 0; step < steps; ++step) {
      std::vector<float> noise(8, 0.0f);
      // Fixed noise in place of random numbers, so two runs with the same start give the same
      // audio and can be compared exactly.
      noise[0] = (step % 2 ? -0.07f : 0.05f);
      auto frame = engine.generate(latent, noise);
      // The latent just made is the input of the next step; the BOS embedding serves for the first
      // step, which has none before it.
      latent = frame.latent;
      run.eos.push_back(frame.eos);
      run.audio.push_back(std::move(frame.audio));
    }
    return run;
  }
};

TEST_F(PocketTtsSmallEngine, SpeaksUntilTheEndOfSpeechInBothPrecisions) {
  const auto fp32 = engineFor(smallPack("speaking"), Precision::fp32);
  const auto fused = engineFor(smallPack("speaking"), Precision::fp16Fused);
  const auto a = speak(*fp32, 16);
  const auto b = speak(*fused, 16);
  for (const auto* run : {&a, &b}) {
    // An end of speech value above -4 counts as the end. Both precisions must reach it at frame
    // 12, two frames for each of the six tokens, although their numbers differ slightly.
    const auto first = std::find_if(run->eos.begin(), run->eos.end(), [](float e) { return e > -4.0f; });
    EXPECT_EQ(first - run->eos.begin(), 12);
  }
  double largestDifference = 0;
  for (std::size_t f = 0; f < a.audio.size(); ++f) {
    ASSERT_EQ(a.audio[f].size(), 1920u);
    for (std::size_t i = 0; i < 1920; ++i) {
      // The difference is taken in double, so the subtraction adds no rounding of its own to the
      // one being measured.
      largestDifference = std::max(largestDifference, std::abs(double(a.audio[f][i]) - b.audio[f][i]));
    }
  }
  EXPECT_LT(largestDifference, 1e-3);

  // Frames join as smoothly as samples inside a frame follow each other.
  for (const auto* run : {&a, &b}) {
    float largestStep = 0;
    for (const auto& frame : run->audio) {
      for (std::size_t i = 1; i < frame.size(); ++i)
        largestStep = std::max(largestStep, std::abs(frame[i] - frame[i - 1]));
    }
    // Silence would have a largest step of 0 and pass the next check without saying anything, so
    // real movement is asked for first.
    EXPECT_GT(largestStep, 0.05f);
    for (std::size_t f = 1; f < run->audio.size(); ++f) {
      // A decoder state lost between two frames would show as a jump at the seam. The seam may
      // exceed the largest step inside a frame by one percent.
      EXPECT_LE(std::abs(run->audio[f].front() - run->audio[f - 1].back()), 1.01f * largestStep) << f;
    }
  }
}

TEST_F(PocketTtsSmallEngine, ResetMimiStartsThePhaseAgain) {
  for (const auto precision : allPocketTtsSmallMimiPrecisions) {
    SCOPED_TRACE(std::string(caseName(precision)));
    const auto engine = engineFor(smallPack("speaking"), precision);
    const auto first = speak(*engine, 3);
    // Without the reset the oscillator goes on where the last frame left it.
    const auto onwards = speak(*engine, 3, false);
    // Voice, text and noise are the same in both runs and the KV cache was reset, so the
    // difference in the first frame comes from the Mimi state alone.
    EXPECT_NE(onwards.audio[0], first.audio[0]);
    // Three frames of each run, counted on because the second run left Mimi alone.
    EXPECT_EQ(engine->mimiFrame(), 6);
    const auto again = speak(*engine, 3);
    EXPECT_EQ(again.audio, first.audio);
    EXPECT_EQ(again.eos, first.eos);
    EXPECT_EQ(engine->mimiFrame(), 3);
  }
}

// What a manager does before an engine serves another session: afterwards
// the engine is one just made, down to every state buffer and the Mimi
// phase, even where a session would not reset it.
TEST_F(PocketTtsSmallEngine, ClearMakesAUsedEngineANewOne) {
  for (const auto precision : allPocketTtsSmallMimiPrecisions) {
    SCOPED_TRACE(std::string(caseName(precision)));
    const auto fresh = engineFor(smallPack("speaking"), precision);
    // Taken before the engine speaks, as the picture of an untouched cache that the cleared engine
    // is compared with.
    const auto emptyCache = fresh->snapshot();
    // Without resetMimi in speak, a phase left over from earlier frames would change the audio.
    // The used engine below is asked the same way, so clear() alone has to bring the phase back to
    // 0.
    const auto expected = speak(*fresh, 4, false);
    const auto used = engineFor(smallPack("speaking"), precision);
    // One frame more than the compared run, which leaves the position at 15 and the Mimi frame at
    // 5 for clear() to undo.
    speak(*used, 5);
    used->clear();
    EXPECT_EQ(used->position(), 0.0f);
    EXPECT_EQ(used->mimiFrame(), 0);
    EXPECT_EQ(used->snapshot(), emptyCache);
    const auto again = speak(*used, 4, false);
    EXPECT_EQ(again.audio, expected.audio);
    EXPECT_EQ(again.eos, expected.eos);
  }
}

}  // namespace
}  // namespace dezerezizi::testing
