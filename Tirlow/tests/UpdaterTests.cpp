// The idle and the feed updater behind the Updates tab, the feed updater
// against a local HTTPS host under the production names.
#include <fstream>

#include <QCheckBox>
#include <QLabel>
#include <QAbstractButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "Tirlow/App/LaunchOptions.h"
#include "Tirlow/AppServices/SettingsStore.h"
#include "Tirlow/Settings/UpdateSettings.h"
#include "Tirlow/Updates/Updater.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "Tirlow/tests/support/Screenshot.h"
#include "platform/foundation/Json/Base64.h"
#include "platform/foundation/tests/support/LocalHttpsServer.h"

namespace tirlow {
namespace {

using platform::testing::LocalHttpsServer;
using platform::testing::runProgram;
using platform::updates::kAutomaticallyChecksKey;

// Looks through the whole widget tree by type and object name. A miss is recorded with EXPECT
// because ASSERT can't be used in a function that returns a value; the caller then gets null.
template <class T>
T* child(QWidget* root, const char* name) {
  auto* found = root->findChild<T*>(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

const nlohmann::json versionInfo = {{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "212"}};

// The idle updater keeps two things apart: the stored preference, which is on by default, and the
// box on the tab, which is off and disabled as long as updates() is false.
TEST(UpdaterIdle, KeepsThePreferenceAndNeverChecks) {
  MemorySettings store;
  IdleUpdater updater(store);
  EXPECT_TRUE(updater.automaticallyChecks()) << "on when nothing is stored";
  UpdateSettings tab(updater, &versionInfo);
  auto* box = child<QCheckBox>(&tab, "check-automatically");
  auto* button = child<QAbstractButton>(&tab, "check-now-button");
  // Without an update source the box is off, can't be changed and says why.
  EXPECT_FALSE(updater.updates());
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(box->isEnabled());
  EXPECT_EQ(child<QLabel>(&tab, "no-update-source")->text(),
            QString::fromUtf8("This copy of Tirlow has no update source set up, so it doesn\u2019t check for updates. "
                              "Update it the way it was installed."));
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(child<QLabel>(&tab, "app-version")->text(), "Version 1.4 (212)");
  // The click lands near the left edge, where the check mark is drawn, since the middle of a wide
  // check box can lie outside the part that reacts. The box is disabled here, so neither it nor
  // the store may change.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(store.value(kAutomaticallyChecksKey)) << "the stored preference is left alone";
  EXPECT_TRUE(updater.automaticallyChecks());
  // The preference itself is still kept under the framework's key.
  updater.setAutomaticallyChecks(false);
  EXPECT_EQ(store.value(kAutomaticallyChecksKey), nlohmann::json(false));
  // A second updater over the same store shows that the value was read back from there and not
  // from the first one's memory.
  EXPECT_FALSE(IdleUpdater(store).automaticallyChecks());

  int signals = 0;
  QObject::connect(&updater, &UpdateControlling::automaticallyChecksChanged, [&] { ++signals; });
  // The store is emptied while the updater still holds false from the call above. Setting false
  // again is therefore no change and gives no signal, although the store alone would now read as
  // on. The write happens all the same and restores the missing entry.
  store.values.clear();
  updater.setAutomaticallyChecks(false);
  EXPECT_EQ(signals, 0) << "an equal value notifies nobody";
  EXPECT_EQ(store.value(kAutomaticallyChecksKey), nlohmann::json(false)) << "but is still written";
  // A string isn't a boolean, so it is treated like a missing value and the default applies.
  store.set(nlohmann::json("yes"), kAutomaticallyChecksKey);
  EXPECT_TRUE(IdleUpdater(store).automaticallyChecks()) << "a value of another type reads as on";
  updater.checkNow();
  EXPECT_FALSE(button->isEnabled());
  UpdateSettings bare(updater, nullptr);
  EXPECT_EQ(child<QLabel>(&bare, "app-version")->text(), "Version ? (?)");
}

// Makes a throwaway Ed25519 key pair with the openssl program and signs with it. The private key
// stays in the scratch folder, and publicKey has the form that the build information and the
// updater's environment take.
struct SigningKey {
  testing::ScratchFolder folder;
  std::string publicKey;
  SigningKey() {
    const auto key = folder / "key.pem";
    runProgram({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()});
    runProgram({"openssl", "pkey", "-in", key.string(), "-pubout", "-outform", "DER", "-out", (folder / "pub.der").string()});
    const auto der = testing::readText(folder / "pub.der");
    // The DER form of an Ed25519 public key is a fixed header followed by the raw key: 44 bytes,
    // of which the last 32 are wanted. The updater gets those 32 bytes in Base64.
    publicKey = platform::base64Encode({reinterpret_cast<const std::uint8_t*>(der.data()) + der.size() - 32, 32});
  }
  // Returns the signature of the bytes in Base64; 64 raw bytes become 88 characters. Ed25519 signs
  // the message itself and not a digest made beforehand, which is why openssl gets -rawin. Each
  // call overwrites the message and signature files of the one before.
  std::string sign(const std::string& bytes) {
    testing::writeText(folder / "message", bytes);
    runProgram({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", (folder / "key.pem").string(), "-in",
                (folder / "message").string(), "-out", (folder / "signature").string()});
    const auto signature = testing::readText(folder / "signature");
    return platform::base64Encode({reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()});
  }
};

// Runs the real feed updater against a local server that answers for three production names.
// SetUp() redirects the connections and serves the archive and the notes, a test adds the feed
// with serveFeed(), make() builds the updater, and paths() tells what was requested. The third
// name is served too, so that a forbidden request would show up in the list instead of failing
// unseen.
class UpdaterFeed : public ::testing::Test {
 protected:
  LocalHttpsServer server{{"tirlow.app", "models.tirlow.app", "elsewhere.example"}};
  SigningKey key;
  testing::ScratchFolder folder;
  MemorySettings store;
  // 50,002 bytes. serveFeed() derives both the length and the signature in the feed from this
  // string, so the three always agree.
  std::string archive = std::string(50000, 'd') + "eb";

  void SetUp() override {
    // The override is process-wide: it makes the updater trust the server's certificate and leads
    // the production names to the local port. It has to be in place before make() creates an
    // updater.
    platform::updates::setConnectionForTesting(
        platform::updates::TestConnection{server.trust(), server.connectionOverrides()});
    // With a last check far in the future no scheduled check is due. One that started by itself
    // would add requests to paths() and keep the button disabled.
    store.set(nlohmann::json(4e9), platform::updates::kLastCheckTimeKey);  // the schedule stays quiet
    server.serveBytes("/tirlow_1.5_amd64.deb", archive);
    // The image lies on a host that the policy doesn't allow, so a notes view that loaded it would
    // leave a trace in the request list.
    server.serveBytes("/notes.html", "<h3>Tirlow 1.5</h3><p>Faster exports.</p><img src=\"https://elsewhere.example/p.png\">");
  }
  // Without this, later tests would keep using the address and certificate of a server that is
  // gone.
  void TearDown() override { platform::updates::setConnectionForTesting(std::nullopt); }

  // Offers version 215, which is newer than the 212 that make() reports as current. Length and
  // signature are right whatever the addresses are, so a refusal can come from the host rules
  // alone. The feed must be served before a check starts.
  void serveFeed(const std::string& archiveURL, const std::string& notesURL) {
    server.serveBytes("/appcast.xml",
                      "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:tirlow=\"https://tirlow.app/xml/updates\">"
                      "<channel><item><title>Tirlow 1.5</title><tirlow:version>215</tirlow:version>"
                      "<tirlow:shortVersion>1.5</tirlow:shortVersion><tirlow:releaseNotes>" +
                          notesURL + "</tirlow:releaseNotes><enclosure url=\"" + archiveURL + "\" length=\"" +
                          std::to_string(archive.size()) + "\" tirlow:signature=\"" + key.sign(archive) +
                          "\"/></item></channel></rss>");
  }
  // Takes the policy from UpdatePolicy::make() instead of filling one by hand, so the host rules
  // under test are those of a real launch. The updater uses this fixture's store and folder and
  // must be destroyed before them, which a local variable in the test body ensures.
  std::unique_ptr<FeedUpdater> make() {
    nlohmann::json info = {{"TirlowModelBaseURL", "https://models.tirlow.app/"},
                           {"TirlowUpdatesEnabled", true},
                           {kUpdatePublicKeyKey, key.publicKey},
                           {kUpdateFeedKey, std::string(UpdatePolicy::productFeedURL)}};
    auto choice = UpdatePolicy::make(AppConfig(info), LaunchOptions{});
    EXPECT_EQ(choice.kind, UpdaterChoice::Kind::feed);
    FeedUpdater::Environment environment;
    environment.currentVersion = "212";
    environment.publicKey = key.publicKey;
    environment.downloadsFolder = folder / "Updates";
    environment.store = &store;
    environment.mainExecutor = &QtMainExecutor::shared();
    auto updater = std::make_unique<FeedUpdater>(*choice.policy, true, environment);
    // Keeps the update window off the screen. Its widgets are still created and filled, so the
    // tests can read and click them.
    updater->window()->presents = false;
    return updater;
  }
  // Lists host and path of each request in the order the server received them, such as
  // "tirlow.app/appcast.xml". A request without a Host header shows as "?".
  std::vector<std::string> paths() const {
    std::vector<std::string> list;
    for (const auto& request : server.requests())
      list.push_back(request.headers.get("Host").value_or("?") + request.path);
    return list;
  }
};

TEST_F(UpdaterFeed, AcceptsASignedArchiveFromTheDownloadHostAfterItsNotes) {
  serveFeed("https://models.tirlow.app/tirlow_1.5_amd64.deb", "https://tirlow.app/notes.html");
  auto updater = make();
  QWidget page;
  page.resize(580, 200);
  auto* layout = new QVBoxLayout(&page);
  layout->setContentsMargins(20, 16, 20, 16);
  auto* tabWidget = new UpdateSettings(*updater, &versionInfo, &page);
  layout->addWidget(tabWidget);
  auto& tab = *tabWidget;
  auto* button = child<QAbstractButton>(&tab, "check-now-button");
  // The updater isn't ready as soon as it is built, so the test runs the event loop until the
  // button follows.
  ASSERT_TRUE(testing::runUntil([&] { return button->isEnabled(); }));
  testing::saveScreenshot(&page, "export-settings/updates-feed");
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return !button->isEnabled(); }, std::chrono::seconds(2)))
      << "disabled while the check runs";
  auto* window = updater->window();
  auto* download = child<QAbstractButton>(window, "update-download");
  // isHidden() reads the button's own flag. isVisible() would stay false here, because the window
  // around it isn't shown.
  ASSERT_TRUE(testing::runUntil([&] { return !download->isHidden(); }));
  auto* notes = child<ReleaseNotesView>(window, "release-notes");
  EXPECT_TRUE(notes->toPlainText().contains("Faster exports."));
  EXPECT_EQ(child<QLabel>(window, "update-title")->text(), "Tirlow 1.5 is available");
  QTest::mouseClick(download, Qt::LeftButton);
  // Both conditions are needed: the archive has arrived, and the check has ended so that another
  // could start. After that no further request of this check is expected.
  ASSERT_TRUE(testing::runUntil([&] { return window->archive().has_value() && button->isEnabled(); }));
  EXPECT_EQ(testing::readText(*window->archive()), archive);
  EXPECT_FALSE(child<QAbstractButton>(window, "update-show-archive")->isHidden());
  std::optional<std::filesystem::path> revealed;
  // Replaces the step that would open the folder on the desktop. The parameter hides the fixture's
  // folder inside the lambda, while the comparison after the click uses the fixture's.
  window->reveal = [&](const std::filesystem::path& folder) { revealed = folder; };
  QTest::mouseClick(child<QAbstractButton>(window, "update-show-archive"), Qt::LeftButton);
  EXPECT_EQ(revealed, folder / "Updates");
  EXPECT_EQ(paths(), (std::vector<std::string>{"tirlow.app/appcast.xml", "tirlow.app/notes.html",
                                               "models.tirlow.app/tirlow_1.5_amd64.deb"}))
      << "the notes' image is never fetched";
  // A request passes with exactly one Accept-Language header whose value is "en". That counts 1;
  // two such headers count 2, a missing one 0, and any other value adds 100.
  for (const auto& request : server.requests()) {
    int count = 0;
    for (const auto& [name, value] : request.headers.fields())
      if (platform::net::equalsIgnoringCase(name, "Accept-Language")) count += value == "en" ? 1 : 100;
    EXPECT_EQ(count, 1) << request.path;
  }
}

// The two rules have different results. A foreign archive stops the update before its notes are
// requested, while unsuitable notes are left out and the update is still offered.
TEST_F(UpdaterFeed, NeverRequestsAnArchiveOnAThirdHostOrNotesOverHttp) {
  struct Case {
    const char* name;
    std::string archive;
    std::string notes;
    std::vector<std::string> requested;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"archive on a third host", "https://elsewhere.example/tirlow_1.5_amd64.deb", "https://tirlow.app/notes.html",
       {"tirlow.app/appcast.xml"}, false},
      {"notes over http", "https://models.tirlow.app/tirlow_1.5_amd64.deb", "http://tirlow.app/notes.html",
       {"tirlow.app/appcast.xml"}, true},
      {"notes on a third host", "https://models.tirlow.app/tirlow_1.5_amd64.deb", "https://elsewhere.example/notes.html",
       {"tirlow.app/appcast.xml"}, true},
  };
  for (const auto& c : cases) {
    // Each round starts with an empty list and a new updater, so that c.requested can be the
    // complete list and not just an addition.
    server.clearRequests();
    serveFeed(c.archive, c.notes);
    auto updater = make();
    ASSERT_TRUE(testing::runUntil([&] { return updater->canCheckNow(); }));
    updater->checkNow();
    auto* window = updater->window();
    auto* title = child<QLabel>(window, "update-title");
    ASSERT_TRUE(testing::runUntil([&] { return !title->text().isEmpty(); })) << c.name;
    if (c.offered) {
      EXPECT_EQ(title->text(), "Tirlow 1.5 is available") << c.name;
      EXPECT_EQ(child<ReleaseNotesView>(window, "release-notes")->toPlainText(), "No release notes.") << c.name;
      // An offer keeps the check open until it is answered. Without this click canCheckNow() would
      // not become true again below.
      QTest::mouseClick(child<QAbstractButton>(window, "update-later"), Qt::LeftButton);
    } else {
      EXPECT_EQ(child<QLabel>(window, "update-message")->text(),
                "This update is not on Tirlow's download server, so Tirlow does not install it.")
          << c.name;
    }
    // The requests are compared after the check has ended, so a late forbidden one would still be
    // seen.
    ASSERT_TRUE(testing::runUntil([&] { return updater->canCheckNow(); })) << c.name;
    EXPECT_EQ(paths(), c.requested) << c.name;
  }
}

// The framework's updater owns the flag, and FeedUpdater follows it. The change arrives through
// the event loop, hence the wait before the box is examined.
TEST_F(UpdaterFeed, FollowsTheFrameworksAutomaticFlagWithoutWritingItBack) {
  serveFeed("https://models.tirlow.app/tirlow_1.5_amd64.deb", "https://tirlow.app/notes.html");
  auto updater = make();
  EXPECT_TRUE(updater->automaticallyChecks());
  UpdateSettings tab(*updater, &versionInfo);
  auto* box = child<QCheckBox>(&tab, "check-automatically");
  updater->frameworkUpdater().setAutomaticallyChecks(false);
  ASSERT_TRUE(testing::runUntil([&] { return !updater->automaticallyChecks(); }));
  EXPECT_TRUE(box->isChecked()) << "a shown box keeps its own state";
  // The framework's flag was already off, so this click alone proves little. The next one has to
  // turn it on again, which shows that clicks reach the framework and its store.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));  // off → ... the box was on: now off
  EXPECT_FALSE(updater->frameworkUpdater().automaticallyChecks());
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
  EXPECT_TRUE(updater->frameworkUpdater().automaticallyChecks());
  EXPECT_EQ(store.value(kAutomaticallyChecksKey), nlohmann::json(true));
}

}  // namespace
}  // namespace tirlow
