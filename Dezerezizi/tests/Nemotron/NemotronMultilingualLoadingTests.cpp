/*
 * Tests how a multilingual recognizer gets its networks, either from a model folder or from a set
 * preloaded once and shared. Most tests build a folder of chosen assets, load it, and then check
 * three things: which networks the manager holds, which state it starts with, and what it logged.
 * Folder contents, metadata and environment variables steer the choice, so they are set before the
 * load. Later groups cover compiling packages, compute units, vocabulary biasing, the forced
 * language prefix, warm-up and the shared models. No audio is decoded here.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Nemotron/SharedNemotronMultilingualModels.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Dezerezizi/tests/Nemotron/NemotronMultilingualFixture.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::MultiArray;
using Manager = StreamingNemotronMultilingualAsrManager;
using testing::NemotronMultilingualLoading;

// A value or, with none, the variable unset.
class ScopedEnvironment {
 public:
  // No value removes the variable, while an empty string sets it to empty. The difference matters
  // below, where an empty compute unit is reported as unknown and an unset one is passed over in
  // silence.
  ScopedEnvironment(const char* name, const std::optional<std::string>& value)
      : env_(name, value ? value->c_str() : nullptr) {}

 private:
  platform::test::ScopedEnv env_;
};

// Errors of other types pass through and fail the test. If nothing is thrown, the returned marker
// equals none of the expected messages.
std::string asrMessage(const std::function<void()>& body) {
  try {
    body();
  } catch (const ASRError& error) {
    return error.message();
  }
  return "<no error>";
}

// Reads by logical index, so two arrays compare by content whatever their memory layout or element
// type.
std::vector<float> values(const MultiArray& array) {
  std::vector<float> out;
  for (std::int64_t i = 0; i < array.count(); ++i) out.push_back(static_cast<float>(array.value(i)));
  return out;
}

// ---- Loading and the asset catalogue ----

TEST_F(NemotronMultilingualLoading, AFolderWithoutMetadataFailsBeforeAnythingElse) {
  const fs::path directory = folder({"tokenizer.json", "encoder.mlmodelc"});
  Manager manager;
  EXPECT_EQ(asrMessage([&] { manager.loadModels(directory); }),
            "metadata.json not found at " + (directory / "metadata.json").string() +
                ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
  // The line that announces the load is the only message, which shows that no network was tried
  // before the metadata was asked for.
  EXPECT_EQ(loggedMessages(),
            std::vector<std::string>{"Loading Nemotron multilingual CoreML models from " + directory.string() + "..."});
  EXPECT_FALSE(manager.encoder());
  EXPECT_FALSE(manager.modelDirectory());
}

// The folder's metadata says 1120 ms and the split encoder serves 2240 ms only. The refusal comes
// before anything is stored, so the configuration is still the default one.
TEST_F(NemotronMultilingualLoading, ASplitEncoderNeedsTheLongestChunk) {
  const fs::path directory = variant({"decoder_joint.mlmodelc"});
  Manager manager;
  EXPECT_EQ(
      asrMessage([&] { manager.loadModels(directory, testing::multilingualScripted() / "encoder-split" / "2240ms"); }),
      "The split encoder is built for the 2240 ms tier, not 1120 ms");
  EXPECT_FALSE(manager.modelDirectory());
  EXPECT_EQ(manager.config(), NemotronMultilingualStreamingConfig());
}

// The three fused networks are alternatives for the same inner loop, tried in a fixed order with
// the argmax one first. The first one present wins, and the other two are not loaded although they
// are in the folder.
TEST_F(NemotronMultilingualLoading, OfTheThreeFusedNetworksOnlyTheArgmaxOneLoads) {
  const fs::path directory =
      variant({"decoder_joint.mlmodelc", "decoder_joint_argmax.mlmodelc", "decoder_joint_noencproj.mlmodelc"});
  Manager manager;
  manager.loadModels(directory);
  EXPECT_TRUE(manager.decoderJointArgmax());
  EXPECT_FALSE(manager.decoderJointNoEncProj());
  EXPECT_FALSE(manager.decoderJoint());
  EXPECT_TRUE(logged("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path"));
  EXPECT_FALSE(loggedStarting("Loaded decoder_joint_noencproj"));
  EXPECT_TRUE(logged("Nemotron multilingual models loaded successfully (1120ms chunks)."));
}

TEST_F(NemotronMultilingualLoading, ASplitEncoderTakesThePlainFusedNetworkAndNeverTriesTheProjectionOne) {
  const fs::path directory = variant({"decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc"});
  // Were it tried, this damaged network would fail the load.
  damage(directory / "decoder_joint_noencproj.mlmodelc");
  // Makes the folder's tier match the split encoder; with the 1120 ms of the copied metadata the
  // load would be refused.
  setMetadata(directory, "chunk_ms", "2240");
  Manager manager;
  manager.loadModels(directory, testing::multilingualScripted() / "encoder-split" / "2240ms");
  ASSERT_TRUE(manager.encoder());
  EXPECT_TRUE(manager.encoder()->isSplit());
  EXPECT_TRUE(manager.decoderJoint());
  EXPECT_FALSE(manager.decoderJointNoEncProj());
  // The split encoder is not one network with one set of outputs, so there are no encoder options
  // with output buffers for it.
  EXPECT_FALSE(manager.predictionOptions().encoder);
  EXPECT_TRUE(logged("Loaded decoder_joint \u2014 using merged inner-loop path"));
  EXPECT_TRUE(loggedStarting("Loaded split encoder (front end + layers 0-11 + 12-23) from "));
  EXPECT_TRUE(logged(
      "Smart-spec: assets missing (encoder_proj (the split encoder does not emit it)); falling back to legacy inner "
      "loop"));
}

// The window is 8 until a batched joint says otherwise. Its encoder_proj input in this asset is 4
// wide, so the load sets 4. The window has to equal the width the network was built for, or its
// input would not fit.
TEST_F(NemotronMultilingualLoading, TheSpeculativeWindowComesFromTheBatchedJointsInput) {
  const fs::path directory = variant({"decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched_k4.mlmodelc"});
  Manager manager;
  EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
  manager.loadModels(directory);
  EXPECT_EQ(manager.jointNoEncProjBatchedK(), 4);
  EXPECT_TRUE(logged("Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"));
  EXPECT_TRUE(logged("Smart-spec: enabled (default-on; assets present; K=4)"));
  EXPECT_TRUE(logged("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path"));
  EXPECT_TRUE(manager.predictionOptions().jointNoEncProjBatched);
}

// The same lack of a batched joint is logged at two levels: as an error when the switch asked for
// the feature with 1, and as information when the variable is unset. NO turns it off and is quoted
// in the message.
TEST_F(NemotronMultilingualLoading, TheSmartSpeculativeSwitchIsReportedAtLoad) {
  const fs::path directory = variant({"decoder_joint.mlmodelc"});
  const std::string missing =
      "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
  struct Case {
    std::optional<std::string> value;
    std::string line;
    platform::log::LogType type;
  };
  const std::vector<Case> cases{
      {"NO", "Smart-spec: explicitly disabled via DEZEREZIZI_ENABLE_SMART_SPECULATIVE=NO",
       platform::log::LogType::info},
      {"1", missing, platform::log::LogType::error},
      {std::nullopt, missing, platform::log::LogType::info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    ScopedEnvironment env("DEZEREZIZI_ENABLE_SMART_SPECULATIVE", c.value);
    sink_->clear();
    Manager manager;
    manager.loadModels(directory);
    const auto lines = messagesAt(c.type);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    // Counts every line with this prefix, so a second report next to the expected one would fail
    // the test.
    std::size_t reports = 0;
    for (const auto& text : loggedMessages()) reports += text.rfind("Smart-spec: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(reports, 1u);
  }
}

// Both encoders are in the folder and the newer one is taken. Once its coremldata.bin is gone the
// directory still exists, but it no longer counts, and the load falls back to the older encoder
// instead of failing.
TEST_F(NemotronMultilingualLoading, TheNewerEncoderIsChosenOnlyWhenComplete) {
  const fs::path directory = variant({"decoder_joint.mlmodelc", "encoder_v2.mlmodelc"});
  {
    Manager manager;
    manager.loadModels(directory);
    EXPECT_EQ(manager.encoder()->singleModel()->folder().filename(), "encoder_v2.mlmodelc");
    // encoder_v2 advances its caches by 2, the older encoder by 1.
    EXPECT_EQ(SharedNemotronMultilingualModels::encoderFileName(directory), "encoder_v2.mlmodelc");
  }
  fs::remove(directory / "encoder_v2.mlmodelc" / "coremldata.bin");
  Manager manager;
  manager.loadModels(directory);
  EXPECT_EQ(manager.encoder()->singleModel()->folder().filename(), "encoder.mlmodelc");
}

// The two folders share no decode network. After the second load the first folder's networks and
// their prediction options must be gone, since a leftover decoder would otherwise run with another
// folder's encoder.
TEST_F(NemotronMultilingualLoading, ALoadKeepsOnlyTheNetworksOfItsFolder) {
  const fs::path first = variant({"decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc"}, "first");
  const fs::path second =
      folder({"metadata.json", "tokenizer.json", "encoder.mlmodelc", "decoder_joint_noencproj.mlmodelc"}, "second");
  Manager manager;
  manager.loadModels(first);
  EXPECT_TRUE(manager.decoder() && manager.joint() && manager.decoderJoint());
  manager.loadModels(second);
  EXPECT_FALSE(manager.decoder());
  EXPECT_FALSE(manager.joint());
  EXPECT_FALSE(manager.decoderJoint());
  EXPECT_TRUE(manager.decoderJointNoEncProj());
  EXPECT_FALSE(manager.predictionOptions().decoder);
  EXPECT_FALSE(manager.predictionOptions().decoderJoint);
  EXPECT_EQ(*manager.modelDirectory(), second);
}

// A language is turned into a prompt id through the loaded metadata. Before a load de is unknown
// and gives the default 101; afterwards it gives 1.
TEST_F(NemotronMultilingualLoading, ALoadReturnsToTheDefaultPromptAndKeepsTheLanguage) {
  const fs::path directory = variant({"decoder_joint.mlmodelc"});
  Manager manager;
  EXPECT_EQ(manager.promptId(), 101);
  // Before loading only the default configuration's prompts are known.
  manager.setLanguage("de");
  EXPECT_EQ(manager.promptId(), 101);
  EXPECT_TRUE(logged("Prompt id set to 101 for language de"));
  manager.loadModels(directory);
  manager.setLanguage("de");
  EXPECT_EQ(manager.promptId(), 1);
  EXPECT_TRUE(logged("Prompt id set to 1 for language de"));
  manager.setLanguage(std::nullopt);
  EXPECT_TRUE(logged("Prompt id set to 101 for language auto"));
  manager.setLanguage("fr");
  EXPECT_EQ(manager.promptId(), 2);
  // Loading again sets the prompt back to 101 but still reports fr as the language. A caller who
  // wants the prompt for fr, 2, must set the language again after each load.
  manager.loadModels(directory);
  EXPECT_EQ(manager.promptId(), 101);
  EXPECT_EQ(manager.currentLanguageCode(), std::optional<std::string>("fr"));
}

// The limit is the 32-bit range and nothing narrower: 2 to the power 32 is refused and the old id
// 7 stays, while -5 is taken. No models are needed for this.
TEST_F(NemotronMultilingualLoading, APromptOutside32BitsIsRefusedWithAWarning) {
  Manager manager;
  manager.setPromptId(7);
  EXPECT_EQ(manager.promptId(), 7);
  manager.setPromptId(std::int64_t{1} << 32);
  EXPECT_EQ(manager.promptId(), 7);
  EXPECT_TRUE(logged("Prompt id 4294967296 does not fit 32 bits; keeping 7"));
  manager.setPromptId(-5);
  EXPECT_EQ(manager.promptId(), -5);
}

// A network that is absent is skipped, but one that is present and cannot be loaded stops the
// load. Otherwise the manager would quietly take a different decode path.
TEST_F(NemotronMultilingualLoading, APresentNetworkThatFailsFailsTheLoad) {
  const fs::path directory = variant({"decoder_joint.mlmodelc"});
  damage(directory / "decoder_joint.mlmodelc");
  Manager manager;
  EXPECT_ANY_THROW(manager.loadModels(directory));
  EXPECT_FALSE(logged("Nemotron multilingual models loaded successfully (1120ms chunks)."));
}

// A load has to gather everything before it changes the manager. This is tried with a failure in
// the encoder and with one in the later decode network, each on an empty manager and on one that
// is already working.
TEST_F(NemotronMultilingualLoading, AFailedLoadCommitsNothing) {
  const fs::path first = variant({"decoder_joint.mlmodelc"}, "first");
  // Other settings, and a network that does not load: the encoder, or the
  // decode network after it.
  const fs::path badEncoder = variant({"decoder_joint.mlmodelc"}, "bad-encoder");
  damage(badEncoder / "encoder.mlmodelc");
  const fs::path badDecoder = variant({"decoder_joint.mlmodelc"}, "bad-decoder");
  damage(badDecoder / "decoder_joint.mlmodelc");
  for (const fs::path& bad : {badEncoder, badDecoder}) {
    // These settings differ from those of the good folder, so a value stored too early would show
    // in the checks below.
    setMetadata(bad, "mel_features", "80");
    setMetadata(bad, "default_prompt_id", "3");
    setMetadata(bad, "chunk_ms", "560");
  }
  for (const fs::path& bad : {badEncoder, badDecoder}) {
    SCOPED_TRACE(bad.filename().string());
    Manager fresh;
    EXPECT_ANY_THROW(fresh.loadModels(bad));
    EXPECT_FALSE(fresh.isReadyToStream());
    EXPECT_FALSE(fresh.modelDirectory());
    EXPECT_FALSE(fresh.melExtractor());
    EXPECT_FALSE(fresh.tokenizer());
    EXPECT_EQ(fresh.config().chunkMs, NemotronMultilingualStreamingConfig().chunkMs);

    Manager manager;
    manager.loadModels(first);
    ASSERT_TRUE(manager.isReadyToStream());
    const auto tokenizer = manager.tokenizer();
    const std::int64_t prompt = manager.promptId();
    EXPECT_ANY_THROW(manager.loadModels(bad));
    // After the failed load the manager can still stream with the first folder: its directory,
    // configuration, prompt, tokenizer and fused network are the ones from before.
    EXPECT_TRUE(manager.isReadyToStream());
    EXPECT_EQ(*manager.modelDirectory(), first);
    EXPECT_EQ(manager.config().melFeatures, 128);
    EXPECT_EQ(manager.config().chunkMs, 1120);
    EXPECT_EQ(manager.config().defaultPromptId, 101);
    EXPECT_EQ(manager.promptId(), prompt);
    EXPECT_EQ(manager.tokenizer(), tokenizer);
    EXPECT_TRUE(manager.decoderJoint());
    EXPECT_TRUE(manager.predictionOptions().decoderJoint);
  }
}

// The manager accepts a folder with an encoder and no decode network at all, whereas the shared
// preload further down refuses one.
TEST_F(NemotronMultilingualLoading, AFolderWithoutADecodeNetworkStillLoads) {
  const fs::path directory = variant({});
  Manager manager;
  manager.loadModels(directory);
  EXPECT_TRUE(manager.tokenizer());
  EXPECT_FALSE(manager.decoderJoint() || manager.decoder());
  EXPECT_TRUE(logged("Nemotron multilingual models loaded successfully (1120ms chunks)."));
}

// After a load the caches, the decoder state and the buffers for single steps must exist in the
// sizes the configuration gives, with the decoder state at zero and the last token at 13087.
TEST_F(NemotronMultilingualLoading, ALoadLeavesAFreshStreamBuffersAndBackings) {
  const fs::path directory = variant({"decoder.mlmodelc", "joint.mlmodelc", "decoder_joint_argmax.mlmodelc"});
  Manager manager;
  manager.loadModels(directory);
  const auto& config = manager.config();
  EXPECT_EQ(manager.cacheLen()->value(0), 1.0);
  EXPECT_EQ(manager.cacheChannel()->shape(), config.cacheChannelShape);
  EXPECT_EQ(manager.lastToken(), 13087);
  EXPECT_EQ(manager.hState()->shape(), (platform::ml::Shape{config.decoderLayers, 1, config.decoderHidden}));
  EXPECT_EQ(values(*manager.hState()), std::vector<float>(static_cast<std::size_t>(manager.hState()->count()), 0.0f));
  EXPECT_FALSE(manager.encoderState());
  EXPECT_TRUE(manager.melExtractor() && manager.prefetchMelExtractor());
  // A step works on one encoder frame, so these buffers have a length of 1 along time whatever the
  // chunk size is.
  EXPECT_EQ(manager.stepBuffers().encoderStep->shape(), (platform::ml::Shape{1, config.encoderDim, 1}));
  EXPECT_EQ(manager.stepBuffers().encoderProjStep->shape(), (platform::ml::Shape{1, 1, 640}));
  EXPECT_EQ(manager.stepBuffers().tokenInput->shape(), (platform::ml::Shape{1, 1}));
  EXPECT_EQ(manager.stepBuffers().tokenLength->value(0), 1.0);
  // The argmax network's only non-state output is its token.
  ASSERT_TRUE(manager.predictionOptions().decoderJointArgmax);
  std::vector<std::string> backed;
  for (const auto& [name, array] : manager.predictionOptions().decoderJointArgmax->outputBackings)
    backed.push_back(name);
  EXPECT_EQ(backed, std::vector<std::string>{"token_id"});
  EXPECT_TRUE(manager.predictionOptions().encoder);
  // State outputs such as the channel cache get no preset buffer, while the encoded frames do.
  EXPECT_FALSE(manager.predictionOptions().encoder->outputBackings.contains("cache_channel_out"));
  EXPECT_TRUE(manager.predictionOptions().encoder->outputBackings.contains("encoded"));
}

// The first manager sees the system's own version and gets a state; the second sees version 14 and
// gets none from the same folder. The preload makes the same decision.
TEST_F(NemotronMultilingualLoading, AStatefulEncoderGetsItsStateOnNewSystemsOnly) {
  const fs::path directory = variant({"decoder_joint.mlmodelc", "stateful_encoder.mlmodelc"});
  {
    Manager manager;
    manager.loadModels(directory);
    ASSERT_TRUE(manager.encoderState());
    EXPECT_TRUE(logged("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path"));
    const platform::ml::State first = *manager.encoderState();
    manager.resetStates();
    // A reset swaps in a new state object instead of clearing the old one, so the comparison is by
    // identity.
    EXPECT_FALSE(manager.encoderState()->isSameState(first));
  }
  platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{14, 0, 0});
  Manager manager;
  manager.loadModels(directory);
  EXPECT_FALSE(manager.encoderState());
  EXPECT_FALSE(SharedNemotronMultilingualModels::preload(directory).encoderIsStateful);
}

// The reset creates new decoder arrays and leaves the old ones alone, so someone still holding an
// earlier array does not see it change.
TEST_F(NemotronMultilingualLoading, StateResetClearsTheRescueStateButNotTheSuppressionDepth) {
  const fs::path directory = variant({"decoder_joint.mlmodelc"});
  Manager manager;
  manager.loadModels(directory);
  const MultiArray before = *manager.hState();
  manager.resetStates();
  EXPECT_FALSE(manager.hState()->isSameArray(before));
  EXPECT_EQ(manager.rescueState().detectedBlankSpanCount, 0);
  EXPECT_FALSE(manager.rescueState().spanOpen);
  EXPECT_EQ(manager.partialPublicationSuppressionDepth(), 0);
  EXPECT_FALSE(manager.melCache());
}

// The folder is filled with four decode networks so that there is something of each kind to
// release. The state, the tokenizer and the feature extractor go as well.
TEST_F(NemotronMultilingualLoading, CleanupReleasesEveryNetwork) {
  const fs::path directory = variant(
      {"decoder.mlmodelc", "joint.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"});
  Manager manager;
  manager.loadModels(directory);
  manager.cleanup();
  EXPECT_FALSE(manager.encoder() || manager.decoder() || manager.joint() || manager.decoderJointNoEncProj() ||
               manager.jointNoEncProjBatched() || manager.tokenizer() || manager.hState() || manager.melExtractor());
  EXPECT_TRUE(logged("StreamingNemotronMultilingualAsrManager resources cleaned up"));
}

// ---- Package compilation and its cache ----

TEST_F(NemotronMultilingualLoading, APackageIsCompiledOnceAndKeptBesideIt) {
  // The decoder comes only as a package here and the joint already compiled, so exactly one
  // compilation is expected.
  const fs::path directory = variant({"decoder.mlpackage", "joint.mlmodelc"});
  Manager manager;
  manager.loadModels(directory);
  EXPECT_EQ(count("Compiling decoder.mlpackage to .mlmodelc (first run only)..."), 1u);
  EXPECT_TRUE(fs::exists(directory / "decoder.mlmodelc" / "coremldata.bin"));
  EXPECT_EQ(manager.decoder()->folder(), directory / "decoder.mlmodelc");
  Manager again;
  again.loadModels(directory);
  // The count is still one after the second manager's load: it found the compiled folder that the
  // first load had left beside the package.
  EXPECT_EQ(count("Compiling decoder.mlpackage to .mlmodelc (first run only)..."), 1u);
}

// With both forms present the compiled folder is returned and nothing is logged, so no compilation
// was started. With neither, the error names both files that were looked for.
TEST_F(NemotronMultilingualLoading, ResolutionPrefersTheCompiledFolderAndNamesBothWhenNeitherIsThere) {
  const fs::path directory = folder({"decoder.mlmodelc", "decoder.mlpackage"});
  Manager manager;
  EXPECT_EQ(manager.resolveCompiledModel(directory, "decoder.mlmodelc", "decoder.mlpackage"),
            directory / "decoder.mlmodelc");
  EXPECT_TRUE(loggedMessages().empty());
  EXPECT_EQ(asrMessage([&] { manager.resolveCompiledModel(directory, "joint.mlmodelc", "joint.mlpackage"); }),
            "Could not find joint.mlmodelc or joint.mlpackage in " + directory.string());
}

TEST_F(NemotronMultilingualLoading, APackageThatDoesNotCompileLeavesNothingAtTheCachePlace) {
  const fs::path directory = folder({"decoder.mlpackage"});
  writeText(directory / "decoder.mlpackage" / "Data" / "main.onnx", "not a graph");
  Manager manager;
  EXPECT_ANY_THROW(manager.resolveCompiledModel(directory, "decoder.mlmodelc", "decoder.mlpackage"));
  // A partial result here would do lasting harm: the compiled folder is preferred over the
  // package, so later loads would pick the broken one and not compile again.
  EXPECT_FALSE(fs::exists(directory / "decoder.mlmodelc"));
}

// Permissions bind only a user who is not root, so the read-only folder is
// tried in a child process that gives up root first. Its temporary folder
// is one it owns: the environment's may not be writable by that user.
TEST_F(NemotronMultilingualLoading, AReadOnlyFolderCompilesToATemporaryFolderEveryTime) {
  const fs::path directory = variant({"decoder.mlpackage", "joint.mlmodelc"});
  const fs::path scratch = temp_.path() / "scratch";
  fs::create_directories(scratch);
  // Assertion results in the child would not reach the parent, so the child reports through its
  // exit code: 0 for success and 10 to 15 for the step that went wrong. It leaves with _exit,
  // which skips destructors, so it does not delete the temporary folder that the parent still
  // owns.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("TMPDIR", scratch.c_str(), 1);
    if (::geteuid() == 0) {
      const uid_t nobody = 65534;
      // The files are handed over while the process is still root; afterwards it could neither
      // change the folder's mode nor write to the scratch folder.
      for (const auto& entry : fs::recursive_directory_iterator(temp_.path()))
        ::lchown(entry.path().c_str(), nobody, nobody);
      ::chown(temp_.path().c_str(), nobody, nobody);
      // The group is changed first, because once the user id is no longer root the process may not
      // change its group.
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(10);
    }
    ::chmod(directory.c_str(), 0555);
    int code = 0;
    try {
      Manager manager;
      // Nothing can be kept beside the package, so both passes compile again. Each result must lie
      // outside the model folder and must really load.
      for (int run = 0; run < 2 && code == 0; ++run) {
        const fs::path url = manager.resolveCompiledModel(directory, "decoder.mlmodelc", "decoder.mlpackage");
        if (url.parent_path() == directory || !fs::exists(url / "coremldata.bin")) code = 11;
        platform::ml::Model::load(url);
      }
      // A load keeps no temporary copy behind.
      manager.loadModels(directory);
      // After a whole load the decoder is there but the folder it came from is gone, so the
      // temporary compilation was removed once the network was read.
      if (code == 0 && (!manager.decoder() || fs::exists(manager.decoder()->folder()))) code = 15;
    } catch (...) {
      code = 12;
    }
    std::size_t warnings = 0;
    for (const auto& text : loggedMessages()) {
      warnings += text.rfind("Could not cache compiled model next to .mlpackage (", 0) == 0 &&
                          text.ends_with("); using temp path.")
                      ? 1
                      : 0;
    }
    // Three warnings are expected: two from the direct calls and one from the load. The checks on
    // code keep the first failure from being overwritten by a later one.
    if (code == 0 && warnings != 3) code = 13;
    if (code == 0 && fs::exists(directory / "decoder.mlmodelc")) code = 14;
    ::chmod(directory.c_str(), 0755);
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code, so this has to hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Compute units and output backings ----

TEST_F(NemotronMultilingualLoading, AComputeUnitSwitchGivesItsNetworkAFreshConfiguration) {
  // The variable affects the joint alone; the decoder keeps the manager's configuration. Its value
  // is read without regard to case and logged in capitals.
  const fs::path directory = variant({"decoder.mlmodelc", "joint.mlmodelc"});
  {
    ScopedEnvironment env("DEZEREZIZI_JOINT_CU", "cpu_and_gpu");
    Manager manager;
    manager.loadModels(directory);
    EXPECT_TRUE(logged("DEZEREZIZI_JOINT_CU=CPU_AND_GPU \u2192 MLComputeUnits.1"));
    EXPECT_EQ(manager.joint()->configuration().computeUnits, ComputeUnits::cpuAndGPU);
    // The switched network does not inherit the manager's settings. It gets a new configuration
    // with only the compute units changed, so low-precision accumulation is off although the
    // manager has it on.
    EXPECT_FALSE(manager.joint()->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(manager.decoder()->configuration(), manager.mlConfiguration());
  }
  const Manager reference;
  struct Case {
    std::string value;
    std::optional<ComputeUnits> units;
  };
  // Matching ignores case but does not trim, so the value with a leading space is unknown. Unknown
  // values, the empty one included, keep the base configuration and log one message.
  const std::vector<Case> cases{{"CPU", ComputeUnits::cpuOnly},
                                {"cpu_only", ComputeUnits::cpuOnly},
                                {"Cpu_And_Ne", ComputeUnits::cpuAndNeuralEngine},
                                {"all", ComputeUnits::all},
                                {" CPU", std::nullopt},
                                {"", std::nullopt},
                                {"GPU", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.value + "'");
    ScopedEnvironment env("DEZEREZIZI_DECODER_CU", c.value);
    sink_->clear();
    const auto configuration = Manager::configurationForComputeUnits(
        "DEZEREZIZI_DECODER_CU", reference.mlConfiguration(), AppLogger(std::string(Manager::logCategory)));
    if (c.units) {
      platform::ml::ModelConfiguration expected;
      expected.computeUnits = *c.units;
      EXPECT_EQ(configuration, expected);
    } else {
      EXPECT_EQ(configuration, reference.mlConfiguration());
      std::string upper = c.value;
      // The cast is needed because toupper is undefined for negative char values.
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(logged("Unknown value for DEZEREZIZI_DECODER_CU: " + upper + "; ignoring"));
    }
  }
  ScopedEnvironment unset("DEZEREZIZI_DECODER_CU", std::nullopt);
  sink_->clear();
  EXPECT_EQ(Manager::configurationForComputeUnits("DEZEREZIZI_DECODER_CU", reference.mlConfiguration(),
                                                  AppLogger(std::string(Manager::logCategory))),
            reference.mlConfiguration());
  EXPECT_TRUE(loggedMessages().empty());
}

TEST_F(NemotronMultilingualLoading, ANewManagerHasItsDocumentedDefaults) {
  Manager manager;
  EXPECT_EQ(manager.promptId(), 101);
  EXPECT_EQ(manager.lastToken(), 13087);
  EXPECT_FALSE(manager.detectedLanguage());
  EXPECT_FALSE(manager.isForcedPrefixEnabled());
  EXPECT_EQ(manager.mlConfiguration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(manager.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
  // Without a network there are no outputs to provide buffers for, so no options are made.
  EXPECT_FALSE(Manager::makeOutputBackingOptions(std::nullopt));
  // Warm-up without models or state runs nothing and says nothing.
  manager.warmUp();
  EXPECT_TRUE(loggedMessages().empty());
}

// ---- Custom vocabulary ----

std::vector<CustomVocabularyTerm> helloWorld() {
  return {CustomVocabularyTerm("hello"), CustomVocabularyTerm("world")};
}

// Biasing adds to logits, and the argmax network returns only the chosen token. The terms may be
// set before a load: they are kept without a message, and the load then decides whether they can
// be used.
TEST_F(NemotronMultilingualLoading, OnlyTheArgmaxNetworkDisablesBiasing) {
  const fs::path directory = variant({"decoder_joint_argmax.mlmodelc"});
  Manager manager;
  manager.setVocabularyTerms(helloWorld());
  EXPECT_FALSE(manager.vocabularyBias());
  EXPECT_TRUE(loggedMessages().empty());
  manager.loadModels(directory);
  EXPECT_FALSE(manager.vocabularyBias());
  EXPECT_FALSE(manager.canApplyVocabularyBias());
  EXPECT_TRUE(logged(
      "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax (decoder_joint_argmax) "
      "asset is loaded. Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj or decoder_joint asset to "
      "enable it."));
}

// Without a vocabulary the argmax network would be enough and the plain one would stay unloaded.
// With terms set, the load also compiles and loads decoder_joint, because that network returns
// logits.
TEST_F(NemotronMultilingualLoading, APackagedPlainFusedNetworkIsLoadedForTheVocabulary) {
  const fs::path directory = variant({"decoder_joint_argmax.mlmodelc", "decoder_joint.mlpackage"});
  Manager manager;
  manager.setVocabularyTerms(helloWorld());
  manager.loadModels(directory);
  EXPECT_TRUE(manager.decoderJoint());
  EXPECT_TRUE(fs::exists(directory / "decoder_joint.mlmodelc"));
  EXPECT_TRUE(manager.vocabularyBias());
  EXPECT_TRUE(manager.canApplyVocabularyBias());
  // The load's later options step covers the network loaded here.
  EXPECT_TRUE(manager.predictionOptions().decoderJoint);
  const auto messages = loggedMessages();
  const auto loadedAt =
      std::find(messages.begin(), messages.end(),
                "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes "
                "no logits, so biased decoding uses B1");
  const auto preferringAt = std::find(messages.begin(), messages.end(),
                                      "Custom vocabulary active: preferring the logits-producing step decoder over the "
                                      "fused-argmax (decoder_joint_argmax) asset so emissions can be biased");
  // Both messages have to be found before their positions are compared; an end iterator would make
  // the order check meaningless.
  ASSERT_NE(loadedAt, messages.end());
  ASSERT_NE(preferringAt, messages.end());
  EXPECT_LT(loadedAt, preferringAt);
  EXPECT_EQ(count("Compiling decoder_joint.mlpackage to .mlmodelc (first run only)..."), 1u);
}

TEST_F(NemotronMultilingualLoading, ACorruptPlainFusedNetworkIsReportedWithTheFolder) {
  const fs::path directory = variant({"decoder_joint_argmax.mlmodelc", "decoder_joint.mlmodelc"});
  Manager manager;
  manager.loadModels(directory);
  // The damage is done after the load, which did not need this network. Setting the terms is what
  // reads it from the remembered folder, and the failure is logged and turns biasing off instead
  // of being thrown.
  damage(directory / "decoder_joint.mlmodelc");
  sink_->clear();
  manager.setVocabularyTerms(helloWorld());
  EXPECT_TRUE(loggedStarting("Custom vocabulary: failed to load decoder_joint from " + directory.string() + ": "));
  EXPECT_TRUE(loggedStarting("Custom vocabulary requires a logits-producing step decoder"));
  EXPECT_FALSE(manager.vocabularyBias());
}

// The projection network already returns logits, so setting terms enables biasing at once and
// leaves the decoder_joint beside it unloaded.
TEST_F(NemotronMultilingualLoading, TheProjectionNetworkNeedsNoExtraLoad) {
  const fs::path directory = variant({"decoder_joint_noencproj.mlmodelc", "decoder_joint.mlmodelc"});
  Manager manager;
  manager.loadModels(directory);
  sink_->clear();
  manager.setVocabularyTerms(helloWorld());
  EXPECT_TRUE(manager.vocabularyBias());
  EXPECT_FALSE(manager.decoderJoint());
  EXPECT_TRUE(loggedMessages().empty());
}

TEST_F(NemotronMultilingualLoading, HeavyWeightsAreCountedInOneWarningAndTakeTheDefaultBoost) {
  const fs::path directory = variant({"decoder_joint.mlmodelc"});
  Manager manager;
  manager.loadModels(directory);
  sink_->clear();
  // Both weights of 8 are above the limit of 6 and become 4.5, while 2 is kept. The single message
  // counts the two terms together.
  manager.setVocabularyTerms({CustomVocabularyTerm("hello", 8.0f), CustomVocabularyTerm("world", 8.0f),
                              CustomVocabularyTerm("this is", 2.0f)});
  EXPECT_EQ(loggedMessages(),
            std::vector<std::string>{"Custom vocabulary: 2 term(s) with weight > 6.0 use the 4.5 default instead (a "
                                     "weight that large is a CTC rescoring value, not a per-token logit bonus)"});
  ASSERT_TRUE(manager.vocabularyBias());
  std::vector<float> boosts;
  for (const auto& entry : manager.vocabularyBias()->entries()) boosts.push_back(entry.boost);
  EXPECT_EQ(boosts, (std::vector<float>{4.5f, 4.5f, 2.0f}));
  // The same terms again rebuild and warn again.
  manager.setVocabularyTerms(manager.vocabularyTerms());
  EXPECT_EQ(loggedMessages().size(), 2u);
  // When no term passes the guards the old bias must go too, or the words of the previous list
  // would still be favoured.
  manager.setVocabularyTerms({CustomVocabularyTerm("ab"), CustomVocabularyTerm(" x ")});
  EXPECT_TRUE(logged("Custom vocabulary: no usable terms after length/weight guards"));
  EXPECT_FALSE(manager.vocabularyBias());
  manager.setVocabularyTerms({});
  EXPECT_FALSE(manager.vocabularyBias());
}

TEST_F(NemotronMultilingualLoading, TheBiasedChoiceBoostsCandidatesOverTheRawWinner) {
  const fs::path directory = variant({"decoder_joint.mlmodelc"});
  Manager manager;
  manager.loadModels(directory);
  // Without a bias: the plain arg-max, the lowest index among equals.
  std::vector<float> logits(13088, 0.0f);
  logits[7] = 3.0f;
  logits[9] = 3.0f;
  EXPECT_EQ(manager.biasedArgmax(logits), 7);
  struct Plain {
    std::vector<std::pair<std::size_t, float>> set;
    std::int64_t expected;
  };
  // Ties go to the lowest index, so 5 wins over 21 and 13086. A NaN at index 0 does not block the
  // search, and 40 wins. With a single negative value the zeros win, the first of them at index 0.
  for (const Plain& c : std::vector<Plain>{{{{13087, 9.0f}}, 13087},
                                           {{{21, 4.0f}, {5, 4.0f}, {13086, 4.0f}}, 5},
                                           {{{0, std::nanf("")}, {40, 1.0f}}, 40},
                                           {{{3, -1.0f}}, 0}}) {
    std::vector<float> row(13088, 0.0f);
    for (const auto& [index, value] : c.set) row[index] = value;
    EXPECT_EQ(manager.biasedArgmax(row), c.expected) << c.expected;
  }
  manager.setVocabularyTerms({CustomVocabularyTerm("hello", 2.0f)});
  ASSERT_TRUE(manager.vocabularyBias());
  auto bias = *manager.vocabularyBias();
  const auto candidates = bias.candidates();
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), NemotronVocabularyBias::Candidate{100, 2.0f}),
            candidates.end());
  struct Case {
    float blank;
    float hello;
    std::int64_t expected;
  };
  // The blank wins raw; "▁hello" (100) with its boost 2 must beat it strictly.
  for (const Case& c : std::vector<Case>{{5.0f, 3.5f, 100}, {5.0f, 3.0f, 13087}, {5.0f, 2.0f, 13087}}) {
    std::vector<float> row(13088, 0.0f);
    row[13087] = c.blank;
    row[100] = c.hello;
    EXPECT_EQ(manager.biasedArgmax(row), c.expected) << c.hello;
  }
  // A candidate past the logits is ignored.
  std::vector<float> shortRow(50, 0.0f);
  shortRow[3] = 1.0f;
  EXPECT_EQ(manager.biasedArgmax(shortRow), 3);
}

// ---- Forced language prefix ----

TEST_F(NemotronMultilingualLoading, TheForcedPrefixSeedsTheChosenLanguagesTag) {
  // The seed is a decoder step with the language's tag token, so the folder needs the bare decoder
  // and not just a fused network.
  const fs::path directory = variant({"decoder.mlmodelc", "joint.mlmodelc"});
  Manager manager;
  manager.loadModels(directory);
  const auto zero = values(*manager.hState());
  manager.setLanguage("de");
  // Choosing a language alone does not seed while the switch is off; the last token is still the
  // starting one.
  EXPECT_EQ(manager.lastToken(), 13087);
  manager.setUseForcedPrefix(true);
  EXPECT_TRUE(logged("Forced prefix enabled"));
  const auto tag = manager.tokenizer()->languageTagTokenId("de");
  ASSERT_TRUE(tag);
  EXPECT_EQ(manager.lastToken(), *tag);
  EXPECT_EQ(manager.detectedLanguage(), std::optional<std::string>("de"));
  EXPECT_NE(values(*manager.hState()), zero);
  EXPECT_TRUE(logged("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for de"));
  // A second seed is a second step from where the first left off.
  const auto once = values(*manager.cState());
  // The seed does not clear the state by itself, so calling it twice moves the decoder two steps.
  // Only a reset followed by the seed gives the one-step state again, as the next check shows.
  manager.seedForcedPrefix();
  EXPECT_NE(values(*manager.cState()), once);
  EXPECT_EQ(manager.lastToken(), *tag);
  // A reset starts from zero and seeds again.
  manager.reset();
  EXPECT_EQ(values(*manager.cState()), once);
  EXPECT_EQ(manager.lastToken(), *tag);
}

TEST_F(NemotronMultilingualLoading, TheForcedPrefixSkipsWhatItCannotSeed) {
  const fs::path bare = variant({"decoder.mlmodelc", "joint.mlmodelc"}, "bare");
  Manager manager;
  manager.setUseForcedPrefix(true);  // nothing loaded: no seed, the switch stays on
  EXPECT_TRUE(manager.isForcedPrefixEnabled());
  manager.loadModels(bare);
  sink_->clear();
  // A language without a tag token is skipped with a message, and decoding starts from the
  // ordinary token 13087.
  manager.setLanguage("xx");
  EXPECT_TRUE(logged("Forced prefix: no lang-tag token for xx; skipping seed"));
  EXPECT_EQ(manager.lastToken(), 13087);
  manager.setUseForcedPrefix(false);
  EXPECT_TRUE(logged("Forced prefix disabled"));
  manager.setLanguage("de");
  EXPECT_EQ(manager.lastToken(), 13087);

  // With only the fused network loaded there is no bare decoder to step, so the seed is passed
  // over without a message. The switch is on, yet neither the last token nor the language changes.
  const fs::path fused = variant({"decoder_joint.mlmodelc"}, "fused");
  Manager fusedOnly;
  fusedOnly.loadModels(fused);
  fusedOnly.setLanguage("de");
  sink_->clear();
  fusedOnly.setUseForcedPrefix(true);
  EXPECT_EQ(loggedMessages(), std::vector<std::string>{"Forced prefix enabled"});
  EXPECT_EQ(fusedOnly.lastToken(), 13087);
  EXPECT_FALSE(fusedOnly.detectedLanguage());
}

// ---- Warm-up ----

TEST_F(NemotronMultilingualLoading, WarmUpChangesNoStateAndCompletesWhenEveryNetworkFails) {
  const fs::path directory =
      variant({"decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc", "joint_noencproj_batched.mlmodelc"});
  // Inputs of the wrong widths make every prediction fail.
  setMetadata(directory, "encoder_dim", "7");
  setMetadata(directory, "mel_features", "64");
  Manager manager;
  manager.loadModels(directory);
  // The load ran its own warm-up, and it counted as complete although the predictions could not
  // succeed. Warm-up failures therefore do not fail a load.
  EXPECT_EQ(count("Model warm-up complete"), 1u);
  const auto h = values(*manager.hState());
  const auto channel = values(*manager.cacheChannel());
  const MultiArray hArray = *manager.hState();
  sink_->clear();
  manager.warmUp();
  EXPECT_EQ(loggedMessages(), std::vector<std::string>{"Model warm-up complete"});
  // Identity and content are both checked: the warm-up must neither replace the decoder state nor
  // write into it.
  EXPECT_TRUE(manager.hState()->isSameArray(hArray));
  EXPECT_EQ(values(*manager.hState()), h);
  EXPECT_EQ(values(*manager.cacheChannel()), channel);
  EXPECT_EQ(manager.lastToken(), 13087);
  EXPECT_EQ(manager.promptId(), 101);
}

// ---- Shared models ----

TEST_F(NemotronMultilingualLoading, APackagedEncoderWithOnlyTheFusedNetworkIsALeanShip) {
  // The folder has neither a bare decoder nor a bare joint. The preload accepts this because the
  // fused network can decode alone, and it logs that the two were left out.
  const fs::path directory = folder({"metadata.json", "tokenizer.json", "encoder.mlpackage", "decoder_joint.mlmodelc"});
  const auto shared = SharedNemotronMultilingualModels::preload(directory);
  EXPECT_TRUE(shared.decoderJoint);
  EXPECT_FALSE(shared.decoder || shared.joint);
  EXPECT_TRUE(logged("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));
  EXPECT_TRUE(logged("Loaded shared decoder_joint.mlmodelc"));
  EXPECT_TRUE(logged("Loaded multilingual config: 1120ms chunks, vocab=13087, 128 prompts"));
  EXPECT_TRUE(logged("Shared models preload complete \u2014 ready for N consumers"));
  // Not kept beside the package.
  EXPECT_FALSE(fs::exists(directory / "encoder.mlmodelc"));
}

TEST_F(NemotronMultilingualLoading, ThePreloadRefusesFoldersItCannotDecodeWith) {
  struct Case {
    std::vector<std::string> assets;
    std::string message;
  };
  // In the first case the decoder has no joint beside it and there is no fused network. In the
  // second the fused network could decode, but the batched joint needs the bare joint as well, so
  // the preload refuses the folder instead of ignoring the asset.
  const std::vector<Case> cases{
      {{"decoder.mlmodelc"},
       "No decode path in <D>: provide a fused decoder_joint (B1/B3) or both bare "
       "decoder.mlmodelc + joint.mlmodelc."},
      {{"decoder.mlmodelc", "decoder_joint.mlmodelc", "joint_noencproj_batched.mlmodelc"},
       "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. Either "
       "add them or remove the smart-spec asset."},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "case" + std::to_string(n++);
    const fs::path directory = variant({}, name);
    // Each call adds one asset to the folder that variant() has just made under the same name.
    for (const auto& asset : c.assets) folder({asset}, name);
    std::string expected = c.message;
    // The folder lies in a temporary directory known only at run time, so its path is filled into
    // the expected text here.
    if (const auto at = expected.find("<D>"); at != std::string::npos) expected.replace(at, 3, directory.string());
    EXPECT_EQ(asrMessage([&] { SharedNemotronMultilingualModels::preload(directory); }), expected);
  }
  const fs::path noMetadata = folder({"tokenizer.json", "encoder.mlmodelc", "decoder_joint.mlmodelc"}, "bare");
  EXPECT_EQ(asrMessage([&] { SharedNemotronMultilingualModels::preload(noMetadata); }),
            "metadata.json not found at " + (noMetadata / "metadata.json").string() + ".");
  const fs::path noEncoder = folder({"metadata.json", "tokenizer.json", "decoder_joint.mlmodelc"}, "noEncoder");
  EXPECT_EQ(asrMessage([&] { SharedNemotronMultilingualModels::preload(noEncoder); }),
            "Neither encoder.mlmodelc nor encoder.mlpackage found in " + noEncoder.string());
}

TEST_F(NemotronMultilingualLoading, ThePreloadTakesTheFirstFusedNetworkAndTheNewerEncoder) {
  const fs::path directory =
      variant({"decoder_joint_argmax.mlmodelc", "decoder_joint.mlmodelc", "encoder_v2.mlmodelc"});
  const auto shared = SharedNemotronMultilingualModels::preload(directory);
  EXPECT_TRUE(shared.decoderJointArgmax);
  // The preload stops at the first fused network as the manager does, so the plain one in the
  // folder is not loaded.
  EXPECT_FALSE(shared.decoderJoint || shared.decoderJointNoEncProj);
  EXPECT_EQ(shared.encoder.folder().filename(), "encoder_v2.mlmodelc");
  EXPECT_EQ(shared.mlConfiguration, SharedNemotronMultilingualModels::defaultConfiguration());
}

// The networks and the tokenizer are large and read-only in use, so both managers refer to the
// same objects. Whatever a prediction writes to has to be separate for each manager.
TEST_F(NemotronMultilingualLoading, ManagersShareModelsAndTokenizerButNoBuffers) {
  const fs::path directory = variant({"decoder.mlmodelc", "joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                                      "joint_noencproj_batched_k4.mlmodelc"});
  const auto shared = SharedNemotronMultilingualModels::preload(directory);
  Manager first;
  Manager second;
  first.setPromptId(3);
  first.loadSharedModels(shared);
  second.loadSharedModels(shared);
  // Equipping resets the prompt just as a load does: the 3 set before is gone.
  EXPECT_EQ(first.promptId(), 101);
  EXPECT_EQ(first.tokenizer(), second.tokenizer());
  EXPECT_EQ(first.tokenizer(), shared.tokenizer);
  EXPECT_TRUE(first.decoder()->isSameModel(*second.decoder()));
  EXPECT_TRUE(first.encoder()->singleModel()->isSameModel(shared.encoder));
  EXPECT_TRUE(first.jointNoEncProjBatched()->isSameModel(*shared.jointNoEncProjBatched));
  EXPECT_EQ(first.jointNoEncProjBatchedK(), 4);
  EXPECT_FALSE(first.stepBuffers().encoderStep->isSameArray(*second.stepBuffers().encoderStep));
  EXPECT_FALSE(first.cacheChannel()->isSameArray(*second.cacheChannel()));
  EXPECT_FALSE(first.hState()->isSameArray(*second.hState()));
  const auto& a = first.predictionOptions().decoderJointNoEncProj->outputBackings.at("logits");
  const auto& b = second.predictionOptions().decoderJointNoEncProj->outputBackings.at("logits");
  // If the two managers had one logits buffer, a prediction of one would overwrite the values the
  // other is about to read.
  EXPECT_FALSE(a.isSameArray(b));
  // A manager equipped from shared models remembers no folder, and it runs neither the switch
  // report nor the warm-up of an ordinary load.
  EXPECT_FALSE(first.modelDirectory());
  EXPECT_TRUE(logged("Nemotron multilingual manager initialized from shared models (1120ms chunks)."));
  EXPECT_FALSE(loggedStarting("Smart-spec"));
  EXPECT_FALSE(logged("Model warm-up complete"));
}

// The terms are set while no model is there, so no bias exists yet; equipping has to build it.
// With no batched joint to read a width from, the window keeps its starting value of 8.
TEST_F(NemotronMultilingualLoading, EquippingWithoutABatchedJointKeepsTheWindowAndRebuildsTheBias) {
  const fs::path directory = variant({"decoder_joint.mlmodelc"});
  const auto shared = SharedNemotronMultilingualModels::preload(directory);
  Manager manager;
  manager.setVocabularyTerms(helloWorld());
  EXPECT_FALSE(manager.vocabularyBias());
  manager.loadSharedModels(shared);
  EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
  EXPECT_FALSE(manager.predictionOptions().jointNoEncProjBatched);
  ASSERT_TRUE(manager.vocabularyBias());
  EXPECT_TRUE(manager.canApplyVocabularyBias());
}

TEST_F(NemotronMultilingualLoading, EquippingAfterALoadLendsNoNetworkOfTheOldFolder) {
  // The old folder holds a plain fused network; the shared set only B2.
  const fs::path old = variant({"decoder_joint_argmax.mlmodelc", "decoder_joint.mlmodelc"}, "old");
  const fs::path lean = variant({"decoder_joint_argmax.mlmodelc"}, "lean");
  const auto shared = SharedNemotronMultilingualModels::preload(lean);
  Manager manager;
  manager.loadModels(old);
  // With the old folder loaded, the vocabulary brings in its plain fused network. The equip after
  // it must drop both that network and the folder's path, or the bias would be rebuilt with a
  // network that is not part of the shared set.
  manager.setVocabularyTerms(helloWorld());
  manager.loadSharedModels(shared);
  EXPECT_FALSE(manager.decoderJoint());
  EXPECT_FALSE(manager.vocabularyBias());
}

}  // namespace
}  // namespace dezerezizi
