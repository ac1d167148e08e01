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

#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Shared/KeyedPanel.h"

class QComboBox;
class QKeyEvent;

class QScrollArea;

class QVBoxLayout;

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

class CleanUpPanel final : public KeyedPanel {
  Q_OBJECT
 public:
  explicit CleanUpPanel(ProjectEditor* editor, QWidget* parent = nullptr);
  ~CleanUpPanel() override;

  // The measured width of the sections column; none until it is laid out.
  std::optional<int> sectionsWidth() const { return sectionsWidth_; }
  bool handleKey(const QKeyEvent& event, bool perform = true) override;
  void refreshNow() override;
  ReviewCard* reviewCard() const { return card_; }
  int refreshes() const { return refreshes_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Scrolls the review card, buttons and all, into view.
  void showCard();
  // Shows the card on the next turn, once however often it is asked.
  void scheduleShowCard();
  void focusCrossed(bool inside) override;

 private:
  void sensitivityDragging(bool dragging);
  void sensitivityEdited(double value);
  void fillPauseMenu(double limit);

  QPointer<ProjectEditor> editor_;
  std::optional<int> sectionsWidth_;
  int refreshes_ = 0;

  QWidget* column_ = nullptr;
  QVBoxLayout* padded_ = nullptr;
  int extraBottom_ = 0;  // room below the sections so that a section can reach the top
  bool cardPending_ = false;

  QScrollArea* scroll_ = nullptr;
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
