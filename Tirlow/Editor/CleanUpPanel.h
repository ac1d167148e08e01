// The side panel's "Clean up" tab: how many filler sounds and long pauses
// the session suggests, the filler sensitivity and the pause limit, the card
// of the suggestion under review, "Remove all … left" and how much is
// removed so far. While focus is inside it, it answers Space, Up, Down, K, R
// and P. All state is the editor's and the session's; the panel keeps only
// its focus flag and the measured width of its sections column.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Tirlow/Editor/ProjectEditor.h"

class QComboBox;
class QKeyEvent;
class QScrollArea;

namespace tirlow {

class CoralSlider;
class PanelText;
class PrimaryButton;
class ReviewCard;

// The pause limits always offered, in seconds.
inline constexpr std::array<double, 4> kPauseLimitChoices = {0.5, 0.75, 1.0, 1.5};
// The fixed choices, with `limit` in its place when it is none of them.
std::vector<double> pauseLimitChoices(double limit);
// "Saves 9.9 s", "Saves 1 min 0 s", "Saves 1 h 0 min".
std::string timeSavedText(double seconds);

class CleanUpPanel final : public QWidget {
  Q_OBJECT
 public:
  explicit CleanUpPanel(ProjectEditor* editor, QWidget* parent = nullptr);
  ~CleanUpPanel() override;

  // Focus is on the panel or on a control inside it.
  bool isFocused() const { return focused_; }
  // The measured width of the sections column; none until it is laid out.
  std::optional<int> sectionsWidth() const { return sectionsWidth_; }
  // Whether the panel takes the press; with `perform` it also acts on it.
  bool handleKey(const QKeyEvent& event, bool perform = true);
  // Shows the editor's state now rather than on the next turn of the loop.
  void refreshNow();
  ReviewCard* reviewCard() const { return card_; }
  int refreshes() const { return refreshes_; }

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void scheduleRefresh();
  void focusMoved(QWidget* old, QWidget* now);
  void sensitivityDragging(bool dragging);
  void sensitivityEdited(double value);
  void fillPauseMenu(double limit);

  QPointer<ProjectEditor> editor_;
  bool focused_ = false;
  std::optional<int> sectionsWidth_;
  bool refreshPending_ = false;
  int refreshes_ = 0;

  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  PanelText* fillerCount_ = nullptr;
  PanelText* pauseCount_ = nullptr;
  CoralSlider* sensitivity_ = nullptr;
  QComboBox* pauseLimit_ = nullptr;
  std::vector<double> shownChoices_;
  QWidget* reviewArea_ = nullptr;
  PanelText* reviewing_ = nullptr;
  ReviewCard* card_ = nullptr;
  QWidget* actions_ = nullptr;
  PrimaryButton* removeAll_ = nullptr;
  PanelText* removed_ = nullptr;
  PanelText* saved_ = nullptr;
  platform::ObservationRegistrar::Subscription sessionSubscription_;
};

}  // namespace tirlow
