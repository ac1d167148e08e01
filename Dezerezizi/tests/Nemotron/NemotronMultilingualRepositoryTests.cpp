/*
 * Checks how multilingual variants are downloaded, cached, repaired and loaded, using a local hub
 * in place of the network. A test publishes folders to the hub, puts some in the cache under
 * root_, or does both, then calls Shared and looks at the returned folder, the requests the hub
 * received, the log and the progress events. Since requests and log lines pile up in the fixture,
 * a test that judges a later call has to clear them first.
 */
#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualEncoder.h"
#include "Dezerezizi/Nemotron/SharedNemotronMultilingualModels.h"
#include "Dezerezizi/tests/Nemotron/NemotronMultilingualFixture.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using testing::LocalModelHub;
using testing::NemotronMultilingualLoading;
using Shared = SharedNemotronMultilingualModels;

// Used both for publishing and for stripping request paths, so the two cannot drift apart.
std::string repoId() { return std::string(Repo(Repo::nemotronMultilingual).remotePath()); }

// Adds helpers for the two places a variant can be: publishVariant fills the hub and cacheVariant
// fills the local cache. Both copy the one latin 1120ms source whatever family and chunk are asked
// for, so the metadata inside says 1120 even in a folder named 560ms.
class NemotronMultilingualRepository : public NemotronMultilingualLoading {
 protected:
  // The hub's variant folder for `chunk`: the generated variant with the
  // plain fused network, an encoder package that must never be fetched,
  // and the newer encoder in its own sub-folder.
  void publishVariant(const std::string& family, int chunkMs, bool withEncoderV2 = true,
                      const std::vector<std::string>& leftOut = {}) {
    const std::string chunk = std::to_string(chunkMs) + "ms";
    const fs::path source = testing::multilingualHub() / "latin" / "1120ms";
    const fs::path staged = temp_.path() / "staged" / family / chunk;
    // The copy creates the last folder alone, so its parents must exist beforehand. A second call
    // for the same family and chunk would find the staged files in place and fail.
    fs::create_directories(staged.parent_path());
    fs::copy(source, staged, fs::copy_options::recursive);
    // The package is published on purpose, so that its absence from the requests proves it was
    // skipped.
    fs::copy(testing::assetSource("encoder.mlpackage"), staged / "encoder.mlpackage", fs::copy_options::recursive);
    publishFolder(repoId(), "main", staged, leftOut, family + "/" + chunk);
    if (withEncoderV2)
      publishFolder(repoId(), "main", testing::multilingualHub() / "encoder-v2" / "1120ms", {}, "encoder-v2/" + chunk);
  }
  // Mirrors the cache layout used by Shared::download, whose return value is compared with it.
  fs::path variantFolder(const std::string& family, int chunkMs) const {
    return root_ / "nemotron-multilingual" / family / (std::to_string(chunkMs) + "ms");
  }
  // A complete cached variant, as a download would leave it.
  fs::path cacheVariant(const std::string& family, int chunkMs, bool withEncoderV2) {
    // In the cache the newer encoder lies directly in the variant folder, while on the hub it has
    // a tree of its own under encoder-v2.
    const fs::path target = variantFolder(family, chunkMs);
    copyFolder(testing::multilingualHub() / "latin" / "1120ms", target);
    if (withEncoderV2)
      fs::copy(testing::multilingualHub() / "encoder-v2" / "1120ms" / "encoder_v2.mlmodelc",
               target / "encoder_v2.mlmodelc", fs::copy_options::recursive);
    return target;
  }
  static void setTokenizerEntry(const fs::path& tokenizer, const std::string& key, const std::string& value) {
    auto document = platform::json::parse(platform::files::readWholeFile(tokenizer));
    document[key] = value;
    writeText(tokenizer, document.dump());
  }
  static std::string tokenizerEntry(const fs::path& tokenizer, const std::string& key) {
    auto document = platform::json::parse(platform::files::readWholeFile(tokenizer));
    // An absent key gives an empty string. Asking contains first keeps the lookup from adding a
    // null entry that could not be read as text.
    return document.contains(key) ? document[key].get<std::string>() : std::string();
  }
  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> out;
    const std::string prefix = "/" + repoId() + "/resolve/main/";
    for (const auto& path : fileRequests())
      out.push_back(path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path);
    return out;
  }
};

TEST(NemotronMultilingualRepositoryNames, FamiliesSkipsAndEncoderNames) {
  // Letter case and anything after the language code make no difference. A single letter or an
  // empty string is not enough to choose latin and gives multilingual.
  for (const auto& [language, family] : std::vector<std::pair<std::string, std::string>>{{"EN-us", "latin"},
                                                                                         {"english", "latin"},
                                                                                         {"de", "latin"},
                                                                                         {"pt-BR", "latin"},
                                                                                         {"It", "latin"},
                                                                                         {"ja", "multilingual"},
                                                                                         {"", "multilingual"},
                                                                                         {"zh", "multilingual"},
                                                                                         {"e", "multilingual"}})
    EXPECT_EQ(Shared::familyFolder(language), family) << language;
  struct Case {
    std::string path;
    bool includeEncoder;
    int chunkMs;
    bool skipped;
  };
  // Packages are skipped wherever the name contains .mlpackage. The plain encoder is skipped at
  // 560, where the newer one replaces it, but kept at 800 unless the caller wants no encoder. The
  // old_encoder row shows that the whole folder name has to match.
  for (const auto& c : std::vector<Case>{
           {"latin/560ms/encoder.mlmodelc/coremldata.bin", true, 560, true},
           {"latin/800ms/encoder.mlmodelc/coremldata.bin", true, 800, false},
           {"latin/800ms/encoder.mlmodelc/coremldata.bin", false, 800, true},
           {"latin/560ms/old_encoder.mlmodelc/model.mil", true, 560, false},
           {"latin/800ms/decoder.mlpackage/Manifest.json", true, 800, true},
           {"latin/560ms/x.mlpackage.bak", true, 560, true},
           {"latin/560ms/tokenizer.json", false, 560, false},
       })
    EXPECT_EQ(Shared::shouldSkipFile(c.path, c.includeEncoder, c.chunkMs), c.skipped) << c.path;
  EXPECT_EQ(Shared::downloadConfig(), (DownloadConfig{1800, 1'048'576, 120, 4}));
}

TEST_F(NemotronMultilingualRepository, TheTokenizerTestFindsOnlyAStrayBlank) {
  const fs::path directory = folder({"metadata.json", "tokenizer.json"});
  const fs::path tokenizer = directory / "tokenizer.json";
  const fs::path metadata = directory / "metadata.json";
  // The generated tokenizer starts out with no stray blank; each case below then overwrites the
  // file.
  EXPECT_FALSE(Shared::hasCorruptBlankEntry(tokenizer, metadata));
  struct Case {
    std::string text;
    bool corrupt;
  };
  // A blank counts as stray when its key is a number other than the metadata's blank id, 13087.
  // "+13087" still reads as that id, while keys that are not numbers or overflow are ignored. A
  // value that is not text, a list or unreadable JSON gives false, so doubtful files do not
  // trigger a download.
  for (const auto& c : std::vector<Case>{
           {R"({"5":"<blank>","13087":"<blank>"})", true},
           {R"({"+13087":"<blank>"})", false},
           {R"({"13087":"<blank>"})", false},
           {R"({"abc":"<blank>","+":"<blank>","":"<blank>"})", false},
           {R"({"-3":"<blank>"})", true},
           {R"({"99999999999999999999":"<blank>"})", false},
           {R"({"5":"<blank>","6":7})", false},
           {R"(["<blank>"])", false},
           {"not json", false},
       }) {
    writeText(tokenizer, c.text);
    EXPECT_EQ(Shared::hasCorruptBlankEntry(tokenizer, metadata), c.corrupt) << c.text;
  }
  writeText(tokenizer, R"({"5":"<blank>"})");
  // Without metadata there is no blank id to compare with, so even an entry that would otherwise
  // count is not reported.
  EXPECT_FALSE(Shared::hasCorruptBlankEntry(tokenizer, directory / "missing.json"));
}

TEST_F(NemotronMultilingualRepository, AnEmptyCacheFetchesTheVariantWithoutEncoderThenTheNewerEncoder) {
  publishVariant("latin", 560);
  const fs::path result = Shared::download("EN-us", 560, root_, true, recorder());
  EXPECT_EQ(result, variantFolder("latin", 560));
  const auto paths = requestedPaths();
  ASSERT_FALSE(paths.empty());
  bool sawVariant = false;
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path.find(".mlpackage"), std::string::npos);
    EXPECT_EQ(path.find("/encoder.mlmodelc/"), std::string::npos);
    // These two prefixes are the two fetches of the call: the variant without its encoder, then
    // the newer encoder.
    EXPECT_TRUE(path.rfind("latin/560ms/", 0) == 0 || path.rfind("encoder-v2/560ms/", 0) == 0);
    sawVariant = sawVariant || path.rfind("latin/560ms/", 0) == 0;
  }
  EXPECT_TRUE(sawVariant);
  EXPECT_TRUE(fs::exists(result / "encoder_v2.mlmodelc" / "coremldata.bin"));
  EXPECT_TRUE(fs::exists(result / "tokenizer.json"));
  // The newer encoder arrives under its hub path and has to end up beside the tokenizer, with no
  // encoder-v2 folder left inside the variant.
  EXPECT_FALSE(fs::exists(result / "encoder-v2"));
  EXPECT_FALSE(fs::exists(result / "encoder.mlmodelc"));
  EXPECT_EQ(Shared::encoderFileName(result), "encoder_v2.mlmodelc");
  // Progress: the variant in the first half, the encoder in the second.
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  double last = 0;
  bool secondHalf = false;
  for (const auto& event : events) {
    EXPECT_GE(event.fractionCompleted, 0.0);
    EXPECT_LE(event.fractionCompleted, 1.0);
    // Once an event passes 0.5 the second fetch has begun, and later events may not fall below
    // 0.5. The order of events within a half is not checked.
    if (event.fractionCompleted > 0.5) secondHalf = true;
    if (secondHalf) {
      EXPECT_GE(event.fractionCompleted, 0.5);
    }
    last = event.fractionCompleted;
  }
  EXPECT_TRUE(secondHalf);
  EXPECT_DOUBLE_EQ(last, 1.0);
  EXPECT_TRUE(logged("Downloading multilingual variant latin/560ms (.mlmodelc only)..."));
  EXPECT_TRUE(logged("Downloading encoder_v2.mlmodelc for 560 ms..."));
}

TEST_F(NemotronMultilingualRepository, AChunkWithoutNewerEncoderFetchesTheVariantEncoderUnscaled) {
  publishVariant("multilingual", 800, false);
  const fs::path result = Shared::download("ja", 800, root_, true, recorder());
  EXPECT_TRUE(fs::exists(result / "encoder.mlmodelc" / "coremldata.bin"));
  EXPECT_FALSE(fs::exists(result / "encoder.mlpackage"));
  EXPECT_FALSE(loggedStarting("Downloading encoder_v2"));
  // With no second fetch to follow, the variant's own progress has to reach 1.0.
  EXPECT_DOUBLE_EQ(progress().back().fractionCompleted, 1.0);
  // Complete now: a second call asks the hub nothing.
  hub_.clearRequests();
  sink_->clear();
  Shared::download("ja", 800, root_);
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(logged("Using cached multilingual variant at " + result.string()));
}

TEST_F(NemotronMultilingualRepository, AStrayBlankInTheCachedTokenizerIsRepaired) {
  publishVariant("latin", 1120);
  const fs::path cached = cacheVariant("latin", 1120, true);
  const fs::path tokenizer = cached / "tokenizer.json";
  // Key 5 now holds a second blank beside 13087, which is the condition that starts a repair. The
  // encoder is already cached, so the tokenizer is all there is to fetch.
  setTokenizerEntry(tokenizer, "5", "<blank>");
  EXPECT_EQ(Shared::download("fr", 1120, root_), cached);
  // Passes whether the fresh file has another value at key 5 or no such key at all.
  EXPECT_NE(tokenizerEntry(tokenizer, "5"), "<blank>");
  // No file of this name may remain after a repair, nor after a failed one, as the next test
  // checks.
  EXPECT_FALSE(fs::exists(cached / "tokenizer.json.corrupt"));
  EXPECT_TRUE(logged("Cached tokenizer.json at " + tokenizer.string() +
                     " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file"));
  EXPECT_TRUE(logged("Repaired tokenizer.json for latin/1120ms"));
}

// A failed request, and one whose listing has no tokenizer: either way the
// cached file goes back in place and the folder is returned.
TEST_F(NemotronMultilingualRepository, AFailedRepairKeepsTheCachedTokenizer) {
  struct Case {
    bool published;
    std::string ending;
  };
  // The order matters: what the second case publishes stays on the hub, so the case with an empty
  // hub has to run first.
  for (const auto& c : std::vector<Case>{
           {false, "); keeping the cached copy"},
           {true, "tokenizer.json is not in latin/1120ms on the hub); keeping the cached copy"}}) {
    SCOPED_TRACE(c.ending);
    if (c.published) publishVariant("latin", 1120, true, {"tokenizer.json"});
    sink_->clear();
    const fs::path cached = cacheVariant("latin", 1120, true);
    const fs::path tokenizer = cached / "tokenizer.json";
    setTokenizerEntry(tokenizer, "5", "<blank>");
    EXPECT_EQ(Shared::download("fr", 1120, root_), cached);
    EXPECT_EQ(tokenizerEntry(tokenizer, "5"), "<blank>");
    EXPECT_FALSE(fs::exists(cached / "tokenizer.json.corrupt"));
    EXPECT_FALSE(logged("Repaired tokenizer.json for latin/1120ms"));
    // The start and the end of the message are checked separately because the text between them
    // depends on the error.
    EXPECT_TRUE(loggedStarting("Could not re-download tokenizer.json ("));
    EXPECT_TRUE(loggedEnding(c.ending));
    // cacheVariant copies into a fresh folder, so the cache has to be gone before the next case.
    fs::remove_all(root_);
  }
}

TEST_F(NemotronMultilingualRepository, ACachedVariantWithoutTokenizerIsFetchedAgain) {
  publishVariant("latin", 1120);
  const fs::path cached = cacheVariant("latin", 1120, true);
  fs::remove(cached / "tokenizer.json");
  // With no tokenizer the folder does not count as cached at all, so the whole variant is fetched,
  // not just the one file.
  Shared::download("de", 1120, root_);
  EXPECT_TRUE(fs::exists(cached / "tokenizer.json"));
  EXPECT_TRUE(logged("Downloading multilingual variant latin/1120ms (.mlmodelc only)..."));
}

TEST_F(NemotronMultilingualRepository, AFailedNewerEncoderFallsBackToACompleteEncoder) {
  // Nothing is published, so the request for the newer encoder is bound to fail while the older
  // one is complete in the cache.
  const fs::path cached = cacheVariant("latin", 1120, false);
  EXPECT_EQ(Shared::download("it", 1120, root_), cached);
  EXPECT_TRUE(loggedStarting("Could not download encoder_v2.mlmodelc ("));
  EXPECT_TRUE(loggedEnding("); keeping the cached encoder.mlmodelc"));
  fs::remove_all(cached / "encoder.mlmodelc");
  // With the older encoder gone there is nothing to fall back to, and the same failure now reaches
  // the caller.
  EXPECT_ANY_THROW(Shared::download("it", 1120, root_));
}

TEST_F(NemotronMultilingualRepository, AFailedNewerEncoderLeavesNoPartWrittenFolder) {
  publishVariant("latin", 1120);
  const fs::path cached = cacheVariant("latin", 1120, false);
  // The graph is refused every time it is asked for; the small files land.
  for (int i = 0; i < 8; ++i)
    hub_.queueFault(LocalModelHub::filePath(repoId(), "main", "encoder-v2/1120ms/encoder_v2.mlmodelc/weights/main.onnx"),
                    LocalModelHub::Fault{.status = 404, .body = "gone"});
  EXPECT_EQ(Shared::download("it", 1120, root_), cached);
  EXPECT_TRUE(loggedStarting("Could not download encoder_v2.mlmodelc ("));
  // Some files of the newer encoder did arrive before the refusal. Neither the download folder nor
  // a partial encoder_v2.mlmodelc may stay, and the variant still resolves to the older encoder.
  EXPECT_FALSE(fs::exists(cached / "encoder-v2"));
  EXPECT_FALSE(fs::exists(cached / "encoder_v2.mlmodelc"));
  EXPECT_EQ(Shared::encoderFileName(cached), "encoder.mlmodelc");
}

TEST_F(NemotronMultilingualRepository, WithoutTheEncoderACachedVariantAsksNothing) {
  const fs::path cached = cacheVariant("latin", 1120, false);
  fs::remove_all(cached / "encoder.mlmodelc");
  // When the caller wants no encoder, a folder without one is complete, so the hub is not
  // contacted.
  EXPECT_EQ(Shared::download("en", 1120, root_, false), cached);
  EXPECT_TRUE(hub_.requests().empty());
  publishVariant("latin", 560);
  const fs::path fresh = Shared::download("en", 560, root_, false);
  EXPECT_TRUE(logged("Downloading multilingual variant latin/560ms (.mlmodelc only, no encoder)..."));
  // A fresh download follows the same rule and leaves out both encoders, although the hub offers
  // them.
  EXPECT_FALSE(fs::exists(fresh / "encoder.mlmodelc"));
  EXPECT_FALSE(fs::exists(fresh / "encoder_v2.mlmodelc"));
}

TEST_F(NemotronMultilingualRepository, TheSplitEncoderIsFetchedUnlessComplete) {
  publishFolder(repoId(), "main", testing::multilingualHub() / "encoder-split" / "2240ms", {}, "encoder-split/2240ms");
  const fs::path split = Shared::downloadSplitEncoder(root_);
  EXPECT_EQ(split, root_ / "nemotron-multilingual" / "encoder-split" / "2240ms");
  EXPECT_TRUE(NemotronSplitEncoder::isComplete(split));
  // Cleared after the first download, so the empty list below shows that a complete split folder
  // is returned without asking the hub.
  hub_.clearRequests();
  EXPECT_EQ(Shared::downloadSplitEncoder(root_), split);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(NemotronMultilingualRepository, LoadingFromTheHubPreloadsTheFetchedVariant) {
  publishVariant("latin", 1120);
  const auto shared = Shared::load("de", 1120, root_);
  // The variant was fetched without its plain encoder, so the loaded one has to be the newer file.
  EXPECT_EQ(shared.encoder.folder(), variantFolder("latin", 1120) / "encoder_v2.mlmodelc");
  EXPECT_TRUE(shared.decoderJoint);
  // The separate decoder and joint are loaded alongside the fused network, not instead of it.
  EXPECT_TRUE(shared.decoder && shared.joint);
  EXPECT_EQ(shared.config.chunkMs, 1120);
}

}  // namespace
}  // namespace dezerezizi
