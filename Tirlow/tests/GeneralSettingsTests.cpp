// The General tab driven as a person would, and the network list it shows.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QAbstractButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "Tirlow/AppServices/SettingsStore.h"
#include "Tirlow/Settings/GeneralSettings.h"
#include "Tirlow/Settings/SettingsLook.h"
#include "Tirlow/Settings/SettingsView.h"
#include "Tirlow/tests/support/AppModelFixture.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "Tirlow/tests/support/Screenshot.h"

namespace tirlow {
namespace {

// Plays the folder dialog with answers prepared in order, one for each question, and records what
// each question passed in.
class ListedFolders final : public FolderChoosing {
 public:
  std::vector<std::optional<std::filesystem::path>> answers;
  std::vector<std::filesystem::path> starts;
  std::vector<QString> prompts;
  std::vector<Qt::WindowModality> modalities;
  Task<std::optional<std::filesystem::path>> chooseFolder(const std::filesystem::path& start, const QString& prompt,
                                                          QWidget*, Qt::WindowModality modality) override {
    starts.push_back(start);
    prompts.push_back(prompt);
    modalities.push_back(modality);
    // There must be an answer left for each click on Choose, as taking the first of an empty list
    // is undefined.
    auto answer = answers.front();
    answers.erase(answers.begin());
    co_return answer;
  }
};

// The members are declared in the order they depend on each other: the settings use the store, and
// the tab uses the settings and the folders. Destroyed in reverse, the tab goes first.
class GeneralSettingsTest : public ::testing::Test {
 protected:
  MemorySettings store;
  AppSettings settings{store};
  ListedFolders folders;
  std::vector<NetworkEntry> entries = NetworkEntry::all("https://Models.Tirlow.App/");
  std::unique_ptr<GeneralSettings> tab;

  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    tab = std::make_unique<GeneralSettings>(settings, entries, folders);
    tab->resize(580, 900);
    tab->show();
  }
  // Uses EXPECT because it returns a value: a missing child is reported by name, and the caller
  // then gets null.
  template <class T>
  T* child(const char* name) {
    auto* found = tab->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // Counts the card's direct children, so dividers deeper inside a row don't count. Dividers stand
  // between rows, so four visible rows give 3.
  int visibleDividersIn(QWidget* card) {
    int count = 0;
    for (auto* divider : card->findChildren<look::Divider*>(QString(), Qt::FindDirectChildrenOnly))
      if (divider->isVisibleTo(tab.get())) ++count;
    return count;
  }
  // Home goes to the first entry whatever was chosen before, so `index` counts from the top: 3
  // means Home and three times Down. The choice passes through the entries before it on the way.
  void choose(QComboBox* box, int index) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(box, Qt::Key_Down);
  }
};

TEST_F(GeneralSettingsTest, TheMenusOfferTheirValuesAndWriteThemAtOnce) {
  auto* pause = child<QComboBox>("pause-limit");
  ASSERT_EQ(pause->count(), 4);
  std::vector<QString> items;
  for (int i = 0; i < pause->count(); ++i) items.push_back(pause->itemText(i));
  EXPECT_EQ(items, (std::vector<QString>{"0.5 s", "0.75 s", "1 s", "1.5 s"}));
  EXPECT_EQ(pause->currentText(), "0.75 s");
  choose(pause, 3);
  EXPECT_EQ(settings.pauseLimit(), 1.5);
  // The value is in the store right after the key press, with no step that confirms it.
  EXPECT_EQ(store.value(AppSettings::kPauseLimitKey), nlohmann::json(1.5));
  // The text follows the default locale at the moment of the call, so the same 0.75 gets a comma
  // in German. English is restored for the checks that follow.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(GeneralSettings::pauseText(0.75), "0,75 s");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

  auto* loudness = child<QComboBox>("loudness");
  EXPECT_EQ(loudness->itemText(0), "Podcast stereo (\u221216 LUFS)");
  EXPECT_EQ(loudness->itemText(1), "Podcast mono (\u221219 LUFS)");
  // The card is found three parents above the field, so this line depends on how the rows are
  // nested.
  auto* card = child<QLineEdit>("custom-loudness")->parentWidget()->parentWidget()->parentWidget();
  EXPECT_FALSE(child<QLineEdit>("custom-loudness")->isVisibleTo(tab.get()));
  EXPECT_EQ(visibleDividersIn(card), 3) << "four rows";
  choose(loudness, 2);
  EXPECT_EQ(settings.loudness(), AppSettings::Loudness::custom);
  auto* custom = child<QLineEdit>("custom-loudness");
  EXPECT_TRUE(custom->isVisibleTo(tab.get()));
  // The row of the custom level brings its own divider, so hiding the row must hide that too or
  // two dividers would meet.
  EXPECT_EQ(visibleDividersIn(card), 4) << "five rows";

  struct Case {
    const char* typed;
    double stored;
    const char* shown;
  };
  for (const auto& c : std::vector<Case>{{"-40", -30, "\u221230"}, {"-5", -10, "\u221210"}, {"-14.5", -14.5, "\u221214.5"},
                                         {"loud", -14.5, "\u221214.5"}}) {
    custom->setFocus();
    custom->selectAll();
    QTest::keyClicks(custom, c.typed);
    // Return ends the entry, and the field then shows what was stored instead of what was typed,
    // with a true minus sign.
    QTest::keyClick(custom, Qt::Key_Return);
    EXPECT_EQ(settings.customLoudness(), c.stored) << c.typed;
    EXPECT_EQ(custom->text(), c.shown) << c.typed;
  }
  // Leaving Custom hides the field but must not erase its level in the store.
  choose(loudness, 1);
  EXPECT_FALSE(custom->isVisibleTo(tab.get()));
  EXPECT_EQ(visibleDividersIn(card), 3);
  EXPECT_EQ(store.value(AppSettings::kCustomLoudnessKey), nlohmann::json(-14.5)) << "kept for next time";
}

TEST_F(GeneralSettingsTest, TheSliderShowsItsPercentage) {
  auto* slider = child<QSlider>("noise-strength");
  auto* value = child<QLabel>("noise-strength-value");
  // The store is empty here, so 25% is what a new installation starts with.
  EXPECT_EQ(value->text(), "25%");
  EXPECT_EQ(slider->accessibleName(), "Noise reduction");
  EXPECT_EQ(slider->accessibleDescription(), "25%");
  slider->setFocus();
  // End and Home jump to the limits of the slider, which must map to exactly 1 and 0.
  QTest::keyClick(slider, Qt::Key_End);
  EXPECT_EQ(settings.noiseStrength(), 1);
  EXPECT_EQ(value->text(), "100%");
  QTest::keyClick(slider, Qt::Key_Home);
  EXPECT_EQ(settings.noiseStrength(), 0);
  EXPECT_EQ(value->text(), "0%");
}

TEST_F(GeneralSettingsTest, TheProjectsFolderIsChosenOrResetWithItsButtons) {
  testing::ScratchFolder folder;
  const auto chosen = folder / "My Podcasts";
  auto* name = child<QLabel>("projects-folder");
  auto* reset = child<QAbstractButton>("reset-folder-button");
  // With no folder chosen, the label names the documents folder and there is nothing to reset, so
  // the button is hidden.
  EXPECT_EQ(name->text().toStdString(), documentsFolder().filename().string());
  EXPECT_FALSE(reset->isVisibleTo(tab.get()));
  // One answer for each of the two clicks: first a cancelled dialog, then a folder.
  folders.answers = {std::nullopt, chosen};
  QTest::mouseClick(child<QAbstractButton>("choose-folder-button"), Qt::LeftButton);
  EXPECT_FALSE(settings.projectsFolder()) << "a cancelled panel changes nothing";
  QTest::mouseClick(child<QAbstractButton>("choose-folder-button"), Qt::LeftButton);
  // The cancelled dialog left no folder set, so the second one starts from the documents folder as
  // well.
  EXPECT_EQ(folders.starts.back(), documentsFolder());
  EXPECT_EQ(folders.prompts.back(), "Choose");
  EXPECT_EQ(folders.modalities.back(), Qt::ApplicationModal);
  EXPECT_EQ(settings.projectsFolder(), chosen);
  EXPECT_EQ(name->text(), "My Podcasts");
  EXPECT_TRUE(reset->isVisibleTo(tab.get()));
  QTest::mouseClick(reset, Qt::LeftButton);
  // Reset removes the setting instead of storing the default folder in it.
  EXPECT_FALSE(settings.projectsFolder());
  EXPECT_FALSE(reset->isVisibleTo(tab.get()));
}

TEST_F(GeneralSettingsTest, ThePromiseAndEveryRequestAreListed) {
  EXPECT_EQ(child<QLabel>("privacy-promise")->text(),
            "Tirlow works on your computer. Your audio, transcripts and file names never leave it. It connects to the "
            "internet only to download the speech engine and language packs when you ask for them, and to check for "
            "updates; the hosts it reaches are listed under Network. It collects no usage data.");
  // The object names are built from the host in lower case, although the address was given with
  // capitals.
  EXPECT_EQ(child<QLabel>("network-host-models.tirlow.app")->text(), "models.tirlow.app");
  EXPECT_EQ(child<QLabel>("network-sends-tirlow.app")->text(),
            "Sends: The name and version of Tirlow and of Tirlow Updater, the update tool it uses, and English as the "
            "language.");
  EXPECT_TRUE(child<QLabel>("network-protocol-fields")->text().contains(QChar(0x2019)));
  auto* list = child<QWidget>("network-list");
  // The fixture's list has two hosts, hence a single divider between them.
  EXPECT_EQ(list->findChildren<look::Divider*>().size(), 1) << "no divider under the last row";
  // An entry with an empty host still gets its labels, with names that end in the hyphen, and a
  // lone row needs no divider.
  NetworkSection one({{NetworkEntry::Kind::models, "", "p", "s"}});
  EXPECT_NE(one.findChild<QLabel*>("network-host-"), nullptr);
  EXPECT_NE(one.findChild<QLabel*>("network-sends-"), nullptr);
  EXPECT_TRUE(one.findChildren<look::Divider*>().empty());
}

TEST(GeneralSettingsWindow, HoldsTheThreeTabsAtItsFixedSize) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  testing::AppModelFixture fixture;
  auto app = fixture.make();
  int switches = 0;
  // The callback counts its calls. Neither showing the window nor changing the tab may run it,
  // which the last line checks.
  SettingsView view(*app, [&] { ++switches; });
  EXPECT_EQ(view.objectName(), "settings");
  EXPECT_EQ(view.size(), QSize(620, 640));
  ASSERT_EQ(view.count(), 3);
  EXPECT_EQ(view.tabText(0), "General");
  EXPECT_EQ(view.tabText(1), "Languages");
  EXPECT_EQ(view.tabText(2), "Updates");
  EXPECT_NE(view.widget(0)->findChild<QWidget*>("settings-general"), nullptr);
  EXPECT_NE(view.widget(2)->findChild<QWidget*>("settings-updates"), nullptr);
  view.show();
  testing::saveScreenshot(&view, "export-settings/general");
  view.setCurrentIndex(2);
  testing::saveScreenshot(&view, "export-settings/updates-idle");
  EXPECT_EQ(switches, 0);
}

TEST(NetworkEntries, ListTheModelHostThenOursInLowerCase) {
  // Only the host is kept from the address: the path is dropped and capitals become small letters.
  const auto entries = NetworkEntry::all("https://Models.Tirlow.App/base/");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, NetworkEntry::Kind::models);
  EXPECT_EQ(entries[0].host, "models.tirlow.app");
  EXPECT_EQ(entries[0].purpose, "Downloads the speech engine, the language packs and new versions of Tirlow.");
  EXPECT_EQ(entries[0].sends,
            "The file request, the name and version of Tirlow, and English as the language. A download of a new version "
            "of Tirlow also sends the version of Tirlow Updater, the update tool it uses.");
  EXPECT_EQ(entries[1].kind, NetworkEntry::Kind::updates);
  EXPECT_EQ(entries[1].host, "tirlow.app");
  EXPECT_EQ(entries[1].id(), "tirlow.app");
  // An address without a host still gives its entry, with an empty name, so the list keeps both
  // entries and their order.
  const auto hostless = NetworkEntry::all("file:///models");
  ASSERT_EQ(hostless.size(), 2u);
  EXPECT_EQ(hostless[0].host, "");
  EXPECT_EQ(hostless[0].kind, NetworkEntry::Kind::models);
}

// Only the requests this copy makes are listed: no unconfigured model
// host, no update checks a copy that does not update itself never makes.
TEST(NetworkEntries, ListOnlyTheRequestsThisCopyMakes) {
  // `source` and `updates` are the two switches handed to NetworkEntry::all; the purpose and the
  // data sent are given for the models entry.
  struct Case {
    bool source, updates;
    std::vector<std::string> hosts;
    std::string modelsPurpose, modelsSends;
  };
  // Shared by both cases with a model source. The extra sentence about the update tool is due when
  // updates are on too, as new versions then come from the same host.
  const std::string both = "The file request, the name and version of Tirlow, and English as the language.";
  const std::vector<Case> cases = {
      {true, true, {"models.tirlow.app", "tirlow.app"},
       "Downloads the speech engine, the language packs and new versions of Tirlow.",
       both + " A download of a new version of Tirlow also sends the version of Tirlow Updater, the update tool it "
              "uses."},
      {true, false, {"models.tirlow.app"}, "Downloads the speech engine and the language packs.", both},
      {false, true, {"tirlow.app"}, "", ""},
      {false, false, {}, "", ""},
  };
  for (const auto& c : cases) {
    const auto entries = NetworkEntry::all("https://Models.Tirlow.App/", c.source, c.updates);
    std::vector<std::string> hosts;
    for (const auto& entry : entries) hosts.push_back(entry.host);
    EXPECT_EQ(hosts, c.hosts) << c.source << c.updates;
    // The models entry comes first when there is one. Without a source the list may be empty, so
    // its first entry must not be read.
    if (c.source) {
      EXPECT_EQ(entries[0].purpose, c.modelsPurpose);
      EXPECT_EQ(entries[0].sends, c.modelsSends);
    }
  }
}

// The app model lists what its configuration sets up; a copy with neither
// says plainly that it makes no requests.
TEST(GeneralSettingsWindow, TheNetworkListFollowsTheConfiguration) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  testing::AppModelFixture fixture;
  auto bare = fixture.make();
  EXPECT_TRUE(bare->networkEntries.empty());
  // Only the address for the models is configured, so one entry is expected and no update checks
  // are mentioned in it.
  AppModel configured(AppConfig(nlohmann::json{{"TirlowModelBaseURL", "https://models.example.org/"}}),
                      fixture.options, fixture.languages);
  ASSERT_EQ(configured.networkEntries.size(), 1u);
  EXPECT_EQ(configured.networkEntries[0].host, "models.example.org");
  EXPECT_EQ(configured.networkEntries[0].purpose, "Downloads the speech engine and the language packs.");

  MemorySettings store;
  AppSettings settings{store};
  ListedFolders folders;
  GeneralSettings tab(settings, bare->networkEntries, folders);
  tab.resize(580, 900);
  tab.show();
  auto* none = tab.findChild<QLabel*>("network-none");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->text(),
            "This copy of Tirlow makes no network requests: it has no download source for speech models set up, and "
            "it does not check for updates.");
  // With no requests there must be no empty card next to the sentence.
  EXPECT_EQ(tab.findChild<QWidget*>("network-list")->findChildren<look::Card*>().size(), 0);
  // The privacy promise above says the same.
  EXPECT_EQ(tab.findChild<QLabel*>("privacy-promise")->text(),
            "Tirlow works on your computer. Your audio, transcripts and file names never leave it. This copy never "
            "connects to the internet. It collects no usage data.");
  // The promise can be had from a list alone, so the other wording is checked without building a
  // second tab.
  EXPECT_EQ(GeneralSettings::privacyPromise(configured.networkEntries),
            "Tirlow works on your computer. Your audio, transcripts and file names never leave it. It connects to the "
            "internet only to download the speech engine and language packs when you ask for them; the hosts it "
            "reaches are listed under Network. It collects no usage data.");
  // Scrolled to its end so that the picture shows the network section, which lies below the
  // promise.
  tab.findChild<QScrollArea*>()->verticalScrollBar()->setValue(tab.findChild<QScrollArea*>()->verticalScrollBar()->maximum());
  testing::saveScreenshot(&tab, "export-settings/general-no-requests");
}

// The promise says what the Network list shows: a copy whose packs come
// only from the model hub connects to it, and says so.
TEST(GeneralSettingsWindow, ThePromiseNamesTheRequestsOfTheList) {
  using K = NetworkEntry::Kind;
  // Host, purpose and data are the same in each entry, because the sentence has to depend on the
  // kinds alone.
  const auto entry = [](K kind) { return NetworkEntry{kind, "host", "p", "s"}; };
  const QString packs = "It connects to the internet only to download the speech engine and language packs when you "
                        "ask for them; the hosts it reaches are listed under Network.";
  const QString both = "It connects to the internet only to download the speech engine and language packs when you "
                       "ask for them, and to check for updates; the hosts it reaches are listed under Network.";
  // With updates alone there is one host, so the sentence speaks of it in the singular.
  const QString updates = "It connects to the internet only to check for updates; the host it reaches is listed under "
                          "Network.";
  const QString never = "This copy never connects to the internet.";
  const std::vector<std::pair<std::vector<NetworkEntry>, QString>> cases = {
      {{}, never},
      {{entry(K::models)}, packs},
      {{entry(K::hub), entry(K::hub)}, packs},
      {{entry(K::models), entry(K::hub)}, packs},
      {{entry(K::hub), entry(K::updates)}, both},
      {{entry(K::models), entry(K::updates)}, both},
      {{entry(K::updates)}, updates},
  };
  for (const auto& [entries, sentence] : cases) {
    const auto promise = GeneralSettings::privacyPromise(entries);
    EXPECT_TRUE(promise.contains(sentence)) << promise.toStdString();
    EXPECT_EQ(promise.contains("never connects"), entries.empty()) << promise.toStdString();
  }
  // The tab of a copy that builds its packs from the hub's files.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  MemorySettings store;
  AppSettings settings{store};
  ListedFolders folders;
  // The model address here is the unconfigured fallback and update checks are off, so what remains
  // are the hub and its download host. Both are of the hub kind, which leads to the sentence about
  // packs.
  const auto hub = NetworkEntry::all({"https://models.tirlow.invalid/", "https://huggingface.co", {"cdn-lfs.hf.co"}, false});
  GeneralSettings tab(settings, hub, folders);
  tab.resize(580, 900);
  tab.show();
  EXPECT_TRUE(tab.findChild<QLabel*>("privacy-promise")->text().contains(packs));
  testing::saveScreenshot(&tab, "export-settings/general-hub");
}

// The list names the hosts this copy really reaches: the model hub the packs
// are built from and its download hosts, never the unconfigured fallback
// host, and the product host only where updates are checked.
TEST(NetworkEntries, NameOnlyTheHostsThisCopyReaches) {
  struct Case {
    NetworkEntry::Hosts hosts;
    std::vector<std::pair<NetworkEntry::Kind, std::string>> listed;
  };
  using K = NetworkEntry::Kind;
  // In the first case the hub's own host comes twice, once with capitals and once among the
  // download hosts, and is listed once. Where a model host is configured, it stands before the hub
  // or the update host.
  const std::vector<Case> cases = {
      {{"https://models.tirlow.invalid/", "https://HuggingFace.co", {"cdn-lfs.hf.co", "huggingface.co"}, false},
       {{K::hub, "huggingface.co"}, {K::hub, "cdn-lfs.hf.co"}}},
      {{"https://models.tirlow.app/", std::nullopt, {}, true}, {{K::models, "models.tirlow.app"}, {K::updates, "tirlow.app"}}},
      {{"https://models.tirlow.app/", "https://hub.example", {}, false},
       {{K::models, "models.tirlow.app"}, {K::hub, "hub.example"}}},
      {{"https://models.tirlow.invalid/", std::nullopt, {}, false}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<NetworkEntry::Kind, std::string>> listed;
    for (const auto& entry : NetworkEntry::all(c.hosts)) {
      listed.emplace_back(entry.kind, entry.host);
      // Each listed host has to say why it is reached and what it is sent, as the tab shows both
      // to the person.
      EXPECT_FALSE(entry.purpose.empty()) << entry.host;
      EXPECT_FALSE(entry.sends.empty()) << entry.host;
    }
    // Compares kinds, hosts and their order at once; the address printed tells which case failed.
    EXPECT_EQ(listed, c.listed) << c.hosts.modelBaseURL;
  }
}

}  // namespace
}  // namespace tirlow
