// The pinned v3 asset set through the local hub: manifests proven by their
// pinned digests and dependencies, files by size and digest, base packages
// by the tree listing, voices by size and finiteness; the manifest is
// written last and a warm folder makes no request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "Dezerezizi/Kokoro/V3/KokoroAneV3Assets.h"
#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/tests/Kokoro/KokoroV3Repository.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
namespace V3 = KokoroAneV3Assets;

// Overwrites float number `at`, counted in floats and not bytes: the default 1000 covers bytes
// 4000 to 4003. The caller's string must reach at least that far. The length does not change, so a
// size check alone still accepts the result and the finiteness check has to refuse it.
std::string withNaN(std::string bytes, std::size_t at = 1000) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(bytes.data() + at * 4, &nan, 4);
  return bytes;
}

// Publishes a generated repository on the local hub and pins its digests, so that prepareAssets
// and ensureVoice run against content the test can change. A test that alters published bytes
// covered by a pin has to move the pin too, or it ends at the checksum error.
class KokoroV3Assets : public KokoroHub {
 protected:
  void SetUp() override {
    KokoroHub::SetUp();
    publishKokoroV3(hub_, repository_);
    V3::testing::setPins(repository_.pins);
  }
  void TearDown() override {
    // The pins are held outside the fixture, so they would outlast this test. They are cleared
    // before the base class takes the hub down, in the reverse order of SetUp.
    V3::testing::setPins(std::nullopt);
    KokoroHub::TearDown();
  }

  // Spells out the expected layout independently of prepareAssets, which lets tests place files
  // before the first call and check the path it returns. The v3 revision is part of the path, so
  // another revision would get a folder of its own.
  fs::path directory(KokoroAneVariant variant = KokoroAneVariant::english) const {
    return root_ / "kokoro-82m-coreml" / "ANE-v3" / v3RevisionPin / V3::manifestLanguage(variant);
  }
  fs::path prepare(KokoroAneVariant variant = KokoroAneVariant::english, bool tailOnGpu = true) {
    return V3::prepareAssets(variant, root_, tailOnGpu);
  }
  // Returns the message of the KokoroAneError thrown by work. An exception of another type passes
  // through and fails the test. When nothing is thrown the failure is recorded and an empty string
  // returned, so the caller's comparison fails as well.
  std::string failure(const std::function<void()>& work) {
    try {
      work();
    } catch (const KokoroAneError& error) {
      return error.localizedDescription();
    }
    ADD_FAILURE() << "no KokoroAneError";
    return {};
  }
  // Publishes a changed English manifest and pins its digest.
  void publishManifest(const std::function<void(V3::Manifest&)>& change) {
    // Works on a copy, so every call starts from the good English manifest and changes do not add
    // up from case to case.
    V3::Manifest manifest = repository_.manifests.at(KokoroAneVariant::english);
    change(manifest);
    const std::string bytes = manifest.encode();
    hub_.addFile(kokoroRepo, v3RevisionPin, "ANE-v3/manifest.json", bytes);
    auto pins = repository_.pins;
    // The digest is taken over the very bytes just published. With the old pin the call would stop
    // at the checksum, before the rule that the change is meant to break.
    pins.englishManifestDigest = sha256Hex(bytes);
    V3::testing::setPins(pins);
  }
  bool requested(const std::string& needle) const {
    for (const auto& path : fileRequests()) {
      if (path.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // Has to equal the URL of the first listing request, query included. The loop case sends it back
  // as the next page, and the repeat can be noticed only if both strings agree.
  std::string firstPage() const {
    return hub_.baseURL() + LocalModelHub::treePath(kokoroRepo, baseRevisionPin, "ANE") + "?recursive=true&limit=1000";
  }

  KokoroV3Repository repository_ = makeKokoroV3Repository();
};

TEST_F(KokoroV3Assets, ThePathRuleRefusesEveryUnsafeForm) {
  // The form with a zero byte is given its length, 3, because construction from a plain literal
  // would stop at the zero and leave just "a". The trace and the expected message use the path as
  // it stands, without escaping.
  for (const std::string& path :
       {std::string(""), std::string("/a"), std::string("a\\b"), std::string("a?b"), std::string("a#b"),
        std::string("a%20b"), std::string("a//b"), std::string("a/"), std::string("./a"), std::string("a/../b"),
        std::string("a\0b", 3), std::string("a\tb"), std::string("a\x7f")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(failure([&] { V3::validateAssetPath(path); }), "KokoroAne download failed: Unsafe asset path: " + path);
  }
  EXPECT_NO_THROW(V3::validateAssetPath("fast/KokoroAlbert_32.mlpackage/Manifest.json"));
  // A space is legal in an asset path and is encoded when the URL is built, so "a b.bin" becomes
  // "a%20b.bin". A path that already holds a percent sign is refused above.
  EXPECT_EQ(V3::assetURL("voices/a b.bin", "r").absoluteString(),
            hub_.baseURL() + "/Zoviva/kokoro-82m-coreml/resolve/r/voices/a%20b.bin");
}

TEST_F(KokoroV3Assets, VoiceNamesBelongToTheirLanguage) {
  EXPECT_EQ(failure([&] { V3::ensureVoice("af_x", KokoroAneVariant::mandarin, directory()); }),
            "KokoroAne voice pack is invalid: Voice 'af_x' does not belong to mandarin");
  // The prefix is right for English here, and af_heart is a published voice, so the capital letter
  // alone makes the name unacceptable.
  EXPECT_EQ(failure([&] { V3::ensureVoice("af_Heart", KokoroAneVariant::english, directory()); }),
            "KokoroAne voice pack is invalid: Voice 'af_Heart' does not belong to english");
  EXPECT_EQ(failure([&] { V3::ensureVoice("ef_dora", KokoroAneVariant::spanish, directory()); }),
            "KokoroAne voice pack is invalid: Unsupported ANE-v3 language");
  // All three refusals come before any traffic: the name and the language are checked first, and
  // the hub sees no request.
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(KokoroV3Assets, ABadCandidateIsReplacedAndAGoodTopLevelFileWins) {
  const fs::path dir = directory(KokoroAneVariant::japanese);
  // The two candidates fail for different reasons. The top-level file has the right size but holds
  // a NaN, while the one in voices is four bytes, one float, too short. Neither may be returned,
  // so the voice has to be fetched.
  writeFile(dir / "jf_alpha.bin", withNaN(voiceBytes()));
  writeFile(dir / "voices" / "jf_alpha.bin", voiceBytes().substr(4));
  EXPECT_EQ(V3::ensureVoice("jf_alpha", KokoroAneVariant::japanese, dir), dir / "voices" / "jf_alpha.bin");
  EXPECT_EQ(fileText(dir / "voices" / "jf_alpha.bin"), voiceBytes(0.125f));
  // The download goes to the voices folder, and the unusable top-level file is left as it was,
  // neither repaired nor deleted.
  EXPECT_EQ(fileText(dir / "jf_alpha.bin"), withNaN(voiceBytes()));

  // Now both places hold a usable file. The returned path shows that the top level is looked at
  // first, and the value 3 tells its content from the fetched 0.125.
  writeFile(dir / "jf_alpha.bin", voiceBytes(3));
  hub_.clearRequests();
  EXPECT_EQ(V3::ensureVoice("jf_alpha", KokoroAneVariant::japanese, dir), dir / "jf_alpha.bin");
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(KokoroV3Assets, EnglishJsonVoicesAreConvertedRowByRow) {
  EXPECT_EQ(fileText(V3::ensureVoice("af_bella", KokoroAneVariant::english, directory())), voiceBytes(0.25f));
  // Rows are numbered from 1, so a document with 509 rows lacks row 510, and the error names the
  // first row that cannot be read.
  hub_.addFile(kokoroRepo, baseRevisionPin, "voices/am_short.json", voiceJson(509));
  EXPECT_EQ(failure([&] { V3::ensureVoice("am_short", KokoroAneVariant::english, directory()); }),
            "KokoroAne voice pack is invalid: Invalid English voice row 510");
  // Row 7 loses its first value; row 9 holds a number no float can hold.
  std::string rows = voiceJson();
  // The search text is five characters long, so adding 5 lands on the first value of the row. Its
  // opening quote keeps it from matching row 17 or 507. Erasing through the comma leaves valid
  // JSON with one value fewer in row 7.
  const auto seven = rows.find("\"7\":[") + 5;
  rows.erase(seven, rows.find(',', seven) + 1 - seven);
  EXPECT_EQ(failure([&] { V3::decodeEnglishVoiceRows(rows); }),
            "KokoroAne voice pack is invalid: Invalid English voice row 7");
  std::string huge = voiceJson();
  const auto nine = huge.find("\"9\":[") + 5;
  // Only the number is replaced and its comma stays, so the row keeps its length. 1e39 is valid
  // JSON and fits a double, but the largest float is about 3.4e38, so the value fails when it is
  // narrowed.
  huge.replace(nine, huge.find(',', nine) - nine, "1e39");
  EXPECT_EQ(failure([&] { V3::decodeEnglishVoiceRows(huge); }),
            "KokoroAne voice pack is invalid: Invalid English voice row 9");
}

TEST_F(KokoroV3Assets, AFetchedVoiceWithANaNIsRefused) {
  // The file has the full size, and its one NaN is what gets it refused, although the message
  // speaks of the size. The check comes before the file is put in place, as the missing file below
  // shows.
  hub_.addFile(kokoroRepo, baseRevisionPin, "ANE-zh/voices/zf_002.bin", withNaN(voiceBytes()), {.lfs = true});
  EXPECT_EQ(failure([&] { V3::ensureVoice("zf_002", KokoroAneVariant::mandarin, directory()); }),
            "KokoroAne voice pack is invalid: Invalid downloaded voice size");
  EXPECT_FALSE(fs::exists(directory() / "voices" / "zf_002.bin"));
}

TEST_F(KokoroV3Assets, AnEmptyFolderIsFilledAndThenServedOffline) {
  const fs::path dir = prepare();
  EXPECT_EQ(dir, directory());
  const auto& manifest = repository_.manifests.at(KokoroAneVariant::english);
  for (const auto& file : manifest.files) {
    // These two entries are listed in the manifest but are not needed at run time, so they are
    // neither saved nor counted as missing.
    const bool fetched = file.path != "README.md" && file.path != "fast/notes.json";
    EXPECT_EQ(fs::exists(dir / file.path), fetched) << file.path;
    if (fetched) {
      EXPECT_EQ(sha256Hex(fileText(dir / file.path)), file.sha256) << file.path;
    }
  }
  EXPECT_FALSE(requested("README.md"));
  for (const auto& [path, bytes] : repository_.files.at(baseRevisionPin)) {
    // Only files inside a model folder are mirrored under base. Cutting the four characters "ANE/"
    // turns "ANE/KokoroVocoder.mlpackage/Manifest.json" into
    // "base/KokoroVocoder.mlpackage/Manifest.json". The vocabulary and the voice have places of
    // their own, checked below.
    if (path.starts_with("ANE/") &&
        (path.find(".mlpackage/") != std::string::npos || path.find(".mlmodelc/") != std::string::npos)) {
      EXPECT_EQ(fileText(dir / "base" / path.substr(4)), bytes) << path;
    }
  }
  EXPECT_EQ(fileText(dir / "vocab.json"), repository_.files.at(baseRevisionPin).at("ANE/vocab.json"));
  EXPECT_EQ(fileText(dir / "voices" / "af_heart.bin"), voiceBytes(0.5f));
  EXPECT_EQ(sha256Hex(fileText(dir / "manifest.json")), repository_.pins.englishManifestDigest);
  EXPECT_TRUE(fs::exists(dir / "base-index-v3.json"));

  // Clearing first limits the later check to the second call. That call has to accept the folder
  // from what is on disk, without even asking for the tree listing.
  hub_.clearRequests();
  ModelHub::setOfflineMode(true);
  EXPECT_EQ(prepare(), dir);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(KokoroV3Assets, WithoutTheGpuTailNoDecoderOrSourceFileIsFetched) {
  // With tailOnGpu false the decoder folder, the source generator and its parameters file are left
  // out, while the other fast packages are still needed and fetched.
  const fs::path dir = prepare(KokoroAneVariant::english, false);
  EXPECT_FALSE(fs::exists(dir / "decoder"));
  EXPECT_FALSE(fs::exists(dir / "fast" / "KokoroSourceGenerator.mlpackage"));
  EXPECT_FALSE(fs::exists(dir / "fast" / "native-source.json"));
  EXPECT_TRUE(fs::exists(dir / "fast" / "KokoroAlbert_64.mlpackage" / "Data" / "main.onnx"));
  EXPECT_FALSE(requested("/decoder/"));
  EXPECT_FALSE(requested("native-source"));
}

TEST_F(KokoroV3Assets, ManifestsAreHeldToThePinnedCheckpoint) {
  // Each case breaks one rule of an otherwise good manifest. The accepted ones show that base
  // models are compared as a set: reversing the list or naming KokoroAlbert twice changes nothing,
  // but dropping one model does.
  const struct {
    const char* name;
    std::function<void(V3::Manifest&)> change;
    const char* message;  // none: accepted
    // The two cases that remove files of the GPU tail pass false here. They are still refused, so
    // the manifest has to be complete even when this call would not download the missing files.
    bool tailOnGpu = true;
  } cases[] = {
      {"schema 2", [](V3::Manifest& m) { m.schemaVersion = 2; }, "Unsupported v3 manifest"},
      {"Mandarin base folder", [](V3::Manifest& m) { m.base.directory = "ANE-zh"; },
       "Unexpected v3 checkpoint dependencies"},
      {"another revision", [](V3::Manifest& m) { m.base.revision = v3RevisionPin; },
       "Unexpected v3 checkpoint dependencies"},
      {"a model short", [](V3::Manifest& m) { m.base.models.pop_back(); }, "Unexpected v3 checkpoint dependencies"},
      {"reordered", [](V3::Manifest& m) { std::reverse(m.base.models.begin(), m.base.models.end()); }, nullptr},
      {"repeated", [](V3::Manifest& m) { m.base.models.push_back("KokoroAlbert"); }, nullptr},
      {"vocab twice",
       [](V3::Manifest& m) {
         // The copy keeps the size and digest of the first entry and changes just the path.
         // Appending an element of the same vector is allowed, even when the vector has to grow.
         m.files.push_back(m.files[0]);
         m.files.back().path = "vocab.json";
       },
       "Incomplete v3 manifest"},
      {"no native source",
       [](V3::Manifest& m) {
         std::erase_if(m.files, [](const V3::File& f) { return f.path == "fast/native-source.json"; });
       },
       "Incomplete v3 manifest", false},
      {"no decoder package",
       [](V3::Manifest& m) {
         // The prefix takes out every file of that package, not merely one member.
         std::erase_if(m.files, [](const V3::File& f) { return f.path.starts_with("decoder/KokoroDecoderPre_200"); });
       },
       "Incomplete v3 manifest", false},
      {"unsafe path",
       [](V3::Manifest& m) {
         m.files.push_back({"notes/../x", 1, "00"});
       },
       "Unsafe asset path: notes/../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted case leaves a manifest behind, which would break the check of a later refused
    // case that none was written.
    fs::remove_all(root_);
    publishManifest(c.change);
    if (c.message) {
      EXPECT_EQ(failure([&] { prepare(KokoroAneVariant::english, c.tailOnGpu); }),
                std::string("KokoroAne download failed: ") + c.message);
      EXPECT_FALSE(fs::exists(directory() / "manifest.json"));
    } else {
      EXPECT_NO_THROW(prepare(KokoroAneVariant::english, c.tailOnGpu));
    }
  }
  // The pin still belongs to the last case, so these bytes cannot match it. The checksum error,
  // and not one about the schema, shows that the digest is checked before the content is judged.
  hub_.addFile(kokoroRepo, v3RevisionPin, "ANE-v3/manifest.json", "{}");
  fs::remove_all(root_);
  EXPECT_EQ(failure([&] { prepare(); }), "KokoroAne download failed: Invalid pinned v3 manifest checksum");
}

TEST_F(KokoroV3Assets, ListingFaultsAreTypedErrors) {
  const std::string tree = LocalModelHub::treePath(kokoroRepo, baseRevisionPin, "ANE");
  // The next page is taken from the Link header, so a reply can lead the listing astray. One
  // header points back to the page just read, which would loop forever if followed, and the other
  // leaves the hub's host.
  const struct {
    const char* name;
    HubFault fault;
    const char* message;
  } cases[] = {
      {"loop", {.headers = {{"Link", "<" + firstPage() + ">; rel=\"next\""}}}, "Repeated asset listing page"},
      {"foreign host",
       {.headers = {{"Link", "<https://elsewhere.test/api/models/" + kokoroRepo + "/tree/x?cursor=2>; rel=\"next\""}}},
       "Invalid pagination URL"},
      {"not found", {.status = 404, .body = "missing"}, "Unable to list pinned base packages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    hub_.queueFault(tree, c.fault);
    EXPECT_EQ(failure([&] { prepare(); }), std::string("KokoroAne download failed: ") + c.message);
    // Drops a fault that the case did not use up, so that it cannot hit the next one.
    hub_.clearFaults();
  }
  fs::remove_all(root_);
  const std::string member = "ANE/KokoroVocoder.mlpackage/Manifest.json";
  // Same bytes as before, but the tree listing gives no size for this member. The file then has
  // nothing complete to be checked against and is refused, and no manifest is written.
  hub_.addFile(kokoroRepo, baseRevisionPin, member, repository_.files.at(baseRevisionPin).at(member),
               {.unlistedSize = true});
  EXPECT_EQ(failure([&] { prepare(); }),
            "KokoroAne download failed: Checksum mismatch: base/KokoroVocoder.mlpackage/Manifest.json");
  EXPECT_FALSE(fs::exists(directory() / "manifest.json"));
}

TEST_F(KokoroV3Assets, ExtraMembersAreKeptAndForeignModelsDropped) {
  // Which packages are wanted is fixed by the model names, but their members come from the
  // listing. An unexpected file inside KokoroAlbert is therefore downloaded, while a package of an
  // unknown name is not even requested.
  hub_.addFile(kokoroRepo, baseRevisionPin, "ANE/KokoroAlbert.mlpackage/Data/extra.bin", "extra", {.lfs = true});
  hub_.addFile(kokoroRepo, baseRevisionPin, "ANE/KokoroOther.mlpackage/Manifest.json", "{}");
  const fs::path dir = prepare();
  EXPECT_EQ(fileText(dir / "base" / "KokoroAlbert.mlpackage" / "Data" / "extra.bin"), "extra");
  EXPECT_FALSE(fs::exists(dir / "base" / "KokoroOther.mlpackage"));
  EXPECT_FALSE(requested("KokoroOther"));
}

TEST_F(KokoroV3Assets, AChangedByteIsFetchedAgainWhateverTheEntryKind) {
  const fs::path dir = prepare();
  // The first file is listed as a plain blob and the second as an LFS entry, so both ways of
  // checking a base file are covered.
  const fs::path blob = dir / "base" / "KokoroAlbert.mlpackage" / "Manifest.json";
  const fs::path lfs = dir / "base" / "KokoroAlbert.mlpackage" / "Data" / "main.onnx";
  const std::string blobBytes = fileText(blob), lfsBytes = fileText(lfs);
  for (const fs::path& file : {blob, lfs}) {
    std::string bytes = fileText(file);
    // Flips one bit and keeps the length, so only a digest can tell. The manifest of the first
    // call is still in the folder and must not stand in for checking the files.
    bytes[3] ^= 1;
    writeFile(file, bytes);
  }
  hub_.clearRequests();
  prepare();
  EXPECT_EQ(fileText(blob), blobBytes);
  EXPECT_EQ(fileText(lfs), lfsBytes);
  const std::string base = "/" + kokoroRepo + "/resolve/" + baseRevisionPin + "/ANE/KokoroAlbert.mlpackage/";
  // Exactly the two damaged files are fetched, in path order, "Data" before "Manifest.json".
  // Intact files and the manifest cause no request.
  EXPECT_EQ(fileRequests(), (std::vector<std::string>{base + "Data/main.onnx", base + "Manifest.json"}));
}

TEST_F(KokoroV3Assets, TheManifestIsWrittenOnlyByACompleteCall) {
  // The voice is missing, so the call fails after the base index has been written but before the
  // manifest. A folder without a manifest thus marks an unfinished call.
  hub_.removeFile(kokoroRepo, baseRevisionPin, "ANE/af_heart.bin");
  EXPECT_THROW(prepare(), DownloadError);
  EXPECT_FALSE(fs::exists(directory() / "manifest.json"));
  EXPECT_TRUE(fs::exists(directory() / "base-index-v3.json"));

  std::string changed = repository_.files.at(v3RevisionPin).at("ANE-v3/manifest.json");
  // A stale manifest of the right length is already on disk. The failing call must leave it alone,
  // since replacing it early would make an incomplete folder look finished.
  changed[10] ^= 1;
  writeFile(directory() / "manifest.json", changed);
  EXPECT_THROW(prepare(), DownloadError);
  EXPECT_EQ(fileText(directory() / "manifest.json"), changed);

  // Puts the removed voice back. The next call completes and now replaces the stale manifest with
  // the pinned one.
  publishKokoroV3(hub_, repository_);
  prepare();
  EXPECT_EQ(fileText(directory() / "manifest.json"), repository_.files.at(v3RevisionPin).at("ANE-v3/manifest.json"));
}

TEST_F(KokoroV3Assets, ACompiledSiblingSkipsItsPackage) {
  // A compiled folder holding just this one small file counts as a compiled model, so the package
  // of the same name is neither requested nor created.
  writeFile(directory() / "fast" / "KokoroAlbert_32.mlmodelc" / "coremldata.bin", "{}");
  prepare();
  EXPECT_FALSE(requested("KokoroAlbert_32.mlpackage"));
  EXPECT_FALSE(fs::exists(directory() / "fast" / "KokoroAlbert_32.mlpackage"));
  EXPECT_TRUE(V3::isCompiledModel(directory() / "fast" / "KokoroAlbert_32.mlmodelc"));
}

TEST_F(KokoroV3Assets, AnOverriddenRepositoryListsOverSeveralPages) {
  const std::string mirror = "Mirror/kokoro-v3";
  // The mirror receives the base revision alone, and the v3 revision stays under the usual
  // repository name. The flag marks the file types that are published as LFS entries.
  for (const auto& [path, bytes] : repository_.files.at(baseRevisionPin)) {
    hub_.addFile(mirror, baseRevisionPin, path, bytes, {.lfs = path.ends_with(".onnx") || path.ends_with(".bin")});
  }
  ModelRegistry::setRepoOverrides({{kokoroRepo, mirror}});
  hub_.setPageSize(12);
  prepare();
  // Three pages of at most 12 entries hold no more than 36, so adding files to the generated base
  // repository can change this count. Every page has to be asked of the mirror, not just the
  // first.
  EXPECT_EQ(listingRequests().size(), 3u);
  for (const auto& request : listingRequests()) EXPECT_NE(request.find(mirror), std::string::npos) << request;
}

TEST_F(KokoroV3Assets, OtherLanguagesUseTheirOwnFolders) {
  const fs::path mandarin = prepare(KokoroAneVariant::mandarin);
  EXPECT_EQ(mandarin, directory(KokoroAneVariant::mandarin));
  EXPECT_TRUE(fs::exists(mandarin / "base" / "KokoroNoise_v2.mlmodelc" / "model.mil"));
  EXPECT_TRUE(fs::exists(mandarin / "voices" / "zf_001.bin"));
  // No partial download may be left beside the finished file.
  EXPECT_FALSE(fs::exists(mandarin / "vocab.json.part"));
  const fs::path japanese = prepare(KokoroAneVariant::japanese);
  EXPECT_TRUE(fs::exists(japanese / "base" / "KokoroNoise_v2.mlpackage" / "Data" / "main.onnx"));
  // An unsupported language is reported as an input error and not as a failed download.
  EXPECT_EQ(failure([&] { V3::prepareAssets(KokoroAneVariant::french, root_, true); }),
            "KokoroAne input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");
}

TEST(KokoroV3Digests, AFileOfAnotherSizeIsNeverHashed) {
  // The counter is shared by the whole process, so the test compares differences. Calls to
  // sha256Hex made here are not counted, or the first comparison would fail.
  const auto before = V3::testing::digestCount();
  // The digest is the right one for "abc", so the wrong size, 4 instead of 3, is the sole reason
  // for the refusal.
  EXPECT_FALSE(V3::matchesDigest("abc", 4, sha256Hex("abc")));
  EXPECT_EQ(V3::testing::digestCount(), before);
  EXPECT_TRUE(V3::matchesDigest("abc", 3, sha256Hex("abc")));
  EXPECT_EQ(V3::testing::digestCount(), before + 1);
}

TEST(KokoroV3Pins, TheBuiltInPinsAreThoseOfTheGeneratedRepository) {
  EXPECT_EQ(V3::builtInPins().v3Revision, makeKokoroV3Repository().pins.v3Revision);
  EXPECT_EQ(V3::builtInPins().baseRevision, makeKokoroV3Repository().pins.baseRevision);
  // The generator's folders hold the same bytes.
  const fs::path hub = fs::path(KOKORO_MODELS_DIR) / "hub";
  // These pins are compared with the bytes in the generated folders. Any change to a generated
  // manifest or to the vocabulary alters its digest, and the built-in pins have to be updated with
  // it.
  const auto& pins = V3::builtInPins();
  EXPECT_EQ(sha256Hex(fileText(hub / pins.v3Revision / "ANE-v3" / "manifest.json")), pins.englishManifestDigest);
  EXPECT_EQ(sha256Hex(fileText(hub / pins.v3Revision / "ANE-v3" / "zh" / "manifest.json")),
            pins.mandarinManifestDigest);
  EXPECT_EQ(sha256Hex(fileText(hub / pins.v3Revision / "ANE-v3" / "ja" / "manifest.json")),
            pins.japaneseManifestDigest);
  const std::string vocab = fileText(hub / pins.baseRevision / "ANE" / "vocab.json");
  EXPECT_EQ(static_cast<std::int64_t>(vocab.size()), pins.englishVocabSize);
  EXPECT_EQ(sha256Hex(vocab), pins.englishVocabDigest);
}

}  // namespace
}  // namespace dezerezizi::testing

namespace dezerezizi::testing {
namespace {

TEST(KokoroHubContentGenerator, WritesTheSameTreeEveryRun) {
  namespace fs = std::filesystem;
  const auto folder = platform::PrivateTempFolder::create("kokoro-hub-");
  const fs::path mandarin = DEZEREZIZI_ZH_SCRIPTED_DIR;
  const fs::path g2p = fs::path(DEZEREZIZI_G2P_MODELS_DIR) / "scripted" / "copy" / "kokoro";
  const fs::path lexicons = KOKORO_LEXICON_DIR;
  // Single quotes keep folders with spaces in one argument. The output is discarded, so the exit
  // status is all that tells whether the generator worked.
  const std::string command = std::string("'") + MAKE_KOKORO_MODELS + "' hub '" + (folder.path() / "hub").string() +
                              "' '" + mandarin.string() + "' '" + g2p.string() + "' '" + lexicons.string() +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const fs::path generated = fs::path(KOKORO_MODELS_DIR) / "hub";
  const auto fileCount = [](const fs::path& root) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) count += entry.is_regular_file();
    return count;
  };
  std::size_t compared = 0;
  // This loop goes one way: it finds files that differ or are absent from the built folder. Files
  // that exist only there show up in the count compared afterwards.
  for (const auto& entry : fs::recursive_directory_iterator(folder.path() / "hub")) {
    if (!entry.is_regular_file()) continue;
    const auto relative = fs::relative(entry.path(), folder.path() / "hub");
    EXPECT_EQ(fileText(entry.path()), fileText(generated / relative)) << relative;
    ++compared;
  }
  EXPECT_EQ(compared, fileCount(generated));
  // Every file of the content is written; at "main" only the folders the
  // scripted sets replace may hold other files.
  const std::vector<std::string> replaced = {"ANE-zh/assets/",       "ANE-zh/g2pw/",    "G2PEncoder.mlmodelc/",
                                             "G2PDecoder.mlmodelc/", "MultilingualG2P", "ANE/Kokoro",
                                             "ANE-zh/Kokoro",        "ANE-ja/Kokoro",   "ANE-ja/assets/"};
  const auto isReplaced = [&](const std::string& revision, const std::string& path) {
    if (revision != "main") return false;
    return std::any_of(replaced.begin(), replaced.end(),
                       [&](const auto& prefix) { return path.rfind(prefix, 0) == 0; });
  };
  auto content = makeLegacyContent();
  // The loop keeps the temporary content alive until it ends, so the file maps may be moved out. A
  // revision found in both sets takes the v3 files.
  for (auto& [revision, files] : makeV3Content().files) content[revision] = std::move(files);
  for (const auto& [revision, files] : content) {
    for (const auto& [path, bytes] : files) {
      if (!isReplaced(revision, path)) {
        EXPECT_TRUE(fs::is_regular_file(generated / revision / path)) << revision << "/" << path;
      }
    }
  }

  // The scripted language sets stand where the placeholders were, and no
  // placeholder file is left beside them.
  const fs::path main = generated / "main";
  const std::vector<std::pair<fs::path, fs::path>> sets = {
      {mandarin / "pinyin_single.bin", main / "ANE-zh" / "assets" / "pinyin_single.bin"},
      {mandarin / "seg_hmm_emit.bin", main / "ANE-zh" / "assets" / "seg_hmm_emit.bin"},
      {mandarin / "g2pw" / "POLYPHONIC_CHARS.txt", main / "ANE-zh" / "g2pw" / "POLYPHONIC_CHARS.txt"},
      {mandarin / "g2pw" / "g2pw.mlmodelc" / "weights" / "main.onnx",
       main / "ANE-zh" / "g2pw" / "g2pw.mlmodelc" / "weights" / "main.onnx"},
      {g2p / "g2p_vocab.json", main / "g2p_vocab.json"},
      {g2p / "MultilingualG2PEncoder.mlmodelc" / "model.mil", main / "MultilingualG2PEncoder.mlmodelc" / "model.mil"},
      {lexicons / "us_lexicon_cache.json", main / "us_lexicon_cache.json"},
  };
  for (const auto& [source, published] : sets) EXPECT_EQ(fileText(published), fileText(source)) << published;
  // Equal counts show that nothing was left over from the placeholders, which comparing single
  // files could not reveal.
  EXPECT_EQ(fileCount(main / "ANE-zh" / "g2pw"), fileCount(mandarin / "g2pw"));
  EXPECT_EQ(fileCount(main / "G2PDecoder.mlmodelc"), fileCount(g2p / "G2PDecoder.mlmodelc"));
  EXPECT_TRUE(fs::exists(generated / "legacy" / "ANE" / "KokoroVocoder.mlmodelc" / "model.mil"));
}

}  // namespace
}  // namespace dezerezizi::testing
