/*
 * Checks how the StyleTTS2 constants fit together and what its errors say. The first test ties
 * constants to each other, so changing one without its partner fails. The second builds each error
 * through its factory and compares kind and text, then reads back the values some errors carry.
 */
#include <gtest/gtest.h>

#include <string>

#include "Dezerezizi/StyleTTS2/StyleTTS2Constants.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"

namespace dezerezizi {
namespace {

namespace C = StyleTTS2Constants;
using Kind = StyleTTS2Error::Kind;

// The largest bucket holds 256 tokens and one position goes to the pad, which leaves 255 phonemes
// per chunk. The limit is checked as a number and against the last bucket, so both must change
// together.
TEST(StyleTTS2ConstantsTest, ChunkLimitLeavesOneBucketPositionForThePad) {
  EXPECT_EQ(C::maxPhonemeChunkLength, 255);
  EXPECT_EQ(C::maxPhonemeChunkLength, C::tokenBuckets.back() - 1);
  EXPECT_EQ(C::styleHalfDim * 2, C::styleDim);
  EXPECT_EQ(C::samplesPerFrame, C::hopLength);
}

TEST(StyleTTS2ErrorTest, EveryCaseHasItsDescription) {
  // Descriptions are compared word for word, so rewording a message means changing its row. Counts
  // are printed as given, even a negative one such as -12.
  const struct {
    StyleTTS2Error error;
    Kind kind;
    std::string description;
  } cases[] = {
      {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), Kind::modelFileNotFound,
       "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
      {StyleTTS2Error::corruptedModel("ref_encoder_fp16.mlmodelc", "bad graph"), Kind::corruptedModel,
       "StyleTTS2 model appears corrupted: ref_encoder_fp16.mlmodelc (bad graph)"},
      {StyleTTS2Error::downloadFailed("offline"), Kind::downloadFailed, "StyleTTS2 download failed: offline"},
      {StyleTTS2Error::unsupportedReferenceAudio("empty file"), Kind::unsupportedReferenceAudio,
       "StyleTTS2 reference audio could not be loaded: empty file"},
      {StyleTTS2Error::textTooLong(300, 256), Kind::textTooLong,
       "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
      {StyleTTS2Error::noBucketAvailable(-12), Kind::noBucketAvailable,
       "No StyleTTS2 token-axis bucket fits -12 tokens (max bucket = 256)."},
      {StyleTTS2Error::phonemizationFailed("no words"), Kind::phonemizationFailed,
       "StyleTTS2 phonemization failed: no words"},
      {StyleTTS2Error::inferenceFailed("bert", "expected 2 outputs, got 3"), Kind::inferenceFailed,
       "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
      {StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 64]", "[1, 512, 57]"), Kind::invalidTensorShape,
       "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 512, 57]"},
      {StyleTTS2Error::notInitialized(), Kind::notInitialized,
       "StyleTTS2 manager has not been initialized. Call initialize() first."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.description;
    EXPECT_EQ(c.error.localizedDescription(), c.description);
    // Code that catches a plain std::exception sees the same text as localizedDescription().
    EXPECT_STREQ(c.error.what(), c.description.c_str());
  }
  // The first argument, here the tensor's name, comes back from message(); the two shapes have
  // accessors of their own.
  const auto shape = StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[1, 4]");
  EXPECT_EQ(shape.message(), "duration_logits");
  EXPECT_EQ(shape.expected(), "[1, T, C]");
  EXPECT_EQ(shape.got(), "[1, 4]");
  EXPECT_EQ(StyleTTS2Error::textTooLong(300, 256).maxLength(), 256);
  EXPECT_EQ(StyleTTS2Error::noBucketAvailable(257).tokenCount(), 257);
}

}  // namespace
}  // namespace dezerezizi
