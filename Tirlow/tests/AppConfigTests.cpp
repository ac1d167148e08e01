/*
 * Checks how AppConfig turns an Info dictionary into typed settings, and how AppLanguage decodes
 * its list of languages. Each case builds a fresh object from literal JSON, so no state passes
 * between tests. In AppConfig an unusable value falls back to a default or to none by itself,
 * while in the language list one bad entry discards the whole list.
 */
#include <gtest/gtest.h>

#include "Tirlow/AppServices/AppConfig.h"
#include "Tirlow/AppServices/AppLanguage.h"

namespace tirlow {
namespace {

using nlohmann::json;

TEST(AppConfig, DictionaryWithoutKeysGivesDefaults) {
  AppConfig config(json::object());
  EXPECT_EQ(config.modelBaseURL, AppConfig::fallbackModelBaseURL());
  EXPECT_TRUE(config.modelBaseURL.starts_with("https://"));
  // The .invalid domain is reserved and never resolves, so the fallback cannot reach a real
  // server.
  EXPECT_NE(config.modelBaseURL.find(".invalid"), std::string::npos);
  EXPECT_FALSE(config.updateFeed);
  EXPECT_FALSE(config.updateKey);
  EXPECT_FALSE(config.updatesEnabled);
  EXPECT_FALSE(config.appVersion);
}

// An accepted address is https in any letter case, with a host, after trimming. Plain http, a bare
// scheme, a missing scheme, an unexpanded variable, a number and an empty text all give the
// fallback.
TEST(AppConfig, ModelAddressRule) {
  struct Case {
    json value;
    bool accepted;
  };
  const Case cases[] = {
      {" \nHTTPS://models.example.org/packs\n ", true}, {"https://models.example.org", true},
      {"http://models.example.org", false},            {"https://", false},
      {"models.example.org", false},                   {"$(MODEL_URL)", false},
      {42, false},                                     {"", false},
  };
  for (const auto& c : cases) {
    AppConfig config(json{{"TirlowModelBaseURL", c.value}});
    if (c.accepted)
      EXPECT_NE(config.modelBaseURL, AppConfig::fallbackModelBaseURL()) << c.value.dump();
    else
      EXPECT_EQ(config.modelBaseURL, AppConfig::fallbackModelBaseURL()) << c.value.dump();
  }
  // The table only tells accepted from refused; this pins the value kept, with its outer spaces
  // gone.
  EXPECT_EQ(AppConfig(json{{"TirlowModelBaseURL", " https://a.example/x "}}).modelBaseURL, "https://a.example/x");
}

TEST(AppConfig, ModelHubAndItsDownloadHosts) {
  // Unlike the model address, the hub has no fallback: without the key there is none.
  EXPECT_FALSE(AppConfig(json::object()).modelHubURL);
  EXPECT_TRUE(AppConfig(json::object()).modelHubHosts.empty());
  const AppConfig config(json{{"TirlowModelHubURL", " https://hub.example "},
                              {"TirlowModelHubDownloadHosts", json::array({" cdn.example ", "", 7, "b.example"})}});
  EXPECT_EQ(config.modelHubURL, "https://hub.example");
  // Hosts are trimmed and keep their order. The empty text and the number are dropped without
  // spoiling the rest.
  EXPECT_EQ(config.modelHubHosts, (std::vector<std::string>{"cdn.example", "b.example"}));
  // The same address rule as the model host's: no plain http, no empty value.
  for (const json& refused : {json("http://hub.example"), json(""), json(3)})
    EXPECT_FALSE(AppConfig(json{{"TirlowModelHubURL", refused}}).modelHubURL) << refused.dump();
  // A single string is not read as a list of one.
  EXPECT_TRUE(AppConfig(json{{"TirlowModelHubDownloadHosts", "cdn.example"}}).modelHubHosts.empty());
}

// Only the boolean true, or "yes" in any letter case after trimming, turns updates on. The number
// 1 and the texts "1" and "true" do not.
TEST(AppConfig, UpdatesFlagRule) {
  struct Case {
    json value;
    bool expected;
  };
  const Case cases[] = {{true, true}, {false, false}, {"YES", true}, {" yEs \n", true}, {"NO", false},
                        {"1", false}, {"true", false}, {1, false},   {"$(FLAG)", false}};
  for (const auto& c : cases)
    EXPECT_EQ(AppConfig(json{{"TirlowUpdatesEnabled", c.value}}).updatesEnabled, c.expected) << c.value.dump();
}

TEST(AppConfig, StringsAndVersionLine) {
  EXPECT_FALSE(AppConfig(json{{kUpdateFeedKey, 12}}).updateFeed);
  EXPECT_FALSE(AppConfig(json{{kUpdateFeedKey, "   "}}).updateFeed);
  json info{{"CFBundleShortVersionString", " 1.2 "}, {"CFBundleVersion", "7"}};
  EXPECT_EQ(AppConfig(info).appVersion, "1.2");
  // appVersion is trimmed but the version line shows the raw text: " 1.2 " followed by " (7)"
  // leaves two spaces before the bracket.
  EXPECT_EQ(versionLine(&info), " 1.2  (7)");
  json unexpanded{{"CFBundleShortVersionString", "$(VERSION)"}};
  EXPECT_FALSE(AppConfig(unexpanded).appVersion);
  // The unexpanded variable counts as no version above, yet the line still shows it as it stands.
  EXPECT_EQ(versionLine(&unexpanded), "$(VERSION) (?)");
  EXPECT_EQ(versionLine(nullptr), "? (?)");
}

TEST(AppLanguage, OneBadEntryEmptiesTheList) {
  const char* good = R"([{"code":"en","beta":false,"pack":"align-en","extra":1},{"code":"de","beta":true,"pack":"align-de"}])";
  auto list = AppLanguage::decodeList(good);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], (AppLanguage{"de", true, "align-de"}));
  // The unknown key "extra" is accepted on reading and not written back.
  EXPECT_EQ(list[0].toJson(), (json{{"code", "en"}, {"beta", false}, {"pack", "align-en"}}));
  // Refused in turn: empty text, an object instead of a list, a missing beta, a beta that is no
  // boolean, and a valid entry followed by a number.
  for (const char* bad : {"", "{}", R"([{"code":"en","pack":"align-en"}])", R"([{"code":"en","beta":"no","pack":"x"}])",
                          R"([{"code":"en","beta":false,"pack":"align-en"}, 3])"})
    EXPECT_TRUE(AppLanguage::decodeList(bad).empty()) << bad;
  // An empty list is valid input, but its result looks the same as that of a failed decode.
  EXPECT_TRUE(AppLanguage::decodeList("[]").empty());
  AppLanguage a{"fr", false, "align-fr"}, b{"fr", true, "align-fr"};
  EXPECT_NE(a, b);
  // Two entries that differ only in beta are unequal but share an id.
  EXPECT_EQ(a.id(), b.id());
}

}  // namespace
}  // namespace tirlow
