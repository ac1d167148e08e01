// The About window over credits documents the test writes, driven by clicks.
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "Tirlow/About/AboutView.h"
#include "Tirlow/App/Services.h"
#include "Tirlow/AppServices/Bundle.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "Tirlow/tests/support/Screenshot.h"

namespace tirlow {
namespace {

using nlohmann::json;

// Builds one credits entry whose values derive from the id: item("b", 2) is named "Work b" and
// credits "Person 0" and "Person 1". It leaves out url, bundledLicence, note and sourceOffer, so a
// test adds just the optional fields it wants shown.
json item(const std::string& id, int lines) {
  json made = {{"id", id}, {"name", "Work " + id}, {"licence", "MIT"}, {"licenceID", "MIT"},
               {"licenceURL", "https://licences.example/" + id}, {"lines", json::array()}};
  for (int i = 0; i < lines; ++i) made["lines"].push_back({{"by", "Person " + std::to_string(i)}});
  return made;
}

// Points the resources folder at a scratch folder, so the window reads the Info.json, credits and
// licence files written here. Each test writes its files before it builds the view that is to show
// them.
class AboutWindow : public ::testing::Test {
 protected:
  testing::ScratchFolder folder;
  RecordingURLOpener opener;

  void SetUp() override {
    Bundle::setResourcesFolderForTesting(folder.path());
    writeInfo({{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "212"}});
    // The window shows the application's own icon from the resources.
    std::filesystem::copy_file(std::filesystem::path(TIRLOW_SOURCE_DIR) / "Tirlow/Resources/tirlow-icon.svg",
                               folder.path() / "tirlow-icon.svg");
  }
  // The override is static and would outlast the fixture. It is cleared here, before the folder
  // member is destroyed.
  void TearDown() override { Bundle::setResourcesFolderForTesting(std::nullopt); }
  void writeInfo(const json& info) { testing::writeText(folder / "Info.json", info.dump()); }
  // Replaces the whole credits document. The links are the same for each call, so tests differ
  // only in their items.
  void writeCredits(const json& items) {
    json document = {{"links",
                      {{"website", "https://tirlow.app/"},
                       {"privacy", "https://tirlow.app/privacy.html"},
                       {"licences", "https://tirlow.app/licences.html"}}},
                     {"items", items}};
    testing::writeText(folder / "Credits.json", document.dump());
  }
  // Work "a" carries each optional field and "b" none, so one view shows both presence and
  // absence. The licence file is written too, because bundledLicence names a file in the resources
  // folder.
  json sample() {
    auto a = item("a", 1);
    a["lines"][0]["work"] = "the engine";
    a["url"] = "https://a.example/";
    a["bundledLicence"] = "GPL-2";
    a["note"] = "Opened at run time.";
    a["sourceOffer"] = "Ask us for the source.";
    testing::writeText(folder / "GPL-2", "the licence");
    return json::array({a, item("b", 2)});
  }
  // Searches the whole tree below root and gives null when nothing matches, which the absence
  // checks rely on.
  template <class T = QWidget>
  static T* find(QWidget& root, const QString& name) {
    return root.findChild<T*>(name);
  }
  // A missing label gives a readable text instead of a null dereference, so the comparison fails
  // and the test goes on.
  static QString text(QWidget& root, const QString& name) {
    auto* label = find<QLabel>(root, name);
    return label ? label->text() : QStringLiteral("(missing)");
  }
};

TEST_F(AboutWindow, WithoutUsableCreditsShowsTheErrorInPlaceOfListAndLinks) {
  // The first pass has no Credits.json at all; the second has one with links but no items. Both
  // must end in the same error.
  for (const char* kind : {"missing", "empty list"}) {
    if (std::string(kind) == "empty list") writeCredits(json::array());
    AboutView view(opener);
    EXPECT_EQ(text(view, "credits-error"), "Tirlow could not load its list of credits. Reinstall Tirlow to fix this.")
        << kind;
    EXPECT_EQ(find(view, "credits-list"), nullptr) << kind;
    // In the second pass the document does hold a website link, yet the error takes the place of
    // the links as well.
    EXPECT_EQ(find(view, "link-website"), nullptr) << kind;
    EXPECT_EQ(text(view, "about-version"), "Version 1.4 (212)") << kind;
    if (std::string(kind) == "missing") testing::saveScreenshot(&view, "export-settings/about-without-credits");
  }
}

TEST_F(AboutWindow, ShowsEachWorkWithOnlyTheLinksItHas) {
  writeCredits(sample());
  AboutView view(opener);
  EXPECT_EQ(find(view, "credits-error"), nullptr);
  EXPECT_EQ(text(view, "credit-name-a"), "Work a");
  EXPECT_EQ(text(view, "credit-by-a-0"), "Person 0 \u00B7 the engine");
  // Only the first line of "a" was given a work, so only that one gets the middle dot.
  EXPECT_EQ(text(view, "credit-by-b-0"), "Person 0") << "a line without work has no separator";
  EXPECT_EQ(text(view, "credit-by-b-1"), "Person 1");
  EXPECT_EQ(text(view, "credit-link-a"), "Project page");
  EXPECT_EQ(text(view, "credit-licence-text-a"), "Licence text");
  EXPECT_EQ(text(view, "credit-note-a"), "Opened at run time.");
  EXPECT_TRUE(find<QLabel>(view, "credit-offer-a")->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(text(view, "credit-licence-b"), "MIT");
  EXPECT_EQ(find(view, "credit-link-b"), nullptr);
  EXPECT_EQ(find(view, "credit-licence-text-b"), nullptr);
  // The search starts at the row of "b", since rows share the name "separator" and a search from
  // the view could find the one in "a".
  EXPECT_EQ(find(*find(view, "credit-b"), "separator"), nullptr) << "no separator without a second link";
  // No notices file was written in this test, so its link is left out.
  EXPECT_EQ(find(view, "link-notices"), nullptr);
  // Three links need two separators; a third would mean one trailing after the last link.
  EXPECT_EQ(find(*find(view, "links"), "separator")->parentWidget()->findChildren<QLabel*>("separator").size(), 2)
      << "the row ends with Licences";
  EXPECT_EQ(text(view, "link-website"), "tirlow.app");
}

TEST_F(AboutWindow, EveryLinkOpensItsAddressOnceThroughTheOpener) {
  writeCredits(sample());
  // The notices link appears only when this file exists, so it is written before the view is
  // built.
  testing::writeText(folder / "THIRD-PARTY-NOTICES.txt", "notices");
  AboutView view(opener);
  view.show();
  const std::vector<std::pair<QString, std::string>> links = {
      {"credit-licence-a", "https://licences.example/a"},
      {"credit-link-a", "https://a.example/"},
      {"credit-licence-text-a", fileURL(folder / "GPL-2")},
      {"link-website", "https://tirlow.app/"},
      {"link-privacy", "https://tirlow.app/privacy.html"},
      {"link-licences", "https://tirlow.app/licences.html"},
      {"link-notices", fileURL(folder / "THIRD-PARTY-NOTICES.txt")},
  };
  for (const auto& [name, url] : links) {
    // Emptied for each link, so that comparing with a list of one proves a single opening per
    // click.
    opener.opened.clear();
    auto* link = find<QLabel>(view, name);
    ASSERT_NE(link, nullptr) << name.toStdString();
    // Credit links lie inside the scroll area and may be out of view, where a click would miss
    // them. The bottom links are outside it and need no scrolling.
    if (name.startsWith("credit")) find<QScrollArea>(view, "credits-list")->ensureWidgetVisible(link);
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(opener.opened, std::vector<std::string>{url}) << name.toStdString();
  }
  opener.opened.clear();
  auto* privacy = find<QLabel>(view, "link-privacy");
  privacy->setFocus();
  // The keyboard must open a focused link just as a click does.
  QTest::keyClick(privacy, Qt::Key_Return);
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://tirlow.app/privacy.html"});
  // rfind from position 0 is a prefix test. An absolute path adds its own slash to the two of the
  // scheme, hence three.
  EXPECT_EQ(fileURL(folder / "GPL-2").rfind("file:///", 0), 0u);
}

TEST_F(AboutWindow, ManyWorksScrollInsideTheListAndTheWindowKeepsItsSize) {
  writeCredits(sample());
  AboutView few(opener);
  testing::saveScreenshot(&few, "export-settings/about-with-credits");
  json many = json::array();
  for (int i = 0; i < 40; ++i) many.push_back(item("w" + std::to_string(i), 2));
  // The first view is already built with two works, so overwriting the credits gives a second one
  // to compare it with.
  writeCredits(many);
  AboutView crowded(opener);
  // Forty works still get a list 300 pixels high, which is why both views ask for the same window
  // height.
  EXPECT_EQ(find(crowded, "credits-list")->height(), 300);
  EXPECT_EQ(crowded.sizeHint().height(), few.sizeHint().height());
  // With neither version key present, each part of the version line falls back to its own question
  // mark.
  writeInfo(json::object());
  AboutView bare(opener);
  EXPECT_EQ(text(bare, "about-version"), "Version ? (?)");
}

}  // namespace
}  // namespace tirlow
