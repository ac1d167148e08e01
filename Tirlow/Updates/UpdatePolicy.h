// Whether this launch updates itself at all, and the rules the update
// framework works under: the feed it reads, the one host archives must come
// from, the hosts release notes may come from, HTTPS on the standard port.
// Addresses are parsed with the HTTP session's own parser, so the host
// judged is the host contacted.
#pragma once

#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "Tirlow/AppServices/AppConfig.h"
#include "platform/foundation/Logging/Log.h"
#include "platform/updates/Updater.h"

namespace tirlow {

// What the policy reads of the launch options; `LaunchOptions` converts to it.
struct UpdateLaunch {
  bool useFakes = false;
  std::optional<std::string> updateFeedURL;
};

struct UpdatePolicy {
  std::string feedURL;
  bool isLocal = false;
  std::string downloadHost;
  std::optional<int> localPort;
  std::set<std::string> releaseNotesHosts;

  bool operator==(const UpdatePolicy&) const = default;

  // The product's own feed; a configured feed counts only when it is exactly this.
  static constexpr std::string_view productFeedURL = "https://tirlow.app/appcast.xml";

  static struct UpdaterChoice make(const AppConfig& config, const UpdateLaunch& options);
  static bool isAllowed(const std::optional<std::string>& url, const std::set<std::string>& hosts);
  bool allowsDownload(const std::optional<std::string>& archive, const std::vector<std::string>& deltas) const;
  bool allowsReleaseNotes(const std::optional<std::string>& url) const;
};

struct UpdaterChoice {
  enum class Kind { idle, feed };
  Kind kind = Kind::idle;
  std::optional<UpdatePolicy> policy;

  static UpdaterChoice idle() { return {}; }
  static UpdaterChoice feed(UpdatePolicy policy) { return {Kind::feed, std::move(policy)}; }
  bool operator==(const UpdaterChoice&) const = default;
};

// https in any letter case, and no port or port 443.
bool isSecureUpdateURL(std::string_view url);

// The refusal of an update that is not on the download host.
class UpdateRefusal : public std::runtime_error {
 public:
  static constexpr std::string_view domain = "com.tirlow.tirlow.updates";
  static constexpr int code = 1;
  UpdateRefusal();
};

// The framework's delegate: answers its questions under one policy.
class UpdateGuard final : public platform::updates::UpdaterDelegate {
 public:
  explicit UpdateGuard(UpdatePolicy policy) : policy(std::move(policy)) {}
  const UpdatePolicy policy;

  // Throws UpdateRefusal when the archive or a delta archive is not allowed.
  void checkUpdate(const platform::updates::UpdateItem& item) const;

  std::optional<std::string> feedAddress(platform::updates::Updater&) override { return policy.feedURL; }
  std::vector<std::map<std::string, std::string>> feedParameters(platform::updates::Updater&, bool) override {
    return {};
  }
  std::vector<std::string> allowedProfileKeys(platform::updates::Updater&) override { return {}; }
  bool shouldProceed(platform::updates::Updater&, const platform::updates::UpdateItem& item,
                     platform::updates::CheckKind, std::exception_ptr* error) override;
  bool shouldDownloadReleaseNotes(platform::updates::Updater&, const platform::updates::UpdateItem& item) override {
    return policy.allowsReleaseNotes(item.releaseNotesURL);
  }
};

platform::log::Logger& updateLog();

}  // namespace tirlow
