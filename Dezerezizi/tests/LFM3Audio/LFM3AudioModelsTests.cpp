// Pack loading over a pack put together from the generated models: what is
// opened at once and what on first use, the package compile, the table
// sizes, the free-disk warning and the low-disk wrapping, and the download.
#include <gtest/gtest.h>

#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/LFM3Audio/LFM3AudioPackSupport.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/testing/ModelFolderWriter.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using Units = platform::ml::ComputeUnits;

namespace {

// The five values fill the slots in order; the second and fourth are the offline encoder and the
// depth decoder, the third and fifth the live encoder and the codec. With no GPU in a slot, a load
// logs no free-disk warning, so tests about that warning change a slot first.
LFM3AudioComputeUnits cpuOnly() {
  return {Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly};
}

// Binary mode keeps model bytes free of newline translation. A file that can't be opened gives an
// empty string, not an error.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Fixture for loads from a local pack. gtest builds a new fixture object for each test, so a test
// may delete files from its pack or rewrite its config without touching the next one. Free disk
// space is faked through a static source, because real free space would change both the log and
// the error type.
class LFM3AudioModelsTest : public LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    // nullopt stands for unknown free space: no warning is logged and load errors come through
    // unwrapped, whatever the disk of the machine running the test.
    setFree(std::nullopt);
  }
  void TearDown() override {
    // The source is static and outlives the fixture, so a number set by one test would otherwise
    // still be in force in the next.
    LFM3AudioPack::setFreeDiskBytesSource({});
    LogCapture::TearDown();
  }
  static void setFree(std::optional<std::int64_t> bytes) {
    // Captured by value, since the source is called during a later load, when this parameter no
    // longer exists.
    LFM3AudioPack::setFreeDiskBytesSource([bytes] { return bytes; });
  }
  LFM3AudioModels load(bool speech = false, LFM3AudioComputeUnits units = cpuOnly(),
                       LFM3AudioBackend backend = LFM3AudioBackend::coreML) {
    return LFM3AudioModels::load(pack_.folder(), backend, speech, units);
  }
  LFM3AudioError failure(bool speech = false, LFM3AudioComputeUnits units = cpuOnly()) {
    return lfm3FailureOf([&] { load(speech, units); });
  }
  // Picks out the free-disk warnings by their first word. If that message is reworded, this prefix
  // has to change with it, or the checks for an empty list lose their meaning.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& m : loggedMessages()) {
      if (m.starts_with("Only ")) out.push_back(m);
    }
    return out;
  }

  LFM3TestPack pack_;
};

}  // namespace

TEST_F(LFM3AudioModelsTest, LoadsEveryModelAndDefersThirteenAndSixteenPositionFunctions) {
  const auto models = load();
  EXPECT_FALSE(models.includesSpeech);
  EXPECT_FALSE(models.speech.has_value());
  EXPECT_EQ(models.embedding.vocab, 3);
  EXPECT_EQ(models.embedding.hidden, 2);
  EXPECT_EQ(models.tokenizerURL, pack_.folder() / "assets" / "tokenizer.json");
  // std::get throws if the variant holds another backend's language model, so this line also
  // checks that the Core ML one was built.
  const auto& language = std::get<LFM3AudioModels::CoreMLLanguageModel>(models.languageModel);
  std::set<std::string> keys, deferred;
  for (const auto& [key, stage] : language.stages) {
    keys.insert(key);
    // A stage holding the Loader alternative has not been opened yet; one holding a model was
    // opened during load.
    if (std::holds_alternative<LFM3AudioStageModel::Loader>(stage.model)) deferred.insert(key);
  }
  // Every call names both stages; a function two calls share is one entry.
  std::set<std::string> expected;
  for (const auto& call : models.config.backboneCalls()) {
    // Keys are the stage index and the function name. A call listing prefill_13 for both stages
    // gives "0:prefill_13" and "1:prefill_13", and the set folds repeats from calls that share a
    // function.
    for (std::size_t k = 0; k < call.calls.size(); ++k) expected.insert(std::to_string(k) + ":" + call.calls[k]);
  }
  EXPECT_EQ(keys, expected);
  // An exact match, so it also proves that the remaining functions were opened during load.
  EXPECT_EQ(deferred, (std::set<std::string>{"0:prefill_13", "1:prefill_13", "0:prefill_16", "1:prefill_16"}));
  // The map is ordered by key, so its first, second and last entries are the smallest size, the
  // next one and the largest.
  EXPECT_EQ(std::vector<std::int64_t>({12, 96, 375}),
            (std::vector<std::int64_t>{models.encoder.begin()->first, std::next(models.encoder.begin())->first,
                                       models.encoder.rbegin()->first}));
  EXPECT_EQ(models.encoder.at(12).functionName(), "n12");
  EXPECT_EQ(models.encoder.at(375).functionName(), "n375");
  const auto logged = loggedMessages();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Loaded LFM3-Audio-2B (coreml, speech: false)"), logged.end());
  EXPECT_TRUE(warnings().empty());
}

TEST_F(LFM3AudioModelsTest, WithSpeechTheSpeechModelsAndTablesComeToo) {
  const auto models = load(true);
  // ASSERT rather than EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(models.speech.has_value());
  EXPECT_TRUE(models.includesSpeech);
  EXPECT_EQ(models.speech->codec.size(), 3u);
  EXPECT_EQ(models.speech->codec.at(25).functionName(), "f25");
  const auto& depth = std::get<LFM3AudioSpeechModels::CoreMLDepth>(models.speech->depth);
  // The tables sit behind a pointer and are counted in bytes. The size must equal the pack
  // constant, which the broken-pack case below spells out as 49571840.
  EXPECT_EQ(depth.tables->size(), LFM3AudioPack::depthTablesBytes);
  EXPECT_EQ(models.speech->codebook->size(), LFM3AudioPack::codebookBytes);
  const auto logged = loggedMessages();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Loaded LFM3-Audio-2B (coreml, speech: true)"), logged.end());
}

// The pack path does not exist, so a load that looked at the folder before the backend would
// report a missing file instead of the unsupported platform.
TEST_F(LFM3AudioModelsTest, CoreAIIsRefusedBeforeAnythingIsReadAndLowDiskWrapsIt) {
  const auto coreAI = [&] {
    return lfm3FailureOf(
        [&] { LFM3AudioModels::load("/nonexistent/pack", LFM3AudioBackend::coreAI, true, cpuOnly()); });
  };
  EXPECT_EQ(coreAI(), LFM3AudioError::unsupportedPlatform(LFM3AudioError::coreAIMessage));
  // One byte under the 30,000,000,000 limit, the largest value that still counts as low.
  setFree(29'999'999'999);
  const auto wrapped = coreAI();
  EXPECT_EQ(wrapped.kind(), LFM3AudioError::Kind::lowDiskSpace);
  // The wrapper keeps the free byte count in first() and the description of the error it replaced
  // in text(), so the cause is not lost.
  EXPECT_EQ(wrapped.first(), 29'999'999'999);
  EXPECT_EQ(wrapped.text(), LFM3AudioError::unsupportedPlatform(LFM3AudioError::coreAIMessage).description());
  // Free space is still one byte short here, yet downloadAndLoad gives the plain refusal, without
  // the low-disk wrapper that load puts around it.
  EXPECT_EQ(lfm3FailureOf([&] { LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreAI, false, cpuOnly(), {}); }),
            LFM3AudioError::unsupportedPlatform(LFM3AudioError::coreAIMessage));
}

TEST_F(LFM3AudioModelsTest, BrokenPacksGiveTheirErrors) {
  // speech comes last and defaults to false, so only the cases that damage a speech file have to
  // set it.
  struct Case {
    std::string name;
    std::function<void(LFM3TestPack&)> breakIt;
    LFM3AudioError expected;
    bool speech = false;
  };
  const std::vector<Case> cases{
      {"embedding shape of one entry",
       [](LFM3TestPack& p) {
         // Six entries would be the right count for 3 tokens of 2 values, but a single dimension
         // doesn't say how they divide. The next case keeps the shape and shortens the file: 3 x 2
         // values of 2 bytes each make the expected 12.
         p.config.embedding.shape = {6};
         p.writeConfig();
       },
       LFM3AudioError::invalidModel("embedding shape")},
      {"embedding of 10 bytes",
       [](LFM3TestPack& p) { writeBytes(p.assets() / "embed_tokens.f16.bin", std::string(10, 'x')); },
       LFM3AudioError::invalidModel("embed_tokens.f16.bin is 10 bytes, expected 12")},
      {"no embedding", [](LFM3TestPack& p) { fs::remove(p.assets() / "embed_tokens.f16.bin"); },
       LFM3AudioError::modelNotFound("embed_tokens.f16.bin")},
      {"no tokenizer", [](LFM3TestPack& p) { fs::remove(p.assets() / "tokenizer.json"); },
       LFM3AudioError::modelNotFound("assets/tokenizer.json")},
      {"three stage names in a two-stage pack",
       [](LFM3TestPack& p) {
         // Call lists are taken from the last stage, here index 1. Three names in a two-stage pack
         // ask for a stage at index 2, and that zero-based index is the one in the message.
         for (auto& f : p.config.stages[1].functions) {
           if (f.name == "prefill_64") f.calls = std::vector<std::string>{"prefill_64", "prefill_64", "prefill_64"};
         }
         p.writeConfig();
       },
       LFM3AudioError::invalidModel("stage 2")},
      {"no head", [](LFM3TestPack& p) { fs::remove(p.coreml() / "LFM3-Head-int8b32.mlmodelc"); },
       LFM3AudioError::modelNotFound("coreml/LFM3-Head-int8b32.mlmodelc")},
      {"no encoder", [](LFM3TestPack& p) { fs::remove(p.coreml() / "AudioEncoder-fp16.mlmodelc"); },
       LFM3AudioError::modelNotFound("coreml/AudioEncoder-fp16.mlmodelc")},
      {"depth tables of the wrong size",
       [](LFM3TestPack& p) { LFM3TestPack::sparse(p.assets() / "depth_tables.f16.bin", 1000); },
       LFM3AudioError::invalidModel("depth_tables.f16.bin is 1000 bytes, expected 49571840"), true},
      {"no codebook", [](LFM3TestPack& p) { fs::remove(p.assets() / "codebook_embedding.f16.bin"); },
       LFM3AudioError::modelNotFound("codebook_embedding.f16.bin"), true},
      {"no codec", [](LFM3TestPack& p) { fs::remove(p.coreml() / "CodecDecoder-fp16.mlmodelc"); },
       LFM3AudioError::modelNotFound("coreml/CodecDecoder-fp16.mlmodelc"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pack for each case, so that damage doesn't add up and the error can only come from
    // this case.
    LFM3TestPack pack;
    c.breakIt(pack);
    EXPECT_EQ(
        lfm3FailureOf([&] { LFM3AudioModels::load(pack.folder(), LFM3AudioBackend::coreML, c.speech, cpuOnly()); }),
        c.expected);
  }
  // Speech tables are not read without speech.
  LFM3TestPack pack;
  fs::remove(pack.assets() / "depth_tables.f16.bin");
  EXPECT_NO_THROW(LFM3AudioModels::load(pack.folder(), LFM3AudioBackend::coreML, false, cpuOnly()));
}

TEST_F(LFM3AudioModelsTest, ThePackageFormIsCompiledAndItsFolderGoesWithTheModels) {
  const auto head = lfm3ModelsDir() / "scripted" / "backbone" / "coreml" / "LFM3-Head-int8b32.mlmodelc";
  // With the compiled form gone, the loader has to take the package. fs::remove deletes a link or
  // an empty folder but not a full one; the pack links to the shared models, so the weights read
  // below are still there.
  fs::remove(pack_.coreml() / "LFM3-Head-int8b32.mlmodelc");
  platform::ml::test::writeModelPackage(pack_.coreml(), "LFM3-Head-int8b32",
                                        {{.name = "main", .onnx = readAll(head / "weights" / "main.onnx")}});
  // Kept outside the inner scope, so the paths can be checked after the models are destroyed.
  std::vector<fs::path> folders;
  {
    const auto models = load();
    folders = models.compiledFolders->folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(fs::exists(folders[0] / "LFM3-Head-int8b32.mlmodelc"));
    // The mask covers owner, group and others, so equality means full access for the owner and
    // none for anyone else.
    EXPECT_EQ((fs::status(folders[0]).permissions() & fs::perms::all), fs::perms::owner_all);
    const auto& language = std::get<LFM3AudioModels::CoreMLLanguageModel>(models.languageModel);
    EXPECT_EQ(language.head.modelDescription().outputDescriptionsByName.count("topk_v"), 1u);
  }
  // The compiled folder is owned by the models and is deleted when they go out of scope, so a path
  // taken from it must not be used after that.
  EXPECT_FALSE(fs::exists(folders[0]));
  EXPECT_FALSE(fs::exists(pack_.coreml() / "LFM3-Head-int8b32.mlmodelc")) << "nothing is moved into the pack";
}

TEST_F(LFM3AudioModelsTest, ADeferredFunctionFailsOnlyWhenTheBackboneFirstNeedsIt) {
  for (auto& stage : pack_.config.stages) {
    for (auto& f : stage.functions) {
      // Only the config is renamed, not the model files, so the config now names a function that
      // no model has.
      if (f.name == "prefill_13") f.name = "prefill_13_gone";
    }
  }
  pack_.writeConfig();
  // Loading succeeds despite the wrong name, because a deferred function is stored as a loader and
  // not opened.
  const auto models = load();
  const auto& language = std::get<LFM3AudioModels::CoreMLLanguageModel>(models.languageModel);
  EXPECT_TRUE(std::holds_alternative<LFM3AudioStageModel::Loader>(language.stages.at("0:prefill_13_gone").model));
  LFM3AudioCoreMLBackbone backbone(models.config, models.embedding, language.stages, language.head);
  // prepare(13) runs the loader, and the failure surfaces as the platform's ModelError, not as an
  // LFM3AudioError.
  EXPECT_THROW(backbone.prepare(13), platform::ml::ModelError);
  // The message is present although opening failed, so it is logged before the attempt.
  const auto logged = loggedMessages();
  EXPECT_NE(
      std::find(logged.begin(), logged.end(), "Loading backbone LFM3-A-C4160-int8b32 prefill_13_gone on first use"),
      logged.end());
}

TEST_F(LFM3AudioModelsTest, LowDiskWarnsForTheGPUAndWrapsEveryLoadError) {
  // A missing tokenizer makes every load below fail in the same known way, so the differences come
  // from free space and compute units alone.
  fs::remove(pack_.assets() / "tokenizer.json");
  const auto notFound = LFM3AudioError::modelNotFound("assets/tokenizer.json");
  LFM3AudioComputeUnits gpu = cpuOnly();
  gpu.languageModel = Units::cpuAndGPU;

  setFree(29'999'999'999);
  const auto wrapped = failure(false, gpu);
  EXPECT_EQ(wrapped, LFM3AudioError::lowDiskSpace(29'999'999'999, notFound.description()));
  ASSERT_EQ(warnings().size(), 1u);
  // The figure is rounded down to whole gigabytes: 29,999,999,999 / 1,000,000,000 gives 29, so the
  // text never claims the 30 GB it asks for.
  EXPECT_EQ(warnings()[0],
            "Only 29 GB free disk. A first LFM3-Audio load compiles several GB of GPU kernels into the Core ML cache, "
            "and below 30 GB free the system can purge them mid-load (load errors, or an MPSGraphTensorData abort on "
            "the first prediction). Free up disk space if that happens.");
  EXPECT_TRUE(wrapped.preservesModelCache());

  sink_->clear();
  // The limit itself is enough: exactly 30,000,000,000 bytes gives neither a warning nor a wrapped
  // error.
  setFree(30'000'000'000);
  EXPECT_EQ(failure(false, gpu), notFound);
  EXPECT_TRUE(warnings().empty());

  // The offline encoder and the depth decoder count; the live encoder and
  // the codec do not.
  for (const auto& [units, warns] : std::vector<std::pair<LFM3AudioComputeUnits, bool>>{
           {{Units::cpuOnly, Units::all, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly}, true},
           {{Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuAndGPU, Units::cpuOnly}, true},
           {{Units::cpuAndNeuralEngine, Units::cpuOnly, Units::cpuAndGPU, Units::cpuAndNeuralEngine, Units::all},
            false},
       }) {
    // Clears what earlier loads logged, since warnings() reads everything captured so far.
    sink_->clear();
    setFree(1'000'000);
    // Wrapping depends on free space alone. The third row has the GPU only in slots that don't
    // count, so it logs no warning, yet its error is still wrapped. The second row warns for the
    // depth decoder even though speech is off.
    EXPECT_EQ(failure(false, units).kind(), LFM3AudioError::Kind::lowDiskSpace);
    EXPECT_EQ(warnings().size(), warns ? 1u : 0u);
  }
  sink_->clear();
  // Unknown free space is not treated as low, even with the language model on the GPU.
  setFree(std::nullopt);
  EXPECT_EQ(failure(false, gpu), notFound);
  EXPECT_TRUE(warnings().empty());
}

namespace {

class LFM3AudioDownload : public HubFixture {
 protected:
  // The same static source as above has to be replaced here too, as this fixture does not share
  // the other one's teardown.
  void TearDown() override {
    LFM3AudioPack::setFreeDiskBytesSource({});
    HubFixture::TearDown();
  }
};

}  // namespace

TEST_F(LFM3AudioDownload, WithoutSpeechTheRecognitionSetIsFetchedAndLoaded) {
  LFM3AudioPack::setFreeDiskBytesSource([] { return std::optional<std::int64_t>{}; });
  LFM3TestPack pack;
  // Real copies: the hub publishes files, not links.
  auto folder = platform::PrivateTempFolder::create("lfm3-hub-");
  const auto published = folder.path() / "pack";
  // fs::copy creates only the last folder of its target, so the parents must exist before the
  // copies below.
  fs::create_directories(published / "coreml");
  fs::copy(pack.assets(), published / "assets", fs::copy_options::recursive);
  for (const auto& name : ModelNames::LFM3Audio::recognitionModels()) {
    // Entries that are not compiled models are skipped, because the assets folder has already been
    // copied whole.
    if (!name.ends_with(".mlmodelc")) continue;
    // canonical resolves the pack's link, so the copy starts from the real model folder.
    fs::copy(fs::canonical(pack.folder() / name), published / name, fs::copy_options::recursive);
  }
  // The speech tables stay off the hub.
  publishPack(Repo::lfm3Audio, published, std::string(Repo(Repo::lfm3Audio).defaultRevision()),
              {"assets/depth_tables.f16.bin", "assets/codebook_embedding.f16.bin", "assets/codec_head.f32.bin"});
  // Speech adds five entries to the seven that recognition needs.
  EXPECT_EQ(ModelNames::requiredModels(Repo::lfm3Audio, "recognition").size(), 7u);
  EXPECT_EQ(ModelNames::requiredModels(Repo::lfm3Audio).size(), 12u);
  const auto models = LFM3AudioModels::downloadAndLoad(root_, LFM3AudioBackend::coreML, false, cpuOnly(), {});
  EXPECT_FALSE(models.includesSpeech);
  EXPECT_EQ(models.tokenizerURL, root_ / "lfm3-audio-2b" / "assets" / "tokenizer.json");
  // Looks at what was requested from the hub, not just at what was loaded, so a needless speech
  // download would show. The search is case-sensitive and matches model names such as
  // CodecDecoder-fp16.
  for (const auto& path : fileRequests()) {
    EXPECT_EQ(path.find("Codec"), std::string::npos) << path;
    EXPECT_EQ(path.find("Depth"), std::string::npos) << path;
  }
}
