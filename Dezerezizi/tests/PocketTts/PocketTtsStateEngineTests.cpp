// The stateful engine through the scripted bundles and the prediction
// seam: the capacity check, batched prefill, stepping, the broken bundles
// and the mended faults, snapshots and restores (dense and padded buffers),
// the contiguity rule, output reading and voice snapshot conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsStateEngine.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"
#include "Dezerezizi/tests/support/PocketTtsPredictionRecorder.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/Core/DataType.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
using Engine = PocketTtsStateEngine;
using StateError = Engine::StateError;
using platform::ml::MultiArray;
using Type = platform::ml::MultiArrayDataType;
using Recorder = dezerezizi::testing::PocketTtsPredictionRecorder;

namespace {

// The layer count is handed over separately from the bundle, so it must fit the folder chosen.
Engine engineFor(const fs::path& folder, int layers) {
  return Engine(PocketTtsStateModels::load(folder / "pocket_state.mlmodelc"), layers);
}
// The count picks the folder as well: 6 layers load from "state6".
Engine scripted(int layers = 6) {
  return engineFor(pockettts_test::models() / "scripted" / ("state" + std::to_string(layers)), layers);
}

// Rows whose values are exact in half precision and never a marker.
std::vector<float> rows(std::int64_t count, float base = 0.0f) {
  // Each row is 1024 floats, stored one after another. The pattern repeats every 97 values, which
  // does not divide 1024, so neighbouring rows differ: row 0 starts at base + 0, row 1 at base +
  // 54 / 8 = base + 6.75. A row written to the wrong position is therefore noticed.
  std::vector<float> values(static_cast<std::size_t>(count * 1024));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = base + static_cast<float>(i % 97) / 8.0f;
  return values;
}

// Hands the caught error back by value so that callers can inspect its case, name and sizes. Other
// exception types pass through and fail the test; if nothing is thrown, a failure is recorded and
// the placeholder "none" lets the caller carry on.
StateError stateError(const std::function<void()>& body) {
  try {
    body();
  } catch (const StateError& error) {
    return error;
  }
  ADD_FAILURE() << "no StateError";
  return StateError::missingOutput("none");
}

const std::vector<float> latent(32, 0.25f);
const std::vector<float> noise(32, 0.5f);

TEST(PocketTtsStateEngine, CheckCapacityAcceptsExactlyWhatFits) {
  struct Row {
    std::int64_t position, additional;
    bool fits;
  };
  // The bound is position + additional <= 512, with 512 + 0 still allowed. Negative numbers are
  // refused on either side, even where the sum would fit, as in 5 - 1. The int64 minimum is there
  // because 512 - position would overflow if the sign were not looked at first.
  for (const Row& row : {Row{0, 512, true}, Row{511, 1, true}, Row{512, 0, true}, Row{512, 1, false},
                         Row{0, 513, false}, Row{5, -1, false}, Row{-1, 1, false}, Row{-1, 0, false},
                         Row{std::numeric_limits<std::int64_t>::min(), 0, false}}) {
    if (row.fits) {
      EXPECT_NO_THROW(PocketTtsSynthesizer::checkCapacity(row.position, row.additional)) << row.position;
    } else {
      EXPECT_THROW(PocketTtsSynthesizer::checkCapacity(row.position, row.additional), PocketTTSError)
          << row.position << " " << row.additional;
    }
  }
  EXPECT_EQ(pockettts_test::processingMessage([] { PocketTtsSynthesizer::checkCapacity(500, 20); }),
            "PocketTTS KV cache capacity exceeded: position 500, requested 20 additional position(s), capacity 512");
}

TEST(PocketTtsStateEngine, PrefillSendsBatchesOfAtMost256Rows) {
  auto engine = scripted();
  Recorder calls;
  // No rows means no model call at all, not a call with valid_len 0.
  engine.prefill({}, 0);
  EXPECT_TRUE(calls.calls().empty());
  EXPECT_EQ(engine.position(), 0.0f);

  const auto embeddings = rows(300);
  engine.prefill(embeddings, 300);
  EXPECT_EQ(engine.position(), 300.0f);
  const auto made = calls.calls();
  ASSERT_EQ(made.size(), 2u);
  struct Expected {
    float validLen, position;
    std::size_t rowsCopied;
  };
  // 300 rows split into 256 at position 0 and the remaining 44 at position 256.
  const Expected expected[] = {{256, 0, 256}, {44, 256, 44}};
  for (std::size_t c = 0; c < 2; ++c) {
    const auto& call = made[c];
    EXPECT_EQ(call.function, "prefill");
    EXPECT_TRUE(call.withState);
    EXPECT_EQ(call.inputs.at("valid_len").values, std::vector<float>{expected[c].validLen});
    EXPECT_EQ(call.inputs.at("position").values, std::vector<float>{expected[c].position});
    // The input keeps its fixed 256-row shape even for the short batch, so valid_len alone tells
    // the model how many rows count.
    const auto& conditioning = call.inputs.at("conditioning");
    EXPECT_EQ(conditioning.type, Type::float32);
    EXPECT_EQ(conditioning.shape, (platform::ml::Shape{1, 256, 1024}));
    const std::size_t copied = expected[c].rowsCopied * 1024;
    const std::size_t from = c * 256 * 1024;
    EXPECT_TRUE(
        std::equal(conditioning.values.begin(), conditioning.values.begin() + copied, embeddings.begin() + from));
    // In the second call rows 44 to 255 must be zero; leftovers from the first batch would show
    // here.
    EXPECT_TRUE(
        std::all_of(conditioning.values.begin() + copied, conditioning.values.end(), [](float v) { return v == 0.0f; }))
        << "call " << c;
  }
  // The rows landed where the position said, row + i in the keys.
  const auto snapshot = engine.snapshot();
  // First and last layer, with positions 255 and 256 on either side of the batch boundary and 299
  // as the last row written.
  for (const std::size_t layer : {0u, 5u}) {
    for (const std::size_t position : {0u, 255u, 256u, 299u}) {
      const std::size_t at = position * 1024 + 3;
      // The scripted model stores embedding + layer as key and the negative of that as value. The
      // largest sum, 12 + 5 = 17 in steps of 1/8, is still exact in half precision, so plain
      // equality works.
      EXPECT_EQ(platform::onnxrt::halfToFloat(snapshot.kBuffers[layer][at]), embeddings[at] + layer);
      EXPECT_EQ(platform::onnxrt::halfToFloat(snapshot.vBuffers[layer][at]), -(embeddings[at] + layer));
    }
    // Row 300 is the first one past the prompt and must still be zero, so the padding rows of the
    // batch did not leave a mark.
    EXPECT_EQ(snapshot.kBuffers[layer][300 * 1024], 0);
  }

  // Without "new_position" the engine counts the rows itself.
  auto counting = engineFor(pockettts_test::models() / "scripted" / "state6_no_new_position", 6);
  counting.prefill(embeddings, 300);
  EXPECT_EQ(counting.position(), 300.0f);
}

TEST(PocketTtsStateEngine, CapacityIsCheckedBeforeAnyCall) {
  auto engine = engineFor(pockettts_test::models() / "scripted" / "state6_no_new_position", 6);
  const auto zero = engine.snapshot();
  // Moves the engine to a position by restoring all-zero buffers, which avoids prefilling hundreds
  // of rows first.
  auto at = [&](float position) { engine.restore(zero.kBuffers, zero.vBuffers, position); };
  Recorder calls;
  at(500);
  // 500 + 13 = 513 is over by one and is refused before the model runs; 500 + 12 = 512 below fills
  // the cache exactly.
  EXPECT_THROW(engine.prefill(rows(13), 13), PocketTTSError);
  EXPECT_TRUE(calls.calls().empty());
  EXPECT_EQ(engine.position(), 500.0f);
  engine.prefill(rows(12), 12);
  EXPECT_EQ(engine.position(), 512.0f);
  // 499.7 counts as 499: 13 rows reach the model, but the count it leaves,
  // 512.7, is refused like a "new_position" outside the cache would be.
  at(499.7f);
  engine.prefill(rows(12), 12);
  EXPECT_EQ(engine.position(), 499.7f + 12.0f);
  at(499.7f);
  EXPECT_EQ(pockettts_test::processingMessage([&] { engine.prefill(rows(13), 13); }),
            "PocketTTS model position 512.7 is outside the 512-position KV cache");
  // Three calls so far: 12 rows at 500, then 12 and 13 rows at 499.7. The last one counts because
  // the model did run before its resulting position was refused, yet the engine keeps its old
  // position.
  EXPECT_EQ(calls.calls().size(), 3u);
  EXPECT_EQ(engine.position(), 499.7f);
  // 499 + 14 = 513 fails the check up front, so unlike the 13 rows above it adds no call.
  EXPECT_THROW(engine.prefill(rows(14), 14), PocketTTSError);
  EXPECT_EQ(calls.calls().size(), 3u);

  auto stepping = scripted();
  const auto empty = stepping.snapshot();
  // Position 511 leaves room for a single step, which takes the engine to 512; the next step has
  // to be refused without a call.
  stepping.restore(empty.kBuffers, empty.vBuffers, 511);
  stepping.generate(latent, noise);
  EXPECT_EQ(stepping.position(), 512.0f);
  const auto before = calls.calls().size();
  EXPECT_EQ(pockettts_test::processingMessage([&] { stepping.generate(latent, noise); }),
            "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
  EXPECT_EQ(calls.calls().size(), before);
  EXPECT_EQ(stepping.position(), 512.0f);
}

TEST(PocketTtsStateEngine, GenerateAddsTheNoiseAndReportsEndOfSpeech) {
  auto engine = scripted();
  Recorder calls;
  std::vector<float> sequence(40, 1.5f);  // only the first 32 go in
  // The input is 1.5 and the noise 0.5, so the 2.0 expected in the latent shows that both reached
  // the model.
  const auto step = engine.generate(sequence, noise);
  EXPECT_EQ(step.latent, std::vector<float>(32, 2.0f));
  // No text rows: nothing planned, so the first step ends speech.
  EXPECT_EQ(step.eosLogit, 10.0f);
  EXPECT_EQ(engine.position(), 1.0f);
  const auto call = calls.calls().at(0);
  EXPECT_EQ(call.function, "generate");
  EXPECT_EQ(call.inputs.at("sequence").shape, (platform::ml::Shape{1, 1, 32}));
  EXPECT_EQ(call.inputs.at("latent_init").shape, (platform::ml::Shape{1, 32}));
  // The model is told the position before the step, 0, while the engine already stands at 1 once
  // the step has returned.
  EXPECT_EQ(call.inputs.at("position").values, std::vector<float>{0});
}

TEST(PocketTtsStateEngine, BrokenBundlesGiveTheirStateErrors) {
  auto floatKeys = engineFor(pockettts_test::models() / "broken" / "state_k_cache0_float32", 6);
  // Right number of layers and right size per buffer, so the float32 key state is the one thing
  // left to object to.
  const std::vector<std::vector<std::uint16_t>> zeros(6, std::vector<std::uint16_t>(Engine::bufferElements));
  for (const auto& run :
       std::vector<std::function<void()>>{[&] { floatKeys.restore(zeros, zeros, 3); }, [&] { floatKeys.reset(); },
                                          [&] { (void)floatKeys.snapshot(); }}) {
    const auto error = stateError(run);
    EXPECT_EQ(error.which(), StateError::Case::unsupportedStateLayout);
    EXPECT_EQ(error.name(), "k_cache0");
    EXPECT_STREQ(error.what(), "unsupportedStateLayout(name: k_cache0)");
  }
  // The refused restore asked for position 3, so the position may change only after the buffers
  // have been accepted.
  EXPECT_EQ(floatKeys.position(), 0.0f);

  struct Row {
    const char* folder;
    const char* missing;
  };
  // An output that is present but empty is reported just like an absent one, as the
  // "state_empty_eos" row shows.
  for (const Row& row :
       {Row{"state_no_eos", "is_eos"}, Row{"state_no_latent", "latent_final"}, Row{"state_empty_eos", "is_eos"}}) {
    auto engine = engineFor(pockettts_test::models() / "broken" / row.folder, 6);
    // Prefill works on these bundles; the missing output matters only when a step is generated.
    engine.prefill(rows(2), 2);
    const auto error = stateError([&] { engine.generate(latent, noise); });
    EXPECT_EQ(error.which(), StateError::Case::missingOutput) << row.folder;
    EXPECT_EQ(error.name(), row.missing) << row.folder;
    // The step's model call has already run when the output is found missing, yet the engine must
    // not count that step.
    EXPECT_EQ(engine.position(), 2.0f) << row.folder;
  }
}

TEST(PocketTtsStateEngine, ShortOrFailedOutputsLeaveThePosition) {
  auto engine = scripted();
  engine.prefill(rows(3), 3);
  {
    Recorder calls;
    // One value less than the 32 a latent needs, and enough to have the output reported as
    // missing.
    calls.shortenOutput("latent_final", 31);
    EXPECT_EQ(stateError([&] { engine.generate(latent, noise); }).name(), "latent_final");
  }
  {
    Recorder calls;
    calls.shortenOutput("is_eos", 0);
    EXPECT_EQ(stateError([&] { engine.generate(latent, noise); }).name(), "is_eos");
  }
  {
    Recorder calls;
    // Call numbers count from this Recorder's start: 0 is the generate below and 1 the prefill.
    // Failed calls are recorded too, hence the size of 2.
    calls.failCall(0);
    calls.failCall(1);
    EXPECT_THROW(engine.generate(latent, noise), platform::ml::ModelError);
    EXPECT_THROW(engine.prefill(rows(1), 1), platform::ml::ModelError);
    EXPECT_EQ(calls.calls().size(), 2u);
  }
  EXPECT_EQ(engine.position(), 3.0f);
  {
    Recorder calls;
    // An empty "new_position" surfaces as a processing error about the value count, not as a
    // StateError like the two step outputs above.
    calls.shortenOutput("new_position", 0);
    EXPECT_EQ(pockettts_test::processingMessage([&] { engine.prefill(rows(1), 1); }),
              "PocketTTS model output has 0 values, expected 1");
  }
  EXPECT_EQ(engine.position(), 3.0f);
}

// One layer whose prefill answers "new_position" as `answer` computes it.
fs::path positionModel(const fs::path& parent, const std::string& answer) {
  namespace mt = platform::ml::test;
  // One layer of 512 positions, each 16 x 64 = 1024 values, which is the row width the engine
  // works with.
  const auto k = mt::stateOf("k_cache0", Type::float16, {1, 512, 16, 64}, "k_in", "k_out");
  const auto v = mt::stateOf("v_cache0", Type::float16, {1, 512, 16, 64}, "v_in", "v_out");
  const std::string states = ", float16[1, 512, 16, 64] k_in, float16[1, 512, 16, 64] v_in";
  const std::string stateOut = "float16[1, 512, 16, 64] k_out, float16[1, 512, 16, 64] v_out";
  // The states pass through unchanged, so the answered position is all that varies between the
  // models.
  const std::string passStates = "  k_out = Identity(k_in)\n  v_out = Identity(v_in)\n";
  // `answer` is an ONNX expression that may use valid_len, position, zero, one and six_hundred.
  // Note that one is valid_len / valid_len, so it is 1 only for a call with at least one valid
  // row.
  const std::string prefill =
      "<ir_version: 8, opset_import: [\"\" : 17]>\nprefill (float[1, 256, 1024] conditioning, float[1] valid_len, "
      "float[1] position" +
      states + ") => (float[1] new_position, " + stateOut + ") {\n" + passStates +
      "  zero = Sub(position, position)\n  one = Div(valid_len, valid_len)\n"
      "  six_hundred = Constant <value_float = 600.0> ()\n  new_position = " +
      answer + "\n}\n";
  // Gives back nothing but the states, so the engine built on this folder is good for prefill and
  // not for stepping.
  const std::string generate = "<ir_version: 8, opset_import: [\"\" : 17]>\ngenerate (float[1] position" + states +
                               ") => (" + stateOut + ") {\n" + passStates + "}\n";
  return mt::writeModelFolder(parent, "pocket_state",
                              {{.name = "prefill", .onnx = mt::onnxFromText(prefill), .states = {k, v}},
                               {.name = "generate", .onnx = mt::onnxFromText(generate), .states = {k, v}}});
}

TEST(PocketTtsStateEngine, PositionsOutsideTheCacheAreRefused) {
  const auto temp = platform::PrivateTempFolder::create("pockettts-position-");
  struct Row {
    const char* answer;
    const char* text;
  };
  // With one valid row these give 1 x 600 = 600, 0 - 1 = -1, 0 / 0 = nan and 1 / 0 = inf. nan
  // needs care: it compares false with everything, so a check asking only whether the position is
  // below 0 or above 512 would let it through.
  for (const Row& row : {Row{"Mul(valid_len, six_hundred)", "600"}, Row{"Sub(zero, one)", "-1"},
                         Row{"Div(zero, zero)", "nan"}, Row{"Div(one, zero)", "inf"}}) {
    // The text is both the folder name, which keeps the models apart, and the number as the
    // message prints it.
    const fs::path folder = temp.path() / row.text;
    fs::create_directories(folder);
    Engine engine(PocketTtsStateModels::load(positionModel(folder, row.answer)), 1);
    EXPECT_EQ(pockettts_test::processingMessage([&] { engine.prefill(rows(1), 1); }),
              std::string("PocketTTS model position ") + row.text + " is outside the 512-position KV cache");
    EXPECT_EQ(engine.position(), 0.0f);
  }
  // Restored positions alike, before anything is written.
  auto engine = scripted();
  engine.prefill(rows(2), 2);
  const auto before = engine.snapshot();
  // 0x3C00 is 1.0 in half precision and differs from what the prefill stored, so even a partial
  // write would change the snapshot compared at the end.
  const std::vector<std::vector<std::uint16_t>> ones(6, std::vector<std::uint16_t>(Engine::bufferElements, 0x3C00));
  // 512.5 and -0.5 would pass if they were cut to whole numbers first (512 and 0), so the range
  // has to be checked on the float itself.
  for (const float bad :
       {512.5f, -0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_THROW(engine.restore(ones, ones, bad), PocketTTSError) << bad;
  }
  EXPECT_EQ(pockettts_test::processingMessage([&] { engine.restore(ones, ones, 513); }),
            "PocketTTS model position 513 is outside the 512-position KV cache");
  EXPECT_EQ(engine.snapshot(), before);
}

TEST(PocketTtsStateEngine, SnapshotResetAndRestoreRoundTripBitForBit) {
  auto engine = scripted();
  engine.prefill(rows(7, 0.5f), 7);
  engine.generate(latent, noise);
  const auto taken = engine.snapshot();
  ASSERT_EQ(taken.kBuffers.size(), 6u);
  // Seven prefilled rows and one generated step.
  EXPECT_EQ(taken.position, 8.0f);
  EXPECT_EQ(taken.kBuffers[2].size(), static_cast<std::size_t>(Engine::bufferElements));

  engine.reset();
  const auto cleared = engine.snapshot();
  EXPECT_EQ(cleared.position, 0.0f);
  for (const auto& buffer : cleared.vBuffers) {
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint16_t v) { return v == 0; }));
  }
  engine.restore(taken);
  EXPECT_EQ(engine.snapshot(), taken);

  // A snapshot of another depth is refused before anything is written.
  auto shortened = taken;
  // Only the keys lose a layer, so the two counts must each be checked; the values still have all
  // 6.
  shortened.kBuffers.pop_back();
  EXPECT_EQ(pockettts_test::processingMessage([&] { engine.restore(shortened); }),
            "PocketTTS snapshot has 5 key and 6 value layers, model has 6");
  // The engine held `taken` until here, so layers copied from the shortened snapshot would have
  // gone unnoticed. Starting from zeros makes such a write visible.
  engine.reset();
  EXPECT_THROW(engine.restore(shortened), PocketTTSError);
  EXPECT_EQ(engine.snapshot(), cleared);
  // A buffer of the wrong size stops at that buffer: earlier ones stay.
  auto wrongSize = taken;
  wrongSize.vBuffers[1].resize(100);
  const auto error = stateError([&] { engine.restore(wrongSize); });
  EXPECT_EQ(error.which(), StateError::Case::stateBufferMismatch);
  EXPECT_EQ(error.name(), "v_cache1");
  // The error's "expected" is the size of the snapshot's buffer, 100, and "actual" is the size of
  // the model's own state buffer.
  EXPECT_EQ(error.expected(), 100);
  EXPECT_EQ(error.actual(), Engine::bufferElements);
  const auto partial = engine.snapshot();
  // Layers are written key first, then value: k0, v0 and k1 go in, v1 is refused, k2 is not
  // reached. The position is set last and so stays 0, which means a caller has to reset or restore
  // again after this error.
  EXPECT_EQ(partial.position, 0.0f);
  EXPECT_EQ(partial.kBuffers[1], taken.kBuffers[1]);
  EXPECT_EQ(partial.kBuffers[2], cleared.kBuffers[2]);
}

TEST(PocketTtsStateEngine, PaddedRank4BuffersAreWrittenAndReadLikeDenseOnes) {
  // [2, 3, 4, 5] with every dimension padded.
  const platform::ml::Shape shape = {2, 3, 4, 5};
  // That is {120, 40, 8, 1}: a run of 5 values occupies 8 slots, and 4 such runs occupy the room
  // of 5.
  const platform::ml::Shape strides = {3 * 5 * 8, 5 * 8, 8, 1};
  std::vector<std::uint16_t> memory(2 * 3 * 5 * 8 + 16, 0xFFFF);
  const MultiArray padded(memory.data(), shape, Type::float16, strides);
  std::vector<std::uint16_t> host(120);
  // All 120 values are distinct and none equals the 0xFFFF filler, so a value in the wrong slot
  // cannot pass for the right one.
  for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<std::uint16_t>(1000 + i);
  Engine::copyIntoBuffer(padded, "k_cache0", host);
  for (std::int64_t a = 0; a < 2; ++a)
    for (std::int64_t b = 0; b < 3; ++b)
      for (std::int64_t c = 0; c < 4; ++c)
        for (std::int64_t d = 0; d < 5; ++d) {
          // Index (1, 2, 3, 4) is dense element 119 but lies at 120 + 80 + 24 + 4 = 228 in the
          // padded memory.
          const auto dense = ((a * 3 + b) * 4 + c) * 5 + d;
          EXPECT_EQ(memory[static_cast<std::size_t>(a * strides[0] + b * strides[1] + c * strides[2] + d)],
                    host[static_cast<std::size_t>(dense)]);
        }
  // Slot 5 is the first one after the run 0 to 4.
  EXPECT_EQ(memory[5], 0xFFFF);  // padding untouched
  EXPECT_EQ(Engine::copyFromBuffer(padded, "k_cache0"), host);
  // A padded innermost dimension too.
  std::vector<std::uint16_t> wide(120 * 2, 0);
  // Stride 2 at the innermost dimension puts values in every other slot, so copying whole runs of
  // 5 at once would be wrong here; host[1] belongs at slot 2.
  const MultiArray everyOther(wide.data(), shape, Type::float16, {120, 40, 10, 2});
  Engine::copyIntoBuffer(everyOther, "v_cache3", host);
  EXPECT_EQ(wide[2], host[1]);
  EXPECT_EQ(Engine::copyFromBuffer(everyOther, "v_cache3"), host);

  struct Bad {
    MultiArray buffer;
    std::size_t count;
    StateError::Case which;
  };
  std::vector<float> floats(120);
  std::vector<std::uint16_t> rank3(200);
  // Each row breaks one rule: the element type, then the rank (4 x 5 x 6 still holds 120 values,
  // so the count is not to blame), then a host buffer one value short of an otherwise accepted
  // layout.
  const Bad bad[] = {
      {MultiArray(floats.data(), shape, Type::float32, MultiArray::denseStrides(shape)), 120,
       StateError::Case::unsupportedStateLayout},
      {MultiArray(rank3.data(), {4, 5, 6}, Type::float16, {40, 8, 1}), 120, StateError::Case::unsupportedStateLayout},
      {padded, 119, StateError::Case::stateBufferMismatch},
  };
  for (const auto& row : bad) {
    const std::vector<std::uint16_t> values(row.count);
    EXPECT_EQ(stateError([&] { Engine::copyIntoBuffer(row.buffer, "k_cache9", values); }).which(), row.which);
  }
}

TEST(PocketTtsStateEngine, ContiguityIsTheDenseRowMajorRule) {
  using S = std::vector<std::int64_t>;
  struct Row {
    S shape, strides;
    bool dense;
  };
  // No dimensions at all count as dense. For {2, 3} the strides must be {3, 1}: {4, 1} leaves a
  // gap after each row, {3} has too few entries and {1, 2} is column-major. The cache shape works
  // out as 64, 16 x 64 = 1024 and 512 x 1024 = 524288.
  for (const Row& row :
       {Row{{}, {}, true}, Row{{2, 3}, {3, 1}, true}, Row{{2, 3}, {4, 1}, false}, Row{{2, 3}, {3}, false},
        Row{{1, 512, 16, 64}, {524288, 1024, 64, 1}, true}, Row{{2, 3}, {1, 2}, false}}) {
    EXPECT_EQ(Engine::isContiguous(row.shape, row.strides), row.dense) << row.shape.size() << " " << row.strides.size();
  }
}

TEST(PocketTtsStateEngine, ReadFloatsConvertsByValueAndNeverReadsPast) {
  std::vector<double> doubles = {1.5, -2.25, 3};
  EXPECT_EQ(Engine::readFloats(MultiArray(doubles.data(), {3}, Type::float64, {1}), 3),
            (std::vector<float>{1.5f, -2.25f, 3.0f}));
  std::vector<std::int32_t> ints = {7, -8};
  EXPECT_EQ(Engine::readFloats(MultiArray(ints.data(), {2}, Type::int32, {1}), 2), (std::vector<float>{7, -8}));
  // These are 1, -2 and 0.5 in half precision. Two are asked for out of three, so surplus values
  // are ignored, not refused.
  std::vector<std::uint16_t> halves = {0x3C00, 0xC000, 0x3800};
  EXPECT_EQ(Engine::readFloats(MultiArray(halves.data(), {3}, Type::float16, {1}), 2), (std::vector<float>{1, -2}));
  // With stride 2 the 9s lie between the elements and must not appear in the result.
  std::vector<float> strided = {1, 9, 2, 9, 3, 9};
  EXPECT_EQ(Engine::readFloats(MultiArray(strided.data(), {3}, Type::float32, {2}), 3), (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(Engine::readFloats(MultiArray(strided.data(), {3}, Type::float32, {2}), 0).empty());
  // Asking for 32 values of an array that holds 2 is an error, not a short or padded result.
  EXPECT_EQ(pockettts_test::processingMessage(
                [&] { Engine::readFloats(MultiArray(ints.data(), {2}, Type::int32, {1}), 32); }),
            "PocketTTS model output has 2 values, expected 32");
}

TEST(PocketTtsStateEngine, VoiceSnapshotsConvertToHalvesOrFailWithTheirMessage) {
  using Layer = PocketTtsVoiceCacheSnapshot::LayerCache;
  // Values that round to even, and beyond half range.
  std::vector<float> cache = {1.0f + 0x1p-11f, 1.0f + 3 * 0x1p-11f, 70000.0f, -0.0f};
  // A layer's cache holds all keys, then all values: 2 x 2 positions x 1024 = 4096 floats.
  cache.resize(2 * 2 * 1024, 0.25f);
  // The first float of the value half; a split at the wrong place would move it.
  cache[2048] = -3.5f;
  const std::vector<Layer> layers = {{cache, 2}, {cache, 9}};
  const auto snapshot = Engine::makeVoiceSnapshot(layers, 2, 2);
  // The position comes from the first layer's offset; the 9 in the second layer has no effect.
  EXPECT_EQ(snapshot.position, 2.0f);
  ASSERT_EQ(snapshot.kBuffers.size(), 2u);
  for (std::size_t i = 0; i < 2048; ++i) {
    ASSERT_EQ(snapshot.kBuffers[1][i], platform::onnxrt::floatToHalf(cache[i])) << i;
    ASSERT_EQ(snapshot.vBuffers[1][i], platform::onnxrt::floatToHalf(cache[2048 + i])) << i;
  }
  EXPECT_EQ(snapshot.kBuffers[0][0], 0x3C00);  // 1 + 2^-11 rounds to even
  // 1 + 3 x 2^-11 lies halfway between 0x3C01 and 0x3C02, and the even one is taken.
  EXPECT_EQ(snapshot.kBuffers[0][1], 0x3C02);
  // 70000 is above 65504, the largest finite half, and becomes infinity.
  EXPECT_EQ(snapshot.kBuffers[0][2], 0x7C00);
  // Element 2048 is the first past the two key rows. It is zero, so the -3.5 at the same index of
  // the source went to the values instead.
  EXPECT_EQ(snapshot.kBuffers[0][2048], 0);
  EXPECT_EQ(snapshot.kBuffers[0].size(), static_cast<std::size_t>(Engine::bufferElements));

  // A voice without cached rows still keeps its offset: position 17 with all-zero buffers.
  const auto empty = Engine::makeVoiceSnapshot({{{}, 17}, {{}, 3}}, 0, 2);
  EXPECT_EQ(empty.position, 17.0f);
  EXPECT_TRUE(std::all_of(empty.vBuffers[1].begin(), empty.vBuffers[1].end(), [](std::uint16_t v) { return v == 0; }));

  const std::vector<Layer> six(6, Layer{{}, 0});
  EXPECT_EQ(pockettts_test::processingMessage([&] { Engine::makeVoiceSnapshot(six, 0, 24); }),
            "voice snapshot layer count 6 != model layer count 24");
  // These caches hold 2 positions, not 513, so this message also shows that the capacity is
  // checked before the layer sizes.
  EXPECT_EQ(pockettts_test::processingMessage([&] { Engine::makeVoiceSnapshot(layers, 513, 2); }),
            "voice snapshot seqLen 513 exceeds capacity 512");
  auto shortLayer = layers;
  shortLayer[1].cache.pop_back();
  EXPECT_EQ(pockettts_test::processingMessage([&] { Engine::makeVoiceSnapshot(shortLayer, 2, 2); }),
            "voice snapshot layer 1 has 4095 floats, expected 4096");

  // Into a snapshot kept from a longer voice: every element is written, so
  // the result is the fresh one; a refused voice leaves it as it was.
  std::vector<float> longer(2 * 5 * 1024, -7.0f);
  Engine::Fp16Snapshot kept = Engine::makeVoiceSnapshot({{longer, 5}, {longer, 5}}, 5, 2);
  kept.kBuffers[1].resize(10);  // a buffer of the wrong size is made whole
  const auto* memory = kept.kBuffers[0].data();
  Engine::makeVoiceSnapshot(layers, 2, 2, kept);
  EXPECT_EQ(kept, snapshot);
  // Same address as before: a buffer that already has the right size is reused, not allocated
  // again.
  EXPECT_EQ(kept.kBuffers[0].data(), memory);
  // With seqLen 0 there is nothing to copy, but the previous voice still has to be cleared out.
  Engine::makeVoiceSnapshot({{{}, 17}, {{}, 3}}, 0, 2, kept);
  EXPECT_EQ(kept, empty);
  Engine::makeVoiceSnapshot(layers, 2, 2, kept);
  EXPECT_EQ(pockettts_test::processingMessage([&] { Engine::makeVoiceSnapshot(shortLayer, 2, 2, kept); }),
            "voice snapshot layer 1 has 4095 floats, expected 4096");
  EXPECT_EQ(kept, snapshot);
}

}  // namespace
