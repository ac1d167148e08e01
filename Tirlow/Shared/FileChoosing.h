// How the application asks the person for files: recordings for a new
// project, a project package to open, a moved source. The system chooser
// shows file dialogs (window-modal, never blocking the event loop); the
// listed chooser answers from list files, so a scripted run needs nobody.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "Tirlow/Shared/Task.h"

class QFileDialog;

namespace tirlow {

class FileChoosing {
 public:
  virtual ~FileChoosing() = default;
  virtual Task<std::vector<std::filesystem::path>> chooseRecordingFiles() = 0;
  virtual Task<std::optional<std::filesystem::path>> chooseProject() = 0;
  virtual Task<std::optional<std::filesystem::path>> chooseSource(const std::string& name) = 0;
};

class SystemFileChooser final : public FileChoosing {
 public:
  // `projectsFolder`: where the project and recording choosers open, asked
  // each time (the person may choose another in Settings meanwhile).
  using Folder = std::function<std::filesystem::path()>;
  explicit SystemFileChooser(Folder projectsFolder = {}) : projectsFolder(std::move(projectsFolder)) {}
  Task<std::vector<std::filesystem::path>> chooseRecordingFiles() override;
  Task<std::optional<std::filesystem::path>> chooseProject() override;
  Task<std::optional<std::filesystem::path>> chooseSource(const std::string& name) override;
  // The source panel's message: Locate “name”, the audio file of this project.
  static QString locateMessage(const std::string& name);
  // The project chooser's title: "Open Project".
  static QString openProjectTitle();
  // What a chosen path opens: a package as it is, the package of a file
  // chosen inside one, any other path unchanged.
  static std::filesystem::path projectOf(const std::filesystem::path& chosen);

  const Folder projectsFolder;

 private:
  void startInProjectsFolder(QFileDialog* dialog) const;
};

class ListedFileChooser final : public FileChoosing {
 public:
  ListedFileChooser(std::optional<std::filesystem::path> list, std::optional<std::filesystem::path> projectList,
                    std::optional<std::filesystem::path> locateList)
      : list(std::move(list)), projectList(std::move(projectList)), locateList(std::move(locateList)) {}
  Task<std::vector<std::filesystem::path>> chooseRecordingFiles() override;
  Task<std::optional<std::filesystem::path>> chooseProject() override;
  Task<std::optional<std::filesystem::path>> chooseSource(const std::string& name) override;

  // The paths of a list file: split at every line break, trimmed of spaces
  // and tabs, empty lines dropped. A missing or non-UTF-8 file has none.
  static std::vector<std::filesystem::path> read(const std::optional<std::filesystem::path>& file);

  const std::optional<std::filesystem::path> list, projectList, locateList;
};

}  // namespace tirlow
