#include <gtest/gtest.h>

#include <thread>

#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/tests/HubTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

using namespace dezerezizi;
using dezerezizi::testing::CleanHubEnvironment;
using dezerezizi::testing::ScopedEnv;

class ModelRegistryTest : public dezerezizi::testing::LogCapture {
 protected:
  CleanHubEnvironment clean_;
};

TEST_F(ModelRegistryTest, BaseAddressComesFromOverrideThenEnvironmentThenHub) {
  EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
  {
    ScopedEnv model("MODEL_REGISTRY_URL", "http://127.0.0.1:9/hf");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://127.0.0.1:9/hf");
    ScopedEnv registry("REGISTRY_URL", "");
    EXPECT_EQ(ModelRegistry::baseURL(), "");
  }
  ModelRegistry::modifyBaseURL([](std::string& base) { base += "/hf"; });
  EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co/hf");
  ScopedEnv registry("REGISTRY_URL", "https://elsewhere.example");
  EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co/hf");
}

TEST_F(ModelRegistryTest, OverridesTakeTheLongestMatchingEntry) {
  ModelRegistry::setRepoOverrides({{"Zoviva", "Mirror"}, {"Zoviva/kokoro-82m-coreml", "Local/kokoro"}});
  struct Case {
    std::string_view id, resolved;
  };
  const Case cases[] = {
      {"Zoviva/kokoro-82m-coreml/ANE", "Local/kokoro/ANE"},
      {"Zoviva/kokoro-82m-coreml", "Local/kokoro"},
      {"Zoviva/kokoro-82m-coremlX", "Mirror/kokoro-82m-coremlX"},
      {"Zoviva", "Mirror"},
      {"ZovivaLabs/model", "ZovivaLabs/model"},
      {"zoviva/kokoro-82m-coreml", "zoviva/kokoro-82m-coreml"},
  };
  for (const auto& c : cases) EXPECT_EQ(ModelRegistry::resolvedRepoPath(c.id), c.resolved) << c.id;

  EXPECT_EQ(ModelRegistry::revision(Repo(Repo::phonon25).remotePath(), Repo(Repo::phonon25).defaultRevision()),
            "a042ef89966d289df295709b58ffdabb50bd2510");
  ModelRegistry::modifyRevisionOverrides([](auto& table) { table["Zoviva/speaker-diarization-coreml"] = "abc"; });
  EXPECT_EQ(ModelRegistry::revision("Zoviva/speaker-diarization-coreml", "main"), "abc");
  EXPECT_EQ(ModelRegistry::revision("Zoviva/speaker-diarization-coreml/sub", "main"), "abc");
  EXPECT_EQ(ModelRegistry::revision("Zoviva/speaker-diarization-coremlx", "main"), "main");
}

TEST_F(ModelRegistryTest, AddressFormsJoinWithoutNormalising) {
  ModelRegistry::setBaseURLOverride("https://models.example/hf/");
  ModelRegistry::setRepoOverrides({{"Zoviva/vad", "Other/vad"}});
  EXPECT_EQ(ModelRegistry::fileURL("Zoviva/vad", "a/b.bin", "main").absoluteString(),
            "https://models.example/hf//Other/vad/resolve/main/a/b.bin");
  EXPECT_EQ(ModelRegistry::apiURL("Zoviva/vad", "tree/main").absoluteString(),
            "https://models.example/hf//api/models/Other/vad/tree/main");
  EXPECT_EQ(ModelRegistry::datasetAPIURL("Zoviva/vad", "tree/main").absoluteString(),
            "https://models.example/hf//api/datasets/Zoviva/vad/tree/main");
  EXPECT_EQ(ModelRegistry::datasetFileURL("d/s", "x.json", "v1").absoluteString(),
            "https://models.example/hf//datasets/d/s/resolve/v1/x.json");
  EXPECT_EQ(ModelRegistry::datasetResolveBase("d/s", "v1"), "https://models.example/hf//datasets/d/s/resolve/v1");

  ModelRegistry::setBaseURLOverride("");
  try {
    ModelRegistry::fileURL("Zoviva/vad", "has space.bin", "main");
    FAIL() << "no error";
  } catch (const ModelRegistry::Error& e) {
    EXPECT_EQ(e.kind(), ModelRegistry::Error::Kind::invalidURL);
    EXPECT_EQ(e.text(), "/Other/vad/resolve/main/has space.bin");
    EXPECT_STREQ(e.what(), "Invalid URL construction: /Other/vad/resolve/main/has space.bin");
  }
}

TEST_F(ModelRegistryTest, ProxiesNeedAHostAndAPortAndNeverLogCredentials) {
  {
    ScopedEnv https("https_proxy", "http://user:secret@proxy.example/");
    ScopedEnv http("http_proxy", "http://user:secret@proxy.example:3128");
    const auto config = ModelRegistry::proxyConfiguration();
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->https);
    ASSERT_TRUE(config->http);
    EXPECT_EQ(*config->http, (ModelRegistry::Proxy{"proxy.example", 3128}));
  }
  const auto messages = loggedMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Invalid HTTPS proxy URL: http://proxy.example/");
  EXPECT_EQ(messages[1], "Configured HTTP proxy: proxy.example:3128");
  for (const auto& entry : sink_->entries()) EXPECT_EQ(entry.category, "ModelRegistry");

  EXPECT_FALSE(ModelRegistry::proxyConfiguration());
  ScopedEnv upper("HTTPS_PROXY", "http://proxy.example:8080");
  EXPECT_FALSE(ModelRegistry::proxyConfiguration());
}

TEST_F(ModelRegistryTest, ConcurrentReadsAndWritesDoNotRace) {
  std::thread writer([] {
    for (int i = 0; i < 200; ++i) {
      ModelRegistry::modifyRepoOverrides([&](auto& table) { table["Zoviva/x" + std::to_string(i)] = "y"; });
      ModelRegistry::setBaseURLOverride("https://h" + std::to_string(i) + ".example");
    }
  });
  for (int i = 0; i < 200; ++i) {
    (void)ModelRegistry::resolvedRepoPath("Zoviva/x1/sub");
    EXPECT_EQ(ModelRegistry::baseURL().rfind("https://", 0), 0u);
  }
  writer.join();
  EXPECT_EQ(ModelRegistry::resolvedRepoPath("Zoviva/x7/sub"), "y/sub");
}

TEST_F(ModelRegistryTest, DefaultModelsDirectoryIsInTheDataFolder) {
  ScopedEnv data("XDG_DATA_HOME", "/data");
  EXPECT_EQ(ModelRegistry::defaultModelsDirectory(), std::filesystem::path("/data/Dezerezizi/Models"));
}
