// The side panel's "Sound" tab: the three switches that shape the cleaned
// sound (noise reduction with its strength, even voices with a level bar per
// speaker, room tone) and, below the scrolling part, the choice between the
// original and the cleaned sound. The switches and the slider change the
// project through the editor and its session (undoable); the choice and the
// panel's keys J and O act on the playback engine only.
#pragma once

#include <QPointer>

#include "Tirlow/Editor/LevelBars.h"
#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Shared/KeyedPanel.h"

class QKeyEvent;
class QLabel;
class QVBoxLayout;

namespace tirlow {

class CoralSlider;
class CoralSwitch;
class PanelText;
class SegmentedChoice;

class SoundPanel final : public KeyedPanel {
  Q_OBJECT
 public:
  explicit SoundPanel(ProjectEditor* editor, QWidget* parent = nullptr);
  ~SoundPanel() override;

  bool handleKey(const QKeyEvent& event, bool perform = true) override;
  void refreshNow() override;
  // What the levels area shows now.
  const SoundLevels& shownLevels() const { return levels_; }

 private:
  void watchEngine();
  void strengthDragging(bool dragging);
  void strengthEdited(double value);
  void showLevels(SoundLevels levels, bool evened, bool failed);

  QPointer<ProjectEditor> editor_;

  CoralSwitch* noise_ = nullptr;
  QLabel* noiseMissing_ = nullptr;
  CoralSlider* strength_ = nullptr;
  PanelText* strengthLight_ = nullptr;
  PanelText* strengthStrong_ = nullptr;
  CoralSwitch* voices_ = nullptr;
  CoralSwitch* roomTone_ = nullptr;
  QWidget* levelsArea_ = nullptr;
  QVBoxLayout* levelsLayout_ = nullptr;
  SoundLevels levels_;
  std::optional<bool> levelsEvened_;
  std::optional<bool> levelsFailed_;
  SegmentedChoice* listen_ = nullptr;
  platform::ObservationRegistrar::Subscription sessionSubscription_;
  platform::ObservationRegistrar::Subscription engineSubscription_;
};

}  // namespace tirlow
