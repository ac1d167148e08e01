// The update framework: the feed reader, version order, the signature check,
// and whole checks against a local HTTPS host under the production names.
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Json/Base64.h"
#include "platform/foundation/tests/support/LocalHttpsServer.h"
#include "platform/updates/Appcast.h"
#include "platform/updates/SignatureCheck.h"
#include "platform/updates/Updater.h"

namespace platform::updates {
namespace {

using platform::testing::LocalHttpsServer;
using platform::testing::runProgram;

// A file that can't be opened gives an empty string, so a wrong path shows up as a mismatch in the
// caller.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file,
// so the path can be read as soon as this returns.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// An Ed25519 key pair made by the openssl tool.
struct SigningKey {
  PrivateTempFolder folder = PrivateTempFolder::create("tirlow-update-key-");
  std::filesystem::path key = folder.path() / "key.pem";
  std::string publicKey;

  SigningKey() {
    runProgram({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()});
    const auto der = folder.path() / "public.der";
    runProgram({"openssl", "pkey", "-in", key.string(), "-pubout", "-outform", "DER", "-out", der.string()});
    const auto bytes = readFile(der);
    // The DER form of an Ed25519 public key ends in the 32 raw key bytes. If openssl left no file,
    // `bytes` is empty, the subtraction wraps and substr throws std::out_of_range, so construction
    // fails at once.
    const std::string raw = bytes.substr(bytes.size() - 32);
    publicKey = base64Encode({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
  }
  // Works through two fixed file names in the key's own folder, so each call overwrites the last
  // one's message and signature. Returns the raw signature in base64.
  std::string sign(const std::string& bytes) const {
    const auto in = folder.path() / "message";
    const auto out = folder.path() / "signature";
    writeFile(in, bytes);
    runProgram({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key.string(), "-in", in.string(), "-out", out.string()});
    const auto signature = readFile(out);
    return base64Encode({reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()});
  }
};

std::string feedWith(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:tirlow=\"" + std::string(kNamespace) +
         "\"><channel><title>Tirlow</title>" + items + "</channel></rss>";
}

// Title, version and short version all come from `version`. The strings go into the XML unescaped,
// so callers must pass text without markup characters. A missing signature or empty notes leaves
// the attribute or element out altogether.
std::string itemXML(const std::string& version, const std::string& url, std::int64_t length,
                    const std::optional<std::string>& signature, const std::string& notes = {}) {
  std::string xml = "<item><title>Tirlow " + version + "</title><tirlow:version>" + version +
                    "</tirlow:version><tirlow:shortVersion>" + version + "</tirlow:shortVersion>";
  if (!notes.empty()) xml += "<tirlow:releaseNotes>" + notes + "</tirlow:releaseNotes>";
  xml += "<enclosure url=\"" + url + "\" length=\"" + std::to_string(length) + "\" type=\"application/octet-stream\"";
  if (signature) xml += " tirlow:signature=\"" + *signature + "\"";
  return xml + "/></item>";
}

TEST(UpdaterAppcast, ReadsItemsWithTheirArchivesNotesAndDeltas) {
  const auto items = parseAppcast(feedWith(
      "<item><title>Tirlow 1.5</title><tirlow:version>215</tirlow:version><tirlow:shortVersion>1.5</tirlow:shortVersion>"
      "<tirlow:releaseNotes> https://tirlow.app/notes/1.5.html </tirlow:releaseNotes>"
      "<enclosure url=\"https://models.tirlow.app/t.deb\" length=\"42\" tirlow:signature=\"c2ln\"/>"
      "<tirlow:deltas><enclosure tirlow:from=\"212\" url=\"https://models.tirlow.app/d.delta\" length=\"7\"/></tirlow:deltas>"
      "</item><item><title>no version</title></item>"));
  ASSERT_EQ(items.size(), 1u);
  const auto& item = items[0];
  EXPECT_EQ(item.version, "215");
  EXPECT_EQ(item.displayVersion(), "1.5");
  EXPECT_EQ(item.archiveURL, "https://models.tirlow.app/t.deb");
  EXPECT_EQ(item.archiveLength, 42);
  EXPECT_EQ(item.signature, "c2ln");
  // The feed has a space on either side of this address, so this also proves that the text is
  // trimmed.
  EXPECT_EQ(item.releaseNotesURL, "https://tirlow.app/notes/1.5.html");
  ASSERT_EQ(item.deltas.count("212"), 1u);
  EXPECT_EQ(item.deltas.at("212").archiveURL, "https://models.tirlow.app/d.delta");
  EXPECT_EQ(item.deltas.at("212").archiveLength, 7);
  EXPECT_FALSE(item.deltas.at("212").signature);
}

TEST(UpdaterAppcast, RefusesDocumentTypesEntitiesOversizeAndBrokenXML) {
  // The oversize case is otherwise well-formed: kMaximumBytes spaces plus the wrapper from
  // feedWith pass the limit by the wrapper's length alone.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"document type", "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"x\">]><rss><channel/></rss>"},
      {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE rss SYSTEM \"file:///etc/passwd\"><rss/>"},
      {"over 1 MiB", feedWith(std::string(kMaximumBytes, ' '))},
      {"not well-formed", "<rss><channel></rss>"},
      {"unknown entity", "<rss><channel><item>&a;</item></channel></rss>"},
  };
  for (const auto& [name, document] : cases) EXPECT_THROW(parseAppcast(document), AppcastError) << name;
}

TEST(UpdaterAppcast, OrdersVersionsByTheirNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Parts compare as numbers, so 10 beats 9 in "1.10" against "1.9" and the leading zero in "0212"
  // changes nothing. A version that runs out first is the lower one, a number beats a word, and
  // letters after a number still decide between "1.5b" and "1.5a".
  for (const auto& c : std::vector<Case>{{"1.10", "1.9", 1}, {"2", "1.99", 1}, {"1.0", "1.0", 0}, {"1.0", "1.0.1", -1},
                                         {"212", "0212", 0}, {"1.0", "1.beta", 1}, {"1.5b", "1.5a", 1}})
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  std::vector<UpdateItem> items(3);
  items[0].version = "213";
  items[1].version = "215";
  items[2].version = "211";
  EXPECT_EQ(newestAbove(items, "212")->version, "215");
  EXPECT_EQ(newestAbove(items, "215"), nullptr);
}

TEST(UpdaterSignature, HoldsOnlyForTheSignedBytesAndTheMakersKey) {
  SigningKey key;
  SigningKey other;
  PrivateTempFolder folder = PrivateTempFolder::create("tirlow-update-sig-");
  const auto file = folder.path() / "archive";
  const std::string bytes = "the archive's bytes";
  writeFile(file, bytes);
  const auto signature = key.sign(bytes);
  EXPECT_TRUE(hasValidSignature(file, key.publicKey, signature));
  EXPECT_FALSE(hasValidSignature(file, other.publicKey, signature));
  EXPECT_FALSE(hasValidSignature(file, key.publicKey, "not base64!"));
  EXPECT_FALSE(hasValidSignature(file, "", signature));
  std::string flipped = bytes;
  // Index 3 is the space after "the"; flipping its lowest bit turns 0x20 into 0x21. The length
  // stays the same, so only the signature can tell the files apart.
  flipped[3] ^= 1;
  writeFile(file, flipped);
  EXPECT_FALSE(hasValidSignature(file, key.publicKey, signature));
  EXPECT_FALSE(hasValidSignature(folder.path() / "missing", key.publicKey, signature));
}

// Settings store kept in memory. `values` is public so that tests can seed, read and clear what
// the updater sees, and a key that was never set reads as nullopt.
class MemoryDefaults final : public UpdaterDefaults {
 public:
  std::map<std::string, nlohmann::json> values;
  std::optional<nlohmann::json> value(const std::string& key) const override {
    auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional<nlohmann::json>(found->second);
  }
  void set(const std::string& key, nlohmann::json value) override { values[key] = std::move(value); }
};

// Logs the updater's questions in `asked` in the order they arrive, so a test can prove which
// address was put to it.
class TestDelegate final : public UpdaterDelegate {
 public:
  std::string feed;
  std::function<bool(const UpdateItem&)> accept = [](const UpdateItem&) { return true; };
  std::vector<std::string> asked;
  std::optional<std::string> feedAddress(Updater&) override { return feed; }
  bool shouldProceed(Updater&, const UpdateItem& item, CheckKind, std::exception_ptr* error) override {
    asked.push_back("proceed " + item.archiveURL.value_or(""));
    if (accept(item)) return true;
    // The message comes back out through the driver as "error refused by the delegate". `error`
    // may be null, so it is tested before the write.
    if (error) *error = std::make_exception_ptr(std::runtime_error("refused by the delegate"));
    return false;
  }
  bool shouldDownloadReleaseNotes(Updater&, const UpdateItem& item) override {
    asked.push_back("notes " + item.releaseNotesURL.value_or(""));
    return true;
  }
};

class TestDriver final : public UserDriver {
 public:
  UserDriver::Choice choice = UserDriver::Choice::download;
  std::vector<std::string> shown;
  std::optional<std::string> notes;
  std::optional<std::filesystem::path> archive;
  // Replies before returning, so whatever the updater does in its reply function runs inside this
  // call. The entry in `shown` is made first to keep the log in order.
  void showUpdateFound(const UpdateItem& item, const std::optional<std::string>& releaseNotes,
                       std::function<void(Choice)> reply) override {
    shown.push_back("found " + item.version);
    notes = releaseNotes;
    reply(choice);
  }
  void showDownloaded(const UpdateItem&, const std::filesystem::path& path) override {
    shown.push_back("downloaded");
    archive = path;
  }
  void showUpToDate() override { shown.push_back("up to date"); }
  void showError(const std::string& message) override { shown.push_back("error " + message); }
};

// Members are destroyed after the test body ends, so an updater held in a local of the test goes
// first, while the executor, delegate and driver it points to still exist.
class UpdaterCheck : public ::testing::Test {
 protected:
  LocalHttpsServer server{{"tirlow.app", "models.tirlow.app", "elsewhere.example"}};
  SigningKey key;
  PrivateTempFolder folder = PrivateTempFolder::create("tirlow-updates-");
  ManualExecutor main;
  TestDelegate delegate;
  TestDriver driver;
  std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
  std::string archive = std::string(100000, 'a') + "end";

  void SetUp() override {
    // Sends the production host names to the local server under its own trust. The setting lives
    // outside the fixture, so TearDown must clear it or the next test would inherit a server that
    // is gone.
    setConnectionForTesting(TestConnection{server.trust(), server.connectionOverrides()});
    delegate.feed = "https://tirlow.app/appcast.xml";
    server.serveBytes("/tirlow_1.5_amd64.deb", archive);
    server.serveBytes("/notes.html", "<p>Better</p>");
  }
  void TearDown() override { setConnectionForTesting(std::nullopt); }

  // Returns an updater that hasn't been started, so the test can seed the defaults first. Updaters
  // made in one test share the same defaults and downloads folder.
  std::unique_ptr<Updater> make() {
    UpdaterHost host;
    host.currentVersion = "212";
    host.publicKey = key.publicKey;
    host.downloadsFolder = folder.path() / "Downloads";
    host.mainExecutor = &main;
    host.defaults = defaults;
    host.userAgent = "Tirlow/1.4";
    auto updater = std::make_unique<Updater>(host, &delegate, &driver);
    updater->setHttpHeaders({{"Accept-Language", "en"}});
    return updater;
  }
  // Signature and length are what the feed claims, independent of the bytes the server hands out,
  // so a test can make the two disagree.
  void serveFeed(const std::optional<std::string>& signature, std::int64_t length) {
    server.serveBytes("/appcast.xml",
                      feedWith(itemXML("213", "https://models.tirlow.app/tirlow_1.5_amd64.deb", length, signature,
                                       "https://tirlow.app/notes.html") +
                               itemXML("211", "https://models.tirlow.app/old.deb", 1, std::nullopt)));
  }
  // Drains the executor and sleeps a millisecond in turn until `done` holds. `done` is tested
  // before the clock, so a condition already met succeeds even with no time left. A predicate that
  // never holds makes this a fixed wait that still runs pending work and returns false.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      main.runPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::vector<std::filesystem::path> downloads() const {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    // The error_code overload makes a folder that was never created count as an empty one.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "Downloads", ignored))
      files.push_back(entry.path());
    return files;
  }
};

TEST_F(UpdaterCheck, AcceptsASignedArchiveAfterTheNotesAndSendsTheHeaderOnce) {
  serveFeed(key.sign(archive), static_cast<std::int64_t>(archive.size()));
  auto updater = make();
  EXPECT_FALSE(updater->canCheckForUpdates()) << "not before it starts";
  defaults->set(kLastCheckTimeKey, 4e9);  // no automatic check in this test
  updater->start();
  ASSERT_TRUE(updater->canCheckForUpdates());
  updater->checkForUpdates();
  // The check is marked as under way before checkForUpdates returns. Without that, the wait on the
  // next line could end before any work was done.
  EXPECT_FALSE(updater->canCheckForUpdates());
  ASSERT_TRUE(pump([&] { return updater->canCheckForUpdates(); }));
  EXPECT_EQ(driver.shown, (std::vector<std::string>{"found 213", "downloaded"}));
  EXPECT_EQ(driver.notes, "<p>Better</p>");
  ASSERT_TRUE(driver.archive);
  EXPECT_EQ(readFile(*driver.archive), archive);
  EXPECT_EQ(driver.archive->filename(), "tirlow_1.5_amd64.deb");
  // Masking with perms::all leaves the nine permission bits, which must equal 0700: the owner
  // alone has access.
  EXPECT_EQ(std::filesystem::status(folder.path() / "Downloads").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    // Counted, because a header sent twice would still be found by a plain lookup. Names are
    // compared without case, as HTTP treats them.
    int languages = 0;
    for (const auto& [name, value] : request.headers.fields()) {
      if (net::equalsIgnoringCase(name, "Accept-Language")) {
        ++languages;
        EXPECT_EQ(value, "en");
      }
    }
    EXPECT_EQ(languages, 1) << request.path;
    EXPECT_EQ(request.headers.get("User-Agent"), "Tirlow/1.4 TirlowUpdater/1.0") << request.path;
  }
}

TEST_F(UpdaterCheck, RefusesAnArchiveThatIsNotExactlyWhatWasSignedAndLeavesNothing) {
  std::string flipped = archive;
  // Byte 10 goes from 0x61 to 0x60, so the length still matches and only the signature can refuse
  // the archive.
  flipped[10] ^= 1;
  struct Case {
    const char* name;
    std::optional<std::string> signature;
    std::int64_t length;
    std::string served;
  };
  // The archive has 100003 bytes. The last two cases claim 100002 and 100004 while serving exactly
  // the signed bytes, so the length must refuse them on its own.
  const std::vector<Case> cases = {
      {"a flipped byte", key.sign(archive), static_cast<std::int64_t>(archive.size()), flipped},
      {"no signature", std::nullopt, static_cast<std::int64_t>(archive.size()), archive},
      {"longer than its length", key.sign(archive), static_cast<std::int64_t>(archive.size()) - 1, archive},
      {"shorter than its length", key.sign(archive), static_cast<std::int64_t>(archive.size()) + 1, archive},
  };
  for (const auto& c : cases) {
    driver.shown.clear();
    server.serveBytes("/tirlow_1.5_amd64.deb", c.served);
    serveFeed(c.signature, c.length);
    auto updater = make();
    defaults->set(kLastCheckTimeKey, 4e9);
    updater->start();
    updater->checkForUpdates();
    ASSERT_TRUE(pump([&] { return updater->canCheckForUpdates(); })) << c.name;
    ASSERT_EQ(driver.shown.size(), 2u) << c.name;
    EXPECT_EQ(driver.shown[0], "found 213") << c.name;
    EXPECT_EQ(driver.shown[1].rfind("error ", 0), 0u) << c.name;
    EXPECT_TRUE(downloads().empty()) << c.name;
  }
}

TEST_F(UpdaterCheck, TheFeedIsNeverFollowedThroughARedirect) {
  // The target is on the same host and holds a well-formed feed, so the error can only come from
  // the redirect itself.
  server.redirect("/appcast.xml", "https://tirlow.app/moved.xml");
  server.serveBytes("/moved.xml", feedWith(""));
  auto updater = make();
  defaults->set(kLastCheckTimeKey, 4e9);
  updater->start();
  updater->checkForUpdates();
  ASSERT_TRUE(pump([&] { return updater->canCheckForUpdates(); }));
  EXPECT_TRUE(server.requestsFor("/moved.xml").empty());
  ASSERT_EQ(driver.shown.size(), 1u);
  EXPECT_EQ(driver.shown[0], "error The update feed could not be fetched.");
}

TEST_F(UpdaterCheck, ARefusedUpdateAndARefusedArchiveRedirectAreNeverRequested) {
  serveFeed(key.sign(archive), static_cast<std::int64_t>(archive.size()));
  delegate.accept = [](const UpdateItem&) { return false; };
  auto updater = make();
  defaults->set(kLastCheckTimeKey, 4e9);
  updater->start();
  updater->checkForUpdates();
  ASSERT_TRUE(pump([&] { return updater->canCheckForUpdates(); }));
  EXPECT_EQ(driver.shown, (std::vector<std::string>{"error refused by the delegate"}));
  // The delegate is asked before the notes or the archive are fetched, so its refusal must leave
  // both paths without a request.
  EXPECT_TRUE(server.requestsFor("/tirlow_1.5_amd64.deb").empty());
  EXPECT_TRUE(server.requestsFor("/notes.html").empty());

  // The archive's host sends it elsewhere: the delegate is asked again.
  driver.shown.clear();
  server.redirect("/tirlow_1.5_amd64.deb", "https://elsewhere.example/tirlow_1.5_amd64.deb");
  // Accepts the address in the feed and refuses only the redirect's target, so this check gets as
  // far as requesting the archive.
  delegate.accept = [](const UpdateItem& item) { return item.archiveURL->find("elsewhere") == std::string::npos; };
  updater->checkForUpdates();
  ASSERT_TRUE(pump([&] { return updater->canCheckForUpdates(); }));
  ASSERT_EQ(driver.shown.size(), 2u);
  EXPECT_EQ(driver.shown[1].rfind("error ", 0), 0u);
  EXPECT_EQ(delegate.asked.back(), "proceed https://elsewhere.example/tirlow_1.5_amd64.deb");
  // The local server answers for this host name as well, so a followed redirect would be recorded
  // here and fail the test.
  for (const auto& request : server.requests()) EXPECT_NE(request.headers.get("Host"), "elsewhere.example");
  EXPECT_TRUE(downloads().empty());
}

TEST_F(UpdaterCheck, UpToDateIsShownOnlyForAChecksThePersonAskedFor) {
  server.serveBytes("/appcast.xml", feedWith(itemXML("212", "https://models.tirlow.app/same.deb", 1, std::nullopt)));
  auto updater = make();
  defaults->set(kLastCheckTimeKey, 4e9);
  updater->start();
  updater->checkInBackground();
  // The request count proves that the background check reached the server; without it the empty
  // log below could mean that nothing had run.
  ASSERT_TRUE(pump([&] { return updater->canCheckForUpdates() && server.requests().size() == 1; }));
  EXPECT_TRUE(driver.shown.empty());
  updater->checkForUpdates();
  ASSERT_TRUE(pump([&] { return !driver.shown.empty(); }));
  EXPECT_EQ(driver.shown, (std::vector<std::string>{"up to date"}));
}

TEST_F(UpdaterCheck, TheScheduleChecksWhenDueAndOnlyWhileAutomaticChecksAreOn) {
  server.serveBytes("/appcast.xml", feedWith(""));
  auto updater = make();
  EXPECT_TRUE(updater->automaticallyChecks()) << "on when nothing is stored";
  int flips = 0;
  // The observer counts changes, not calls: the second set to false finds the value already in
  // place and must not notify.
  updater->observe(Updater::Property::automaticallyChecks, [&] { ++flips; });
  updater->setAutomaticallyChecks(false);
  updater->setAutomaticallyChecks(false);
  EXPECT_EQ(flips, 1);
  EXPECT_EQ(defaults->values.at(kAutomaticallyChecksKey), false);
  updater->start();  // never checked: due at once, but switched off
  // Runs for the full 200 ms to give a due check time to show itself; the false result is expected
  // and ignored.
  pump([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(server.requests().empty());

  // The first one's schedule reads the stored switch each time round: once
  // the defaults are cleared it would check as well.
  updater.reset();
  defaults->values.clear();
  auto second = make();
  second->start();
  // The new updater finds neither a stored time nor a stored switch, so a check is due at once and
  // goes out without being asked for.
  ASSERT_TRUE(pump([&] { return server.requests().size() == 1 && second->canCheckForUpdates(); }));
  EXPECT_TRUE(defaults->values.contains(kLastCheckTimeKey));
  pump([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(server.requests().size(), 1u) << "the next check is a day away";
}

}  // namespace
}  // namespace platform::updates
