// Choosing one folder: the system's dialog normally, answers given in tests.
// The export sheet and Settings both ask through it.
#pragma once

#include <filesystem>
#include <optional>

#include <QString>

#include "Tirlow/Shared/Task.h"

class QWidget;

namespace tirlow {

class FolderChoosing {
 public:
  virtual ~FolderChoosing() = default;
  // Asks without blocking the GUI thread; none when the person cancels.
  // `modality` says what waits meanwhile: the window (the export sheet keeps
  // the other projects' windows usable) or the whole application.
  virtual Task<std::optional<std::filesystem::path>> chooseFolder(const std::filesystem::path& start,
                                                                  const QString& prompt, QWidget* parent,
                                                                  Qt::WindowModality modality) = 0;
};

// QFileDialog for folders only, with "New Folder", one selection.
class SystemFolderChooser final : public FolderChoosing {
 public:
  Task<std::optional<std::filesystem::path>> chooseFolder(const std::filesystem::path& start, const QString& prompt,
                                                          QWidget* parent, Qt::WindowModality modality) override;
};

}  // namespace tirlow
