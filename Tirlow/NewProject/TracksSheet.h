// The sheet that names one speaker per track: the files, a name field each,
// Cancel (Escape) and Continue (Return). It edits the model's tracks in
// place and adds no state of its own; the names are cleaned on Continue.
#pragma once

#include <functional>

#include <QDialog>

namespace tirlow {

class NewProjectModel;
class StyledButton;

class TracksSheet final : public QDialog {
  Q_OBJECT
 public:
  TracksSheet(NewProjectModel& tracks, std::function<void()> onCancel, std::function<void()> onContinue,
              QWidget* parent = nullptr);

  // The middle-elided name shown for a file in 200 points.
  static QString elidedFileName(const QString& name, const QFont& font);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  NewProjectModel& tracks_;
  std::function<void()> onCancel_, onContinue_;
  StyledButton* cancel_;
  StyledButton* continue_;
};

}  // namespace tirlow
