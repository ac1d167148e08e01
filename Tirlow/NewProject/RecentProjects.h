// The project packages opened or created lately, newest first, at most 10,
// kept in the settings store under "recentProjects" as paths.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QObject>

#include "Tirlow/AppServices/SettingsStore.h"

namespace tirlow {

class RecentProjects final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kKey = "recentProjects";
  static constexpr std::size_t kLimit = 10;

  explicit RecentProjects(SettingsStoring& store, QObject* parent = nullptr);

  const std::vector<std::filesystem::path>& urls() const { return urls_; }
  // The entries whose paths exist now, in stored order.
  std::vector<std::filesystem::path> existingURLs() const;
  void add(const std::filesystem::path& package);
  void setPaths(const std::vector<std::string>& paths);

  // The package's name without extension, without a trailing " XXXXXXXX"
  // of eight hexadecimal digits.
  static std::string displayName(const std::filesystem::path& package);

 Q_SIGNALS:
  void urlsChanged();

 private:
  SettingsStoring& store_;
  std::vector<std::filesystem::path> urls_;
};

}  // namespace tirlow
