/*
 * Loads generated Cohere model folders through CoherePipeline and checks what comes back: cache
 * length and type, compute units, vocabulary, log lines and the exact text of errors. The
 * CohereLoading fixture captures the log, so a test loads first and then looks for the messages.
 * Failing loads go through loadError, which turns the thrown CohereAsrError into a value whose
 * kind and detail can be compared. The last tests call the pipeline's static helpers directly,
 * with shape constraints built in memory and vocab.json files written to a temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Dezerezizi/Cohere/CohereAsrError.h"
#include "Dezerezizi/Cohere/CoherePipeline.h"
#include "Dezerezizi/tests/Cohere/CohereTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Errors/ModelError.h"

namespace dezerezizi {
namespace {

using platform::ml::ComputeUnits;
using platform::ml::MultiArrayConstraint;
using platform::ml::MultiArrayDataType;
using platform::ml::ShapeConstraintType;
using Variant = CoherePipeline::DecoderVariant;
using testing::cohereBroken;
using testing::cohereScripted;

class CohereLoading : public testing::LogCapture {
 protected:
  // Compares whole messages, not substrings, so any change to the wording of a log line in the
  // pipeline fails the tests that name it.
  bool logged(const std::string& text) const {
    const auto messages = loggedMessages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }
};

// Passes one folder for all three path arguments. An exception of another type is not caught here
// and fails the calling test by itself.
CohereAsrError loadError(const std::filesystem::path& folder, Variant variant) {
  try {
    CoherePipeline::loadModels(folder, folder, folder, variant);
  } catch (const CohereAsrError& e) {
    return e;
  }
  // ADD_FAILURE records the failure without returning, which FAIL could not do in a function that
  // returns a value. The error returned next merely lets the caller's comparisons run on.
  ADD_FAILURE() << "loaded " << folder;
  return CohereAsrError::generationFailed("none");
}

TEST_F(CohereLoading, EveryVariantAndCacheType) {
  const struct {
    const char* pack;
    Variant variant;
    int length;
    MultiArrayDataType type;
  } cases[] = {{"f16", Variant::v3, 160, MultiArrayDataType::float16},
               {"f16", Variant::v2, 160, MultiArrayDataType::float16},
               {"f16", Variant::v1, 160, MultiArrayDataType::float16},
               {"f32", Variant::v3, 160, MultiArrayDataType::float32},
               {"f32", Variant::v1, 160, MultiArrayDataType::float32},
               {"short", Variant::v2, 24, MultiArrayDataType::float16}};
  // The expected length and type belong to the pack: f16 and f32 have 160 slots and differ in
  // element type, while short has 24. The variant must not change either.
  for (const auto& c : cases) {
    const auto models = testing::loadCohere(c.pack, c.variant);
    EXPECT_EQ(models.cacheLength, c.length) << c.pack;
    EXPECT_EQ(models.cacheDataType, c.type) << c.pack;
    EXPECT_EQ(models.decoderVariant, c.variant);
    EXPECT_EQ(models.vocabulary.size(), 16384u);
    // Id 1000 is the first scripted English word. U+2581 marks a word start in the SentencePiece
    // manner, so the raw vocabulary entry differs from the text "hello" that a transcript shows.
    EXPECT_EQ(models.vocabulary.at(1000), "\u2581hello");
    EXPECT_EQ(models.encoderComputeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoderComputeUnits, ComputeUnits::cpuAndNeuralEngine);
  }
}

TEST_F(CohereLoading, DefaultUnitsAreLogged) {
  const auto folder = cohereScripted("f16");
  // No compute units are passed, so the "(cpu-ane)" in the messages below shows the default for
  // both models.
  CoherePipeline::loadModels(folder, folder, folder, Variant::v3);
  EXPECT_TRUE(logged("Loading encoder from " + (folder / "cohere_encoder.mlmodelc").string() + " (cpu-ane)"));
  EXPECT_TRUE(logged("Loading decoder from " + (folder / "cohere_decoder_cache_external_v3.mlmodelc").string() +
                     " (cpu-ane)"));
  EXPECT_TRUE(logged("Decoder v3: 160-slot KV cache"));
  EXPECT_TRUE(logged("Loaded vocabulary with 16384 tokens"));
}

TEST_F(CohereLoading, UnitsPerModel) {
  const auto folder = cohereScripted("f16");
  const auto models = CoherePipeline::loadModels(folder, folder, folder, Variant::v1, ComputeUnits::cpuOnly,
                                                 std::nullopt, ComputeUnits::all);
  EXPECT_EQ(models.encoderComputeUnits, ComputeUnits::cpuOnly);
  EXPECT_EQ(models.decoderComputeUnits, ComputeUnits::all);
  // The fields above record what was asked for; these two read the loaded models' own
  // configurations, so units that were noted but not applied would be noticed.
  EXPECT_EQ(models.encoder.configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_EQ(models.decoder.configuration().computeUnits, ComputeUnits::all);
  // The v1 decoder's file name carries no variant suffix, unlike _v2 and _v3.
  EXPECT_TRUE(logged("Loading decoder from " + (folder / "cohere_decoder_cache_external.mlmodelc").string() +
                     " (all)"));
}

TEST_F(CohereLoading, MissingDecoderFailsBeforeTheEncoder) {
  auto temp = platform::PrivateTempFolder::create("cohere-missing-");
  // The folder is empty, so encoder and decoder are both missing. The error must name the decoder,
  // which proves that it is looked for first.
  const auto error = loadError(temp.path(), Variant::v2);
  EXPECT_EQ(error.kind(), CohereAsrError::Kind::modelNotFound);
  EXPECT_EQ(error.detail(), "Decoder not found at " +
                                (temp.path() / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                                " (variant: v2).");
  // Searches for a substring, since the full message would contain the path. An encoder load
  // started before the decoder check would leave this line in the log.
  for (const auto& message : loggedMessages()) EXPECT_EQ(message.find("Loading encoder"), std::string::npos);
}

TEST_F(CohereLoading, MissingEncoderIsTheRuntimesError) {
  auto temp = platform::PrivateTempFolder::create("cohere-no-encoder-");
  const auto scripted = cohereScripted("f16");
  // The decoder exists here and the encoder does not. The runtime's ModelError reaches the caller
  // as it is, not wrapped in a CohereAsrError.
  EXPECT_THROW(CoherePipeline::loadModels(temp.path(), scripted, scripted, Variant::v3), platform::ml::ModelError);
}

TEST_F(CohereLoading, BrokenDecodersAreNamed) {
  const struct {
    const char* pack;
    Variant variant;
    CohereAsrError::Kind kind;
    // The text that follows the decoder's path in the message; the loop below puts the common
    // beginning in front of it.
    std::string detail;
  } cases[] = {
      {"no-rank4-key-cache", Variant::v3, CohereAsrError::Kind::decodingFailed,
       " is not cache-external (missing rank-4 k_cache_0)."},
      {"mask-one-short", Variant::v3, CohereAsrError::Kind::decodingFailed,
       ": static attention_mask length does not match the 160-slot KV cache (variant v3)."},
      {"empty-cache", Variant::v1, CohereAsrError::Kind::decodingFailed,
       " declares an empty KV cache (k_cache_0 shape [1, 8, 0, 128])."},
  };
  for (const auto& c : cases) {
    const auto folder = cohereBroken(c.pack);
    const auto error = loadError(folder, c.variant);
    EXPECT_EQ(error.kind(), c.kind) << c.pack;
    EXPECT_EQ(error.detail(), "Decoder at " + (folder / CoherePipeline::decoderFileName(c.variant)).string() +
                                  c.detail);
  }
}

TEST_F(CohereLoading, V1NeverReadsTheMask) {
  // A v3 decoder whose attention mask is one shorter than its 160-slot cache. The variant argument
  // decides whether the mask is compared, not the file: as v1 the cache alone gives 160, as v2 the
  // mismatch throws.
  const auto path = cohereBroken("mask-one-short") / "cohere_decoder_cache_external_v3.mlmodelc";
  const auto decoder = platform::ml::Model::load(path);
  EXPECT_EQ(CoherePipeline::detectCacheLength(decoder, Variant::v1, path), 160);
  EXPECT_THROW(CoherePipeline::detectCacheLength(decoder, Variant::v2, path), CohereAsrError);
}

TEST(CohereDimensions, LargestAcceptedExtent) {
  MultiArrayConstraint fixed{MultiArrayDataType::float16, {1, 8, 448, 128}, {}};
  EXPECT_EQ(CoherePipeline::maxDimension(fixed, 2), 448);
  // The shape has axes 0 to 3, so axis 4 does not exist and gives 0 instead of an out-of-range
  // read.
  EXPECT_EQ(CoherePipeline::maxDimension(fixed, 4), 0);
  MultiArrayConstraint range = fixed;
  range.shape = {1, 8, 1, 128};
  range.shapeConstraint.type = ShapeConstraintType::range;
  range.shapeConstraint.sizeRangeForDimension = {{1, 1}, {8, 8}, {1, 1024}, {128, 128}};
  // With a range constraint the upper bound counts, not the default shape: axis 2 defaults to 1
  // but accepts up to 1024.
  EXPECT_EQ(CoherePipeline::maxDimension(range, 2), 1024);
  range.shapeConstraint.sizeRangeForDimension[2].upperBound.reset();
  EXPECT_EQ(CoherePipeline::maxDimension(range, 2), 1);  // unbounded: the default shape stands
  // The range list now ends before axis 2, so the default shape's 1 is used again.
  range.shapeConstraint.sizeRangeForDimension.resize(2);
  EXPECT_EQ(CoherePipeline::maxDimension(range, 2), 1);
  MultiArrayConstraint enumerated = fixed;
  enumerated.shapeConstraint.type = ShapeConstraintType::enumerated;
  // The largest extent among the enumerated shapes wins, here 300, even though the default shape
  // says 448. The two-axis shape has no axis 2 and is passed over.
  enumerated.shapeConstraint.enumeratedShapes = {{1, 8, 100, 128}, {1, 8, 300, 128}, {1, 8}};
  EXPECT_EQ(CoherePipeline::maxDimension(enumerated, 2), 300);
  // No enumerated shape reaches axis 2 any more, so the result falls back to the default shape's
  // 448.
  enumerated.shapeConstraint.enumeratedShapes = {{1, 8}};
  EXPECT_EQ(CoherePipeline::maxDimension(enumerated, 2), 448);
}

TEST(CohereComputeUnits, Labels) {
  EXPECT_EQ(CoherePipeline::computeUnitsLabel(ComputeUnits::cpuOnly), "cpu-only");
  EXPECT_EQ(CoherePipeline::computeUnitsLabel(ComputeUnits::cpuAndGPU), "cpu-gpu");
  EXPECT_EQ(CoherePipeline::computeUnitsLabel(ComputeUnits::all), "all");
  EXPECT_EQ(CoherePipeline::computeUnitsLabel(ComputeUnits::cpuAndNeuralEngine), "cpu-ane");
  // A value without a label of its own still yields text, so logging it cannot fail.
  EXPECT_EQ(CoherePipeline::computeUnitsLabel(static_cast<ComputeUnits>(9)), "unknown");
}

TEST(CohereVocabulary, DecimalKeysOnly) {
  auto temp = platform::PrivateTempFolder::create("cohere-vocab-");
  const struct {
    const char* json;
    std::size_t entries;
  } good[] = {{R"({"0": "a", "x": "b", "12": "c"})", 2}, {R"({"+7": "a", "-2": "b", "1.5": "c", "": "d"})", 2},
              {R"({})", 0}};
  // Keys that are not whole numbers are skipped without an error, while a sign is accepted: "+7"
  // and "-2" count, "1.5" and the empty key do not. An empty object is a valid vocabulary with no
  // entries.
  for (const auto& c : good) {
    testing::writeText(temp.path() / "vocab.json", c.json);
    const auto vocabulary = CoherePipeline::loadVocabulary(temp.path());
    EXPECT_EQ(vocabulary.size(), c.entries) << c.json;
  }
  // The loop left an empty object in vocab.json, so the first sample is written again before its
  // ids are looked up.
  testing::writeText(temp.path() / "vocab.json", R"({"0": "a", "x": "b", "12": "c"})");
  const auto vocabulary = CoherePipeline::loadVocabulary(temp.path());
  EXPECT_EQ(vocabulary.at(0), "a");
  EXPECT_EQ(vocabulary.at(12), "c");
  // Unlike a bad key, a value that is not a string, or a top level that is not an object, rejects
  // the whole file.
  for (const char* bad : {R"({"0": "a", "1": 7})", R"(["a", "b"])", R"("text")", R"({"0": null})"}) {
    testing::writeText(temp.path() / "vocab.json", bad);
    try {
      CoherePipeline::loadVocabulary(temp.path());
      ADD_FAILURE() << bad;
    } catch (const CohereAsrError& e) {
      // errorDescription puts the kind's text before the detail; the detail alone is "Invalid
      // vocab.json format".
      EXPECT_EQ(e.errorDescription(), "Model not found: Invalid vocab.json format");
    }
  }
  // The closing brace is missing, so this is not JSON at all. The test leaves the exception type
  // open.
  testing::writeText(temp.path() / "vocab.json", R"({"0": "a")");
  EXPECT_ANY_THROW(CoherePipeline::loadVocabulary(temp.path()));
}

TEST(CohereVocabulary, BrokenPackFailsTheLoad) {
  // The vocabulary error must also come out of a complete loadModels call, not just out of
  // loadVocabulary.
  const auto error = loadError(cohereBroken("vocab-number-value"), Variant::v3);
  EXPECT_EQ(error.kind(), CohereAsrError::Kind::modelNotFound);
  EXPECT_EQ(error.detail(), "Invalid vocab.json format");
}

}  // namespace
}  // namespace dezerezizi
