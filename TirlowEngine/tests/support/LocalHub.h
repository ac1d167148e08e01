// The store's road for a recipe whose maker's files lie in a folder on this
// computer: the store tests' local server serves the folder as the model
// hub serves the recipe's commit, and PackBuilder::install fetches, checks
// and converts the files as it does for a person.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "TirlowEngine/LanguagePacks/PackBuilder.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/tests/support/LocalHttpsServer.h"

namespace tirlow::testing {

class LocalHub {
 public:
  LocalHub() : server_({"hub.test"}), url_(*platform::net::Url::parse("https://hub.test")) {}

  const platform::net::Url& url() const { return url_; }
  platform::testing::LocalHttpsServer& server() { return server_; }

  // Serves folder / path for every file of the checkpoint at its address.
  void serve(const HubSource& hub, const std::filesystem::path& folder) {
    for (const auto& file : hub.files) server_.serveFile(hub.fileURL(url_, file).path(), folder / file.path);
  }

  // Makes the folder's regular files the checkpoint's (sizes and SHA-256
  // read from disk, in name order) and serves them.
  void serveAll(HubSource& hub, const std::filesystem::path& folder) {
    hub.files.clear();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      hub.files.push_back({std::filesystem::relative(entry.path(), folder).generic_string(),
                           platform::Sha256::hex(platform::sha256OfFile(entry.path())),
                           static_cast<std::int64_t>(entry.file_size())});
    }
    std::sort(hub.files.begin(), hub.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    serve(hub, folder);
  }

  using Converters = std::map<std::string, std::vector<std::string>, std::less<>>;

  // A build context over this hub into the models root, with the commands
  // of the converters by the recipes' names for them.
  PackBuilder::Context context(const std::filesystem::path& modelsRoot, Converters converters) const {
    NetworkPolicy::Options options;
    options.trust = server_.trust();
    options.connectionOverrides = server_.connectionOverrides();
    PackBuilder::Context context;
    context.hubURL = url_;
    context.layout = Layout{modelsRoot};
    context.session = NetworkPolicy::session(url_, "1.0", options);
    context.findConverter = [converters = std::move(converters)](std::string_view name) {
      const auto found = converters.find(name);
      return found == converters.end() ? std::nullopt : std::optional(found->second);
    };
    context.freeSpace = [] { return std::int64_t{1} << 50; };
    return context;
  }

 private:
  platform::testing::LocalHttpsServer server_;
  platform::net::Url url_;
};

}  // namespace tirlow::testing
