// Choosing a folder: the system's dialog normally, a list in tests.
#pragma once

#include <filesystem>
#include <optional>

#include <QString>

class QWidget;

namespace tirlow {

class FolderChoosing {
 public:
  virtual ~FolderChoosing() = default;
  // Runs modally; none when the person cancels.
  virtual std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start, const QString& prompt,
                                                            QWidget* parent) = 0;
};

// QFileDialog for folders only, with "New Folder", one selection.
class SystemFolderChooser final : public FolderChoosing {
 public:
  std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start, const QString& prompt,
                                                    QWidget* parent) override;
};

}  // namespace tirlow
