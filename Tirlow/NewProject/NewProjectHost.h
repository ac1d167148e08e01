// What the New project window needs of the app: the chooser of recordings,
// starting a preparation and resuming the ones a former run left.
// `AppModel` implements it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <QObject>

#include "Tirlow/NewProject/ProjectTrack.h"

namespace tirlow {

class FileChoosing;

class NewProjectHost {
 public:
  virtual ~NewProjectHost() = default;

  // None: "Choose files…" does nothing.
  virtual FileChoosing* recordingChooser() = 0;
  // Starts preparing a new project of these tracks; its id.
  virtual std::string prepareNewProject(const std::vector<ProjectTrack>& tracks) = 0;
  // Starts again the preparations a former run left; their project ids.
  virtual std::vector<std::string> resumePreparing() = 0;
  // How many projects are open, and a call whenever that changes while
  // `context` lives.
  virtual std::size_t openProjectCount() const { return 0; }
  virtual void watchOpenProjects(QObject*, std::function<void()>) {}
};

}  // namespace tirlow
