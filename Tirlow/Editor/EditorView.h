// The content of a project window once its editor exists, top to bottom:
// the toolbar row, the banner for a missing or changed recording, the
// transcript beside the side panel, the waveform strip and the status line.
// Everything it shows comes from the editor; the window hands in what
// "Locate…" and "Prepare Again" do.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "Tirlow/Editor/ProjectEditor.h"
#include "platform/foundation/Observation/ObservationRegistrar.h"

class QAbstractButton;

namespace tirlow {

class FrameMonitor;
class SidePanel;
class ProjectToolbar;
class StatusBar;
class TranscriptView;
class WaveformStrip;

// The banner: a warning icon, the title, the detail and the problem of a
// refused locate, and its buttons; the buttons at the row's end when all
// fits on one line, else under the texts.
class SourceIssueMessage final : public QWidget {
  Q_OBJECT
 public:
  SourceIssueMessage(SourceIssue issue, std::optional<std::string> problem, std::function<void()> onLocate,
                     std::function<void()> onPrepareAgain, std::function<void()> onNotNow, QWidget* parent = nullptr);

  static QString titleText(const SourceIssue& issue);
  static QString detailText(const SourceIssue& issue);

  // True while the buttons stand at the end of the row.
  bool isWide() const { return wide_; }
  // Whether the one-row arrangement fits into `width`.
  bool fitsWide(int width) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  int arrange(int width, bool apply);
  int buttonsWidth() const;
  int idealTextWidth() const;

  QWidget* icon_;
  std::vector<QLabel*> texts_;
  std::vector<QAbstractButton*> buttons_;
  bool wide_ = true;
};

// The status line's playback note: the engine's error, else the editor's
// playback failure (both in the warning colour), else the grey note that
// cleaned playback runs without noise reduction; one line.
class PlaybackNote final : public QLabel {
  Q_OBJECT
 public:
  explicit PlaybackNote(ProjectEditor* editor, QWidget* parent = nullptr);
  static QString noiseReductionText();
  bool isWarning() const { return warning_; }
  void refresh();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void observeEngine();
  ProjectEditor* editor_;
  bool warning_ = false;
  platform::ObservationRegistrar::Subscription engineSubscription_;
};

class SaveStateLabel final : public QLabel {
  Q_OBJECT
 public:
  explicit SaveStateLabel(QWidget* parent = nullptr);
  static QString text(ProjectEditor::SaveState state);
  void setState(ProjectEditor::SaveState state);
};

// Ctrl+= makes the transcript text two points bigger, unless a sheet or an
// open panel shows or the text is at its largest. Where the window's View
// menu already binds Ctrl+=, that binding is this key (two equal shortcuts
// would both stay silent), so the action here stands aside.
class BiggerTextKey final : public QAction {
  Q_OBJECT
 public:
  BiggerTextKey(ProjectEditor* editor, QWidget* owner);
  static QKeySequence sequence() { return QKeySequence(Qt::CTRL | Qt::Key_Equal); }
  // Stands aside while another action of the window binds the key.
  void settle(QWidget* window);
  void run();

 private:
  ProjectEditor* editor_;
};

class EditorView final : public QWidget {
  Q_OBJECT
 public:
  EditorView(ProjectEditor* editor, std::optional<std::filesystem::path> frameLog, std::function<void()> onLocate,
             std::function<void()> onPrepareAgain, QWidget* parent = nullptr);
  ~EditorView() override;

  ProjectEditor* editor() const { return editor_; }
  ProjectToolbar* toolbar() const { return toolbar_; }
  TranscriptView* transcript() const { return transcript_; }
  WaveformStrip* waveform() const { return waveform_; }
  StatusBar* statusBar() const { return status_; }
  SourceIssueMessage* banner() const { return banner_; }
  FrameMonitor* frameMonitor() const { return frameMonitor_; }
  SidePanel* sidePanel() const { return sideSlot_; }
  BiggerTextKey* biggerTextKey() const { return biggerText_; }

 protected:
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent*) override;

 private:
  void fitStatusBar();
  void refreshBanner();
  void refreshPanel();

  ProjectEditor* editor_;
  std::function<void()> onLocate_;
  std::function<void()> onPrepareAgain_;
  ProjectToolbar* toolbar_ = nullptr;
  QWidget* bannerRow_ = nullptr;
  QWidget* bannerDivider_ = nullptr;
  SourceIssueMessage* banner_ = nullptr;
  TranscriptView* transcript_ = nullptr;
  FrameMonitor* frameMonitor_ = nullptr;
  QWidget* sideDivider_ = nullptr;
  SidePanel* sideSlot_ = nullptr;
  WaveformStrip* waveform_ = nullptr;
  StatusBar* status_ = nullptr;
  SaveStateLabel* saveState_ = nullptr;
  BiggerTextKey* biggerText_ = nullptr;
};

}  // namespace tirlow
