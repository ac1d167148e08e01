/*
 * Runs the multilingual encoder in its two forms, as one model and as three pieces, on tiny ONNX
 * models written to a temporary folder. In the split form the mel passes through the frontend, the
 * lower body and the upper body. The caller hands over whole caches; they are cut by layer, one
 * half for each body, and the results are joined again with the lower half first. The models do
 * simple arithmetic on counted inputs, so an output value tells which piece and which element it
 * came from. Other tests cover the cutting and joining alone, the check against metadata, and the
 * files a split encoder needs.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualEncoder.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi {
namespace {

namespace mltest = platform::ml::test;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::Shape;
using Split = NemotronSplitEncoder;

// Element value = its linear index, so every copy shows where it came from.
MultiArray counting(Shape shape) {
  // A float holds whole numbers exactly up to 2^24 = 16777216. The largest cache here has 24 * 56
  // * 1024 = 1376256 elements, so each index, even with 1 or 2 added, stays exact and can be
  // compared with ==.
  MultiArray a(std::move(shape), MultiArrayDataType::float32);
  float* p = a.data<float>();
  for (std::int64_t i = 0; i < a.count(); ++i) p[i] = static_cast<float>(i);
  return a;
}

// Joins the sizes with commas as the ONNX text format wants them: {1, 4, 6} becomes "1,4,6", ready
// to go inside "float[...]".
std::string dims(const Shape& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) out += (i ? "," : "") + std::to_string(s[i]);
  return out;
}

// The three pieces over caches of `channel` and `time` per half: the lower
// piece adds 1 to its caches, the upper 2; the upper's "encoded" is the
// frontend's output times the prompt id.
class SplitPieces {
 public:
  // The shapes are those of one half, so a whole cache passed to a run has twice as many layers.
  // The mel shape also serves for pre_encoded, hidden and encoded, because no piece changes it.
  // Tensor names matter: an output such as hidden has the name of the next piece's input.
  SplitPieces(const Shape& channel, const Shape& time, const Shape& mel = {1, 4, 6}) {
    const std::string melText = "float[" + dims(mel) + "]";
    mltest::writeModelFolder(dir(), "encoder_frontend",
                             mltest::onnxFromText(R"(
      <ir_version: 8, opset_import: ["" : 17]>
      frontend ()" + melText + R"( mel, int32[1] mel_length) => ()" +
                                                  melText +
                                                  R"( pre_encoded, int32[1] pre_encoded_length) {
        pre_encoded = Identity(mel)
        pre_encoded_length = Identity(mel_length)
      })"));
    const std::string c = "float[" + dims(channel) + "]", t = "float[" + dims(time) + "]";
    // The lower body declares no prompt_id input; the prompt enters only in the upper one.
    mltest::writeModelFolder(dir(), "encoder_body_0_11",
                             mltest::onnxFromText(R"(
      <ir_version: 8, opset_import: ["" : 17]>
      lower ()" + melText + R"( pre_encoded, int32[1] pre_encoded_length, )" +
                                                  c + R"( cache_channel, )" + t +
                                                  R"( cache_time, int32[1] cache_len)
          => ()" + melText + R"( hidden, )" + c + R"( cache_channel_out, )" +
                                                  t +
                                                  R"( cache_time_out) {
        one = Constant <value_float = 1.0> ()
        hidden = Identity(pre_encoded)
        cache_channel_out = Add(cache_channel, one)
        cache_time_out = Add(cache_time, one)
      })"));
    // ONNX arithmetic needs operands of one type. The prompt is therefore cast to float (1) before
    // the multiplication, and cache_len goes to int64 (7) to match the constant and back to int32
    // (6) after the addition. A length of 3 comes out as 4.
    mltest::writeModelFolder(dir(), "encoder_body_12_23",
                             mltest::onnxFromText(R"(
      <ir_version: 8, opset_import: ["" : 17]>
      upper ()" + melText + R"( hidden, int32[1] pre_encoded_length, )" +
                                                  c + R"( cache_channel, )" + t +
                                                  R"( cache_time, int32[1] cache_len,
             int32[1] prompt_id)
          => ()" + melText + R"( encoded, int32[1] encoded_length, )" +
                                                  c + R"( cache_channel_out, )" + t +
                                                  R"( cache_time_out, int32[1] cache_len_out) {
        two = Constant <value_float = 2.0> ()
        one = Constant <value_ints = [1]> ()
        prompt = Cast <to = 1> (prompt_id)
        encoded = Mul(hidden, prompt)
        encoded_length = Identity(pre_encoded_length)
        cache_channel_out = Add(cache_channel, two)
        cache_time_out = Add(cache_time, two)
        wide = Cast <to = 7> (cache_len)
        next = Add(wide, one)
        cache_len_out = Cast <to = 6> (next)
      })"));
  }
  std::filesystem::path dir() const { return temp_.path(); }

 private:
  // As a member with an initializer, the folder exists before the constructor body writes into it
  // and stays for the life of the object, so tests can still change its files.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("nemotron-split-");
};

MultiArray int32One(std::int32_t v) {
  MultiArray a({1}, MultiArrayDataType::int32);
  a.data<std::int32_t>()[0] = v;
  return a;
}

// Builds the inputs of a whole encoder, with uncut caches. The prompt of 5 and the length of 3 are
// easy to trace in the results; withPrompt = false leaves the prompt out to provoke the error for
// a missing input.
DictionaryFeatureProvider inputs(const MultiArray& channel, const MultiArray& time, bool withPrompt = true) {
  DictionaryFeatureProvider::Dictionary d{{"mel", counting({1, 4, 6})},
                                          {"mel_length", int32One(6)},
                                          {"cache_channel", channel},
                                          {"cache_time", time},
                                          {"cache_len", int32One(3)}};
  if (withPrompt) d.emplace("prompt_id", int32One(5));
  return DictionaryFeatureProvider(std::move(d));
}

TEST(NemotronSplitEncoder, DefaultCachesAreHalvedPerPieceAndJoinedLowerFirst) {
  SplitPieces pieces({1, 12, 56, 1024}, {1, 12, 1024, 8});
  const auto split = Split::load(pieces.dir(), {});
  NemotronMultilingualStreamingConfig config;
  // Only the mel size is set, to match the pieces' {1, 4, 6}. The cache shapes keep their defaults
  // of 24 layers, which validate() halves to the 12 that each body declares.
  config.melFeatures = 4;
  config.totalMelFrames = 6;
  EXPECT_NO_THROW(split.validate(config));
  const MultiArray channel = counting({1, 24, 56, 1024});
  const MultiArray time = counting({1, 24, 1024, 8});
  const auto out = NemotronMultilingualEncoder::split(std::make_shared<Split>(split)).prediction(inputs(channel, time));
  const auto joined = *out.multiArray("cache_channel_out");
  ASSERT_EQ(joined.shape(), (Shape{1, 24, 56, 1024}));
  const std::int64_t half = 12 * 56 * 1024;
  // These are the first and last elements of each half. Element 688127 must have gained 1 and its
  // neighbour 688128 must have gained 2, so swapped halves or a seam that is off by one would
  // show.
  for (const std::int64_t i : {std::int64_t{0}, half - 1, half, 2 * half - 1}) {
    EXPECT_EQ(joined.value(i), channel.value(i) + (i < half ? 1 : 2)) << i;
  }
  EXPECT_EQ(out.multiArray("cache_time_out")->shape(), (Shape{1, 24, 1024, 8}));
  EXPECT_EQ(out.multiArray("cache_len_out")->value(0), 4);
  // Element 7 of the mel has the value 7, and 7 * 5 = 35. Applying the prompt twice would give
  // 175.
  EXPECT_EQ(out.multiArray("encoded")->value(7),
            35);  // prompt 5 reached the upper piece only
  // Five is the number of outputs that the upper piece declares.
  EXPECT_EQ(out.dictionary().size(), 5u);
  // The inputs are untouched.
  EXPECT_EQ(channel.value(half), static_cast<double>(half));
}

// One layer of {2, 4, 3, 5} holds 3 * 5 = 15 values, so layers 2 and 3 begin at 30. The second
// batch begins at 60 and must not be read.
TEST(NemotronSplitEncoder, SlicingReadsBatchZeroThroughItsStrides) {
  const MultiArray batched = counting({2, 4, 3, 5});
  const MultiArray lower = Split::sliceLayers(batched, 0, 2);
  const MultiArray upper = Split::sliceLayers(batched, 2, 4);
  ASSERT_EQ(lower.shape(), (Shape{1, 2, 3, 5}));
  for (std::int64_t i = 0; i < lower.count(); ++i) EXPECT_EQ(lower.value(i), static_cast<double>(i));
  for (std::int64_t i = 0; i < upper.count(); ++i) EXPECT_EQ(upper.value(i), static_cast<double>(30 + i));
  // The same values in a layout whose innermost stride is 2.
  std::vector<float> storage(2 * 4 * 3 * 5 * 2, -1.0f);
  // Values sit in the even places and -1 in the odd ones, so a copy that ignored the strides would
  // pick up -1. The strides follow from the innermost 2: 5 * 2 = 10, 3 * 10 = 30 and 4 * 30 = 120.
  for (std::int64_t i = 0; i < 60; ++i) storage[static_cast<std::size_t>(2 * i)] = static_cast<float>(i);
  const MultiArray strided(storage.data(), {1, 4, 3, 5}, MultiArrayDataType::float32, {120, 30, 10, 2});
  const MultiArray fromStrided = Split::sliceLayers(strided, 2, 4);
  for (std::int64_t i = 0; i < upper.count(); ++i) EXPECT_EQ(fromStrided.value(i), upper.value(i));
  // An empty range is allowed and gives an array with zero layers.
  EXPECT_EQ(Split::sliceLayers(batched, 2, 2).shape(), (Shape{1, 0, 3, 5}));
  // Stacking undoes the cut: the two halves give back the values 0 to 59 in order, with a batch
  // size of 1.
  const MultiArray joined = Split::stackCaches(lower, upper);
  ASSERT_EQ(joined.shape(), (Shape{1, 4, 3, 5}));
  for (std::int64_t i = 0; i < joined.count(); ++i) EXPECT_EQ(joined.value(i), static_cast<double>(i));
}

TEST(NemotronSplitEncoder, LayoutsThatCannotBeCutOrJoinedAreRefused) {
  // The rows fail for different reasons: three dimensions where four are needed, an end of 3 in a
  // cache of 2 layers, and float16 elements in a shape that could otherwise be cut.
  const struct {
    MultiArray cache;
    std::int64_t end;
  } cases[] = {{counting({1, 4, 3}), 2},
               {counting({1, 2, 3, 5}), 3},
               {MultiArray({1, 4, 3, 5}, MultiArrayDataType::float16), 2}};
  for (const auto& c : cases) {
    try {
      Split::sliceLayers(c.cache, 0, c.end);
      ADD_FAILURE();
    } catch (const ASRError& e) {
      EXPECT_EQ(e.message(), "Split encoder: unexpected cache layout " + platform::ml::shapeText(c.cache.shape()));
    }
  }
  try {
    // Only the layer counts may differ between stacked caches; here the next dimension is 3 in one
    // and 4 in the other.
    Split::stackCaches(counting({1, 2, 3, 5}), counting({1, 2, 4, 5}));
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.message(), "Split encoder: cannot stack caches [1, 2, 3, 5] and [1, 2, 4, 5]");
  }
  // Halving applies to the second of four dimensions, 24 to 12. A shape of three dimensions comes
  // back unchanged.
  EXPECT_EQ(Split::perHalfCacheShape({1, 24, 56, 1024}), (Shape{1, 12, 56, 1024}));
  EXPECT_EQ(Split::perHalfCacheShape({24, 56, 1024}), (Shape{24, 56, 1024}));
}

TEST(NemotronSplitEncoder, RunsFailOnMissingInputsAndOddLayerCounts) {
  // The bodies take two layers each, so a whole cache must have four.
  SplitPieces pieces({1, 2, 3, 5}, {1, 2, 5, 2});
  const auto split = Split::load(pieces.dir(), {});
  try {
    split.prediction(inputs(counting({1, 4, 3, 5}), counting({1, 4, 5, 2}), false));
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.message(), "Split encoder: missing prompt_id");
  }
  // Five layers have no equal halves, and {5} has no layer dimension. The message gives the shape
  // of the whole cache as the caller passed it, not that of a half.
  for (const Shape& odd : {Shape{1, 5, 3, 5}, Shape{5}}) {
    try {
      split.prediction(inputs(counting(odd), counting({1, 4, 5, 2})));
      ADD_FAILURE();
    } catch (const ASRError& e) {
      EXPECT_EQ(e.message(), "Split encoder: unexpected cache layout " + platform::ml::shapeText(odd));
    }
  }
  // The same loaded encoder succeeds with four layers, so the earlier errors came from the inputs
  // and did not spoil it for later runs.
  const auto out = split.prediction(inputs(counting({1, 4, 3, 5}), counting({1, 4, 5, 2})));
  EXPECT_EQ(out.multiArray("cache_channel_out")->shape(), (Shape{1, 4, 3, 5}));
}

TEST(NemotronSplitEncoder, TheMetadataCheckComparesDeclaredHalvesWithTheWholeCaches) {
  // The channel cache is declared with all 24 layers where a half should have 12, while the time
  // cache is right. One mismatch is enough for a refusal, and the message lists both sides in
  // full: halves for the pieces, whole caches for the metadata.
  SplitPieces pieces({1, 24, 56, 1024}, {1, 12, 1024, 8});
  const auto split = Split::load(pieces.dir(), {});
  NemotronMultilingualStreamingConfig config;
  config.melFeatures = 4;
  config.totalMelFrames = 6;
  try {
    split.validate(config);
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.message(),
              "The split encoder (mel [1, 4, 6], per-half caches [1, 24, 56, "
              "1024] / [1, 12, 1024, 8]) does not match "
              "this model's metadata (mel [1, 4, 6], caches [1, 24, 56, 1024] "
              "/ [1, 24, 1024, 8])");
  }
  // Rank-3 metadata shapes are compared unhalved.
  SplitPieces rank3({24, 56, 1024}, {24, 1024, 8});
  // Only declared shapes are compared here and nothing is run; sliceLayers itself refuses a cache
  // of three dimensions.
  config.cacheChannelShape = {24, 56, 1024};
  config.cacheTimeShape = {24, 1024, 8};
  EXPECT_NO_THROW(Split::load(rank3.dir(), {}).validate(config));
}

TEST(NemotronSplitEncoder, LoadingAndCompletenessFollowThePieceFiles) {
  SplitPieces pieces({1, 2, 3, 5}, {1, 2, 5, 2});
  EXPECT_TRUE(Split::isComplete(pieces.dir()));
  EXPECT_EQ(Split::repositorySubpath(), "encoder-split/2240ms");
  // A leftover .partial file makes the set incomplete even though the three piece folders are
  // still there, so a download that broke off does not count as finished.
  std::ofstream(pieces.dir() / "encoder_body_0_11.mlmodelc" / "weights" / "main.onnx.partial") << "x";
  EXPECT_FALSE(Split::isComplete(pieces.dir()));
  std::filesystem::remove_all(pieces.dir() / "encoder_body_12_23.mlmodelc");
  EXPECT_FALSE(Split::isComplete(pieces.dir()));
  try {
    // The error names the absent folder and where it was looked for. The .partial file still lying
    // in the lower piece is not what gets reported.
    Split::load(pieces.dir(), {});
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.message(), "Split encoder piece encoder_body_12_23.mlmodelc not found in " + pieces.dir().string());
  }
}

// The single form hands its inputs to the one model. This model declares only mel, so no caches or
// prompt are needed, and Neg turns element 3 into -3.
TEST(NemotronSingleEncoder, RunsItsOneModel) {
  auto temp = platform::PrivateTempFolder::create("nemotron-single-");
  const auto folder = mltest::writeModelFolder(temp.path(), "encoder", mltest::onnxFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    single (float[1, 4, 6] mel) => (float[1, 4, 6] encoded) { encoded = Neg(mel) })"));
  const auto encoder = NemotronMultilingualEncoder::single(Model::load(folder));
  EXPECT_FALSE(encoder.isSplit());
  const auto out = encoder.prediction(DictionaryFeatureProvider({{"mel", counting({1, 4, 6})}}));
  EXPECT_EQ(out.multiArray("encoded")->value(3), -3);
}

}  // namespace
}  // namespace dezerezizi
