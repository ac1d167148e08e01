// A model host on 127.0.0.1 with a models folder beside it, for the pack
// transfer and store tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/tests/support/LocalHttpsServer.h"

namespace tirlow::testing {

inline std::string bytesOf(std::size_t size, unsigned seed) {
  std::string text(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& c : text) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return text;
}

inline std::string sha256Text(std::string_view bytes) { return platform::Sha256::hex(platform::Sha256::of(bytes)); }

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class LanguagePackFixture : public ::testing::Test {
 protected:
  LanguagePackFixture()
      : server({"packs.test", "elsewhere.test"}),
        folder(platform::PrivateTempFolder::create("tirlow-packs-")),
        layout{folder.path() / "Models"},
        baseURL(*platform::net::Url::parse("https://packs.test/base")) {
    NetworkPolicy::Options options;
    options.trust = server.trust();
    options.connectionOverrides = server.connectionOverrides();
    session = NetworkPolicy::session(baseURL, "1.0", options);
  }

  // Serves the file below the base address and returns its manifest entry.
  ModelFile serve(const std::string& path, const std::string& content) {
    server.serveBytes("/base/" + path, content);
    return ModelFile{path, sha256Text(content), static_cast<std::int64_t>(content.size())};
  }

  void publish(const ModelManifest& manifest) {
    server.serveBytes("/base/manifest.json", platform::json::dump(platform::json::encode(manifest)));
  }

  std::filesystem::path pack(const std::string& id) const { return layout.root / id; }

  platform::testing::LocalHttpsServer server;
  platform::PrivateTempFolder folder;
  Layout layout;
  platform::net::Url baseURL;
  std::shared_ptr<platform::net::HttpSession> session;
};

}  // namespace tirlow::testing
