#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace pj = platform::json;
using namespace tirlow;
using namespace std::string_literals;

namespace {

ModelFile file(std::string path, std::int64_t bytes = 1) { return ModelFile{std::move(path), std::string(64, 'a'), bytes}; }

ModelItem item(std::string id, std::vector<ModelFile> files = {}) {
  return ModelItem{std::move(id), "1", std::move(files), "MIT", "Someone"};
}

// The error that validation (or the component rule) raises, if any.
std::optional<ModelManifestError> refusal(const ModelManifest& manifest) {
  try {
    manifest.validate();
  } catch (const ModelManifestError& error) {
    return error;
  }
  return std::nullopt;
}

std::optional<ModelManifestError> componentRefusal(const std::string& text) {
  try {
    validateComponent(text);
  } catch (const ModelManifestError& error) {
    return error;
  }
  return std::nullopt;
}

constexpr const char* sampleManifest = R"({
  "version": 3,
  "unknown": true,
  "items": [
    {"id": "diarizer", "version": "2024.1", "licence": "CC-BY-4.0", "credit": "Someone", "extra": 1,
     "files": [{"path": "Seg.mlmodelc/model.mil", "sha256": "ABCDEF", "bytes": 3, "more": null},
               {"path": "plda.json", "sha256": "00", "bytes": 4}]},
    {"id": "en", "version": "1", "licence": "MIT", "credit": "x", "files": []}
  ]
})";

}  // namespace

TEST(ModelManifest, DecodesKnownKeysIgnoresOthersAndRoundTrips) {
  const auto manifest = pj::decodeText<ModelManifest>(sampleManifest);
  EXPECT_EQ(manifest.version, 3);
  ASSERT_EQ(manifest.items.size(), 2u);
  EXPECT_EQ(manifest.items[0].files[0], (ModelFile{"Seg.mlmodelc/model.mil", "ABCDEF", 3}));
  EXPECT_EQ(manifest.items[0].totalBytes(), 7);
  EXPECT_EQ(manifest.items[1].totalBytes(), 0);
  EXPECT_NO_THROW(manifest.validate());
  EXPECT_EQ(pj::decode<ModelManifest>(pj::encode(manifest)), manifest);
  EXPECT_EQ(pj::dump(pj::encode(manifest.items[0].files[1])), R"({"path":"plda.json","sha256":"00","bytes":4})");

  const auto empty = pj::decodeText<ModelManifest>(R"({"version": 1, "items": []})");
  EXPECT_NO_THROW(empty.validate());
  EXPECT_EQ(componentRefusal("en"), std::nullopt);
}

TEST(ModelManifest, EveryKeyIsRequired) {
  const char* withoutCredit = R"({"version": 1, "items": [{"id": "en", "version": "1", "licence": "MIT", "files": []}]})";
  EXPECT_THROW(pj::decodeText<ModelManifest>(withoutCredit), pj::DecodingError);
  EXPECT_THROW(pj::decodeText<ModelManifest>(R"({"items": []})"), pj::DecodingError);
  EXPECT_THROW(pj::decodeText<ModelManifest>(R"({"version": "1", "items": []})"), pj::DecodingError);
  EXPECT_THROW(
      pj::decodeText<ModelManifest>(
          R"({"version": 1, "items": [{"id": "en", "version": "1", "licence": "", "credit": "", "files": [{"path": "a", "sha256": "b"}]}]})"),
      pj::DecodingError);
}

TEST(ModelManifest, ComponentRule) {
  for (const auto& bad : {""s, ".hidden"s, "a/b"s, "a\0b"s, "."s, ".."s}) {
    EXPECT_EQ(componentRefusal(bad), ModelManifestError::invalidEntry(bad)) << bad;
  }
  for (const auto& good : {"en"s, "diarizer"s, std::string(tirlow::PackKinds::recogniserID), "a..b"s}) EXPECT_EQ(componentRefusal(good), std::nullopt);
}

TEST(ModelManifest, FilePathRules) {
  for (const auto& bad : {""s, "/abs"s, "a//b"s, "a/"s, "./a"s, "a/./b"s, "a/."s, "../a"s, "a/../b"s, "a/.."s,
                          "a\0b"s, ".installed"s}) {
    ModelManifest manifest{1, {item("en", {file(bad)})}};
    EXPECT_EQ(refusal(manifest), ModelManifestError::invalidEntry(bad)) << bad;
  }
  for (const auto& good : {"a"s, "a/b/c.bin"s, ".hidden/x"s, "dir/.keep"s, "sub/.installed"s, ".installed.d/x"s}) {
    ModelManifest manifest{1, {item("en", {file(good)})}};
    EXPECT_EQ(refusal(manifest), std::nullopt) << good;
  }
}

TEST(ModelManifest, FirstFailureInManifestOrderWins) {
  ModelManifest manifest{1, {item("en", {file("ok"), file("bad//path")}), item(".bad-id")}};
  EXPECT_EQ(refusal(manifest), ModelManifestError::invalidEntry("bad//path"));
  manifest.items[0].files[1].path = "fine";
  EXPECT_EQ(refusal(manifest), ModelManifestError::invalidEntry(".bad-id"));
  // Duplicates are not refused.
  EXPECT_EQ(refusal(ModelManifest{1, {item("en", {file("a"), file("a")}), item("en")}}), std::nullopt);
}

TEST(ModelManifest, SizesThatCannotBeCountedAreRefused) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(refusal(ModelManifest{1, {item("en", {file("neg", -1)})}}), ModelManifestError::invalidEntry("neg"));
  EXPECT_EQ(refusal(ModelManifest{1, {item("en", {file("a", max), file("b", 1)})}}),
            ModelManifestError::invalidEntry("b"));
  // Each pack fits, but all of them with the ten per cent margin do not.
  EXPECT_EQ(refusal(ModelManifest{1, {item("en", {file("a", max / 2)}), item("de", {file("a", max / 2)})}}),
            ModelManifestError::invalidEntry("de"));
  EXPECT_EQ(refusal(ModelManifest{1, {item("en", {file("a", max / 2)})}}), std::nullopt);
  EXPECT_EQ(refusal(ModelManifest{1, {item("en", {file("zero", 0)})}}), std::nullopt);
}

TEST(ModelManifest, ResolvingKeepsRequestOrderAndDropsRepeats) {
  const std::vector<ModelItem> items{item("en"), item("diarizer"), item("en", {file("second")})};
  const auto resolved = resolveItems({"diarizer", "en", "diarizer"}, items);
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_EQ(resolved[0].id, "diarizer");
  EXPECT_EQ(resolved[1], items[0]);
  try {
    resolveItems({"en", "fr"}, items);
    ADD_FAILURE();
  } catch (const ModelManifestError& error) {
    EXPECT_EQ(error, ModelManifestError::unknownItem("fr"));
  }
  EXPECT_THROW(resolveItems({"en"}, {}), ModelManifestError);
  EXPECT_TRUE(resolveItems({}, {}).empty());
}

TEST(ModelManifest, HexDigestIsLowerCaseTwoDigitsPerByte) {
  platform::Sha256::Digest digest{};
  digest[0] = 10;
  digest[1] = 0xff;
  const auto pieces = hexDigest(digest);
  ASSERT_EQ(pieces.size(), 32u);
  EXPECT_EQ(pieces[0], "0a");
  EXPECT_EQ(pieces[1], "ff");
  EXPECT_EQ(pieces[2], "00");
  std::string joined;
  for (const auto& piece : hexDigest(platform::Sha256::of(std::string_view("abc")))) joined += piece;
  EXPECT_EQ(joined, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
