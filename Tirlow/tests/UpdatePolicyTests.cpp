// The launch's update choice, the host rule, the secure-address rule and
// the guard's answers.
#include <gtest/gtest.h>

#include "Tirlow/App/LaunchOptions.h"
#include "Tirlow/Updates/UpdatePolicy.h"
#include "TirlowEngine/LanguagePacks/NormalizedHost.h"

namespace tirlow {
namespace {

using platform::updates::UpdateItem;

// Swaps the process-wide log sinks for one in memory and puts the earlier ones back on
// destruction. Captures must therefore end in the reverse order of their creation, which plain
// local variables ensure. sink_ is declared with its initialiser, so it already exists when the
// constructor body installs it.
class LogCapture {
 public:
  LogCapture() : saved_(platform::log::sinks()) { platform::log::setSinks({sink_}); }
  ~LogCapture() { platform::log::setSinks(saved_); }
  std::vector<std::string> lines() const {
    std::vector<std::string> found;
    for (const auto& entry : sink_->entries()) {
      // Lines of other categories are dropped, so unrelated logging can't disturb the exact
      // comparisons. An entry that stays becomes its type name, a colon and the message, as in the
      // expected lines below.
      if (entry.category == "Updates")
        found.push_back(std::string(platform::log::typeName(entry.type)) + ": " + entry.message);
    }
    return found;
  }

 private:
  std::shared_ptr<platform::log::MemorySink> sink_ = std::make_shared<platform::log::MemorySink>();
  std::vector<std::shared_ptr<platform::log::Sink>> saved_;
};

// An absent key or feed is left out of the JSON altogether instead of being stored as an empty
// string. The default base has capitals and a trailing dot on its host, so a test that expects
// "models.tirlow.app" also proves that the host was normalised.
AppConfig config(bool enabled, std::optional<std::string> key, std::optional<std::string> feed,
                 std::string base = "https://Models.Tirlow.App./") {
  nlohmann::json info = {{"TirlowModelBaseURL", base}, {"TirlowUpdatesEnabled", enabled}};
  if (key) info[kUpdatePublicKeyKey] = *key;
  if (feed) info[kUpdateFeedKey] = *feed;
  return AppConfig(info);
}

const std::string feed(UpdatePolicy::productFeedURL);
const std::string keyLine = "Error: This build has no update signing public key; the updater does not start.";
const std::string feedLine = "Error: This build's FEED_URL is not https://tirlow.app/appcast.xml; the updater does not start.";
const std::string offLine =
    "Info: This build does not update itself (UPDATES_ENABLED is not YES); the updater does not start.";

// The expected log lines fix the order of the checks as much as the choice does. The switch comes
// before the key and the key before the feed, and a launch reports the first obstacle alone.
// Scripted launches stay idle without a line.
TEST(UpdatePolicyMake, DecidesOncePerLaunchInTheOrderOfItsChecks) {
  LaunchOptions normal;
  LaunchOptions fakes;
  fakes.useFakes = true;
  LaunchOptions fakesWithFeed = fakes;
  fakesWithFeed.updateFeedURL = "https://127.0.0.1:8443/appcast.xml";
  struct Case {
    const char* name;
    AppConfig config;
    LaunchOptions options;
    std::vector<std::string> lines;
  };
  // A feed has to match the product address exactly: another letter case or one extra slash is
  // enough for idle. The case without a key also has a foreign feed, and its single keyLine shows
  // that checking stops at the key.
  const std::vector<Case> idle = {
      {"switched off, even with a perfect key and feed", config(false, "key", feed), normal, {offLine}},
      {"feed in other letter case", config(true, "key", "https://tirlow.app/Appcast.xml"), normal, {feedLine}},
      {"feed with a trailing slash", config(true, "key", feed + "/"), normal, {feedLine}},
      {"no feed", config(true, "key", std::nullopt), normal, {feedLine}},
      {"no key and a foreign feed: only the key is reported", config(true, std::nullopt, "https://x.example/a.xml"),
       normal, {keyLine}},
      {"scripted without a feed", config(true, "key", feed), fakes, {}},
      {"scripted with a feed: only a local policy could serve", config(true, "key", feed), fakesWithFeed, {}},
  };
  for (const auto& c : idle) {
    // A new capture for each case keeps the lines of earlier cases out of the comparison.
    LogCapture log;
    EXPECT_EQ(UpdatePolicy::make(c.config, c.options), UpdaterChoice::idle()) << c.name;
    EXPECT_EQ(log.lines(), c.lines) << c.name;
  }

  LogCapture log;
  const auto choice = UpdatePolicy::make(config(true, "key", feed), normal);
  ASSERT_EQ(choice.kind, UpdaterChoice::Kind::feed);
  UpdatePolicy expected;
  expected.feedURL = feed;
  expected.downloadHost = "models.tirlow.app";
  // Notes may come from the feed's own host or from the download host. The hosts form a set, so a
  // base address on tirlow.app leaves one entry instead of two.
  expected.releaseNotesHosts = {"tirlow.app", "models.tirlow.app"};
  EXPECT_EQ(choice, UpdaterChoice::feed(expected));
  EXPECT_TRUE(log.lines().empty());
  // One host serving both gives one member.
  EXPECT_EQ(UpdatePolicy::make(config(true, "key", feed, "https://tirlow.app/"), normal).policy->releaseNotesHosts,
            (std::set<std::string>{"tirlow.app"}));
}

TEST(UpdatePolicyRules, NormalisedHostsAndSecureAddresses) {
  // One trailing dot is removed, not all of them: ".." becomes ".", while "." becomes empty and so
  // counts as no host.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> hosts = {
      {"MODELS.Tirlow.APP.", "models.tirlow.app"}, {".", std::nullopt},  {"", std::nullopt},
      {"..", "."},                                 {std::nullopt, std::nullopt}};
  for (const auto& [host, expected] : hosts) EXPECT_EQ(normalizedHost(host), expected) << host.value_or("(none)");
  // The port is judged by its effective value, so writing out 443 is the same as leaving it off,
  // while 8443 is refused even over https. The scheme is compared without regard to case.
  const std::vector<std::pair<const char*, bool>> urls = {
      {"HTTPS://tirlow.app/a", true},        {"https://tirlow.app:443/a", true}, {"https://tirlow.app:8443/a", false},
      {"http://tirlow.app/a", false},        {"ftp://tirlow.app/a", false},      {"not an address", false},
  };
  for (const auto& [url, expected] : urls) EXPECT_EQ(isSecureUpdateURL(url), expected) << url;
}

TEST(UpdatePolicyGuard, ArchivesOnlyFromTheDownloadHostNotesFromOursOrIt) {
  // The policy comes from make() with the default base, so the guard works with models.tirlow.app
  // as its download host.
  UpdatePolicy policy = *UpdatePolicy::make(config(true, "key", feed), LaunchOptions{}).policy;
  UpdateGuard guard(policy);
  // Builds an otherwise complete update, so that the archive address alone decides the outcome.
  // The log names the update by shortVersion, hence "update 1.5" and not 215 further down.
  auto item = [](std::optional<std::string> archive) {
    UpdateItem made;
    made.version = "215";
    made.shortVersion = "1.5";
    made.archiveURL = std::move(archive);
    return made;
  };
  LogCapture log;
  EXPECT_NO_THROW(guard.checkUpdate(item("https://MODELS.tirlow.app./t.deb")));
  EXPECT_THROW(guard.checkUpdate(item(std::nullopt)), UpdateRefusal) << "no archive, no deltas";
  EXPECT_THROW(guard.checkUpdate(item("https://elsewhere.example/t.deb")), UpdateRefusal);
  EXPECT_THROW(guard.checkUpdate(item("http://models.tirlow.app/t.deb")), UpdateRefusal);
  EXPECT_THROW(guard.checkUpdate(item("https://models.tirlow.app:8443/t.deb")), UpdateRefusal);
  auto withDeltas = item("https://models.tirlow.app/t.deb");
  // This leaves an entry for 212 that has no archive. It must not count as a foreign host, or the
  // update would be refused here.
  withDeltas.deltas["212"].archiveURL.reset();  // a delta without an archive is skipped
  EXPECT_NO_THROW(guard.checkUpdate(withDeltas));
  // The full archive is still on the right host. The delta for 211 alone turns the answer into a
  // refusal.
  withDeltas.deltas["211"].archiveURL = "https://elsewhere.example/d.delta";
  EXPECT_THROW(guard.checkUpdate(withDeltas), UpdateRefusal) << "one foreign delta refuses all";
  ASSERT_FALSE(log.lines().empty());
  // The first line belongs to the item without any archive, since the accepted item before it
  // logged nothing. A missing archive is thus reported with the same words as a foreign one.
  EXPECT_EQ(log.lines().front(), "Error: Refused update 1.5: it is not on models.tirlow.app.");

  // The guard's callbacks take an updater by reference. This one is never started and serves as
  // that argument, as the answers checked here follow from the policy and the item.
  platform::updates::Updater unused({}, nullptr, nullptr);
  auto* none = &unused;
  // shouldProceed() answers false and hands the refusal out through this pointer, where
  // checkUpdate() throws. It is rethrown below to look at its type and text.
  std::exception_ptr error;
  EXPECT_FALSE(guard.shouldProceed(*none, item("https://elsewhere.example/t.deb"),
                                   platform::updates::CheckKind::background, &error));
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const UpdateRefusal& refusal) {
    EXPECT_STREQ(refusal.what(), "This update is not on Tirlow's download server, so Tirlow does not install it.");
    EXPECT_EQ(UpdateRefusal::domain, "com.tirlow.tirlow.updates");
    EXPECT_EQ(UpdateRefusal::code, 1);
  }
  // The error pointer may be null, at least when the update is accepted.
  EXPECT_TRUE(guard.shouldProceed(*none, item("https://models.tirlow.app/t.deb"),
                                  platform::updates::CheckKind::userInitiated, nullptr));

  // The archive stays on the download host in each call, so the answer depends on the notes
  // address alone.
  auto notes = [&](std::optional<std::string> url) {
    auto made = item("https://models.tirlow.app/t.deb");
    made.releaseNotesURL = std::move(url);
    return guard.shouldDownloadReleaseNotes(*none, made);
  };
  EXPECT_TRUE(notes("https://tirlow.app/notes.html"));
  EXPECT_TRUE(notes("https://models.tirlow.app/notes.html"));
  EXPECT_FALSE(notes("https://elsewhere.example/notes.html"));
  EXPECT_FALSE(notes("http://tirlow.app/notes.html"));
  EXPECT_FALSE(notes(std::nullopt));
  EXPECT_EQ(guard.feedAddress(*none), feed);
  EXPECT_TRUE(guard.feedParameters(*none, true).empty());
  EXPECT_TRUE(guard.allowedProfileKeys(*none).empty());
}

}  // namespace
}  // namespace tirlow
