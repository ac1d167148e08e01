/*
 * Checks what AsrModels decides and loads without a hub: constants per version, the system
 * requirement, compute units, detection by folder name, and loads from scripted or deliberately
 * broken packs on disk. Rules with many combinations are written as tables of cases that a loop
 * runs through. The system version and the CI variable are state of the whole process, so a test
 * that changes one has to put it back. Tests that check messages use a fixture that captures the
 * log.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "Dezerezizi/tests/AsrTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/ASR/AsrModels.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/System/OperatingSystemVersion.h"
#include "platform/ml/Errors/ModelError.h"

using namespace dezerezizi;
using dezerezizi::testing::brokenPack;
using dezerezizi::testing::scriptedPack;
using platform::ml::ComputeUnits;

namespace {

// Pretends an older system for as long as the object lives, also when a test leaves early. It
// needs a named variable, as a temporary would end at once. The destructor clears the setting and
// doesn't restore an earlier one, so two of these must not overlap.
struct OlderSystem {
  explicit OlderSystem(int major) { platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{major}); }
  ~OlderSystem() { platform::setOperatingSystemVersionForTesting(std::nullopt); }
};

TEST(AsrModelVersion, PerVersionConstants) {
  using V = AsrModelVersion;
  struct Case {
    V version;
    // The blank id is also the number of real tokens: with 8192, tokens have ids 0 to 8191 and the
    // blank comes right after them. The folder loads further down expect vocabularies of these
    // sizes.
    std::int64_t blank, layers, hidden;
    bool v3Family, fused;
    std::string_view joint, vocabulary, decoder;
  };
  // The v3 family shares one row of values and differs by version alone. tdtCtc110m is the one
  // with a fused encoder and a smaller decoder, and tdtJa has file names of its own.
  const Case cases[] = {
      {V::v2, 1024, 2, 1024, false, false, "JointDecision.mlmodelc", "parakeet_vocab.json", "Decoder.mlmodelc"},
      {V::v3, 8192, 2, 1024, true, false, "JointDecisionv3.mlmodelc", "parakeet_vocab.json", "Decoder.mlmodelc"},
      {V::redux, 8192, 2, 1024, true, false, "JointDecisionv3.mlmodelc", "parakeet_vocab.json", "Decoder.mlmodelc"},
      {V::phonon25, 8192, 2, 1024, true, false, "JointDecisionv3.mlmodelc", "parakeet_vocab.json", "Decoder.mlmodelc"},
      {V::tdtCtc110m, 1024, 1, 512, false, true, "JointDecision.mlmodelc", "parakeet_vocab.json", "Decoder.mlmodelc"},
      {V::tdtJa, 3072, 2, 1024, false, false, "Jointerv2.mlmodelc", "vocab.json", "Decoderv2.mlmodelc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(caseName(c.version));
    EXPECT_EQ(blankId(c.version), c.blank);
    EXPECT_EQ(decoderLayers(c.version), c.layers);
    EXPECT_EQ(encoderHiddenSize(c.version), c.hidden);
    EXPECT_EQ(isV3Family(c.version), c.v3Family);
    EXPECT_EQ(hasFusedEncoder(c.version), c.fused);
    EXPECT_EQ(jointFileName(c.version), c.joint);
    EXPECT_EQ(vocabularyFileName(c.version), c.vocabulary);
    EXPECT_EQ(decoderFileName(c.version), c.decoder);
  }
  // The fused version lists no encoder, since its preprocessor contains it.
  EXPECT_EQ(AsrModels::requiredModelNames(V::tdtCtc110m, ParakeetEncoderPrecision::int8),
            (NameSet{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}));
  // Precision changes the encoder's name and leaves the other three as they are.
  EXPECT_EQ(AsrModels::requiredModelNames(V::v3, ParakeetEncoderPrecision::int4),
            (NameSet{"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}));
  // Without arguments the joint is the plain JointDecision.mlmodelc, not the v3 family's
  // JointDecisionv3.mlmodelc.
  EXPECT_EQ(AsrModels::requiredModels(), (NameSet{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                                  "JointDecision.mlmodelc"}));
  EXPECT_EQ(encoderFileName(V::v3, ParakeetEncoderPrecision::int8V2), "Encoder_v2.mlmodelc");
  // ultra keeps the plain encoder name even when int4 is asked for, and accordingly has no hub
  // variant below.
  EXPECT_EQ(encoderFileName(V::ultra, ParakeetEncoderPrecision::int4), "Encoder.mlmodelc");
  EXPECT_EQ(hubVariant(V::v3, ParakeetEncoderPrecision::int8V2), "int8-v2");
  EXPECT_FALSE(hubVariant(V::ultra, ParakeetEncoderPrecision::int4));
}

TEST(AsrModelVersion, OlderSystemsRefuseTheCompressedEncoders) {
  // Has to run before the older system is set, which then holds to the end of the test.
  for (AsrModelVersion version : allAsrModelVersions) EXPECT_NO_THROW(requireSupportedPlatform(version));
  OlderSystem older(14);
  EXPECT_NO_THROW(requireSupportedPlatform(AsrModelVersion::ultra));
  EXPECT_NO_THROW(requireSupportedPlatform(AsrModelVersion::v3));
  try {
    requireSupportedPlatform(AsrModelVersion::redux);
    FAIL();
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(error.kind(), AsrModelsError::Kind::loadingFailed);
    // Compared in full, because the text tells the user which version to use instead.
    EXPECT_EQ(error.detail(),
              "Parakeet Redux requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML ops). Use "
              "AsrModelVersion.ultra on iOS 17 / macOS 14.");
  }
  for (AsrModelVersion version : {AsrModelVersion::phonon2, AsrModelVersion::phonon25, AsrModelVersion::bark3,
                                  AsrModelVersion::bark3Clean})
    EXPECT_THROW(requireSupportedPlatform(version), AsrModelsError);
  // The same pack loads as v3 in other tests, so it is the requested version that is refused:
  // loadFromFolder applies the system check itself.
  EXPECT_THROW(AsrModels::loadFromFolder(scriptedPack("v3"), AsrModelVersion::redux), AsrModelsError);
}

TEST(AsrModels, EncoderComputeUnits) {
  using V = AsrModelVersion;
  using U = ComputeUnits;
  struct Case {
    V version;
    U configuration;
    // "override" is an ordinary name here. C++ gives it a special meaning only after a member
    // function's declarator.
    std::optional<U> override;
    std::optional<U> expected;  // none: refused
  };
  // For phonon25 the source of the units matters. cpuAndNeuralEngine from the general
  // configuration is quietly turned into cpuAndGPU, but the same value as an explicit override is
  // refused. cpuOnly is kept. For v3 the override wins, and without one the configuration is used
  // unchanged.
  const Case cases[] = {
      {V::phonon25, U::cpuAndNeuralEngine, std::nullopt, U::cpuAndGPU},
      {V::phonon25, U::cpuOnly, std::nullopt, U::cpuOnly},
      {V::phonon25, U::all, std::nullopt, U::cpuAndGPU},
      {V::phonon25, U::cpuOnly, U::cpuAndGPU, U::cpuAndGPU},
      {V::phonon25, U::cpuOnly, U::cpuAndNeuralEngine, std::nullopt},
      {V::phonon25, U::cpuOnly, U::all, std::nullopt},
      {V::v3, U::cpuAndNeuralEngine, U::cpuOnly, U::cpuOnly},
      {V::v3, U::cpuAndGPU, std::nullopt, U::cpuAndGPU},
  };
  for (const Case& c : cases) {
    if (c.expected) {
      EXPECT_EQ(AsrModels::resolveEncoderComputeUnits(c.version, c.configuration, c.override), *c.expected);
    } else {
      EXPECT_THROW(AsrModels::resolveEncoderComputeUnits(c.version, c.configuration, c.override), AsrModelsError);
    }
  }
}

TEST(AsrModels, DefaultConfigurationFollowsTheCiVariable) {
  const char* saved = std::getenv("CI");
  // Copied at once, because the pointer from getenv may no longer be valid after the setenv that
  // follows.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("CI", "", 1);
  EXPECT_EQ(AsrModels::defaultConfiguration(true).computeUnits, ComputeUnits::cpuOnly);
  EXPECT_TRUE(AsrModels::defaultConfiguration(true).allowLowPrecisionAccumulationOnGPU);
  ::unsetenv("CI");
  EXPECT_EQ(AsrModels::defaultConfiguration(false).computeUnits, ComputeUnits::cpuAndNeuralEngine);
  EXPECT_FALSE(AsrModels::defaultConfiguration(false).allowLowPrecisionAccumulationOnGPU);
  // If the variable was not set before, the unsetenv above has already left things as they were.
  if (previous) ::setenv("CI", previous->c_str(), 1);
}

TEST(AsrModelVersion, DetectionByFolderName) {
  struct Case {
    std::string path;
    std::optional<AsrModelVersion> expected;
  };
  const std::string v3 = std::string(repo(AsrModelVersion::v3).folderName());
  const std::string v2 = std::string(repo(AsrModelVersion::v2).folderName());
  const std::string ja = std::string(repo(AsrModelVersion::tdtJa).folderName());
  // An exact match on the last component is tried before containment. So "/v2/x/ja" gives tdtJa,
  // although v2 stands earlier in the path, and a slash at the end changes nothing.
  const Case cases[] = {
      {"/models/" + v3, AsrModelVersion::v3},
      {"/models/" + v3 + "/", AsrModelVersion::v3},
      // The last component wins over a folder name earlier in the path.
      {"/" + v2 + "/x/" + ja, AsrModelVersion::tdtJa},
      // Containment takes the first in detection order.
      {"/a/" + ja + "-copy/" + v3 + "-old", AsrModelVersion::v3},
      {"/models/unknown", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detectAsrModelVersion(c.path), c.expected) << c.path;
  std::string upper = "/X/" + v3;
  // The cast to unsigned char is required: toupper is undefined for negative values, which a plain
  // char may have.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(detectAsrModelVersion(upper), AsrModelVersion::v3);
}

class AsrModelsLoading : public dezerezizi::testing::LogCapture {};

TEST_F(AsrModelsLoading, FolderLoadOfTheScriptedPacks) {
  const AsrModels v3 = AsrModels::loadFromFolder(scriptedPack("v3"), AsrModelVersion::v3);
  EXPECT_TRUE(v3.encoder);
  EXPECT_FALSE(v3.ctcHead);
  // A folder load doesn't build the ladder. That takes a separate call to loadEncoderLadder with
  // the loaded encoder.
  EXPECT_TRUE(v3.encoderLadder.empty());
  EXPECT_EQ(v3.vocabulary.size(), 8192u);
  // U+2581 marks the start of a word and is kept in the vocabulary as it is.
  EXPECT_EQ(v3.vocabulary.at(100), "\u2581hello");
  EXPECT_EQ(v3.version, AsrModelVersion::v3);
  EXPECT_EQ(v3.configuration.computeUnits, ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(v3.configuration.allowLowPrecisionAccumulationOnGPU);
  // The preprocessor stays on the CPU whatever the configuration says, as long as the encoder is a
  // model of its own.
  EXPECT_EQ(v3.preprocessor.configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_EQ(v3.decoder.configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(v3.usesSplitFrontend());

  // The override moves the encoder only.
  platform::ml::ModelConfiguration gpu;
  gpu.computeUnits = ComputeUnits::cpuAndGPU;
  const AsrModels moved = AsrModels::loadFromFolder(scriptedPack("v3"), AsrModelVersion::v3, gpu,
                                                    ParakeetEncoderPrecision::int8, ComputeUnits::cpuOnly);
  // Configuration cpuAndGPU, override cpuOnly: the encoder takes the override, the joint takes the
  // configuration, and the preprocessor takes neither.
  EXPECT_EQ(moved.encoder->configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_EQ(moved.joint.configuration().computeUnits, ComputeUnits::cpuAndGPU);
  EXPECT_EQ(moved.preprocessor.configuration().computeUnits, ComputeUnits::cpuOnly);

  const AsrModels fused = AsrModels::loadFromFolder(scriptedPack("tdtCtc110m"), AsrModelVersion::tdtCtc110m, gpu);
  EXPECT_FALSE(fused.encoder);
  // With the encoder fused in, the preprocessor does follow the configuration.
  EXPECT_EQ(fused.preprocessor.configuration().computeUnits, ComputeUnits::cpuAndGPU);
  EXPECT_FALSE(fused.usesSplitFrontend());

  const AsrModels ja = AsrModels::loadFromFolder(scriptedPack("tdtJa"), AsrModelVersion::tdtJa);
  EXPECT_EQ(ja.vocabulary.size(), 3072u);
  EXPECT_EQ(AsrModels::loadFromFolder(scriptedPack("v2"), AsrModelVersion::v2).vocabulary.size(), 1024u);

  // The head is found by its presence in the folder, so a v3 load picks it up too.
  const AsrModels withHead = AsrModels::loadFromFolder(brokenPack("ctchead-present"), AsrModelVersion::v3);
  EXPECT_TRUE(withHead.ctcHead);
}

// Every field of the caller's configuration reaches each model; only the
// units are chosen per model.
TEST_F(AsrModelsLoading, TheCallersConfigurationReachesEveryModel) {
  platform::ml::ModelConfiguration chosen;
  chosen.computeUnits = ComputeUnits::cpuAndGPU;
  chosen.allowLowPrecisionAccumulationOnGPU = false;
  chosen.intraOpThreads = 2;
  // Both values are needed: a loader that set the field to a constant would still pass one of the
  // two rounds.
  for (const std::optional<bool> reduced : {std::optional<bool>(false), std::optional<bool>(true)}) {
    SCOPED_TRACE(*reduced ? "reduced" : "float32");
    chosen.reducedPrecision = reduced;
    const AsrModels models = AsrModels::loadFromFolder(brokenPack("ctchead-present"), AsrModelVersion::v3, chosen);
    ASSERT_TRUE(models.encoder && models.ctcHead);
    const std::pair<const char*, const platform::ml::Model*> loaded[] = {{"encoder", &*models.encoder},
                                                                       {"preprocessor", &models.preprocessor},
                                                                       {"decoder", &models.decoder},
                                                                       {"joint", &models.joint},
                                                                       {"ctc head", &*models.ctcHead}};
    for (const auto& [name, model] : loaded) {
      SCOPED_TRACE(name);
      platform::ml::ModelConfiguration expected = chosen;
      // Compares addresses to find the preprocessor. Everything else in its configuration must
      // still equal the caller's.
      if (model == &models.preprocessor) expected.computeUnits = ComputeUnits::cpuOnly;
      EXPECT_EQ(model->configuration(), expected);
    }
    // The ladder's rungs run as the encoder they stand in for.
    const auto ladder = AsrModels::loadEncoderLadder(brokenPack("ctchead-present") / "Encoder.mlmodelc",
                                                     ComputeUnits::cpuOnly, *models.encoder);
    // An empty ladder would let the loop below pass without checking anything.
    ASSERT_FALSE(ladder.empty());
    for (const auto& rung : ladder) {
      SCOPED_TRACE(rung.seconds);
      EXPECT_EQ(rung.model.configuration().reducedPrecision, reduced);
      EXPECT_EQ(rung.model.configuration().intraOpThreads, 2);
    }
  }
}

TEST_F(AsrModelsLoading, BrokenPacksGiveTheirErrors) {
  struct Case {
    std::string pack;
    AsrModelsError::Kind kind;
    std::string detail;
  };
  // An absent file gives modelNotFound with just its name as detail. A file that is there but
  // can't be used gives loadingFailed, with separate texts for a parse failure, a wrong shape and
  // missing ids.
  const Case cases[] = {
      {"vocabulary-missing-id", AsrModelsError::Kind::loadingFailed,
       "Local vocabulary must contain every token before the blank ID"},
      {"vocabulary-number-value", AsrModelsError::Kind::loadingFailed, "Vocabulary file has unexpected format"},
      {"vocabulary-truncated", AsrModelsError::Kind::loadingFailed, "Vocabulary parsing failed"},
      {"vocabulary-bare-number", AsrModelsError::Kind::loadingFailed, "Vocabulary parsing failed"},
      {"vocabulary-missing", AsrModelsError::Kind::modelNotFound, "parakeet_vocab.json"},
      {"joint-missing", AsrModelsError::Kind::modelNotFound, "JointDecisionv3.mlmodelc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pack);
    try {
      AsrModels::loadFromFolder(brokenPack(c.pack), AsrModelVersion::v3);
      ADD_FAILURE() << "loaded";
    } catch (const AsrModelsError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.detail(), c.detail);
    }
  }
  const auto messages = loggedMessages();
  // Counts the matches instead of just finding one, so a message logged twice fails the test.
  auto logged = [&](const std::string& prefix) {
    return std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); });
  };
  EXPECT_EQ(logged("Failed to load or parse vocabulary file at " + brokenPack("vocabulary-truncated").string() +
                   "/parakeet_vocab.json: "),
            1);
  EXPECT_EQ(logged("Vocabulary file not found at " + brokenPack("vocabulary-missing").string()), 1);
  try {
    AsrModels::loadFromFolder(brokenPack("joint-missing"), AsrModelVersion::v3);
  } catch (const AsrModelsError& error) {
    // detail() holds the file name alone, what() the sentence with the full path. That this pack
    // throws has already been checked in the loop.
    EXPECT_EQ(std::string(error.what()), "ASR model 'JointDecisionv3.mlmodelc' not found at: " +
                                             (brokenPack("joint-missing") / "JointDecisionv3.mlmodelc").string());
  }
  // A present but damaged CTC head fails the load with the layer's error.
  EXPECT_THROW(AsrModels::loadFromFolder(brokenPack("ctchead-broken"), AsrModelVersion::v3), platform::ml::ModelError);
}

TEST_F(AsrModelsLoading, VocabularyShapes) {
  auto temp = platform::PrivateTempFolder::create("asr-vocab-");
  // Every call replaces the same file. The stream is a temporary, so the text is flushed and the
  // file closed before the path is returned.
  auto write = [&](const std::string& text) {
    const auto path = temp.path() / "vocab.json";
    std::ofstream(path) << text;
    return path;
  };
  // Keys become ids where they are whole numbers with at most one sign: "+2" gives 2 and "-1"
  // stays. "x", "+-3" and a number too large for 64 bits are dropped without an error. Gaps are
  // accepted here, as the check for a complete vocabulary belongs to the folder load.
  EXPECT_EQ(AsrModels::loadVocabulary(write(R"({"0": "a", "x": "b", "+2": "c", "-1": "d", "": "e",
                                                 "99999999999999999999": "f", "+-3": "g"})")),
            (Vocabulary{{0, "a"}, {2, "c"}, {-1, "d"}}));
  // Ids are signed 64-bit: those past 32 bits keep their value.
  EXPECT_EQ(AsrModels::loadVocabulary(write(R"({"4294967396": "g", "-9223372036854775808": "h",
                                                 "9223372036854775807": "i", "9223372036854775808": "j"})")),
            (Vocabulary{{4294967396, "g"}, {std::numeric_limits<std::int64_t>::min(), "h"},
                        {std::numeric_limits<std::int64_t>::max(), "i"}}));
  // In an array the position is the id.
  EXPECT_EQ(AsrModels::loadVocabulary(write(R"(["a", "b"])")), (Vocabulary{{0, "a"}, {1, "b"}}));
  // A single entry that is not a string is enough to refuse the whole array.
  for (const char* bad : {R"(["a", 1])", R"([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18])"}) {
    try {
      AsrModels::loadVocabulary(write(bad));
      ADD_FAILURE() << bad;
    } catch (const AsrModelsError& error) {
      EXPECT_EQ(error.detail(), "Vocabulary file has unexpected format") << bad;
    }
  }
  // Entries past the blank id are allowed.
  std::string big = "{";
  // Ids 0 to 8199, eight more than the 8192 tokens that precede v3's blank.
  for (int i = 0; i < 8200; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"p\"";
  big += "}";
  std::ofstream(temp.path() / "parakeet_vocab.json") << big;
  EXPECT_EQ(AsrModels::loadVocabulary(temp.path() / "parakeet_vocab.json").size(), 8200u);
}

TEST_F(AsrModelsLoading, EncoderLadder) {
  const AsrModels v3 = AsrModels::loadFromFolder(scriptedPack("v3"), AsrModelVersion::v3);
  const auto encoderUrl = scriptedPack("v3") / "Encoder.mlmodelc";
  const auto ladder = AsrModels::loadEncoderLadder(encoderUrl, ComputeUnits::cpuOnly, *v3.encoder);
  ASSERT_EQ(ladder.size(), 3u);
  EXPECT_EQ(ladder[0].seconds, 5.0);
  // Mel frames are 100 per second plus one: 5.0 s gives 501, 15.0 s gives 1501.
  EXPECT_EQ(ladder[0].melFrames, 501);
  EXPECT_EQ(ladder[1].seconds, 10.0);
  EXPECT_EQ(ladder[1].melFrames, 1001);
  EXPECT_EQ(ladder[2].seconds, 15.0);
  EXPECT_EQ(ladder[2].melFrames, 1501);
  // The longest rung is the encoder that is already loaded, not a second copy of it. The shorter
  // ones are functions of their own, named by milliseconds, so 5.0 s is enc_5000ms.
  EXPECT_TRUE(ladder[2].model.isSameModel(*v3.encoder));
  EXPECT_FALSE(ladder[0].model.isSameModel(*v3.encoder));
  EXPECT_EQ(ladder[0].model.functionName(), "enc_5000ms");
  EXPECT_EQ(ladder[0].model.configuration().computeUnits, ComputeUnits::cpuOnly);

  const auto failing = brokenPack("ladder-function-fails") / "Encoder.mlmodelc";
  const auto shorter = AsrModels::loadEncoderLadder(failing, ComputeUnits::cpuOnly, *v3.encoder);
  // The first function that fails ends the ladder. The 5 s rung before it stays, and no 15 s rung
  // follows. The failure is logged and not thrown.
  ASSERT_EQ(shorter.size(), 1u);
  EXPECT_EQ(shorter[0].seconds, 5.0);
  const auto messages = loggedMessages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("Encoder function enc_10000ms failed to load: "); }),
            1);
  EXPECT_TRUE(AsrModels::loadEncoderLadder("/nonexistent/Encoder.mlmodelc", ComputeUnits::cpuOnly, *v3.encoder).empty());
  // The same encoder gave three rungs above, so the system version alone empties the ladder. The
  // guard comes last because it holds until the test ends.
  OlderSystem older(14);
  EXPECT_TRUE(AsrModels::loadEncoderLadder(encoderUrl, ComputeUnits::cpuOnly, *v3.encoder).empty());
}

}  // namespace
