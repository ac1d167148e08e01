// The New project window's content: the drop area, the "Choose files…"
// button, the import message above them and the tracks sheet. One usable
// file starts preparing at once; several open the sheet; the first time the
// content is shown it resumes the projects still being prepared.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Tirlow/NewProject/NewProjectHost.h"
#include "Tirlow/NewProject/ProjectTrack.h"
#include "Tirlow/NewProject/RecordingImport.h"
#include "Tirlow/NewProject/TracksSheet.h"
#include "Tirlow/Shared/ShellWindow.h"

class QLabel;

namespace tirlow {

class ProblemBox;
class StyledButton;

// The import message: the problem named and explained, with OK.
class ImportMessage final : public QWidget {
  Q_OBJECT
 public:
  ImportMessage(std::function<void()> dismiss, QWidget* parent = nullptr);
  void show(const ImportProblem& problem);

 private:
  ProblemBox* box_;
  std::function<void()> dismiss_;
};

class DropArea final : public QWidget {
  Q_OBJECT
 public:
  explicit DropArea(QWidget* parent = nullptr);
  bool isTargeted() const { return isTargeted_; }
  // Answers whether a drop of these file URLs is taken.
  std::function<bool(std::vector<std::filesystem::path>)> onDrop;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setTargeted(bool targeted);
  bool isTargeted_ = false;
};

class NewProjectView final : public QWidget {
  Q_OBJECT
 public:
  // The status line: "No project open", "1 project open", "3 projects open".
  static QString openProjectsText(std::size_t count);
  NewProjectView(NewProjectHost& model, WindowActions actions, NewProjectModel* importer, QWidget* parent = nullptr);

  NewProjectModel& importer() const { return *importer_; }
  DropArea* dropArea() const { return dropArea_; }
  TracksSheet* sheet() const { return sheet_; }
  const std::optional<std::vector<ProjectTrack>>& confirmed() const { return confirmed_; }

  void startPreparing(const std::vector<ProjectTrack>& tracks);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void openFiles(std::vector<std::filesystem::path> urls);
  void showSheet(bool shows);
  void sheetClosed();

  NewProjectHost& model_;
  WindowActions actions_;
  NewProjectModel* importer_;
  std::optional<std::vector<ProjectTrack>> confirmed_;
  ImportMessage* message_;
  DropArea* dropArea_;
  StyledButton* choose_;
  QPointer<TracksSheet> sheet_;
  bool appeared_ = false;
};

}  // namespace tirlow
