// The face of one project's preparing: its five steps with their state, time
// left and findings, the problem box with its remedies when the run stopped
// (the pack's download in place among them), Cancel and the quit hint.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>

#include "Tirlow/NewProject/NewProjectView.h"
#include "Tirlow/NewProject/Preparation.h"
#include "Tirlow/NewProject/PreparingHost.h"
#include "Tirlow/NewProject/PreparingMessages.h"
#include "Tirlow/NewProject/ProjectTrack.h"

class QLabel;

namespace tirlow {

class ProblemBox;
class ProgressLine;
class StyledButton;

class StepIcon final : public QWidget {
  Q_OBJECT
 public:
  explicit StepIcon(QWidget* parent = nullptr);
  void setState(const PreparingStepState& state);
  const PreparingStepState& state() const { return state_; }

 private:
  PreparingStepState state_;
  QWidget* current_ = nullptr;
};

// The language of the recording as a small menu of the application's languages.
class LanguageMenu final : public QToolButton {
  Q_OBJECT
 public:
  LanguageMenu(QWidget* parent = nullptr);
  void set(const std::string& language, std::vector<std::string> choices, const std::string& locale);
  std::function<void(const std::string&)> choose;

 private:
  std::string language_;
};

// The pack's download in the problem box: the control and its failure line.
class PackDownload final : public QWidget {
  Q_OBJECT
 public:
  PackDownload(PreparingHost& model, AppLanguage pack, QWidget* parent = nullptr);
  bool isDownloading() const { return shown_ == Control::progress; }
  // No source serves the pack: the reason stands where Download would.
  bool hasNoSource() const { return shown_ == Control::noSource; }

 Q_SIGNALS:
  // The control became the progress bar or the reason, or left it.
  void controlChanged();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  PreparingHost& model_;
  AppLanguage pack_;
  QWidget* control_ = nullptr;
  QLabel* failure_ = nullptr;
  ProgressLine* progress_ = nullptr;
  // The progress bar and its Cancel, "Needs internet", Download, or the
  // reason there is nothing to download.
  enum class Control { progress, needsInternet, download, noSource };
  std::optional<Control> shown_;
};

class PreparingMessage final : public QWidget {
  Q_OBJECT
 public:
  PreparingMessage(PreparingHost& model, PreparingIssue issue, std::string projectID, QWidget* parent = nullptr);
  const PreparingIssue& issue() const { return issue_; }

 private:
  PreparingIssue issue_;
};

class PreparingView final : public QWidget {
  Q_OBJECT
 public:
  PreparingView(PreparingHost& model, WindowActions actions, OpenProject project, Preparation* preparation,
                std::function<void()> dismiss, QWidget* parent = nullptr);

  std::optional<PreparingIssue> issue() const;
  bool isCancelling() const { return isCancelling_; }
  void cancel();

 private:
  struct Row {
    PrepareStep step;
    StepIcon* icon;
    QLabel* title;
    QLabel* detail;
    LanguageMenu* menu;
    ProgressLine* bar;
  };
  void refresh();

  PreparingHost& model_;
  WindowActions actions_;
  OpenProject project_;
  QPointer<Preparation> preparation_;
  std::function<void()> dismiss_;
  bool isCancelling_ = false;
  std::vector<Row> rows_;
  QWidget* messageSlot_;
  PreparingMessage* message_ = nullptr;
  QLabel* note_;
  StyledButton* cancel_;
  QLabel* hint_;
};

// Short content sits centred in the window; long content scrolls.
class PreparingScroll final : public QScrollArea {
  Q_OBJECT
 public:
  explicit PreparingScroll(QWidget* content, QWidget* parent = nullptr);
};

}  // namespace tirlow
