/*
 * Pins down which files ModelNames requires for a repository and an optional variant, and how the
 * model paths are put together. The large table compares whole sets, while the other tests check
 * sizes, single members and the helpers that build a path from a variant, precision or length. Two
 * parts go beyond lookup: Sortformer variants are converted to configurations and back, and the
 * LuxTts variant is read from the environment. The last test asks for one lazily built set from
 * several threads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/SortformerConfig.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

using namespace dezerezizi;
namespace MN = dezerezizi::ModelNames;

namespace {
// NameSet stores std::string, so the view is copied into one for the lookup.
bool has(const NameSet& set, std::string_view name) { return set.count(std::string(name)) == 1; }

using platform::test::ScopedEnv;
}  // namespace

// What a variant means depends on the repository. For some it picks a precision or a bucket, for
// some a whole group of files, and for others the text is itself the file path. Text that is not
// recognised falls back to a default set in the rows that try it.
TEST(ModelNamesRequired, VariantsChooseTheEncoderOfParakeetV3AndCanary) {
  struct Case {
    Repo repo;
    // nullopt and empty text are different inputs. For sortformer an empty variant yields a set
    // holding one empty name, while no variant yields the full default set.
    OptionalText variant;
    // The views refer to string literals, which live for the whole program, so the table can hold
    // them without copies.
    std::vector<std::string_view> expected;
  };
  // Matching is case-sensitive: "int4" selects EncoderInt4, "INT4" the default Encoder, and
  // "Offline" is not "offline". Defaults also differ: canary without a variant gets the Int4 files
  // and needs "fp16" for the plain ones, while parakeetUnified "offline" gets the int8 encoder.
  // With "streaming-fp16" no encoder is in the set at all. For chatterboxNano, "extended" doubles
  // both limits, N500 to N1000 and T1000 to T2000.
  const Case cases[] = {
      {Repo::parakeetV3, "int8-v2", {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV3, "int4", {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV3, "INT4", {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV3, "fp16", {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV3, std::nullopt, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::canary1bV2, std::nullopt,
       {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "vocab.json"}},
      {Repo::canary1bV2, "fp16",
       {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
      {Repo::canary1bV2, "int8",
       {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc", "vocab.json"}},
      {Repo::diarizer, "offline",
       {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"}},
      {Repo::diarizer, "Offline", {"powerset_segmentation.mlmodelc", "voice_embedding_v2.mlmodelc"}},
      {Repo::diarizer, std::nullopt, {"powerset_segmentation.mlmodelc", "voice_embedding_v2.mlmodelc"}},
      {Repo::parakeetUnified, "offline-fp16",
       {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
        "metadata.json", "parakeet_unified_encoder.mlmodelc"}},
      {Repo::parakeetUnified, "offline",
       {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
        "metadata.json", "parakeet_unified_encoder_int8.mlmodelc"}},
      {Repo::parakeetUnified, "streaming-fp16",
       {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
        "metadata.json"}},
      {Repo::nemotronUnified, "offline_fp16",
       {"nemotron_unified_decoder.mlmodelc", "nemotron_unified_joint_decision_single_step.mlmodelc", "vocab.json",
        "metadata.json", "nemotron_unified_encoder.mlmodelc"}},
      {Repo::localVqe, "v1.2-256ms", {"localvqe-v1.2-1.3M-256ms.mlmodelc"}},
      {Repo::localVqe, "v1.2",
       {"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc", "localvqe-v1.2-1.3M-16ms.mlmodelc",
        "localvqe-v1.2-1.3M-256ms.mlmodelc"}},
      {Repo::sortformer, "", {""}},
      {Repo::nemotron3Diarization, "x/y.bin", {"x/y.bin"}},
      {Repo::nemotron3Diarization, std::nullopt, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
      {Repo::cohereTranscribeCoreml, "v1", {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}},
      {Repo::cohereTranscribeCoreml, "V1",
       {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v3.mlmodelc", "vocab.json"}},
      {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
      {Repo::senseVoiceSmall, "fp16", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
      {Repo::parakeetTdtCtc110m, std::nullopt, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {Repo::parakeetCtc06b, std::nullopt, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "vocab.json"}},
      {Repo::bark3Clean, std::nullopt,
       {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::chatterboxNano, "Extended",
       {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
        "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
      {Repo::chatterboxNano, "extended",
       {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
        "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
      {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
      {Repo::kokoroAneZh, std::nullopt,
       {"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc", "KokoroProsody_v2.mlmodelc",
        "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail_v2.mlmodelc", "vocab.json",
        "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"}},
      {Repo::kokoro, std::nullopt, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
      {Repo::paradeeV13G2P, std::nullopt, {"ParadeeG2P.mlmodelc", "paradee_g2p.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.repo.rawValue()) + " / " + std::string(c.variant.value_or("<none>")));
    NameSet expected;
    for (auto name : c.expected) expected.insert(std::string(name));
    // Whole sets are compared, so a superfluous name fails just as a missing one does. Order in
    // the table does not matter.
    EXPECT_EQ(MN::requiredModels(c.repo, c.variant), expected);
  }
}

TEST(ModelNamesRequired, LsEendTakesAModelPathOrAllTwenty) {
  const auto path = MN::LSEEND::modelPath(MN::LSEEND::Variant::ami, MN::LSEEND::StepSize::step100ms);
  EXPECT_EQ(path, "100ms/ls_eend_ami_100ms.mlmodelc");
  // Cuts the nine characters of ".mlmodelc", leaving "100ms/ls_eend_ami_100ms". The variant is
  // given without the extension, and requiredModels adds it again.
  const std::string variant = path.substr(0, path.size() - std::string(".mlmodelc").size());
  EXPECT_EQ(MN::requiredModels(Repo::lseendAmi, variant), NameSet{path});
  // Without a variant, each of the four repositories gives twenty paths, including one for dih2.
  // The set is therefore not narrowed to the repository's own data set.
  for (Repo repo : {Repo::lseendAmi, Repo::lseendCallHome, Repo::lseendDihard2, Repo::lseendDihard3}) {
    const auto all = MN::requiredModels(repo);
    EXPECT_EQ(all.size(), 20u);
    EXPECT_TRUE(has(all, "500ms/ls_eend_dih2_500ms.mlmodelc"));
  }
  // Raw values count steps of 100 ms, so 3 is 300ms. 0 and 6 lie just outside the range and give
  // nullopt.
  EXPECT_EQ(MN::LSEEND::stepSizeFromRawValue(0), std::nullopt);
  EXPECT_EQ(MN::LSEEND::stepSizeFromRawValue(6), std::nullopt);
  ASSERT_EQ(MN::LSEEND::stepSizeFromRawValue(3), MN::LSEEND::StepSize::step300ms);
  EXPECT_EQ(MN::LSEEND::description(MN::LSEEND::StepSize::step300ms), "300ms");
  EXPECT_EQ(MN::LSEEND::defaultModelList(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
  EXPECT_EQ(MN::LSEEND::repo(MN::LSEEND::Variant::callhome), Repo(Repo::lseendCallHome));
}

// Variants cut the set down by task or by runtime. The full set is 3 + 4 = 7 files for recognition
// plus 3 + 1 + 1 = 5 for speech output, together 12.
TEST(ModelNamesRequired, AudioLanguageModelSetsFollowTheirDefinitions) {
  // Set F is recognition (three backbone folders and four audio-input files)
  // plus speech output (three codec files, the depth decoder and its tables).
  EXPECT_EQ(MN::requiredModels(Repo::lfm3Audio).size(), 12u);
  EXPECT_EQ(MN::requiredModels(Repo::lfm3Audio, "coreai").size(), 7u);
  EXPECT_EQ(MN::requiredModels(Repo::lfm3Audio, "recognition").size(), 7u);
  // Of the recognition files, this variant keeps just the audio inputs; the backbone folders are
  // left out.
  EXPECT_EQ(MN::requiredModels(Repo::lfm3Audio, "coreai-recognition"), MN::LFM3Audio::audioInputModels());
  // An unknown variant is not an error. It still brings the backbone, the depth decoder and the
  // codec files.
  const auto all = MN::requiredModels(Repo::lfm3Audio, "other");
  EXPECT_TRUE(has(all, "coreml/LFM3-A-C4160-int8b32.mlmodelc"));
  EXPECT_TRUE(has(all, "coreml/DepthDecoder-fp16.mlmodelc"));
  EXPECT_TRUE(has(all, "assets/codec_head.f32.bin"));

  // An .aimodel is a folder whose files are listed one by one. Recognition needs the three files
  // of the backbone, and the other three of the six belong to the speech side.
  const auto coreAI = MN::requiredModels(Repo::lfm3AudioCoreAI);
  EXPECT_EQ(coreAI.size(), 6u);
  EXPECT_TRUE(has(coreAI, "coreai/DepthDecoder-fp16-gpu.aimodel/main.hash"));
  const auto coreAIRecognition = MN::requiredModels(Repo::lfm3AudioCoreAI, "recognition");
  EXPECT_EQ(coreAIRecognition, (NameSet{"coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/main.mlirb",
                                        "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/main.hash",
                                        "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/metadata.json"}));
}

TEST(ModelNamesRequired, EveryRepositoryHasANonEmptyDefaultSet) {
  // A repository added to allCases() without a set of its own fails here, and the raw value in the
  // message says which one.
  for (Repo repo : Repo::allCases()) EXPECT_FALSE(MN::requiredModels(repo).empty()) << repo.rawValue();
}

TEST(ModelNamesSortformer, PathsAndConfigurations) {
  using MN::Sortformer::ModelPrecision;
  using MN::Sortformer::Variant;
  // The path is made of the precision folder followed by the variant's file name.
  EXPECT_EQ(MN::Sortformer::modelPath(Variant::balancedV2, ModelPrecision::palettized),
            "v3/palettized/SortformerReveroLow_v2.mlmodelc");
  // The default path is also a constant of its own; this check keeps it in step with the path
  // computed for the default variant.
  EXPECT_EQ(MN::Sortformer::modelPath(MN::Sortformer::defaultVariant), MN::Sortformer::defaultModelPath);
  EXPECT_EQ(MN::Sortformer::offlineModelPath(ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
  EXPECT_EQ(MN::Sortformer::defaultRequiredModels().size(), 7u);
  EXPECT_EQ(MN::requiredModels(Repo::sortformer), MN::Sortformer::defaultRequiredModels());
  EXPECT_EQ(MN::Sortformer::precisionFromRawValue("palettized"), ModelPrecision::palettized);
  // Precision names are case-sensitive too, and an unknown one gives nullopt instead of a default.
  EXPECT_EQ(MN::Sortformer::precisionFromRawValue("Palettized"), std::nullopt);

  // A round trip for every variant: its configuration must be recognised as that variant and must
  // lead to the same model path.
  for (auto variant : MN::Sortformer::allVariants) {
    const auto config = MN::Sortformer::config(variant);
    EXPECT_TRUE(MN::Sortformer::matches(variant, config));
    EXPECT_EQ(MN::Sortformer::modelPath(config), MN::Sortformer::modelPath(variant));
  }
  auto high = MN::Sortformer::config(Variant::highContextV2);
  EXPECT_EQ(high.chunkLen, 340);
  // One step off is enough: 339 instead of 340 no longer matches. The model is tied to its exact
  // chunk length, so a close value must not be accepted.
  high.chunkLen -= 1;
  EXPECT_FALSE(MN::Sortformer::matches(Variant::highContextV2, high));
  EXPECT_FALSE(MN::Sortformer::matches(Variant::fastV2, MN::Sortformer::config(Variant::balancedV2)));
  SortformerConfig none = MN::Sortformer::config(Variant::fastV2);
  // The remaining fields still describe fastV2, but the path is looked up through modelVariant
  // alone, so without it there is no path.
  none.modelVariant.reset();
  EXPECT_EQ(MN::Sortformer::modelPath(none), std::nullopt);
}

// The variant text is split into a placement and a suffix. "ane-int8" asks for fixed-length
// estimators such as L512 with the int8 ending, 8 files in all, while "dyn-" asks for a single
// estimator of dynamic length, 6 files in all.
TEST(ModelNamesSynthesis, SupertonicVectorEstimators) {
  namespace S = MN::Supertonic3;
  const auto ane = S::requiredModels("ane-int8");
  EXPECT_EQ(ane.size(), 8u);
  EXPECT_TRUE(has(ane, "VectorEstimatorVariants/VectorEstimator_v2_L512_int8.mlmodelc"));
  const auto dyn = S::requiredModels("dyn-");
  EXPECT_EQ(dyn.size(), 6u);
  // The suffix after "dyn-" is empty but present, so the underscore that joins it stays in the
  // name.
  EXPECT_TRUE(has(dyn, "VectorEstimatorVariants/VectorEstimator_v2_.mlmodelc"));
  EXPECT_TRUE(has(S::requiredModels(std::nullopt), "VectorEstimator_v2.mlmodelc"));
  // With neither length nor suffix the base file at the top level is used; either one moves the
  // file into the VectorEstimatorVariants folder.
  EXPECT_EQ(S::vectorEstimatorFile(std::nullopt, std::nullopt), "VectorEstimator_v2.mlmodelc");
  EXPECT_EQ(S::vectorEstimatorFile(256, std::nullopt), "VectorEstimatorVariants/VectorEstimator_v2_L256.mlmodelc");
  EXPECT_EQ(S::vectorEstimatorName(std::nullopt, ""), "VectorEstimator_v2_");
}

TEST(ModelNamesSynthesis, StyleTtsBucketsAndPocketTtsPlacements) {
  // There is no bucket of length 96, so the helper returns nothing, and "t96" as a variant falls
  // back to the default eight files instead of an empty set.
  EXPECT_TRUE(MN::StyleTTS2::bucketFiles(96).empty());
  EXPECT_EQ(MN::requiredModels(Repo::styletts2, "t96"), MN::StyleTTS2::defaultRequiredModels());
  EXPECT_EQ(MN::StyleTTS2::defaultRequiredModels().size(), 8u);
  EXPECT_EQ(MN::requiredModels(Repo::styletts2, "all").size(), 14u);

  using P = PocketTtsModelPlacement;
  // The placement swaps one step model for another: gpu takes flowlm_stepv2 and ane takes
  // flowlm_step_ane. The two are alternatives, so the ane set must not contain the gpu file.
  EXPECT_TRUE(has(MN::PocketTTS::requiredModels(true, P::gpu), "flowlm_stepv2.mlmodelc"));
  EXPECT_TRUE(has(MN::PocketTTS::requiredModels(true, P::ane), "flowlm_step_ane.mlmodelc"));
  EXPECT_FALSE(has(MN::PocketTTS::requiredModels(true, P::ane), "flowlm_stepv2.mlmodelc"));
  EXPECT_EQ(MN::PocketTTS::requiredModels(false, P::aneState).size(), 3u);
  // Without a variant the repository behaves as false and gpu do here.
  EXPECT_EQ(MN::requiredModels(Repo::pocketTts), MN::PocketTTS::requiredModels(false, P::gpu));
  EXPECT_EQ(MN::Inflect::requiredModels().size(), 9u);
  EXPECT_TRUE(has(MN::Inflect::requiredModels(), "synthesizer_f2048.mlmodelc"));
}

TEST(ModelNamesSynthesis, LuxTtsVariantComesFromTheEnvironment) {
  {
    // Each value sits in its own block so that ScopedEnv undoes it before the next is set.
    // Surrounding white space is trimmed and case ignored, so "  ANE\n" selects the ane folder.
    ScopedEnv env("DEZEREZIZI_LUXTTS_VARIANT", "  ANE\n");
    EXPECT_TRUE(has(MN::requiredModels(Repo::luxtts), "ane/TextEncoder.mlmodelc"));
    // An explicit variant wins over the environment and is used as the folder name as it stands.
    EXPECT_TRUE(has(MN::requiredModels(Repo::luxtts, "custom"), "custom/FmDecoder.mlmodelc"));
  }
  {
    // A value from the environment must be a known one; "tpu" is not, so the gpu default applies.
    ScopedEnv env("DEZEREZIZI_LUXTTS_VARIANT", "tpu");
    EXPECT_TRUE(has(MN::requiredModels(Repo::luxtts), "gpu/TextEncoder.mlmodelc"));
  }
  // A null value removes the variable for the rest of the test, which shows the default even on a
  // machine where it is set.
  ScopedEnv env("DEZEREZIZI_LUXTTS_VARIANT", nullptr);
  EXPECT_EQ(MN::LuxTts::variantFromEnvironment(), std::nullopt);
  EXPECT_EQ(MN::LuxTts::defaultVariant(), "gpu");
  EXPECT_EQ(MN::requiredModels(Repo::luxtts).size(), 6u);
}

TEST(ModelNamesSets, LazySetsAreSafeToBuildFromManyThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes to its own element and the vector never
  // reallocates under them.
  std::vector<const NameSet*> seen(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while threads are running. The
    // address is stored, not the contents, so that a second instance would be noticed.
    threads.emplace_back([&, i] { seen[i] = &MN::LSEEND::allModelPaths(); });
  }
  // Joining first makes the threads' writes visible here, so the pointers can be read without a
  // lock.
  for (auto& t : threads) t.join();
  for (auto* set : seen) EXPECT_EQ(set, seen[0]);
}
