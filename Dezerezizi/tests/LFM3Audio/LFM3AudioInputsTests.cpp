/*
 * Checks the named inputs handed to the model and the array helpers that fill them: half and int32
 * builders, zero arrays shaped after a model description, and files read at an exact size. The
 * tests stand alone and share only lfm3Feature, which writes the description entries that
 * zeroInputs and zeroOutputBackings read. Failures are caught by lfm3FailureOf and compared by
 * kind or by wording, so a changed error text shows up here.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/tests/LFM3Audio/LFM3AudioTestSupport.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioInputs.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using platform::ml::FeatureDescription;
using platform::ml::FeatureType;
using platform::ml::ModelDescription;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// The kind defaults to a multi-array; passing FeatureType::state gives an entry that zeroInputs
// has to leave out.
FeatureDescription lfm3Feature(const std::string& name, MultiArrayDataType type, platform::ml::Shape shape,
                               FeatureType kind = FeatureType::multiArray) {
  FeatureDescription d;
  d.name = name;
  d.type = kind;
  d.multiArrayConstraint.dataType = type;
  d.multiArrayConstraint.shape = std::move(shape);
  return d;
}

}  // namespace

TEST(LFM3AudioInputs, NamesAreFixedAtConstruction) {
  MultiArray a({2}, MultiArrayDataType::float16), b({3}, MultiArrayDataType::int32);
  LFM3AudioInputs inputs({{"x", a}, {"y", b}});
  EXPECT_EQ(inputs.featureNames(), (std::set<std::string>{"x", "y"}));
  ASSERT_TRUE(inputs.featureValue("x"));
  // Identity is checked, not equal contents: a lookup must give back the array that was put in,
  // not a copy of it.
  EXPECT_TRUE(inputs.featureValue("x")->multiArrayValue().isSameArray(a));
  EXPECT_FALSE(inputs.featureValue("z"));

  MultiArray c({2}, MultiArrayDataType::float16);
  inputs.set(c, "x");
  EXPECT_TRUE(inputs.featureValue("x")->multiArrayValue().isSameArray(c));
  // Setting the array that is already there must change nothing.
  inputs.set(c, "x");
  EXPECT_TRUE(inputs.featureValue("x")->multiArrayValue().isSameArray(c));

  // A new name is stored but never offered to the model.
  inputs.set(c, "extra");
  EXPECT_TRUE(inputs.featureValue("extra"));
  EXPECT_EQ(inputs.featureNames(), (std::set<std::string>{"x", "y"}));
  static_assert(!std::is_default_constructible_v<LFM3AudioInputs>);
}

TEST(LFM3AudioInputs, BuildersFillEveryElement) {
  const auto half = LFM3AudioArrays::makeFloat16Array({2, 3}, 1.5f);
  EXPECT_EQ(half.dataType(), MultiArrayDataType::float16);
  EXPECT_EQ(half.shape(), (platform::ml::Shape{2, 3}));
  // 1.5 as a half is sign 0, exponent 01111, fraction 1000000000, which is 0x3E00. The raw bits
  // are compared, so the encoding itself is pinned.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(half.data<std::uint16_t>()[i], 0x3E00);
  // Rounded to the nearest half: 1 + 2^-11 lies halfway and goes to even.
  EXPECT_EQ(LFM3AudioArrays::makeFloat16Array({1}, 1.0f + 1.0f / 2048).data<std::uint16_t>()[0], 0x3C00);
  const auto ints = LFM3AudioArrays::makeInt32Array({4}, -7);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ints.data<std::int32_t>()[i], -7);
}

TEST(LFM3AudioInputs, ZeroArraysFollowTheDescription) {
  ModelDescription description;
  description.inputDescriptionsByName["x"] = lfm3Feature("x", MultiArrayDataType::float32, {1, 4});
  description.inputDescriptionsByName["pos"] = lfm3Feature("pos", MultiArrayDataType::int32, {1});
  // A state feature is listed among the inputs but gets no zero array: three entries go in and two
  // arrays come out.
  description.inputDescriptionsByName["kv"] = lfm3Feature("kv", MultiArrayDataType::float16, {2}, FeatureType::state);
  description.outputDescriptionsByName["y"] = lfm3Feature("y", MultiArrayDataType::float64, {3});
  const auto inputs = LFM3AudioArrays::zeroInputs(description);
  ASSERT_EQ(inputs.size(), 2u);
  // The description asks for float32 and the array is float16; int32 keeps its type. The float64
  // output below becomes float16 in the same way.
  EXPECT_EQ(inputs.at("x").dataType(), MultiArrayDataType::float16);
  EXPECT_EQ(inputs.at("x").shape(), (platform::ml::Shape{1, 4}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(inputs.at("x").data<std::uint16_t>()[i], 0);
  EXPECT_EQ(inputs.at("pos").dataType(), MultiArrayDataType::int32);
  const auto outputs = LFM3AudioArrays::zeroOutputBackings(description);
  EXPECT_EQ(outputs.at("y").dataType(), MultiArrayDataType::float16);

  // An empty shape gives no element count to allocate, so the call must throw and name the output.
  description.outputDescriptionsByName["logits"] = lfm3Feature("logits", MultiArrayDataType::float16, {});
  const auto error = lfm3FailureOf([&] { LFM3AudioArrays::zeroOutputBackings(description); });
  EXPECT_EQ(error.description(), "Invalid LFM3-Audio model: output logits has no static shape");
}

TEST(LFM3AudioInputs, ExactFilesAreMappedAndCheckedBySize) {
  auto temp = platform::PrivateTempFolder::create("lfm3-exact-");
  const auto file = temp.path() / "embed_tokens.f16.bin";
  // The stream is a temporary that closes at the end of this statement, so the seven bytes are on
  // disk before the file is mapped.
  std::ofstream(file, std::ios::binary) << std::string(7, 'e');

  const auto bytes = LFM3AudioArrays::readExactFile(file, 7);
  EXPECT_EQ(bytes->size(), 7u);
  EXPECT_TRUE(bytes->isMapped());
  EXPECT_EQ(static_cast<char>(bytes->bytes()[6]), 'e');

  auto error = lfm3FailureOf([&] { LFM3AudioArrays::readExactFile(file, 8); });
  EXPECT_EQ(error.kind(), LFM3AudioError::Kind::invalidModel);
  EXPECT_EQ(error.text(), "embed_tokens.f16.bin is 7 bytes, expected 8");
  // A missing file is a different kind from a wrong size, and its text is the bare file name
  // without the folder.
  error = lfm3FailureOf([&] { LFM3AudioArrays::readExactFile(temp.path() / "missing.bin", 8); });
  EXPECT_EQ(error.kind(), LFM3AudioError::Kind::modelNotFound);
  EXPECT_EQ(error.text(), "missing.bin");
}
