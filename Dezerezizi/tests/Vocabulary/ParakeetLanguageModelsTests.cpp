// Per-language Parakeet bundles through the local model hub, with two
// language configurations: one with a joint network and a full-precision
// encoder beside the 8-bit one, one with neither. The vocabulary forms,
// the encoder choice, the presence check, download and the hub's recovery.
#include <gtest/gtest.h>

#include <fstream>
#include <stop_token>

#include "Dezerezizi/ASR/AsrModelsError.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/Vocabulary/ParakeetLanguageModels.h"
#include "Dezerezizi/tests/AsrTestSupport.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "platform/foundation/Concurrency/Cancellation.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::ml::ComputeUnits;

namespace {

// A language with a joint network and both encoder precisions.
struct JointLanguage {
  // The two languages differ in blank id, 8192 here and 1024 in the plain one, so a check on
  // bundle.blankId shows which configuration the loader read.
  static constexpr std::int64_t blankId = 8192;
  // Decides two things that must agree: which repository publishPack fills on the fake hub, and,
  // through folder(), the directory name the tests cache and load from.
  static constexpr Repo repo = Repo::parakeetV3;
  static constexpr std::string_view displayName = "Parakeet Joint Test";
  static constexpr std::string_view logCategory = "ParakeetJointTest";
  // The file names have to match the entries of the scripted pack, because the fixture copies and
  // damages models by these literal names and the expected lists repeat them.
  static constexpr std::string_view preprocessorFileName = "Preprocessor.mlmodelc";
  static constexpr std::string_view encoderFileName = "Encoder.mlmodelc";
  static constexpr std::string_view decoderFileName = "Decoder.mlmodelc";
  static constexpr std::string_view vocabularyFileName = "parakeet_vocab.json";
  // A set name makes the loader ask for a fourth model, which shows up last in the compile order
  // and as "and joint" in the log line.
  static constexpr std::optional<std::string_view> jointFileName = "JointDecisionv3.mlmodelc";
  static constexpr bool hasFp32Encoder = true;
  // The scripted pack is not relied on for this name: SetUp makes the directory by copying the
  // 8-bit encoder.
  static constexpr std::optional<std::string_view> fp32EncoderFileName = "EncoderFp32.mlmodelc";
};

// A language with neither.
struct PlainLanguage {
  static constexpr std::int64_t blankId = 1024;
  static constexpr Repo repo = Repo::parakeetV2;
  static constexpr std::string_view displayName = "Parakeet Plain Test";
  static constexpr std::string_view logCategory = "ParakeetPlainTest";
  static constexpr std::string_view preprocessorFileName = "Preprocessor.mlmodelc";
  static constexpr std::string_view encoderFileName = "Encoder.mlmodelc";
  static constexpr std::string_view decoderFileName = "Decoder.mlmodelc";
  static constexpr std::string_view vocabularyFileName = "parakeet_vocab.json";
  // With no joint name the bundle's joint must stay empty and the presence check must not ask for
  // a joint file.
  static constexpr std::optional<std::string_view> jointFileName = std::nullopt;
  // With a single encoder the loader logs its label as "default" instead of "int8" or "fp32".
  static constexpr bool hasFp32Encoder = false;
  static constexpr std::optional<std::string_view> fp32EncoderFileName = std::nullopt;
};

// Checked at compile time: the concept has to accept optional names that are set as well as ones
// that are nullopt, and still reject a type with none of the members. A change to the concept that
// breaks this stops the build before a test runs.
static_assert(ParakeetLanguageModelConfig<JointLanguage>);
static_assert(ParakeetLanguageModelConfig<PlainLanguage>);
static_assert(!ParakeetLanguageModelConfig<int>);

// Adds to the hub fixture a pack with two encoders, a way to cache or damage a pack on disk, and
// readers that turn the captured log into facts about what was loaded. gtest builds a new fixture
// object for each test, so packs and caches are set up afresh.
class ParakeetBundles : public HubFixture {
 protected:
  // The base set-up runs before the pack is assembled, and a derived SetUp has to call it itself,
  // since gtest runs just the most derived one.
  void SetUp() override {
    HubFixture::SetUp();
    // The joint language's pack: the scripted v3 pack with a second
    // encoder under the full-precision name.
    fs::copy(scriptedPack("v3"), jointPack_, fs::copy_options::recursive);
    // Both encoders hold the same bytes, so nothing in a loaded model tells them apart. Tests have
    // to go by the name in the "Compiled model" lines or by the label in the summary line.
    fs::copy(jointPack_ / "Encoder.mlmodelc", jointPack_ / "EncoderFp32.mlmodelc", fs::copy_options::recursive);
  }
  // The cache directory of a language, derived from its repository and not from its display name.
  // Two configurations with the same repo would share it.
  template <class C>
  fs::path folder() const {
    return root_ / std::string(Repo(C::repo).folderName());
  }
  // Puts a pack on disk as if an earlier download had left it. The target must not already hold
  // the same files: the copy has no overwrite option and throws on the first clash, which is why a
  // test that caches twice removes the folder in between.
  void cache(const fs::path& pack, const fs::path& to) {
    // Makes the parent alone; the recursive copy creates the target directory itself.
    fs::create_directories(to.parent_path());
    fs::copy(pack, to, fs::copy_options::recursive);
  }
  // Replaces the weights with text but leaves the directory and the file in place, so the model is
  // still present by name and fails when it is loaded. The temporary stream closes at the end of
  // the statement, so the bytes are on disk before the next call reads them.
  void damage(const fs::path& model) {
    std::ofstream(model / "weights" / "main.onnx", std::ios::binary | std::ios::trunc) << "not a graph";
  }
  // For messages whose tail is an error text or a count that the tests do not pin down.
  bool loggedStarting(const std::string& prefix) const {
    for (const auto& line : loggedMessages()) {
      // Searching backwards from position 0 can match at the start of the line alone, so a prefix
      // quoted in the middle of another message does not count.
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // The models the hub loaded, by its "Compiled model" lines.
  std::vector<std::string> compiled() const {
    // Names come back in log order, so comparing the whole vector also checks the order of loading
    // and that no further model was loaded. Clear the sink first where an earlier load in the same
    // test would add its names.
    std::vector<std::string> names;
    const std::string prefix = "Compiled model ";
    for (const auto& line : loggedMessages()) {
      if (line.rfind(prefix, 0) != 0) continue;
      // Cuts the name out between the prefix and " in ". For Encoder.mlmodelc the prefix is 15
      // characters and " in " is found at 31, so 31 - 15 = 16 characters are taken. If " in " were
      // absent, the count would be huge and substr would take the rest of the line.
      names.push_back(line.substr(prefix.size(), line.find(" in ") - prefix.size()));
    }
    return names;
  }
  // The initialiser reads temp_, which belongs to the base class and is therefore already
  // constructed. It sets the path alone; the directory appears in SetUp.
  fs::path jointPack_ = temp_.path() / "joint-pack";
};

// Each JSON text is written to the same file and loaded through the plain language. Accepted forms
// must give the expected map and log line, the others a loadingFailed error, and a missing file a
// modelNotFound error.
TEST_F(ParakeetBundles, VocabularyFormsAndTheirFailures) {
  const fs::path directory = temp_.path() / "vocabularies";
  fs::create_directories(directory);
  struct Case {
    std::string json;
    std::optional<ParakeetLanguageModels::Vocabulary> vocabulary;  // none: the parse failure
  };
  // In an array the position is the token id. In an object the key is, read as a signed integer,
  // so "+2" gives 2 and "-1" gives -1. Keys that are not wholly a decimal number, such as "x", "
  // 3", "4 " or "0x5", are skipped one by one, while a value that is not a string fails the whole
  // file. An empty array is a valid vocabulary of size 0, not a failure.
  const Case cases[] = {
      {R"(["a", "b", "c"])", ParakeetLanguageModels::Vocabulary{{0, "a"}, {1, "b"}, {2, "c"}}},
      {R"({"1": "one", "+2": "two", "-1": "minus", "x": "skipped"})",
       ParakeetLanguageModels::Vocabulary{{1, "one"}, {2, "two"}, {-1, "minus"}}},
      {R"({" 3": "space", "4 ": "space", "0x5": "hex", "6": "six"})", ParakeetLanguageModels::Vocabulary{{6, "six"}}},
      {"[]", ParakeetLanguageModels::Vocabulary{}},
      {"42", std::nullopt},
      {R"("text")", std::nullopt},
      {"not json", std::nullopt},
      {R"(["a", 2])", std::nullopt},
      {R"({"1": 2})", std::nullopt},
      {"[1, 2, 3]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::ofstream(directory / "parakeet_vocab.json", std::ios::trunc) << c.json;
    if (c.vocabulary) {
      // The first two cases both log 3 tokens, so without the clear the second could pass on the
      // line left by the first.
      sink_->clear();
      EXPECT_EQ(ParakeetLanguageModels::loadVocabulary<PlainLanguage>(directory), *c.vocabulary);
      EXPECT_TRUE(logged("Loaded Parakeet Plain Test vocabulary with " + std::to_string(c.vocabulary->size()) +
                         " tokens from " + (directory / "parakeet_vocab.json").string()));
      continue;
    }
    try {
      ParakeetLanguageModels::loadVocabulary<PlainLanguage>(directory);
      // Reached when no exception came; without it a text that parses by mistake would pass
      // unnoticed.
      ADD_FAILURE() << "parsed";
    } catch (const AsrModelsError& error) {
      EXPECT_EQ(error.kind(), AsrModelsError::Kind::loadingFailed);
      // The detail is a fixed text that says vocab.json whatever the configured file name is.
      EXPECT_EQ(error.detail(), "Failed to parse vocab.json - expected array or dictionary format");
    }
  }
  // A missing file must be told apart from one that cannot be parsed: the kind changes, the detail
  // keeps the short name, and the url carries the full path that was looked for.
  fs::remove(directory / "parakeet_vocab.json");
  try {
    ParakeetLanguageModels::loadVocabulary<PlainLanguage>(directory);
    ADD_FAILURE() << "no file";
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(error.kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(error.detail(), "vocab.json");
    EXPECT_EQ(error.url(), directory / "parakeet_vocab.json");
  }
}

// Covers the defaults of load() as well: no encoder choice, configuration or progress handler is
// passed.
TEST_F(ParakeetBundles, ALanguageWithoutAJointLoadsWithoutOne) {
  publishPack(PlainLanguage::repo, scriptedPack("v2"));
  // The local variable hides the member function of the same name, hence the this-> in the call.
  const fs::path folder = this->folder<PlainLanguage>();
  // Nothing was cached beforehand, so the load has to fetch the published pack into the folder
  // before it can compile.
  const auto bundle = ParakeetLanguageModels::load<PlainLanguage>(folder);
  EXPECT_FALSE(bundle.joint);
  EXPECT_EQ(bundle.blankId, 1024);
  // Without a configuration from the caller the bundle reports the CPU and neural engine with
  // low-precision accumulation allowed.
  EXPECT_EQ(bundle.configuration.computeUnits, ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(bundle.configuration.allowLowPrecisionAccumulationOnGPU);
  EXPECT_EQ(bundle.encoder.configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
  // Read again from the folder the load has just filled, so the comparison holds whatever tokens
  // the scripted pack contains.
  EXPECT_EQ(bundle.vocabulary, ParakeetLanguageModels::loadVocabulary<PlainLanguage>(folder));
  EXPECT_FALSE(bundle.vocabulary.empty());
  EXPECT_TRUE(logged("Loading Parakeet Plain Test models from: " + folder.string()));
  EXPECT_TRUE(logged("Loaded preprocessor, encoder (default), decoder"));
  // The shorter message is the beginning of the joint one, so the absence of the longer form is
  // checked on its own.
  EXPECT_FALSE(loggedStarting("Loaded preprocessor, encoder (default), decoder, and joint"));
  EXPECT_TRUE(logged("Successfully loaded Parakeet Plain Test models with " + std::to_string(bundle.vocabulary.size()) +
                     " tokens"));
  // Three entries also prove that no joint was compiled quietly beside the others.
  EXPECT_EQ(compiled(), (std::vector<std::string>{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc"}));
}

TEST_F(ParakeetBundles, TheEncoderFollowsThePrecisionAskedFor) {
  publishPack(JointLanguage::repo, jointPack_);
  const fs::path folder = this->folder<JointLanguage>();
  // Both values differ from the defaults, which are cpuAndNeuralEngine and true, so a loader that
  // ignored the argument would fail the comparison below.
  const auto configuration = platform::ml::ModelConfiguration{ComputeUnits::cpuOnly, false};
  struct Case {
    bool useInt8Encoder;
    std::string encoder, label;
  };
  const Case cases[] = {{true, "Encoder.mlmodelc", "int8"}, {false, "EncoderFp32.mlmodelc", "fp32"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this the second case would see the first load's four names too, eight instead of
    // four.
    sink_->clear();
    const auto bundle = ParakeetLanguageModels::load<JointLanguage>(folder, c.useInt8Encoder, configuration);
    EXPECT_TRUE(bundle.joint);
    EXPECT_EQ(bundle.blankId, 8192);
    // The bundle keeps the caller's configuration; the hub loads with its
    // compute units and its own precision rule.
    EXPECT_EQ(bundle.configuration, configuration);
    EXPECT_EQ(bundle.encoder.configuration().computeUnits, ComputeUnits::cpuOnly);
    EXPECT_TRUE(logged("Loaded preprocessor, encoder (" + c.label + "), decoder, and joint"));
    // The chosen encoder takes the second place; the other one must not be compiled even though
    // the pack on disk may hold it.
    EXPECT_EQ(compiled(), (std::vector<std::string>{"Preprocessor.mlmodelc", c.encoder, "Decoder.mlmodelc",
                                                    "JointDecisionv3.mlmodelc"}));
  }
}

// Takes one entry at a time out of a complete pack and asks both languages. Losing
// Encoder.mlmodelc leaves the joint language true, as the full-precision encoder still stands in,
// but makes the plain one false because it knows a single encoder. Losing the joint does the
// reverse.
TEST_F(ParakeetBundles, ModelsExistNeedsEveryFileAndOneEncoder) {
  const fs::path folder = this->folder<JointLanguage>();
  cache(jointPack_, folder);
  EXPECT_TRUE(ParakeetLanguageModels::modelsExist<JointLanguage>(folder));
  struct Case {
    std::string removed;
    bool joint, plain;
  };
  // The plain language asks for the same names, bar the joint and the
  // second encoder.
  const Case cases[] = {{"parakeet_vocab.json", false, false}, {"Encoder.mlmodelc", true, false},
                        {"JointDecisionv3.mlmodelc", false, true}, {"Decoder.mlmodelc", false, false},
                        {"Preprocessor.mlmodelc", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    // Each case works on its own full copy, so removals do not add up from one case to the next.
    const fs::path copy = temp_.path() / "exists" / c.removed;
    fs::create_directories(copy.parent_path());
    fs::copy(jointPack_, copy, fs::copy_options::recursive);
    // remove_all takes out a plain file such as the vocabulary as well as a model directory.
    fs::remove_all(copy / c.removed);
    EXPECT_EQ(ParakeetLanguageModels::modelsExist<JointLanguage>(copy), c.joint);
    EXPECT_EQ(ParakeetLanguageModels::modelsExist<PlainLanguage>(copy), c.plain);
  }
  // With one encoder gone the language would still count as present; both must go before the
  // answer turns false.
  fs::remove_all(folder / "Encoder.mlmodelc");
  fs::remove_all(folder / "EncoderFp32.mlmodelc");
  EXPECT_FALSE(ParakeetLanguageModels::modelsExist<JointLanguage>(folder));
  // The check reads the disk and must not touch the hub, not even when files are missing.
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ParakeetBundles, DownloadReturnsACompleteFolderAtOnceAndFetchesTheEncodersAskedFor) {
  publishPack(JointLanguage::repo, jointPack_);
  const fs::path folder = this->folder<JointLanguage>();
  // With the complete pack in place, download() must return the folder from the presence check
  // alone: no request and no model compiled.
  cache(jointPack_, folder);
  EXPECT_EQ(ParakeetLanguageModels::download<JointLanguage>(folder), folder);
  EXPECT_TRUE(logged("Preparing Parakeet Joint Test models at: " + folder.string()));
  EXPECT_TRUE(logged("Parakeet Joint Test models already present at: " + folder.string()));
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(compiled().empty());

  struct Case {
    bool useInt8Encoder, includeAllEncoders;
    std::vector<std::string> models;
  };
  // The order is preprocessor, decoder, the encoder asked for, the other encoder if all are
  // wanted, then the joint. It differs from load(), which takes the encoder before the decoder.
  // With includeAllEncoders the flag useInt8Encoder still decides which encoder comes first.
  const Case cases[] = {
      {true, false, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {false, false, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "EncoderFp32.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {true, true,
       {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "Encoder.mlmodelc", "EncoderFp32.mlmodelc",
        "JointDecisionv3.mlmodelc"}},
      {false, true,
       {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "EncoderFp32.mlmodelc", "Encoder.mlmodelc",
        "JointDecisionv3.mlmodelc"}},
  };
  for (const Case& c : cases) {
    // Prints the two flags as digits: "10" is the 8-bit encoder alone, "01" is full precision
    // first and then the 8-bit one.
    SCOPED_TRACE(std::to_string(c.useInt8Encoder) + std::to_string(c.includeAllEncoders));
    // Forced: the caller's folder goes, stray files with it.
    std::ofstream(folder / "stray.txt") << "left over";
    sink_->clear();
    // Requests and log lines pile up over the cases; both are emptied so that the checks below see
    // this download alone.
    hub_.clearRequests();
    // The last argument forces the download. Without it the complete folder from the cache or from
    // the case before would be returned at once.
    EXPECT_EQ(ParakeetLanguageModels::download<JointLanguage>(folder, c.useInt8Encoder, c.includeAllEncoders, true),
              folder);
    EXPECT_FALSE(fs::exists(folder / "stray.txt"));
    EXPECT_FALSE(fileRequests().empty());
    EXPECT_EQ(compiled(), c.models);
    EXPECT_TRUE(logged("Successfully downloaded Parakeet Joint Test models"));
    // Holds for the full-precision download too, since one encoder of either kind is enough.
    EXPECT_TRUE(ParakeetLanguageModels::modelsExist<JointLanguage>(folder));
  }
}

TEST_F(ParakeetBundles, DownloadAndLoadFetchesIntoTheDefaultFolder) {
  publishPack(PlainLanguage::repo, scriptedPack("v2"));
  // Must be in place before the default folder is worked out, and stays alive to the end of the
  // test so that the download resolves to the same directory.
  platform::test::ScopedEnv dataHome("XDG_DATA_HOME", temp_.path().c_str());
  const fs::path expected = ParakeetLanguageModels::defaultCacheDirectory<PlainLanguage>();
  // Spells out the layout: the data home, then Dezerezizi/Models, then the repository's folder
  // name.
  EXPECT_EQ(expected, temp_.path() / "Dezerezizi" / "Models" / std::string(Repo(PlainLanguage::repo).folderName()));
  const auto bundle = ParakeetLanguageModels::downloadAndLoad<PlainLanguage>();
  EXPECT_TRUE(ParakeetLanguageModels::modelsExist<PlainLanguage>(expected));
  EXPECT_TRUE(logged("Loading Parakeet Plain Test models from: " + expected.string()));
  EXPECT_FALSE(bundle.vocabulary.empty());
}

TEST_F(ParakeetBundles, ACorruptLoadIsClearedAndLoadedAgainOnce) {
  publishPack(PlainLanguage::repo, scriptedPack("v2"));
  const fs::path folder = this->folder<PlainLanguage>();
  cache(scriptedPack("v2"), folder);
  // The cached copy alone is damaged. The hub still serves the intact pack, so deleting and
  // fetching again can repair it.
  damage(folder / "Encoder.mlmodelc");
  const auto bundle = ParakeetLanguageModels::load<PlainLanguage>(folder);
  EXPECT_FALSE(bundle.joint);
  EXPECT_TRUE(loggedStarting("First load failed: "));
  // The names of all three models are listed, not just the broken one, in the order the load asks
  // for them. The ending is a single ellipsis character, not three dots.
  EXPECT_TRUE(logged("Deleting Preprocessor.mlmodelc, Encoder.mlmodelc, Decoder.mlmodelc and re-downloading\u2026"));
  EXPECT_FALSE(loggedStarting("Load still failing"));
  // Comparing the weights shows that the damaged file was really replaced, not merely that a load
  // succeeded.
  EXPECT_EQ(readFile(folder / "Encoder.mlmodelc" / "weights" / "main.onnx"),
            readFile(scriptedPack("v2") / "Encoder.mlmodelc" / "weights" / "main.onnx"));
}

TEST_F(ParakeetBundles, ASecondFailureIsDiagnosed) {
  // The hub itself serves the damaged encoder.
  const fs::path damaged = temp_.path() / "damaged";
  // Works on a copy, because damaging the scripted pack in place would reach whoever uses it next.
  fs::copy(scriptedPack("v2"), damaged, fs::copy_options::recursive);
  damage(damaged / "Encoder.mlmodelc");
  publishPack(PlainLanguage::repo, damaged);
  const fs::path folder = this->folder<PlainLanguage>();
  // Cache and hub hold the same damaged bytes, so the first load fails, the fetch succeeds, and
  // the second load fails again.
  cache(damaged, folder);
  // The type of the exception is left open; the two log lines carry the meaning, first the
  // deletion and then the diagnosis after the retry.
  EXPECT_ANY_THROW(ParakeetLanguageModels::load<PlainLanguage>(folder));
  EXPECT_TRUE(logged("Deleting Preprocessor.mlmodelc, Encoder.mlmodelc, Decoder.mlmodelc and re-downloading\u2026"));
  EXPECT_TRUE(loggedStarting("Load still failing but all "));
}

// Three failures for which fetching again is wrong or impossible. In each, the log must show the
// matching message and not "First load failed: ", and the cached files must still be there.
TEST_F(ParakeetBundles, OfflineCancelledAndTransientFailuresKeepTheCache) {
  publishPack(PlainLanguage::repo, scriptedPack("v2"));
  const fs::path folder = this->folder<PlainLanguage>();
  cache(scriptedPack("v2"), folder);
  damage(folder / "Encoder.mlmodelc");
  const std::string damagedWeights = readFile(folder / "Encoder.mlmodelc" / "weights" / "main.onnx");

  // A static switch, so it outlives the calls; the macros swallow the exceptions, which lets the
  // line that turns it off run.
  ModelHub::setOfflineMode(true);
  EXPECT_ANY_THROW(ParakeetLanguageModels::load<PlainLanguage>(folder));
  // A folder that does not exist yet leaves nothing to return early with, so an offline download
  // has to fail.
  EXPECT_ANY_THROW(ParakeetLanguageModels::download<PlainLanguage>(temp_.path() / "elsewhere" / "bundle"));
  ModelHub::setOfflineMode(false);
  EXPECT_TRUE(loggedStarting("Offline mode: load failed and re-download blocked. "));
  EXPECT_FALSE(loggedStarting("First load failed: "));
  EXPECT_TRUE(fileRequests().empty());
  // The damaged bytes are still there: offline, a broken copy is kept because no replacement can
  // be fetched.
  EXPECT_EQ(readFile(folder / "Encoder.mlmodelc" / "weights" / "main.onnx"), damagedWeights);

  // Stopped while the encoder loads: the decoder is never reached.
  fs::remove_all(folder);
  // An intact pack this time, so that the stop request is the one reason for the load to end.
  cache(scriptedPack("v2"), folder);
  sink_->clear();
  std::stop_source stop;
  const ProgressHandler stopAfterThePreprocessor = [&](const DownloadProgress& event) {
    // The event for compiling the encoder arrives after the preprocessor is done, which puts the
    // stop in the middle of the load and not before it. The handler holds stop by reference, so
    // stop has to outlive the call.
    if (event.phase == DownloadPhase::compiling("Encoder.mlmodelc")) stop.request_stop();
  };
  EXPECT_THROW(ParakeetLanguageModels::load<PlainLanguage>(folder, true, std::nullopt, stopAfterThePreprocessor,
                                                           stop.get_token()),
               platform::Cancelled);
  EXPECT_TRUE(loggedStarting("Load cancelled; preserving model cache. "));
  EXPECT_FALSE(loggedStarting("First load failed: "));

  // Still on disk although the load never got as far as compiling it.
  EXPECT_TRUE(fs::exists(folder / "Decoder.mlmodelc"));

  // No hub to reach, and a file missing.
  sink_->clear();
  // The missing decoder forces the load to go to the hub; with a complete folder the unreachable
  // address would not matter.
  fs::remove_all(folder / "Decoder.mlmodelc");
  ModelRegistry::setBaseURLOverride("https://127.0.0.1:1/hf");
  EXPECT_ANY_THROW(ParakeetLanguageModels::load<PlainLanguage>(folder));
  EXPECT_TRUE(loggedStarting("Load failed with transient network error; preserving model cache for resume. "));
  EXPECT_FALSE(loggedStarting("First load failed: "));
  // The files that were already complete must survive, so that a later attempt has just the
  // decoder left to fetch.
  EXPECT_EQ(readFile(folder / "Encoder.mlmodelc" / "weights" / "main.onnx"),
            readFile(scriptedPack("v2") / "Encoder.mlmodelc" / "weights" / "main.onnx"));
  EXPECT_TRUE(fs::exists(folder / "Preprocessor.mlmodelc"));
}

}  // namespace
