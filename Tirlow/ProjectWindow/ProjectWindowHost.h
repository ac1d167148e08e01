// What a project window needs of the app: the open projects, their
// preparations, readiness, editors and exports and their changes, which
// window is key, and the calls its views make (locate a source, prepare
// again, open the editor, export, close). It also serves the preparing view
// the window shows. `AppModel` implements it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Tirlow/NewProject/PreparingHost.h"
#include "Tirlow/NewProject/ProjectTrack.h"
#include "Tirlow/Shared/Task.h"

namespace platform {
class UndoManager;
}

namespace tirlow {

class ExportModel;
class Preparation;
class ProjectEditor;

class ProjectWindowHost : public PreparingHost {
 public:
  virtual const std::vector<OpenProject>& openProjects() const = 0;
  virtual const std::map<std::string, Preparation*>& preparations() const = 0;
  // The project's document is read and its editor can be made.
  virtual bool hasReadyProject(const std::string& id) const = 0;
  virtual const std::map<std::string, ProjectEditor*>& editors() const = 0;
  virtual const std::map<std::string, ExportModel*>& exports() const = 0;
  // Calls `told` whenever the open projects, the preparations, the ready
  // projects, the projects prepared again or the editors change, while
  // `context` lives.
  virtual void watchProjects(QObject* context, std::function<void()> told) = 0;

  virtual const std::optional<std::string>& keyProjectID() const = 0;
  virtual void setKeyProjectID(std::optional<std::string> id) = 0;
  // Where a scripted run logs the editor view's frames; none otherwise.
  virtual std::optional<std::filesystem::path> frameLogFile() const = 0;
  // Where a scripted run logs the transcript's reveal scrolls; none otherwise.
  virtual std::optional<std::filesystem::path> scrollLogFile() const = 0;

  // The project's editor, made on first use.
  virtual ProjectEditor* editor(const std::string& id,
                                std::shared_ptr<platform::UndoManager> undoManager = nullptr) = 0;
  virtual Task<void> locateMissingSource(std::string id) = 0;
  virtual void prepareAgain(const std::string& id) = 0;
  virtual ExportModel* exportModel(const std::string& id, ProjectEditor* editor, const std::string& name) = 0;
  virtual void discardExport(const std::string& id) = 0;
  virtual void projectWindowClosed(const std::string& id) = 0;
};

}  // namespace tirlow
