// Decoding the credits document and finding the files it names.
#include <gtest/gtest.h>

#include <algorithm>

#include "Tirlow/About/Credits.h"
#include "Tirlow/AppServices/Bundle.h"
#include "Tirlow/tests/support/AppTestSupport.h"

namespace tirlow {
namespace {

using nlohmann::json;

// Parses a fresh copy on each call, so a test can alter its own without touching another's. It
// mixes full and sparse entries, nulls and unknown keys such as "extra" and "x", so one document
// covers the optional cases.
json document() {
  return json::parse(R"({
    "links": {"website": "https://tirlow.app/", "privacy": "https://tirlow.app/privacy", "licences": "https://tirlow.app/l",
              "extra": 1},
    "items": [
      {"id": "a", "name": "A", "lines": [{"by": "Ann", "work": "the core", "url": "https://a.example/ann", "x": true}],
       "licence": "MIT", "licenceID": "MIT", "licenceURL": "https://opensource.org/licenses/MIT", "url": "https://a.example/",
       "models": ["m1"], "note": "A note", "sourceOffer": "Write to us", "bundledLicence": "LGPL-2.1", "unknown": {}},
      {"id": "b", "name": "B", "lines": [{"by": "Bob"}, {"by": "Bea", "work": null}], "licence": "BSD",
       "licenceID": "BSD-3-Clause", "licenceURL": "https://opensource.org/licenses/BSD-3-Clause", "models": null}
    ],
    "version": 3
  })");
}

// Goes through text, so the tests exercise the same parsing as a document read from disk.
Credits decode(const json& value) { return Credits::decode(value.dump()); }

// Returns the kind of error that decoding raises. If decoding succeeds, it records a failure
// itself and still has to return something; an exception of another type passes through to the
// test.
CreditsError::Kind failure(const json& value) {
  try {
    decode(value);
  } catch (const CreditsError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "decoded";
  // Differs from the kinds the callers expect, so their comparison fails as well.
  return CreditsError::Kind::unreadable;
}

TEST(CreditsDecoding, ReadsEveryFieldAndIgnoresUnknownKeys) {
  const auto credits = decode(document());
  EXPECT_EQ(credits.links.privacy, "https://tirlow.app/privacy");
  ASSERT_EQ(credits.items.size(), 2u);
  const auto& a = credits.items[0];
  EXPECT_EQ(a.lines, (std::vector<Credits::Line>{{"Ann", "the core", "https://a.example/ann"}}));
  EXPECT_EQ(a.models, std::vector<std::string>{"m1"});
  EXPECT_EQ(a.note, "A note");
  EXPECT_EQ(a.sourceOffer, "Write to us");
  EXPECT_EQ(a.bundledLicence, "LGPL-2.1");
  const auto& b = credits.items[1];
  EXPECT_TRUE(b.models.empty()) << "null models give an empty list";
  EXPECT_EQ(b.lines[0], (Credits::Line{"Bob", std::nullopt, std::nullopt}));
  EXPECT_EQ(b.lines[1], (Credits::Line{"Bea", std::nullopt, std::nullopt})) << "a null work is an absent one";
  EXPECT_FALSE(b.url);
  // A deep copy, so the swap leaves the document behind `credits` as it was.
  auto swapped = document();
  std::swap(swapped["items"][0], swapped["items"][1]);
  EXPECT_NE(decode(swapped), credits) << "item order counts";
  auto noModels = document();
  // The second item has "models": null, so removing the key must decode to an equal result: absent
  // and null mean the same for an optional field.
  noModels["items"][1].erase("models");
  EXPECT_EQ(decode(noModels), credits);
}

TEST(CreditsDecoding, RefusesTheWholeDocumentForOneFault) {
  // An empty list is well formed but useless, and is reported with a kind of its own, apart from
  // the malformed cases below.
  auto empty = document();
  empty["items"] = json::array();
  EXPECT_EQ(failure(empty), CreditsError::Kind::fileReadCorruptFile) << "valid links, no items";
  struct Case {
    const char* name;
    std::function<void(json&)> spoil;
  };
  // Each entry breaks one thing in an otherwise valid document, some in the first item and some in
  // the second, so a fault in either refuses the whole. A null is accepted for an optional field
  // such as work, but not for a required one such as name.
  const std::vector<Case> cases = {
      {"no licenceURL", [](json& d) { d["items"][1].erase("licenceURL"); }},
      {"a licenceURL that is no URL", [](json& d) { d["items"][1]["licenceURL"] = "not a url"; }},
      {"a null name", [](json& d) { d["items"][0]["name"] = nullptr; }},
      {"a number for a text", [](json& d) { d["items"][0]["licence"] = 3; }},
      {"no links", [](json& d) { d.erase("links"); }},
      {"a line without by", [](json& d) { d["items"][1]["lines"][0].erase("by"); }},
      {"lines not a list", [](json& d) { d["items"][1]["lines"] = "Bob"; }},
  };
  for (const auto& c : cases) {
    auto spoiled = document();
    c.spoil(spoiled);
    EXPECT_EQ(failure(spoiled), CreditsError::Kind::malformed) << c.name;
  }
  // Broken syntax cannot be held in a json value, so this text skips the helper.
  EXPECT_THROW(Credits::decode("{not json"), CreditsError);
}

// Points the process-wide resources folder at a scratch folder for one test. TearDown runs even
// after a failed assertion, so tests that read the build's real resources do not inherit the
// override.
class CreditsResources : public ::testing::Test {
 protected:
  testing::ScratchFolder folder;
  void SetUp() override { Bundle::setResourcesFolderForTesting(folder.path()); }
  void TearDown() override { Bundle::setResourcesFolderForTesting(std::nullopt); }
};

TEST_F(CreditsResources, FindsLicenceTextsAndTheNoticesOnlyWhenTheyAreThere) {
  // The inner handler checks the kind and throws again, so that EXPECT_THROW can still confirm the
  // type and also fail if nothing was thrown.
  EXPECT_THROW(
      {
        try {
          Credits::loadFromBundle();
        } catch (const CreditsError& e) {
          EXPECT_EQ(e.kind(), CreditsError::Kind::fileNoSuchFile);
          throw;
        }
      },
      CreditsError);
  EXPECT_FALSE(Credits::noticesURL());
  testing::writeText(folder / "LGPL-2.1", "licence");
  testing::writeText(folder / "GPL-2", "licence");
  testing::writeText(folder / "THIRD-PARTY-NOTICES.txt", "notices");
  Credits::Item item;
  // A name gives a path just when it is a plain file name that exists in the folder. The "../"
  // entry leads back to the GPL-2 file written above, so its refusal comes from the form of the
  // name and not from a missing file. GPL-3 is well formed but has no file.
  for (auto [name, expected] : std::vector<std::pair<std::string, std::optional<std::filesystem::path>>>{
           {"LGPL-2.1", folder / "LGPL-2.1"}, {"GPL-2", folder / "GPL-2"}, {"GPL-3", std::nullopt},
           {"../" + folder.path().filename().string() + "/GPL-2", std::nullopt}, {"/etc/passwd", std::nullopt}}) {
    item.bundledLicence = name;
    EXPECT_EQ(item.licenceFileURL(), expected) << name;
  }
  // An item that names no bundled licence has no file to offer.
  item.bundledLicence.reset();
  EXPECT_FALSE(item.licenceFileURL());
  EXPECT_EQ(Credits::noticesURL(), folder / "THIRD-PARTY-NOTICES.txt");
  // Loading from the folder must give the same result as decoding the text directly.
  testing::writeText(folder / "Credits.json", document().dump());
  EXPECT_EQ(Credits::loadFromBundle(), decode(document()));
}

// Runs against the resources folder of the build itself, so it needs the credits, licence texts
// and notices to be in place.
TEST(CreditsShipped, TheBuildsCreditsNameLicenceTextsItShipsBeside) {
  const auto credits = Credits::loadFromBundle();
  int texts = 0;
  for (const auto& item : credits.items) {
    if (!item.bundledLicence) continue;
    ++texts;
    auto file = item.licenceFileURL();
    ASSERT_TRUE(file) << item.id;
    // More than 1000 bytes, so that an empty file or a short stub does not pass as a licence text.
    EXPECT_GT(std::filesystem::file_size(*file), 1000u) << item.id;
  }
  // The loop skips items without a bundled licence, so without this count it would pass when none
  // of them named one.
  EXPECT_GT(texts, 5);
  // The shipped voice-activity model keeps its own licence, beside the others.
  const auto silero = std::find_if(credits.items.begin(), credits.items.end(),
                                   [](const Credits::Item& item) { return item.id == "silero-vad"; });
  // Must hold before the iterator is dereferenced below.
  ASSERT_NE(silero, credits.items.end());
  EXPECT_EQ(silero->licenceID, "MIT");
  EXPECT_EQ(silero->models, std::vector<std::string>{"silero-vad-unified-256ms-v6.2.1"});
  ASSERT_TRUE(silero->licenceFileURL());
  EXPECT_NE(testing::readText(*silero->licenceFileURL()).find("Silero Team"), std::string::npos);
  const auto notices = Credits::noticesURL();
  ASSERT_TRUE(notices);
  const auto text = testing::readText(*notices);
  // The notices are checked by section heading, one for each of two libraries, which shows that
  // the file has per-package content.
  EXPECT_NE(text.find("==== libqt6core6 ===="), std::string::npos);
  EXPECT_NE(text.find("==== libcurl4 ===="), std::string::npos);
}

}  // namespace
}  // namespace tirlow
