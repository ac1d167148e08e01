// The panel to the right of the transcript: the "Clean up" and "Sound" tabs
// and, below them, the panel of the chosen tab. The chosen tab is the
// editor's `panelTab`; switching makes a new panel (the clean-up panel then
// starts without focus and without a measured width).
#pragma once

#include <QPointer>
#include <QWidget>

#include "Tirlow/Editor/ProjectEditor.h"

namespace tirlow {

class CleanUpPanel;
class SegmentedChoice;
class SoundPanel;

class SidePanel final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 300;

  explicit SidePanel(ProjectEditor* editor, QWidget* parent = nullptr);
  ~SidePanel() override;

  ProjectEditor* editor() const { return editor_; }
  // The tab whose panel shows now.
  PanelTab shownTab() const { return shownTab_; }
  // The panel below the tabs; exactly one of the two is set.
  CleanUpPanel* cleanUpPanel() const;
  SoundPanel* soundPanel() const;
  QWidget* currentPanel() const { return panel_; }
  // The tab switcher (identifiers "tab-cleanup" and "tab-sound").
  SegmentedChoice* tabs() const { return tabs_; }

 private:
  void showTab();

  QPointer<ProjectEditor> editor_;
  SegmentedChoice* tabs_ = nullptr;
  QWidget* panel_ = nullptr;
  PanelTab shownTab_ = PanelTab::cleanUp;
};

}  // namespace tirlow
