// The alignment analyzer's rules, and the readers and writer that move
// arrays in and out of models.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Dezerezizi/Chatterbox/ChatterboxAlignmentAnalyzer.h"
#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "platform/ml/testing/FunctionModel.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {
namespace {

namespace ml = platform::ml;
namespace tensors = chatterboxtensors;

constexpr int eos = 6562;
// The analyzer writes plus this value at the stop to force it, and minus this value to hold a
// token back. The tests pass the same logits through several updates and still expect exactly this
// size, so the value has to be set and not added up.
constexpr float forced = 32768.0f;

// A row of `width` with 1 at `peak` (from textStart 0).
std::vector<float> peakRow(int width, int peak, float value = 1.0f) {
  // A negative peak leaves the row all zero. A peak at or past the width is not checked for, so
  // callers must stay below it.
  std::vector<float> row(static_cast<std::size_t>(width), 0.0f);
  if (peak >= 0) row[static_cast<std::size_t>(peak)] = value;
  return row;
}

std::vector<float> logits() { return std::vector<float>(8194, 0.0f); }

// An analyzer of S columns whose update count lets any column through.
ChatterboxAlignmentAnalyzer opened(int S) {
  ChatterboxAlignmentAnalyzer a(0, S, eos);
  // An update zeroes the columns beyond the number of updates before it. Starting that count at S
  // masks no column, so a test can put its peak anywhere in its very first row.
  a.currFramePos = S;
  return a;
}

TEST(ChatterboxAlignmentAnalyzer, Rules) {
  struct Case {
    std::string rule;
    std::function<void()> check;
  };
  // Each check builds its own analyzer and logits, so the cases share no state and can be added,
  // removed or reordered freely.
  const std::vector<Case> cases = {
      {"a jump of +7 is ignored, -3 and +6 move the position",
       [] {
         auto a = opened(20);
         a.textPosition = 5;
         auto l = logits();
         // From position 5 a peak at 12 is a step of +7 and is dropped. The next peak at 2 is
         // therefore measured from 5 (a step of -3), and the one at 8 from 2 (a step of +6).
         a.update(l, {peakRow(20, 12)}, std::nullopt);
         EXPECT_EQ(a.textPosition, 5);
         a.update(l, {peakRow(20, 2)}, std::nullopt);
         EXPECT_EQ(a.textPosition, 2);
         a.update(l, {peakRow(20, 8)}, std::nullopt);
         EXPECT_EQ(a.textPosition, 8);
       }},
      {"the stop is held back while the text is unspoken, only with more than 5 columns",
       [] {
         // Both sizes sit right at the limit: the same row at column 0 leaves the stop alone with
         // 5 columns and suppresses it with 6.
         for (const int S : {5, 6}) {
           auto a = opened(S);
           auto l = logits();
           a.update(l, {peakRow(S, 0)}, std::nullopt);
           EXPECT_EQ(l[eos], S > 5 ? -forced : 0.0f) << S;
         }
         auto a = opened(10);
         auto l = logits();
         a.update(l, {peakRow(10, 3)}, std::nullopt);  // cur 3 < 7
         EXPECT_EQ(l[eos], -forced);
       }},
      {"five or fewer columns never repeat",
       [] {
         auto a = opened(5);
         auto l = logits();
         a.update(l, {peakRow(5, 2)}, std::nullopt);
         // Column 0 gathers 8 × 3 = 24 here, far above the sums that force the stop in wider
         // texts, and the logit still stays at zero.
         for (int i = 0; i < 8; ++i) a.update(l, {peakRow(5, 0, 3.0f)}, std::nullopt);
         EXPECT_TRUE(a.complete);
         EXPECT_EQ(l[eos], 0.0f);
       }},
      {"completedAt is T in its own update, so nothing is forced yet",
       [] {
         auto a = opened(8);
         auto l = logits();
         // Column 5 is the third from the end of 8, so this row completes the text. Its 9.0 would
         // pass the tail limit of 5 at once if the completing row were counted, but the tail sum
         // starts after it.
         a.update(l, {peakRow(8, 5, 9.0f)}, std::nullopt);
         EXPECT_TRUE(a.complete);
         EXPECT_EQ(a.completedAt, 1);
         EXPECT_EQ(l[eos], 0.0f);
         EXPECT_EQ(l[0], 0.0f);
       }},
      {"a long tail forces the stop at a column sum of 5",
       [] {
         auto a = opened(8);
         // Without this the peak at column 7 would be a jump of +7 from 0, which is ignored, and
         // the text would never complete.
         a.textPosition = 5;
         auto l = logits();
         // This row only completes the text. The sum starts with the next one, so five more rows
         // of 1.0 are needed to reach 5.
         a.update(l, {peakRow(8, 7)}, std::nullopt);
         for (int i = 0; i < 4; ++i) a.update(l, {peakRow(8, 7)}, std::nullopt);
         EXPECT_EQ(l[eos], 0.0f) << "4 rows sum to 4";
         a.update(l, {peakRow(8, 7)}, std::nullopt);
         EXPECT_EQ(l[eos], forced);
         EXPECT_EQ(l[1], -forced);
       }},
      {"attention back on early text after completion forces the stop above 5",
       [] {
         auto a = opened(10);
         a.textPosition = 5;
         auto l = logits();
         a.update(l, {peakRow(10, 7)}, std::nullopt);
         // The half-height rows bring column 7 to just 1.0, which keeps the tail rule out of this
         // case.
         for (int i = 0; i < 2; ++i) a.update(l, {peakRow(10, 7, 0.5f)}, std::nullopt);
         // Rows whose early peak is 2, their argmax outside the tail columns.
         auto row = peakRow(10, 6, 3.0f);
         // The early sum takes 2 from each such row: 4 after two, 6 after three. The 3.0 at column
         // 6 must count neither as tail nor as early text, or two rows would already give 6 and
         // force the stop too soon.
         row[1] = 2.0f;
         a.update(l, {row}, std::nullopt);
         a.update(l, {row}, std::nullopt);
         // The peak at column 6 moved the position back below 10 - 3 = 7, so suppression applies
         // again although the text was completed before.
         EXPECT_EQ(l[eos], -forced) << "4.0 so far; the stop is held back";
         a.update(l, {row}, std::nullopt);
         EXPECT_EQ(l[eos], forced);
       }},
      {"tokens [5, 9, 9] force the stop, [9, 9] do not, only the last 8 are kept",
       [] {
         auto a = opened(4);
         auto l = logits();
         // Four columns switch suppression off, so the zero below shows that two equal tokens
         // alone do not force anything; a third token has to be on record.
         a.update(l, {peakRow(4, 0)}, 9);
         a.update(l, {peakRow(4, 0)}, 9);
         EXPECT_EQ(l[eos], 0.0f);
         // A new analyzer drops the two 9s, which would otherwise still be in the token history.
         a = opened(4);
         for (const int t : {5, 9}) a.update(l, {peakRow(4, 0)}, t);
         a.update(l, {peakRow(4, 0)}, 9);
         EXPECT_EQ(l[eos], forced);
         // Together with 5, 9, 9 this makes 15 tokens. Keeping the last 8 leaves 104 to 111.
         for (int t = 0; t < 12; ++t) a.update(l, {peakRow(4, 0)}, 100 + t);
         EXPECT_EQ(a.generatedTokens, (std::vector<int>{104, 105, 106, 107, 108, 109, 110, 111}));
       }},
      {"forcing wins over suppression",
       [] {
         auto a = opened(10);
         auto l = logits();
         // Position 0 is below 7, so each of these updates suppresses the stop; the repeated 2
         // that follows has to overwrite that with the forced value.
         for (const int t : {1, 2}) a.update(l, {peakRow(10, 0)}, t);
         a.update(l, {peakRow(10, 0)}, 2);
         EXPECT_EQ(l[eos], forced);
         EXPECT_EQ(l[0], -forced);
         // The last index is checked along with the first, so the ban must cover the whole vector
         // apart from the stop.
         EXPECT_EQ(l[8193], -forced);
       }},
      {"the first update keeps only column 0 of both rows",
       [] {
         // Text columns 2 to 7 of the 12 are kept, which makes six. The update count starts at 0
         // here, so of those only column 0 survives.
         ChatterboxAlignmentAnalyzer a(2, 8, eos);
         auto l = logits();
         std::vector<float> row(12, 1.0f);
         a.update(l, {row, row}, 6561);
         ASSERT_EQ(a.alignment.size(), 2u);
         for (const auto& r : a.alignment) EXPECT_EQ(r, (std::vector<float>{1, 0, 0, 0, 0, 0}));
         // Two rows arrived in one call, yet the count goes up by one: it counts updates, not
         // rows.
         EXPECT_EQ(a.currFramePos, 1);
       }},
      {"start needs early attention and a quiet end",
       [] {
         ChatterboxAlignmentAnalyzer a(0, 8, eos);
         auto l = logits();
         a.update(l, {peakRow(8, 0, 0.4f)}, std::nullopt);
         EXPECT_FALSE(a.started);
         // One update has passed, so column 1 is visible now. A height of 0.5 is enough to start,
         // while 0.4 was not.
         a.update(l, {peakRow(8, 1, 0.5f)}, std::nullopt);
         EXPECT_TRUE(a.started);
       }},
      {"short rows are padded with zeros",
       [] {
         auto a = opened(6);
         auto l = logits();
         a.update(l, {std::vector<float>{0.0f, 0.0f, 1.0f}}, std::nullopt);
         EXPECT_EQ(a.alignment.back(), (std::vector<float>{0, 0, 1, 0, 0, 0}));
       }},
  };
  for (const Case& c : cases) {
    // Puts the rule's text into each failure message, since all cases fail from the same loop.
    SCOPED_TRACE(c.rule);
    c.check();
  }
}

// Runs a step and returns the message of the ChatterboxError it throws, after checking its kind. A
// step that does not throw gives "no error", which then fails the caller's comparison; other
// exception types pass through and fail the test.
std::string failureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const ChatterboxError& error) {
    EXPECT_EQ(error.kind(), ChatterboxError::Kind::processingFailed);
    return error.message();
  }
  return "no error";
}

TEST(ChatterboxTensors, ReadersRefuseWhatTheyCannotRead) {
  std::vector<float> storage(4096, 0.0f);
  // The farthest element is at 2048 + 1023 × 2 = 4094, inside the 4096 floats, so the inner stride
  // of 2 is the sole reason for the refusal.
  const ml::MultiArray strided(storage.data(), {2, 1024}, ml::MultiArrayDataType::float32, {2048, 2});
  EXPECT_EQ(failureOf([&] { tensors::readMultiArrayFloats(strided); }), "innermost stride [2048, 2] unsupported");
  const ml::MultiArray ints({3}, ml::MultiArrayDataType::int32);
  EXPECT_EQ(failureOf([&] { tensors::readMultiArrayFloats(ints); }), "unexpected MLMultiArray dataType 131104");
  const ml::MultiArray doubles({3}, ml::MultiArrayDataType::float64);
  EXPECT_EQ(failureOf([&] { tensors::readMultiArrayFloats(doubles); }), "unexpected MLMultiArray dataType 65600");
  // A zero dimension is no error: the array has no values and reads as an empty vector.
  EXPECT_TRUE(tensors::readMultiArrayFloats(ml::MultiArray({2, 0, 3}, ml::MultiArrayDataType::float16)).empty());
  // One value short of 3 heads × 1024 columns.
  EXPECT_EQ(failureOf([&] { tensors::stepAttentionRow(std::vector<float>(3071), 5); }),
            "decode output align_attn holds 3071 values, expected 3072");
}

TEST(ChatterboxTensors, PaddedLayoutsReadAsTheirValuesInIndexOrder) {
  // The fixed seed makes every run draw the same 200 layouts, so a failing trial number can be
  // repeated.
  std::mt19937_64 random(5);
  for (int trial = 0; trial < 200; ++trial) {
    const int rank = 1 + static_cast<int>(random() % 4);
    const bool half = random() % 2 == 0;
    ml::Shape shape, strides(static_cast<std::size_t>(rank));
    for (int d = 0; d < rank; ++d) shape.push_back(1 + static_cast<std::int64_t>(random() % 4));
    // Strides are built from the innermost dimension outwards, starting at 1 because the reader
    // refuses other inner strides. Up to two unused steps are added to each outer dimension: shape
    // {2, 3, 4} with one extra step in the middle gets strides {16, 4, 1}.
    std::int64_t stride = 1;
    for (int d = rank - 1; d >= 0; --d) {
      strides[static_cast<std::size_t>(d)] = stride;
      stride *= shape[static_cast<std::size_t>(d)] + (d == rank - 1 ? 0 : static_cast<std::int64_t>(random() % 3));
    }
    // The strides are already set, so this only enlarges the storage behind the array.
    stride *= 1 + static_cast<std::int64_t>(random() % 2);
    const auto type = half ? ml::MultiArrayDataType::float16 : ml::MultiArrayDataType::float32;
    // Four bytes for each element are enough for both types; float16 uses half of them.
    std::vector<std::byte> storage(static_cast<std::size_t>(stride + 8) * 4);
    const ml::MultiArray array(storage.data(), shape, type, strides);
    // Values are eighths up to 1999 / 8 = 249.875. They need at most 11 significant bits, so
    // float16 holds them exactly and the comparison needs no tolerance.
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, static_cast<double>(random() % 2000) / 8.0);
    const std::vector<float> read = tensors::readMultiArrayFloats(array);
    ASSERT_EQ(read.size(), static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) {
      ASSERT_EQ(read[static_cast<std::size_t>(i)], static_cast<float>(array.value(i)))
          << "trial " << trial << " shape " << ml::shapeText(shape) << " strides " << ml::shapeText(strides);
    }
  }
}

TEST(ChatterboxTensors, HeadMeansFollowTheirLayouts) {
  ml::MultiArray prefill({3, 2, 1024}, ml::MultiArrayDataType::float32);
  for (int h = 0; h < 3; ++h) {
    // Heads are 2 × 1024 = 2048 values apart. Row 0 gets 1, 2, 3 at column 5, a mean of 2; row 1
    // gets 0, 3, 6 at column 7, also a plain mean, of 3.
    prefill.data<float>()[h * 2048 + 5] = static_cast<float>(h + 1);            // row 0
    prefill.data<float>()[h * 2048 + 1024 + 7] = 3.0f * static_cast<float>(h);  // row 1
  }
  const auto rows = tensors::prefillAttentionRows(prefill, 9);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 9u);
  EXPECT_EQ(rows[0][5], 2.0f);
  EXPECT_EQ(rows[1][7], 3.0f);
  // Column 7 was filled in row 1 only, so a value here would mean the two rows were mixed up.
  EXPECT_EQ(rows[0][7], 0.0f);
  std::vector<float> step(3072, 0.0f);
  step[4] = 1.0f;
  step[1024 + 4] = 2.0f;
  step[2048 + 4] = 6.0f;
  // The mean at column 4 is (1 + 2 + 6) / 3 = 3, and the row is cut to the requested 6 columns.
  EXPECT_EQ(tensors::stepAttentionRow(step, 6), (std::vector<float>{0, 0, 0, 0, 3.0f, 0}));
}

TEST(ChatterboxTensors, StateLayersGetTheHalvesOfTheirOwnRun) {
  constexpr int layers = 3;
  constexpr std::int64_t perLayer = 1000;
  ml::ModelDescription description;
  for (int i = 0; i < layers; ++i) {
    const std::string name = "kv_k_" + std::to_string(i);
    description.stateDescriptionsByName.emplace(name,
                                                ml::test::featureOf(name, ml::MultiArrayDataType::float16, {perLayer}));
  }
  // The model is never run. It exists so that makeState can create the buffers named in the
  // description, hence the function that returns nothing.
  const ml::Model model = ml::test::functionModel(
      description,
      [](const ml::FeatureProvider&, const ml::test::StateBuffers&) { return ml::DictionaryFeatureProvider(); });
  const ml::State state = model.makeState();
  // Five values more than the layers need: a longer cache is accepted and its end is left unread.
  // The ramp never repeats, so a layer filled from the wrong run cannot match.
  ml::MultiArray cache({layers * perLayer + 5}, ml::MultiArrayDataType::float32);
  for (std::int64_t i = 0; i < cache.count(); ++i) cache.data<float>()[i] = static_cast<float>(i) * 0.37f - 500.0f;
  // The same halves from a dense float32 cache, a dense float16 one and a
  // padded float32 one.
  ml::MultiArray halves({layers * perLayer}, ml::MultiArrayDataType::float16);
  for (std::int64_t i = 0; i < halves.count(); ++i) {
    halves.data<std::uint16_t>()[i] = platform::onnxrt::floatToHalf(cache.data<float>()[i]);
  }
  std::vector<float> paddedStorage(static_cast<std::size_t>(layers * perLayer * 2));
  // Thirty rows of 100 values lie 200 apart, so ten rows make up one layer and each row is
  // followed by a gap that must not reach the state.
  const ml::MultiArray padded(paddedStorage.data(), {layers * 10, perLayer / 10}, ml::MultiArrayDataType::float32,
                              {2 * perLayer / 10, 1});
  for (std::int64_t i = 0; i < padded.count(); ++i) padded.setValue(i, cache.data<float>()[i]);
  for (const ml::MultiArray* source : std::vector<const ml::MultiArray*>{&cache, &halves, &padded}) {
    tensors::fillStateLayers(state, *source, "kv_k", "kv_k_", layers, perLayer);
    for (int i = 0; i < layers; ++i) {
      const ml::MultiArray buffer = state.multiArray("kv_k_" + std::to_string(i));
      for (std::int64_t j = 0; j < perLayer; ++j) {
        ASSERT_EQ(buffer.data<std::uint16_t>()[j], platform::onnxrt::floatToHalf(cache.data<float>()[i * perLayer + j]))
            << i << " " << j;
      }
      // Clears the layer so that the next source has to fill it itself; the values left by the
      // previous one would pass the same comparison.
      std::memset(buffer.dataPointer(), 0, buffer.byteLength());
    }
  }
  EXPECT_EQ(failureOf([&] {
              tensors::fillStateLayers(state, ml::MultiArray({10}, ml::MultiArrayDataType::float32), "kv_k", "kv_k_",
                                       layers, perLayer);
            }),
            "prefill output kv_k holds 10 values, expected 3000");
  // One array has the right count and the wrong type, the other the right type and one value too
  // few, so each message shows a separate check. The name passed in only labels the error.
  const ml::MultiArray single({perLayer}, ml::MultiArrayDataType::float32);
  const ml::MultiArray shortHalf({perLayer - 1}, ml::MultiArrayDataType::float16);
  const std::vector<float> values(perLayer, 1.0f);
  EXPECT_EQ(failureOf([&] { tensors::writeHalfFloats(single, values, "kv_v_3"); }),
            "decode state kv_v_3 is float32 of 1000 values, expected float16 of 1000");
  EXPECT_EQ(failureOf([&] { tensors::writeHalfFloats(shortHalf, values, "kv_v_3"); }),
            "decode state kv_v_3 is float16 of 999 values, expected float16 of 1000");
}

}  // namespace
}  // namespace dezerezizi
